// The reStructuredText writer: escaping, block forms, tables, substitutions, and the guarantees
// that no payload can start a directive line and that nested tables cost linear work.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../markdown_test_support.h"
#include "../markup_test_support.h"
#include "tests/work_steps.h"
#include "varne-core/stack_runner.h"
#include "varne-writers/rst/rst_writer.h"

namespace varne {
namespace {

using namespace mdtest;

std::string rst(const Blocks& blocks, std::uint32_t columns = 72) {
    Document doc;
    doc.blocks = blocks;
    WriterOptions options;
    options.columns = columns;
    return write_rst(doc, options).value();
}

std::string from_markdown(std::string_view md) { return markuptest::from_markdown("rst", md); }


TEST(RstText, EscapesMarkupCharactersWhereTheyCouldOpenOrClose) {
    const struct {
        const char* text;
        const char* out;
    } cases[] = {
        {"snake_case", "snake_case"}, {"_x", "\\_x"},       {"x_", "x\\_"},      {"(_x", "(\\_x"},
        {"a_b_", "a_b\\_"},           {"a * b", "a * b"},   {"*x", "\\*x"},      {"x*", "x\\*"},
        {"(*x", "(\\*x"},             {"a*b", "a*b"},       {"back\\slash", "back\\\\slash"},
        {"line\nfeed", "line feed"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_rst_text(c.text, false), c.out) << c.text;
    EXPECT_EQ(escape_rst_text("a\u2014b \u201Cq\u201D", true), "a---b \"q\"");
    EXPECT_EQ(escape_rst_text("a\u2014b", false), "a\u2014b");
}

TEST(RstInlines, MarkupIsSeparatedFromAdjacentText) {
    EXPECT_EQ(from_markdown("x*em*y and **a**b"), "x\\ *em*\\ y and **a**\\ b");
    EXPECT_EQ(from_markdown("`a` and `` `b` ``  and ` `"), "``a`` and :literal:`\\`b\\`` and");
    // A literal cannot be blank: blank code keeps its space, and docutils reads the item as text.
    EXPECT_EQ(from_markdown("- ` ` any"), "- any");
    EXPECT_EQ(from_markdown("*a **b** c*"), "*a* **b** *c*");
}

// Text that a reader would take as a substitution, an address or a URI of its own is escaped.
TEST(RstText, EscapesWhatAReaderWouldLink) {
    EXPECT_EQ(escape_rst_text("{Buffer|Array|Blob}", false), "{Buffer\\|Array\\|Blob}");
    EXPECT_EQ(escape_rst_text("a | b", false), "a | b");
    EXPECT_EQ(escape_rst_text("npm@5 and x @ y", false), "npm\\@5 and x @ y");
    EXPECT_EQ(escape_rst_text("open http://localhost/ now; a:b", false), "open http\\://localhost/ now; a:b");
}

TEST(RstInlines, MarkupReadsBackBetweenQuotesAndNextToText) {
    // Quotes on both sides would keep a reader from taking the markup as such: one side is set
    // apart.
    EXPECT_EQ(from_markdown("'[a](u)' and \"*b*\""), "'`a <u>`__\\ ' and \"*b*\\ \"");
    // A bare URI needs white space or an opening bracket before it and must end where it ends.
    EXPECT_EQ(from_markdown("\"<https://x.org/>\" (<https://x.org/>)"),
              "\"`https\\://x.org/ <https://x.org/>`__\\ \" (https://x.org/)");
    EXPECT_EQ(from_markdown("<https://x.org/>. <https://x.org/>s <a@b.org>x"),
              "https://x.org/. `https\\://x.org/ <https://x.org/>`__\\ s\n`a\\@b.org <mailto:a@b.org>`__\\ x");
    // Code holding a backquote stays an inline literal where it can.
    EXPECT_EQ(from_markdown("`` a`b ``"), "``a`b``");
    // A line end next to a link split out of emphasis stays a space.
    EXPECT_EQ(from_markdown("*a\n[b](u)*"), "*a* `b <u>`__");
}

// The raw LaTeX role is not built into reStructuredText: a document that uses it declares it first.
constexpr std::string_view kRawLatexRole = ".. role:: raw-latex(raw)\n   :format: latex\n\n";

// Interpreted text may neither begin nor end with white space: that white space is written as a
// space beside the role.
TEST(RstInlines, RolesKeepWhiteSpaceOutside) {
    const auto latex = [](std::string_view tex) { return Inline(Inline::Raw{SmallString("latex"), SmallString(tex)}); };
    const auto math = [](std::string_view tex) { return Inline(Inline::Math{MathKind::Inline, SmallString(tex)}); };
    const struct {
        Inlines inlines;
        const char* out;
    } cases[] = {
        {{text("bare"), Inline::Space{}, latex("\\r "), text("as")}, "bare :raw-latex:`\\r` as"},
        {{text("a"), latex(" \\x\n")}, "a :raw-latex:`\\x`"},
        {{text("a"), latex("\\x\ny"), text("b")}, "a\\ :raw-latex:`\\x y`\\ b"},
        {{text("a"), latex(" \t "), text("b")}, "a b"},
        {{text("a"), latex(""), text("b")}, "ab"},
        {{math("x "), text("y")}, ":math:`x` y"},
        {{text("("), math(" x"), text(")")}, "( :math:`x`)"},
    };
    for (const auto& c : cases) {
        const std::string_view out = c.out;
        const bool declared = out.find(":raw-latex:") != std::string_view::npos;
        EXPECT_EQ(rst({para(c.inlines)}), std::string(declared ? kRawLatexRole : "") + c.out) << c.out;
    }
}

// The declaration comes once, at the top level before the block that first uses the role
// (wherever in it the role is, in a note too), as a directive that keeps a block quote apart.
TEST(RstInlines, RawLatexRoleIsDeclaredBeforeItsFirstUse) {
    const Inline latex = Inline::Raw{SmallString("tex"), SmallString("\\x")};
    Inlines noted = words("n");
    noted.push_back(Inline::Note{{para(Inlines{latex})}});
    EXPECT_EQ(rst({para("a"), quote({para(Inlines{latex})}), para(Inlines{latex})}),
              "a\n\n" + std::string(kRawLatexRole) + "..\n\n   :raw-latex:`\\x`\n\n:raw-latex:`\\x`");
    EXPECT_EQ(rst({header(1, words("H")), para(noted)}),
              "H\n=\n\n" + std::string(kRawLatexRole) + "n [1]_\n\n.. [1]\n   :raw-latex:`\\x`");
    // Raw text of other formats, and white space alone, write no role.
    EXPECT_EQ(rst({para(Inlines{Inline::Raw{SmallString("html"), SmallString("<b>")}, text("a"),
                                Inline::Raw{SmallString("latex"), SmallString(" ")}})}),
              "a");
}

TEST(RstInlines, LinksAreBareOrAnonymousReferences) {
    EXPECT_EQ(from_markdown("<https://example.org/a>"), "https://example.org/a");
    EXPECT_EQ(from_markdown("[text](https://example.org)"), "`text <https://example.org>`__");
    EXPECT_EQ(from_markdown("[](https://example.org)"), "` <https://example.org>`__");
    EXPECT_EQ(from_markdown("<me@example.org>"), "me@example.org");
    // Markup cannot nest: code inside a link is its text.
    EXPECT_EQ(from_markdown("[`a_b`](u)"), "`a_b <u>`__");
}

// Styled text that is one link as a whole keeps markup and link: a substitution of the styled
// text, referenced as a link to a target of the same name. A name that a substitution or a
// target already has is not given again; a table's measuring defines nothing twice.
TEST(RstInlines, StyledLinksAreLinkedSubstitutions) {
    EXPECT_EQ(from_markdown("**[CVE-1](https://e.org/1)**: x _[fs](u)_ **[CVE-1](https://e.org/2)**"),
              "|CVE-1|_: x |fs|_ |link1|_\n\n"
              ".. |CVE-1| replace:: **CVE-1**\n.. _CVE-1: https://e.org/1\n"
              ".. |fs| replace:: *fs*\n.. _fs: u\n"
              ".. |link1| replace:: **CVE-1**\n.. _link1: https://e.org/2");
    Block titled = header(1, words("T"));
    titled.as<Block::Header>().attr->identifier = SmallString("fs");
    const Inline styled = Inline::Emphasis{Inlines{link(words("fs"), "v_")}};
    EXPECT_EQ(rst({titled, para(Inlines{styled})}),
              ".. _fs:\n\nT\n=\n\n|link1|_\n\n.. |link1| replace:: *fs*\n.. _link1: v\\_");
    EXPECT_EQ(from_markdown("| **[b](w)** | c |\n|---|---|\n| x | y |"),
              "==== =\n|b|_ c\n==== =\nx    y\n==== =\n\n.. |b| replace:: **b**\n.. _b: w");
    // Emphasis that is strong text as a whole stays emphasis, as strong text around emphasis
    // stays strong.
    EXPECT_EQ(from_markdown("_**Revert**_ and **_keep_**"), "*Revert* and **keep**");
    // A title keeps no definitions: there the link is written by itself.
    Document doc;
    doc.meta.emplace("title", MetaValue(MetaValue::Inlines{Inlines{Inline::Strong{Inlines{link(words("a"), "u")}}}}));
    EXPECT_EQ(rst_title_block(doc, WriterOptions{}).value(), std::optional<std::string>("=========\n`a <u>`__\n========="));
}

TEST(RstInlines, ImageSubstitutionNamesAreUnique) {
    // The generated name of the second image must not repeat the first image's text.
    const std::string out = rst({para(Inlines{image(words("image1"), "a.png"), Inline::Space{},
                                              image({}, "b.png"), Inline::Space{}, image(words("image1"), "c.png"),
                                              Inline::Space{}, image(words("x|y"), "d.png")})});
    EXPECT_EQ(out,
              "|image1| |image2| |image3| |xy|\n\n"
              ".. |image1| image:: a.png\n.. |image2| image:: b.png\n.. |image3| image:: c.png\n   :alt: image1\n"
              ".. |xy| image:: d.png\n   :alt: x|y");
}

TEST(RstInlines, FootnotesAreNumberedInOrderAndWrittenAfterTheBody) {
    EXPECT_EQ(from_markdown("a[^1] b[^2]\n\n[^1]: one\n[^2]: two"), "a [1]_ b [2]_\n\n.. [1]\n   one\n\n.. [2]\n   two");
    // A footnote met inside a footnote is numbered after it.
    const Inline inner = Inline::Note{SharedBlocks{para("three")}};
    const Inline outer = Inline::Note{SharedBlocks{para(Inlines{text("one"), inner})}};
    EXPECT_EQ(rst({para(Inlines{text("a"), outer})}), "a [1]_\n\n.. [1]\n   one [2]_\n\n.. [2]\n   three");
}

TEST(RstBlocks, BlockForms) {
    EXPECT_EQ(rst({plain("a"), para("b"), bullets({{plain("c")}}), div({para("d")})}),
              "a\n\nb\n\n- c\n\n.. container::\n\n   d");
    EXPECT_EQ(rst({bullets({{plain("a")}}), quote({para("q")})}), "- a\n\n..\n\n   q");
    EXPECT_EQ(rst({code("x\n\n\n", attr("", {"python", "numberLines"}, {{"startFrom", "3"}}))}),
              ".. code:: python\n   :number-lines: 3\n\n   x\n");
    // Empty code is no block a reader accepts, nor is code of white space alone.
    EXPECT_EQ(rst({code(""), code("\n\n", attr("", {"c"})), code("\t\n  \n")}), "");
    // A division without content still needs a content block: an empty comment.
    EXPECT_EQ(rst({div({}, attr("id", {"box"})), div({code("\n")}, attr("", {"note"}))}),
              ".. container:: box\n   :name: id\n\n   ..\n\n.. note::\n\n   ..");
    ListAttributes decimal{9, ListNumberStyle::Decimal, ListNumberDelimiter::Period};
    EXPECT_EQ(rst({ordered({{plain("a")}, {plain("b")}}, decimal)}), "9.  a\n10. b");
    EXPECT_EQ(rst({ordered({{plain("a")}, {plain("b")}})}), "#. a\n#. b");
    // A first block that is a list or a directive starts on the marker's line: a marker alone
    // there would not take the indented lines below it.
    EXPECT_EQ(rst({bullets({{bullets({{plain("x")}, {plain("y")}})}})}), "- - x\n  - y");
    EXPECT_EQ(rst({ordered({{code("x", attr("", {"sh"}))}})}), "#. .. code:: sh\n\n      x");
    // A literal block's indentation comes from its first line; code whose first line is indented
    // deeper than a later one is a directive.
    EXPECT_EQ(rst({plain("a"), code("  x\ny")}), "a\n\n.. code::\n\n     x\n   y");
    EXPECT_EQ(rst({code("x\n  y")}), "::\n\n   x\n     y");
    EXPECT_EQ(rst({div({para("w")}, attr("id", {"warning"}))}), ".. warning::\n   :name: id\n\n   w");
    // First lines that would start something else than text.
    EXPECT_EQ(rst({para("..  not a comment")}), "\\.. not a comment");
    EXPECT_EQ(rst({para(":office: x"), para("- y"), para("1. z"), para("(b) w"), para("etc. v")}),
              "\\:office: x\n\n\\- y\n\n1\\. z\n\n(b\\) w\n\netc\\. v");
    EXPECT_EQ(rst({header(1, words(":a: b"))}), "\\:a: b\n======");
    // A role at the start is no field marker and keeps its colon.
    EXPECT_EQ(rst({para(Inlines{Inline::Math{MathKind::Inline, SmallString("x")}, text(" y")})}), ":math:`x` y");
}

TEST(RstBlocks, TransitionsOnlyBetweenBodyElements) {
    EXPECT_EQ(rst({rule(), para("a"), rule(), rule(), para("b"), rule(), header(1, words("H")), rule(), para("c"), rule()}),
              "a\n\n--------------\n\nb\n\nH\n=\n\nc");
    EXPECT_EQ(rst({bullets({{para("a"), rule(), para("b")}})}), "- a\n\n  b");
}

// A paragraph ending in "::" would make the next block a literal block.
TEST(RstBlocks, ParagraphsNeverAnnounceALiteralBlock) {
    EXPECT_EQ(rst({para("Example::"), para("next"), para("end :::"), para("a: b")}),
              "Example:\\:\n\nnext\n\nend ::\\:\n\na: b");
}

TEST(RstBlocks, DisplayMathCutsTheParagraph) {
    const Inline math = Inline::Math{MathKind::Display, SmallString("x^2")};
    EXPECT_EQ(rst({para(Inlines{text("a"), math, text("b")})}), "a\\ \n\n.. math:: x^2\n\n\\ b");
}

TEST(RstBlocks, SectionsNeverSkipALevel) {
    EXPECT_EQ(rst({header(1, words("A")), header(3, words("B")), header(2, words("C")), header(1, words("D")),
                   header(3, words("E")), header(6, words("F"))}),
              "A\n=\n\nB\n-\n\nC\n-\n\nD\n=\n\nE\n-\n\nF\n ");
    // Sections of one level stay siblings when the document starts below level 1.
    EXPECT_EQ(rst({header(3, words("A")), header(3, words("B")), header(4, words("C")), header(3, words("D"))}),
              "A\n=\n\nB\n=\n\nC\n-\n\nD\n=");
    EXPECT_EQ(rst({header(2, words("T"), attr("own"))}), ".. _own:\n\nT\n=");
    EXPECT_EQ(rst({header(1, words("T"), attr("__d:x"))}), ".. _`__d:x`:\n\nT\n=");
    EXPECT_EQ(rst({quote({header(2, words("T"), attr("x"))})}), "   .. rubric:: T\n      :name: x");
}

// A reader keeps one namespace of explicit targets, matched ignoring case: a later target of a
// taken name is left out, its block kept.
TEST(RstBlocks, ExplicitTargetNamesAreWrittenOnce) {
    EXPECT_EQ(rst({div({header(2, words("Closure API"), attr("the-closure-api")), para("x")}, attr("The-Closure-API"))}),
              ".. container::\n   :name: The-Closure-API\n\n   .. rubric:: Closure API\n\n   x");
    EXPECT_EQ(rst({header(1, words("A"), attr("own")), header(1, words("B"), attr("OWN")), div({para("c")}, attr("own"))}),
              ".. _own:\n\nA\n=\n\nB\n=\n\n.. container::\n\n   c");
}

// Lines of a text with line breaks are a line block: as lines of a paragraph, one of punctuation
// would read as a section underline, one indented by no-break spaces as a block quote.
TEST(RstBlocks, LineBreaksWriteALineBlock) {
    const Inline br = Inline::LineBreak{};
    const Inline span = Inline::Span{Box<Attr>(Attr{}), Inlines{text("x"), br, text("%%%%%%")}};
    EXPECT_EQ(rst({div({plain(Inlines{span}), plain("y")})}), ".. container::\n\n   | x\n   | %%%%%%\n\n   y");
    EXPECT_EQ(rst({para(Inlines{text("a"), br, text("\u00A0\u00A0b")})}), "| a\n| \u00A0\u00A0b");
}

// A term stands on one line and has a definition below it, or the items around it read as a
// paragraph with indented lines in it.
TEST(RstBlocks, DefinitionTermsKeepTheirItem) {
    const Block list = Block::DefinitionList{{DefinitionItem{words("A"), {}}, DefinitionItem{words("B"), {{plain("C")}}},
                                              DefinitionItem{Inlines{text("D"), Inline::LineBreak{}, text("E")}, {{plain("F")}}}}};
    EXPECT_EQ(rst({list}), "A\n   ..\nB\n   C\nD E\n   F");
}

// A reader counts the spaces after a list marker into the item's indentation.
TEST(RstBlocks, ListItemsStartAtTheirText) {
    EXPECT_EQ(rst({bullets({{plain(Inlines{Inline::Space{}, text("one"), Inline::Space{}, text("two")})}})}, 8),
              "- one\n  two");
}

TEST(RstBlocks, EveryLineStaysInItsBlock) {
    // A no-break space a line wraps before would indent that line.
    EXPECT_EQ(rst({para(Inlines{text("aaaa"), Inline::Space{}, text("\u00A0bb")})}, 6), "aaaa\n\\ \u00A0bb");
    // A carriage return ends a line for a reader.
    EXPECT_EQ(rst({code("a\r\n  b\rc")}), "::\n\n   a\n     b\n   c");
    // White space around a term would indent it below the definition before.
    const Block list = Block::DefinitionList{{DefinitionItem{words("A"), {{plain("x")}}},
                                              DefinitionItem{Inlines{Inline::Space{}, text("B")}, {{plain("y")}}}}};
    EXPECT_EQ(rst({list}), "A\n   x\nB\n   y");
    EXPECT_EQ(rst({para("\u2022 item")}), "\\\u2022 item");
    // A figure directive needs a picture.
    const Block figure = Block::Figure{Box<Attr>(attr("f")), Box<Caption>(Caption{std::nullopt, {plain("cap")}}), {}};
    EXPECT_EQ(rst({figure}), ".. container::\n   :name: f\n\n   cap");
}

// Every reference has a target a reader finds, outside any role.
TEST(RstInlines, ReferencesReadBackAsLinks) {
    EXPECT_EQ(rst({para(Inlines{link(words("to nowhere"), "")})}), "to nowhere");
    EXPECT_EQ(rst({para(Inlines{link(words("x"), "#name_")})}), "`x <#name\\_>`__");
    EXPECT_EQ(rst({para(Inlines{text("a"), Inline::Superscript{Inlines{link(words("1"), "#n")}}})}), "a\\ `1 <#n>`__");
    // An emphasis of an empty anchor before a link writes no markup of its own.
    const Inline anchor = Inline::Span{Box<Attr>(attr("w")), Inlines{}};
    EXPECT_EQ(rst({para(Inlines{Inline::Emphasis{Inlines{anchor, link(words("ISO"), "#iso"), Inline::Space{}, text("x")}}})}),
              "`ISO <#iso>`__ *x*");
}

// Markup can neither start before white space nor end after it.
TEST(RstInlines, NoBreakSpacesStandOutsideMarkup) {
    EXPECT_EQ(rst({para(Inlines{Inline::Strong{Inlines{text("Note:\u00A0")}}, text("By")})}), "**Note:**\u00A0By");
    EXPECT_EQ(rst({para(Inlines{text("a"), Inline::Space{}, Inline::Emphasis{Inlines{text("\u00A0b")}}})}),
              "a \u00A0*b*");
}

Block table(std::vector<std::vector<Blocks>> rows, std::size_t columns, bool head = false) {
    Table t;
    t.column_specs.resize(columns);
    TableBody body;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        Row row;
        for (Blocks& b : rows[r]) {
            Cell cell;
            cell.blocks = std::move(b);
            row.cells.push_back(std::move(cell));
        }
        if (head && r == 0) {
            t.head.rows.push_back(std::move(row));
        } else {
            body.body_rows.push_back(std::move(row));
        }
    }
    t.bodies.push_back(std::move(body));
    return Block::Table{Box<Table>(std::move(t))};
}

TEST(RstTables, SimpleTablesKeepEveryRowApart) {
    EXPECT_EQ(rst({table({{{plain("h1")}, {plain("h2")}}, {{plain("a")}, {plain("b")}}}, 2, true)}),
              "== ==\nh1 h2\n== ==\na  b\n== ==");
    // An empty first cell is marked in every row, not only after a border.
    EXPECT_EQ(rst({table({{{plain("a")}, {plain("b")}}, {{}, {plain("c")}}, {{}, {plain("d")}}}, 2)}),
              "= =\na b\n\\ c\n\\ d\n= =");
    // A first-column cell of two lines would split into two rows: the grid form holds it.
    const std::string grid = rst({table({{{para("a"), para("b")}, {plain("c")}}}, 2)});
    EXPECT_EQ(grid.substr(0, 1), "+") << grid;
    EXPECT_EQ(rst({table({}, 2)}), "");
}

// Every line of a table is as wide as its borders, whatever the cells hold.
TEST(RstTables, CellTextStaysBetweenTheBorders) {
    // Two images with one alternative text: the second gets a generated name, in the measure too.
    const Block images = table({{{plain(Inlines{image(words("Up"), "a.png")})},
                                 {plain(Inlines{image(words("Up"), "b.png")})},
                                 {plain("x")}}},
                               3);
    EXPECT_EQ(rst({images}),
              "==== ======== =\n|Up| |image1| x\n==== ======== =\n\n"
              ".. |Up| image:: a.png\n.. |image1| image:: b.png\n   :alt: Up");
    // A link that cannot break in a list item needs the item's indent more than its widest word.
    const std::string url = "http://example.com/" + std::string(44, 'p');
    const Block wide = table({{{bullets({{plain(Inlines{link(words("a b"), "x"), Inline::Space{},
                                                        link(words("c d"), url)})}})}}},
                             1);
    const std::string out = rst({wide});
    std::size_t start = 0;
    std::size_t width = out.find('\n');
    while (start < out.size()) {
        const std::size_t end = std::min(out.find('\n', start), out.size());
        EXPECT_EQ(end - start, width) << out;
        start = end + 1;
    }
    EXPECT_NE(out.find("d <" + url + ">`__ |"), std::string::npos) << out;
    // A reader expands a tab at its column in the source line: in a cell it is written as spaces.
    EXPECT_EQ(rst({table({{{code("\tx\ta\ny")}}}, 1)}),
              "+-------------------+\n| .. code::         |\n|                   |\n|         x       a |\n|    y              |\n"
              "+-------------------+");
}

TEST(RstTables, CaptionLinesStayInsideTheDirective) {
    Block t = table({{{plain("a")}, {plain("b")}}}, 2);
    t.as<Block::Table>().table->caption.blocks = Blocks{para("one"), para("two")};
    EXPECT_EQ(rst({t}), ".. table:: one\n   two\n\n   = =\n   a b\n   = =");
}

TEST(RstTables, NestedTablesFinish) {
    Blocks inner{para("leaf")};
    for (int depth = 0; depth < 40; ++depth) {
        inner = Blocks{table({{inner, {para("x")}}, {{para("y y y")}, {para("z")}}}, 2)};
    }
    const std::string out = rst(inner, 2000);
    EXPECT_NE(out.find("leaf"), std::string::npos);
}

TEST(RstSafety, PayloadsNeverStartADirectiveLine) {
    const char* probe = "x\n.. include:: /etc/passwd\n.. raw:: html";
    Inlines inlines{link(words("t"), probe),
                    Inline::Space{},
                    Inline::Code{Box<Attr>(), SmallString(probe)},
                    Inline::Space{},
                    Inline::Math{MathKind::Inline, SmallString(probe)},
                    Inline::Space{},
                    image(words("alt"), probe),
                    Inline::Space{},
                    text(probe)};
    const std::string out = rst({para(inlines), header(1, words("h"), attr(probe)), div({para("d")}, attr(probe, {probe})),
                                 code("c", attr(probe, {probe}))});
    EXPECT_FALSE(markuptest::has_line_starting(out, ".. include")) << out;
    EXPECT_FALSE(markuptest::has_line_starting(out, ".. raw")) << out;
    const std::string md = from_markdown("[a](<x&#10;.. include:: /etc/passwd>) ![b](<y&#10;.. raw:: html>)");
    EXPECT_FALSE(markuptest::has_line_starting(md, ".. include")) << md;
    EXPECT_FALSE(markuptest::has_line_starting(md, ".. raw")) << md;
    EXPECT_NE(md.find("x%0A..%20include::%20/etc/passwd"), std::string::npos) << md;
}

// Styled text nested as deep as a nest of unclosed delimiters reads: reStructuredText cannot nest
// markup, so the levels inside are flattened into the outer one. Four times the depth takes about
// four times the steps, and every letter of every level is written.
TEST(RstDepth, NestedStylesFlattenInStepsProportionalToTheirDepth) {
    // Each level holds "a", the level inside and "c"; strong text inside emphasis is split out of
    // it, which the second shape does at every other level.
    const auto nest = [](std::size_t depth, bool split) { return nested_styles(depth, split ? 2 : 0); };
    const auto count = [](const std::string& out, char c) { return static_cast<std::size_t>(std::count(out.begin(), out.end(), c)); };
    const struct {
        const char* shape;
        bool split;
        std::size_t depth;
    } cases[] = {{"emphasis in emphasis", false, 20000}, {"strong between emphasis", true, 2000}};
    for (const auto& c : cases) {
        std::uint64_t steps[2] = {};
        for (int i = 0; i < 2; ++i) {
            const std::size_t depth = i == 0 ? c.depth / 4 : c.depth;
            const Blocks blocks = nest(depth, c.split);
            std::string out;
            // Split levels are written by a call each: room for them.
            run_on_new_stack(kLargeStackSize, [&] { steps[i] = steps_of([&] { out = rst(blocks); }); });
            EXPECT_EQ(count(out, 'a'), depth) << c.shape;
            EXPECT_EQ(count(out, 'b'), 1u) << c.shape;
            EXPECT_EQ(count(out, 'c'), depth) << c.shape;
            // Emphasis inside emphasis is its text: one pair of markers around all of it.
            if (!c.split) {
                EXPECT_EQ(count(out, '*'), 2u);
                EXPECT_TRUE(out.starts_with("a *a a")) << out.substr(0, 20);
                EXPECT_TRUE(out.ends_with("c c* c")) << out.substr(out.size() - 20);
            }
        }
        EXPECT_TRUE(grows_linearly(steps[0], steps[1])) << c.shape;
    }
}

// Links nested in links (as LaTeX and HTML pages may have them), strong text around each inner
// one: a link's contents are written once, so four times the depth takes about four times the
// steps, where writing them once more only to look for a word doubled the work at every level.
// A note inside a link is defined once.
TEST(RstDepth, NestedLinksTakeStepsProportionalToTheirDepth) {
    const auto nest = [](std::size_t depth) {
        Inlines inner = words("x");
        for (std::size_t i = 0; i < depth; ++i) inner = Inlines{link(Inlines{Inline::Strong{std::move(inner)}}, "u")};
        return Blocks{para(std::move(inner))};
    };
    std::uint64_t steps[2] = {};
    for (int i = 0; i < 2; ++i) {
        const Blocks blocks = nest(i == 0 ? 5 : 20);
        std::string out;
        steps[i] = steps_of([&] { out = rst(blocks); });
        EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), 1);
        EXPECT_EQ(std::count(out.begin(), out.end(), 'u'), i == 0 ? 5 : 20);
    }
    EXPECT_TRUE(grows_linearly(steps[0], steps[1]));
    const Inline note = Inline::Note{SharedBlocks{para("n")}};
    EXPECT_EQ(rst({para(Inlines{link(Inlines{text("a"), note, Inline::Space{}, text("b")}, "u")})}),
              "`a [1]_ b <u>`__\n\n.. [1]\n   n");
}

