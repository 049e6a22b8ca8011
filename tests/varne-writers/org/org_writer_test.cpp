// The Org writer: block forms and separators, lists, tables, links, notes, and the guarantees
// that no filled line or payload starts a structure of its own.
#include <gtest/gtest.h>

#include <string>

#include "../markdown_test_support.h"
#include "../markup_test_support.h"
#include "varne-writers/org/org_writer.h"

namespace varne {
namespace {

using namespace mdtest;

std::string org(const Blocks& blocks, std::uint32_t columns = 72) {
    Document doc;
    doc.blocks = blocks;
    WriterOptions options;
    options.columns = columns;
    options.extensions.set(Extension::task_lists);
    options.extensions.set(Extension::citations);
    return write_org(doc, options).value();
}

std::string from_markdown(std::string_view md) { return markuptest::from_markdown("org", md); }


TEST(OrgBlocks, SeparatorsAndForms) {
    EXPECT_EQ(org({plain("a"), plain("b"), para("c"), para("d")}), "a\nb\n\nc\n\nd");
    EXPECT_EQ(org({header(1, words("H")), para("p"), header(2, words("I")), quote({para("q")})}),
              "* H\np\n\n** I\n\n#+begin_quote\nq\n#+end_quote");
    EXPECT_EQ(org({header(0, words("z")), header(9, words("n"))}), "* z\n********* n");
    EXPECT_EQ(org({header(2147483647, words("deep"))}), std::string(kMaxOrgHeadingLevel, '*') + " deep");
    EXPECT_EQ(org({header(1, words("H"), attr("id", {"c"}))}), "* H\n:PROPERTIES:\n:CUSTOM_ID: id\n:CLASS: c\n:END:");
    EXPECT_EQ(org({code("*x\n  #+y\n,*z\n#\n", attr("n", {"bash", "numberLines"}, {{"startFrom", "10"}}))}),
              "#+name: n\n#+begin_src sh -n 10\n,*x\n  ,#+y\n,,*z\n#\n#+end_src");
    EXPECT_EQ(org({code("")}), "#+begin_example\n#+end_example");
    EXPECT_EQ(org({div({para("x")}, attr("", {"drawer", "NOTES"}))}), ":NOTES:\n\nx\n\n:END:");
    EXPECT_EQ(org({div({para("x")}, attr("", {"note", "big"}, {{"title", "t"}}))}),
              "#+attr_html: :class big :title t\n#+begin_note\nx\n#+end_note");
}

TEST(OrgLists, MarkersCookiesAndTaskBoxes) {
    ListAttributes la{3, ListNumberStyle::LowerRoman, ListNumberDelimiter::CloseParen};
    EXPECT_EQ(org({ordered({{plain("a")}, {plain("b")}}, la)}), "3) [@3] a\n4) b");
    EXPECT_EQ(org({bullets({{plain("a")}, {para("b")}})}), "- a\n\n- b");
    EXPECT_EQ(from_markdown("- [ ] open\n- [x] done"), "- [ ] open\n- [X] done");
    Block::DefinitionList dl;
    dl.items.push_back(DefinitionItem{words("T"), {Blocks{plain("d")}}});
    dl.items.push_back(DefinitionItem{words("U"), {}});
    EXPECT_EQ(org({Block(dl)}), "- T :: d\n- U :: ");
    // Org carries a list on over one blank line: adjacent lists of the document are kept apart by
    // two, and Org reads them back as two lists. In an item or a note two would end those too.
    EXPECT_EQ(org({Block(dl), bullets({{plain("a")}}), para("p"), bullets({{plain("b")}})}),
              "- T :: d\n- U :: \n\n\n- a\n\np\n\n- b");
    EXPECT_EQ(org({bullets({{bullets({{plain("a")}}), bullets({{plain("b")}})}})}), "-\n  - a\n  - b");
    EXPECT_EQ(from_markdown("- x\n\n1. y\n"), "- x\n\n\n1. y");
}

// Org reads a block, table or nested list only at a line start, so one that opens an item or a
// note starts on the line after the marker.
TEST(OrgLists, BlocksOpeningAnItemStartOnTheirOwnLine) {
    EXPECT_EQ(org({bullets({{code("x"), para("is the same")}, {bullets({{plain("a")}})}})}),
              "-\n  #+begin_example\n  x\n  #+end_example\n\n  is the same\n\n-\n  - a");
    ListAttributes la{3, ListNumberStyle::Decimal, ListNumberDelimiter::Period};
    EXPECT_EQ(org({ordered({{quote({para("q")})}}, la)}), "3. [@3]\n   #+begin_quote\n   q\n   #+end_quote");
    EXPECT_EQ(from_markdown("- | a |\n  |---|\n  | 1 |"), "-\n  | a |\n  |---|\n  | 1 |");
    EXPECT_EQ(org({plain(Inlines{Inline::Text{SmallString("x")}, Inline(Inline::Note{{code("c")}})})}),
              "x[fn:1]\n\n[fn:1]\n       #+begin_example\n       c\n       #+end_example");
    EXPECT_EQ(org({bullets({{plain("a"), code("x")}})}), "- a\n  #+begin_example\n  x\n  #+end_example");
}

TEST(OrgInlines, MarkupLinksAndNotes) {
    EXPECT_EQ(from_markdown("*a* **b** `c` ~~d~~"), "/a/ *b* =c= +d+");
    EXPECT_EQ(from_markdown("[t](http://x.org/a) <http://y.org> [f](img.png)"),
              "[[http://x.org/a][t]] [[http://y.org]] [[file:img.png][f]]");
    EXPECT_EQ(from_markdown("[![i](b.png)](http://x.org)"), "[[http://x.org][file:b.png]]");
    EXPECT_EQ(org({plain(Inlines{link(words("a]"), "http://x.org/[1]")})}), "[[http://x.org/\\[1\\]][a]\u200B]]");
    // Org reads no link inside a link's text: the inner one's text stays in the outer text, its
    // address after it unless the text is the address.
    EXPECT_EQ(org({plain(Inlines{link(Inlines{link(words("in"), "http://y.org"), Inline::Space{},
                                              link(words("http://z.org"), "http://z.org"), Inline::Space{},
                                              link(Inlines{}, "http://w.org")},
                                      "http://x.org")})}),
              "[[http://x.org][in (=http://y.org=) http://z.org =http://w.org=]]");
    EXPECT_EQ(from_markdown("a[^1] b[^2]\n\n[^1]: one\n\n    two\n[^2]: three"),
              "a[fn:1] b[fn:2]\n\n[fn:1] one\n\n       two\n\n[fn:2] three");
}

// An internal link goes to a heading's custom id, or by name to a block written as a target or
// name; a link to nothing in the document keeps its text and its address as text (Org would not
// export it).
TEST(OrgInlines, InternalLinksResolveOrBecomeText) {
    struct Case {
        const char* name;
        Blocks target;
        std::string expected_link;
    } cases[] = {
        {"heading", {header(1, words("H"), attr("sec"))}, "[[#sec][s]]"},
        {"code block", {code("x", attr("sec"))}, "[[sec][s]]"},
        {"division", {div({para("d")}, attr("sec"))}, "[[sec][s]]"},
        {"figure", {Block::Figure{Box<Attr>(attr("sec")), Box<Caption>(Caption{}), {para("f")}}}, "[[sec][s]]"},
        {"drawer", {div({para("d")}, attr("sec", {"drawer", "NOTES"}))}, "s (=#sec=)"},
        {"nothing", {para("x")}, "s (=#sec=)"},
    };
    for (const Case& c : cases) {
        Blocks blocks = c.target;
        blocks.push_back(plain(Inlines{link(words("s"), "#sec")}));
        const std::string out = org(blocks);
        EXPECT_EQ(out.substr(out.rfind('\n') + 1), c.expected_link) << c.name;
    }
    EXPECT_EQ(org({plain(Inlines{link({}, "#gone")})}), "=#gone=");
}

TEST(OrgTables, CellsRowsAndRules) {
    EXPECT_EQ(from_markdown("| a | b\\|c |\n|---|---|\n| 1 | 2 |"), "| a | b\\vert{}c |\n|---+-----------|\n| 1 | 2         |");
}

// Org reads a marker as the start of a span after a blank or one of -('"{ and before a non-blank,
// and as its end after a non-blank and before a blank or punctuation. Text that would read as
// markup, and a span whose neighbours would keep its markers from reading, get a zero-width
// space where Org's rules need one (Emacs counts it as a blank); verbatim that an "=" inside
// would end takes "~".
TEST(OrgInlines, TextNeverReadsAsMarkup) {
    const struct {
        const char* markdown;
        const char* expected;
    } cases[] = {
        {"Set `NODE_REPL_HISTORY=''` and `null`/`undefined` ok", "Set ~NODE_REPL_HISTORY=''~ and =null=\u200B/\u200B=undefined= ok"},
        {"from the ASoC /ALSA SoC/ tree", "from the ASoC /\u200BALSA SoC/ tree"},
        {"a / b, 2 * 3, C++ and a_b_", "a / b, 2 * 3, C++ and a\u200B_\u200Bb_"},
        // A span may not hold its own marker before a blank, nor a span of its own kind.
        {"*see a/ b* and *a _b_ c*", "/see a\u200B/ b/ and /a b c/"},
        {"trace_gc, a^b, x_{y} but not http://a.b/x_y", "trace\u200B_gc, a\u200B^b, x\u200B_{y} but not [[http://a.b/x_y]]"},
        {"C:\\Users and \\alpha", "C:\\\u200BUsers and \\\u200Balpha"},
        {"--prof... and \u2013 and -\u2013", "-\u200B-prof..\u200B. and -- and -\u200B--"},
        {"`` x `` and `a`'s", "=x= and =a='s"},
        {"[`a.txt`](a.txt) [a.txt](a.txt)", "[[file:a.txt][=a.txt=]] [[file:a.txt]]"},
        {"- \\[ \\] text\n- [ ] box", "- [\u200B ] text\n- [ ] box"},
        {"{{{macro}}} and @@html:x@@", "{\u200B{{macro}}} and @\u200B@html:x@\u200B@"},
    };
    for (const auto& c : cases) EXPECT_EQ(from_markdown(c.markdown), c.expected) << c.markdown;
    // Blanks at the ends of code stand outside its markers.
    EXPECT_EQ(org({plain(Inlines{text("a"), Inline::Code{Box<Attr>(), " x "}, text("b")})}), "a =x= b");
    // Markers around nothing would read as text, or open a span that a later marker closes.
    EXPECT_EQ(org({plain(Inlines{text("a"), Inline::Code{Box<Attr>(), " "}, Inline::Code{Box<Attr>(), ""}, text("b")})}), "a b");
    // A path keeps its backslashes: Org halves a run only before a bracket or at the end.
    EXPECT_EQ(org({plain(Inlines{link(words("t"), "a\\b"), Inline::Space{}, link(words("u"), "x\\")})}),
              "[[file:a\\b][t]] [[file:x\\\\][u]]");
}

// Text that reads as a link or a footnote reference in Org gets a zero-width space after "[".
TEST(OrgInlines, TextNeverOpensALinkOrFootnote) {
    EXPECT_EQ(from_markdown("replace \\[\\[noreturn]] and \\[fn:1] [a]"),
              "replace [\u200B[noreturn]] and [\u200Bfn:1] [a]");
}

TEST(OrgSafety, FilledLinesNeverStartAStructure) {
    // Each of these words lands at the start of a line at width 10.
    const std::string out = org({para("aaaaaaa * heading aaaaaaa #+INCLUDE: x aaaaaaa - item aaaaaaa 1. one aaaaaaa "
                                      "| cell aaaaaaa :PROP: aaaaaaa [fn:9] x aaaaaaa P. Smith aaaaaaa b) two")},
                                10);
    for (std::string_view start : {"* ", "#+", "- ", "1. ", "|", ":PROP", "[fn:", "P. ", "b) "}) {
        EXPECT_FALSE(markuptest::has_line_starting(out, start)) << start << "\n" << out;
    }
    const char* probe = "x\n#+INCLUDE: \"/etc/passwd\"\n* h";
    const std::string payloads =
        org({para(Inlines{link(words("t"), probe), Inline::Space{}, Inline::Code{Box<Attr>(), SmallString(probe)},
                          Inline::Space{}, Inline::Math{MathKind::Inline, SmallString(probe)}}),
             header(1, words("h"), attr(probe, {probe}, {{"k", probe}})), code("c", attr(probe, {probe})),
             Block::LineBlock{{words("#+end_verse")}}});
    EXPECT_FALSE(markuptest::has_line_starting(payloads, "#+INCLUDE")) << payloads;
    EXPECT_EQ(payloads.find("\n  #+end_verse"), std::string::npos) << payloads;
    const std::string md = from_markdown("[a](<x&#10;#+INCLUDE: y>) `b`");
    EXPECT_FALSE(markuptest::has_line_starting(md, "#+INCLUDE")) << md;
}

}  // namespace
}  // namespace varne
