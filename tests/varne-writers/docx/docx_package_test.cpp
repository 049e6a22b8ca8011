// The DOCX package as a whole: entries and their order, relationships of every part, the parts
// a reference document replaces, document properties and numbering definitions.
#include <gtest/gtest.h>

#include "docx_test_support.h"
#include "varne-core/zip/zip_writer.h"
#include "varne-highlight/syntax_registry.h"
#include "varne-highlight/theme.h"

namespace varne::docx_test {
namespace {

TEST(DocxPackage, EmptyDocumentHasEveryFixedEntryInOrder) {
    const Package package = build(Document{});
    const std::vector<std::string> expected = {
        "[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/_rels/footnotes.xml.rels",
        "word/_rels/comments.xml.rels", "word/document.xml", "word/footnotes.xml", "word/comments.xml",
        "word/numbering.xml", "word/styles.xml", "word/settings.xml", "word/webSettings.xml", "word/fontTable.xml",
        "word/theme/theme1.xml", "docProps/core.xml", "docProps/app.xml", "docProps/custom.xml"};
    EXPECT_EQ(package.names(), expected);
    const std::string footnotes = package.part("word/footnotes.xml");
    EXPECT_NE(footnotes.find("<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator "
                             "/></w:r></w:p></w:footnote><w:footnote w:type=\"separator\" w:id=\"-1\">"),
              std::string::npos);
    EXPECT_EQ(count(footnotes, "<w:footnote "), 2u);
    EXPECT_EQ(count(package.part("word/comments.xml"), "<w:comment "), 0u);
    const std::string numbering = package.part("word/numbering.xml");
    EXPECT_EQ(count(numbering, "<w:abstractNum "), 1u);
    EXPECT_NE(numbering.find("<w:nsid w:val=\"0000A990\" />"), std::string::npos);
    EXPECT_NE(numbering.find("<w:num w:numId=\"1000\"><w:abstractNumId w:val=\"990\" /></w:num>"), std::string::npos);
    EXPECT_EQ(package.body(), "");
    const std::string core = package.part("docProps/core.xml");
    EXPECT_NE(core.find("<dc:title></dc:title><dc:creator></dc:creator><cp:keywords></cp:keywords>"
                        "<dcterms:created xsi:type=\"dcterms:W3CDTF\">1970-01-01T00:00:01Z</dcterms:created>"),
              std::string::npos);
}

TEST(DocxPackage, StoredPartsAreTheSameInEveryPackage) {
    Document one;
    one.blocks.push_back(para(words("some text")));
    const Package a = build(Document{});
    const Package b = build(one);
    for (std::string_view name : {"word/settings.xml", "word/webSettings.xml", "word/fontTable.xml", "word/theme/theme1.xml",
                                  "word/styles.xml"}) {
        EXPECT_EQ(a.part(name), b.part(name)) << name;
    }
    EXPECT_NE(a.part("word/styles.xml").find("w:styleId=\"FootnoteReference\""), std::string::npos);
}

TEST(DocxPackage, HighlightingAddsTokenStylesUnlessTheReferenceHasStyles) {
    WriterOptions options;
    options.highlighter = std::make_shared<SyntaxRegistry>();
    Result<std::optional<HighlightTheme>> theme = theme_by_name("pygments");
    ASSERT_TRUE(theme.ok() && theme->has_value());
    options.highlight_theme = std::make_shared<const HighlightTheme>(**theme);
    const std::string styles = build(Document{}, options).part("word/styles.xml");
    EXPECT_NE(styles.find("  <w:style w:type=\"character\" w:styleId=\"KeywordTok\">\n    <w:name w:val=\"KeywordTok\"/>\n"
                          "    <w:basedOn w:val=\"VerbatimChar\"/>\n    <w:rPr><w:b/><w:color w:val=\"007020\"/></w:rPr>\n"),
              std::string::npos);
    EXPECT_TRUE(styles.ends_with("  </w:style>\n</w:styles>\n"));

    ZipWriter reference;
    ASSERT_TRUE(zip_add_deflated(reference, "word/styles.xml", std::string_view("<styles from the reference/>")).ok());
    ASSERT_TRUE(zip_add_stored(reference, "word/document.xml", std::string_view("ignored")).ok());
    Result<Bytes> reference_bytes = zip_finish(std::move(reference));
    ASSERT_TRUE(reference_bytes.ok());
    options.reference_doc = *reference_bytes;
    const Package package = build(Document{}, options);
    EXPECT_EQ(package.part("word/styles.xml"), "<styles from the reference/>");
    EXPECT_EQ(package.part("word/theme/theme1.xml"), build(Document{}).part("word/theme/theme1.xml"));
    EXPECT_NE(package.part("word/document.xml"), "ignored");
}

TEST(DocxPackage, ReferenceDocumentThatIsNoArchiveFails) {
    WriterOptions options;
    options.reference_doc = Bytes{'n', 'o', 't', ' ', 'z', 'i', 'p'};
    Result<Bytes> result = build_docx_package(Document{}, options);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), ConvertError::Container);
}

TEST(DocxPackage, ContentsAndNumberingOptionsLeaveTheBodyAlone) {
    // The package has no field for a table of contents and numbers no headings itself.
    Document document;
    document.blocks.push_back(Block::Header{1, Attr{"intro", {}, {}}, words("Intro")});
    document.blocks.push_back(para(words("text")));
    WriterOptions options;
    options.toc = true;
    options.number_sections = true;
    EXPECT_EQ(build(document, options).part("word/document.xml"), build(document).part("word/document.xml"));
}

TEST(DocxPackage, MetadataGoesToCoreAndCustomProperties) {
    Document document;
    document.meta.emplace("title", MetaValue::Inlines{words("A title")});
    document.meta.emplace("author", MetaValue::List{{MetaValue::Text{"A"}, MetaValue::Text{"B"}}});
    document.meta.emplace("lang", MetaValue::Text{"fr"});
    document.meta.emplace("date", MetaValue::Text{"2020"});
    document.meta.emplace("flag", MetaValue::Bool{true});
    WriterOptions options;
    options.timestamp = 1700000000;
    const Package package = build(document, options);
    const std::string core = package.part("docProps/core.xml");
    EXPECT_NE(core.find("<dc:title>A title</dc:title><dc:creator>A; B</dc:creator><dc:language>fr</dc:language>"
                        "<cp:keywords></cp:keywords><dcterms:created xsi:type=\"dcterms:W3CDTF\">2023-11-14T22:13:20Z"),
              std::string::npos);
    const std::string custom = package.part("docProps/custom.xml");
    EXPECT_NE(custom.find("pid=\"2\" name=\"date\"><vt:lpwstr>2020</vt:lpwstr>"), std::string::npos);
    EXPECT_NE(custom.find("pid=\"3\" name=\"flag\"><vt:lpwstr>true</vt:lpwstr>"), std::string::npos);
    EXPECT_EQ(custom.find("name=\"lang\""), std::string::npos);
    // The title block of the body.
    const std::string body = package.body();
    EXPECT_EQ(body.find("<w:p><w:pPr><w:pStyle w:val=\"Title\" /></w:pPr>"), 0u);
    EXPECT_EQ(count(body, "w:val=\"Author\""), 2u);
    EXPECT_EQ(count(body, "w:val=\"Date\""), 1u);
}

}  // namespace
}  // namespace varne::docx_test
