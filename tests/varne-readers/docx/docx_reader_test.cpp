// The DOCX reader over small packages: parts and relationships, paragraphs by style and
// numbering, runs and their content, notes, pictures and tables.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/varne-readers/docx/docx_test_support.h"
#include "varne-core/extensions.h"
#include "varne-readers/docx/docx_reader.h"

namespace varne {
namespace {

using docx_testing::body_dump;
using docx_testing::document_xml;
using docx_testing::package;
using docx_testing::para;
using docx_testing::part_xml;
using docx_testing::read;
using docx_testing::rels_xml;
using docx_testing::styled;
using docx_testing::styles_xml;

// Starts from a default ReaderOptions and sets the listed extensions on it, so whatever the
// defaults turn on stays on. A test can therefore name just the extension it is about.
ReaderOptions with(std::initializer_list<Extension> extensions) {
    ReaderOptions options;
    for (Extension e : extensions) options.extensions.set(e);
    return options;
}

// Maps style ids, the values that w:pStyle and w:rStyle carry, to the XML inside each style. The
// reader goes by the w:name, not by the id: "Code" makes code blocks because its name is "Source
// Code", and "Fancy" shows up in output as "Fancy Para". Renaming a key breaks the bodies that
// cite it, while changing a name changes what the paragraph becomes. "Listed" cites numId 1, so it
// needs kNumbering beside it, and "Loop" is based on itself to prove that the walk up the chain
// ends.
const std::string kStyles = styles_xml({
    {"Title", "<w:name w:val=\"Title\"/>"},
    {"Subtitle", "<w:name w:val=\"Subtitle\"/>"},
    {"Author", "<w:name w:val=\"Author\"/>"},
    {"Date", "<w:name w:val=\"Date\"/>"},
    {"Abstract", "<w:name w:val=\"Abstract\"/>"},
    {"AbstractTitle", "<w:name w:val=\"Abstract Title\"/>"},
    {"FigureTable", "<w:name w:val=\"Figure Table\"/>"},
    {"Heading2", "<w:name w:val=\"heading 2\"/>"},
    {"Heading10", "<w:name w:val=\"heading 10\"/>"},
    {"MyHeading", "<w:name w:val=\"My Heading\"/><w:basedOn w:val=\"Heading2\"/>"},
    {"Quote", "<w:name w:val=\"Quote\"/>"},
    {"Code", "<w:name w:val=\"Source Code\"/>"},
    {"Caption", "<w:name w:val=\"Caption\"/>"},
    {"Compact", "<w:name w:val=\"Compact\"/>"},
    {"Fancy", "<w:name w:val=\"Fancy Para\"/>"},
    {"Listed", "<w:name w:val=\"Listed\"/><w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr>"},
    {"Loop", "<w:name w:val=\"Loop\"/><w:basedOn w:val=\"Loop\"/>"},
    {"Verbatim", "<w:name w:val=\"Verbatim Char\"/>"},
    {"Strong", "<w:name w:val=\"Strong Char\"/><w:rPr><w:b/></w:rPr>"},
    {"Hyperlink", "<w:name w:val=\"Hyperlink\"/><w:rPr><w:u w:val=\"single\"/></w:rPr>"},
    {"Sub", "<w:name w:val=\"Sub\"/><w:rPr><w:vertAlign w:val=\"subscript\"/></w:rPr>"},
});

// Numbering: numId 1 decimal "%1." at level 0, lowerLetter "(%2)" at level 1; numId 2 bullets;
// numId 3 restarts numId 1's definition at 5; numId 15 has levels without mark; numIds 16 and
// 17 mark with an empty and a ticked box; numId 18 bullets indented 720 at level 0.
const std::string kNumbering = part_xml(
    "w:numbering",
    "<w:abstractNum w:abstractNumId=\"10\">"
    "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/></w:lvl>"
    "<w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"lowerLetter\"/><w:lvlText w:val=\" (%2) \"/></w:lvl>"
    "</w:abstractNum>"
    "<w:abstractNum w:abstractNumId=\"20\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
    "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"10\"/></w:num>"
    "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"20\"/></w:num>"
    "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"10\"/>"
    "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"5\"/></w:lvlOverride>"
    "<w:lvlOverride w:ilvl=\"4\"><w:startOverride w:val=\"9\"/></w:lvlOverride></w:num>"
    "<w:num w:numId=\"4\"><w:abstractNumId w:val=\"99\"/></w:num>"
    "<w:abstractNum w:abstractNumId=\"30\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\" \"/></w:lvl>"
    "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\" \"/></w:lvl></w:abstractNum>"
    "<w:abstractNum w:abstractNumId=\"40\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"\u2610\"/>"
    "</w:lvl></w:abstractNum>"
    "<w:abstractNum w:abstractNumId=\"41\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"\u2612\"/>"
    "</w:lvl></w:abstractNum>"
    "<w:num w:numId=\"15\"><w:abstractNumId w:val=\"30\"/></w:num>"
    "<w:num w:numId=\"16\"><w:abstractNumId w:val=\"40\"/></w:num>"
    "<w:num w:numId=\"17\"><w:abstractNumId w:val=\"41\"/></w:num>"
    "<w:abstractNum w:abstractNumId=\"50\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/>"
    "<w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl></w:abstractNum>"
    "<w:num w:numId=\"18\"><w:abstractNumId w:val=\"50\"/></w:num>");

// Builds a list paragraph without a paragraph style, so its numbering comes from its own numPr
// alone. Levels count from 0: item("a1", 1, 1) is the second level of numId 1 and nests under the
// item before it. A num_id that kNumbering doesn't define is allowed, and the list cases use 7 for
// that.
std::string item(std::string_view text, int num_id, int level) {
    return para(text, "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" +
                          std::to_string(num_id) + "\"/></w:numPr>");
}

// An item at level 0 with its own left indentation, in a paragraph style when one is given.
std::string indented_item(std::string_view text, int num_id, int left, std::string_view style = "") {
    // The properties are put together in the order the WordprocessingML schema gives the children
    // of pPr: style, then numbering, then indentation. An empty style leaves pStyle out altogether
    // instead of citing a style with an empty id.
    std::string properties;
    if (!style.empty()) properties += "<w:pStyle w:val=\"" + std::string(style) + "\"/>";
    properties += "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" + std::to_string(num_id) + "\"/></w:numPr>";
    // Indentation is in twentieths of a point, so 720 is half an inch and 1440 a whole one. The
    // hanging part is the same 360 that numId 18 gives its level, which leaves the left value as
    // the one difference between the paragraph and its level.
    properties += "<w:ind w:left=\"" + std::to_string(left) + "\" w:hanging=\"360\"/>";
    return para(text, properties);
}

// Reads a body with kStyles and kNumbering both in the package, so a case can cite a style id or
// numId of either without listing parts. Tests that need relationships, media or metadata build
// their package themselves.
std::string dump(std::string_view body, const ReaderOptions& options = {}) {
    return body_dump(body, {{"word/styles.xml", kStyles}, {"word/numbering.xml", kNumbering}}, options);
}

// One row of a table of cases: the XML that goes inside w:body and the dump expected for it. The
// name takes no part in the comparison and is printed when the row fails.
struct Case {
    const char* name;
    std::string body;
    std::string dump;
};

// Checks with EXPECT, so a failing row is reported by name and the rows after it still run. The
// options hold for the whole table, and cases that need other options go in a call of their own.
void run_cases(std::initializer_list<Case> cases, const ReaderOptions& options = {}) {
    for (const Case& c : cases) EXPECT_EQ(dump(c.body, options), c.dump) << c.name;
}

// Follows the ways from a package to its main document and on to its styles. The relationship type
// is matched both as a URI ending in officeDocument and as that bare word. The bare form does
// count: among the refused packages, one that names docs/main.xml this way is told that
// docs/main.xml is missing, not word/document.xml.
TEST(DocxPackage, PartsAndRelationships) {
    const std::string body = document_xml(styled("Head", "H"));
    // The heading style is the probe of this test. An id whose style isn't found would give an
    // ordinary Para("Head"), so an H1 in the dump proves that the styles part was reached through
    // the relationship.
    const std::string styles = styles_xml({{"H", "<w:name w:val=\"heading 1\"/>"}});
    // The main document named by the package relationship, its relationships beside it.
    Result<ReadResult> moved = read(package({
        {"_rels/.rels", "<Relationships><Relationship Id=\"a\" Type=\"http://x/officeDocument\" Target=\"/docs/main.xml\"/>"
                        "</Relationships>"},
        {"docs/main.xml", body},
        {"docs/_rels/main.xml.rels", rels_xml({{"rId1", "../shared/styles.xml"}})},
        {"shared/styles.xml", styles},
    }));
    ASSERT_TRUE(moved.ok());
    // Targets resolve against the folder of the part that owns the relationships. From
    // docs/main.xml the base is docs/, so "../shared/styles.xml" climbs to the root and becomes
    // shared/styles.xml.
    EXPECT_EQ(inline_dump::dump(moved->document.blocks), R"(H1{#head}("Head"))");
    // An absolute styles target resolves from the package root.
    Result<ReadResult> absolute = read(package({
        {"word/document.xml", body},
        {"word/_rels/document.xml.rels", rels_xml({{"rId1", "/word/other-styles.xml"}})},
        {"word/other-styles.xml", styles},
    }));
    ASSERT_TRUE(absolute.ok());
    // The styles part has a name other than the usual styles.xml, so the heading level can't come
    // from a look at the default path.
    EXPECT_EQ(inline_dump::dump(absolute->document.blocks), R"(H1{#head}("Head"))");
    // A missing officeDocument target falls back to word/document.xml.
    Result<ReadResult> fallback = read(package({
        {"_rels/.rels", "<Relationships><Relationship Type=\"officeDocument\" Target=\"nowhere.xml\"/></Relationships>"},
        {"word/document.xml", document_xml(para("x"))},
    }));
    ASSERT_TRUE(fallback.ok());
    EXPECT_EQ(inline_dump::dump(fallback->document.blocks), R"(Para("x"))");
    // No main document at all, one cut short or one that holds no XML is refused, not read as
    // an empty or partial document.
    struct Refused {
        std::map<std::string, std::string> parts;
        // Holds the whole message expected, or stays empty for a package that must read after all.
        std::string error;
    };
    // The messages keep two failures apart: a part that isn't in the package can't be found, while
    // one that is there but empty, cut short or plain text is not well-formed XML. The part blamed
    // is the one the package relationship names, and word/document.xml when there is no such
    // relationship.
    const Refused refused[] = {
        {{{"word/document.xml", "not xml at all"}}, "container error: word/document.xml is not well-formed XML"},
        {{{"other.txt", "x"}}, "container error: could not find word/document.xml"},
        {{{"_rels/.rels",
           "<Relationships><Relationship Type=\"officeDocument\" Target=\"docs/main.xml\"/></Relationships>"}},
         "container error: could not find docs/main.xml"},
        {{{"word/document.xml", "<w:document><w:body><w:p><w:r><w:t>x"}},
         "container error: word/document.xml is not well-formed XML"},
        {{{"_rels/.rels", "<Relationships><Relationship Type=\"officeDocument\" Target=\"main.xml\"/></Relationships>"},
          {"main.xml", ""}},
         "container error: main.xml is not well-formed XML"},
        // The usual name still reads when the part the package names does not.
        {{{"_rels/.rels", "<Relationships><Relationship Type=\"officeDocument\" Target=\"main.xml\"/></Relationships>"},
          {"main.xml", "text"},
          {"word/document.xml", document_xml(para("x"))}},
         ""},
    };
    for (const Refused& r : refused) {
        Result<ReadResult> result = read(package(r.parts));
        // An empty error marks the row whose named part is unreadable while word/document.xml is
        // good, and that row has to give the good part's paragraph. The ASSERT in each branch
        // comes before the result is used, since a document exists only on success and an error
        // only on failure.
        if (r.error.empty()) {
            ASSERT_TRUE(result.ok()) << convert_error_message(result.error());
            EXPECT_EQ(inline_dump::dump(result->document.blocks), R"(Para("x"))");
        } else {
            ASSERT_FALSE(result.ok()) << r.error;
            EXPECT_EQ(convert_error_message(result.error()), r.error);
        }
    }
}

// Each row gives a target, the folder of the part that refers to it, and the part name expected.
// Dot segments fold after the base is put in front: "media/../a.png" from word/ becomes
// word/a.png. Climbing past the root stops there, so "../../x.xml" is x.xml. A target that already
// begins with the base isn't prefixed again, which keeps word/document.xml from turning into
// word/word/document.xml. A leading slash drops the base, and a full URL passes through unchanged.
TEST(DocxPackage, ResolveTargets) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"media/image1.png", "word/", "word/media/image1.png"},
        {"./styles.xml", "word/", "word/styles.xml"},
        {"../customXml/item1.xml", "word/", "customXml/item1.xml"},
        {"../../x.xml", "word/", "x.xml"},
        {"word/document.xml", "word/", "word/document.xml"},
        {"/word/media/a.png", "word/", "word/media/a.png"},
        {"/x.xml", "", "x.xml"},
        {"media/../a.png", "word/", "word/a.png"},
        {"http://example.org/a", "word/", "http://example.org/a"},
        {"word/document.xml", "", "word/document.xml"},
    };
    for (const auto& [target, base, part] : cases) EXPECT_EQ(resolve_docx_target(target, base), part) << target;
}

