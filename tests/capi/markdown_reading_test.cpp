// The Markdown-family reader end to end: what a document reads as, seen through the HTML writer.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"

namespace {

using varne::testing_support::convert_with;
using varne::testing_support::Converted;

Converted to_html(std::string_view input, const char* from) {
    ConvertOptions o{};
    o.from = from;
    o.to = "html";
    return convert_with(input, o);
}

TEST(MarkdownReading, ReadsAsCommonMarkRenderersDo) {
    struct Case {
        const char* from;
        std::string_view input;
        std::string_view expected;
    } cases[] = {
        {"commonmark", "*a***a*\n", "<p><em>a</em>*<em>a</em></p>\n"},
        {"gfm", "Type $$ then `$$` here\n", "<p>Type $$ then <code>$$</code> here</p>\n"},
        {"gfm", "\u00A0a\u00A0\n", "<p>\u00A0a\u00A0</p>\n"},
        {"gfm+ascii_identifiers", "# Caf\u00E9 \u00DCber\n", "<h1 id=\"cafe-uber\">Caf\u00E9 \u00DCber</h1>\n"},
        {"markdown+ascii_identifiers", "# Caf\u00E9\n", "<h1 id=\"cafe\">Caf\u00E9</h1>\n"},
    };
    for (const Case& c : cases) {
        Converted r = to_html(c.input, c.from);
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << c.from << ": " << r.error;
        EXPECT_EQ(r.text, c.expected) << c.from << ": " << c.input;
    }
}

TEST(MarkdownReading, GridTableCellsReachTheDocumentsFootnotes) {
    Converted r = to_html("+-------+\n| a[^1] |\n+-------+\n\n[^1]: the note\n", "markdown");
    ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
    EXPECT_EQ(r.text.find("[^1]"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("doc-noteref"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("the note"), std::string::npos) << r.text;
}

// Bracket pairs nested far beyond any real document: the innermost become spans or images, the
// rest stay text, and the result converts without exhausting the stack.
TEST(MarkdownReading, DeepBracketNestingStaysText) {
    const std::size_t levels = 300000;
    std::string spans;
    std::string images;
    for (std::size_t i = 0; i < levels; ++i) {
        spans += '[';
        images += "![";
    }
    spans += 'a';
    images += 'a';
    for (std::size_t i = 0; i < levels; ++i) {
        spans += "]{.c}";
        images += "](u)";
    }
    for (const std::string* input : {&spans, &images}) {
        Converted r = to_html(*input, "markdown");
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
        // The outer pairs are still there, as text.
        EXPECT_NE(r.text.find(input->substr(0, 1000)), std::string::npos);
        EXPECT_NE(r.text.find(input->substr(input->size() - 1000)), std::string::npos);
    }
}

}  // namespace
