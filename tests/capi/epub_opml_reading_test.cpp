// The EPUB and OPML readers and MathML in HTML, end to end through the C interface.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"

namespace {

using varne::testing_support::convert;
using varne::testing_support::Converted;

// Chains two conversions, Markdown to EPUB bytes and those bytes to gfm, then looks for fragments
// instead of comparing the whole text, so spacing and order between the fragments are not pinned.
TEST(EpubReading, MarkdownRoundTripKeepsTextAndStructure) {
    const std::string markdown =
        "# First\n\nSome *text* with a note[^1] and a [link](#second).\n\n- one\n- two\n\n"
        "# Second\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n[^1]: The note.\n";
    const Converted epub = convert(markdown, "markdown", "epub");
    // Stops here on failure, because the second conversion needs this one's output as its input.
    ASSERT_EQ(epub.status, VARNE_STATUS_OK) << epub.error;
    const Converted back = convert(epub.text, "epub", "gfm");
    ASSERT_EQ(back.status, VARNE_STATUS_OK) << back.error;
    // Some fragments differ from the source on purpose: the cells of "| a | b |" come back padded,
    // and the span with the chapter's path as id appears only after the trip through EPUB.
    for (std::string_view expected :
         {"# First\n", "Some *text* with a note[^1] and a [link](#second).", "- one\n- two\n", "# Second\n",
          "| a   | b   |", "[^1]: The note.", "<span id=\"text/ch001.xhtml\"></span>"}) {
        EXPECT_NE(back.text.find(expected), std::string::npos) << expected << "\n" << back.text;
    }
}

TEST(EpubReading, ErrorTexts) {
    const struct {
        std::string_view input;
        // Null when only the start of the message is checked, not its full text.
        const char* error;
    } cases[] = {
        {"not a zip archive", nullptr},
        // An empty archive: end of central directory only.
        {std::string_view("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22),
         "container error: META-INF/container.xml not found"},
    };
    for (const auto& c : cases) {
        const Converted r = convert(c.input, "epub", "gfm");
        EXPECT_EQ(r.status, 3);
        if (c.error != nullptr) {
            EXPECT_EQ(r.error, c.error);
        } else {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test that leaves the zip detail after it open.
            EXPECT_EQ(r.error.rfind("container error: corrupt zip archive: ", 0), 0u) << r.error;
        }
    }
}

TEST(OpmlReading, MainPaths) {
    // Nesting sets the heading level, so Site inside News becomes level 2. Attribute values are
    // unescaped as XML and then read as markup: "&lt;b&gt;" becomes a bold tag and "--" an en
    // dash.
    const std::string opml =
        "<?xml version=\"1.0\"?><opml version=\"2.0\"><head><title>Feeds</title></head><body>"
        "<outline text=\"News &amp; -- views\" _note=\"A *note*.\"><outline text=\"Site\" type=\"link\" url=\"http://x\"/>"
        "</outline><outline text=\"Raw &lt;b&gt;b&lt;/b&gt;\"/></body></opml>";
    const struct {
        const char* from;
        const char* to;
        std::string_view expected;
    } cases[] = {
        {"opml", "gfm", "# News & \u2013 views\n\nA *note*.\n\n## [Site](http://x)\n\n# Raw **b**\n"},
        {"opml", "html", "<h1>News &amp; \u2013 views</h1>\n<p>A <em>note</em>.</p>\n<h2><a href=\"http://x\">Site</a></h2>\n"
                         "<h1>Raw <strong>b</strong></h1>\n"},
    };
    for (const auto& c : cases) {
        const Converted r = convert(opml, c.from, c.to);
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
        EXPECT_EQ(r.text, c.expected) << c.to;
    }
    // The note opens with a metadata block whose "[" is never closed; that YAML error fails the
    // whole conversion instead of leaving the note as text.
    const Converted bad = convert("<opml><body><outline _note=\"---\na: [\n---\n\"/></body></opml>", "opml", "gfm");
    EXPECT_EQ(bad.status, 3);
    EXPECT_EQ(bad.error, "invalid document metadata: could not parse YAML metadata block");
}

TEST(MathmlReading, HtmlMathToLatex) {
    // Covers both delimiters: display="block" gives \[...\], while math without the attribute
    // gives \(...\). The percent sign must come out escaped, since a bare one starts a LaTeX
    // comment.
    const Converted r = convert(
        "<p><math display=\"block\"><munderover><mo>\u2211</mo><mrow><mi>i</mi><mo>=</mo><mn>1</mn></mrow><mi>n</mi>"
        "</munderover><msubsup><mi>x</mi><mi>i</mi><mn>2</mn></msubsup></math> and <math><mi>%</mi></math></p>",
        "html+raw_html", "latex");
    ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
    EXPECT_EQ(r.text, "\\[\\sum\\limits_{i = 1}^{n}x_{i}^{2}\\] and \\(\\%\\)\n");
}

}  // namespace
