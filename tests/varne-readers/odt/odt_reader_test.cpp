// The ODT reader over small packages: styles, block content and inline content.
#include <gtest/gtest.h>

#include <string>

#include "tests/varne-readers/odt/odt_test_support.h"

namespace varne {
namespace {

using odt_testing::body_blocks;
using odt_testing::body_dump;
using odt_testing::content_xml;
using odt_testing::package;
using odt_testing::read;
using odt_testing::styles_xml;

// Builds one style definition of the text family. The properties are pasted in raw as attributes,
// so a caller passes complete attribute text with its quotes, and an empty string still leaves a
// properties element without attributes. Nothing is escaped, so both arguments must already be
// valid inside XML.
std::string text_style(std::string_view name, std::string_view properties) {
    return "<style:style style:name=\"" + std::string(name) + "\" style:family=\"text\"><style:text-properties " +
           std::string(properties) + "/></style:style>";
}

// Neither argument is escaped, and the nested cases depend on that: the result of one call can be
// the text of another, which puts a span inside a span. Plain text passed here must therefore hold
// no raw markup characters.
std::string span(std::string_view style, std::string_view text) {
    return "<text:span text:style-name=\"" + std::string(style) + "\">" + std::string(text) + "</text:span>";
}

// One row of a table test. The name plays no part in the check and is only printed when the row
// fails, so it should tell the reader which rule broke.
struct Case {
    const char* name;
    std::string body;
    // Goes to body_dump as its second argument, the place where StylesFromBothPartsContentWins
    // puts the styles that take precedence.
    std::string styles;
    std::string expected;
};

// The whole dump is compared as one string, so a space, a wrapper or a block too many fails the
// row. EXPECT rather than ASSERT lets the remaining rows run after a failure, so one run shows
// every broken row of the table.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(body_dump(c.body, c.styles), c.expected) << c.name;
}

// Bold, italic, underline, strike and position come from the properties of a style, but code comes
// from the style's name alone. Source_20_Text is code even when it has no properties, and it stays
// plain code when it is also bold. SourceText, without the encoded space, is an ordinary style.
TEST(OdtReader, TextStyles) {
    // The rows fix the edges of each property. Weight 600 is not strong, while 700 and a signed
    // +900 are. The sign of the position percentage chooses between sup for 33% and sub for -33%,
    // and 0% gives neither. With all formats set, the wrappers nest as sup, em, strong, del from
    // the outside in, whatever the order of the attributes. In the row on shared wrappers a link
    // also moves inside the strong of its neighbours, and underlined u joins italic e in one em
    // because both read as emphasis.
    run_cases({
        {"code by name", "<text:p>" + span("Source_20_Text", "x  y") + "</text:p>",
         text_style("Source_20_Text", "fo:font-weight=\"bold\""), R"(Para(code"x y"))"},
        {"code name must decode", "<text:p>" + span("SourceText", "x") + "</text:p>", text_style("SourceText", ""),
         R"(Para("x"))"},
        {"code without properties", "<text:p>" + span("Source_20_Text", "x") + "</text:p>",
         "<style:style style:name=\"Source_20_Text\" style:family=\"text\"/>", R"(Para(code"x"))"},
        {"weight 600", "<text:p>" + span("W", "x") + "</text:p>", text_style("W", "fo:font-weight=\"600\""),
         R"(Para("x"))"},
        {"weight 700", "<text:p>" + span("W", "x") + "</text:p>", text_style("W", "fo:font-weight=\"700\""),
         R"(Para(strong("x")))"},
        {"weight +900", "<text:p>" + span("W", "x") + "</text:p>", text_style("W", "fo:font-weight=\"+900\""),
         R"(Para(strong("x")))"},
        {"weight normal", "<text:p>" + span("W", "x") + "</text:p>", text_style("W", "fo:font-weight=\"normal\""),
         R"(Para("x"))"},
        {"underline reads as emphasis", "<text:p>" + span("U", "x") + "</text:p>",
         text_style("U", "style:text-underline-style=\"solid\""), R"(Para(em("x")))"},
        {"underline none", "<text:p>" + span("U", "x") + "</text:p>",
         text_style("U", "style:text-underline-style=\"none\""), R"(Para("x"))"},
        {"oblique", "<text:p>" + span("I", "x") + "</text:p>", text_style("I", "fo:font-style=\"oblique\""),
         R"(Para(em("x")))"},
        {"line through", "<text:p>" + span("S", "x") + "</text:p>",
         text_style("S", "style:text-line-through-style=\"solid\""), R"(Para(del("x")))"},
        {"raised percent", "<text:p>" + span("P", "x") + "</text:p>", text_style("P", "style:text-position=\"33% 58%\""),
         R"(Para(sup("x")))"},
        {"lowered percent", "<text:p>" + span("P", "x") + "</text:p>",
         text_style("P", "style:text-position=\"-33% 58%\""), R"(Para(sub("x")))"},
        {"zero position", "<text:p>" + span("P", "x") + "</text:p>", text_style("P", "style:text-position=\"0% 100%\""),
         R"(Para("x"))"},
        {"super word", "<text:p>" + span("P", "x") + "</text:p>", text_style("P", "style:text-position=\"super 58%\""),
         R"(Para(sup("x")))"},
        {"nesting order", "<text:p>" + span("All", "x") + "</text:p>",
         text_style("All", "fo:font-weight=\"bold\" fo:font-style=\"italic\" style:text-position=\"super\" "
                           "style:text-line-through-style=\"solid\""),
         R"(Para(sup(em(strong(del("x"))))))"},
        {"undefined style", "<text:p>" + span("Nope", "x") + "</text:p>", "", R"(Para("x"))"},
        // Flat spans, each with the set of formats of its run, share the wrappers of their neighbours.
        {"runs share wrappers",
         "<text:p>" + span("E", "x") + span("EB", "y") + span("E", "z") + " " + span("B", "a ") + span("B", span("Source_20_Text", "c")) +
             span("EB", "b") + "<text:a xlink:href=\"u\">" + span("B", "l") + "</text:a>" + span("B", " c") + " " + span("B", "d") +
             span("U", "u") + span("E", "e") + "</text:p>",
         text_style("E", "fo:font-style=\"italic\"") + text_style("B", "fo:font-weight=\"bold\"") +
             text_style("EB", "fo:font-weight=\"bold\" fo:font-style=\"italic\"") + text_style("Source_20_Text", "") +
             text_style("U", "style:text-underline-style=\"solid\""),
         R"(Para(em("x" strong("y") "z") sp strong("a" sp code"c" em("b") link<u>("l") sp "c") sp strong("d") em("ue")))"},
        {"nested code spans take the plain text once",
         "<text:p>" + span("Source_20_Text", "a" + span("B", span("Source_20_Text", "b") + " c")) + "</text:p>",
         text_style("Source_20_Text", "") + text_style("B", "fo:font-weight=\"bold\""), R"(Para(code"ab c"))"},
    });
}

// The style L is defined twice, as a bullet list in one set and as a numbered list in the other,
// while B exists in one set only. The result must be numbered and strong at once, which shows that
// the two sets are merged name by name and that a clash is settled for the name concerned alone.
TEST(OdtReader, StylesFromBothPartsContentWins) {
    const std::string common =
        "<text:list-style style:name=\"L\"><text:list-level-style-bullet text:level=\"1\"/></text:list-style>" +
        text_style("B", "fo:font-weight=\"bold\"");
    const std::string automatic =
        "<text:list-style style:name=\"L\"><text:list-level-style-number text:level=\"1\" style:num-format=\"1\"/>"
        "</text:list-style>";
    // The order of the arguments matters here: the winning set goes second and the other one
    // third. Were they swapped, L would come out as a bullet list. Were the third set ignored
    // whenever the second is present, the strong around a would be lost.
    EXPECT_EQ(body_dump("<text:list text:style-name=\"L\"><text:list-item><text:p>" + span("B", "a") +
                            "</text:p></text:list-item></text:list>",
                        automatic, common),
              R"(Ordered:1[[Plain(strong("a"))]])");
}

TEST(OdtReader, ParagraphStyleChain) {
    // The chains behind the cases: A derives from B, then Preformatted_20_Text, then C, and only C
    // carries the 1in margin. Q reaches that margin in one step, and Near derives from C too but
    // sets its own 0.5cm. Loop1 and Loop2 name each other as parent, so a walk up the chain that
    // did not guard against cycles would never return.
    const std::string styles =
        "<style:style style:name=\"A\" style:family=\"paragraph\" style:parent-style-name=\"B\"/>"
        "<style:style style:name=\"B\" style:family=\"paragraph\" style:parent-style-name=\"Preformatted_20_Text\"/>"
        "<style:style style:name=\"Preformatted_20_Text\" style:family=\"paragraph\" style:parent-style-name=\"C\"/>"
        "<style:style style:name=\"C\" style:family=\"paragraph\"><style:paragraph-properties fo:margin-left=\"1in\"/>"
        "</style:style>"
        "<style:style style:name=\"Q\" style:family=\"paragraph\" style:parent-style-name=\"C\"/>"
        "<style:style style:name=\"Near\" style:family=\"paragraph\" style:parent-style-name=\"C\">"
        "<style:paragraph-properties fo:margin-left=\"0.5cm\"/></style:style>"
        "<style:style style:name=\"Loop1\" style:family=\"paragraph\" style:parent-style-name=\"Loop2\"/>"
        "<style:style style:name=\"Loop2\" style:family=\"paragraph\" style:parent-style-name=\"Loop1\"/>";
    // A is both preformatted and indented through C, and it must give code, so the code check
    // comes before the quote check. Neighbouring code paragraphs join with newlines: 1, 2 and an
    // empty paragraph give 1, newline, 2, newline. Near stays a plain paragraph because its own
    // 0.5cm hides the inherited 1in and is too small for a quote. Inside a list item a margin
    // alone makes no quote, as the Q row there shows.
    run_cases({
        {"preformatted anywhere in the chain", "<text:p text:style-name=\"A\">x  <text:span>y</text:span></text:p>",
         styles, R"(Code"x y")"},
        {"code lines gather across a page break",
         "<text:p text:style-name=\"A\">1</text:p><text:soft-page-break/><text:p text:style-name=\"A\">2</text:p>"
         "<text:p text:style-name=\"A\"/>",
         styles, R"(Code"1\n2\n")"},
        {"indented through the parent", "<text:p>a</text:p><text:p text:style-name=\"Q\">b</text:p><text:p>c</text:p>",
         styles, R"(Para("a") Quote[Para("b")] Para("c"))"},
        {"the nearest margin wins", "<text:p text:style-name=\"Near\">b</text:p>", styles, R"(Para("b"))"},
        {"quote then code then quote",
         "<text:p text:style-name=\"Q\">a</text:p><text:p text:style-name=\"Q\">b</text:p>"
         "<text:p text:style-name=\"A\">c</text:p><text:p text:style-name=\"Q\">d</text:p>",
         styles, R"(Quote[Para("a") Para("b")] Code"c" Quote[Para("d")])"},
        {"a looping chain ends", "<text:p text:style-name=\"Loop1\">x</text:p>", styles, R"(Para("x"))"},
        {"indented in a list item",
         "<text:list><text:list-item><text:p text:style-name=\"Q\">b</text:p></text:list-item></text:list>", styles,
         R"(Ordered:1[[Plain("b")]])"},
        // The quotation style makes a block quote inside a list item too.
        {"quotation in a list item",
         "<text:list><text:list-item><text:p>a</text:p><text:p text:style-name=\"Quotations\">b</text:p>"
         "<text:p text:style-name=\"Quoted\">c</text:p></text:list-item></text:list>",
         styles + "<style:style style:name=\"Quotations\" style:family=\"paragraph\"><style:paragraph-properties "
                  "fo:margin-left=\"0.4in\"/></style:style><style:style style:name=\"Quoted\" style:family=\"paragraph\" "
                  "style:parent-style-name=\"Quotations\"/>",
         R"(Ordered:1[[Para("a") Quote[Para("b") Para("c")]]])"},
        {"empty paragraph stays", "<text:p/>", "", "Para()"},
    });
}

// Header identifiers come from the header text. A repeated Intro gets the suffix -1, and 2024,
// which leaves nothing usable for an identifier, falls back to section.
TEST(OdtReader, Headers) {
    // Levels end up between 1 and 10. Readable numbers are clamped, so 0 and -7 give 1 while 11
    // and 2000000000 give 10. A value that cannot be read gives 1 instead: that covers x and also
    // 99999999999, which does not fit in 32 bits and so must not be mistaken for a large level
    // that clamps to 10. A header in the preformatted style keeps its words and spaces as inline
    // content and does not turn into code.
    run_cases({
        {"identifiers", "<text:h text:outline-level=\"2\">Intro</text:h><text:h>Intro</text:h><text:h>2024</text:h>", "",
         R"(H2{#intro}("Intro") H1{#intro-1}("Intro") H1{#section}("2024"))"},
        {"levels are clamped",
         "<text:h text:outline-level=\"0\">a</text:h><text:h text:outline-level=\"-7\">b</text:h>"
         "<text:h text:outline-level=\"2000000000\">c</text:h><text:h text:outline-level=\"11\">d</text:h>"
         "<text:h text:outline-level=\"10\">e</text:h><text:h text:outline-level=\"x\">f</text:h>"
         "<text:h text:outline-level=\"99999999999\">g</text:h>",
         "", R"(H1{#a}("a") H1{#b}("b") H10{#c}("c") H10{#d}("d") H10{#e}("e") H1{#f}("f") H1{#g}("g"))"},
        {"paragraph styles do not apply", "<text:h text:style-name=\"Preformatted_20_Text\">a b</text:h>",
         "<style:style style:name=\"Preformatted_20_Text\" style:family=\"paragraph\"/>", R"(H1{#a-b}("a" sp "b"))"},
    });
}

// Bookmarks get generated identifiers, anchor, anchor-1 and so on, and references are translated
// to them. A reference can stand before its bookmark, so the final name must be known or filled in
// independently of document order. Reference marks differ in that they keep their own name, as fig
// does.
TEST(OdtReader, BookmarksAndReferences) {
    // In the row on unique names, the first header takes intro from the bookmark that opens it.
    // The second bookmark of that name becomes anchor, and its header intro-1. The bookmark x in a
    // paragraph becomes anchor-1, so the header Anchor finds both names taken and gets anchor-2.
    // The last header gets x from its text, and the bookmark at its end, which does not open it,
    // becomes anchor-3. An end mark alone produces nothing.
    run_cases({
        {"reference before and after its bookmark",
         "<text:p><text:bookmark-ref text:ref-name=\"Top\">up</text:bookmark-ref><text:bookmark text:name=\"Top\"/>"
         "<text:bookmark-start text:name=\"Other\"/><text:bookmark-end text:name=\"Other\"/>"
         "<text:bookmark-ref text:ref-name=\"Other\">o</text:bookmark-ref></text:p>",
         "", R"(Para(link<#anchor>("up") span{#anchor}() span{#anchor-1}() link<#anchor-1>("o")))"},
        {"reference marks use their own name",
         "<text:p><text:reference-ref text:ref-name=\"fig\">see</text:reference-ref>"
         "<text:reference-mark-start text:name=\"fig\"/>x<text:reference-mark-end text:name=\"fig\"/>"
         "<text:reference-mark text:name=\"m\"/></text:p>",
         "", R"(Para(link<#fig>("see") span{#fig}() "x"))"},
        // A bookmark that opens a header names it (once); another bookmark named like its header
        // gets an identifier of its own, never one that a header or another bookmark has.
        {"self-named bookmarks stay unique",
         "<text:h><text:bookmark text:name=\"intro\"/>Intro</text:h><text:h><text:bookmark text:name=\"intro\"/>"
         "Intro</text:h><text:p><text:bookmark text:name=\"x\"/></text:p><text:h>Anchor</text:h>"
         "<text:h>x<text:bookmark text:name=\"x\"/></text:h>",
         "",
         R"(H1{#intro}("Intro") H1{#intro-1}(span{#anchor}() "Intro") Para(span{#anchor-1}()) )"
         R"(H1{#anchor-2}("Anchor") H1{#x}("x" span{#anchor-3}()))"},
        {"a header takes the name of the bookmark around it",
         "<text:p><text:bookmark-ref text:ref-name=\"Sec 1\">up</text:bookmark-ref></text:p>"
         "<text:h text:outline-level=\"2\"><text:bookmark-start text:name=\"Sec 1\"/>Intro<text:bookmark-end "
         "text:name=\"Sec 1\"/></text:h><text:h><text:bookmark-start text:name=\"intro\"/>Intro<text:bookmark-end "
         "text:name=\"intro\"/></text:h>",
         "", R"(Para(link<#anchor>("up")) H2{#anchor}("Intro") H1{#intro}("Intro"))"},
    });
}

// In the dumps sp is a space, sb a line end inside the source text and lb an explicit line break.
// A tab reads as a single space, and white space at the start of a paragraph is kept as one sp.
TEST(OdtReader, InlineElements) {
    // The space count is forgiving: 3 gives three spaces, 0 gives none, +2 gives two, and a count
    // that is absent or unreadable gives one. For links only a single step up is removed, so
    // ../../up.md#s becomes ../up.md#s, while ../#x, which has no path after the step, and the web
    // address with dots in its middle stay as they are. A note drops its citation and keeps its
    // body, and a note without a body still appears, empty.
    run_cases({
        {"text and breaks", "<text:p> a\n  b<text:tab/>c<text:line-break/>d</text:p>", "",
         R"(Para(sp "a" sb "b" sp "c" lb "d"))"},
        {"space counts",
         "<text:p>a<text:s text:c=\"3\"/>b<text:s text:c=\"0\"/>c<text:s/>d<text:s text:c=\"x\"/>e"
         "<text:s text:c=\"+2\"/>f</text:p>",
         "", R"(Para("a" sp sp sp "bc" sp "d" sp "e" sp sp "f"))"},
        {"link keeps its address", "<text:p><text:a xlink:href=\"../x y.odt#p\" office:title=\"T\">go</text:a></text:p>",
         "", R"(Para(link<../x y.odt#p|T>("go")))"},
        // Paths next to the document lose the step up to the package root, and only they.
        {"link paths come back as written",
         "<text:p><text:a xlink:href=\"../docs/a.md\">a</text:a><text:a xlink:href=\"../../up.md#s\">b</text:a>"
         "<text:a xlink:href=\"../#x\">c</text:a><text:a xlink:href=\"http://h/../a\">d</text:a>"
         "<text:a xlink:href=\"#sec\">e</text:a></text:p>",
         "", R"(Para(link<docs/a.md>("a") link<../up.md#s>("b") link<../#x>("c") link<http://h/../a>("d") link<#sec>("e")))"},
        {"footnote and endnote",
         "<text:p>a<text:note text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
         "<text:note-body><text:p>f</text:p></text:note-body></text:note><text:note text:note-class=\"endnote\">"
         "<text:note-body><text:p>e</text:p></text:note-body></text:note><text:note/></text:p>",
         "", R"(Para("a" note[Para("f")] note[Para("e")] note[]))"},
        // Text directly in a frame (a damaged part) stays in the line.
        {"text in a frame", "<text:p>a <draw:frame>b<draw:image xlink:href=\"p.png\"/></draw:frame></text:p>", "",
         R"(Para("a" sp "b" img<p.png>()))"},
        {"comments leave no trace",
         "<text:p>a<office:annotation><text:p>secret</text:p></office:annotation>b<office:annotation-end/></text:p>", "",
         R"(Para("ab"))"},
        {"fields give their text", "<text:p>p. <text:page-number>3</text:page-number> of <text:x><text:y>4</text:y></text:x></text:p>",
         "", R"(Para("p." sp "3" sp "of" sp "4"))"},
        // Ruby gives its base, then its reading in parentheses; an empty reading gives none.
        {"ruby",
         "<text:p>Read <text:ruby><text:ruby-base>漢字</text:ruby-base><text:ruby-text>かんじ</text:ruby-text></text:ruby>"
         " and <text:ruby><text:ruby-base><text:span>b</text:span></text:ruby-base><text:ruby-text/></text:ruby>.</text:p>",
         "", R"x(Para("Read" sp "漢字(かんじ)" sp "and" sp "b."))x"},
    });
}

// These cases cover which body elements produce blocks and how neighbours combine. Tables of
// content, indexes, bibliographies and tracked changes vanish together with the text inside them,
// whereas a section passes its blocks through to the place where it stands.
TEST(OdtReader, BlockElements) {
    // In the row on numbered headers the second Ordered starts at 7 because the list style starts
    // at 5: p is item 5, the header C uses up 6, and q and r are 7 and 8. In the row on text boxes
    // the box ends the code block, so z starts a new one instead of joining the line before it.
    // Spaces given by count survive in code, where a literal run of spaces would shrink to one.
    // Loose text inside a list becomes an item of its own, but white space alone does not.
    run_cases({
        {"sections and indexes",
         "<text:table-of-content><text:p>toc</text:p></text:table-of-content><text:section><text:p>a</text:p>"
         "</text:section><text:alphabetical-index><text:p>i</text:p></text:alphabetical-index>"
         "<text:bibliography/><text:tracked-changes><text:p>old</text:p></text:tracked-changes>"
         "<text:sequence-decls/><text:p>b</text:p>",
         "", R"(Para("a") Para("b"))"},
        // A section indented as a quotation is part of the block quote around it.
        {"indented section",
         "<text:p text:style-name=\"Quotations\">q</text:p><text:section text:style-name=\"In\" text:name=\"s1\">"
         "<text:list><text:list-item><text:p>a</text:p></text:list-item></text:list></text:section>"
         "<text:p text:style-name=\"Quotations\">r</text:p><text:section text:style-name=\"Flat\" text:name=\"s2\">"
         "<text:p>b</text:p></text:section><text:section text:style-name=\"In\" text:name=\"s3\"><text:p>c</text:p>"
         "</text:section>",
         "<style:style style:name=\"Quotations\" style:family=\"paragraph\"><style:paragraph-properties "
         "fo:margin-left=\"0.4in\"/></style:style><style:style style:name=\"In\" style:family=\"section\">"
         "<style:section-properties fo:margin-left=\"1cm\"/></style:style><style:style style:name=\"Flat\" "
         "style:family=\"section\"><style:section-properties fo:margin-left=\"0in\"/></style:style>",
         R"(Quote[Para("q") Ordered:1[[Plain("a")]] Para("r")] Para("b") Quote[Para("c")])"},
        {"a body-level frame produces nothing", "<draw:frame><draw:image xlink:href=\"p.png\"/></draw:frame><text:p>a</text:p>",
         "", R"(Para("a"))"},
        // The blocks of a text box follow the paragraph or header that anchors its frame, in the
        // same list item; a frame anchored to the page gives them in place.
        {"text boxes",
         "<draw:frame text:anchor-type=\"page\"><draw:text-box><text:p>page</text:p></draw:text-box></draw:frame>"
         "<text:h>H<draw:frame><draw:text-box><text:p>in h</text:p></draw:text-box></draw:frame></text:h>"
         "<text:list><text:list-item><text:p>a<draw:frame><draw:text-box><text:p>b<draw:frame><draw:text-box>"
         "<text:list><text:list-item><text:p>c</text:p></text:list-item></text:list></draw:text-box></draw:frame>"
         "</text:p></draw:text-box></draw:frame></text:p></text:list-item></text:list>"
         "<text:p text:style-name=\"Pre\">x<text:s text:c=\"2\"/>y<draw:frame><draw:text-box><text:p>u<text:s "
         "text:c=\"2\"/>v</text:p></draw:text-box></draw:frame></text:p><text:p text:style-name=\"Pre\">z</text:p>",
         "<style:style style:name=\"Pre\" style:family=\"paragraph\" style:parent-style-name=\"Preformatted_20_Text\"/>"
         "<style:style style:name=\"Preformatted_20_Text\" style:family=\"paragraph\"/>",
         R"(Para("page") H1{#h}("H") Para("in" sp "h") Ordered:1[[Para("a") Para("b") Ordered:1[[Plain("c")]]]] )"
         R"(Code"x  y" Para("u" sp sp "v") Code"z")"},
        // Paragraphs in the tight list styles are plain, however many blocks the item holds.
        {"tight list items", "<text:list><text:list-item><text:p text:style-name=\"List_20_Bullet_20_Tight\">a</text:p>"
                             "<text:list><text:list-item><text:p text:style-name=\"List_20_Number_20_Tight\">b</text:p>"
                             "</text:list-item></text:list></text:list-item><text:list-item><text:p "
                             "text:style-name=\"List_20_Bullet\">c</text:p><text:p text:style-name=\"List_20_Bullet\">d"
                             "</text:p></text:list-item></text:list><text:p text:style-name=\"List_20_Bullet_20_Tight\">e</text:p>",
         "", R"(Ordered:1[[Plain("a") Ordered:1[[Plain("b")]]] [Para("c") Para("d")]] Para("e"))"},
        // An item of one paragraph is plain unless its style, or one it derives from, is a loose
        // list style.
        {"loose list items",
         "<text:list><text:list-item><text:p text:style-name=\"P1\">a</text:p></text:list-item>"
         "<text:list-item><text:p text:style-name=\"List_20_Number\">b</text:p></text:list-item>"
         "<text:list-item><text:p text:style-name=\"P2\">c</text:p></text:list-item>"
         "<text:list-item><text:p text:style-name=\"Other\">d</text:p></text:list-item>"
         "<text:list-item><text:p>e</text:p></text:list-item></text:list>",
         "<style:style style:name=\"P1\" style:family=\"paragraph\" style:parent-style-name=\"List_20_Bullet\"/>"
         "<style:style style:name=\"P2\" style:family=\"paragraph\" style:parent-style-name=\"List_20_Bullet_20_Tight\"/>"
         "<style:style style:name=\"Other\" style:family=\"paragraph\" style:parent-style-name=\"Text_20_body\"/>",
         R"(Ordered:1[[Para("a")] [Para("b")] [Plain("c")] [Plain("d")] [Plain("e")]])"},
        {"list without style", "<text:list><text:list-item><text:p>a</text:p><text:p>b</text:p></text:list-item>"
                               "<text:list-header/></text:list>",
         "", R"(Ordered:1[[Para("a") Para("b")] []])"},
        // Character data and paragraphs out of place come from damaged parts, or from content the
        // XML parser moved up past its depth cap: they are kept.
        {"content out of place", "<text:p>a</text:p> stray <text:list> loose <text:p>p</text:p>  </text:list>", "",
         R"(Para("a") Para(sp "stray" sp) Ordered:1[[Plain(sp "loose" sp)] [Plain("p")]])"},
        {"empty list", "<text:list/>", "", "Ordered:1[]"},
        // Numbered headers, nested one list per outline level, stand without their lists. In a
        // list of other items too, the items around a header make lists numbered on from it.
        {"numbered headers",
         "<text:list text:style-name=\"N\"><text:list-item><text:h text:outline-level=\"1\">A</text:h></text:list-item>"
         "</text:list><text:list text:style-name=\"N\"><text:list-item><text:list><text:list-item>"
         "<text:h text:outline-level=\"2\">B</text:h></text:list-item></text:list></text:list-item></text:list>"
         "<text:list text:style-name=\"N\"><text:list-item><text:p>p</text:p></text:list-item><text:list-item>"
         "<text:h>C</text:h></text:list-item><text:list-item><text:p>q</text:p></text:list-item><text:list-item>"
         "<text:p>r</text:p></text:list-item><text:list-item><text:h>D</text:h></text:list-item></text:list>",
         "<text:list-style style:name=\"N\"><text:list-level-style-number text:level=\"1\" style:num-format=\"1\" "
         "text:start-value=\"5\"/></text:list-style>",
         R"(H1{#a}("A") H2{#b}("B") Ordered:5[[Plain("p")]] H1{#c}("C") Ordered:7[[Plain("q")] [Plain("r")]] H1{#d}("D"))"},
    });
}

// Lists in the style Sparse nested `depth` deep, one item each.
std::string nested_lists(int depth) {
    // Only the outermost list names the style, so each inner level has to inherit it, which is
    // what the level cases test. The innermost item stays empty, and the walk in
    // ListLevelsAndNumbering relies on that to know where to stop.
    std::string out;
    for (int i = 0; i < depth; ++i) out += i == 0 ? "<text:list text:style-name=\"Sparse\"><text:list-item>" : "<text:list><text:list-item>";
    // Closes as many levels as were opened, so the result is well formed at each depth, and a
    // depth of 0 gives an empty string.
    for (int i = 0; i < depth; ++i) out += "</text:list-item></text:list>";
    return out;
}

TEST(OdtReader, ListLevelsAndNumbering) {
    // Each style isolates one question. L mixes a bullet level with a numbered one, Sparse defines
    // only levels 2 and 5, Empty has a blank number format, NoFormat has neither a format nor a
    // level, and Odd has a suffix with a trailing space and a start value that is not a number.
    const std::string styles =
        "<text:list-style style:name=\"L\"><text:list-level-style-bullet text:level=\"1\"/>"
        "<text:list-level-style-number text:level=\"2\" style:num-format=\"i\" style:num-suffix=\")\" "
        "style:num-prefix=\"(\" text:start-value=\"4\"/></text:list-style>"
        "<text:list-style style:name=\"Sparse\"><text:list-level-style-number text:level=\"2\" style:num-format=\"a\" "
        "style:num-suffix=\".\"/><text:list-level-style-number text:level=\"5\" style:num-format=\"A\" "
        "style:num-suffix=\")\"/></text:list-style>"
        "<text:list-style style:name=\"Empty\"><text:list-level-style-number text:level=\"1\" style:num-format=\"\"/>"
        "</text:list-style>"
        "<text:list-style style:name=\"NoFormat\"><text:list-level-style-number/></text:list-style>"
        "<text:list-style style:name=\"Odd\"><text:list-level-style-number text:level=\"1\" style:num-format=\"I\" "
        "style:num-suffix=\". \" text:start-value=\"x\"/></text:list-style>";
    // An ASSERT cannot be used in a lambda that returns a value, since it expands to a bare
    // return. An empty result is therefore recorded with EXPECT and answered with a horizontal
    // rule, which is no kind of list, so the type checks of the callers fail cleanly instead of an
    // empty vector being indexed.
    auto first_list = [&](const std::string& body) -> Block {
        Blocks blocks = body_blocks(body, styles);
        EXPECT_FALSE(blocks.empty());
        return blocks.empty() ? Block(Block::HorizontalRule{}) : blocks[0];
    };
    // A bullet level holding a nested list that inherits the style at level 2.
    Block nested = first_list(
        "<text:list text:style-name=\"L\"><text:list-item><text:p>a</text:p><text:list><text:list-item><text:p>b"
        "</text:p></text:list-item></text:list></text:list-item></text:list>");
    // ASSERT stops the test here because the next lines read the block as a bullet list. The same
    // reason holds for the two assertions on the item below.
    ASSERT_TRUE(nested.is<Block::BulletList>());
    // This is a reference into nested, so nested has to stay alive and unchanged while item is in
    // use.
    const Blocks& item = nested.as<Block::BulletList>().items.at(0);
    // One block for the paragraph and one for the inner list, which is the block at index 1.
    ASSERT_EQ(item.size(), 2u);
    ASSERT_TRUE(item[1].is<Block::OrderedList>());
    // The inner list names no style and takes level 2 of L: start value 4, format i for lower
    // roman, and a prefix and suffix that together make enclosing parentheses. Had it used level
    // 1, it would be a bullet list.
    EXPECT_EQ(item[1].as<Block::OrderedList>().list_attributes,
              (ListAttributes{4, ListNumberStyle::LowerRoman, ListNumberDelimiter::EnclosingParens}));

    // A separate row type, because these cases compare the attributes of the innermost list and
    // not a dump of the whole body. With levels 2 and 5 defined in Sparse, level 4 falls back to 2
    // and level 7 to 5, the nearest below. Level 1 has nothing below it and takes the lowest, 2.
    // In Odd the suffix of a period and a space is not recognised, so the delimiter is the
    // default, and the unreadable start becomes 1.
    struct LevelCase {
        const char* name;
        std::string body;
        // Given in the order start number, number style, delimiter.
        ListAttributes expected;
    } cases[] = {
        {"level 1 takes the lowest defined", "<text:list text:style-name=\"Sparse\"><text:list-item/></text:list>",
         {1, ListNumberStyle::LowerAlpha, ListNumberDelimiter::Period}},
        {"level 7 takes the nearest below", nested_lists(7), {1, ListNumberStyle::UpperAlpha, ListNumberDelimiter::CloseParen}},
        {"level 4 takes level 2", nested_lists(4), {1, ListNumberStyle::LowerAlpha, ListNumberDelimiter::Period}},
        {"odd suffix and unreadable start", "<text:list text:style-name=\"Odd\"><text:list-item/></text:list>",
         {1, ListNumberStyle::UpperRoman, ListNumberDelimiter::Default}},
        {"unknown style", "<text:list text:style-name=\"Nope\"><text:list-item/></text:list>",
         {1, ListNumberStyle::Default, ListNumberDelimiter::Default}},
    };
    for (const LevelCase& c : cases) {
        // A copy of its own, since the walk overwrites it at each step. The inner block is stored
        // inside the list being replaced, so the walk first copies it into a temporary Block and
        // only then assigns; assigning straight from the inner block would read from an object
        // while it is being overwritten.
        Block list = first_list(c.body);
        // Walk down the first items to the innermost list.
        while (list.is<Block::OrderedList>() && !list.as<Block::OrderedList>().items.empty() &&
               !list.as<Block::OrderedList>().items[0].empty())
            list = Block(list.as<Block::OrderedList>().items[0][0]);
        // Also catches a walk that ended on something else, such as a bullet list where a level
        // was not resolved to a number format. It ends the whole test, so the rows after a failing
        // one are not run.
        ASSERT_TRUE(list.is<Block::OrderedList>()) << c.name;
        EXPECT_EQ(list.as<Block::OrderedList>().list_attributes, c.expected) << c.name;
    }
    // A numbering level that shows no number is read as bullets, whether its format is blank, as
    // here, or absent, as in the next check.
    EXPECT_TRUE(first_list("<text:list text:style-name=\"Empty\"><text:list-item/></text:list>").is<Block::BulletList>());
    EXPECT_TRUE(first_list("<text:list text:style-name=\"NoFormat\"><text:list-item/></text:list>").is<Block::BulletList>());
}

// The dump lists caption, columns, head, body and foot in that order, with D for a column of
// default alignment and a bar between the cells of a row.
TEST(OdtReader, Tables) {
    // In the first row the column element is repeated three times, so the table is three wide and
    // the short rows with h and with c and d are filled up with empty cells. The cell a spans two
    // columns, its covered cell is dropped, and a and b together fill the width without filler. A
    // cell of one paragraph is plain, one of two holds paragraphs. Rows are found inside one row
    // group but not in a group within a group. A repeated row or cell counts once, giving a single
    // column.
    run_cases({
        {"head, body and spans",
         "<table:table><table:table-column table:number-columns-repeated=\"3\"/><table:table-header-rows>"
         "<table:table-row><table:table-cell><text:p>h</text:p></table:table-cell></table:table-row>"
         "</table:table-header-rows><table:table-row><table:table-cell table:number-columns-spanned=\"2\">"
         "<text:p>a</text:p></table:table-cell><table:covered-table-cell/><table:table-cell><text:p>b</text:p>"
         "</table:table-cell></table:table-row><table:table-rows><table:table-row><table:table-cell>"
         "<text:p>c</text:p><text:p>d</text:p></table:table-cell></table:table-row></table:table-rows></table:table>",
         "", R"(Tablecap[]cols[D D D]head[(Plain("h") |  | )]body[(Plain("a") | Plain("b")) (Para("c") Para("d") |  | )]foot[])"},
        {"row groups one level deep",
         "<table:table><table:table-row-group><table:table-row-group><table:table-row><table:table-cell/>"
         "</table:table-row></table:table-row-group></table:table-row-group></table:table>",
         "", "Tablecap[]cols[]head[]body[]foot[]"},
        {"repeat counts are not read",
         "<table:table><table:table-row table:number-rows-repeated=\"3\"><table:table-cell "
         "table:number-columns-repeated=\"4\"/></table:table-row></table:table>",
         "", "Tablecap[]cols[D]head[]body[()]foot[]"},
    });
}

TEST(OdtReader, PicturesAndFigures) {
    // The eight bytes of the PNG signature followed by filler. That is enough here, because the
    // test looks at the type and the stored bytes and never needs a picture that can be drawn.
    const std::string png = "\x89PNG\r\n\x1a\nbytes";
    // The first paragraph tests the description of a picture: a title beats a desc, and a blank
    // title falls back to the desc, with its line end read as a space. An empty frame adds
    // nothing. The second paragraph holds nothing but a text box around a picture, so it becomes a
    // figure whose caption is the text after the picture; the word before it is dropped. In the
    // third, the x beside the box rules out a figure, so the picture stays inline, marked by the
    // title fig: and described by its caption.
    const std::string body =
        "<text:p><draw:frame svg:width=\"2in\" svg:height=\"1cm\"><draw:image xlink:href=\"Pictures/a.png\"/>"
        "<svg:title>Beach at Noon</svg:title><svg:desc>unused</svg:desc></draw:frame><draw:frame><draw:image "
        "xlink:href=\"Pictures/a.png\"/><svg:title> </svg:title><svg:desc>Waves\n at dusk</svg:desc></draw:frame>"
        "<draw:frame><draw:image xlink:href=\"https://x/y.png\"/></draw:frame><draw:frame/>"
        "<draw:frame><draw:text-box><text:p>no picture</text:p></draw:text-box></draw:frame></text:p>"
        "<text:p> <draw:frame><draw:text-box><text:p>before<draw:frame><draw:image xlink:href=\"Pictures/a.png\"/>"
        "</draw:frame>Figure 1: <text:span>Sunset</text:span></text:p></draw:text-box></draw:frame> </text:p>"
        "<text:p>x<draw:frame><draw:text-box><text:p><draw:frame><draw:image xlink:href=\"Pictures/b.gif\"/>"
        "</draw:frame>Figure 2</text:p></draw:text-box></draw:frame></text:p>";
    Result<ReadResult> r = read(package({{"content.xml", content_xml(body)}, {"Pictures/a.png", png},
                                         {"Pictures/b.gif", "GIF89a"}}));
    // The result is dereferenced right below, so the test has to stop here if reading failed.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(inline_dump::dump(r->document.blocks),
              R"(Para(img{width="2in" height="1cm"}<Pictures/a.png>("Beach" sp "at" sp "Noon") )"
              R"(img<Pictures/a.png>("Waves" sp "at" sp "dusk") img<https://x/y.png>()) Para("no" sp "picture") )"
              R"(Figurecap[Plain("Figure" sp "1:" sp "Sunset")][Plain(img<Pictures/a.png>("Figure" sp "1:" sp "Sunset"))] )"
              R"(Para("x" img<Pictures/b.gif|fig:>("Figure" sp "2")))");
    // Pictures/a.png is used three times but stored once, and the picture with a web address is
    // not stored at all, which leaves two entries.
    ASSERT_EQ(r->media.size(), 2u);
    EXPECT_EQ(r->media.at("Pictures/a.png").mime_type, std::optional<SmallString>("image/png"));
    // The bytes must come through unchanged, including the carriage return and line feed in the
    // signature.
    EXPECT_EQ(r->media.at("Pictures/a.png").data, Bytes(png.begin(), png.end()));
    EXPECT_EQ(r->media.at("Pictures/b.gif").mime_type, std::optional<SmallString>("image/gif"));
}

