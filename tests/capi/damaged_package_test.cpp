// Damaged packages through the C interface: a part that a DOCX, ODT or EPUB document reads and
// that is missing, cut short or no XML fails the read with a message naming it, rather than
// giving part of the document as the whole; parts a document may lack are no error.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "tests/capi/convert_support.h"
#include "varne-core/zip/zip_writer.h"

namespace varne {
namespace {

using Parts = std::map<std::string, std::string>;

// Packs the parts into one archive and returns its bytes as the input of a conversion. Failures
// are recorded with EXPECT, which lets the test go on, so a failed finish gives an empty string
// instead of reading an archive that isn't there.
std::string zip(const Parts& parts) {
    ZipWriter writer;
    // ODF and EPUB want mimetype as the first entry, stored without compression. The map's order
    // would not give that: uppercase sorts before lowercase, so "META-INF/container.xml" and
    // "Object 1/content.xml" come ahead of "mimetype". A DOCX has no such part and skips this
    // step.
    if (const auto mimetype = parts.find("mimetype"); mimetype != parts.end()) {
        EXPECT_TRUE(zip_add_stored(writer, mimetype->first, mimetype->second));
    }
    for (const auto& [name, data] : parts) {
        if (name == "mimetype") continue;
        EXPECT_TRUE(zip_add_deflated(writer, name, data));
    }
    // The writer is moved from here, so every part has to be added before this line.
    Result<Bytes> archive = zip_finish(std::move(writer));
    EXPECT_TRUE(archive.ok());
    return archive.ok() ? std::string(archive->begin(), archive->end()) : std::string();
}

// Each part is an XML document of its own and has to declare the w prefix again, so this goes into
// the root element of every WordprocessingML part below.
const std::string kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
// A default namespace, which lets the Relationship elements stand without a prefix.
const std::string kRels = "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"";
// Ends in a slash so that a bare kind completes it: adding "styles" gives the full type URI of the
// styles relationship.
const std::string kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A DOCX whose parts are reached by following relationships: _rels/.rels leads to
// word/document.xml, and that document's own relationships lead to styles, numbering and
// footnotes, with targets relative to word/. The second paragraph uses what it links to: numId 1
// resolves through w:num to abstractNum 0, a decimal list, and footnote reference 1 to "The note."
// Renaming a part means changing its Target as well.
Parts docx() {
    return {
        {"_rels/.rels", "<Relationships " + kRels + "><Relationship Id=\"rId1\" Type=\"" + kRelType +
                            "officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
        {"word/_rels/document.xml.rels",
         "<Relationships " + kRels + "><Relationship Id=\"rId1\" Type=\"" + kRelType +
             "styles\" Target=\"styles.xml\"/><Relationship Id=\"rId2\" Type=\"" + kRelType +
             "numbering\" Target=\"numbering.xml\"/><Relationship Id=\"rId3\" Type=\"" + kRelType +
             "footnotes\" Target=\"footnotes.xml\"/></Relationships>"},
        {"word/document.xml",
         "<?xml version=\"1.0\"?><w:document " + kW +
             "><w:body><w:p><w:r><w:t>First half.</w:t></w:r></w:p><w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/>"
             "<w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>Second half.</w:t></w:r><w:r>"
             "<w:footnoteReference w:id=\"1\"/></w:r></w:p></w:body></w:document>"},
        {"word/styles.xml", "<w:styles " + kW +
                                "><w:style w:type=\"paragraph\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
                                "</w:style></w:styles>"},
        {"word/numbering.xml", "<w:numbering " + kW +
                                   "><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt "
                                   "w:val=\"decimal\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId "
                                   "w:val=\"0\"/></w:num></w:numbering>"},
        {"word/footnotes.xml", "<w:footnotes " + kW +
                                   "><w:footnote w:id=\"1\"><w:p><w:r><w:t>The note.</w:t></w:r></w:p></w:footnote>"
                                   "</w:footnotes>"},
    };
}

// An ODT whose second paragraph holds both the text the test looks for and a frame. The frame's
// href "./Object 1" names a folder, and the formula is in that folder's content.xml, so the part
// is read only because the body refers to it.
Parts odt() {
    return {
        {"mimetype", "application/vnd.oasis.opendocument.text"},
        {"content.xml",
         "<?xml version=\"1.0\"?><office:document-content "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
         "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><office:body><office:text><text:p>First half.</text:p>"
         "<text:p>Second half. <draw:frame><draw:object xlink:href=\"./Object 1\"/></draw:frame></text:p>"
         "</office:text></office:body></office:document-content>"},
        {"styles.xml", "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                       "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\"><office:styles>"
                       "<style:style style:name=\"Standard\" style:family=\"paragraph\"/></office:styles>"
                       "</office:document-styles>"},
        {"Object 1/content.xml", "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><semantics><mi>x</mi>"
                                 "</semantics></math>"},
    };
}

// The body is inserted as it is, neither escaped nor checked. A caller can therefore pass markup
// with elements left open and still get a page that ends with its body and html end tags.
std::string xhtml_page(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
           "<title>c</title></head><body>" +
           body + "</body></html>\n";
}

// An EPUB read in steps: container.xml names OEBPS/content.opf, its manifest gives the chapter
// files relative to OEBPS/, and the spine puts ch1 before ch2. "Second half." is in ch2 alone, so
// a reader that silently dropped a damaged ch1 would still output it; the rows that damage ch1
// rely on the expected error to notice.
Parts epub() {
    return {
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml",
         "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
         "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
         "</rootfiles></container>"},
        {"OEBPS/content.opf",
         "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\"><metadata/><manifest>"
         "<item id=\"c1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>"
         "<item id=\"c2\" href=\"ch2.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
         "<spine><itemref idref=\"c1\"/><itemref idref=\"c2\"/></spine></package>"},
        {"OEBPS/ch1.xhtml", xhtml_page("<p>First half.</p><p>More of the first chapter.</p>")},
        {"OEBPS/ch2.xhtml", xhtml_page("<p>Second half.</p>")},
    };
}

// Rounds down, so 7 bytes leave 3. In every part built above the root's end tag is at the very
// end, so the half that is kept has lost it and cannot be well-formed XML.
std::string first_half(const std::string& text) { return text.substr(0, text.size() / 2); }

// Each row takes a fresh package, changes at most one part and converts it to plain text. The
// row's error text decides what is expected: a read error with exactly that message, or a success
// that reaches the end of the document.
TEST(DamagedPackages, PartsTheDocumentReadsAreWholeOrTheReadFails) {
    struct Case {
        const char* name;
        const char* format;
        Parts (*parts)();
        std::string part;                 // the part changed
        std::optional<std::string> data;  // its new data; none: the part is left out
        std::string error;                // empty: the document reads, "Second half." included
    };
    // Looks the part up with at(), which throws for a name the package does not have, so a
    // mistyped name cannot pass as an empty part.
    const auto cut = [](Parts (*parts)(), const std::string& name) { return first_half(parts().at(name)); };
    // An empty part name means that nothing is changed, so the {} given as data in the "whole"
    // rows is not looked at. In the other rows std::nullopt removes the part and a string replaces
    // it.
    const Case cases[] = {
        {"a whole DOCX", "docx", docx, "", {}, ""},
        {"no main document", "docx", docx, "word/document.xml", std::nullopt,
         "container error: could not find word/document.xml"},
        {"main document cut in half", "docx", docx, "word/document.xml", cut(docx, "word/document.xml"),
         "container error: word/document.xml is not well-formed XML"},
        {"styles cut short", "docx", docx, "word/styles.xml", cut(docx, "word/styles.xml"),
         "container error: word/styles.xml is not well-formed XML"},
        {"numbering cut short", "docx", docx, "word/numbering.xml", cut(docx, "word/numbering.xml"),
         "container error: word/numbering.xml is not well-formed XML"},
        {"notes cut short", "docx", docx, "word/footnotes.xml", cut(docx, "word/footnotes.xml"),
         "container error: word/footnotes.xml is not well-formed XML"},
        {"relationships cut short", "docx", docx, "word/_rels/document.xml.rels",
         cut(docx, "word/_rels/document.xml.rels"),
         "container error: word/_rels/document.xml.rels is not well-formed XML"},
        {"package relationships cut short", "docx", docx, "_rels/.rels", cut(docx, "_rels/.rels"),
         "container error: _rels/.rels is not well-formed XML"},
        // Styles, numbering and notes may be missing.
        {"no styles", "docx", docx, "word/styles.xml", std::nullopt, ""},
        {"no notes", "docx", docx, "word/footnotes.xml", std::nullopt, ""},

        {"a whole ODT", "odt", odt, "", {}, ""},
        {"content cut in half", "odt", odt, "content.xml", cut(odt, "content.xml"),
         "container error: content.xml is not well-formed XML"},
        {"styles cut short", "odt", odt, "styles.xml", cut(odt, "styles.xml"),
         "container error: styles.xml is not well-formed XML"},
        {"formula object cut short", "odt", odt, "Object 1/content.xml", cut(odt, "Object 1/content.xml"),
         "container error: Object 1/content.xml is not well-formed XML"},
        {"no styles", "odt", odt, "styles.xml", std::nullopt, ""},

        {"a whole EPUB", "epub", epub, "", {}, ""},
        {"chapter cut in half", "epub", epub, "OEBPS/ch1.xhtml", cut(epub, "OEBPS/ch1.xhtml"),
         "container error: chapter OEBPS/ch1.xhtml is not well-formed XML"},
        {"chapter missing", "epub", epub, "OEBPS/ch1.xhtml", std::nullopt,
         "container error: chapter OEBPS/ch1.xhtml not found"},
        {"package document cut short", "epub", epub, "OEBPS/content.opf", cut(epub, "OEBPS/content.opf"),
         "container error: package document OEBPS/content.opf is not well-formed XML"},
        {"container cut short", "epub", epub, "META-INF/container.xml", cut(epub, "META-INF/container.xml"),
         "container error: META-INF/container.xml is not well-formed XML"},
        // Chapters are read as HTML: one that leaves elements open inside, or one in HTML's own
        // syntax (which may leave out the end tag of html), is whole.
        {"chapter with elements left open", "epub", epub, "OEBPS/ch1.xhtml",
         xhtml_page("<p>First half.<br><img src=\"a.png\"></p>"), ""},
        {"chapter in HTML syntax", "epub", epub, "OEBPS/ch1.xhtml",
         std::string("<!DOCTYPE html><html><body><p>First half."), ""},
    };
    for (const Case& c : cases) {
        // Row names repeat between formats ("styles cut short" is there for DOCX and for ODT), so
        // the format is put in front to tell a failing row apart.
        SCOPED_TRACE(std::string(c.format) + ": " + c.name);
        // Built anew for each row, so a change made for one row does not reach the next.
        Parts parts = c.parts();
        if (!c.part.empty()) {
            // Both branches accept a name that is not in the package: the assignment would add a
            // part, and erase would do nothing and leave the package whole. A new row has to spell
            // the name just as the builder does.
            if (c.data) parts[c.part] = *c.data;
            else parts.erase(c.part);
        }
        // Plain output keeps markup out of the searched text. The helper also checks that a failed
        // call hands back a null buffer of length 0, so a damaged package gives no partial text.
        const testing_support::Converted r = testing_support::convert(zip(parts), c.format, "plain");
        if (c.error.empty()) {
            EXPECT_EQ(r.status, VARNE_STATUS_OK) << r.error;
            // This text comes last in the reading order of all three packages, so finding it shows
            // that reading did not stop partway.
            EXPECT_NE(r.text.find("Second half."), std::string::npos) << r.text;
        } else {
            // The status has to name the read stage. If the conversion succeeds after all, the
            // text printed here shows what was let through.
            EXPECT_EQ(r.status, VARNE_STATUS_READ_ERROR) << r.text;
            // Compares the whole message, so an error that names another part, or only says that
            // something failed, does not pass.
            EXPECT_EQ(r.error, c.error);
        }
    }
}

}  // namespace
}  // namespace varne