TEST(DocxPackage, FrontMatterMetadata) {
    // Nine styled paragraphs form the front matter, and the unstyled "text" closes it. The body
    // carries repeats on purpose, because each field treats them in its own way: of two titles the
    // last one stays, two authors become a list, and the abstract's paragraphs add up. "Late" has
    // the Title style but comes after the close, so it must stay in the body.
    const std::string body = styled("T1", "Title") + styled("T2", "Title") + styled("Sub", "Subtitle") +
                             styled("Ann", "Author") + styled("Bob", "Author") + styled("Today", "Date") +
                             styled("Abstract", "AbstractTitle") + styled("A1", "Abstract") + styled("A2", "Abstract") +
                             para("text") + styled("Late", "Title");
    Result<ReadResult> r = read(package({{"word/document.xml", document_xml(body)}, {"word/styles.xml", kStyles}}));
    ASSERT_TRUE(r.ok());
    // The kind of value differs by field, and as<> has to name the right one: inlines for title,
    // subtitle and date, a list for the authors, and blocks for the abstract, which keeps its
    // paragraphs apart.
    const Metadata& meta = r->document.meta;
    EXPECT_EQ(inline_dump::dump(meta.at("title").as<MetaValue::Inlines>().value), R"("T2")");
    EXPECT_EQ(inline_dump::dump(meta.at("subtitle").as<MetaValue::Inlines>().value), R"("Sub")");
    EXPECT_EQ(inline_dump::dump(meta.at("date").as<MetaValue::Inlines>().value), R"("Today")");
    EXPECT_EQ(meta.at("author").as<MetaValue::List>().value.size(), 2u);
    EXPECT_EQ(inline_dump::dump(meta.at("abstract").as<MetaValue::Blocks>().value), R"(Para("A1") Para("A2"))");
    // The front matter has left the body entirely. The paragraph in the "Abstract Title" style is
    // in neither place: the abstract holds A1 and A2 alone, and the blocks start at "text".
    EXPECT_EQ(inline_dump::dump(r->document.blocks), R"(Para("text") Para("Late"))");
}

