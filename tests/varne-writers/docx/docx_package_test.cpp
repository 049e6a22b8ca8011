// The DOCX package as a whole: entries and their order, relationships of every part, the parts
// a reference document replaces, document properties and numbering definitions.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "docx_test_support.h"
#include "varne-core/zip/zip_writer.h"
#include "varne-highlight/syntax_registry.h"
#include "varne-highlight/theme.h"

namespace varne::docx_test {
namespace {

// Builds whole packages and compares their entry names and XML text with literal strings, so
// whitespace and attribute order count. Most tests pass a hand-made Document to build, which
// reports a failed conversion itself; the style check starts from Markdown to reach many
// constructs at once, and the failure test calls the writer directly because it needs the error.
// Each test sets up its own document and options, and several compare against a second package
// built with defaults.
TEST(DocxPackage, EmptyDocumentHasEveryFixedEntryInOrder) {
    const Package package = build(Document{});
    const std::vector<std::string> expected = {
        "[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/_rels/footnotes.xml.rels",
        "word/_rels/comments.xml.rels", "word/document.xml", "word/footnotes.xml", "word/comments.xml",
        "word/numbering.xml", "word/styles.xml", "word/settings.xml", "word/webSettings.xml", "word/fontTable.xml",
        "word/theme/theme1.xml", "docProps/core.xml", "docProps/app.xml", "docProps/custom.xml"};
    // Comparing the whole vector also catches an extra or repeated entry.
    EXPECT_EQ(package.names(), expected);
    const std::string footnotes = package.part("word/footnotes.xml");
    EXPECT_NE(footnotes.find("<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator "
                             "/></w:r></w:p></w:footnote><w:footnote w:type=\"separator\" w:id=\"-1\">"),
              std::string::npos);
    // The trailing space in the needle keeps the root element w:footnotes from being counted, and
    // the same holds for w:comments below.
    EXPECT_EQ(count(footnotes, "<w:footnote "), 2u);
    EXPECT_EQ(count(package.part("word/comments.xml"), "<w:comment "), 0u);
    const std::string numbering = package.part("word/numbering.xml");
    // Even a document without lists carries one abstract definition, 990, and the instance 1000
    // that points to it.
    EXPECT_EQ(count(numbering, "<w:abstractNum "), 1u);
    EXPECT_NE(numbering.find("<w:nsid w:val=\"0000A990\" />"), std::string::npos);
    EXPECT_NE(numbering.find("<w:num w:numId=\"1000\"><w:abstractNumId w:val=\"990\" /></w:num>"), std::string::npos);
    EXPECT_EQ(package.body(), "");
    // Absent metadata still yields empty elements. With no timestamp set, the creation date is a
    // fixed one, second 1 of Unix time, and not the current time.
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
    // The paragraph names no custom style, so even word/styles.xml must match; a document with
    // custom styles adds definitions there.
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
    // The assertion ends the test before the double dereference below, which needs both a
    // successful result and a theme inside it.
    ASSERT_TRUE(theme.ok() && theme->has_value());
    options.highlight_theme = std::make_shared<const HighlightTheme>(**theme);
    const std::string styles = build(Document{}, options).part("word/styles.xml");
    EXPECT_NE(styles.find("  <w:style w:type=\"character\" w:styleId=\"KeywordTok\">\n    <w:name w:val=\"KeywordTok\"/>\n"
                          "    <w:basedOn w:val=\"VerbatimChar\"/>\n    <w:rPr><w:b/><w:color w:val=\"007020\"/></w:rPr>\n"),
              std::string::npos);
    // Token styles go inside the root element, so the part still has to close properly after the
    // last of them.
    EXPECT_TRUE(styles.ends_with("  </w:style>\n</w:styles>\n"));

    // The reference holds only two parts, which covers three outcomes: its styles replace the
    // whole part, token styles included, although highlighting is still on; its document.xml is
    // not used; and the theme it lacks comes from the writer's own copy.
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

TEST(DocxPackage, EveryStyleTheBodyNamesIsDefined) {
    // Each construct here is present for a style it triggers, such as the remote pictures, the
    // table caption and the refs division. Removing one makes the list of expected ids below fail.
    const Package package = convert_markdown(
        "---\ntitle: T\nsubtitle: S\nauthor: [A, B]\ndate: D\nabstract: Abs.\n---\n\n"
        "Text[^n] with [a link](https://e.com), [c]{.comment-start} a comment, [styled]{custom-style=\"My Chars\"}.\n\n"
        "![remote figure](https://e.com/x.png)\n\n![](https://e.com/y.png)\n\n"
        "| a | b |\n|---|---|\n| 1 | 2 |\n\n: A table caption\n\n"
        "Term\n:   Definition\n\n::: {custom-style=\"My Para\"}\nstyled paragraph\n:::\n\n"
        "::: {#refs}\nA reference.\n:::\n\n```c\nint x;\n```\n\n[^n]: A note.\n");
    const std::string styles = package.part("word/styles.xml");
    // Group 1 is the id a paragraph, run or table refers to; definitions use w:styleId and do not
    // match.
    const std::regex named(R"re(<w:(?:pStyle|rStyle|tblStyle) w:val="([^"]+)")re");
    std::set<std::string> used;
    for (const char* part : {"word/document.xml", "word/footnotes.xml", "word/comments.xml"}) {
        // The string needs a name of its own because the regex iterators point into it throughout
        // the loop.
        const std::string xml = package.part(part);
        for (std::sregex_iterator it(xml.begin(), xml.end(), named), end; it != end; ++it) used.insert((*it)[1]);
    }
    // This list keeps the next check meaningful: a style that is no longer used would otherwise
    // drop out of the set unnoticed. MyPara and MyChars show that ids lose the spaces of the
    // names.
    for (const char* id : {"Title", "Subtitle", "Author", "Date", "AbstractTitle", "Abstract", "ImageCaption",
                           "TableCaption", "FigureTable", "Table", "DefinitionTerm", "Definition", "Bibliography",
                           "CommentText", "CommentReference", "MyPara", "MyChars", "Hyperlink", "DataTypeTok"}) {
        EXPECT_TRUE(used.count(id)) << id;
    }
    for (const std::string& id : used) EXPECT_NE(styles.find("w:styleId=\"" + id + "\""), std::string::npos) << id;
    // Custom styles keep their names; the reader goes by them.
    EXPECT_NE(styles.find("<w:style w:type=\"paragraph\" w:customStyle=\"1\" w:styleId=\"MyPara\">\n    "
                          "<w:name w:val=\"My Para\"/>"),
              std::string::npos);
    EXPECT_NE(styles.find("<w:style w:type=\"character\" w:customStyle=\"1\" w:styleId=\"MyChars\">"), std::string::npos);
    // The default table style draws borders.
    const std::size_t table = styles.find("w:styleId=\"Table\"");
    ASSERT_NE(table, std::string::npos);
    // Both searches start at the Table style, so the borders must come before that style's own
    // end. Were there none, find would return npos, the largest value, and the comparison would
    // fail.
    EXPECT_LT(styles.find("<w:tblBorders>", table), styles.find("</w:style>", table));
}

TEST(DocxPackage, ReferenceDocumentThatIsNoArchiveFails) {
    WriterOptions options;
    options.reference_doc = Bytes{'n', 'o', 't', ' ', 'z', 'i', 'p'};
    Result<Bytes> result = build_docx_package(Document{}, options);
    // Asserted, not just expected, since the next line reads the error.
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
    // Comparing the complete part, root and section properties included, shows that neither option
    // leaves a trace.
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
    // 1700000000 seconds after the epoch is 2023-11-14T22:13:20Z, the date expected below.
    options.timestamp = 1700000000;
    const Package package = build(document, options);
    const std::string core = package.part("docProps/core.xml");
    // Authors are joined with "; " into one creator, and the language is written between creator
    // and keywords.
    EXPECT_NE(core.find("<dc:title>A title</dc:title><dc:creator>A; B</dc:creator><dc:language>fr</dc:language>"
                        "<cp:keywords></cp:keywords><dcterms:created xsi:type=\"dcterms:W3CDTF\">2023-11-14T22:13:20Z"),
              std::string::npos);
    const std::string custom = package.part("docProps/custom.xml");
    // Property ids start at 2, as the custom properties format reserves 0 and 1. Only entries
    // without a place in the core properties belong here, which is why lang must be absent.
    EXPECT_NE(custom.find("pid=\"2\" name=\"date\"><vt:lpwstr>2020</vt:lpwstr>"), std::string::npos);
    EXPECT_NE(custom.find("pid=\"3\" name=\"flag\"><vt:lpwstr>true</vt:lpwstr>"), std::string::npos);
    EXPECT_EQ(custom.find("name=\"lang\""), std::string::npos);
    // The title block of the body.
    const std::string body = package.body();
    // Position 0 means that the title paragraph opens the body. Each author then gets a paragraph,
    // and the date appears here as well as among the custom properties.
    EXPECT_EQ(body.find("<w:p><w:pPr><w:pStyle w:val=\"Title\" /></w:pPr>"), 0u);
    EXPECT_EQ(count(body, "w:val=\"Author\""), 2u);
    EXPECT_EQ(count(body, "w:val=\"Date\""), 1u);
}

}  // namespace
}  // namespace varne::docx_test
