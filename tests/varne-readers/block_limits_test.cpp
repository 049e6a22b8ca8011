// Inputs built to make a block parser slow or deep: each must finish (these run under the
// sanitizers, so no timing is asserted) and keep its text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "varne-readers/markdown/block_parser.h"
#include "varne/format_spec.h"

namespace varne {
namespace {

ParsedBlockResult parse(std::string_view format, std::string_view text) {
    ReaderOptions options;
    options.extensions = default_input_extensions_for(format);
    options.markdown_family = format.starts_with("markdown");
    return parse_markdown_blocks(text, options, options.markdown_family);
}

std::string repeat(std::string_view unit, std::size_t times) {
    std::string text;
    text.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) text.append(unit);
    return text;
}

TEST(BlockLimits, DeepQuoteMarkers) {
    for (std::string_view format : {"markdown", "commonmark"}) {
        ParsedBlockResult result = parse(format, repeat(">", 100000) + " a\n");
        ASSERT_EQ(result.blocks.size(), 1u);
        const ParsedBlock* block = &result.blocks[0];
        std::size_t depth = 0;
        while (const auto* quote = block->get_if<ParsedBlock::BlockQuote>()) {
            ++depth;
            ASSERT_EQ(quote->blocks.size(), 1u);
            block = &quote->blocks[0];
        }
        EXPECT_EQ(depth, 128u);
        EXPECT_TRUE(block->is<ParsedBlock::Paragraph>());
    }
}

TEST(BlockLimits, OneLineOfManyTags) {
    // Each tag is an element of its own and the rest of the line is read again after it.
    ParsedBlockResult hr = parse("markdown_strict", repeat("<hr>", 100000) + "x\n");
    EXPECT_EQ(hr.blocks.size(), 100001u);
    ParsedBlockResult divs = parse("markdown_strict", repeat("<div>", 100000) + "\n");
    EXPECT_EQ(divs.blocks.size(), 100000u);
    ParsedBlockResult closing = parse("markdown", repeat("</div>", 100000) + "\n");
    EXPECT_FALSE(closing.blocks.empty());
    ParsedBlockResult native = parse("markdown", repeat("<div>", 100000) + "\n");
    EXPECT_FALSE(native.blocks.empty());
}

TEST(BlockLimits, ManyUnclosedElementsAndFences) {
    // Every opening looks ahead for its end; the look-aheads must not rescan the document.
    EXPECT_EQ(parse("markdown_strict", repeat("<div>\n", 100000)).blocks.size(), 100000u);
    EXPECT_EQ(parse("markdown", repeat("```a\n\n", 100000)).blocks.size(), 100000u);
    EXPECT_EQ(parse("markdown", repeat("> ```a\n>\n", 50000)).blocks.size(), 1u);
    EXPECT_EQ(parse("markdown", repeat("- ```a\n\n  x\n", 30000)).blocks.size(), 1u);
    // Each div is a container of its own, and its fence's look-ahead stops at the fence's closer
    // instead of reading on through every later div.
    EXPECT_EQ(parse("markdown", repeat("::: d\n```\nx\n```\n:::\n\n", 20000)).blocks.size(), 20000u);
    EXPECT_EQ(parse("commonmark", repeat("```\n", 100000)).blocks.size(), 50000u);
    EXPECT_EQ(parse("markdown", "\\begin{x}\n" + repeat("\\begin{", 100000) + "\n").blocks.size(), 1u);
}

TEST(BlockLimits, RunsOfTableLines) {
    // Dashed lines and stacked tables are settled as they come, not collected and re-read.
    EXPECT_EQ(parse("markdown", repeat("---\n", 100000)).blocks.size(), 100000u);
    EXPECT_EQ(parse("markdown", repeat("-- --\n", 100000)).blocks.size(), 100000u);
    EXPECT_EQ(parse("markdown", repeat("x\n--- ---\n", 50000)).blocks.size(), 25000u);
    EXPECT_EQ(parse("markdown", "+---+\n" + repeat("foo\n", 100000)).blocks.size(), 1u);
    EXPECT_EQ(parse("gfm", "|a|b|\n|-|-|\n" + repeat("|x|y|\n", 100000)).blocks.size(), 1u);
    EXPECT_EQ(parse("markdown", "[\nx\n" + repeat("=\n", 100000)).blocks.size(), 1u);
}

TEST(BlockLimits, TenMegabytesOfMixedText) {
    const std::string unit =
        "# Heading\n\nSome *text* with `code` and [link](u).\n\n- item one\n- item two\n  continued\n\n"
        "> quote line\nlazy line\n\n```python\nx = 1\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
        "  a   b\n--- ---\n  1   2\n\n<div>\nhtml\n</div>\n\nTerm\n: definition\n\n[ref]: /url\n\n1. one\n2. "
        "two\n\n"
        "---\n\n";
    const std::string text = repeat(unit, 10'000'000 / unit.size());
    const std::size_t units = 10'000'000 / unit.size();
    EXPECT_EQ(parse("markdown", text).blocks.size(), units * 11);
    EXPECT_EQ(parse("commonmark", text).blocks.size(), units * 13);
}

}  // namespace
}  // namespace varne
