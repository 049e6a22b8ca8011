// The reader's caps, each at and past its value, and linear work on the inputs built to defeat it.
#include <gtest/gtest.h>

#include <string>

#include "tests/varne-readers/rtf/rtf_test_support.h"
#include "tests/work_steps.h"
#include "varne-readers/rtf/rtf_builder.h"
#include "varne-readers/rtf/rtf_limits.h"
#include "varne-readers/table_padding.h"

namespace varne {
namespace {

using rtf_testing::dump_rtf;
using rtf_testing::read;

std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t k = 0; k < n; ++k) out.append(unit);
    return out;
}

std::string nested_groups(std::size_t depth, std::string_view inside) {
    return repeat("{", depth) + std::string(inside) + repeat("}", depth);
}

TEST(RtfLimits, GroupDepth) {
    EXPECT_EQ(dump_rtf(nested_groups(kRtfMaxGroupDepth, "x")), R"(Para("x"))");
    // A group opened one level deeper is dropped whole; reading goes on after it.
    EXPECT_EQ(dump_rtf(nested_groups(kRtfMaxGroupDepth, "a" + nested_groups(1, "x") + "b") + "c"),
              R"(Para("abc"))");
    EXPECT_EQ(dump_rtf(nested_groups(kRtfMaxGroupDepth + 1, "x") + "y"), R"(Para("y"))");
}

// The depth of the innermost list below the first block.
std::size_t list_depth(const Block& block) {
    std::size_t depth = 0;
    const Block* b = &block;
    while (const auto* list = b->get_if<Block::BulletList>()) {
        ++depth;
        const Blocks& item = list->items.back();
        if (item.size() < 2) break;
        b = &item.back();
    }
    return depth;
}

TEST(RtfLimits, ListDepth) {
    auto levels = [](std::int32_t last) {
        std::string rtf;
        for (std::int32_t level = 0; level <= last; ++level)
            rtf += "\\ls1\\ilvl" + std::to_string(level) + " p\\par";
        return read(rtf).document.blocks;
    };
    // Nesting continues while the depth is at most the cap: levels 0 to cap + 1 make one list.
    const Blocks at = levels(kRtfMaxListDepth + 1);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(list_depth(at[0]), static_cast<std::size_t>(kRtfMaxListDepth) + 2);
    // One level more is read flat, as a list of its own after the first.
    const Blocks past = levels(kRtfMaxListDepth + 2);
    ASSERT_EQ(past.size(), 2u);
    EXPECT_EQ(list_depth(past[0]), static_cast<std::size_t>(kRtfMaxListDepth) + 2);
    EXPECT_EQ(list_depth(past[1]), 1u);
}

TEST(RtfLimits, QuoteDepth) {
    auto depth = [](std::string_view indent) {
        const Blocks blocks = read("\\li" + std::string(indent) + " x\\par").document.blocks;
        std::size_t depth = 0;
        const Block* b = &blocks.at(0);
        while (const auto* quote = b->get_if<Block::BlockQuote>()) {
            ++depth;
            b = &quote->blocks.at(0);
        }
        return depth;
    };
    EXPECT_EQ(depth("2860"), 3u);  // whole quote steps only
    EXPECT_EQ(depth(std::to_string(kRtfQuoteIndent * kRtfMaxQuoteDepth)), static_cast<std::size_t>(kRtfMaxQuoteDepth));
    EXPECT_EQ(depth("2147483647"), static_cast<std::size_t>(kRtfMaxQuoteDepth));
}

TEST(RtfLimits, TablePadding) {
    auto row_length = [](std::size_t definitions) {
        const ReadResult r = read("\\trowd" + repeat("\\cellx1", definitions) + "\\intbl a\\cell\\row");
        const Table& table = *r.document.blocks.at(0).as<Block::Table>().table;
        EXPECT_EQ(table.column_specs.size(), definitions);
        return table.bodies.at(0).body_rows.at(0).cells.size();
    };
    // One cell of its own: padding may add that one plus the allowance (the input being larger).
    const std::size_t at = kTablePaddingAllowance + 2;
    EXPECT_EQ(row_length(at), at);
    EXPECT_EQ(row_length(at + 1), at);
}