// Covers what a single paragraph turns into, and how neighbours change it. An empty paragraph
// produces no block but still ends the front matter, which is why a Title after it is ordinary
// text. Quotations and code lines merge with their neighbours of the same kind, code lines with a
// newline between them. A caption is held for a table or figure on either side and falls back to a
// paragraph when there is none.
TEST(DocxParagraphs, Kinds) {
    // "My Heading" is no heading by its own name; it takes level 2 from the style it is based on
    // and keeps its name as the class My-Heading. The second heading has the same text, so its
    // identifier gets the suffix -1. Indentation counts after the hanging part is taken off: 1440
    // less 720 leaves 720 and makes a quote, 720 less 720 leaves 0 and does not. A table takes one
    // caption, so the second one after it stays a paragraph.
    run_cases({
        {"empty paragraph ends front matter", para("") + styled("T", "Title"), R"(Para("T"))"},
        {"header from the chain, custom class", styled("A b", "MyHeading") + styled("A b", "Heading2"),
         R"(H2{#a-b .My-Heading}("A" sp "b") H2{#a-b-1}("A" sp "b"))"},
        {"heading 10 is no header", styled("x", "Heading10"), R"(Para("x"))"},
        {"quotes join", styled("a", "Quote") + styled("b", "Quote") + para("c"), R"(Quote[Para("a") Para("b")] Para("c"))"},
        {"code lines join", styled("a", "Code") + styled("b", "Code") + styled("c", "Code"), R"(Code"a\nb\nc")"},
        {"compact is plain", styled("x", "Compact"), R"(Plain("x"))"},
        {"indented is quoted",
         para("in", "<w:ind w:left=\"1440\" w:hanging=\"720\"/>") + para("out", "<w:ind w:left=\"720\" w:hanging=\"720\"/>"),
         R"(Quote[Para("in")] Para("out"))"},
        {"caption before a table",
         styled("Cap", "Caption") + "<w:tbl><w:tr><w:tc>" + para("c") + "</w:tc></w:tr></w:tbl>",
         R"(Tablecap[Para("Cap")]cols[D]head[]body[(Plain("c"))]foot[])"},
        {"caption after a table",
         "<w:tbl><w:tr><w:tc>" + para("c") + "</w:tc></w:tr></w:tbl>" + styled("Cap", "Caption") + styled("Two", "Caption"),
         R"(Tablecap[Para("Cap")]cols[D]head[]body[(Plain("c"))]foot[] Para("Two"))"},
        {"caption before a paragraph", styled("Cap", "Caption") + para("p"), R"(Para("Cap") Para("p"))"},
        {"figure table and its caption",
         "<w:tbl><w:tblPr><w:tblStyle w:val=\"FigureTable\"/></w:tblPr><w:tr><w:tc>" + para("alt") + para("more") +
             "</w:tc></w:tr></w:tbl>" + styled("Cap", "Caption"),
         R"(Figurecap[Para("Cap")][Para("alt") Para("more")])"},
        {"caption before a figure table",
         styled("Cap", "Caption") + "<w:tbl><w:tblPr><w:tblStyle w:val=\"FigureTable\"/></w:tblPr><w:tr><w:tc>" + para("alt") +
             "</w:tc></w:tr></w:tbl>",
         R"(Figurecap[Para("Cap")][Para("alt")])"},
        {"unknown style is ordinary", styled("x", "Fancy"), R"(Para("x"))"},
        {"style chain cycle ends", styled("x", "Loop"), R"(Para("x"))"},
    });
}

