// DOCX input through the C interface: the main paths into gfm and html, the read errors, and
// what our own DOCX writer made read back.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "tests/capi/convert_support.h"
#include "tests/varne-readers/damaged_package.h"
#include "tests/varne-readers/pdflatex_run.h"
#include "tests/varne-readers/docx/docx_test_support.h"
#include "varne-core/unicode.h"
#include "varne-core/zip/zip_reader.h"
#include "varne-core/zip/zip_writer.h"
#include "varne-math/symbols.h"

namespace varne {
namespace {

using docx_testing::document_xml;
using docx_testing::package;
using docx_testing::part_xml;
using package_testing::kDamagedEntryError;
using package_testing::package_with_damaged_entry;
using testing_support::convert_with;
using testing_support::unwrapped_options;
using testing_support::Converted;

const std::string kBody =
    "<w:p><w:pPr><w:pStyle w:val=\"H1\"/></w:pPr><w:r><w:t>Title</w:t></w:r></w:p>"
    "<w:p><w:r><w:t xml:space=\"preserve\">Some </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>bold</w:t></w:r>"
    "<w:r><w:t xml:space=\"preserve\"> text</w:t></w:r><w:r><w:footnoteReference w:id=\"2\"/></w:r>"
    "<w:r><w:t>, </w:t></w:r><m:oMath><m:sSup><m:e><m:r><m:t>x</m:t></m:r></m:e><m:sup><m:r><m:t>2</m:t></m:r></m:sup>"
    "</m:sSup></m:oMath><w:r><w:t>.</w:t></w:r></w:p>"
    "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>one</w:t></w:r></w:p>"
    "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>two</w:t></w:r></w:p>"
    "<w:tbl><w:tr><w:trPr><w:tblHeader/></w:trPr><w:tc><w:p><w:r><w:t>h1</w:t></w:r></w:p></w:tc>"
    "<w:tc><w:p><w:r><w:t>h2</w:t></w:r></w:p></w:tc></w:tr>"
    "<w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";

std::string sample() {
    return package({
        {"word/document.xml", document_xml(kBody)},
        {"word/styles.xml", docx_testing::styles_xml({{"H1", "<w:name w:val=\"heading 1\"/>"}})},
        {"word/numbering.xml",
         part_xml("w:numbering", "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/>"
                                 "</w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>")},
        {"word/footnotes.xml",
         part_xml("w:footnotes", "<w:footnote w:id=\"2\"><w:p><w:r><w:t>A note.</w:t></w:r></w:p></w:footnote>")},
    });
}

TEST(DocxConvert, ToGfmAndHtml) {
    Converted gfm = convert_with(sample(), unwrapped_options("docx", "gfm"));
    ASSERT_EQ(gfm.status, VARNE_STATUS_OK) << gfm.error;
    EXPECT_EQ(gfm.text,
              "# Title\n\nSome **bold** text[^1], $x^{2}$.\n\n- one\n\n- two\n\n| h1  | h2  |\n|-----|-----|\n| a   | b   |\n\n"
              "[^1]: A note.\n");
    Converted html = convert_with(sample(), unwrapped_options("docx", "html"));
    ASSERT_EQ(html.status, VARNE_STATUS_OK) << html.error;
    EXPECT_NE(html.text.find("<h1 id=\"title\">Title</h1>"), std::string::npos) << html.text;
    EXPECT_NE(html.text.find("<strong>bold</strong>"), std::string::npos) << html.text;
}

TEST(DocxConvert, ReadErrors) {
    Converted garbage = convert_with("not a zip", unwrapped_options("docx", "gfm"));
    EXPECT_EQ(garbage.status, VARNE_STATUS_READ_ERROR);
    EXPECT_EQ(garbage.error.rfind("container error: corrupt zip archive: ", 0), 0u) << garbage.error;
    // Notes that cite themselves ten times would copy about 10^8 notes.
    const std::string bomb = package({
        {"word/document.xml", document_xml("<w:p><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>")},
        {"word/footnotes.xml",
         part_xml("w:footnotes", "<w:footnote w:id=\"1\"><w:p>" +
                                     [] {
                                         std::string refs;
                                         for (int i = 0; i < 10; ++i) refs += "<w:r><w:footnoteReference w:id=\"1\"/></w:r>";
                                         return refs;
                                     }() +
                                     "</w:p></w:footnote>")},
    });
    Converted r = convert_with(bomb, unwrapped_options("docx", "gfm"));
    EXPECT_EQ(r.status, VARNE_STATUS_READ_ERROR);
    EXPECT_EQ(r.error, "container error: copied notes would insert more than 10000000 nodes into the document");
    // A package without a main document, or whose main document is no XML, is refused.
    Converted empty = convert_with(package({{"x", "y"}}), unwrapped_options("docx", "gfm"));
    EXPECT_EQ(empty.status, VARNE_STATUS_READ_ERROR);
    EXPECT_EQ(empty.error, "container error: could not find word/document.xml");
    Converted not_xml = convert_with(package({{"word/document.xml", "not xml at all"}}), unwrapped_options("docx", "gfm"));
    EXPECT_EQ(not_xml.status, VARNE_STATUS_READ_ERROR);
    EXPECT_EQ(not_xml.error, "container error: word/document.xml is not well-formed XML");
}

// Parts are inflated only when the reader looks them up: a damaged entry the document never
// uses is no error, a damaged part it reads fails the package.
TEST(DocxConvert, DamagedEntriesFailOnlyWhenRead) {
    struct Case {
        const char* damaged;
        std::string_view error;  // empty: the document reads as usual
    };
    const Case cases[] = {
        {"word/media/unused.png", ""},
        {"customXml/item1.xml", ""},
        {"word/document.xml", kDamagedEntryError},
        {"word/styles.xml", kDamagedEntryError},
        {"word/footnotes.xml", kDamagedEntryError},
    };
    for (const Case& c : cases) {
        const std::map<std::string, std::string> parts = {
            {"word/document.xml", document_xml("<w:p><w:pPr><w:pStyle w:val=\"H1\"/></w:pPr><w:r><w:t>Title</w:t></w:r></w:p>")},
            {"word/styles.xml", docx_testing::styles_xml({{"H1", "<w:name w:val=\"heading 1\"/>"}})},
            {"word/footnotes.xml", part_xml("w:footnotes", "")},
        };
        Converted r = convert_with(package_with_damaged_entry(parts, c.damaged), unwrapped_options("docx", "gfm"));
        if (c.error.empty()) {
            EXPECT_EQ(r.status, VARNE_STATUS_OK) << c.damaged << ": " << r.error;
            EXPECT_EQ(r.text, "# Title\n") << c.damaged;
        } else {
            EXPECT_EQ(r.status, VARNE_STATUS_READ_ERROR) << c.damaged;
            EXPECT_EQ(r.error, c.error) << c.damaged;
        }
    }
}

// The styles of one document never carry over to the next one read on the thread, whether
// their parts differ in content (here of the same length) or only in how the archive stores
// them.
TEST(DocxConvert, EachDocumentReadsItsOwnStyles) {
    const std::string body = document_xml("<w:p><w:pPr><w:pStyle w:val=\"S\"/></w:pPr><w:r><w:t>Text</w:t></w:r></w:p>");
    const std::string heading = docx_testing::styles_xml({{"S", "<w:name w:val=\"heading 2\"/>"}});
    const std::string lower = docx_testing::styles_xml({{"S", "<w:name w:val=\"heading 3\"/>"}});
    const auto stored_package = [&](const std::string& styles) {
        return package({{"word/document.xml", body}, {"word/styles.xml", styles}}, true);
    };
    const struct {
        std::string docx;
        const char* gfm;
    } reads[] = {
        {package({{"word/document.xml", body}, {"word/styles.xml", heading}}), "## Text\n"},
        {package({{"word/document.xml", body}, {"word/styles.xml", heading}}), "## Text\n"},
        {package({{"word/document.xml", body}, {"word/styles.xml", lower}}), "### Text\n"},
        {stored_package(heading), "## Text\n"},
        {stored_package(lower), "### Text\n"},
        {package({{"word/document.xml", body}}), "Text\n"},
        {package({{"word/document.xml", body}, {"word/styles.xml", heading}}), "## Text\n"},
    };
    for (const auto& r : reads) {
        Converted c = convert_with(r.docx, unwrapped_options("docx", "gfm"));
        ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
        EXPECT_EQ(c.text, r.gfm);
    }
}

// The same for numbering: a part read before gives the same lists again, with the start its
// instance overrides, and a document never gets the lists of a part it does not hold (without
// one, its numbered paragraphs are bullet items).
TEST(DocxConvert, EachDocumentReadsItsOwnNumbering) {
    const std::string body = document_xml(
        "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"7\"/></w:numPr></w:pPr><w:r><w:t>one</w:t></w:r></w:p>"
        "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"7\"/></w:numPr></w:pPr><w:r><w:t>two</w:t></w:r></w:p>");
    // Instances before the abstract numbering they name, as a part may order them.
    const auto numbering = [](const char* format) {
        return part_xml("w:numbering", std::string("<w:num w:numId=\"7\"><w:abstractNumId w:val=\"3\"/><w:lvlOverride "
                                                   "w:ilvl=\"0\"><w:startOverride w:val=\"4\"/></w:lvlOverride></w:num>"
                                                   "<w:abstractNum w:abstractNumId=\"3\"><w:lvl w:ilvl=\"0\"><w:start "
                                                   "w:val=\"1\"/><w:numFmt w:val=\"") +
                                           format + "\"/><w:lvlText w:val=\"%1.\"/></w:lvl></w:abstractNum>");
    };
    const std::string decimal = numbering("decimal");
    const std::string bullet = numbering("bullet");
    const auto stored_package = [&](const std::string& part) {
        return package({{"word/document.xml", body}, {"word/numbering.xml", part}}, true);
    };
    const struct {
        std::string docx;
        const char* gfm;
    } reads[] = {
        {package({{"word/document.xml", body}, {"word/numbering.xml", decimal}}), "4.  one\n\n5.  two\n"},
        {package({{"word/document.xml", body}, {"word/numbering.xml", decimal}}), "4.  one\n\n5.  two\n"},
        {package({{"word/document.xml", body}, {"word/numbering.xml", bullet}}), "- one\n\n- two\n"},
        {stored_package(decimal), "4.  one\n\n5.  two\n"},
        {package({{"word/document.xml", body}}), "- one\n\n- two\n"},
        {package({{"word/document.xml", body}, {"word/numbering.xml", decimal}}), "4.  one\n\n5.  two\n"},
    };
    for (const auto& r : reads) {
        Converted c = convert_with(r.docx, unwrapped_options("docx", "gfm"));
        ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
        EXPECT_EQ(c.text, r.gfm);
    }
}

// Markdown through our DOCX writer and back keeps what the format holds.
TEST(DocxConvert, ReadsWhatOurWriterWrites) {
    const std::string markdown =
        "# Head *one*\n\nPara with **strong**, *em*, ~~del~~, `code` and math $a_{i}$.\n\n"
        "1. first\n2. second\n   - nested\n\n> quoted\n\n```\ncode line 1\ncode line 2\n```\n\n"
        "| a | b |\n|---|---|\n| 1 | 2 |\n\nNote[^n].\n\n[^n]: The note.\n";
    Converted docx = convert_with(markdown, unwrapped_options("gfm+tex_math_dollars", "docx"));
    ASSERT_EQ(docx.status, VARNE_STATUS_OK) << docx.error;
    Converted back = convert_with(docx.text, unwrapped_options("docx", "gfm"));
    ASSERT_EQ(back.status, VARNE_STATUS_OK) << back.error;
    for (const char* piece : {"# Head *one*", "**strong**", "*em*", "~~del~~", "`code`", "$a_{i}$", "1.  first",
                              "2.  second", "    - nested", "> quoted", "    code line 1\n    code line 2", "| 1   | 2   |",
                              "Note[^1]", "[^1]: The note."})
        EXPECT_NE(back.text.find(piece), std::string::npos) << piece << "\n" << back.text;
}

// Markdown through our DOCX writer and back: each structure comes back as it went in.
TEST(DocxConvert, RoundTripKeepsTheStructure) {
    struct Case {
        const char* name;
        const char* from;
        std::string markdown;
        std::string gfm;
    };
    const Case cases[] = {
        {"title block is metadata", "markdown", "---\ntitle: T\nauthor: A\nabstract: Ab.\n---\n\nx\n", "x\n"},
        {"links are not underlined", "markdown", "[link](http://x.org) and **bold [l](u) `c` end**\n",
         "[link](http://x.org) and **bold [l](u) `c` end**\n"},
        {"figure of an unavailable image", "markdown", "![The caption](http://remote.example/i.png)\n",
         "<figure>\n<a href=\"http://remote.example/i.png\">The caption</a>\n<figcaption><p>The caption</p></figcaption>\n"
         "</figure>\n"},
        // A picture the writer cannot load keeps its address as a link; inside a link, which
        // holds no other, only its description stays.
        {"unavailable images", "gfm",
         "See ![a picture](https://e.org/p.png) and ![](pics/none.png), *![em](u.png)*.\n\n"
         "[![Badge](https://b.org/b.svg)](https://ci.org/x)\n",
         "See [a picture](https://e.org/p.png) and [pics/none.png](pics/none.png), *[em](u.png)*.\n\n"
         "[Badge](https://ci.org/x)\n"},
        {"code blocks in a row", "markdown", "```\na\n```\n\n```\nb\n```\n", "    a\n\n```\nb\n```\n"},
        {"item with more paragraphs", "markdown", "- a\n\n  more\n\n  - inner\n\n  last\n\n- b\n",
         "- a\n\n  more\n\n  - inner\n\n  last\n\n- b\n"},
        {"code in an item", "markdown", "- a\n\n  ```\n  code\n  ```\n\n  after\n\n- b\n",
         "- a\n\n      code\n\n  after\n\n- b\n"},
        {"task list", "gfm", "- [ ] open\n- [x] done\n", "- [ ] open\n- [x] done\n"},
        {"link to a heading with a long identifier", "markdown",
         "# A heading whose identifier is longer than forty\n\n[to](#a-heading-whose-identifier-is-longer-than-forty) "
         "[away](#an-identifier-of-no-heading-longer-than-forty)\n",
         "# A heading whose identifier is longer than forty\n\n[to](#a-heading-whose-identifier-is-longer-than-forty) "
         "[away](#an-identifier-of-no-heading-longer-than-forty)\n"},
        {"links to headings keep their targets", "gfm",
         "## vcbuild.bat\n\nsee [x](#vcbuildbat)\n\n### --flag=value\n\n[y](#--flagvalue)\n",
         "## vcbuild.bat\n\nsee [x](#vcbuildbat)\n\n### --flag=value\n\n[y](#--flagvalue)\n"},
        {"spaces at the ends of a link's text", "gfm", "check the [archives ](https://e.com/)and the[ db](#d)\n",
         "check the [archives](https://e.com/) and the [db](#d)\n"},
        {"quotation in a list item", "gfm", "- a\n  > q1\n  >\n  > q2\n- b\n", "- a\n  > q1\n  >\n  > q2\n- b\n"},
        {"lists in a quotation", "gfm", "> q1\n>\n> - a\n> - b\n>   1. c\n>\n> q2\n\n- d\n",
         "> q1\n>\n> - a\n> - b\n>   1.  c\n>\n> q2\n\n- d\n"},
        {"loose list in a quotation", "gfm", "> 1. a\n>\n>    more\n>\n> 2. b\n",
         "> 1.  a\n>\n>     more\n>\n> 2.  b\n"},
    };
    for (const Case& c : cases) {
        Converted docx = convert_with(c.markdown, unwrapped_options(c.from, "docx"));
        ASSERT_EQ(docx.status, VARNE_STATUS_OK) << c.name << ": " << docx.error;
        Converted back = convert_with(docx.text, unwrapped_options("docx", "gfm"));
        ASSERT_EQ(back.status, VARNE_STATUS_OK) << c.name << ": " << back.error;
        EXPECT_EQ(back.text, c.gfm) << c.name;
    }
}

// A document of one formula per character of the math vocabulary, each character between two
// letters, as Office Math runs.
std::string every_math_character() {
    std::string body;
    for (const auto& [c, name] : tex_name_map().entries()) {
        std::string text = "x";
        unicode::append_utf8(text, c);
        text += 'y';
        body += "<w:p><m:oMath><m:r><m:t>" + text + "</m:t></m:r></m:oMath></w:p>";
    }
    return package({{"word/document.xml", document_xml(body)}});
}

// Every character of the math vocabulary read from Office Math is TeX that pdflatex compiles in
// our LaTeX template: a name LaTeX defines, a form it defines, or the character, which the
// template sets up.
TEST(DocxConvert, MathCharactersReadAsLatexThatCompiles) {
    if (!pdflatex_run::pdflatex_installed()) GTEST_SKIP() << "pdflatex is not installed";
    ConvertOptions options = unwrapped_options("docx", "latex");
    options.standalone = 1;
    Converted latex = convert_with(every_math_character(), options);
    ASSERT_EQ(latex.status, VARNE_STATUS_OK) << latex.error;
    for (const char* undefined : {"\\Alpha", "\\omicron", "\\coloneq", "\\nsubset", "\\llbracket"})
        EXPECT_EQ(latex.text.find(std::string(undefined) + ' '), std::string::npos) << undefined;
    EXPECT_EQ(pdflatex_run::pdflatex_failure("office-math", latex.text), "") << "see the log";
}

// What the reader makes of those characters our own math engine reads again: written to DOCX,
// every formula is Office Math, none falls back to its TeX text.
TEST(DocxConvert, MathCharactersReadBackIntoOfficeMath) {
    Converted docx = convert_with(every_math_character(), unwrapped_options("docx", "docx"));
    ASSERT_EQ(docx.status, VARNE_STATUS_OK) << docx.error;
    Result<std::vector<ZipEntry>> entries = parse_zip_archive(docx.text);
    ASSERT_TRUE(entries.ok());
    std::string document;
    for (const ZipEntry& entry : *entries)
        if (entry.name == "word/document.xml") document.assign(entry.data.begin(), entry.data.end());
    std::size_t formulas = 0;
    for (std::size_t at = document.find("<m:oMath>"); at != std::string::npos; at = document.find("<m:oMath>", at + 1))
        ++formulas;
    EXPECT_EQ(formulas, tex_name_map().size());
    EXPECT_EQ(document.find('$'), std::string::npos);
}

}  // namespace
}  // namespace varne