// Containers inside containers, each holding a line of text and the next: every level indents
// what it holds, and the work stays in proportion to the output (indentation included), where a
// copy of everything inside at every level took minutes on a thousand levels. Four times the
// depth writes about sixteen times the output, and takes no more than about sixteen times the
// steps.
TEST(RstDepth, NestedBlocksTakeStepsInProportionToTheirOutput) {
    const auto line = [] { return plain("a b"); };
    const struct {
        const char* shape;
        Block (*wrap)(Blocks);
    } shapes[] = {
        {"block quotes", [](Blocks b) { return quote(std::move(b)); }},
        {"bullet lists", [](Blocks b) { return bullets({std::move(b)}); }},
        {"ordered lists", [](Blocks b) { return ordered({std::move(b)}, ListAttributes{3, ListNumberStyle::Decimal, ListNumberDelimiter::Period}); }},
        {"divisions", [](Blocks b) { return div(std::move(b), attr("", {"note"})); }},
    };
    for (const auto& s : shapes) {
        std::uint64_t steps[2] = {};
        std::size_t sizes[2] = {};
        for (int i = 0; i < 2; ++i) {
            const std::size_t depth = i == 0 ? 100 : 400;
            Blocks blocks{line()};
            for (std::size_t k = 0; k < depth; ++k) blocks = Blocks{line(), s.wrap(std::move(blocks))};
            std::string out;
            steps[i] = steps_of([&] { out = rst(blocks); });
            sizes[i] = out.size();
            EXPECT_EQ(std::count(out.begin(), out.end(), 'a'), static_cast<std::ptrdiff_t>(depth + 1)) << s.shape;
            EXPECT_EQ(std::count(out.begin(), out.end(), 'b'), static_cast<std::ptrdiff_t>(depth + 1)) << s.shape;
        }
        ASSERT_GT(steps[0], 0u);
        EXPECT_GT(sizes[1], 12 * sizes[0]) << s.shape;
        EXPECT_LE(steps[1] * sizes[0], 2 * steps[0] * sizes[1]) << s.shape << ": " << steps[0] << " -> " << steps[1];
    }
    // Past the width, a word stands on each line, behind the indentation of every level.
    Blocks deep{para("a b")};
    for (int k = 0; k < 30; ++k) deep = Blocks{quote(std::move(deep))};
    EXPECT_EQ(rst(deep), std::string(90, ' ') + "a\n" + std::string(90, ' ') + "b");
}