// With the styles extension, a style that has no meaning of its own is kept as a division that
// carries the style's name, where the default reading drops it. A caption without a table is
// wrapped in the same way. A style the reader turns into structure, such as Quote, gets no
// division around it.
TEST(DocxParagraphs, CustomStyles) {
    run_cases(
        {
            {"paragraph", styled("x", "Fancy"), R"(Div{custom-style="Fancy Para"}[Para("x")])"},
            {"caption stays a division", styled("x", "Caption"), R"(Div{custom-style="Caption"}[Para("x")])"},
            {"known style", styled("x", "Quote"), R"(Quote[Para("x")])"},
        },
        with({Extension::styles}));
}

// Numbers run on per definition, not per list block: a and b take 1 and 2, the empty paragraph
// closes the list, and c opens a new one at 3. A nested list starts again at 1 under the next
// outer item, as b1 does after a1 and a2. The numId decides whether neighbours share a list, so
// the undefined 7 and 4 give two bullet lists, yet the two task numberings 16 and 17 join into
// one.
TEST(DocxParagraphs, Lists) {
    // The paragraph's own numbering goes before its style's, and numId 0 switches the list off.
    // For numId 18 the level is indented 720, so an item at 1440 goes into a quote and one at 720
    // does not. The item with numId 2 is also at 1440 but its level states no indentation to
    // compare with, so it stays an ordinary list. numId 3 also overrides level 4, which its
    // definition lacks, and the reader has to get past that.
    run_cases({
        {"nested and numbered",
         item("a", 1, 0) + item("a1", 1, 1) + item("a2", 1, 1) + item("b", 1, 0) + item("b1", 1, 1),
         R"(Ordered:1[[Para("a") Ordered:1[[Para("a1")] [Para("a2")]]] [Para("b") Ordered:1[[Para("b1")]]]])"},
        {"interrupted list continues its numbers", item("a", 1, 0) + item("b", 1, 0) + para("") + item("c", 1, 0),
         R"(Ordered:1[[Para("a")] [Para("b")]] Ordered:3[[Para("c")]])"},
        {"bullets", item("a", 2, 0) + item("b", 2, 0), R"(Bullets[[Para("a")] [Para("b")]])"},
        {"start override", item("a", 3, 0), R"(Ordered:5[[Para("a")]])"},
        {"undefined numbering is a bullet", item("a", 7, 0) + item("b", 4, 0),
         R"(Bullets[[Para("a")]] Bullets[[Para("b")]])"},
        {"numId 0 is no list", item("a", 0, 0), R"(Para("a"))"},
        {"numbering from the style", styled("s", "Listed"), R"(Ordered:1[[Para("s")]])"},
        {"numId 0 switches the style's list off",
         para("s", "<w:pStyle w:val=\"Listed\"/><w:numPr><w:numId w:val=\"0\"/></w:numPr>"), R"(Para("s"))"},
        {"headers are never items", para("h", "<w:pStyle w:val=\"Heading2\"/><w:numPr><w:numId w:val=\"1\"/></w:numPr>"),
         R"(H2{#h}("h"))"},
        {"a level without mark continues the item, also after a nested list",
         item("a", 1, 0) + item("more", 15, 0) + item("a1", 1, 1) + item("after", 15, 0) + item("b", 1, 0),
         R"(Ordered:1[[Para("a") Para("more") Ordered:1[[Para("a1")]] Para("after")] [Para("b")]])"},
        {"a deeper paragraph without mark goes on the nested item",
         item("a", 2, 0) + item("a1", 2, 1) + item("deep", 15, 1) + item("b", 2, 0),
         R"(Bullets[[Para("a") Bullets[[Para("a1") Para("deep")]]] [Para("b")]])"},
        {"without an item before it, it is an item", item("alone", 15, 0), R"(Bullets[[Para("alone")]])"},
        {"numbered code is a code block in the item",
         item("a", 2, 0) + para("x", "<w:pStyle w:val=\"Code\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"15\"/></w:numPr>") +
             para("y", "<w:pStyle w:val=\"Code\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr>"),
         R"(Bullets[[Para("a") Code"x"] [Code"y"]])"},
        // Quotation paragraphs in a row make one block quote in the item.
        {"numbered quotation is a block quote in the item",
         item("a", 2, 0) + para("q1", "<w:pStyle w:val=\"Quote\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"15\"/></w:numPr>") +
             para("q2", "<w:pStyle w:val=\"Quote\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"15\"/></w:numPr>") +
             item("after", 15, 0) +
             para("y", "<w:pStyle w:val=\"Quote\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr>"),
         R"(Bullets[[Para("a") Quote[Para("q1") Para("q2")] Para("after")] [Quote[Para("y")]]])"},
        {"task items make one list, boxes in the text", item("open", 16, 0) + item("done", 17, 0),
         "Bullets[[Para(\"\u2610\" sp \"open\")] [Para(\"\u2612\" sp \"done\")]]"},
        // Items indented past their level stand in a block quote, which the quotation paragraphs
        // around them share; in the quotation style they are still the list's items.
        {"list inside a block quote",
         styled("q1", "Quote") + indented_item("a", 18, 1440) + indented_item("b", 18, 1440, "Quote") + styled("q2", "Quote"),
         R"(Quote[Para("q1") Bullets[[Para("a")] [Para("b")]] Para("q2")])"},
        {"the quote ends where the indentation does",
         indented_item("a", 18, 1440) + indented_item("b", 18, 720) + indented_item("c", 18, 1440),
         R"(Quote[Bullets[[Para("a")]]] Bullets[[Para("b")]] Quote[Bullets[[Para("c")]]])"},
        {"no indentation of its own or none past the level's: an ordinary list",
         indented_item("a", 18, 720) + item("b", 18, 0) + indented_item("c", 2, 1440),
         R"(Bullets[[Para("a")] [Para("b")]] Bullets[[Para("c")]])"},
    });
    // Delimiters and styles from the level definitions.
    Result<ReadResult> r = read(package({{"word/document.xml", document_xml(item("a", 1, 0) + item("b", 1, 1))},
                                         {"word/numbering.xml", kNumbering}}));
    // The dump shows an ordered list's start number but not its number style or delimiter, so
    // these are checked on the blocks themselves.
    ASSERT_TRUE(r.ok());
    const auto& outer = r->document.blocks.front().as<Block::OrderedList>();
    EXPECT_EQ(outer.list_attributes, (ListAttributes{1, ListNumberStyle::Decimal, ListNumberDelimiter::Period}));
    // "b" is one level deeper than "a", so its list is the last block of the first outer item,
    // after the paragraph "a".
    const auto& inner = outer.items.front().back().as<Block::OrderedList>();
    // The level text is " (%2) " with spaces around it, and it still counts as enclosing
    // parentheses.
    EXPECT_EQ(inner.list_attributes, (ListAttributes{1, ListNumberStyle::LowerAlpha, ListNumberDelimiter::EnclosingParens}));
}

