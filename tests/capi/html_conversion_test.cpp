// HTML output through the C interface: fragments, wrapping, standalone documents, and the
// fallback HTML of the Markdown writers, which is the HTML writer's own.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"

namespace {

// The output of one conversion; a failure gives its result code and message instead.
std::string convert(std::string_view input, const char* from, const char* to, bool standalone = false,
                    bool no_wrap = false) {
    ConvertOptions options{};
    options.from = from;
    options.to = to;
    options.standalone = standalone;
    options.no_wrap = no_wrap;
    const varne::testing_support::Converted c = varne::testing_support::convert_with(input, options);
    if (c.status != VARNE_STATUS_OK) return "failed " + std::to_string(c.status) + ": " + c.error;
    return c.text;
}

TEST(HtmlConversion, Fragments) {
    const struct {
        const char* from;
        const char* to;
        const char* input;
        const char* expected;
    } cases[] = {
        {"commonmark", "html", "# Title\n\nSome *emphasis* & `<code>`.\n",
         "<h1>Title</h1>\n<p>Some <em>emphasis</em> &amp; <code>&lt;code&gt;</code>.</p>\n"},
        {"markdown", "html5", "# Title {#t .c}\n\n- [x] done\n",
         "<h1 class=\"c\" id=\"t\">Title</h1>\n<ul class=\"task-list\">\n"
         "<li><label><input type=\"checkbox\" checked=\"\" />done</label></li>\n</ul>\n"},
        {"markdown", "html", "a[^1]\n\n[^1]: n\n",
         "<p>a<a href=\"#fn1\" class=\"footnote-ref\" "
         "id=\"fnref1\"\nrole=\"doc-noteref\"><sup>1</sup></a></p>\n"
         "<section id=\"footnotes\" class=\"footnotes footnotes-end-of-document\"\nrole=\"doc-endnotes\">\n"
         "<hr />\n<ol>\n<li id=\"fn1\"><p>n<a href=\"#fnref1\" class=\"footnote-back\"\n"
         "role=\"doc-backlink\">\u21A9\uFE0E</a></p></li>\n</ol>\n</section>\n"},
        {"commonmark", "html", "", "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.input, c.from, c.to), c.expected) << c.input;
}

TEST(HtmlConversion, WrappingFollowsTheNoWrapFlag) {
    std::string paragraph;
    for (int i = 0; i < 30; ++i) paragraph += "word ";
    paragraph += "\n";
    const std::string wrapped = convert(paragraph, "commonmark", "html");
    const std::string unwrapped = convert(paragraph, "commonmark", "html", false, true);
    EXPECT_GT(wrapped.find('\n'), 60u) << wrapped;
    EXPECT_LE(wrapped.find('\n'), 72u) << wrapped;
    EXPECT_EQ(unwrapped.find('\n'), unwrapped.size() - 1) << unwrapped;
}

TEST(HtmlConversion, StandaloneDocument) {
    const std::string page = convert("---\ntitle: A & B\n---\n\nBody\n", "markdown", "html", true);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << page;
    EXPECT_NE(page.find("<title>A &amp; B</title>"), std::string::npos) << page;
    EXPECT_NE(page.find("<p>Body</p>"), std::string::npos);
    EXPECT_TRUE(page.ends_with("</html>\n"));
}

TEST(HtmlConversion, MarkdownWritersFallBackToTheHtmlWriter) {
    const std::string out = convert("| a |\n|---|\n| 1 |\n\n: cap\n", "markdown", "commonmark");
    EXPECT_NE(out.find("<table>\n<caption>cap</caption>"), std::string::npos) << out;
}

}  // namespace