TEST(OdtReader, Formulas) {
    // The annotation reads x+1 without spaces while the expected formula is x + 1, so the
    // comparison shows that the formula is built from the MathML elements and not copied from the
    // annotation.
    const std::string object =
        "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><semantics><mrow><mi>x</mi><mo>+</mo><mn>1</mn></mrow>"
        "<annotation encoding=\"StarMath 5.0\">x+1</annotation></semantics></math>";
    // Here the annotation is TeX for a different formula from the one in the elements. The
    // expected result is x, so even a TeX annotation is passed over in favour of the elements.
    const std::string tex_object =
        "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><semantics><mi>x</mi>"
        "<annotation encoding=\"application/x-tex\">\\frac{a}{b}</annotation></semantics></math>";
    // The frames differ in how they reach the formula. The references ./Object 1, ./Object 1/ and
    // Object 1 all have to find the same part. The fourth frame holds its formula inline, with
    // characters that need escaping in TeX. A reference that finds no object falls back to the
    // picture in the same frame, and a formula of white space only leaves nothing behind.
    const std::string body =
        "<text:p><draw:frame><draw:object xlink:href=\"./Object 1\"/><draw:image xlink:href=\"./ObjectReplacements/Object 1\"/>"
        "</draw:frame><draw:frame><draw:object xlink:href=\"./Object 1/\"/></draw:frame>"
        "<draw:frame><draw:object xlink:href=\"Object 2\"/></draw:frame>"
        "<draw:frame><draw:object><math:math><math:mi>a_b</math:mi><math:mo>{</math:mo></math:math></draw:object></draw:frame>"
        "<draw:frame><draw:object xlink:href=\"./Missing\"/><draw:image xlink:href=\"fallback.png\"/></draw:frame>"
        "<draw:frame><draw:object><math:math> </math:math></draw:object></draw:frame>"
        // A formula anchored as a character is inline; anchored to the paragraph it is display.
        "<draw:frame text:anchor-type=\"as-char\"><draw:object xlink:href=\"Object 1\"/></draw:frame>"
        "<draw:frame text:anchor-type=\"paragraph\"><draw:object xlink:href=\"Object 1\"/></draw:frame></text:p>";
    // The second object wraps its formula in an office document body, so the reader has to find
    // the math element below the root as well as at the root itself.
    Result<ReadResult> r = read(package({{"content.xml", content_xml(body)},
                                         {"Object 1/content.xml", object},
                                         {"Object 2/content.xml", "<office:document><office:body>" + tex_object +
                                                                      "</office:body></office:document>"}}));
    ASSERT_TRUE(r.ok());
    // Read against the frames in order: two references to Object 1, then Object 2, the escaped
    // formula, the fallback picture, nothing for the blank one, then inline and display math. A
    // frame without an anchor type counts as display. The picture beside the first object does not
    // show up, because its formula could be read. The doubled backslashes are how the dump shows
    // single ones.
    EXPECT_EQ(inline_dump::dump(r->document.blocks),
              R"(Para(dmath"x + 1" dmath"x + 1" dmath"x" dmath"a\\_b\\{" img<fallback.png>() math"x + 1" dmath"x + 1"))");
}

TEST(OdtReader, PackageErrors) {
    // The bytes are the whole package as handed to the reader, so a row can also hold something
    // that is no archive at all.
    struct ErrorCase {
        const char* name;
        std::string bytes;
        // An empty message means that only the fixed beginning of the error is compared, because
        // the rest of it is a detail of the archive code that this test does not pin down.
        std::string message;
    } cases[] = {
        {"no content", package({{"styles.xml", styles_xml("")}}), "container error: could not find content.xml"},
        {"content without element", package({{"content.xml", "just text"}}),
         "container error: content.xml is not well-formed XML"},
        {"not a zip", "hello", ""},
    };
    for (const ErrorCase& c : cases) {
        Result<ReadResult> r = read(c.bytes);
        // The error is read on the next line and exists only when reading failed, so a reader that
        // wrongly succeeds has to end the test here.
        ASSERT_FALSE(r.ok()) << c.name;
        const std::string message = convert_error_message(r.error());
        if (c.message.empty()) {
            // Searching backwards from position 0 can only match at the very start, which makes
            // this a test for the prefix. It also avoids scanning the rest of the message.
            EXPECT_EQ(message.rfind("container error: corrupt zip archive: ", 0), 0u) << message;
        } else {
            EXPECT_EQ(message, c.message) << c.name;
        }
    }
    // A body without text is no error, nor are missing styles; broken ones are.
    const std::string no_text = "<office:document-content><office:body/></office:document-content>";
    // The content part is readable here, so the failure can only come from the styles. A styles
    // part that is present must parse, even if the body uses no style.
    Result<ReadResult> broken = read(package({{"content.xml", no_text}, {"styles.xml", "<<<"}}));
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(convert_error_message(broken.error()), "container error: styles.xml is not well-formed XML");
    // The same content without a styles part reads successfully, which separates an absent part
    // from a damaged one.
    Result<ReadResult> r = read(package({{"content.xml", no_text}}));
    ASSERT_TRUE(r.ok());
    // An empty body gives an empty list of blocks, not one empty paragraph; compare the empty
    // paragraph element in ParagraphStyleChain, which does stay.
    EXPECT_TRUE(r->document.blocks.empty());
    // The package has no part with metadata either, and that too leaves the metadata empty without
    // causing an error.
    EXPECT_TRUE(r->document.meta.empty());
}

}  // namespace
}  // namespace varne