// Writes the rPr element even when the properties are empty, so a run without formatting goes
// through the same path as a formatted one. The content can be whatever a run may hold: text,
// tabs, breaks, field characters, ruby or drawings.
std::string run(std::string_view properties, std::string_view content) {
    return "<w:r><w:rPr>" + std::string(properties) + "</w:rPr>" + std::string(content) + "</w:r>";
}

// The paragraph has no pPr, so no style or numbering affects the result. Besides runs, the
// argument may hold other paragraph content such as hyperlinks, tracked changes, math or content
// controls.
std::string runs_para(std::string_view runs) { return "<w:p>" + std::string(runs) + "</w:p>"; }

// Formatting is settled in two steps. The character style gives the base and the run's own
// properties override it, including an explicit off, so w:b with 0 cancels the style's bold and
// superscript replaces the style's subscript. Neighbouring runs then share the layers they have in
// common: bold text, a bold link and a bold full stop come out as one strong around all three.
TEST(DocxRuns, Content) {
    // A field link is gathered from several runs: the instruction gives the address, its \l switch
    // adds #top, and the runs between "separate" and "end" become the link's text. Deleted and
    // moved-from text is dropped, inserted and moved-to text stays. A page break leaves nothing
    // behind, while a plain break becomes a line break. A link that holds just a space disappears
    // but leaves its space, so "db" and "end" don't run together.
    run_cases({
        {"formatting", runs_para(run("<w:b/>", "<w:t>b</w:t>") + run("<w:b w:val=\"false\"/><w:i/>", "<w:t>i</w:t>")),
         R"(Para(strong("b") em("i")))"},
        {"style flags, run overrides", runs_para(run("<w:rStyle w:val=\"Strong\"/><w:b w:val=\"0\"/>", "<w:t>x</w:t>") +
                                                 run("<w:rStyle w:val=\"Strong\"/>", "<w:t>y</w:t>")),
         R"(Para("x" strong("y")))"},
        {"vertical position is one of two", runs_para(run("<w:rStyle w:val=\"Sub\"/><w:vertAlign w:val=\"superscript\"/>",
                                                          "<w:t>x</w:t>")),
         R"(Para(sup("x")))"},
        {"verbatim keeps its own formatting around it",
         runs_para(run("<w:b/>", "<w:t xml:space=\"preserve\">x </w:t>") +
                   run("<w:rStyle w:val=\"Verbatim\"/><w:b/>", "<w:t>a</w:t><w:tab/><w:t>b</w:t>") +
                   run("<w:b/>", "<w:t xml:space=\"preserve\"> y</w:t>")),
         R"(Para(strong("x" sp code"a	b" sp "y")))"},
        {"symbol font", runs_para(run("<w:rFonts w:ascii=\"Symbol\"/>", "<w:t>a p</w:t>")), "Para(\"\u03B1\u00A0\u03C0\")"},
        {"sym keeps its character", runs_para(run("", "<w:sym w:font=\"Symbol\" w:char=\"F0B7\"/>")), "Para(\"\uF0B7\")"},
        {"breaks", runs_para(run("", "<w:t>a</w:t><w:br w:type=\"page\"/><w:t>b</w:t><w:br/><w:t>c</w:t>")),
         R"(Para("ab" lb "c"))"},
        {"tracked changes",
         runs_para("<w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:ins><w:r><w:t>new</w:t></w:r></w:ins>"
                   "<w:moveFrom><w:r><w:t>old</w:t></w:r></w:moveFrom><w:moveTo><w:r><w:t>moved</w:t></w:r></w:moveTo>"),
         R"(Para("newmoved"))"},
        {"hyperlink by anchor", runs_para("<w:hyperlink w:anchor=\"top\">" + run("", "<w:t>up</w:t>") + "</w:hyperlink>"),
         R"(Para(link<#top>("up")))"},
        {"a link's underline is its look",
         runs_para("<w:hyperlink w:anchor=\"a\">" + run("<w:rStyle w:val=\"Hyperlink\"/>", "<w:t>x</w:t>") +
                   run("<w:u w:val=\"single\"/>", "<w:t>y</w:t>") + "</w:hyperlink>" +
                   run("<w:rStyle w:val=\"Hyperlink\"/>", "<w:t>z</w:t>") + run("<w:u w:val=\"single\"/>", "<w:t>u</w:t>")),
         R"(Para(link<#a>("xy") "z" u("u")))"},
        {"bold around a link stays one",
         runs_para(run("<w:b/>", "<w:t xml:space=\"preserve\">a </w:t>") + "<w:hyperlink w:anchor=\"t\">" +
                   run("<w:b/><w:i/>", "<w:t>l</w:t>") + "</w:hyperlink>" + run("<w:b/>", "<w:t>.</w:t>")),
         R"(Para(strong("a" sp em(link<#t>("l")) ".")))"},
        {"field link",
         runs_para(run("", "<w:fldChar w:fldCharType=\"begin\"/>") +
                   run("", "<w:instrText> HYPERLINK \"http://a.org\" \\l \"top\" </w:instrText>") +
                   run("", "<w:fldChar w:fldCharType=\"separate\"/>") + run("<w:b/>", "<w:t>site</w:t>") +
                   run("", "<w:fldChar w:fldCharType=\"end\"/>")),
         R"(Para(strong(link<http://a.org#top>("site"))))"},
        // A bookmark before a heading or opening it names it, unless it is hidden (named from
        // "_"); links to the heading's other bookmarks follow its identifier.
        {"headings named by their bookmarks",
         std::string("<w:bookmarkStart w:id=\"1\" w:name=\"vcbuildbat\"/>") +
             "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:bookmarkStart w:id=\"2\" w:name=\"_Toc9\"/>"
             "<w:r><w:t>vcbuild.bat</w:t></w:r></w:p>" +
             "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:bookmarkStart w:id=\"3\" w:name=\"_Toc10\"/>"
             "<w:r><w:t>Long title</w:t></w:r><w:bookmarkStart w:id=\"4\" w:name=\"inside\"/><w:r><w:t>.</w:t></w:r></w:p>" +
             "<w:bookmarkStart w:id=\"5\" w:name=\"plain\"/>" + para("p") +
             runs_para("<w:hyperlink w:anchor=\"vcbuildbat\">" + run("", "<w:t>a</w:t>") + "</w:hyperlink><w:hyperlink w:anchor=\"_Toc9\">" +
                       run("", "<w:t>b</w:t>") + "</w:hyperlink><w:hyperlink w:anchor=\"_Toc10\">" + run("", "<w:t>c</w:t>") +
                       "</w:hyperlink><w:hyperlink w:anchor=\"inside\">" + run("", "<w:t>d</w:t>") +
                       "</w:hyperlink><w:hyperlink w:anchor=\"plain\">" + run("", "<w:t>e</w:t>") + "</w:hyperlink>"),
         R"(H2{#vcbuildbat}("vcbuild.bat") H2{#long-title.}("Long" sp "title.") Para("p") )"
         R"(Para(link<#vcbuildbat>("a") link<#vcbuildbat>("b") link<#long-title.>("c") link<#long-title.>("d") link<#plain>("e")))"},
        // A link's text keeps the spaces at its ends, beside the link.
        {"spaces at the ends of a link",
         runs_para(run("", "<w:t>the</w:t>") + "<w:hyperlink w:anchor=\"a\">" +
                   run("", "<w:t xml:space=\"preserve\">archives </w:t>") + "</w:hyperlink>" + run("", "<w:t>and</w:t>") +
                   "<w:hyperlink w:anchor=\"b\">" + run("", "<w:t xml:space=\"preserve\"> db</w:t>") + "</w:hyperlink>" +
                   "<w:hyperlink w:anchor=\"c\">" + run("", "<w:t xml:space=\"preserve\"> </w:t>") + "</w:hyperlink>" +
                   run("", "<w:t>end</w:t>")),
         R"(Para("the" link<#a>("archives") sp "and" sp link<#b>("db") sp "end"))"},
        {"inline math", runs_para("<m:oMath><m:r><m:t>x</m:t></m:r></m:oMath>"), R"(Para(math"x"))"},
        {"display math", runs_para("<m:oMathPara><m:oMath><m:r><m:t>y</m:t></m:r></m:oMath></m:oMathPara>"),
         R"(Para(dmath"y"))"},
        {"alternate content falls back", runs_para(run("", "<mc:AlternateContent><mc:Choice><w:t>new</w:t></mc:Choice>"
                                                           "<mc:Fallback><w:t>old</w:t></mc:Fallback></mc:AlternateContent>")),
         R"(Para("old"))"},
        {"content control", runs_para("<w:sdt><w:sdtPr/><w:sdtContent>" + run("", "<w:t>c</w:t>") + "</w:sdtContent></w:sdt>"),
         R"(Para("c"))"},
        // Ruby gives its base, then its reading in parentheses (none for an empty reading), in
        // code paragraphs too.
        {"ruby",
         runs_para(run("", "<w:t xml:space=\"preserve\">Read </w:t>") +
                   run("", "<w:ruby><w:rubyPr/><w:rt>" + run("<w:sz w:val=\"12\"/>", "<w:t>かんじ</w:t>") +
                               "</w:rt><w:rubyBase>" + run("<w:b/>", "<w:t>漢</w:t>") + run("", "<w:t>字</w:t>") +
                               "</w:rubyBase></w:ruby>") +
                   run("", "<w:ruby><w:rt/><w:rubyBase>" + run("", "<w:t>x</w:t>") + "</w:rubyBase></w:ruby>")) +
             "<w:p><w:pPr><w:pStyle w:val=\"Code\"/></w:pPr>" +
             run("", "<w:ruby><w:rt>" + run("", "<w:t>r</w:t>") + "</w:rt><w:rubyBase>" + run("", "<w:t>b</w:t>") +
                         "</w:rubyBase></w:ruby><w:ruby><w:rt/><w:rubyBase>" + run("", "<w:t>c</w:t>") +
                         "</w:rubyBase></w:ruby>") +
             "</w:p>",
         R"dump(Para("Read" sp strong("漢") "字(かんじ)x") Code"b(r)c")dump"},
    });
}

