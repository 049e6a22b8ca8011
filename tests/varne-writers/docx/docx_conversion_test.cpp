// DOCX output through the C interface: a small document in full (with the clock's dates
// masked), and the integrity of relationships and entry names of a richer one.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "docx_test_support.h"
#include "varne-core/base64.h"

namespace varne::docx_test {
namespace {

// Compares the complete body, so a change in the order of elements, the numbering or the splitting
// of runs shows up here. The title from the metadata becomes the first paragraph, and the bookmark
// of the heading spans everything after it and closes the body.
TEST(DocxConversion, SmallDocumentInFull) {
    const Package package = convert_markdown("---\ntitle: Golden\n---\n\n# Head {#h}\n\nText with *em*.[^n]\n\n- item\n\n[^n]: Note.\n");
    EXPECT_EQ(package.body(),
              "<w:p><w:pPr><w:pStyle w:val=\"Title\" /></w:pPr><w:r><w:t xml:space=\"preserve\">Golden</w:t></w:r></w:p>"
              "<w:bookmarkStart w:id=\"1\" w:name=\"h\" /><w:p><w:pPr><w:pStyle w:val=\"Heading1\" /></w:pPr><w:r><w:t "
              "xml:space=\"preserve\">Head</w:t></w:r></w:p><w:p><w:pPr><w:pStyle w:val=\"FirstParagraph\" /></w:pPr><w:r>"
              "<w:t xml:space=\"preserve\">Text with</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r><w:r><w:rPr>"
              "<w:i /><w:iCs /></w:rPr><w:t xml:space=\"preserve\">em</w:t></w:r><w:r><w:t xml:space=\"preserve\">.</w:t>"
              "</w:r><w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\" /></w:rPr><w:footnoteReference w:id=\"9\" /></w:r>"
              "</w:p><w:p><w:pPr><w:pStyle w:val=\"Compact\" /><w:numPr><w:ilvl w:val=\"0\" /><w:numId w:val=\"1001\" />"
              "</w:numPr></w:pPr><w:r><w:t xml:space=\"preserve\">item</w:t></w:r></w:p><w:bookmarkEnd w:id=\"1\" />");
    // The creation and modification times come from the clock. With both replaced by a fixed word
    // the rest can be compared exactly, including the creator and keywords, which are written even
    // when empty.
    const std::string core = std::regex_replace(package.part("docProps/core.xml"),
                                                std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"), "DATE");
    EXPECT_TRUE(core.ends_with("<dc:title>Golden</dc:title><dc:creator></dc:creator><cp:keywords></cp:keywords>"
                               "<dcterms:created xsi:type=\"dcterms:W3CDTF\">DATE</dcterms:created><dcterms:modified "
                               "xsi:type=\"dcterms:W3CDTF\">DATE</dcterms:modified></cp:coreProperties>"))
        << core;
}

TEST(DocxConversion, EveryRelationshipResolvesAndEntryNamesAreSafe) {
    // The length is given because the data contains zero bytes; without it the string would stop
    // at the first one.
    const std::string png = base64_encode(std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x02\0\0\0\x02", 24));
    // The second image has ".." where its type should name a format, to see that this does not
    // reach the name of an entry in the package.
    const std::string markdown = "A [link](https://a.example) ![i](data:image/png;base64," + png +
                                 ")[^1] and ![j](data:image/..;base64," + png +
                                 ").\n\n[^1]: In a note: [other](https://b.example) ![k](data:image/png;base64," + png +
                                 ") ![i](data:image/png;base64," + png + ")\n";
    const Package package = convert_markdown(markdown);
    // Matches the attributes through which a part refers to a relationship, for links and images
    // alike; the group captures the id.
    const std::regex used(R"re(r:(?:id|embed|link)="([^"]+)")re");
    const std::regex declared(R"re(Id="([^"]+)")re");
    for (const char* part : {"word/document.xml", "word/footnotes.xml", "word/comments.xml"}) {
        const std::string name(part);
        // Dropping the five characters of "word/" turns word/footnotes.xml into
        // word/_rels/footnotes.xml.rels. A part's ids are looked up in its own file, so one
        // declared for the body does not help a note.
        const std::string rels =
            package.part("word/_rels/" + name.substr(5) + ".rels");
        std::set<std::string> ids;
        for (std::sregex_iterator it(rels.begin(), rels.end(), declared), end; it != end; ++it) ids.insert((*it)[1]);
        const std::string xml = package.part(name);
        for (std::sregex_iterator it(xml.begin(), xml.end(), used), end; it != end; ++it) {
            EXPECT_TRUE(ids.count((*it)[1])) << name << " uses " << (*it)[1];
        }
    }
    // An entry name with "..", a backslash or a leading slash could place a file outside the
    // folder into which the package is unpacked.
    for (const std::string& entry : package.names()) {
        EXPECT_EQ(entry.find(".."), std::string::npos) << entry;
        EXPECT_EQ(entry.find('\\'), std::string::npos) << entry;
        EXPECT_FALSE(entry.starts_with('/')) << entry;
    }
    // Both images of the note are drawn there, although one has the same data as an image in the
    // body.
    EXPECT_EQ(count(package.part("word/footnotes.xml"), "<w:drawing>"), 2u);
}

}  // namespace
}  // namespace varne::docx_test
