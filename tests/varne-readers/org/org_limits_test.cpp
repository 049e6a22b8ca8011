// The Org reader's caps, each at and just past its limit, and the work of the hostile shapes at
// two sizes.
#include <gtest/gtest.h>

#include <string>

#include "varne-core/note_budget.h"
#include "varne-core/text_utils.h"
#include "varne-core/work_meter.h"
#include "varne-readers/org/org_limits.h"
#include "varne-readers/readers.h"
#include "varne-readers/table_padding.h"
#include "tests/work_steps.h"

namespace varne {
namespace {

using org::kOrgNestingLimit;

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

Document read(std::string_view text) {
    auto result = read_org(text, ReaderOptions{});
    EXPECT_TRUE(result);
    return result ? std::move(result).value() : Document{};
}

TEST(OrgLimits, BeginBlocksNestToTheCapThenReadAsText) {
    for (const int n : {kOrgNestingLimit, kOrgNestingLimit + 1}) {
        const Document doc = read(repeat("#+begin_quote\n", n) + "deep\n" + repeat("#+end_quote\n", n));
        int depth = 0;
        const Blocks* blocks = &doc.blocks;
        while (blocks->size() == 1 && blocks->front().is<Block::BlockQuote>()) {
            blocks = &blocks->front().as<Block::BlockQuote>().blocks;
            ++depth;
        }
        EXPECT_EQ(depth, kOrgNestingLimit) << n;
        ASSERT_FALSE(blocks->empty());
        ASSERT_TRUE(blocks->front().is<Block::Paragraph>());
        const std::string text(stringify_inlines(blocks->front().as<Block::Paragraph>().content));
        // Past the cap the extra begin and end lines stay in the text.
        EXPECT_EQ(text.find("begin") != std::string::npos, n > kOrgNestingLimit) << text;
        EXPECT_NE(text.find("deep"), std::string::npos);
    }
}

// Each list one level deeper than the item above it, on a line of its own (the text after a
// marker is the item's text, never a list).
TEST(OrgLimits, ListsNestToTheCap) {
    for (const int n : {kOrgNestingLimit, kOrgNestingLimit + 1}) {
        std::string text;
        for (int k = 0; k < n; ++k) text += std::string(2 * static_cast<std::size_t>(k), ' ') + (k + 1 == n ? "- leaf\n" : "- x\n");
        const Document doc = read(text);
        int depth = 0;
        const Blocks* blocks = &doc.blocks;
        while (!blocks->empty() && blocks->back().is<Block::BulletList>()) {
            blocks = &blocks->back().as<Block::BulletList>().items.front();
            ++depth;
        }
        EXPECT_EQ(depth, std::min(n, kOrgNestingLimit));
        ASSERT_EQ(blocks->size(), 1u);
        // Past the cap the last marker stays in the text of the item above it.
        const std::string last(stringify_inlines(blocks->front().as<Block::Plain>().content));
        EXPECT_EQ(last, n > kOrgNestingLimit ? "x - leaf" : "leaf");
    }
    EXPECT_EQ(read("- - - leaf").blocks.front().as<Block::BulletList>().items.front().size(), 1u);
}

TEST(OrgLimits, ScriptGroupsNestToTheCap) {
    for (const int n : {kOrgNestingLimit, kOrgNestingLimit + 1}) {
        // Each group's search covers the groups inside it; a long second paragraph gives the one
        // scan budget of the document room for all of them.
        const Document doc =
            read(repeat("x^{", static_cast<std::size_t>(n)) + "y" + repeat("}", n) + "\n\n" + repeat("z ", 100'000));
        int depth = 0;
        const Inlines* inlines = &doc.blocks.front().as<Block::Paragraph>().content;
        while (inlines->size() >= 2 && (*inlines)[1].is<Inline::Superscript>()) {
            inlines = &(*inlines)[1].as<Inline::Superscript>().content;
            ++depth;
        }
        EXPECT_EQ(depth, std::min(n, kOrgNestingLimit));
        EXPECT_EQ(std::string(stringify_inlines(*inlines)), n > kOrgNestingLimit ? "x^{y}" : "y");
    }
}

std::size_t cell_count(const Document& doc) {
    const Table& t = *doc.blocks.front().as<Block::Table>().table;
    std::size_t n = 0;
    for (const Row& r : t.bodies.front().body_rows) n += r.cells.size();
    return n;
}

TEST(OrgLimits, TablePaddingStopsAtTheAllowance) {
    // One wide row, then a thousand one-cell rows: padding needs rows * (width - 1) cells. It may
    // add the table's own cells plus an allowance that a short input holds to its size.
    const std::size_t rows = 1'000;
    for (const std::size_t width : {std::size_t{3}, std::size_t{1'004}}) {
        const std::string input = repeat("|x", width) + "\n" + repeat("|y\n", rows);
        const std::size_t own = width + rows;
        const std::size_t wanted = own + rows * (width - 1);
        const std::size_t allowed = own + own + std::min<std::size_t>(kTablePaddingAllowance, input.size());
        EXPECT_EQ(cell_count(read(input)), std::min(wanted, allowed)) << width;
        EXPECT_EQ(wanted > allowed, width > 3);
    }
}

TEST(OrgLimits, CopiedNotesStopAtTheBudget) {
    // A note of 200 nodes (a paragraph of 100 words) copied 50,000 times fills the budget exactly.
    const std::string note = "\n\n\n[fn:n]" + repeat(" w", 100) + "\n";
    const std::size_t at = kNoteCopyNodeLimit / 200;
    EXPECT_TRUE(read_org("x" + repeat(" [fn:n]", at) + note, ReaderOptions{}));
    const auto past = read_org("x" + repeat(" [fn:n]", at + 1) + note, ReaderOptions{});
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), NoteCopyBudget::error());
}

std::uint64_t work_of(const std::string& input) {
    const std::uint64_t before = work_steps;
    (void)read_org(input, ReaderOptions{});
    return work_steps - before;
}

TEST(OrgLimits, HostileShapesCostLinearWork) {
    struct Shape {
        const char* name;
        std::string (*make)(std::size_t n);
    };
    const Shape shapes[] = {
        {"unclosed stars", [](std::size_t n) { return repeat("*a ", n); }},
        {"nested quotes", [](std::size_t n) { return repeat("#+begin_quote\n", n) + "x\n" + repeat("#+end_quote\n", n); }},
        {"one-line list", [](std::size_t n) { return repeat("- ", n) + "x"; }},
        {"unclosed drawers", [](std::size_t n) { return repeat(":D:\n", n); }},
        {"unclosed properties", [](std::size_t n) { return repeat("* h\n:properties:\n", n); }},
        {"unmatched brackets", [](std::size_t n) { return repeat("[fn:x [[a <a $a \"a ", n); }},
        {"open script groups", [](std::size_t n) { return repeat("a^{b ", n); }},
        {"dollars", [](std::size_t n) { return repeat("$a $", n); }},
        {"escaped link paths", [](std::size_t n) { return repeat("[[a\\\\\\[", n); }},
        {"open link descriptions", [](std::size_t n) { return repeat("[[a][b]\u200B]", n); }},
        {"items of nested blank lines", [](std::size_t n) { return repeat("- a\n  - b\n\n  - c\n", n); }},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const std::uint64_t small = work_of(s.make(5'000));
        const std::uint64_t large = work_of(s.make(10'000));
        EXPECT_LE(large, small * 2 + small / 10);
    }
}

// Each line one space deeper than the one before: every level of the lists hands the lines
// below it on to the next, a byte or two shorter. Measuring their indentation again at each
// level made the work grow with the depth times the bytes.
TEST(OrgLimits, DeeplyIndentedListsCostWorkInProportionToTheirBytes) {
    auto staircase = [](std::size_t lines) {
        std::string text;
        for (std::size_t i = 0; i < lines; ++i) text += std::string(i, ' ') + "- x\n";
        return text;
    };
    // Both depths stay under the nesting cap (a level takes two lines), where every line is a list.
    const std::uint64_t small = work_of(staircase(240));
    const std::uint64_t large = work_of(staircase(480));
    EXPECT_TRUE(grows_linearly(small, large));
}

}  // namespace
}  // namespace varne