// A paragraph drawing a text box that holds `content`, as VML.
std::string vml_box(std::string_view before, std::string_view content) {
    // The leading text and the box are two runs of one paragraph, and the box's blocks are
    // expected after the paragraph that draws it. The content goes straight into w:txbxContent, so
    // it must be whole paragraphs and not bare runs; it may hold further boxes.
    return "<w:p>" + run("", "<w:t>" + std::string(before) + "</w:t>") +
           run("", "<w:pict><v:rect><v:textbox><w:txbxContent>" + std::string(content) +
                       "</w:txbxContent></v:textbox></v:rect></w:pict>") +
           "</w:p>";
}

// A text box's content comes out as blocks of its own, following the paragraph that draws the box.
// Nested boxes flatten in reading order: c's box d comes before e, which follows c inside the
// outer box. In a list the box belongs to its item, so "k" becomes the second block of item "j"
// and the list goes on with "l" unbroken.
TEST(DocxParagraphs, TextBoxes) {
    // The image is found through rIdImg, which the loop below binds to media/p.png. There is no
    // extent and no description here, so the expected image has neither size attributes nor
    // alternative text.
    const std::string picture =
        "<w:r><w:drawing><wp:inline><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"rIdImg\"/>"
        "</pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
    struct BoxCase {
        const char* name;
        std::string body;
        std::string dump;
    } cases[] = {
        // Each choice and the fallback draw the same box: it is read once, from a choice when one
        // has a text box.
        {"alternate content",
         runs_para(run("", "<w:t>a</w:t><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor>"
                           "<wps:wsp><wps:txbx><w:txbxContent>" + para("choice") + "</w:txbxContent></wps:txbx></wps:wsp>"
                           "</wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict><v:rect><v:textbox><w:txbxContent>" +
                           para("fallback") + "</w:txbxContent></v:textbox></v:rect></w:pict></mc:Fallback>"
                           "</mc:AlternateContent>")) + para("b"),
         R"(Para("a") Para("choice") Para("b"))"},
        {"a choice without a box",
         runs_para(run("", "<mc:AlternateContent><mc:Choice><w:t>new</w:t></mc:Choice><mc:Fallback><w:pict><v:rect>"
                           "<v:textbox><w:txbxContent>" + para("fallback") + "</w:txbxContent></v:textbox></v:rect></w:pict>"
                           "</mc:Fallback></mc:AlternateContent>")),
         R"(Para("fallback"))"},
        {"boxes in a box and in a list item",
         vml_box("a", para("b") + vml_box("c", para("d")) + para("e")) + item("i", 2, 0) +
             "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr></w:pPr>" +
             run("", "<w:t>j</w:t><w:pict><v:rect><v:textbox><w:txbxContent>" + para("k") +
                         "</w:txbxContent></v:textbox></v:rect></w:pict>") +
             "</w:p>" + item("l", 2, 0),
         R"(Para("a") Para("b") Para("c") Para("d") Para("e") Bullets[[Para("i")] [Para("j") Para("k")] [Para("l")]])"},
        // A picture in a box is the box's, shown once.
        {"picture in a box", vml_box("a", "<w:p>" + picture + "</w:p>"), R"(Para("a") Para(img<media/p.png>()))"},
    };
    // Calls body_dump directly because the picture needs a relationships part, which the shared
    // dump helper doesn't pass. The styles are left out, since no case here uses one.
    for (const BoxCase& c : cases)
        EXPECT_EQ(body_dump(c.body, {{"word/numbering.xml", kNumbering},
                                     {"word/_rels/document.xml.rels", rels_xml({{"rIdImg", "media/p.png"}})}}),
                  c.dump)
            << c.name;
}

