// The man reader's caps, each at and past its value, and the hostile shapes that must stay linear.
#include <gtest/gtest.h>

#include <string>

#include "tests/varne-readers/man/man_test_support.h"
#include "tests/work_steps.h"
#include "varne-core/options.h"
#include "varne-readers/man/man_limits.h"
#include "varne-readers/readers.h"
#include "varne-readers/table_padding.h"

namespace varne {
namespace {

using namespace man;

using man_test::repeat;

Document read(const std::string& input) {
    Result<Document> doc = read_man(input, ReaderOptions{});
    EXPECT_TRUE(doc.ok());
    return std::move(*doc);
}

// How deep block quotes nest along the first block of each level.
int quote_depth(const Blocks& blocks) {
    int depth = 0;
    const Blocks* level = &blocks;
    while (!level->empty() && (*level)[0].is<Block::BlockQuote>()) {
        ++depth;
        level = &(*level)[0].as<Block::BlockQuote>().blocks;
    }
    return depth;
}

// Every definition item anywhere, and every word of the paragraphs.
void count_tree(const Blocks& blocks, std::size_t& items, std::size_t& words) {
    for (const Block& b : blocks) {
        if (const auto* p = b.get_if<Block::Paragraph>()) {
            for (const Inline& in : p->content) words += in.is<Inline::Text>() ? 1 : 0;
        } else if (const auto* q = b.get_if<Block::BlockQuote>()) {
            count_tree(q->blocks, items, words);
        } else if (const auto* d = b.get_if<Block::DefinitionList>()) {
            for (const DefinitionItem& item : d->items) {
                ++items;
                for (const Blocks& def : item.definitions) count_tree(def, items, words);
            }
        }
    }
}

std::size_t words_of(const Document& doc) {
    std::size_t items = 0, words = 0;
    count_tree(doc.blocks, items, words);
    return words;
}

TEST(ManLimits, BlockQuotesNestToTheCapAndGoOnThere) {
    EXPECT_EQ(quote_depth(read(repeat(".RS\n", kManNestingLimit) + "x").blocks), kManNestingLimit);
    const Document doc = read(repeat(".RS\n", 100'000) + "deep\n" + repeat(".RE\n", 100'000) + "after\n");
    EXPECT_EQ(quote_depth(doc.blocks), kManNestingLimit);
    ASSERT_EQ(doc.blocks.size(), 2u);  // every ".RE" found its ".RS": "after" is back at the top
    EXPECT_EQ(doc.blocks[1], Block(Block::Paragraph{{Inline::Text{"after"}}}));
    EXPECT_EQ(words_of(doc), 2u);
}

TEST(ManLimits, TagOnlyItemsNestToTheCapAndKeepEveryTerm) {
    for (const std::size_t n : {std::size_t{kManNestingLimit}, std::size_t{100'000}}) {
        const Document doc = read(repeat(".TP\nterm\n", n) + "body\n");
        std::size_t items = 0, words = 0;
        count_tree(doc.blocks, items, words);
        EXPECT_EQ(items, n);
        EXPECT_EQ(words, 1u);
    }
}

TEST(ManLimits, OneCallFeedsBackAtMostItsShare) {
    for (const std::size_t lines : {kManLinesPerCall, kManLinesPerCall + 1}) {
        const Document doc = read(".de M\n" + repeat("x\n", lines) + "..\n.M\n");
        EXPECT_EQ(words_of(doc), kManLinesPerCall) << lines;
    }
}

TEST(ManLimits, TheDocumentFeedsBackAtMostItsShare) {
    // Each call feeds back a full share of empty lines and one word.
    const std::string macro = ".de M\n" + repeat("\n", kManLinesPerCall - 1) + "x\n..\n";
    const std::size_t calls = kManFedLinesPerDocument / kManLinesPerCall;
    EXPECT_EQ(words_of(read(macro + repeat(".M\n", calls))), calls);
    EXPECT_EQ(words_of(read(macro + repeat(".M\n", calls + 3))), calls);
}

TEST(ManLimits, InterpolationStopsAtTheLineCap) {
    const std::size_t half = kManInterpolatedLineBytes / 2;
    for (const std::size_t size : {half, half + 1}) {
        const Document doc = read(".ds a " + std::string(size, 'x') + "\n\\*a\\*a\n");
        const auto& word = doc.blocks[0].as<Block::Paragraph>().content[0].as<Inline::Text>().text;
        EXPECT_EQ(word.size(), size == half ? 2 * half : size);
    }
    const std::size_t third = kManInterpolatedLineBytes / 3;
    for (const std::size_t size : {third, third + 1}) {
        const Document doc = read(".de M\n\\\\$1\\\\$1\\\\$1\n..\n.M " + std::string(size, 'y') + "\n");
        const auto& word = doc.blocks[0].as<Block::Paragraph>().content[0].as<Inline::Text>().text;
        EXPECT_EQ(word.size(), size == third ? 3 * third : 2 * size);
    }
}

TEST(ManLimits, TablePaddingStopsAtTheAllowance) {
    // A thousand empty rows under a wide format: each has one cell of its own. Beyond their own
    // count the rows are padded by no more cells than the input has bytes (the allowance's cap
    // being larger), and a second table gets only what the first left.
    const std::size_t rows = 1'000;
    for (const std::size_t columns : {std::size_t{3}, std::size_t{1'100}}) {
        const std::string table = ".TS\n" + repeat("l", columns) + ".\n" + repeat("\n", rows) + ".TE\n";
        const std::string input = table + table;
        const Document doc = read(input);
        std::size_t cells[2] = {};
        for (int t = 0; t < 2; ++t) {
            for (const Row& row : doc.blocks.at(t).as<Block::Table>().table->bodies[0].body_rows)
                cells[t] += row.cells.size();
        }
        const std::size_t wanted = rows * columns;
        const std::size_t allowance = std::min<std::size_t>(kTablePaddingAllowance, input.size());
        EXPECT_EQ(cells[0], std::min(wanted, rows + rows + allowance)) << columns;
        const std::size_t first_extra = cells[0] - std::min(cells[0], 2 * rows);
        EXPECT_EQ(cells[1], std::min(wanted, rows + rows + allowance - first_extra)) << columns;
    }
}

std::uint64_t work_of(const std::string& input) {
    return steps_of([&] { (void)read_man(input, ReaderOptions{}); });
}

// A macro that calls itself through a conditional goes round, a word a round, until the
// expansion budget is spent: the floor's worth on a small page, and in proportion to the page
// past it (the padding is comment lines).
TEST(ManLimits, ExpansionBudgetFollowsThePage) {
    const std::string loop = ".de A\nx\n.if n .A\n..\n.A\n";
    struct Cost {
        std::size_t rounds;
        std::uint64_t steps;
    };
    auto cost_of = [&](std::uint64_t budget) {
        const std::string page = repeat(".\\\" padding\n", budget / kManExpansionUnitsPerInputByte / 12) + loop;
        Document doc;
        const std::uint64_t steps = steps_of([&] { doc = read(page); });
        return Cost{words_of(doc), steps};
    };
    const Cost small = cost_of(0);
    EXPECT_GT(small.rounds, 0u);
    EXPECT_LT(small.rounds, kManExpansionUnitsFloor / 10);  // a round takes at least 10 units
    const Cost twice = cost_of(2 * kManExpansionUnitsFloor);
    const Cost eight = cost_of(8 * kManExpansionUnitsFloor);
    EXPECT_GT(twice.rounds, small.rounds + small.rounds / 2);
    EXPECT_GT(eight.rounds, 3 * twice.rounds);
    EXPECT_LT(eight.rounds, 5 * twice.rounds);
    EXPECT_TRUE(grows_linearly(twice.steps, eight.steps));
    EXPECT_LT(small.steps, twice.steps);
}

TEST(ManLimits, HostileShapesCostLinearWork) {
    struct Shape {
        const char* name;
        std::string (*make)(std::size_t n);
    };
    const Shape shapes[] = {
        {"nested RS", [](std::size_t n) { return repeat(".RS\nx\n", n) + repeat(".RE\n", n); }},
        {"tag-only TP", [](std::size_t n) { return repeat(".TP\n.B t\n", n); }},
        {"doubling macro chain",
         [](std::size_t n) {
             std::string s;
             for (std::size_t i = 0; i < n; ++i) {
                 s += ".de A" + std::to_string(i) + "\n.A" + std::to_string(i + 1) + " \\\\$1\\\\$1\n..\n";
             }
             return s + ".A0 xy\n";
         }},
        {"doubling string chain",
         [](std::size_t n) {
             std::string s = ".ds s0 abcdefgh\n";
             for (int i = 1; i < 8; ++i) {
                 s += ".ds s" + std::to_string(i) + " " + repeat("\\*(s" + std::to_string(i - 1), 16) + "\n";
             }
             return s + repeat("\\*(s7\n", n / 16);
         }},
        {"macro calling itself through if", [](std::size_t n) { return repeat("x\n", n) + ".de A\n.if n .A\n..\n.A\n"; }},
        {"conditionals on one line", [](std::size_t n) { return repeat(".if n ", n) + "x\n"; }},
        {"false braced blocks", [](std::size_t n) { return repeat(".if t \\{\\\n.B x\n.\\}\n", n); }},
        {"continued lines", [](std::size_t n) { return repeat("\\\\\\\n", n) + "x\n"; }},
        {"links without an end", [](std::size_t n) { return repeat(".UR u\n", n) + "text\n"; }},
        {"wide table rows", [](std::size_t n) { return ".TS\n" + repeat("l", n) + ".\n" + repeat("\n", n) + ".TE\n"; }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::uint64_t small = work_of(shape.make(2'000));
        const std::uint64_t large = work_of(shape.make(8'000));
        EXPECT_TRUE(grows_linearly(small, large));
    }
}

}  // namespace
}  // namespace varne
