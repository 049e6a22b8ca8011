// The AsciiDoc writer: escaping, emphasis forms, blocks, lists, tables, and the guarantees that
// no payload starts a line or ends a macro early.
#include <gtest/gtest.h>

#include <string>

#include "../markdown_test_support.h"
#include "../markup_test_support.h"
#include "../table_test_support.h"
#include "varne-writers/asciidoc/asciidoc_writer.h"

namespace varne {
namespace {

using namespace mdtest;

std::string adoc(const Blocks& blocks) {
    Document doc;
    doc.blocks = blocks;
    return write_asciidoc(doc, WriterOptions{}).value();
}

std::string from_markdown(std::string_view md) { return markuptest::from_markdown("asciidoc", md); }


TEST(AsciidocInlines, EscapingEmphasisAndLinks) {
    EXPECT_EQ(escape_asciidoc_text("a*b [x] 1+1 **"), "a++*++b ++[++x++]++ 1{plus}1 ++**++");
    EXPECT_EQ(from_markdown("*a* b*c*d **e**`f`"), "_a_ b__c__d **e**`f`");
    EXPECT_EQ(from_markdown("<https://x.org> [t](https://x.org) [r](a/b.html) [m](mailto:me@x.org)"),
              "https://x.org https://x.org[t] link:a/b.html[r] mailto:me@x.org[m]");
    EXPECT_EQ(from_markdown("![](img/cat.png) ![A, b](c.png \"T\")"), "image:img/cat.png[cat] image:c.png[\"A, b\",title=\"T\"]");
}

// Role marks ("[.c]#a#") and backticks hold only between non-word characters: beside a word before they are
// doubled, and a word after them is kept apart by an empty attribute reference (doubled marks at
// the start of a link text would take the link's bracket into the role). An empty span with an
// identifier is an inline anchor.
TEST(AsciidocInlines, RoleMarksBesideWordsAndEmptySpans) {
    auto span = [](std::string_view id, std::initializer_list<std::string_view> classes, Inlines content) {
        return Inline::Span{Box<Attr>(attr(id, classes)), std::move(content)};
    };
    const Inline a = span("", {"c"}, words("a"));
    struct Case {
        Inlines content;
        const char* out;
    } cases[] = {
        {{text("x"), a, text("y")}, "x[.c]##a##y"},
        {{a, text("y")}, "[.c]#a#{empty}y"},
        {{text("("), a, text(")")}, "([.c]#a#)"},
        {{text("x"), Inline::Underline{words("u")}, text(" "), Inline::Strikeout{words("s")}, text("t")},
         "x[.underline]##u## [line-through]#s#{empty}t"},
        {{link(Inlines{a, text("Summaries")}, "#p")}, "link:#p[[.c]#a#{empty}Summaries]"},
        {{text("x"), span("p", {}, {}), text("y")}, "x[[p]]y"},
        // Code spans side by side, and code beside a word or emphasis.
        {{Inline::Code{Box<Attr>(), SmallString("a")}, Inline::Code{Box<Attr>(), SmallString("b")}, text("c")}, "``a````b``c"},
        {{Inline::Emphasis{words("i")}, Inline::Code{Box<Attr>(), SmallString("j")}, text(" "), Inline::Code{Box<Attr>(), SmallString("k")}},
         "__i__``j`` `k`"},
        {{text("x "), span("4p", {}, {}), text(" "), span("", {"c"}, {})}, "x [#4p]## [.c]##"},
    };
    for (const Case& c : cases) EXPECT_EQ(adoc({para(c.content)}), c.out);
}

// A definition's blocks stand two blanks in, and so does every line inside them that holds
// anything: a quote's, a nested definition's, a code block's (its empty lines stay empty).
TEST(AsciidocBlocks, NestedDefinitionsIndentEveryLineOnce) {
    const auto definitions = [](std::string_view term, std::vector<Blocks> definitions) -> Block {
        return Block::DefinitionList{{DefinitionItem{words(term), std::move(definitions)}}};
    };
    const Block inner = definitions("Inner", {{quote({para("quoted"), definitions("Deep", {{plain("x")}})}),
                                               code("code\n\nafter a blank")}});
    EXPECT_EQ(adoc({definitions("Term", {{para("First line of text."), inner}, {}, {plain("second")}})}),
              "Term::\n  First line of text.\n  +\n  Inner::\n    ____\n    quoted\n\n    Deep::\n      x\n"
              "    ____\n    +\n    ....\n    code\n\n    after a blank\n    ....\n  +\n  second");
}

TEST(AsciidocBlocks, Forms) {
    EXPECT_EQ(adoc({header(1, words("A")), header(3, words("B")), header(2, words("C"), attr("own"))}),
              "== A\n\n=== B\n\n[[own]]\n=== C");
    EXPECT_EQ(adoc({header(2147483647, words("deep"))}), "======= deep");
    // An identifier the anchor form does not take goes into an id attribute.
    struct Anchor {
        const char* id;
        const char* line;
    } anchors[] = {{"_x:1.2-é", "[[_x:1.2-é]]"}, {"4-update", "[id=\"4-update\"]"}, {"a b\"c", "[id=\"a b\\\"c\"]"}};
    for (const Anchor& a : anchors) EXPECT_EQ(adoc({div({para("w")}, attr(a.id))}), std::string(a.line) + "\nw") << a.id;
    EXPECT_EQ(adoc({code("x\n----\n", attr("", {"numberLines", "c"}))}), "[source%linenums,c]\n-----\nx\n----\n-----");
    EXPECT_EQ(adoc({code("x\n")}), "....\nx\n....");
    EXPECT_EQ(adoc({bullets({{plain("a"), bullets({{plain("b")}})}}), ordered({{plain("c")}}, {3, ListNumberStyle::LowerAlpha, ListNumberDelimiter::Period})}),
              "* a\n** b\n\n[loweralpha, start=3]\n. c");
    EXPECT_EQ(from_markdown("- [ ] open\n- [x] done"), "* [ ] open\n* [x] done");
    EXPECT_EQ(adoc({bullets({{code("x"), para("p")}})}), "* {empty}\n+\n....\nx\n....\n+\np");
    EXPECT_EQ(adoc({div({para("w")}, attr("", {"x", "warning"}))}), "[WARNING]\n====\nw\n====");
}

// A line of text that would open an ordered list item, at a paragraph's start or where filling
// breaks a line, starts with an empty attribute reference; look-alikes that are no markers stay.
TEST(AsciidocBlocks, TextLinesNeverOpenOrderedItems) {
    EXPECT_EQ(from_markdown("1\\. x\n\nIII) w\n\nJ. v\n\nab. u\n\n1.5 x\n\nIVa) x"),
              "{empty}1. x\n\n{empty}III) w\n\n{empty}J. v\n\nab. u\n\n1.5 x\n\nIVa) x");
    EXPECT_EQ(from_markdown("* aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn III) x"),
              "* aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn\n{empty}III) x");
}

// A line that starts with "[" and ends with "]" would be taken as the attributes of the next block
// and end the paragraph: it ends with an empty attribute reference.
TEST(AsciidocBlocks, TextLinesNeverReadAsBlockAttributes) {
    const Inline span = Inline::Span{Box<Attr>(attr("", {"c"})), words("a")};
    const Inline url = link(words("t"), "https://x.org");
    const Inline br = Inline::LineBreak{};
    struct Case {
        Inlines content;
        const char* out;
    } cases[] = {
        {{span, Inline::Space{}, url}, "[.c]#a# https://x.org[t]{empty}"},
        {{text("x"), br, span, Inline::Space{}, url, br, text("y")}, "x +\n[.c]#a# https://x.org[t] +\ny"},
        {{text("x"), br, span, Inline::Space{}, url}, "x +\n[.c]#a# https://x.org[t]{empty}"},
        {{span, Inline::Space{}, text("b")}, "[.c]#a# b"},
    };
    for (const Case& c : cases) EXPECT_EQ(adoc({para(c.content)}), c.out);
    // Filling can bring such a line about too.
    Inlines long_line = words("aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn");
    long_line.insert(long_line.end(), {Inline::Space{}, span, Inline::Space{}, url});
    EXPECT_EQ(adoc({para(long_line)}),
              "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn\n"
              "[.c]#a# https://x.org[t]{empty}");
}

// Sections restart in a table cell, which is a document of its own, and headings in a quote or a
// list item are discrete headings: neither moves the level the document goes on from.
TEST(AsciidocBlocks, SectionLevelsAfterCellsAndQuotes) {
    using namespace tabletest;
    const Block cell_sections =
        table_block(table({column()}, {}, {row({cell(Blocks{header(3, words("In")), header(4, words("Deeper"))})})}));
    EXPECT_EQ(adoc({header(1, words("A")), cell_sections, header(2, words("B"))}),
              "== A\n\n[cols=\"\",]\n|===\na|\n== In\n\n=== Deeper\n\n|===\n\n=== B");
    EXPECT_EQ(adoc({header(1, words("A")), quote({header(2, words("Q"))}), bullets({{para("i"), header(3, words("L"))}}),
                    header(3, words("C"))}),
              "== A\n\n____\n[discrete]\n=== Q\n____\n\n* i\n+\n[discrete]\n=== L\n\n=== C");
}

TEST(AsciidocTables, AttributeLineRowsAndEscapedBars) {
    EXPECT_EQ(from_markdown("| a | b\\|c |\n|:--|--:|\n| 1 | 2 |"),
              "[cols=\"<,>\",options=\"header\",]\n|===\n|a |b++\\|++c\n|1 |2\n|===");
}

// A reader closes a row once its cells fill the columns: a row short of cells ends with one empty
// cell over the free columns, and columns still covered by a cell above count as filled.
TEST(AsciidocTables, ShortRowsEndWithAnEmptyCell) {
    using namespace tabletest;
    const Table t = table({column(), column(), column()}, {}, {row({cell("a", 2), cell("b"), cell("c")}), row({"d"}), row({"e"}),
                                                          row({"f", "g", "h"}), row({})});
    EXPECT_EQ(adoc({table_block(t)}), "[cols=\",,\",]\n|===\n.2+|a |b |c\n|d |\n|e 2+|\n|f |g |h\n\n|===");
}

// A table in a cell is read with "!" between its cells and ends at its own delimiter line; each
// table escapes its own separator in the text of its cells.
TEST(AsciidocTables, NestedTablesTakeTheirOwnDelimiterAndSeparator) {
    using namespace tabletest;
    Block inner = table_block(table({column()}, {}, {row({"k!l"})}));
    for (const char* text : {"g!h", "a|b"}) {
        inner = table_block(table({column(), column()}, {}, {row({cell(Blocks{para(text), inner}), cell("x")})}));
    }
    EXPECT_EQ(adoc({inner}),
              "[cols=\",\",]\n|===\na|\na++\\|++b\n\n"
              "[cols=\",\",]\n!===\na!\ng\\!h\n\n"
              "[cols=\"\",]\n\\!====\n\\!k\\\\!l\n\\!====\n !x\n!===\n |x\n|===");
}

TEST(AsciidocSafety, PayloadsNeverStartALineOrEndAMacro) {
    const char* probe = "x\ninclude::/etc/passwd[]\n++++";
    Inlines inlines{link(words("t"), probe), Inline::Space{}, Inline::Code{Box<Attr>(), SmallString(probe)},
                    Inline::Space{}, Inline::Math{MathKind::Inline, SmallString(probe)}, Inline::Space{},
                    image(words("a"), probe), Inline::Space{},
                    Inline::Note{SharedBlocks{para(Inlines{text("n]"), Inline::Math{MathKind::Inline, SmallString("]")}})}}};
    const std::string out = adoc({para(inlines), header(1, words("h"), attr(probe)), code(probe, attr("", {"c"})),
                                  para(Inlines{Inline::Math{MathKind::Display, SmallString(probe)}})});
    EXPECT_FALSE(markuptest::has_line_starting(out, "include::")) << out;
    EXPECT_NE(out.find("latexmath:[x include::/etc/passwd[\\] ++++]"), std::string::npos) << out;
    EXPECT_NE(out.find("[latexmath]\n+++++\n"), std::string::npos) << out;
    EXPECT_NE(out.find("footnote:[n++\\]++latexmath:[\\\\]\\]]"), std::string::npos) << out;
    EXPECT_NE(out.find("\n\\include::/etc/passwd[]\n"), std::string::npos) << out;
    const std::string md = from_markdown("[a](<x&#10;include::y[]>)");
    EXPECT_FALSE(markuptest::has_line_starting(md, "include::")) << md;
}

}  // namespace
}  // namespace varne
