// Code blocks of the HTML writer.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "markdown_test_support.h"
#include "varne-writers/html/html_code.h"

namespace varne {
namespace {

using mdtest::attr;

// The working text with break markers as "|" and the measure stop as "#".
std::string shown(std::string_view working) {
    // The string is built from the whole view, so break markers, which are zero bytes, stay in it.
    // One byte replaces one byte, so positions do not shift. Soft-break and escape bytes are left
    // as they are.
    std::string text(working);
    for (char& c : text) {
        if (c == kHtmlBreak) c = '|';
        // A "#" in an expected string may also be a literal character, as in "&#39;" or
        // href="#cb3-1". Only the one right after "<code>" in the plain form stands for the stop.
        if (c == kHtmlMeasureStop) c = '#';
    }
    return text;
}

// The state is taken by reference so that the block count carries over from one call to the next;
// cases that need a fresh count pass a fresh state.
std::string render(HtmlRenderState& state, std::string_view code, Attr a = {}) {
    const Block block = mdtest::code(code, std::move(a));
    // Working output keeps the markers and fills nothing, so the expected strings do not depend on
    // a line width.
    HtmlOutput out = HtmlOutput::working();
    render_html_code_block(state, out, block.as<Block::CodeBlock>());
    return shown(out.view());
}

// No highlighter is assigned here, so even "python numberLines" gets the plain form. HTML5 writes
// startFrom as data-startFrom, while EPUB 2 leaves it out and keeps title, which is an attribute
// of its own. Empty code still gets its measure stop.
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
    HtmlOutput out = HtmlOutput::working();
    // The explicit length keeps the bytes after the embedded zero; without it the view would end
    // after "a".
    const Block block = mdtest::code(std::string_view("a\0b\x01\x02\x03", 6));
    render_html_code_block(state, out, block.as<Block::CodeBlock>());
    // The leading \x03 is the real measure stop; the document's own \x03 comes out as the pair
    // \x01 "3". The zero byte becomes \x01 "0", so the expected text needs no length. The literal
    // is split because a hex escape would swallow a following hex digit such as "a" or "0".
    EXPECT_EQ(out.view(), "<pre><code>\x03" "a\x01" "0b\x01\x01\x01" "2\x01" "3</code></pre>");
}

// The highlighted form, from hand-built token lines.
TEST(HtmlCode, SourceCodeForm) {
    // The second line has no tokens, yet it must still get its span and anchor.
    const HighlightedLines python = {{{"def", TokenType::Keyword}, {" f", TokenType::Normal}}, {}};
    struct Case {
        const char* what;
        HtmlFlavor flavor;
        Attr attributes;
        std::uint64_t number;
        std::optional<std::string_view> language;
        bool numbered;
        HighlightedLines lines;
        const char* html;
    };
    // Line identifiers are the block's identifier, or "cb" and the block number when it has none,
    // followed by the line number: number 3 gives "cb3-1". Starting at 10 resets the counter to 9;
    // starting at 1 needs no style. Numbered anchors carry no aria-hidden or tabindex, and the
    // empty class is dropped.
    const Case cases[] = {
        {"generated prefix, hidden anchors", HtmlFlavor::Html5, attr("", {"python"}), 3, "python", false, python,
         "<div|class=\"sourceCode\"|id=\"cb3\"><pre|class=\"sourceCode python\"><code class=\"sourceCode python\">"
         "<span id=\"cb3-1\"><a href=\"#cb3-1\" aria-hidden=\"true\" tabindex=\"-1\"></a><span class=\"kw\">def</span> f</span>\n"
         "<span id=\"cb3-2\"><a href=\"#cb3-2\" aria-hidden=\"true\" tabindex=\"-1\"></a></span></code></pre></div>"},
        {"numbered from 10", HtmlFlavor::Html5, attr("ex", {"python", "numberLines"}, {{"startFrom", "10"}}), 1, "python",
         true, python,
         "<div|class=\"sourceCode\"|id=\"ex\"|data-startFrom=\"10\"><pre|class=\"sourceCode numberSource python numberLines\">"
         "<code class=\"sourceCode python\" style=\"counter-reset: source-line 9;\">"
         "<span id=\"ex-10\"><a href=\"#ex-10\"></a><span class=\"kw\">def</span> f</span>\n"
         "<span id=\"ex-11\"><a href=\"#ex-11\"></a></span></code></pre></div>"},
        {"numbered from 1, no language", HtmlFlavor::Html5, attr("", {"number-lines", ""}, {{"startFrom", "1"}}), 2,
         std::nullopt, true, {{{"a<b", TokenType::Normal}}},
         "<div|class=\"sourceCode\"|id=\"cb2\"|data-startFrom=\"1\"><pre|class=\"sourceCode numberSource number-lines\">"
         "<code class=\"sourceCode\"><span id=\"cb2-1\"><a href=\"#cb2-1\"></a>a&lt;b</span></code></pre></div>"},
        {"EPUB 2 anchors, no lines", HtmlFlavor::Epub2, attr("", {"c"}, {{"startFrom", "3"}}), 1, "c", false, {},
         "<div|class=\"sourceCode\"|id=\"cb1\"><pre|class=\"sourceCode c\"><code class=\"sourceCode c\"></code></pre></div>"},
        {"escaping", HtmlFlavor::Epub3, attr("a\"b", {"x'y"}), 1, "x'y", false,
         {{{"\"&'", TokenType::String}, {"<", TokenType::Normal}}},
         "<div|class=\"sourceCode\"|id=\"a&quot;b\"><pre|class=\"sourceCode x&#39;y\"><code class=\"sourceCode x&#39;y\">"
         "<span id=\"a&quot;b-1\"><a href=\"#a&quot;b-1\" aria-hidden=\"true\" tabindex=\"-1\"></a>"
         "<span class=\"st\">&quot;&amp;&#39;</span>&lt;</span></code></pre></div>"},
    };
    for (const Case& c : cases) {
        HtmlRenderState state;
        state.flavor = c.flavor;
        // The block's own text is empty because the content comes from the lines passed in, so
        // these cases need no syntax definitions.
        const Block block = mdtest::code("", c.attributes);
        HtmlOutput out = HtmlOutput::working();
        write_html_source_code_block(state, out, block.as<Block::CodeBlock>(), c.number, c.language, c.numbered, c.lines);
        EXPECT_EQ(shown(out.view()), c.html) << c.what;
    }
}

// Both ends of the signed 64-bit range must hold without wrapping. From the largest value the
// second line keeps the first line's number, so the two identifiers are equal. From the smallest
// value the counter reset, normally one less than the start, stays at the start, and the second
// line counts up as usual.
TEST(HtmlCode, LineNumbersSaturate) {
    const HighlightedLines two = {{}, {}};
    struct Case {
        const char* start;
        const char* fragment;
    };
    // The double hyphen in "cb1--9223372036854775808" is the separator followed by the minus sign.
    const Case cases[] = {
        {"9223372036854775807", "source-line 9223372036854775806;\"><span id=\"cb1-9223372036854775807\"><a href=\"#cb1-9223372036854775807\"></a></span>\n<span id=\"cb1-9223372036854775807\">"},
        {"-9223372036854775808", "source-line -9223372036854775808;\"><span id=\"cb1--9223372036854775808\"><a href=\"#cb1--9223372036854775808\"></a></span>\n<span id=\"cb1--9223372036854775807\">"},
    };
    for (const Case& c : cases) {
        HtmlRenderState state;
        const Block block = mdtest::code("", attr("", {"numberLines"}, {{"startFrom", c.start}}));
        HtmlOutput out = HtmlOutput::working();
        write_html_source_code_block(state, out, block.as<Block::CodeBlock>(), 1, std::nullopt, true, two);
        EXPECT_NE(out.view().find(c.fragment), std::string::npos) << out.view();
    }
}

// Which form a block takes is the registry's answer: the first class it knows, else line numbers.
TEST(HtmlCode, FormFollowsTheHighlighter) {
    // One state serves all cases, so their order fixes the identifiers: the plain first block
    // takes number 1 without showing it, and the next two become cb2 and cb3.
    HtmlRenderState state;
    state.highlighter = std::make_shared<SyntaxRegistry>();
    // Without stored definitions "python" would be as unknown as "nosuchlanguage", and the last
    // case could not get its form.
    if (!is_language_supported(*state.highlighter, "python")) GTEST_SKIP() << "no stored syntax definitions";
    struct Case {
        Attr attributes;
        const char* code;
        const char* html;
    };
    // An unknown class alone gives the plain form, and with numberLines the source form without a
    // language. In the last case python is chosen although it is not the first class. The pre tag
    // keeps all the classes, the code tag only the language. The final line feed of "a\n\nb\n"
    // starts no fourth line, but the empty line in the middle counts.
    const Case cases[] = {
        {attr("", {"nosuchlanguage"}), "def",
         "<pre|class=\"nosuchlanguage\"><code>#def</code></pre>"},
        {attr("", {"nosuchlanguage", "numberLines"}), "a\n\nb\n",
         "<div|class=\"sourceCode\"|id=\"cb2\"><pre|class=\"sourceCode numberSource nosuchlanguage numberLines\">"
         "<code class=\"sourceCode\"><span id=\"cb2-1\"><a href=\"#cb2-1\"></a>a</span>\n"
         "<span id=\"cb2-2\"><a href=\"#cb2-2\"></a></span>\n<span id=\"cb2-3\"><a href=\"#cb2-3\"></a>b</span>"
         "</code></pre></div>"},
        {attr("", {"nosuchlanguage", "python", "c"}), "def",
         "<div|class=\"sourceCode\"|id=\"cb3\"><pre|class=\"sourceCode nosuchlanguage python c\">"
         "<code class=\"sourceCode python\"><span id=\"cb3-1\"><a href=\"#cb3-1\" aria-hidden=\"true\" tabindex=\"-1\"></a>"
         "<span class=\"kw\">def</span></span></code></pre></div>"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(state, c.code, c.attributes), c.html) << c.code;
}

// A block with its own identifier uses up a number too, as does one in plain form, so the count
// follows the position of the block and not the number of generated identifiers.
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
    // The tag up to "<code>" takes 35 columns and fits in 40. The first code line adds 52, so
    // counting it would give 87 and move the class attribute to a new line. Spaces in the code are
    // plain characters, not break markers.
    blocks.push_back(mdtest::code("first line of code that is wider than the line width\nx y", attr("abc", {"python"})));
    const std::string expected =
        "<pre id=\"abc\" class=\"python\"><code>first line of code that is wider than the line width\nx y"
        "</code></pre>";
    // The null highlighter keeps the python block in its plain form.
    EXPECT_EQ(render_html_blocks(blocks, HtmlFlavor::Html5, WrapMode::Auto, 40, false, nullptr), expected);
}

}  // namespace
}  // namespace varne