TEST(RtfLimits, OpenBookmarks) {
    auto span_depth = [](std::size_t starts) {
        const Blocks blocks = read(repeat("{\\*\\bkmkstart b}", starts) + "x" + "{\\*\\bkmkend b}y\\par").document.blocks;
        std::size_t depth = 0;
        const Inlines* content = &blocks.at(0).as<Block::Paragraph>().content;
        while (!content->empty() && (*content)[0].is<Inline::Span>()) {
            ++depth;
            content = &(*content)[0].as<Inline::Span>().content;
        }
        return depth;
    };
    EXPECT_EQ(span_depth(kRtfMaxOpenBookmarks), kRtfMaxOpenBookmarks);
    EXPECT_EQ(span_depth(kRtfMaxOpenBookmarks + 1), kRtfMaxOpenBookmarks);
    EXPECT_EQ(span_depth(3 * kRtfMaxOpenBookmarks), kRtfMaxOpenBookmarks);
}

TEST(RtfLimits, ParametersClampToThirtyTwoBits) {
    // The picture goal shows the parameter: clamped at both ends, dropped beyond 64 bits.
    auto width = [](std::string_view goal) {
        const ReadResult r = read("{\\pict\\pngblip\\picwgoal" + std::string(goal) + " 00}");
        const Attr& attr = *r.document.blocks.at(0).as<Block::Paragraph>().content.at(0).as<Inline::Image>().attr;
        return attr.attributes.empty() ? std::string() : attr.attributes[0].second.str();
    };
    EXPECT_EQ(width("2147483647"), "1491308.0881944445in");
    EXPECT_EQ(width("99999999999"), "1491308.0881944445in");
    EXPECT_EQ(width("-99999999999"), "-1491308.088888889in");
    EXPECT_EQ(width("99999999999999999999"), "");
    EXPECT_EQ(width("-0"), "0.0in");
}

// Steps of reading `unit` repeated n and 4n times, wrapped in a prefix and a suffix.
::testing::AssertionResult reads_linearly(std::string_view prefix, std::string_view unit, std::string_view suffix,
                                          std::size_t n) {
    auto steps = [&](std::size_t count) {
        const std::string rtf = std::string(prefix) + repeat(unit, count) + std::string(suffix);
        return steps_of([&] { (void)read(rtf); });
    };
    return grows_linearly(steps(n), steps(4 * n));
}

TEST(RtfLinearTime, Bombs) {
    EXPECT_TRUE(reads_linearly("", "{", "x", 250'000));
    EXPECT_TRUE(reads_linearly("", "{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt x", "", 25'000));
    EXPECT_TRUE(reads_linearly("", "\\u8212?", "", 40'000));
    EXPECT_TRUE(reads_linearly("\\bin2147483647 ", "ab", "", 100'000));
    EXPECT_TRUE(reads_linearly("", "{\\*\\bkmkstart b}", "x", 25'000));
    EXPECT_TRUE(reads_linearly("", "{\\b a{\\i b}}", "", 25'000));
    EXPECT_TRUE(reads_linearly("", "\\ls1\\ilvl300 a\\par\\ls1\\ilvl0 b\\par", "", 10'000));
    EXPECT_TRUE(reads_linearly("", "\\pard\\li2147483647 a\\par\\pard\\li720 b\\par", "", 10'000));
    EXPECT_TRUE(reads_linearly(repeat("{\\field{\\*\\fldinst PAGE}{\\fldrslt ", 500), "w ", "", 5'000));
}

TEST(RtfLinearTime, NestedFieldResultsAreHandedUpWhole) {
    // Field results nested 200 deep around 40 KB of text: each level takes the result below it
    // whole, so the text is not moved again at every level.
    const std::string rtf = repeat("{\\field{\\*\\fldinst PAGE}{\\fldrslt ", 200) + repeat("w ", 20'000);
    const std::uint64_t steps = steps_of([&] { (void)read(rtf); });
    EXPECT_LT(steps, 16 * rtf.size());
    const Blocks blocks = read(rtf).document.blocks;
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].as<Block::Paragraph>().content.size(), 2u * 20'000);  // each word and its space
}

TEST(RtfLinearTime, LargeInputsComplete) {
    // A million nested groups: the innermost are dropped, the rest read as one group.
    EXPECT_EQ(dump_rtf(repeat("{", 1'000'000) + "x"), "");
    EXPECT_EQ(dump_rtf("\\bin2147483647 abc"), "");
    EXPECT_EQ(dump_rtf("a\\bin2147483647"), R"(Para("a"))");
    const Blocks fields = read(repeat("{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt x", 100'000)).document.blocks;
    EXPECT_EQ(fields.size(), 1u);
    const std::string escapes = repeat("\\u8212?", 150'000);
    ASSERT_GE(escapes.size(), 1'000'000u);
    const Blocks text = read(escapes).document.blocks;
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].as<Block::Paragraph>().content.at(0).as<Inline::Text>().text.size(), 3u * 150'000);
}

}  // namespace
}  // namespace varne
