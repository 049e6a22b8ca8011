// The reader's caps, each at and past its limit, and the work of hostile inputs at two sizes.
#include <filesystem>
#include <fstream>

#include "tests/varne-readers/rst/rst_test_support.h"
#include "varne-core/safe_file.h"
#include "varne-core/work_meter.h"
#include "varne-readers/rst/rst_internal.h"
#include "varne-readers/rst/rst_limits.h"

namespace varne::rsttest {
namespace {

// The blocks of the innermost item of a list nested `depth` deep, and how deep the lists went.
std::pair<std::size_t, const Blocks*> innermost_item(const Blocks& blocks) {
    std::size_t depth = 0;
    const Blocks* current = &blocks;
    // Only a body that is exactly one list is followed, and in it only the first item; a mixed
    // body ends the walk.
    while (current->size() == 1 && (*current)[0].is<Block::BulletList>()) {
        current = &(*current)[0].as<Block::BulletList>().items.at(0);
        ++depth;
    }
    // The pointer leads into the caller's blocks, so the document must outlive it. The tests
    // therefore hold the document in a named variable.
    return {depth, current};
}

TEST(RstLimits, BodyDepthKeepsDeeperBodiesAsLiteralText) {
    const std::size_t inside = rst::kMaxBodyDepth - 1;  // the document's own parse is one level
    {
        std::string text;
        for (std::size_t k = 0; k < inside; ++k) text += "- ";
        const Document doc = read_doc(text + "x\n");
        const auto [depth, item] = innermost_item(doc.blocks);
        EXPECT_EQ(depth, inside);
        EXPECT_EQ(inline_dump::dump(*item), "Plain(\"x\")");
    }
    {
        std::string text;
        for (std::size_t k = 0; k < inside + 3; ++k) text += "- ";
        const Document doc = read_doc(text + "x\n");
        const auto [depth, item] = innermost_item(doc.blocks);
        // Of the inside + 3 markers, inside + 1 open lists. The body of the last one is a level
        // too deep to parse, so its two remaining markers and the x become one code block.
        EXPECT_EQ(depth, inside + 1);
        EXPECT_EQ(inline_dump::dump(*item), "Code\"- - x\"");
    }
}

TEST(RstLimits, DeepInputsComplete) {
    std::string deep_list;
    for (int k = 0; k < 100000; ++k) deep_list += "- ";
    deep_list += "x\n";
    EXPECT_FALSE(read_doc(deep_list).blocks.empty());
    std::string indented;
    // Line k is indented by k spaces, each deeper than the last, which makes about 2 MB of input.
    for (int k = 0; k < 2000; ++k) indented += std::string(static_cast<std::size_t>(k), ' ') + "x\n\n";
    EXPECT_FALSE(read_doc(indented).blocks.empty());
    std::string targets;
    for (int k = 0; k < 20000; ++k) targets += ".. _t" + std::to_string(k) + ":\n";
    EXPECT_FALSE(read_doc(targets + "\npara\n").blocks.empty());
}

TEST(RstLimits, SubstitutionChainsStayBounded) {
    // Forty definitions that each use the next one twice.
    std::string text = "|s0|\n\n";
    // Expanded in full, |s0| would give 2 to the power 40 copies of x.
    for (int k = 0; k < 40; ++k)
        text += ".. |s" + std::to_string(k) + "| replace:: |s" + std::to_string(k + 1) + "| |s" + std::to_string(k + 1) + "|\n";
    text += ".. |s40| replace:: x\n";
    const Document doc = read_doc(text);
    ASSERT_EQ(doc.blocks.size(), 1u);
    const std::uint64_t nodes = count_nodes(doc.blocks);
    // The lower bound shows that expansion ran close to the cap instead of giving up early; the
    // upper one leaves room for nodes beyond the capped count.
    EXPECT_GT(nodes, rst::kMaxSubstitutionInlines / 2);
    EXPECT_LT(nodes, rst::kMaxSubstitutionInlines * 3);
    // A chain deeper than the inline nesting cap ends in plain text.
    std::string chain = "|c0|\n\n";
    for (int k = 0; k < 1000; ++k)
        chain += ".. |c" + std::to_string(k) + "| replace:: *e* |c" + std::to_string(k + 1) + "|\n";
    EXPECT_FALSE(read_doc(chain).blocks.empty());
}

TEST(RstLimits, NoteCopiesCountAgainstTheSharedBudget) {
    // Each note cites the next twice: 2^30 copies would be made.
    std::string text = "x [0]_\n\n";
    for (int k = 0; k < 30; ++k)
        text += ".. [" + std::to_string(k) + "] a [" + std::to_string(k + 1) + "]_ [" + std::to_string(k + 1) + "]_\n";
    ReaderOptions options;
    Result<Document> doc = rst::read_rst_document(text, options, {});
    // Past this budget the whole read fails with an error, while the substitution cap above still
    // yields a document.
    ASSERT_FALSE(doc.ok());
    EXPECT_NE(convert_error_message(doc.error()).find(kNoteCopyLimitText), std::string::npos);
    // Fifteen levels fit.
    std::string small = "x [0]_\n\n";
    // Note k is copied 2 to the power k times, so fifteen notes make 32,767 copies. The undefined
    // [15] stays text.
    for (int k = 0; k < 15; ++k)
        small += ".. [" + std::to_string(k) + "] a [" + std::to_string(k + 1) + "]_ [" + std::to_string(k + 1) + "]_\n";
    EXPECT_TRUE(rst::read_rst_document(small, options, {}).ok());
}

// Each test gets a fresh directory, which is also the resource root, and TearDown removes it even
// after a failed check.
class IncludeDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("rst_limits_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        env_.resource_root = canonical_directory(dir_.string());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void write(const std::string& name, std::string_view text) { std::ofstream(dir_ / name) << text; }
    std::size_t paragraphs(std::string_view text) {
        std::size_t n = 0;
        const Document doc = read_doc(text, {}, env_);
        for (const Block& b : doc.blocks) n += b.is<Block::Paragraph>() ? 1 : 0;
        return n;
    }
    std::filesystem::path dir_;
    rst::RstEnvironment env_;
};

TEST_F(IncludeDir, IncludeCountIsCapped) {
    write("one.rst", "x\n");
    std::string at_cap;
    for (std::uint64_t k = 0; k < rst::kMaxIncludes; ++k) at_cap += ".. include:: one.rst\n\n";
    EXPECT_EQ(paragraphs(at_cap), rst::kMaxIncludes);
    // One include past the cap adds no paragraph, and the ones before it are kept.
    EXPECT_EQ(paragraphs(at_cap + ".. include:: one.rst\n"), rst::kMaxIncludes);
}

TEST_F(IncludeDir, IncludeDepthIsCapped) {
    // The chain is three files longer than the cap, so a missing file cannot be what ends it. Each
    // file read adds two nodes, the paragraph and its text.
    for (std::uint64_t k = 0; k <= rst::kMaxIncludeDepth + 2; ++k)
        write("f" + std::to_string(k) + ".rst", "p\n\n.. include:: f" + std::to_string(k + 1) + ".rst\n");
    EXPECT_EQ(count_nodes(read_doc(".. include:: f0.rst\n", {}, env_).blocks), 2 * rst::kMaxIncludeDepth);
}

TEST(RstLimits, DirectiveTablesPadBoundedly) {
    // 2,001 columns: each short row asks for 2,000 empty cells. Padding may add the table's own
    // cells plus an allowance that a short input holds to its size.
    for (const std::size_t short_rows : {std::size_t{1}, std::size_t{500}}) {
        std::string text = ".. csv-table::\n\n   " + std::string(2000, ',') + "x\n";
        for (std::size_t k = 0; k < short_rows; ++k) text += "   y\n";
        const Document doc = read_doc(text);
        std::size_t cells = 0;
        for (const Row& row : doc.blocks.at(0).as<Block::Table>().table->bodies.at(0).body_rows) cells += row.cells.size();
        const std::size_t written = 2001 + short_rows;
        const std::size_t wanted = 2001 + short_rows * 2001;
        // With one short row, 4,002 cells are wanted and twice the 2,002 written cells already
        // covers them, so the table is filled. With 500 short rows 1,002,501 are wanted, but the
        // limit is 5,002 plus at most the 4,521 bytes of input, so padding stops early.
        EXPECT_EQ(cells, std::min(wanted, written + written + std::min<std::size_t>(kTablePaddingAllowance, text.size())))
            << short_rows;
        EXPECT_EQ(wanted == cells, short_rows == 1);
    }
}

// Counting steps instead of time makes the result independent of the machine, and the difference
// leaves out the work of earlier tests.
std::uint64_t work_of(const std::string& text) {
    const std::uint64_t before = work_steps;
    (void)read_doc(text);
    return work_steps - before;
}

TEST(RstLimits, FailedSearchesStayLinear) {
    const char* units[] = {"*a **b ", "`a ", "[a ", "|a ", "_`a ", ":r:`a ", "``a ", "**a* "};
    for (const char* unit : units) {
        std::string small;
        for (int k = 0; k < 2000; ++k) small += unit;
        const std::string large = small + small + small + small;
        const std::uint64_t w1 = work_of(small);
        const std::uint64_t w4 = work_of(large);
        // The input grows fourfold, so linear work grows about four times and quadratic work about
        // sixteen. A factor of five tells them apart, and the constant absorbs fixed costs.
        EXPECT_LT(w4, 5 * w1 + 1000) << unit;
    }
    std::string quotes;
    for (int k = 0; k < 2000; ++k) quotes += "\"a ";
    // work_of reads without extensions, and straight quotes are searched for a partner only under
    // smart, so the count is repeated here with it on.
    const std::uint64_t q1 = [&] {
        const std::uint64_t before = work_steps;
        (void)read_doc(quotes, extensions_of({Extension::smart}));
        return work_steps - before;
    }();
    const std::uint64_t q4 = [&] {
        const std::uint64_t before = work_steps;
        (void)read_doc(quotes + quotes + quotes + quotes, extensions_of({Extension::smart}));
        return work_steps - before;
    }();
    EXPECT_LT(q4, 5 * q1 + 1000);
}

TEST(RstLimits, GridScansStayLinear) {
    // Crossings everywhere, but no closed cell on the first lines: every corner scans far.
    auto grid = [](std::size_t n) {
        // The text has n + 1 lines of 2n + 1 characters, so doubling n makes it about four times
        // as large. Work linear in the text thus still fits the factor of five below.
        std::string text;
        std::string top = "+";
        for (std::size_t k = 0; k < n; ++k) top += "-+";
        text += top + "\n";
        for (std::size_t k = 0; k < n; ++k) text += "|" + std::string(2 * n - 1, ' ') + "x\n";
        return text;
    };
    const std::uint64_t w1 = work_of(grid(40));
    const std::uint64_t w2 = work_of(grid(80));
    EXPECT_LT(w2, 5 * w1 + 10000);
    // A large regular grid is a table.
    std::string big;
    std::string rule = "+";
    std::string row = "|";
    for (int k = 0; k < 200; ++k) {
        rule += "-+";
        row += "a|";
    }
    big = rule + "\n";
    for (int k = 0; k < 200; ++k) big += row + "\n" + rule + "\n";
    const Document doc = read_doc(big);
    ASSERT_EQ(doc.blocks.size(), 1u);
    EXPECT_EQ(doc.blocks[0].as<Block::Table>().table->bodies[0].body_rows.size(), 200u);
}

TEST(RstLimits, WideBorderOverShortLinesIsNoGrid) {
    // Filling the short lines to the border's width would take their product: they are read as
    // text instead, in work that grows with the input, and keep their words.
    auto text = [](std::size_t n) {
        // The border is 4n + 2 wide over n lines of one character. For n = 2000 filling them would
        // take about 16 million characters, against roughly 28,000 bytes of input.
        const std::string border = "+" + std::string(4 * n, '-') + "+\n";
        std::string out = border + "| word" + std::string(4 * n - 5, ' ') + "|\n";
        for (std::size_t k = 0; k < n; ++k) out += "|\n";
        return out + border;
    };
    const Document doc = read_doc(text(2000));
    ASSERT_FALSE(doc.blocks.empty());
    EXPECT_FALSE(doc.blocks[0].is<Block::Table>());
    EXPECT_NE(inline_dump::dump(doc.blocks).find("word"), std::string::npos);
    EXPECT_LT(work_of(text(8000)), 5 * work_of(text(2000)) + 10000);
}

}  // namespace
}  // namespace varne::rsttest
