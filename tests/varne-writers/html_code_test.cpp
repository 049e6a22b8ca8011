// Code blocks of the HTML writer.
#include <gtest/gtest.h>

#include <string>

#include "markdown_test_support.h"
#include "varne-writers/html/html_code.h"

namespace varne {
namespace {

using mdtest::attr;

// The working text with break markers as "|" and the measure stop as "#".
std::string shown(std::string text) {
    for (char& c : text) {
        if (c == kHtmlBreak) c = '|';
        if (c == kHtmlMeasureStop) c = '#';
    }
    return text;
}

std::string render(HtmlRenderState& state, std::string_view code, Attr a = {}) {
    const Block block = mdtest::code(code, std::move(a));
    std::string out;
    render_html_code_block(state, out, block.as<Block::CodeBlock>());
    return shown(std::move(out));
}

TEST(HtmlCode, PlainForm) {
    struct Case {
        HtmlFlavor flavor;
        Attr attributes;
        const char* code;
        const char* html;
    };
    const Case cases[] = {
        {HtmlFlavor::Html5, attr("x", {"python", "numberLines"}, {{"startFrom", "10"}}), "a\nb",
         "<pre|id=\"x\"|class=\"python numberLines\"|data-startFrom=\"10\"><code>#a\nb</code></pre>"},
        {HtmlFlavor::Epub2, attr("", {"c"}, {{"startFrom", "10"}, {"title", "t"}}), "",
         "<pre|class=\"c\"|title=\"t\"><code>#</code></pre>"},
        // Code is escaped as attribute values are, and document markers become escape pairs.
        {HtmlFlavor::Html5, {}, "<a href=\"x\">'&'\n", "<pre><code>#&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;\n</code></pre>"},
    };
    for (const Case& c : cases) {
        HtmlRenderState state;
        state.flavor = c.flavor;
        EXPECT_EQ(render(state, c.code, c.attributes), c.html);
    }

    HtmlRenderState state;
    std::string out;
    const Block block = mdtest::code(std::string_view("a\0b\x01\x02\x03", 6));
    render_html_code_block(state, out, block.as<Block::CodeBlock>());
    EXPECT_EQ(out, "<pre><code>\x03" "a\x01" "0b\x01\x01\x01" "2\x01" "3</code></pre>");
}

TEST(HtmlCode, EveryBlockCounts) {
    HtmlRenderState state;
    render(state, "a", attr("named"));
    render(state, "b");
    EXPECT_EQ(state.code_block_count, 2u);
}

TEST(HtmlCode, FirstCodeLineDoesNotCountTowardsTheTag) {
    // At 40 columns the pre tag with its two attributes fits on one line only when the width
    // measurement stops at "<code>"; the code itself is never refilled.
    Blocks blocks;
    blocks.push_back(mdtest::code("first line of code that is wider than the line width\nx y", attr("abc", {"python"})));
    const std::string expected =
        "<pre id=\"abc\" class=\"python\"><code>first line of code that is wider than the line width\nx y"
        "</code></pre>";
    EXPECT_EQ(render_html_blocks(blocks, HtmlFlavor::Html5, WrapMode::Auto, 40, false, nullptr), expected);
}

}  // namespace
}  // namespace varne
