// The passes over the HTML working text: line filling in the three wrap modes, measure stops,
// escape pairs and the characters XML refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "varne-writers/html/html_writer.h"

namespace varne {
namespace {

// A working text from a readable form: "|" is a break marker, "~" a soft break, "^" a measure
// stop.
std::string working(std::string_view readable) {
    std::string out(readable);
    for (char& c : out) {
        if (c == '|') c = kHtmlBreak;
        if (c == '~') c = kHtmlSoftBreak;
        if (c == '^') c = kHtmlMeasureStop;
    }
    return out;
}

TEST(HtmlFill, MarkerRunsPerMode) {
    const std::string run = working("a|~|b");
    EXPECT_EQ(fill_html_lines(run, WrapMode::None, 72), "a b");
    EXPECT_EQ(fill_html_lines(run, WrapMode::Auto, 72), "a b");
    EXPECT_EQ(fill_html_lines(run, WrapMode::Preserve, 72), "a \n b");
    EXPECT_EQ(fill_html_lines(working("x^y"), WrapMode::Auto, 72), "xy");
}

TEST(HtmlFill, AutoFillsToTheWidth) {
    std::string text;
    for (int i = 0; i < 60; ++i) text += (i ? "|" : "") + std::string("word") + std::to_string(i);
    const std::string filled = fill_html_lines(working(text), WrapMode::Auto, 72);
    std::istringstream stream(filled);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    ASSERT_GT(lines.size(), 5u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 72u) << lines[i];
        // Every line but the last is full: the next word would not have fitted.
        if (i + 1 < lines.size()) {
            EXPECT_GT(lines[i].size() + 1 + std::min(lines[i + 1].find(' '), lines[i + 1].size()), 72u)
                << lines[i];
        }
    }
    // A word wider than the line stands on a line of its own, also at the start of a line.
    const std::string wide(100, 'w');
    EXPECT_EQ(fill_html_lines(working("0123456789|" + wide + "|x"), WrapMode::Auto, 72),
              "0123456789\n" + wide + "\nx");
    EXPECT_EQ(fill_html_lines(working("|" + wide), WrapMode::Auto, 72), "\n" + wide);
}

TEST(HtmlFill, WidthsAndMeasureStops) {
    // The first line of code after the measure stop does not count towards the attribute word.
    const std::string pre = working("<pre|class=\"c\"><code>^" + std::string(80, 'x') + "</code></pre>");
    EXPECT_EQ(fill_html_lines(pre, WrapMode::Auto, 72).substr(0, 15), "<pre class=\"c\">");
    // Wide and zero-width characters.
    EXPECT_EQ(html_char_width(U'\u4E00'), 2u);
    EXPECT_EQ(html_char_width(U'\U0001F600'), 2u);
    EXPECT_EQ(html_char_width(U'\u0301'), 0u);
    EXPECT_EQ(html_char_width(U'\u00AD'), 0u);
    EXPECT_EQ(html_char_width(U'\u200B'), 0u);
    EXPECT_EQ(html_char_width(U'\u00E9'), 1u);
    // Ten CJK characters take 20 columns: the next word does not fit in 22.
    std::string cjk;
    for (int i = 0; i < 10; ++i) cjk += "\u4E00";
    EXPECT_EQ(fill_html_lines(working(cjk + "|ab"), WrapMode::Auto, 22), cjk + "\nab");
    EXPECT_EQ(fill_html_lines(working(cjk + "|a"), WrapMode::Auto, 22), cjk + " a");
}

TEST(HtmlFill, EscapePairsAndXmlCharacters) {
    EXPECT_EQ(unescape_html_markers(std::string("a\x01"
                                                "0b\x01\x01"
                                                "c\x01"
                                                "2\x01"
                                                "3\x01z\x01",
                                                14)),
              std::string("a\x00"
                          "b\x01"
                          "c\x02\x03\x01z\x01",
                          10));
    EXPECT_EQ(unescape_html_markers("plain"), "plain");
    EXPECT_EQ(strip_invalid_xml_chars(std::string("a\x00\x0B\tb\xEF\xBF\xBE\n", 9)), "a\tb\n");
    EXPECT_EQ(strip_invalid_xml_chars("caf\xC3\xA9 \xF0\x9F\x98\x80"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace varne
