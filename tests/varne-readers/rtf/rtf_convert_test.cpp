// RTF through the C interface: the reader is switched on and its main paths reach the writers.
#include <gtest/gtest.h>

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