// Checks what a run pulls in from other parts: footnotes with relationships of their own, a
// DrawingML picture, a VML picture, and the image bytes that end up in the media bag.
TEST(DocxRuns, NotesAndPictures) {
    const std::string notes = part_xml(
        "w:footnotes",
        "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:t>sep</w:t></w:r></w:p></w:footnote>"
        "<w:footnote w:id=\"1\"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t>Note </w:t></w:r>"
        "<w:hyperlink r:id=\"rId1\"><w:r><w:t>link</w:t></w:r></w:hyperlink></w:p></w:footnote>");
    // Extents are in English Metric Units, 914400 to the inch: 1371600 / 914400 gives the width
    // 1.5in, and 914400 gives the height 1.0in. The two spaces in the description fold into one in
    // the alternative text.
    const std::string drawing =
        "<w:r><w:drawing><wp:inline><wp:extent cx=\"1371600\" cy=\"914400\"/><wp:docPr id=\"1\" descr=\"A  cat\"/>"
        "<a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"rIdImg\"/></pic:blipFill></pic:pic>"
        "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
    // The reference to note 9 has no footnote behind it and has to vanish without failing the
    // read, so the first paragraph ends after note 1.
    const std::string body = runs_para("<w:r><w:t>See</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r>"
                                       "<w:r><w:footnoteReference w:id=\"9\"/></w:r>") +
                             runs_para(drawing) +
                             runs_para("<w:r><w:pict><v:shape><v:imagedata r:id=\"rIdEmf\"/></v:shape></w:pict></w:r>");
    Result<ReadResult> r = read(package({
        {"word/document.xml", document_xml(body)},
        {"word/_rels/document.xml.rels",
         rels_xml({{"rId1", "document-link-is-not-this.html"}, {"rIdImg", "media/image1.png"}, {"rIdEmf", "../media/x.EMF"}})},
        {"word/footnotes.xml", notes},
        {"word/_rels/footnotes.xml.rels", rels_xml({{"rId1", "http://note.example/"}})},
        {"word/media/image1.png", "PNGDATA"},
        {"media/x.EMF", "EMFDATA"},
    }));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(inline_dump::dump(r->document.blocks),
              R"(Para("See" note[Para("Note" sp link<http://note.example/>("link"))]) )"
              R"(Para(img{width="1.5in" height="1.0in"}<media/image1.png>("A" sp "cat")) )"
              R"(Para(img<media/x.EMF>()))");
    // Media keys are relative to the main document's folder where the part lies inside it:
    // word/media/image1.png is kept as media/image1.png. The other picture climbs out with
    // "../media/x.EMF" and lands on media/x.EMF at the package root. These are the same names the
    // images carry in the dump, and the two have to agree for an image to find its bytes.
    ASSERT_EQ(r->media.size(), 2u);
    EXPECT_EQ(r->media.at("media/image1.png").data, Bytes({'P', 'N', 'G', 'D', 'A', 'T', 'A'}));
    // The bytes are placeholder words and no real image data, so the type can only come from the
    // file name. The upper-case .EMF shows that the extension's case doesn't matter.
    EXPECT_EQ(r->media.at("media/image1.png").mime_type, SmallString("image/png"));
    EXPECT_EQ(r->media.at("media/x.EMF").mime_type, SmallString("image/x-emf"));
}

// Writes tcPr first, where the schema wants it, and only when there are properties to hold. The
// content has to be block-level XML, such as the result of para().
std::string cell(std::string_view content, std::string_view properties = "") {
    std::string out = "<w:tc>";
    if (!properties.empty()) out.append("<w:tcPr>").append(properties).append("</w:tcPr>");
    return out.append(content).append("</w:tc>");
}