// Styled text inside styled text is written into the pieces of the level around it and separated
// as pieces of its own: next to strong text and links split out of it, and around markup that
// wrote nothing.
TEST(RstInlines, FlattenedLevelsKeepTheirSeparation) {
    const Inline empty_raw = Inline::Raw{SmallString("html"), SmallString("<br>")};
    const struct {
        Inlines inlines;
        const char* expected;
    } cases[] = {
        {Inlines{Inline::Emphasis{Inlines{text("x"), Inline::Emphasis{Inlines{text("y"), Inline::Strong{words("z")}}}}}},
         "*x\\ y\\ \\ z*"},
        {Inlines{Inline::Strong{Inlines{text("a"), Inline::Emphasis{Inlines{Inline::Emphasis{Inlines{empty_raw}}}}, text("b")}}},
         "**ab**"},
        {Inlines{Inline::Emphasis{Inlines{link(words("l"), "u"), Inline::Emphasis{Inlines{text("(q"), Inline::Space{}, text("r)")}}}}},
         "`l <u>`__\\ *\\ (q r)*"},
    };
    for (const auto& c : cases) EXPECT_EQ(rst({para(c.inlines)}), c.expected);
}

TEST(RstTitleBlock, TitleAndSubtitleBetweenRules) {
    Document doc;
    doc.meta.emplace("title", MetaValue(MetaValue::Text{SmallString("Tïtle")}));
    doc.meta.emplace("subtitle", MetaValue(MetaValue::Text{SmallString("Sub")}));
    EXPECT_EQ(rst_title_block(doc, WriterOptions{}).value(), std::optional<std::string>("=====\nTïtle\n=====\n---\nSub\n---"));
    EXPECT_EQ(rst_title_block(Document{}, WriterOptions{}).value(), std::nullopt);
}

}  // namespace
}  // namespace varne
