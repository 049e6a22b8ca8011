#include "varne-writers/commonmark/commonmark_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/work_steps.h"
#include "varne-core/stack_runner.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/html/html_writer.h"
#include "varne-readers/readers.h"

namespace varne {
namespace {

// --- Tree builders ---

Inline text(std::string_view t) { return Inline(Inline::Text{SmallString(t)}); }
Inline space() { return Inline(Inline::Space{}); }

// Words separated by Space inlines.
Inlines words(std::string_view s) {
    Inlines out;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find(' ', start);
        if (end == std::string_view::npos) end = s.size();
        if (!out.empty()) out.push_back(space());
        out.push_back(text(s.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

Block para(Inlines content) { return Block(Block::Paragraph{std::move(content)}); }
Block para(std::string_view s) { return para(words(s)); }
Block plain(std::string_view s) { return Block(Block::Plain{words(s)}); }
Block code(std::string_view t, Attr attr = {}) { return Block(Block::CodeBlock{Box<Attr>(std::move(attr)), SmallString(t)}); }
Block bullets(std::vector<Blocks> items) { return Block(Block::BulletList{std::move(items)}); }
Block ordered(std::vector<Blocks> items, std::int32_t start = 1,
              ListNumberStyle style = ListNumberStyle::Default,
              ListNumberDelimiter delimiter = ListNumberDelimiter::Default) {
    return Block(Block::OrderedList{ListAttributes{start, style, delimiter}, std::move(items)});
}
Block rule() { return Block(Block::HorizontalRule{}); }
Block quote(Blocks blocks) { return Block(Block::BlockQuote{std::move(blocks)}); }
Block header(std::int32_t level, Inlines content) {
    return Block(Block::Header{level, Box<Attr>(Attr{}), std::move(content)});
}
Attr classes(std::vector<SmallString> cs, std::string_view id = {}) {
    Attr a;
    a.identifier = id;
    a.classes = std::move(cs);
    return a;
}
Inline link(Inlines content, std::string_view url, Attr attr = {}) {
    return Inline(Inline::Link{Box<Attr>(std::move(attr)), std::move(content), Box<Target>(Target{SmallString(url), {}})});
}
Inline image(Inlines alt, std::string_view url, Attr attr = {}) {
    return Inline(Inline::Image{Box<Attr>(std::move(attr)), std::move(alt), Box<Target>(Target{SmallString(url), {}})});
}

std::string write(const Blocks& blocks, std::optional<std::uint32_t> columns = std::nullopt,
                  WrapMode wrap = WrapMode::Auto) {
    Document document;
    document.blocks = blocks;
    WriterOptions options;
    options.columns = columns;
    options.wrap = wrap;
    Result<std::string> out = write_commonmark(document, options);
    EXPECT_TRUE(out.ok());
    return out ? std::move(out).value() : std::string();
}

std::string write_inlines(Inlines inlines, std::optional<std::uint32_t> columns = std::nullopt) {
    return write({para(std::move(inlines))}, columns);
}

// --- Escaping ---

struct EscapeCase {
    std::string_view input;
    bool line_start;
    std::string_view expected;
};

TEST(EscapeCommonmarkText, LineStartMarkersAndAlwaysEscapedCharacters) {
    const EscapeCase cases[] = {
        {"# a", true, "\\# a"},
        {"- a", true, "\\- a"},
        {"-a", true, "-a"},
        {"+", true, "\\+"},
        {"12. a", true, "12\\. a"},
        {"12.a", true, "12.a"},
        {"12) a", true, "12\\) a"},
        {"1234567890. a", true, "1234567890. a"},
        {"(1) a", true, "\\(1\\) a"},
        {"(1)a", true, "(1)a"},
        {"(123456789) a", true, "(123456789) a"},
        // Not at a line start only "#" at the start of the text is still escaped.
        {"# a", false, "\\# a"},
        {"- a", false, "- a"},
        {"+", false, "+"},
        {"12. a", false, "12. a"},
        {"(1) a", false, "(1) a"},
        // A line of hyphens would be a rule or a heading underline, tildes a code fence.
        {"---", true, "\\---"},
        {"~~~x", true, "\\~~~x"},
        {"---", false, "---"},
        {"a*b<c>d[e]f`g", false, "a\\*b\\<c\\>d\\[e\\]f\\`g"},
        // The bracket after an escaped "!" still opens a link: "[![]]()" keeps its link.
        {"![x", false, "\\!\\[x"},
        {"a!b", false, "a!b"},
        {"|~^=${}:\"+-.", false, "|~^=${}:\"+-."},
        {"a#b", false, "a#b"},
        // Line ends would break the line or the paragraph, leading white space would vanish or
        // start a code block.
        {"a\n\nb\r", false, "a&#10;&#10;b&#13;"},
        {"\tx", true, "&#9;x"},
        {" x", true, "&#32;x"},
        // A tab would read back as white space between words.
        {"\tx", false, "&#9;x"},
        {"a\tb", false, "a&#9;b"},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(escape_commonmark_text(c.input, c.line_start), c.expected) << c.input << " " << c.line_start;
    }
}

TEST(EscapeCommonmarkText, UnderscoresBackslashesAndReferences) {
    const EscapeCase cases[] = {
        {"a_b", false, "a_b"},
        {"\xC3\xA9_\xC3\xA9", false, "\xC3\xA9_\xC3\xA9"},
        {"_a", false, "\\_a"},
        {"a_", false, "a\\_"},
        {" _ ", false, " \\_ "},
        {"\\a", false, "\\a"},
        {"\\*", false, "\\\\\\*"},
        {"a\\", false, "a\\\\"},
        {"&amp;", false, "\\&amp;"},
        {"&#123;", false, "\\&#123;"},
        {"&#x1F;", false, "\\&#x1F;"},
        {"&#X1f;", false, "\\&#X1f;"},
        {"&nosuchname;", false, "&nosuchname;"},
        {"&amp", false, "&amp"},
        {"& b", false, "& b"},
        {"&#;", false, "&#;"},
        {"&AMP;", false, "\\&AMP;"},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(escape_commonmark_text(c.input, c.line_start), c.expected) << c.input;
    }
}

// --- Block joining ---

TEST(CommonmarkBlocks, SeparatorsKeepAdjacentListsAndCodeApart) {
    const Block a = bullets({{plain("a")}});
    const Block b = bullets({{plain("b")}});
    const Block one = ordered({{plain("a")}});
    EXPECT_EQ(write({a, b}), "- a\n\n<!-- -->\n\n- b");
    EXPECT_EQ(write({one, one}), "1.  a\n\n<!-- -->\n\n1.  a");
    EXPECT_EQ(write({a, code("x")}), "- a\n\n<!-- -->\n\n    x");
    EXPECT_EQ(write({a, one}), "- a\n\n1.  a");
    EXPECT_EQ(write({a, code("x", classes({"c"}))}), "- a\n\n``` c\nx\n```");
    EXPECT_EQ(write({code("x"), code("y")}), "    x\n\n```\ny\n```");
    EXPECT_EQ(write({plain("a"), para("b")}), "a\nb");
    EXPECT_EQ(write({para("a"), para("b")}), "a\n\nb");
}

TEST(CommonmarkBlocks, EmptyBlocksVanishWithoutSeparators) {
    Block latex(Block::Raw{SmallString("latex"), SmallString("\\x")});
    EXPECT_EQ(write({para("a"), latex, para("b")}), "a\n\nb");
    // An empty code block is still a block: it keeps its fences.
    EXPECT_EQ(write({para("a"), latex, code(""), para("b")}), "a\n\n```\n```\n\nb");
    EXPECT_EQ(write({bullets({})}), "");
}

// --- Lists ---

TEST(CommonmarkBlocks, TightAndLooseLists) {
    EXPECT_EQ(write({bullets({{plain("a"), bullets({{plain("b")}})}, {plain("c")}})}), "- a\n  - b\n- c");
    EXPECT_EQ(write({bullets({{para("a")}, {para("b")}})}), "- a\n\n- b");
    // An empty item does not make the list loose.
    EXPECT_EQ(write({bullets({{}, {plain("b")}})}), "- \n- b");
}

TEST(CommonmarkBlocks, OrderedListMarkers) {
    EXPECT_EQ(write({ordered({{plain("a")}, {plain("b")}}, 9)}), "9.  a\n10. b");
    EXPECT_EQ(write({ordered({{plain("a")}}, 3, ListNumberStyle::UpperRoman, ListNumberDelimiter::EnclosingParens)}),
              "3)  a");
    EXPECT_EQ(write({ordered({{plain("a")}}, 100)}), "100. a");
    // Follow-on lines are indented to the marker's width.
    EXPECT_EQ(write({ordered({{plain("a"), bullets({{plain("b")}})}}, 100)}), "100. a\n     - b");
    const std::int32_t max = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(write({ordered({{plain("a")}, {plain("b")}}, max)}), "2147483647. a\n2147483647. b");
}

// A rule on the marker's line in the marker's own character would make the whole line one rule;
// below the marker it would leave the item starting with a blank line, which cannot follow a
// paragraph line.
TEST(CommonmarkBlocks, ItemStartingWithRuleWritesTheRuleOnTheMarkerLine) {
    EXPECT_EQ(write({bullets({{rule()}, {plain("b")}})}, 10), "- ********\n- b");
    EXPECT_EQ(write({ordered({{rule()}})}, 10), "1.  ******");
    EXPECT_EQ(write({plain("a"), bullets({{rule()}})}, 10), "a\n- ********");
}

// A Plain line directly followed by an indented code block or a rule of hyphens would swallow
// the code into the paragraph or become a heading.
TEST(CommonmarkBlocks, BlocksAfterAPlainLineStayBlocks) {
    EXPECT_EQ(write({bullets({{plain("a"), code("x")}})}), "- a\n  ```\n  x\n  ```");
    EXPECT_EQ(write({bullets({{plain("a"), rule()}})}, 10), "- a\n  ********");
    // Behind "1." padded to four columns an indented code block would keep a space too many.
    EXPECT_EQ(write({ordered({{code("x")}})}), "1.  ```\n    x\n    ```");
    EXPECT_EQ(write({ordered({{code("x")}}, 10)}), "10.     x");
    EXPECT_EQ(write({bullets({{code("x")}})}), "-     x");
}

// What a reader takes for part of the block before, or what would make a tight list loose: an
// ordered list from 3 or a list opening with an empty item cannot interrupt a paragraph, a blank
// line between the blocks of an item makes its list loose, and a comment inside an item is a
// block of the item.
TEST(CommonmarkBlocks, BlocksInListItemsStayWhatTheyAre) {
    struct Case {
        const char* name;
        Blocks blocks;
        std::string expected;
    };
    const Block code_c = code("x", classes({"c"}));
    const std::vector<Case> cases = {
        {"list from 3 after a plain line", {bullets({{plain("a"), ordered({{plain("b")}}, 3)}})}, "- a\n\n  3.  b"},
        {"list from 1 after a plain line", {bullets({{plain("a"), ordered({{plain("b")}})}})}, "- a\n  1.  b"},
        {"empty first item after a plain line", {plain("a"), bullets({{}, {plain("b")}})}, "a\n\n- \n- b"},
        {"heading and code in a tight item",
         {bullets({{plain("a"), header(1, words("h")), code_c, plain("b")}, {plain("c")}})},
         "- a\n  # h\n  ``` c\n  x\n  ```\n  b\n- c"},
        {"tight item opening with code", {bullets({{plain("a")}, {code_c}})}, "- a\n- ``` c\n  x\n  ```"},
        {"the same in a loose list", {bullets({{para("a"), header(1, words("h")), para("b")}})}, "- a\n\n  # h\n\n  b"},
        {"two bullet lists in an item", {bullets({{plain("x"), bullets({{plain("a")}}), bullets({{plain("b")}})}})},
         "- x\n  - a\n  * b"},
        {"two ordered lists in an item", {bullets({{plain("x"), ordered({{plain("a")}}), ordered({{plain("b")}})}})},
         "- x\n  1.  a\n  1)  b"},
        {"list and bare code in an item", {bullets({{plain("x"), bullets({{plain("a")}}), code("c")}})},
         "- x\n  - a\n  ```\n  c\n  ```"},
        {"rule after a nested list", {bullets({{plain("x"), bullets({{plain("a")}}), rule()}})}, "- x\n  - a\n  ********"},
        {"list from 3 after a nested list", {bullets({{plain("x"), quote({plain("q")}), ordered({{plain("b")}}, 3)}})},
         "- x\n  > q\n  3.  b"},
        {"paragraph after a nested list", {bullets({{plain("x"), bullets({{plain("a")}}), plain("b")}})},
         "- x\n  - a\n\n  b"},
    };
    for (const Case& c : cases) EXPECT_EQ(write(c.blocks, 10), c.expected) << c.name;
}

// Raw HTML that opens an HTML block at a line start cannot be escaped: it stays on the line of
// the word before it. A tag alone on a block's first line opens one too.
TEST(CommonmarkInlines, HtmlThatWouldOpenABlockNeverStartsAWrappedLine) {
    auto raw = [](std::string_view html) { return Inline(Inline::Raw{SmallString("html"), SmallString(html)}); };
    for (const char* html : {"<div>", "</pre>", "<!-- c -->", "<?x?>", "<!DOCTYPE>", "<![CDATA[x]]>", "<TABLE>"}) {
        EXPECT_EQ(write_inlines({text("aaaa"), space(), raw(html), space(), text("b")}, 4),
                  std::string("aaaa ") + html + "\nb") << html;
    }
    EXPECT_EQ(write_inlines({text("aaaa"), space(), raw("<span>"), text("b")}, 4), "aaaa\n<span>b");
    EXPECT_EQ(write_inlines({raw("<a href=\"u\">"), space(), text("b")}, 4), "<a href=\"u\"> b");
}

// --- Code, raw, headings, rules ---

TEST(CommonmarkBlocks, FencedCode) {
    EXPECT_EQ(write({code("a ```` b", classes({"x"}))}), "````` x\na ```` b\n`````");
    EXPECT_EQ(write({code("print(1)", classes({"python", "other"}, "id"))}), "``` python\nprint(1)\n```");
    EXPECT_EQ(write({code("a\n", classes({"x"}))}), "``` x\na\n\n```");
    EXPECT_EQ(write({code("", classes({"x"}))}), "``` x\n```");
    Attr id_only;
    id_only.identifier = "i";
    EXPECT_EQ(write({code("a", id_only)}), "```\na\n```");
    // An info string with a backtick cannot follow backticks.
    EXPECT_EQ(write({code("a", classes({"a`b"}))}), "~~~ a`b\na\n~~~");
}

TEST(CommonmarkBlocks, RawHtmlStaysOneBlock) {
    EXPECT_EQ(write({Block(Block::Raw{SmallString("html"), SmallString("a\n\nb\n")})}), "a\n&#10;b");
    EXPECT_EQ(write({Block(Block::Raw{SmallString("html5"), SmallString("<x>")})}), "<x>");
}

TEST(CommonmarkBlocks, Headings) {
    EXPECT_EQ(write({header(0, words("a b"))}), "# a b");
    EXPECT_EQ(write({header(3, {})}), "### ");
    // Seven hashes would be a paragraph.
    EXPECT_EQ(write({header(7, words("a"))}), "###### a");
    // An ATX heading cannot hold a hard break: levels 1 and 2 keep it as setext headings, deeper
    // ones turn it into a space.
    const Inlines broken{text("a"), Inline(Inline::LineBreak{}), text("=")};
    EXPECT_EQ(write({header(1, broken)}), "a\\\n\\=\n===");
    EXPECT_EQ(write({header(2, {Inline(Inline::Emphasis{broken})})}), "*a\\\n\\=*\n---");
    EXPECT_EQ(write({header(3, broken)}), "### a \\=");
    EXPECT_EQ(write({header(2, {text("#")})}), "## \\#");
}

TEST(CommonmarkBlocks, RulesTakeTheWidthButNeverFewerThanThree) {
    EXPECT_EQ(write({rule()}), std::string(72, '-'));
    EXPECT_EQ(write({quote({rule()})}), "> " + std::string(70, '-'));
    EXPECT_EQ(write({rule()}, 0), "---");
    EXPECT_EQ(write({quote({rule()})}, 3), "> ---");
    EXPECT_EQ(write({rule()}, std::nullopt, WrapMode::None), std::string(72, '-'));
}

TEST(CommonmarkBlocks, LineBlocks) {
    Block lines(Block::LineBlock{{words("a b"), words("- c"), {}}});
    EXPECT_EQ(write({lines}), "a b\\\n\\- c");
}

TEST(CommonmarkBlocks, DefinitionLists) {
    DefinitionItem item{words("term"), {{para("one")}, {para("two")}}};
    DefinitionItem bare{words("t2"), {}};
    EXPECT_EQ(write({Block(Block::DefinitionList{{item, bare}})}), "term  \none\n\ntwo\n\nt2  ");
    // Code right after the term line is fenced so it does not join the term's paragraph.
    DefinitionItem with_code{words("t"), {{code("x")}}};
    EXPECT_EQ(write({Block(Block::DefinitionList{{with_code}})}), "t  \n```\nx\n```");
}

TEST(CommonmarkBlocks, BlockQuotesAndWrapping) {
    const Block long_para = para("aaaa bbbb cccc dddd");
    EXPECT_EQ(write({quote({long_para})}, 11), "> aaaa bbbb\n> cccc dddd");
    EXPECT_EQ(write({quote({})}), "> ");
    EXPECT_EQ(write({long_para}, 9, WrapMode::None), "aaaa bbbb cccc dddd");
    EXPECT_EQ(write({bullets({{plain("aaaa bbbb cccc")}})}, 11), "- aaaa bbbb\n  cccc");
}

TEST(CommonmarkBlocks, DivisionsWrapTheirContentInDivTags) {
    Attr attr = classes({"note"}, "d1");
    attr.attributes.emplace_back("title", "a \"b\"");
    Block div(Block::Div{Box<Attr>(attr), {para("x")}});
    EXPECT_EQ(write({div}), "<div id=\"d1\" class=\"note\" title=\"a &quot;b&quot;\">\n\nx\n\n</div>");
    EXPECT_EQ(write({Block(Block::Div{Box<Attr>(Attr{}), {}})}), "<div>\n\n</div>");
    // A long opening tag wraps between attributes, never inside a quoted value.
    Attr wide = classes({"a b c"}, "identifier");
    EXPECT_EQ(write({Block(Block::Div{Box<Attr>(wide), {}})}, 20),
              "<div id=\"identifier\"\nclass=\"a b c\">\n\n</div>");
}

TEST(CommonmarkBlocks, TablesAndFiguresAreHtmlBlocksWithoutBlankLines) {
    auto table = std::make_unique<Table>();
    table->column_specs = {ColumnSpec{}, ColumnSpec{ColumnWidth::default_width(), Alignment::Right}};
    Row head;
    head.cells.push_back(Cell{{}, Alignment::Default, 1, 1, {plain("h")}});
    head.cells.push_back(Cell{{}, Alignment::Default, 1, 1, {plain("i")}});
    table->head.rows.push_back(head);
    TableBody body;
    Row row;
    row.cells.push_back(Cell{{}, Alignment::Default, 1, 2, {code("x\n\ny\n", classes({"c"}))}});
    body.body_rows.push_back(row);
    table->bodies.push_back(body);
    const std::string out = write({Block(Block::Table{Box<Table>(std::move(*table))}), para("after")});
    EXPECT_EQ(out,
              "<table>\n<thead>\n<tr>\n<th>h</th>\n<th style=\"text-align: right;\">i</th>\n</tr>\n</thead>\n"
              "<tbody>\n<tr>\n<td colspan=\"2\"><pre class=\"c\"><code>x\n&#10;y\n</code></pre></td>\n</tr>\n"
              "</tbody>\n</table>\n\nafter");

    Caption caption;
    caption.blocks = {plain("cap")};
    Block figure(Block::Figure{Box<Attr>(Attr{}), Box<Caption>(caption), {plain("img")}});
    EXPECT_EQ(write({figure}), "<figure>\nimg\n<figcaption>cap</figcaption>\n</figure>");
}

// --- Inlines ---

TEST(CommonmarkInlines, NativeForms) {
    const Inline emph(Inline::Emphasis{words("a b")});
    EXPECT_EQ(write_inlines({emph}), "*a b*");
    // Nested emphasis alternates its delimiter character, so the runs do not join.
    EXPECT_EQ(write_inlines({Inline(Inline::Emphasis{{emph}})}), "*_a b_*");
    EXPECT_EQ(write_inlines({Inline(Inline::Strong{{Inline(Inline::Strong{words("a")})}})}), "**__a__**");
    EXPECT_EQ(write_inlines({text("a"), Inline(Inline::Emphasis{{}}), text("b")}), "ab");
    EXPECT_EQ(write_inlines({Inline(Inline::Code{Box<Attr>(Attr{}), SmallString("a`b")})}), "`` a`b ``");
    EXPECT_EQ(write_inlines({text("a"), Inline(Inline::LineBreak{}), text("b")}), "a\\\nb");
    EXPECT_EQ(write_inlines({Inline(Inline::Quoted{QuoteKind::Double, words("a")})}), "\u201Ca\u201D");
    EXPECT_EQ(write_inlines({Inline(Inline::Citations{{Citation{SmallString("k"), {}, {}}}, words("@k")})}), "@k");
}

TEST(CommonmarkInlines, HtmlForms) {
    EXPECT_EQ(write_inlines({Inline(Inline::Underline{words("a")}), Inline(Inline::Strikeout{words("b")}),
                             Inline(Inline::Superscript{words("c")}), Inline(Inline::Subscript{words("d")})}),
              "<u>a</u><s>b</s><sup>c</sup><sub>d</sub>");
    EXPECT_EQ(write_inlines({Inline(Inline::Underline{{}})}), "");
    EXPECT_EQ(write_inlines({Inline(Inline::SmallCaps{words("a")})}), "<span class=\"smallcaps\">a</span>");
    EXPECT_EQ(write_inlines({Inline(Inline::Span{Box<Attr>(classes({"x"})), words("a")})}),
              "<span class=\"x\">a</span>");
    EXPECT_EQ(write_inlines({Inline(Inline::Span{Box<Attr>(Attr{}), words("a")})}), "a");
    EXPECT_EQ(write_inlines({Inline(Inline::Raw{SmallString("html"), SmallString("<b>")}), text("x"),
                             Inline(Inline::Raw{SmallString("tex"), SmallString("\\y")})}),
              "<b>x");
}

TEST(CommonmarkInlines, Links) {
    EXPECT_EQ(write_inlines({link(words("a"), "http://x.org/")}), "[a](http://x.org/)");
    EXPECT_EQ(write_inlines({link(words("http://x.org/"), "http://x.org/")}), "<http://x.org/>");
    EXPECT_EQ(write_inlines({link(words("http://x.org/"), "http://x.org/", classes({"uri"}))}), "<http://x.org/>");
    EXPECT_EQ(write_inlines({link(words("a"), "u", classes({}, "i"))}), "<a href=\"u\" id=\"i\">a</a>");
    // "!" before a link would make it an image.
    EXPECT_EQ(write_inlines({text("Wow!"), link(words("a"), "u")}), "Wow\\![a](u)");
    // A destination from another format cannot close the link early or open raw HTML.
    const std::string hostile = write_inlines({link(words("t"), "x)<script>alert(1)</script>")});
    EXPECT_EQ(hostile.find("<script>"), std::string::npos) << hostile;
    EXPECT_EQ(hostile.rfind(')'), hostile.size() - 1);
    EXPECT_EQ(hostile.find("](x"), 2u) << hostile;
}

TEST(CommonmarkInlines, NestedLinksBecomeSpansAndHtmlLinksStayOnOneLine) {
    const Inline inner = link(words("in"), "v", classes({"k"}));
    EXPECT_EQ(write_inlines({link({inner}, "u", classes({}, "i"))}),
              "<a href=\"u\" id=\"i\"><span class=\"k\">in</span></a>");
    // The whole element moves to the next line rather than breaking inside it.
    const std::string out = write_inlines({text("aaaa"), space(), link(words("b c d"), "u", classes({}, "i"))}, 30);
    EXPECT_EQ(out, "aaaa\n<a href=\"u\" id=\"i\">b c d</a>");
}

TEST(CommonmarkInlines, Images) {
    EXPECT_EQ(write_inlines({image(words("a b"), "p.png")}), "![a b](p.png)");
    Attr percent;
    percent.attributes.emplace_back("width", "50%");
    EXPECT_EQ(write_inlines({image(words("a"), "p.png", percent)}),
              "<img src=\"p.png\" style=\"width:50%\" alt=\"a\" />");
    Attr pixels;
    pixels.attributes.emplace_back("width", "300");
    EXPECT_EQ(write_inlines({image({}, "p.png", pixels)}), "<img src=\"p.png\" width=\"300\" />");
}

TEST(CommonmarkInlines, Math) {
    EXPECT_EQ(write_inlines({text("a"), space(), Inline(Inline::Math{MathKind::Display, SmallString("x*y")}),
                             space(), text("b")}),
              "a *x*\u2005\\*\u2005*y* b");
    EXPECT_EQ(write_inlines({Inline(Inline::Math{MathKind::Inline, SmallString(" x ")})}), "*x*");
    // What the math engine refuses keeps its TeX source, escaped as text.
    EXPECT_EQ(write_inlines({Inline(Inline::Math{MathKind::Inline, SmallString(" \\bmod ")})}), "$\\bmod$");
    EXPECT_EQ(write_inlines({Inline(Inline::Math{MathKind::Display, SmallString("x*\\ ")})}),
              "$$x\\*\\\\ $$");
    EXPECT_EQ(write_inlines({text("a"), Inline(Inline::Math{MathKind::Inline, SmallString("  ")})}), "a");
}

// A word that would start a list, a fence or a setext underline at the start of a wrapped line
// is kept on the line of the word before it.
TEST(CommonmarkInlines, WrappedLinesNeverStartWithABlockMarker) {
    for (std::string_view marker : {"1.", "1)", "-", "+", "=", "---", "~~~"}) {
        const std::string out = write_inlines({text("aaaa"), space(), text("bbbb"), space(), text(marker)}, 9);
        EXPECT_EQ(out, "aaaa\nbbbb " + std::string(marker)) << marker;
    }
    // Other numbers cannot interrupt a paragraph and may start a line.
    EXPECT_EQ(write_inlines(words("aaaa bbbb 2."), 9), "aaaa bbbb\n2.");
}

TEST(CommonmarkInlines, TextAfterAHardBreakIsEscapedAsALineStart) {
    EXPECT_EQ(write_inlines({text("a"), Inline(Inline::LineBreak{}), text("-"), space(), text("b")}), "a\\\n\\- b");
    EXPECT_EQ(write_inlines({text("a"), Inline(Inline::LineBreak{}), text("1."), space(), text("b")}), "a\\\n1\\. b");
}

TEST(CommonmarkInlines, LeadingSpaceDoesNotHideALineStart) {
    EXPECT_EQ(write_inlines({space(), text("-"), space(), text("b")}), "\\- b");
}

// --- Entry ---

TEST(CommonmarkWriter, WritesNotesAfterTheBodyAndTheTableUsesTheEntry) {
    Inline note(Inline::Note{{para("n")}});
    Document document;
    document.blocks = {para({text("a"), note}), para("b")};
    Result<std::string> out = kCommonmarkWriterTable.write(document, WriterOptions{});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value(), "a[1]\n\nb\n\n[1] n");
    Result<std::string> inlines = kCommonmarkWriterTable.write_inlines(words("x y"), WriterOptions{});
    ASSERT_TRUE(inlines.ok());
    EXPECT_EQ(inlines.value(), "x y");
    EXPECT_FALSE(kCommonmarkWriterTable.default_template().has_value());
}

TEST(CommonmarkWriter, DeepNestingDoesNotExhaustTheStack) {
    // The tree is built and destroyed on a large stack (its destructor recurses too) and written
    // on a small one, which the writer must outgrow by moving to fresh stack segments.
    run_on_new_stack(kLargeStackSize, [] {
        Blocks blocks{para("x")};
        Inlines inlines{text("y")};
        constexpr int kDepth = 3000;
        for (int i = 0; i < kDepth; ++i) {
            Blocks outer;
            if (i % 2 == 0) {
                outer.push_back(quote(std::move(blocks)));
            } else {
                Block::BulletList list;
                list.items.push_back(std::move(blocks));  // not through a braced list, which copies
                outer.push_back(Block(std::move(list)));
            }
            blocks = std::move(outer);
            Inlines strong;
            strong.push_back(Inline(Inline::Strong{std::move(inlines)}));
            inlines = std::move(strong);
        }
        blocks.push_back(para(std::move(inlines)));
        std::string out;
        run_on_new_stack(2 * kMiB, [&] { out = write(blocks); });
        EXPECT_NE(out.find("x"), std::string::npos);
        std::string opening;
        for (int level = 0; level < kDepth; ++level) opening += level % 2 == 0 ? "**" : "__";
        EXPECT_NE(out.find(opening + "y"), std::string::npos);
    });
}

// Containers add their prefixes to the lines of their content without copying it: the work of
// writing a long paragraph 300 containers deep stays a small multiple of its text, and the text
// is the one that indenting and quoting the paragraph level by level gives.
TEST(CommonmarkWriter, NestingAddsPrefixesWithoutCopyingTheContent) {
    constexpr std::size_t kDepth = 300;
    std::string sentence = "word";
    for (int i = 1; i < 4000; ++i) sentence += " word";
    // Level k, counted from the innermost: a quote, a bullet item or an ordered item.
    auto indentation = [](std::size_t k) -> std::size_t { return k % 3 == 2 ? 4 : 2; };
    std::uint64_t columns = 72;
    for (std::size_t k = 0; k < kDepth; ++k) columns += indentation(k);

    std::string expected = write({para(sentence)});
    Block block = para(sentence);
    for (std::size_t k = 0; k < kDepth; ++k) {
        Blocks inner;
        inner.push_back(std::move(block));
        if (k % 3 == 0) {
            block = quote(std::move(inner));
            expected = quote_block_lines(expected);
        } else if (k % 3 == 1) {
            Block::BulletList list;
            list.items.push_back(std::move(inner));
            block = Block(std::move(list));
            expected = indent_lines(expected, "- ", "  ");
        } else {
            Block::OrderedList list;
            list.list_attributes.start = 1;
            list.items.push_back(std::move(inner));
            block = Block(std::move(list));
            expected = indent_lines(expected, "1.  ", "    ");
        }
    }
    Blocks blocks;
    blocks.push_back(std::move(block));
    std::string out;
    const std::uint64_t work = steps_of([&] { out = write(blocks, static_cast<std::uint32_t>(columns)); });
    EXPECT_EQ(out, expected);
    // Wrapping, escaping and the line store each take the text a few times; a copy of it at
    // every level would take it kDepth times.
    EXPECT_GE(work, sentence.size());
    EXPECT_LE(work, 8 * sentence.size());
}

// Chains of 100,000 quotes, bullet items or ordered items write their one line, every prefix
// once. A list opening a bullet item takes the other bullet ("- - -" would be a rule).
TEST(CommonmarkWriter, DeepContainerChainsWriteEveryPrefixOnce) {
    run_on_new_stack(kLargeStackSize, [] {
        constexpr std::size_t kDepth = 100000;
        struct Case {
            int kind;  // 0 quote, 1 bullet item, 2 ordered item
            std::string_view prefix;
            std::string_view inner_prefix;  // the prefix of every second level
        };
        for (const Case& c : {Case{0, "> ", "> "}, Case{1, "- ", "* "}, Case{2, "1.  ", "1.  "}}) {
            Block block = plain("x");
            for (std::size_t i = 0; i < kDepth; ++i) {
                Blocks inner;
                inner.push_back(std::move(block));
                if (c.kind == 0) {
                    block = quote(std::move(inner));
                } else if (c.kind == 1) {
                    Block::BulletList list;
                    list.items.push_back(std::move(inner));
                    block = Block(std::move(list));
                } else {
                    Block::OrderedList list;
                    list.list_attributes.start = 1;
                    list.items.push_back(std::move(inner));
                    block = Block(std::move(list));
                }
            }
            Blocks blocks;
            blocks.push_back(std::move(block));
            std::string out;
            run_on_new_stack(2 * kMiB, [&] { out = write(blocks); });
            std::string expected;
            for (std::size_t i = 0; i < kDepth; ++i) expected += i % 2 == 0 ? c.prefix : c.inner_prefix;
            expected += "x";
            EXPECT_EQ(out, expected) << c.prefix;
        }
    });
}

// --- HTML fallback ---

TEST(HtmlFallback, EscapesTextAndAttributesAndDropsKeysThatWouldBreakTheTag) {
    EXPECT_EQ(escape_html("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c'");
    EXPECT_EQ(escape_html_with_apostrophe("'"), "&#39;");
    Attr attr = classes({"a", "b"}, "x");
    attr.attributes = {{"foo", "1"}, {"title", "t"}, {"data-k", "v"}, {"Title", "u"},
                       {"onclick\" x=\"", "y"}, {"", "z"}, {"aria-l", "<"}};
    EXPECT_EQ(render_html_attributes(attr, escape_html),
              " id=\"x\" class=\"a b\" data-foo=\"1\" title=\"t\" data-k=\"v\" data-Title=\"u\" data-=\"z\" "
              "aria-l=\"&lt;\"");
}

TEST(HtmlFallback, InlinesAndNotes) {
    Inlines inlines{text("a&b"), space(), Inline(Inline::Emphasis{words("e")}), Inline(Inline::LineBreak{}),
                    link(words("l"), "u?a=1&b=\"2\""), Inline(Inline::Note{{para("n <1>")}}),
                    Inline(Inline::Math{MathKind::Inline, SmallString("x<y")}),
                    Inline(Inline::Raw{SmallString("latex"), SmallString("\\z")}),
                    image(words("alt \"q\""), "i.png")};
    std::vector<std::string> notes;
    EXPECT_EQ(render_html_fallback_blocks({Block(Block::Plain{inlines})}, WrapMode::None, notes),
              "a&amp;b <em>e</em><br />\n<a href=\"u?a=1&amp;b=&quot;2&quot;\">l</a>"
              "<a href=\"#html-fn1\" class=\"footnote-ref\" id=\"html-fnref1\" role=\"doc-noteref\">"
              "<sup>1</sup></a>"
              "<span class=\"math inline\">\\(x&lt;y\\)</span><img src=\"i.png\" alt=\"alt &quot;q&quot;\" />\n"
              "<section id=\"html-footnotes\" class=\"footnotes footnotes-end-of-document\" "
              "role=\"doc-endnotes\">\n"
              "<hr />\n<ol>\n<li id=\"html-fn1\"><p>n &lt;1&gt;<a href=\"#html-fnref1\" class=\"footnote-back\" "
              "role=\"doc-backlink\">\u21A9\uFE0E</a></p></li>\n</ol>\n</section>");
    EXPECT_EQ(notes, std::vector<std::string>(1));  // note 1 is taken in the writer's list
}

TEST(HtmlFallback, BlocksAreTheHtmlWritersFragment) {
    const Blocks blocks{header(9, words("h")), bullets({{plain("a")}, {para("b"), code("c\n\n\nd")}}),
                        ordered({{plain("x")}}, 3, ListNumberStyle::LowerRoman), rule(),
                        quote({para("q")})};
    std::vector<std::string> notes;
    const std::string html = render_html_fallback_blocks(blocks, WrapMode::Auto, notes);
    EXPECT_EQ(html,
              "<h6>h</h6>\n<ul>\n<li>a</li>\n<li><p>b</p>\n<pre><code>c\n\n\nd</code></pre></li>\n"
              "</ul>\n<ol start=\"3\" type=\"i\">\n<li>x</li>\n</ol>\n<hr />\n<blockquote>\n<p>q</p>\n"
              "</blockquote>");
}

// --- Round trips through the Markdown reader ---

Blocks read_commonmark(std::string_view markdown) {
    ReaderOptions options;
    options.extensions.set(Extension::raw_html);
    Result<Document> document = read_markdown(markdown, options);
    EXPECT_TRUE(document.ok()) << markdown;
    return document ? std::move(document).value().blocks : Blocks{};
}

void dump_blocks(std::string& out, const Blocks& blocks);

// A compact text form of a tree for comparisons, in which a line end inside a paragraph counts
// as a space: the writer rewraps paragraphs.
void dump_inlines(std::string& out, const Inlines& inlines) {
    out += '[';
    for (const Inline& i : inlines) {
        out += std::to_string(static_cast<int>(i.kind()));
        if (const auto* t = i.get_if<Inline::Text>()) out += "'" + t->text.str() + "'";
        if (i.is<Inline::SoftBreak>()) out.back() = '0' + static_cast<int>(Inline::Kind::Space) % 10;
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (requires { v.content; }) dump_inlines(out, v.content);
                if constexpr (requires { v.target; }) out += "<" + v.target->url.str() + "|" + v.target->title.str() + ">";
                if constexpr (requires { v.blocks; }) dump_blocks(out, v.blocks);
                if constexpr (std::is_same_v<T, Inline::Code> || std::is_same_v<T, Inline::Math> ||
                              std::is_same_v<T, Inline::Raw>) {
                    out += "'" + v.text.str() + "'";
                }
            },
            i.value);
        out += ' ';
    }
    out += ']';
}

void dump_blocks(std::string& out, const Blocks& blocks) {
    out += '{';
    for (const Block& b : blocks) {
        out += std::to_string(static_cast<int>(b.kind()));
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (requires { v.content; }) dump_inlines(out, v.content);
                if constexpr (requires { v.blocks; }) dump_blocks(out, v.blocks);
                if constexpr (requires { v.items; }) {
                    if constexpr (std::is_same_v<T, Block::DefinitionList>) {
                        out += "deflist";
                    } else {
                        for (const Blocks& item : v.items) dump_blocks(out, item);
                    }
                }
                if constexpr (std::is_same_v<T, Block::OrderedList>) out += std::to_string(v.list_attributes.start);
                if constexpr (std::is_same_v<T, Block::Header>) out += std::to_string(v.level);
                if constexpr (std::is_same_v<T, Block::CodeBlock>) {
                    out += "'" + v.text.str() + "'";
                    for (const SmallString& c : v.attr->classes) out += "." + c.str();
                }
                if constexpr (std::is_same_v<T, Block::Raw>) out += "'" + v.text.str() + "'";
                if constexpr (std::is_same_v<T, Block::LineBlock>) {
                    for (const Inlines& line : v.lines) dump_inlines(out, line);
                }
            },
            b.value);
        out += ' ';
    }
    out += '}';
}

std::string dump(const Blocks& blocks) {
    std::string out;
    dump_blocks(out, blocks);
    return out;
}

// Markdown read, written and read again gives the same tree, at the default width and at a
// narrow one that moves words to line starts.
TEST(CommonmarkRoundTrip, WrittenTextReadsBackAsTheSameTree) {
    const std::string_view inputs[] = {
        "# Title\n\nSome *emphasis* and **strong** text with a [link](http://x.org/a_b \"a \\\"title\\\"\").\n",
        "- a\n- b\n  - c\n    1. d\n\n1. one\n2. two\n",
        "- loose\n\n- items\n",
        "> quote\n> more\n\n---\n\nafter\n",
        "```python\nprint(1)\n```\n\n    indented\n",
        "Escapes: \\* \\_ \\` \\[x\\] a\\_b &amp; &copy; a\\\\b \\\\* \\#\n\n1\\. not a list\n\n\\- nor this\n",
        "- a\n  ```\n  x\n  ```\n- b\n",
        "- a\n  ***\n",
        "- ***\n",
        "Hard  \nbreak and <http://auto.link/> and ![alt *x*](img.png)\n",
        "<div>\nraw\n\n</div>\n\ntext\n",
        "one - two + three 1. four = five --- six ~~~ seven 1) eight - nine = ten - eleven\n",
        "- x\n\n<!-- -->\n\n- y\n",
        "```\na\n```\n\n```\nb\n```\n",
        "Wow![link](u) and [x](a \"t\")\n",
        "1. a\n\n   ```\n   code\n   ```\n",
        "- a\n  ***\n- b\n",
        "- ***\n- b\n",
        "- a\n\n  3. b\n- c\n",
        "a\n\n- \n- b\n",
        "- a\n  # h\n  ```\n  x\n  ```\n  b\n- c\n",
        "- a\n- ```c\n  x\n  ```\n- b\n",
        "- a\n  - b\n  ***\n  # h\n  > q\n  3. c\n  ```\n  d\n  ```\n- e\n",
        "- x\n  - a\n  * b\n  1. c\n  1) d\n- y\n",
        "word word <div>a</div> word <!-- c --> word <pre>p</pre> word <?pi?> end\n",
        "<a href=\"http://example.com/long\"> text</a> more words\n",
        "_a_*b* and __a__**b** and x*a*_b_. _a_*b*c\n",
        "a&#10;b&#13;c &#9;d e&#9;\n",
        "[x@y.z?subject=hi](mailto:x@y.z?subject=hi) and <x@y.z>\n",
        "*_a_* and __**b**__ and **_c d_** and _***e***_ and *x _y_ z* and *_*f*_*\n",
        "```\n```\n\n- a\n  ```\n  ```\n- b\n\n> ~~~\n> ~~~\n",
        "&#1;*a*&#127; *&*&#2; _._&#x1f;\n",
        "***2*x* and _a*b*_ and ***p***b and _s_**#** and &AElig;*~* and _>_&AElig; and *&nbsp;*\n",
    };
    for (std::string_view input : inputs) {
        const Blocks tree = read_commonmark(input);
        for (std::uint32_t columns : {72u, 12u}) {
            const std::string written = write(tree, columns);
            EXPECT_EQ(dump(read_commonmark(written)), dump(tree)) << "input:\n" << input << "\nwritten at " << columns
                                                      << ":\n" << written;
        }
    }
}

}  // namespace
}  // namespace varne
