// RTF through the C interface: the reader is switched on and its main paths reach the writers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/capi/convert_support.h"

namespace varne {
namespace {

using testing_support::convert_with;

testing_support::Converted convert(std::string_view rtf, const char* to, bool standalone = false) {
    ConvertOptions options{};
    options.from = "rtf";
    options.to = to;
    options.standalone = standalone ? 1 : 0;
    options.no_wrap = 1;
    return convert_with(rtf, options);
}

constexpr std::string_view kDocument =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0"
    "{\\fonttbl{\\f0\\froman Times;}{\\f1\\fmodern Courier;}}"
    "{\\stylesheet{\\s0 Normal;}{\\s1\\outlinelevel0\\b heading 1;}}"
    "{\\*\\listtable{\\list{\\listlevel\\levelnfc0\\levelstartat1}\\listid5}}"
    "{\\*\\listoverridetable{\\listoverride\\listid5\\ls1}}"
    "{\\info{\\title Caf\\'e9 notes}{\\author Ann}}"
    "\\pard\\s1 Intro\\par"
    "\\pard Some {\\b bold} and {\\i italic} text with a "
    "{\\field{\\*\\fldinst HYPERLINK \"https://example.org/\"}{\\fldrslt link}}"
    " and a note{\\super\\chftn}{\\footnote\\pard {\\super\\chftn} The note.}.\\par"
    "\\pard\\ls1 first\\par\\ls1 second\\par"
    "\\pard\\f1 code line\\line next\\par"
    "\\pard\\trowd\\cellx1000\\cellx2000\\intbl A\\cell B\\cell\\row"
    "\\trowd\\cellx1000\\cellx2000\\intbl C\\cell D\\cell\\row"
    "\\pard End\\par}";

TEST(RtfConversion, ToMarkdown) {
    const auto r = convert(kDocument, "gfm");
    ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
    EXPECT_EQ(r.text,
              "# Intro\n\n"
              "Some **bold** and *italic* text with a [link](https://example.org/) and a note[^1].\n\n"
              "1.  first\n\n"
              "2.  second\n\n"
              "<!-- -->\n\n"
              "    code line\n    next\n\n"
              "|     |     |\n|-----|-----|\n| A   | B   |\n| C   | D   |\n\n"
              "End\n\n"
              "[^1]: The note.\n");
}

// Markdown through our RTF writer and back: lists with their nesting, start numbers and further
// paragraphs, a table with its header row, code in a cell and a link without its underline.
TEST(RtfConversion, ReadsWhatOurWriterWrites) {
    ConvertOptions to_rtf{};
    to_rtf.from = "markdown";
    to_rtf.to = "rtf";
    to_rtf.standalone = 1;
    const auto rtf = convert_with(
        "- one\n- two\n  - nested\n\n3. x\n\n   more\n4. y\n\n| a | b |\n|---|---|\n| `c` | [l](http://x.org) |\n", to_rtf);
    ASSERT_EQ(rtf.status, VARNE_STATUS_OK) << rtf.error;
    const auto back = convert(rtf.text, "gfm");
    ASSERT_EQ(back.status, VARNE_STATUS_OK) << back.error;
    EXPECT_EQ(back.text,
              "- one\n\n- two\n\n  - nested\n\n3.  x\n\n    more\n\n4.  y\n\n| a   | b                 |\n"
              "|-----|-------------------|\n| `c` | [l](http://x.org) |\n");
}

std::string data_file(const char* name) {
    std::ifstream in(std::string(VARNE_TEST_DATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Empty paragraphs between list items, as word processors write them, leave the lists as they
// are: the paragraph after one, indented to an item's text, is more of that item, and the next
// item goes on counting. Only the empty paragraph in the quote style that our writer puts before
// a quote that follows a list ends the nested items.
TEST(RtfConversion, EmptyParagraphsInLists) {
    struct Case {
        const char* name;
        std::string rtf;
        const char* gfm;
    };
    const Case cases[] = {
        // LibreOffice's RTF of a Word document: numbered steps, an empty paragraph, a note
        // indented under step one, step two. LibreOffice shows the note in step one and "2.".
        {"office file", data_file("office/list-with-blank-line.rtf"),
         "1.  Step one.\n\n    More about step one.\n\n2.  Step two.\n"},
        {"nested item continued",
         "{\\rtf1\\pard\\li360\\ls1 a\\par\\pard\\li720\\ls1\\ilvl1 b\\par\\pard\\par"
         "\\pard\\li720 more\\par\\pard\\li360\\ls1 c\\par}",
         "- a\n\n  - b\n\n    more\n\n- c\n"},
        {"quote after a nested list",
         "{\\rtf1{\\stylesheet{\\s0 Normal;}{\\s1 Block Text;}}\\pard\\li360\\ls1 a\\par"
         "\\pard\\li720\\ls1\\ilvl1 b\\par\\pard\\s1\\par\\pard\\li720 q\\par}",
         "- a\n\n  - b\n\n> q\n"},
    };
    for (const Case& c : cases) {
        const auto r = convert(c.rtf, "gfm");
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
        EXPECT_EQ(r.text, c.gfm) << c.name;
    }
}

TEST(RtfConversion, ToStandaloneHtml) {
    const auto r = convert(kDocument, "html", true);
    ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
    EXPECT_NE(r.text.find("<title>Caf\xC3\xA9 notes</title>"), std::string::npos);
    EXPECT_NE(r.text.find("<strong>bold</strong>"), std::string::npos);
    EXPECT_NE(r.text.find("<a href=\"https://example.org/\">link</a>"), std::string::npos);
}

TEST(RtfConversion, AnyBytesConvert) {
    const std::string inputs[] = {
        std::string("\0\xff\x80{\\\\}}{", 9),
        "{\\rtf1 {\\pict\\pngblip zz}{\\field}{\\footnote{\\footnote x}}\\cell\\row\\ls-5\\ilvl-9 y\\par",
        "\\'",
        "{\\*",
    };
    for (const std::string& input : inputs) {
        for (const char* to : {"gfm", "html", "docx", "rtf"}) {
            const auto r = convert(input, to);
            EXPECT_EQ(r.status, VARNE_STATUS_OK) << to << ": " << r.error;
        }
    }
}

}  // namespace
}  // namespace varne
