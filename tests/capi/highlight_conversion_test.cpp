// Highlighted code in HTML output through the C interface: code blocks and inline code in a known
// language, numbered blocks without one, and the theme's CSS in standalone documents.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"
#include "varne-highlight/syntax_registry.h"

namespace {

std::string to_html(std::string_view markdown, bool standalone = false) {
    ConvertOptions options{};
    options.from = "markdown";
    options.to = "html";
    options.standalone = standalone;
    options.no_wrap = 1;
    const varne::testing_support::Converted c = varne::testing_support::convert_with(markdown, options);
    if (c.status != VARNE_STATUS_OK) return "failed " + std::to_string(c.status) + ": " + c.error;
    return c.text;
}

bool python_is_stored() {
    varne::SyntaxRegistry registry;
    return varne::is_language_supported(registry, "python");
}

TEST(HighlightConversion, CodeInAKnownLanguage) {
    if (!python_is_stored()) GTEST_SKIP() << "no stored syntax definitions";
    EXPECT_EQ(to_html("```python\ndef f(x):\n    return \"a\" # c\n```\n\nCall `def`{.python #d}.\n"),
              "<div class=\"sourceCode\" id=\"cb1\"><pre class=\"sourceCode python\"><code class=\"sourceCode python\">"
              "<span id=\"cb1-1\"><a href=\"#cb1-1\" aria-hidden=\"true\" tabindex=\"-1\"></a>"
              "<span class=\"kw\">def</span> f(x):</span>\n"
              "<span id=\"cb1-2\"><a href=\"#cb1-2\" aria-hidden=\"true\" tabindex=\"-1\"></a>    "
              "<span class=\"cf\">return</span> <span class=\"st\">&quot;a&quot;</span> <span class=\"co\"># c</span></span>"
              "</code></pre></div>\n"
              "<p>Call <code class=\"sourceCode python\" id=\"d\"><span class=\"kw\">def</span></code>.</p>\n");
}

TEST(HighlightConversion, NumberedBlockWithoutALanguage) {
    // Every line is one plain token; the block still gets anchors and counts from startFrom.
    EXPECT_EQ(to_html("``` {.numberLines .nosuchlanguage startFrom=\"5\"}\na<b\n\nc\n```\n\n```nosuchlanguage\nx\n```\n"),
              "<div class=\"sourceCode\" id=\"cb1\" data-startFrom=\"5\"><pre class=\"sourceCode numberSource numberLines "
              "nosuchlanguage\"><code class=\"sourceCode\" style=\"counter-reset: source-line 4;\">"
              "<span id=\"cb1-5\"><a href=\"#cb1-5\"></a>a&lt;b</span>\n"
              "<span id=\"cb1-6\"><a href=\"#cb1-6\"></a></span>\n"
              "<span id=\"cb1-7\"><a href=\"#cb1-7\"></a>c</span></code></pre></div>\n"
              "<pre class=\"nosuchlanguage\"><code>x</code></pre>\n");
}

// Highlighted code writes its own class and id: "class" pairs join that class attribute, "id"
// pairs give way, so no attribute is written twice.
TEST(HighlightConversion, OwnClassAndIdAreWrittenOnce) {
    if (!python_is_stored()) GTEST_SKIP() << "no stored syntax definitions";
    EXPECT_EQ(to_html("```{.python #blk class=\"extra\" id=\"dup\" k=v}\nx\n```\n\n"
                      "Call `def`{.python #d class=\"extra\" id=\"dup\"}.\n"),
              "<div class=\"sourceCode extra\" id=\"blk\" data-k=\"v\"><pre class=\"sourceCode python\">"
              "<code class=\"sourceCode python\"><span id=\"blk-1\"><a href=\"#blk-1\" aria-hidden=\"true\" "
              "tabindex=\"-1\"></a>x</span></code></pre></div>\n"
              "<p>Call <code class=\"sourceCode python extra\" id=\"d\"><span class=\"kw\">def</span></code>.</p>\n");
}

TEST(HighlightConversion, StandaloneCarriesTheThemeCss) {
    const std::string numbered = to_html("``` {.numberLines}\nx\n```\n", true);
    EXPECT_NE(numbered.find("<style>"), std::string::npos);
    for (std::string_view line : {
             "\n    /* CSS for syntax highlighting */\n",
             "\n    pre.numberSource { margin-left: 3em; border-left: 1px solid #aaaaaa;  padding-left: 4px; }\n",
             "\n    code span.kw { color: #007020; font-weight: bold; } /* Keyword */\n",
         }) {
        EXPECT_NE(numbered.find(line), std::string::npos) << line;
    }
    // Only a body with highlighted code gets the rules: raw HTML with the highlighter's class
    // names is not highlighted code; code highlighted in a note is.
    for (const char* input : {"```\nx\n```\n\n`y`\n", "<div class=\"sourceCode\"><code class=\"sourceCode\">x</code></div>\n"}) {
        const std::string plain = to_html(input, true);
        EXPECT_EQ(plain.find("syntax highlighting"), std::string::npos) << input;
        EXPECT_EQ(plain.find("code span"), std::string::npos) << input;
    }
    const std::string in_note = to_html("Text.[^1]\n\n[^1]: Note.\n\n    ``` {.numberLines}\n    x\n    ```\n", true);
    EXPECT_NE(in_note.find("/* CSS for syntax highlighting */"), std::string::npos) << in_note;
}

}  // namespace
