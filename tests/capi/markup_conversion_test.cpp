// reStructuredText and Org output through the C interface: blocks that stay apart, roles a
// reader accepts, and code that comes back unchanged from a trip through Org.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"

namespace {

std::string convert(std::string_view input, const char* from, const char* to) {
    const varne::testing_support::Converted c = varne::testing_support::convert(input, from, to);
    EXPECT_EQ(c.status, VARNE_STATUS_OK) << from << " -> " << to << ": " << c.error;
    return c.text;
}

std::size_t count(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Text beside a paragraph (an HTML division or list item holding both) is written as a block of
// its own: read back, it is still a paragraph apart from the other.
TEST(MarkupConversion, TextThenParagraphStayTwoBlocks) {
    const struct {
        const char* input;
        const char* to;
        const char* expected;
    } cases[] = {
        {"<div>plain<p>para</p></div>", "rst", ".. container::\n\n   plain\n\n   para\n"},
        {"<div>plain<p>para</p></div>", "org", "plain\n\npara\n"},
        {"<ul><li>plain<p>para</p></li></ul>", "rst", "- plain\n\n  para\n"},
        {"<ul><li>plain<p>para</p></li></ul>", "org", "- plain\n\n  para\n"},
        {"<blockquote>q<p>r</p></blockquote>", "org", "#+begin_quote\nq\n\nr\n#+end_quote\n"},
    };
    for (const auto& c : cases) {
        const std::string out = convert(c.input, "html", c.to);
        EXPECT_EQ(out, c.expected) << c.input << " -> " << c.to;
        EXPECT_EQ(count(convert(out, c.to, "html"), "<p>"), 2u) << out;
    }
}

// A role's content may neither begin nor end with white space; that space goes beside it.
TEST(MarkupConversion, RstRolesHoldNoOuterWhiteSpace) {
    const struct {
        const char* from;
        const char* input;
        const char* expected;
    } cases[] = {
        {"markdown", "treat bare \\r as a line ending\n",
         ".. role:: raw-latex(raw)\n   :format: latex\n\ntreat bare :raw-latex:`\\r` as a line ending\n"},
        {"latex", "\\(x \\) and \\( y\\) and \\( \\).\n", ":math:`x` and :math:`y` and .\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.input, c.from, "rst"), c.expected) << c.input;
}

// Code written as Org and read back is the code that was written: no line is added at its end
// and the commas that protect lines from being read as headings or keywords are taken away.
TEST(MarkupConversion, CodeSurvivesATripThroughOrg) {
    const char* const inputs[] = {
        "    indented code\n",
        "```\nfirst\n\nlast\n```\n",
        "```sh\nx\n  y\n```\n",
        "```\n* star\n#+end_example\n,* comma star\n  ,#+x\n```\n",
        "- item\n\n      code in a list\n",
    };
    for (const char* md : inputs) {
        const std::string org = convert(md, "markdown", "org");
        EXPECT_EQ(convert(org, "org", "gfm"), convert(md, "markdown", "gfm")) << org;
    }
    // Lines of fixed width are code whose text ends with the last line.
    EXPECT_EQ(convert(": a\n:\n: b\n", "org", "gfm"), "    a\n\n    b\n");
}

}  // namespace
