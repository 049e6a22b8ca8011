// The Markdown writer's line store: nesting adds prefixes without copying, and lines that share
// a container share its prefix links.
#include <gtest/gtest.h>

#include <string>

#include "varne-writers/common/writer_text.h"
#include "varne-writers/markdown/markdown_internal.h"

namespace varne::markdown_detail {
namespace {

TEST(MarkdownLineStore, DeepQuotesShareTheirPrefixLinks) {
    constexpr std::size_t kLines = 2000;
    constexpr std::size_t kDepth = 100;
    std::string text;
    for (std::size_t i = 0; i < kLines; ++i) text += i == 0 ? "a" : (i % 10 == 5 ? "\n" : "\na");
    LineStore store;
    LineRange range = text_lines(store, text);
    for (std::size_t level = 0; level < kDepth; ++level) {
        if (level % 2 == 0) {
            quote_range(store, range);
        } else {
            indent_range(store, range, "- ", "  ");
        }
    }
    // One link per level for the first line, one for the other non-empty lines, one for the
    // empty ones: not one per line and level.
    EXPECT_LE(store.links.size(), 4 * kDepth);

    // The same text as the string builders give, applied level by level.
    std::string expected = text;
    for (std::size_t level = 0; level < kDepth; ++level) {
        expected = level % 2 == 0 ? quote_block_lines(expected) : indent_lines(expected, "- ", "  ");
    }
    EXPECT_EQ(flatten_lines(store, range), expected);
}

}  // namespace
}  // namespace varne::markdown_detail
