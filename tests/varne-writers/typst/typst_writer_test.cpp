// The Typst writer: block joining and kinds, inline escaping and filling, labels and internal
// links, images, tables.
#include <gtest/gtest.h>

#include <string>

#include "tests/varne-writers/table_test_support.h"
#include "varne-writers/typst/typst_writer.h"

namespace varne {
namespace {

using namespace mdtest;
using tabletest::cell;
using tabletest::column;
using tabletest::row;
using tabletest::table;
using tabletest::table_block;

// Columns of 72, automatic filling and smart off are the defaults, so a test that passes fewer
// arguments checks the output under exactly these settings.
std::string typst(const Blocks& blocks, std::uint32_t columns = 72, WrapMode wrap = WrapMode::Auto,
                  bool smart = false) {
    return render_typst_blocks(blocks, columns, wrap, smart);
}

Inline emph(Inlines content) { return Inline::Emphasis{std::move(content)}; }
Inline space() { return Inline::Space{}; }
// The attributes stay empty, so a difference between two code spans in a test can come only from
// their text.
Inline code_inline(std::string_view text) { return Inline::Code{Box<Attr>(), SmallString(text)}; }
Inline math(std::string_view tex, MathKind kind = MathKind::Inline) { return Inline::Math{kind, SmallString(tex)}; }
Inline span(Inlines content, Attr a) { return Inline::Span{Box<Attr>(std::move(a)), std::move(content)}; }
Block raw_block(std::string_view format, std::string_view text) {
    return Block::Raw{SmallString(format), SmallString(text)};
}

// Each case renders a whole block list, so the text between blocks is checked along with the
// blocks. A heading is followed by a single line feed and a paragraph by an empty line: heading,
// paragraph, heading gives "= A", "b", an empty line, "== C".
TEST(TypstBlocks, KindsAndJoining) {
    ListAttributes roman;
    roman.start = 3;
    roman.style = ListNumberStyle::LowerRoman;
    roman.delimiter = ListNumberDelimiter::CloseParen;
    // The colon in the first term must come out escaped, because in Typst a bare colon ends the
    // term. The colons in the second term's address sit inside a string and stay as they are.
    Block::DefinitionList terms;
    terms.items.push_back(DefinitionItem{words("Note: x"), {{plain("def")}}});
    terms.items.push_back(DefinitionItem{{link(words("t"), "http://a:b")}, {{plain("d")}}});
    struct Case {
        const char* name;
        Blocks blocks;
        std::string expected;
    };
    // Some expectations turn on a small detail. Four backticks in a code block need a fence of
    // five, and only the first class, "py", follows the fence. Level 0 is raised to one equals
    // sign. A raw block of another format leaves no extra empty line between its neighbours.
    // Identifiers with a space, parentheses or a slash need the #label("...") form. The roman list
    // sits in a #block so that its #set enum ends with it.
    const Case cases[] = {
        {"paragraphs", {para("a"), para("b")}, "a\n\nb"},
        {"heading then paragraph", {header(1, words("A")), para("b"), header(2, words("C"))}, "= A\nb\n\n== C"},
        {"raw of another format disappears", {para("a"), raw_block("html", "<b>"), para("b")}, "a\n\nb"},
        {"raw typst", {raw_block("typst", "#x\n\n")}, "#x"},
        {"fences", {code("a````b", attr("", {"py", "x"})), code("x")}, "`````py\na````b\n`````\n\n```\nx\n```"},
        {"heading levels", {header(0, words("a")), header(7, words("b"))}, "= a\n======= b"},
        {"unnumbered", {header(2, words("a"), attr("", {"unnumbered"}))}, "#heading(level: 2, numbering: none)[a]"},
        {"labels", {header(1, words("a"), attr("intro")), header(1, words("b"), attr("sec a")), header(1, words("c"), attr("f(x)/y"))},
         "= a\n<intro>\n= b\n#label(\"sec a\")\n= c\n#label(\"f(x)/y\")"},
        {"roman list", {ordered({{plain("a")}, {plain("b")}}, roman)},
         "#block[\n#set enum(numbering: \"i)\", start: 3)\n+ a\n+ b\n]"},
        {"loose item", {bullets({{para("para1"), para("para2")}})}, "- para1\n\n  para2"},
        {"terms", {Block(terms)}, "/ Note\\: x: #block[\ndef\n]\n/ #link(\"http://a:b\")[t]: #block[\nd\n]"},
        {"division ending in a paragraph", {div({para("a")}, attr("d"))}, "#block[\na\n\n] <d>"},
        {"division ending in plain text", {div({plain("a")})}, "#block[\na\n]"},
        {"quote and rule", {quote({para("q")}), rule()}, "#quote(block: true)[\nq\n]\n\n#horizontalrule"},
        {"line block", {Block::LineBlock{{words("a b"), words("-c")}}}, "a b \\ \\-c"},
    };
    for (const Case& c : cases) EXPECT_EQ(typst(c.blocks), c.expected) << c.name;
}

TEST(TypstBlocks, FiguresAndWidths) {
    // The image is the only content of the figure, so it is written as a bare image(...) argument,
    // without the #box that an image inside a paragraph gets.
    Block::Figure fig{Box<Attr>(attr("f")), Box<Caption>(), {plain({image(words("alt"), "a.png")})}};
    fig.caption->blocks.push_back(plain("cap"));
    EXPECT_EQ(typst({Block(fig)}), "#figure(image(\"a.png\", alt: \"alt\"),\n  caption: [\n    cap\n  ]\n) <f>");
    // A figure is a link target; without a caption it has no caption argument.
    Block::Figure bare{Box<Attr>(attr("g")), Box<Caption>(), {plain({image({}, "caf%C3%A9%20b.png")})}};
    // The percent escapes are decoded for the file name: %C3%A9 becomes the two bytes of one
    // accented letter and %20 a space.
    EXPECT_EQ(typst({Block(bare), para({link(words("see"), "#g")})}),
              "#figure(image(\"caf\xC3\xA9 b.png\")) <g>\n\n#link(<g>)[see]");
    // "aaaa bbbb" takes 9 of the 10 columns and a third word would make 14, so only that word
    // moves down.
    EXPECT_EQ(typst({para("aaaa bbbb cccc")}, 10), "aaaa bbbb\ncccc");
    // At width 0 no word fits, yet none is lost or split: every space becomes a line break.
    EXPECT_EQ(typst({para("aaaa bbbb cccc")}, 0), "aaaa\nbbbb\ncccc");
    // Without wrapping the width has no effect, even when it is as short as one word.
    EXPECT_EQ(typst({para("aaaa bbbb cccc")}, 4, WrapMode::None), "aaaa bbbb cccc");
}

TEST(TypstInlines, EscapingRules) {
    struct Case {
        Inlines inlines;
        std::string expected;
        // Only cases about quotes and dashes written in ASCII turn this on; the others leave it
        // out of their initializer.
        bool smart = false;
    };
    // Escaping depends on what stands before a character. A parenthesis right after a call would
    // be read as more arguments, so it is escaped there, but not after a space as in "See (1)". Of
    // two hyphens or slashes in a row only the second is escaped, which is enough to break the
    // pair. Spaces at the edges of emphasis move outside its brackets. Math that cannot be
    // converted comes out as its source between escaped dollar signs.
    const Case cases[] = {
        {words("See (1)"), "See (1)"},
        {{emph(words("x")), Inline::Text{"(a)"}}, "#emph[x]\\(a)"},
        {words("(a) b"), "\\(a) b"},
        {words("("), "("},
        {{Inline::Strong{words("f")}, Inline::Text{"("}, emph(words("x")), Inline::Text{")"}}, "#strong[f]\\(#emph[x])"},
        {words(".NET a.b ."), "\\.NET a.b ."},
        {words("a--b a//b #$*_<@>[]`~\\"), "a-\\-b a/\\/b \\#\\$\\*\\_\\<\\@\\>\\[\\]\\`\\~\\\\"},
        {{Inline::Quoted{QuoteKind::Single, words("a")}, space(), Inline::Text{"it's"}}, "'a' it\\'s", true},
        {{Inline::Quoted{QuoteKind::Double, words("a")}}, "\u201Ca\u201D"},
        {words("\u2013 \u2014 a\u00A0b"), "\\-- --- a~b", true},
        {{Inline::Text{"a"}, space(), Inline::LineBreak{}, Inline::Text{"b"}}, "a \\ b"},
        {{code_inline("a`b"), space(), code_inline("ab")}, "#raw(\"a`b\") `ab`"},
        {{link(words("a.html"), "a.html")}, "#link(\"a.html\")"},
        {{emph({})}, "#emph[]"},
        {{Inline::Text{"a"}, emph({space(), Inline::Text{"x"}, space()}), Inline::Text{"b"}}, "a #emph[x] b"},
        {{math("\\bmod")}, "\\$\\\\bmod\\$"},
        {{math("x^2", MathKind::Display), space(), math("a \\label{eq:1}")}, "$ x^2 $ $a$<eq:1>"},
        {{math("\\frac{")}, "\\$\\\\frac{\\$"},
        {{span(words("a"), attr("s", {"mark"}))}, "\u200B#highlight[a]<s>"},
        {{Inline::Text{"x"}, span(words("a"), attr("s"))}, "xa<s>"},
        {{span(words("a"), attr("", {"underline"}))}, "#underline[a]"},
        {{Inline::Superscript{words("2")}, Inline::Subscript{words("i")}}, "#super[2]#sub[i]"},
    };
    // The cases have no names, so the expected text identifies the one that failed.
    for (const Case& c : cases) EXPECT_EQ(typst({para(c.inlines)}, 72, WrapMode::Auto, c.smart), c.expected) << c.expected;
}

// "aaaa -" would need 6 columns at width 5, so the hyphen starts the second line and, followed by
// a space, would open a list item there.
TEST(TypstInlines, LineStartsThatWouldBeMarkupAreEscaped) {
    // Filling may put a hyphen, or a number and a period, at a line start; inside a call they
    // stay as they are.
    EXPECT_EQ(typst({para("aaaa - b")}, 5), "aaaa\n\\- b");
    // The escape makes the number 6 columns wide at width 5; it still stays whole, on a line of
    // its own.
    EXPECT_EQ(typst({para("aaaa 1984. Then")}, 5), "aaaa\n1984\\.\nThen");
    EXPECT_EQ(typst({para({Inline::Text{"aaaa"}, space(), emph(words("- b"))})}, 5), "aaaa\n#emph[-\nb]");
    // The helper sees only the word, not what follows it, and escapes the first period after
    // leading digits even in "12.5". A letter between the digits and the period, as in "12a.",
    // means no numbered item can start.
    EXPECT_EQ(escape_typst_line_start("12.5"), "12\\.5");
    EXPECT_EQ(escape_typst_line_start("12a."), "12a.");
    EXPECT_EQ(escape_typst_line_start("=x"), "\\=x");
}

// After "aaaa " the glued word would end at column 17, while the opening call alone would end at
// 13. On the second line "#strong[bbbb cc]" would take 16 columns, so it breaks once more before
// "cc".
TEST(TypstInlines, GluedMarkupCountsWithItsWord) {
    // "#strong[bbbb" is one word of 12 columns: it does not fit after "aaaa" at width 15 (the
    // opening call alone would).
    EXPECT_EQ(typst({para({Inline::Text{"aaaa"}, space(), Inline::Strong{words("bbbb cc")}})}, 15),
              "aaaa\n#strong[bbbb\ncc]");
}

TEST(TypstInlines, InternalLinksJumpToLabels) {
    // The link targets cover the cases apart: a plain label, one found only after %20 is decoded,
    // one carried by two headings and one carried by none. Typst rejects a reference to a label
    // that occurs twice or not at all, so the last two must stay string addresses.
    const Blocks blocks = {header(1, words("Intro"), attr("intro")),
                           header(1, words("Two"), attr("two words")),
                           header(1, words("Dup"), attr("dup")),
                           header(1, words("Dup"), attr("dup")),
                           para({link(words("a"), "#intro"), space(), link(words("b"), "#two%20words"), space(),
                                 link(words("c"), "#dup"), space(), link(words("d"), "#nowhere"), space(),
                                 link(words("#intro"), "#intro")})};
    EXPECT_EQ(typst(blocks, 72, WrapMode::None),
              "= Intro\n<intro>\n= Two\n#label(\"two words\")\n= Dup\n<dup>\n= Dup\n<dup>\n"
              "#link(<intro>)[a] #link(label(\"two words\"))[b] #link(\"#dup\")[c] #link(\"#nowhere\")[d] "
              "#link(<intro>)[\\#intro]");
}

// A label that ends a heading's line would label the heading: a span with an identifier that
// ends the heading's text keeps its label inside a content block.
TEST(TypstInlines, SpanLabelsEndingAHeadingStayWithTheirSpan) {
    // The first heading has only a space after its span, so the span's label would still end the
    // line; the second has text after it and needs no content block.
    const Blocks blocks = {header(2, {Inline::Text{"A"}, space(), span(words("T"), attr("t")), space()}, attr("h")),
                           header(2, {span(words("U"), attr("u")), space(), Inline::Text{"x"}})};
    EXPECT_EQ(typst(blocks, 72, WrapMode::None), "== #[A T<t> ]\n<h>\n== \u200BU<u> x");
    // Labels in a row would all go on the one thing before them, the last one winning: each
    // empty span stands on an invisible character of its own.
    EXPECT_EQ(typst({para({Inline::Text{"x"}, space(), span({}, attr("a")), space(), span({}, attr("b"))})}, 72,
                    WrapMode::None),
              "x \u200B<a> \u200B<b>");
}

TEST(TypstInlines, ImagesAndLengths) {
    // At 96 pixels to the inch, 100px is 1.04167in. The height comes first although the width was
    // given first.
    EXPECT_EQ(typst({para({image({}, "a.png", attr("", {}, {{"width", "50%"}, {"height", "100px"}}))})}),
              "#box(image(\"a.png\", height: 1.04167in, width: 50.0%))");
    // A local picture is named by its file name, not by its escaped address.
    EXPECT_EQ(typst({para({image({}, "my%20pic.png")})}), "#box(image(\"my pic.png\"))");
    EXPECT_EQ(typst_length("96px"), "1in");
    // A number without a unit counts as pixels: 300 / 96 = 3.125.
    EXPECT_EQ(typst_length("300"), "3.125in");
    EXPECT_EQ(typst_length("2.5cm"), "2.5cm");
    EXPECT_EQ(typst_length("12.5%"), "12.5%");
    // Typst reads only files: a picture on the web becomes a link to it.
    EXPECT_EQ(typst({para({image(words("badge"), "https://x.org/b.svg")})}), "#link(\"https://x.org/b.svg\")[badge]");
    // An address that carries its own data is no file either, so it counts as remote.
    EXPECT_TRUE(is_remote_typst_image("data:image/png;base64,AA"));
    // A single letter before the colon is a drive, not a scheme.
    EXPECT_FALSE(is_remote_typst_image("C:/a.png"));
    // A colon after a slash belongs to the path.
    EXPECT_FALSE(is_remote_typst_image("dir/a:b.png"));
}

// Typst places each cell in the next free column: a row short of cells is filled with empty ones
// (around columns a row span above still covers), or the next row would start inside it; a
// column span is cut to the columns left.
TEST(TypstTables, ShortRowsAreFilledAndSpansCut) {
    // The numbers after a cell's content are its row span, then its column span. "r" covers the
    // first column of the third row too, so "x" lands in the second column and needs one filler,
    // not two. The span of 9 is cut to 3.
    Table t = table({column(), column(), column()}, {},
                    {row({"a", "b", "c"}), row(std::vector<Cell>{cell("r", 2, 1), cell("m")}), row({"x"}),
                     row(std::vector<Cell>{cell("w", 1, 9)})});
    EXPECT_EQ(typst({table_block(t)}),
              "#figure(\n  align(center)[#table(\n    columns: 3,\n    align: (auto,auto,auto,),\n"
              "    [a], [b], [c],\n    table.cell(rowspan: 2)[r], [m], [],\n    [x], [],\n"
              "    table.cell(colspan: 3)[w],\n  )]\n  , kind: table\n  )");
}

TEST(TypstTables, LayoutRowsAndCaption) {
    Table t = table({column(Alignment::Left), column()}, {row({"A", "B"})}, {row({"1", "2"})});
    EXPECT_EQ(typst({table_block(t)}),
              "#figure(\n  align(center)[#table(\n    columns: 2,\n    align: (left,auto,),\n"
              "    table.header([A], [B],),\n    table.hline(),\n    [1], [2],\n  )]\n  , kind: table\n  )");

    // The head row has no cells at all and becomes one empty cell across both columns. The widths
    // 0.25 and 1/3 come out as 25% and 33.33%.
    Table spans = table({column(Alignment::Default, 0.25), column(Alignment::Right, 1.0 / 3)}, {row(std::vector<Cell>{})},
                        {row(std::vector<Cell>{cell("x", 1, 2)})}, {row({"f", ""})});
    spans.attr.identifier = "tbl:a";
    spans.caption.blocks = {para("para1"), para("para2")};
    // A second body with a head row of its own: that row is written among the body rows, filled to
    // two columns and followed by a rule. The footer brings another rule, hence two in a row in
    // the expected text.
    TableBody inner;
    inner.head_rows.push_back(row({"h"}));
    spans.bodies.push_back(inner);
    EXPECT_EQ(typst({table_block(spans)}),
              "#figure(\n  align(center)[#table(\n    columns: (25%, 33.33%),\n    align: (auto,right,),\n"
              "    table.header(table.cell(colspan: 2)[],),\n    table.hline(),\n    table.cell(colspan: 2)[x],\n"
              "    [h], [],\n"
              "    table.hline(),\n    table.hline(),\n    table.footer([f], [],),\n  )]\n"
              "  , caption: [para1\n\n  para2\n\n  ]\n  , kind: table\n  )\n<tbl:a>");

    // Two paragraphs in a head cell: the later lines are indented, while the empty lines between
    // them carry no spaces.
    Table blocks_cell = table({column()}, {row(std::vector<Cell>{cell(Blocks{para("para1"), para("para2")})})}, {});
    EXPECT_EQ(typst({table_block(blocks_cell)}),
              "#figure(\n  align(center)[#table(\n    columns: 1,\n    align: (auto,),\n"
              "    table.header([para1\n\n      para2\n\n      ],),\n    table.hline(),\n  )]\n  , kind: table\n  )");
}

TEST(TypstTables, LongCellsWrapInsideTheirBrackets) {
    Table t = table({column(), column()}, {}, {row({"aaa bbb ccc ddd", "eee"})});
    // With indentation and opening bracket the full text of the first cell ends exactly at column
    // 20, but its closing bracket and comma no longer fit, so "ddd" wraps.
    EXPECT_EQ(typst({table_block(t)}, 20),
              "#figure(\n  align(center)[#table(\n    columns: 2,\n    align: (auto,auto,),\n"
              "    [aaa bbb ccc\n    ddd], [eee],\n  )]\n  , kind: table\n  )");
}

TEST(TypstTables, NestedTablesRenderEachCellOnce) {
    // Each level holds the next table in a cell followed by another cell; rendering the inner
    // table a second time for the reserve would double the work per level.
    Blocks inner = {para("core")};
    // With 40 levels, doubling at each would mean about 10^12 renderings of the core, so a
    // regression shows as a test that does not finish.
    for (int depth = 0; depth < 40; ++depth) {
        Table t = table({column(), column()}, {}, {row(std::vector<Cell>{cell(inner), cell("x")})});
        inner = {table_block(std::move(t))};
    }
    const std::string out = typst(inner);
    EXPECT_NE(out.find("core"), std::string::npos);
    // The bound leaves room for indentation that grows with depth but not for output that
    // multiplies from level to level.
    EXPECT_LT(out.size(), 1'000'000u);
}

}  // namespace
}  // namespace varne