// Covers how rows, grid and merges turn into a table. A cell with a single paragraph becomes
// Plain, while one with two keeps both as Para. Without a grid the widest row sets the number of
// columns and they get no width. A table without rows gives no block at all.
TEST(DocxTables, Structure) {
    const std::string grid3 = "<w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>";
    const std::string row3 = "<w:tr>" + cell(para("a")) + cell(para("b")) + cell(para("c")) + "</w:tr>";
    // An element without w:val counts as on, so this marks a header row. The same element with
    // "false" switches it off, which sends the third row of the header case to the body.
    const std::string header = "<w:trPr><w:tblHeader/></w:trPr>";
    // In the spans case the grid has three columns. "a" takes the first, so "b", which asks for
    // three, has room for two and is cut to that. In the next row the cell that continues the
    // merge is left out, and "c" and "d" fill the second and third columns.
    run_cases({
        {"look header, relative widths",
         "<w:tbl><w:tblPr><w:tblLook w:val=\"04A0\"/></w:tblPr>" + grid3 + row3 + row3 + "</w:tbl>",
         R"(Tablecap[]cols[D:214 D:214 D:214]head[(Plain("a") | Plain("b") | Plain("c"))]body[(Plain("a") | Plain("b") | Plain("c"))]foot[])"},
        {"header rows lead; tblHeader false is off",
         "<w:tbl><w:tr>" + header + cell(para("h1")) + "</w:tr><w:tr>" + header + cell(para("h2")) +
             "</w:tr><w:tr><w:trPr><w:tblHeader w:val=\"false\"/></w:trPr>" + cell(para("b")) + "</w:tr></w:tbl>",
         R"(Tablecap[]cols[D]head[(Plain("h1")) (Plain("h2"))]body[(Plain("b"))]foot[])"},
        {"spans",
         "<w:tbl>" + grid3 + "<w:tr>" + cell(para("a"), "<w:vMerge w:val=\"restart\"/>") +
             cell(para("b"), "<w:gridSpan w:val=\"3\"/>") + "</w:tr><w:tr>" + cell(para(""), "<w:vMerge/>") +
             cell(para("c")) + cell(para("d")) + "</w:tr></w:tbl>",
         R"(Tablecap[]cols[D:214 D:214 D:214]head[]body[(Plain("a") | Plain("b")) (Plain("c") | Plain("d"))]foot[])"},
        {"columns from the widest row, two paragraphs stay",
         "<w:tbl><w:tr>" + cell(para("a") + para("b")) + "</w:tr><w:tr>" + cell(para("c")) + cell(para("d")) + "</w:tr></w:tbl>",
         R"(Tablecap[]cols[D D]head[]body[(Para("a") Para("b")) (Plain("c") | Plain("d"))]foot[])"},
        {"no rows, no table", "<w:tbl>" + grid3 + "</w:tbl>", ""},
    });
    // The first row is a header by the look's bit or, when the bit is clear, by its firstRow switch.
    const std::string two = "<w:tr>" + cell(para("h")) + "</w:tr><w:tr>" + cell(para("b")) + "</w:tr></w:tbl>";
    // The string two holds the rows and the closing tag, so each case supplies the opening of the
    // table with its look. In 04A0 the first-row bit, 0x0020, is set and the first row becomes the
    // header. In 0000 it is clear and firstRow decides, with 1 and "on" both meaning yes. When
    // both say no, the two rows go to the body.
    run_cases({
        {"val 04A0", "<w:tbl><w:tblPr><w:tblLook w:val=\"04A0\"/></w:tblPr>" + two,
         R"(Tablecap[]cols[D]head[(Plain("h"))]body[(Plain("b"))]foot[])"},
        {"val 0000, firstRow 1", "<w:tbl><w:tblPr><w:tblLook w:val=\"0000\" w:firstRow=\"1\"/></w:tblPr>" + two,
         R"(Tablecap[]cols[D]head[(Plain("h"))]body[(Plain("b"))]foot[])"},
        {"firstRow on alone", "<w:tbl><w:tblPr><w:tblLook w:firstRow=\"on\"/></w:tblPr>" + two,
         R"(Tablecap[]cols[D]head[(Plain("h"))]body[(Plain("b"))]foot[])"},
        {"val 0000, firstRow 0", "<w:tbl><w:tblPr><w:tblLook w:val=\"0000\" w:firstRow=\"0\"/></w:tblPr>" + two,
         R"(Tablecap[]cols[D]head[]body[(Plain("h")) (Plain("b"))]foot[])"},
    });
    // Row and column spans and alignment as numbers.
    Result<ReadResult> r = read(package({{"word/document.xml",
                                          document_xml("<w:tbl>" + grid3 + "<w:tr>" +
                                                       cell(para("a", "<w:jc w:val=\"center\"/>"), "<w:vMerge w:val=\"restart\"/>") +
                                                       cell(para("b"), "<w:gridSpan w:val=\"3\"/>") + "</w:tr><w:tr>" +
                                                       cell(para(""), "<w:vMerge/>") + cell(para("c")) + cell(para("d")) +
                                                       "</w:tr><w:tr>" + cell(para("e"), "<w:vMerge/>") + "</w:tr></w:tbl>")}}));
    // The dump doesn't show spans or cell alignment, so the numbers are read from the table
    // itself.
    ASSERT_TRUE(r.ok());
    const Table& t = *r->document.blocks.front().as<Block::Table>().table;
    const Cell& merged = t.bodies[0].body_rows[0].cells[0];
    // The merge starts in row one and two more cells continue it, which makes three rows. The last
    // of them holds the text "e", which belongs to a continued cell and so doesn't appear.
    EXPECT_EQ(merged.row_span, 3);
    EXPECT_EQ(merged.alignment, Alignment::Center);
    // The column takes its alignment from the cell in the first row, whose paragraph is centred.
    EXPECT_EQ(t.column_specs[0].alignment, Alignment::Center);
    // The cell asks for three columns but starts at the second of three, so its span is cut to
    // two.
    EXPECT_EQ(t.bodies[0].body_rows[0].cells[1].column_span, 2);
    // The third row's single cell was taken up by the merge. The row stays with no cells of its
    // own, because the span of three above counts it.
    EXPECT_TRUE(t.bodies[0].body_rows[2].cells.empty());
    // Wide grids divide by their own width.
    Result<ReadResult> wide = read(package({{"word/document.xml",
                                             document_xml("<w:tbl><w:tblGrid><w:gridCol w:w=\"4000\"/><w:gridCol w:w=\"4000\"/>"
                                                          "<w:gridCol w:w=\"4000\"/></w:tblGrid>" + row3 + "</w:tbl>")}}));
    ASSERT_TRUE(wide.ok());
    // The three columns of 4000 add up to 12000, and each gets 4000 / 12000, a third. The narrower
    // grid of 2000 each doesn't fill the width: its columns show as D:214 in the cases above, less
    // than a third.
    EXPECT_DOUBLE_EQ(wide->document.blocks.front().as<Block::Table>().table->column_specs[0].width.fraction, 1.0 / 3.0);
}

}  // namespace
}  // namespace varne
