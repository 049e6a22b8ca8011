// The man writer: blocks, tables, inlines, filling, escaping and the injection probes.
#include <gtest/gtest.h>

#include <string>

#include "tests/capi/convert_support.h"
#include "tests/varne-writers/markdown_test_support.h"
#include "tests/varne-writers/table_test_support.h"
#include "varne-writers/man/man_writer.h"

namespace varne {
namespace {

using namespace mdtest;
using tabletest::cell;
using tabletest::column;
using tabletest::row;
using tabletest::table;
using tabletest::table_block;

std::string man(const Blocks& blocks, std::uint32_t columns = 72, WrapMode wrap = WrapMode::Auto) {
    Document doc;
    doc.blocks = blocks;
    WriterOptions options;
    options.columns = columns;
    options.wrap = wrap;
    return write_man(doc, options).value();
}

Inline note(Blocks blocks) { return Inline::Note{SharedBlocks(std::move(blocks))}; }
Inline emph(Inlines c) { return Inline::Emphasis{std::move(c)}; }
Inline strong(Inlines c) { return Inline::Strong{std::move(c)}; }
Inline code_span(std::string_view t) { return Inline::Code{Box<Attr>(), SmallString(t)}; }
Inline math(MathKind k, std::string_view t) { return Inline::Math{k, SmallString(t)}; }

TEST(ManBlocks, Rendering) {
    struct Case {
        const char* name;
        Blocks blocks;
        std::string expected;
    };
    ListAttributes at9;
    at9.start = 9;
    at9.delimiter = ListNumberDelimiter::CloseParen;
    DefinitionItem empty_item;
    empty_item.term = words("term");
    const Case cases[] = {
        {"paragraph after header has no PP", {header(1, words("Title")), para("a"), para("b"), para(Inlines{})},
         ".SH Title\na\n.PP\nb"},
        {"header levels", {header(0, words("A")), header(2, words("B")), header(6, words("C"))}, ".SH A\n.SS B\n.SS C"},
        {"no PP after a header, also past dropped raw blocks",
         {header(1, words("T")), Block::Raw{"html", "<pre>x</pre>"}, rule(), header(2, words("U")),
          div({para("d")})},
         ".SH T\n   *   *   *   *   *\n.SS U\nd"},
        {"no PP after a header that ends a division", {div({div({header(1, words("T"))})}), div({para("a")})},
         ".SH T\na"},
        {"code block", {code("a-b\n.x\n")}, ".IP\n.EX\na\\-b\n\\&.x\n.EE"},
        {"code block keeps an ellipsis", {code("f(\u2026)\n")}, ".IP\n.EX\nf(\\[u2026])\n.EE"},
        {"code line with trailing blank", {code("a \n")}, ".IP\n.EX\na \\&\n.EE"},
        {"empty code block", {code("")}, ".IP\n.EX\n.EE"},
        {"bullet item with two paragraphs",
         {bullets({{para("one"), para("two")}})},
         ".IP \\(bu 2\none\n.RS 2\n.PP\ntwo\n.RE"},
        {"ordered list padded markers",
         {ordered({{plain("a")}, {plain("b"), para("c")}}, at9)},
         ".IP \" 9)\" 4\na\n.IP \"10)\" 4\nb\n.RS 4\n.PP\nc\n.RE"},
        {"definition without blocks", {Block::DefinitionList{{empty_item}}}, ".TP\nterm"},
        {"block quote", {quote({para("q")})}, ".RS\n.PP\nq\n.RE"},
        {"rule", {rule()}, ".PP\n   *   *   *   *   *"},
        {"raw of other formats dropped", {Block::Raw{"ms", ".XX"}, Block::Raw{"man", ".B x\n\n"}}, ".B x"},
        {"line block", {Block::LineBlock{{words("a"), words("b")}}}, ".PP\na\n.br\nb"},
        // Code that opens an item needs no ".IP" of its own, which would end the item.
        {"code opening an item", {bullets({{code("x\n"), para("p")}})}, ".IP \\(bu 2\n.EX\nx\n.EE\n.RS 2\n.PP\np\n.RE"},
        // Text or a quote right after code or a list would go on in its indented paragraph.
        {"paragraph after code and lists", {code("c\n"), plain("t"), bullets({{plain("i")}}), quote({para("q")})},
         ".IP\n.EX\nc\n.EE\n.PP\nt\n.IP \\(bu 2\ni\n.PP\n.RS\nq\n.RE"},
    };
    for (const Case& c : cases) EXPECT_EQ(man(c.blocks), c.expected) << c.name;
}

TEST(ManBlocks, Tables) {
    Table t = table({column(), column(Alignment::Right)}, {row({"h1", "h2"})}, {row({"a", "b"})});
    EXPECT_EQ(man({table_block(t)}), ".PP\n.rs\n.TS\ntab(@);\nl r.\nT{\nh1\nT}@T{\nh2\nT}\n_\nT{\na\nT}@T{\nb\nT}\n.TE");

    Table widths = table({column(Alignment::Left, 0.25), column(Alignment::Center)}, {}, {row({"a@b", "T} x"})});
    EXPECT_EQ(man({table_block(widths)}),
              ".PP\n.rs\n.TS\ntab(@);\nlw(17.5n) cw(0.0n).\nT{\na\\(atb\nT}@T{\n\\&T} x\nT}\n.TE");

    // A cell spanning two columns leaves an empty cell; a row span covers the column below.
    Table spans = table({column(), column()}, {},
                        {row(std::vector<Cell>{cell("w", 1, 2)}), row(std::vector<Cell>{cell("x", 2, 1), cell("z")}),
                         row({"y"})});
    EXPECT_EQ(man({table_block(spans)}), ".PP\n.rs\n.TS\ntab(@);\nl l.\nT{\nw\nT}@T{\nT}\nT{\nx\nT}@T{\nz\nT}\n"
                                         "T{\nT}@T{\ny\nT}\n.TE");

    // A word too long for its cell's share of the line (17 columns of three) gets break points,
    // after punctuation where it has some; short words and text outside tables stay as they are.
    Table long_words = table({column(), column(), column()}, {},
                             {row({"version-1103.0.32.62-build", "abcdefghijklmnopqrstuvwxyz", "1.2-3"})});
    EXPECT_EQ(man({table_block(long_words)}),
              ".PP\n.rs\n.TS\ntab(@);\nl l l.\nT{\nversion\\-\\:1103.\\:0.32.\\:62\\-build\nT}@T{\n"
              "abcdefghijklmnopq\\:rstuvwxyz\nT}@T{\n1.2\\-3\nT}\n.TE");
    EXPECT_EQ(cell_break_run(1), 37u);
    EXPECT_EQ(cell_break_run(5), 11u);
    EXPECT_EQ(cell_break_run(1000), 4u);
    EXPECT_EQ(man({plain(words("version-1103.0.32.62-build"))}), "version\\-1103.0.32.62\\-build");
}

// Not every formatter takes a request inside a table: paragraphs, items, headings, line breaks
// and a table in a cell become text lines, a blank line between paragraphs.
TEST(ManBlocks, TableCellsHoldNoRequests) {
    Table inner = table({column(), column()}, {}, {row({"in1", "in2"})});
    Blocks blocks{header(2, words("H")), para("p1"), para(Inlines{text("l1"), Inline::LineBreak{}, text("l2")}),
                  bullets({{plain("i1")}, {plain("i2")}}), code("c\n"), table_block(inner), para("end")};
    Table outer = table({column(), column()}, {}, {row(std::vector<Cell>{cell(blocks), cell("x")})});
    EXPECT_EQ(man({table_block(outer)}),
              ".PP\n.rs\n.TS\ntab(@);\nl l.\nT{\nH\n\np1\n\nl1\n\nl2\n\n\\(bu\ni1\n\n\\(bu\ni2\n\nc\n\nin1\n\nin2\n\nend\n"
              "T}@T{\nx\nT}\n.TE");
    // A cell taller than a page cannot be set by tbl: the cells become paragraphs.
    Blocks tall;
    for (int i = 0; i < 60; ++i) tall.push_back(para("line"));
    Table page = table({column(), column()}, {},
                       {row(std::vector<Cell>{cell(Blocks{header(2, words("H"))}), cell(tall)}), row({"x"})});
    const std::string out = man({table_block(page)});
    EXPECT_EQ(out.find(".TS"), std::string::npos) << out;
    EXPECT_TRUE(out.starts_with(".SS H\nline\n.PP\nline\n")) << out;
    EXPECT_TRUE(out.ends_with("\n.PP\nline\n.PP\nx")) << out;
}

// The format line of a table whose text blocks would run past the line: tbl gives each text block
// without a width 78/(n+1) ens, so four wide columns no longer fit beside the section indent.
std::string format_line(const std::string& page) {
    const std::size_t at = page.find("tab(@);\n") + 8;
    return page.substr(at, page.find('\n', at) - at);
}

TEST(ManBlocks, TablesFitTheLine) {
    const std::string long_text = "many words that fill a text block to its full width and more than that";
    Table four = table({column(), column(), column(), column()}, {}, {row({long_text, long_text, long_text, long_text})});
    // Four wide columns share 70 ens less 3 gaps of 3.
    EXPECT_EQ(format_line(man({table_block(four)})), "lw(15.0n) lw(15.0n) lw(15.0n) lw(16.0n).");
    // A narrow column keeps its own width; two narrow and two wide columns fit as they are.
    Table six = table(std::vector<ColumnSpec>(6, column()), {},
                      {row({"N/A", long_text, long_text, long_text, long_text, long_text})});
    EXPECT_EQ(format_line(man({table_block(six)})), "lw(3.0n) lw(10.0n) lw(10.0n) lw(10.0n) lw(11.0n) lw(11.0n).");
    Table mixed = table({column(), column(), column(), column()}, {}, {row({"N/A", "x", long_text, long_text})});
    EXPECT_EQ(format_line(man({table_block(mixed)})), "l l l l.");
    Table three = table({column(), column(), column()}, {}, {row({long_text, long_text, long_text})});
    EXPECT_EQ(format_line(man({table_block(three)})), "l l l.");
    // Inside a block quote in a list item the table has less room.
    EXPECT_EQ(format_line(man({bullets({{quote({table_block(three)})}})})), "lw(18.0n) lw(18.0n) lw(19.0n).");
    // Relative widths of 70 ens plus the space between the columns are scaled to the line.
    Table halves = table({column(Alignment::Left, 0.5), column(Alignment::Right, 0.5)}, {}, {row({"a", "b"})});
    EXPECT_EQ(format_line(man({table_block(halves)})), "lw(33.5n) rw(33.5n).");
    // Many columns keep one en between them.
    Table many = table(std::vector<ColumnSpec>(13, column()), {}, {row(std::vector<Cell>(13, cell("generateKey")))});
    const std::string line = format_line(man({table_block(many)}));
    EXPECT_TRUE(line.starts_with("lw(4.0n)1 lw(4.0n)1 ")) << line;
    EXPECT_TRUE(line.ends_with("1 lw(5.0n).")) << line;
}

TEST(ManInlines, FontsEscapesAndFilling) {
    struct Case {
        const char* name;
        Inlines inlines;
        std::string expected;
    };
    Inlines nested = {emph({text("a"), strong(words("b")), text("c")})};
    const Case cases[] = {
        {"escapes", words("well-known a@b it's \"q\" ~^`\\"),
         "well\\-known a\\(atb it\\(aqs \\(dqq\\(dq \\(ti\\(ha\\(ga\\(rs"},
        {"typographic", {text("\u2013\u2014\u2018\u2019\u201c\u201d\u2026\u00a0")},
         "\\(en\\(em\\(oq\\(cq\\(lq\\(rq\\&...\\ "},
        // An ellipsis ends no sentence; code keeps the character.
        {"ellipsis", words("Wait\u2026 then \u2026"), "Wait\\&... then \\&..."},
        {"ellipsis in code", {code_span("f(\u2026)")}, "\\f[CR]f(\\[u2026])\\f[R]"},
        {"emphasis with strong", nested, "\\f[I]a\\f[BI]b\\f[I]c\\f[R]"},
        {"code in strong", {strong({code_span("x-y")})}, "\\f[B]\\f[CB]x\\-y\\f[B]\\f[R]"},
        {"code in bold italic uses CB", {strong({emph({code_span("x")})})},
         "\\f[B]\\f[BI]\\f[CB]x\\f[BI]\\f[B]\\f[R]"},
        {"sentence ends", words("Use plan B. Then stop. Done."), "Use plan B. Then stop.\nDone."},
        {"line break protects next line", {text("a"), Inline::LineBreak{}, text(".b")}, "a\n.br\n\\&.b"},
        {"note marker", {text("word"), note({para("n")})}, "word[1]\n.SH NOTES\n.SS [1]\nn"},
        {"unconvertible inline math", {math(MathKind::Inline, "\\frac{a}{b}")}, "$\\(rsfrac{a}{b}$"},
        {"link without scheme writes its text", {link(words("rel"), "a/b.html")}, "rel"},
        {"image placeholder", {image({}, "pic.png")}, "[IMAGE: image]"},
    };
    for (const Case& c : cases) EXPECT_EQ(man({plain(c.inlines)}), c.expected) << c.name;

    // Filling at the width; WrapMode::None keeps the line whole apart from sentence ends.
    EXPECT_EQ(man({plain(words("aaa bbb ccc ddd"))}, 8), "aaa bbb\nccc ddd");
    EXPECT_EQ(man({plain(words("aaa bbb ccc ddd"))}, 8, WrapMode::None), "aaa bbb ccc ddd");
    // An ellipsis that starts a line is no request.
    EXPECT_EQ(man({plain(words("aaaa \u2026"))}, 4), "aaaa\n\\&...");
}

TEST(ManInlines, Links) {
    // A text that only repeats the address is left to the macros, which show the address.
    EXPECT_EQ(man({plain({text("see"), Inline::Space{}, link(words("https://x.org"), "https://x.org"), text(".")})}),
              "see \\c\n.UR https://x.org\n\\c\n.UE \\c\n\\&.");
    EXPECT_EQ(man({plain({link(words("a@b.c"), "mailto:a@b.c")})}), "\\c\n.MT a@b.c\n\\c\n.ME \\c");
    EXPECT_EQ(man({plain({link(words("site"), "https://x.org")})}), "\\c\n.UR https://x.org\nsite\n.UE \\c");
    EXPECT_EQ(man({plain({link(words("write"), "mailto:a@b.c")})}), "\\c\n.MT a@b.c\nwrite\n.ME \\c");
    // The text is set in the font around the link; a picture in a link text shows its text only
    // (link macros do not nest).
    EXPECT_EQ(man({plain({strong({text("see"), Inline::Space{}, link({code_span("x")}, "https://u.org")})})}),
              "\\f[B]see \\c\n.UR https://u.org\n\\f[CB]x\\f[B]\n.UE \\c\n\\f[R]");
    EXPECT_EQ(man({plain({link({image(words("alt"), "https://i.org/p.png")}, "https://l.org")})}),
              "\\c\n.UR https://l.org\n[IMAGE: alt]\n.UE \\c");
    // No macros inside a table: the text and the address in angle brackets, or the address alone.
    Table t = table({column(), column()}, {},
                    {row(std::vector<Cell>{cell(Blocks{plain({link(words("site"), "https://x.org")})}),
                                           cell(Blocks{plain({link(words("https://x.org"), "https://x.org")})})})});
    EXPECT_EQ(man({table_block(t)}),
              ".PP\n.rs\n.TS\ntab(@);\nl l.\nT{\nsite \\(lahttps://x.org\\(ra\nT}@T{\nhttps://x.org\nT}\n.TE");
}

// A section macro ends every indentation open around it, so that the ".RE" after it has no block
// to close: inside a list item or a block quote a heading is a paragraph of bold text.
TEST(ManBlocks, HeadingsInsideIndentedBlocksAreBoldParagraphs) {
    Inlines heading = {text("H"), Inline::Space{}, emph(words("i"))};
    EXPECT_EQ(man({bullets({{header(3, heading), para("p")}}), quote({para("q"), header(2, words("Q"))}),
                   header(2, words("Top"))}),
              ".IP \\(bu 2\n\\f[B]H \\f[BI]i\\f[B]\\f[R]\n.RS 2\n.PP\np\n.RE\n"
              ".PP\n.RS\nq\n.PP\n\\f[B]Q\\f[R]\n.RE\n.SS Top");
}

// A heading or a definition term is the text of its macro's line: a request would end it, the
// rest falling into the body. Links keep their address in angle brackets, line breaks become
// spaces and display math stays on the line; a note's own text is still written as usual.
TEST(ManInlines, MacroLinesHoldNoRequests) {
    Inlines term = {link(words("gn"), "https://x.org/"), Inline::LineBreak{}, text("b")};
    Inlines heading = {link(words("a@b.c"), "mailto:a@b.c"), Inline::Space{}, math(MathKind::Display, "x"),
                       note({para(Inlines{link(words("site"), "https://y.org")})})};
    // An empty tag line would be skipped, the tag taken from the line after.
    EXPECT_EQ(man({Block::DefinitionList{{DefinitionItem{{}, {{plain("e")}}}, DefinitionItem{term, {{plain("d")}}}}},
                   header(2, heading)}),
              ".TP\n\\&\ne\n.TP\ngn \\(lahttps://x.org/\\(ra b\nd\n.SS a\\(atb.c \\f[I]x\\f[R][1]\n.SH NOTES\n.SS [1]\n\\c\n"
              ".UR https://y.org\nsite\n.UE \\c");
}

// Nothing of the document may start a roff request line: text, code, math, heading texts after a
// line break, table cells and link targets carrying line feeds and leading dots.
TEST(ManSafety, InjectionProbes) {
    const std::string payload = "x\n.so /etc/passwd\n'sy id";
    Table cells = table({column()}, {}, {row({payload})});
    Blocks doc = {
        para({text(payload)}),
        para({code_span(payload)}),
        para({math(MathKind::Inline, "\\frac" + payload), math(MathKind::Display, "\\frac" + payload)}),
        para({link(words("t"), "https://e.org/" + payload)}),
        header(1, {text("h"), Inline::LineBreak{}, text(".so /etc/passwd")}),
        table_block(cells),
        para({text("x"), note({para({text(".so /etc/passwd")})})}),
    };
    const std::string out = man(doc);
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string_view line(out.data() + start, end - start);
        EXPECT_FALSE(line.starts_with(".so") || line.starts_with(".sy") || line.starts_with("'")) << line;
        start = end + 1;
    }
    EXPECT_NE(out.find(".UR https://e.org/x%0A.so%20/etc/passwd%0A'sy%20id"), std::string::npos) << out;
}

TEST(ManConversion, StandaloneThroughTheInterface) {
    ConvertOptions options{};
    options.from = "markdown";
    options.to = "man";
    options.standalone = 1;
    const auto c = testing_support::convert_with("---\ntitle: T-x\ndate: 2026-12-17\n---\n\n# Head\n\nText.\n", options);
    ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    // The date stands as given, so that it reads as a date; the title is text.
    EXPECT_NE(c.text.find(".TH \"T\\-x\" \"\" \"2026-12-17\" \"\"\n"), std::string::npos) << c.text;
    EXPECT_NE(c.text.find(".SH Head\nText.\n"), std::string::npos) << c.text;
    // Only what would end or escape the quoted argument is changed.
    options.from = "markdown-smart";
    const auto odd = testing_support::convert_with("---\ndate: 'a \"b\" \\\\c'\n---\n\nx\n", options);
    ASSERT_EQ(odd.status, VARNE_STATUS_OK) << odd.error;
    EXPECT_NE(odd.text.find(".TH \"\" \"\" \"a \\(dqb\\(dq \\(rsc\" \"\"\n"), std::string::npos) << odd.text;
}

}  // namespace
}  // namespace varne
