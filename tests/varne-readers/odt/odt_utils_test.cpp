// The ODT reader's small services: words and spaces, merging, plain text, anchors, code lines,
// row padding around spans, and lengths.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/varne-readers/inline_dump.h"
#include "varne-readers/odt/odt_utils.h"

namespace varne {
namespace {

using inline_dump::dump;

// Checks the ODT reader's helper functions directly, on hand-built inlines, strings and table
// rows, with no archive or XML involved. Inline and block results are compared as inline_dump
// text. The padding tests build rows from span pairs, pad them in place and look at the number of
// cells per row; the outcome depends on two separate limits, a cell allowance and a step budget,
// which are set high unless a test is about running out.
TEST(OdtTextToInlines, SplitsWordsAndWhiteSpaceRuns) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"a\n  b", R"("a" sb "b")"},
        {" a", R"(sp "a")"},
        {"   ", "sp"},
        {"\t\r", "sb"},
        {"a\fb", R"("a" sp "b")"},
        {"a\xC2\xA0" "b", "\"a\xC2\xA0" "b\""},  // a no-break space belongs to the word
        {"a\vb", "\"a\vb\""},
        {"", ""},
    };
    for (const Case& c : cases) {
        Inlines out;
        odt_text_to_inlines(c.text, out);
        EXPECT_EQ(dump(out), c.expected) << c.text;
    }
}

TEST(OdtMergeAdjacentTexts, JoinsOnlyDirectNeighbours) {
    // The two texts inside the emphasis stay apart, because the merge looks at this list alone and
    // does not descend into nested inlines.
    Inlines list{Inline::Text{"a"}, Inline::Text{"b"}, Inline::Space{}, Inline::Text{"c"},
                 Inline::Emphasis{Inlines{Inline::Text{"d"}, Inline::Text{"e"}}}};
    merge_adjacent_texts(list);
    EXPECT_EQ(dump(list), R"("ab" sp "c" em("d" "e"))");
}

TEST(OdtPlainText, TakesContentAndDropsMathNotesAndQuotes) {
    Inlines list{Inline::Link{{}, Inlines{Inline::Strong{Inlines{Inline::Text{"a"}}}, Inline::Space{},
                                          Inline::Math{MathKind::Inline, "x"}},
                              {}},
                 Inline::Note{Blocks{Block::Plain{Inlines{Inline::Text{"n"}}}}},
                 Inline::Quoted{QuoteKind::Double, Inlines{Inline::Text{"q"}}}, Inline::SoftBreak{},
                 Inline::Code{{}, "c"}, Inline::LineBreak{}};
    // The link gives "a" and a space, its math gives nothing, the note and the quoted text vanish
    // with their content, and the soft break and the line break each give a newline around the
    // code's "c".
    EXPECT_EQ(odt_plain_text(list), "a \nc\n");
}

TEST(OdtIdentifierForName, OneIdentifierPerNameUniqueAcrossNames) {
    std::map<std::string, SmallString, std::less<>> names;
    HeadingIdRegistry registry;
    // The map remembers the identifier given to each name, so the third call returns "anchor"
    // again for x, while y gets a suffix because the registry already holds the base.
    EXPECT_EQ(identifier_for_name(names, registry, "x", "anchor"), "anchor");
    EXPECT_EQ(identifier_for_name(names, registry, "y", "anchor"), "anchor-1");
    EXPECT_EQ(identifier_for_name(names, registry, "x", "anchor"), "anchor");
    EXPECT_EQ(registry.used_identifiers.size(), 2u);
    EXPECT_EQ(identifier_for_name(names, registry, "z", "anchor"), "anchor-2");
    EXPECT_EQ(identifier_for_name(names, registry, "", ""), "section");
    EXPECT_EQ(dump(Inlines{odt_anchor_span("anchor")}), "span{#anchor}()");
}

TEST(OdtFlushCodeLines, JoinsLinesAndEmptiesThem) {
    Blocks blocks;
    std::vector<std::string> lines;
    flush_code_lines(blocks, lines);
    EXPECT_TRUE(blocks.empty());
    lines = {"a", "", "b"};
    flush_code_lines(blocks, lines);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(dump(blocks), R"(Code"a\n\nb")");
}

Row row_of(std::vector<std::pair<int, int>> spans) {  // (column span, row span) per cell
    Row row;
    for (auto [columns, rows] : spans) {
        Cell cell;
        cell.column_span = columns;
        cell.row_span = rows;
        row.cells.push_back(cell);
    }
    return row;
}

std::vector<std::size_t> cell_counts(const std::vector<Row>& rows) {
    std::vector<std::size_t> out;
    for (const Row& row : rows) out.push_back(row.cells.size());
    return out;
}

OdtPaddingBudget ample() { return {1'000'000, false}; }

// Pads with room for a million empty cells.
void pad_amply(std::vector<Row>& rows, std::uint32_t columns) {
    TablePaddingAllowance allowance(1'000'000);
    TablePadding padding(allowance);
    OdtPaddingBudget budget = ample();
    pad_table_rows_for_spans(rows, columns, padding, budget);
}

TEST(OdtPadTableRows, FillsAroundRowSpans) {
    // A cell that spans rows takes up its columns in the rows below, so those rows need fewer
    // cells. In the first case the 2 by 2 cell covers columns 0 and 1 of the second row, whose own
    // cell lands in column 2, giving one cell; the third row is no longer covered and gets two
    // empty cells beside its own.
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::uint32_t columns;
        std::vector<std::size_t> expected;
    } cases[] = {
        {"span covers one row below", {row_of({{2, 2}, {1, 1}}), row_of({{1, 1}}), row_of({{1, 1}})}, 3, {2, 1, 3}},
        {"too long stays", {row_of({{2, 1}, {2, 1}})}, 3, {2}},
        {"zero and negative spans count one", {row_of({{0, 1}, {-4, 1}})}, 3, {3}},
        {"span past the last column", {row_of({{1, 1}, {5, 3}}), row_of({}), row_of({}), row_of({})}, 3, {2, 1, 1, 3}},
        {"later cell skips covered columns", {row_of({{1, 3}, {1, 1}, {1, 1}}), row_of({{1, 2}}), row_of({})}, 3, {3, 2, 1}},
        {"no columns", {row_of({})}, 0, {0}},
    };
    for (Case& c : cases) {
        pad_amply(c.rows, c.columns);
        EXPECT_EQ(cell_counts(c.rows), c.expected) << c.name;
    }
}

TEST(OdtPadTableRows, PaddedCellsAreEmpty) {
    std::vector<Row> rows{row_of({{1, 1}})};
    pad_amply(rows, 2);
    ASSERT_EQ(rows[0].cells.size(), 2u);
    EXPECT_EQ(rows[0].cells[1], Cell{});
}

TEST(OdtPadTableRows, StopsWhenTheBudgetIsSpent) {
    // Cells: enough for two rows of padding and one cell more, then later rows stay short.
    std::vector<Row> rows{row_of({{1, 1}}), row_of({{1, 1}}), row_of({{1, 1}}), row_of({{1, 1}})};
    TablePaddingAllowance allowance(5);
    TablePadding padding(allowance);
    OdtPaddingBudget budget = ample();
    pad_table_rows_for_spans(rows, 3, padding, budget);
    // Each row lacks two cells: 2 + 2 + 1 uses up the five, so the third row ends one short and
    // the fourth is left as it was.
    EXPECT_EQ(cell_counts(rows), (std::vector<std::size_t>{3, 3, 2, 1}));
    EXPECT_TRUE(budget.exhausted);
    EXPECT_EQ(allowance.left(), 0u);

    // Column steps: a row span over three columns costs three.
    std::vector<Row> spans{row_of({{3, 2}}), row_of({}), row_of({{1, 1}})};
    TablePaddingAllowance ample_cells(1'000);
    TablePadding cells(ample_cells);
    OdtPaddingBudget steps{2, false};
    pad_table_rows_for_spans(spans, 3, cells, steps);
    // The first cell's span needs three steps and the budget has two, so padding stops; the last
    // row keeps its one cell although it lacks two and the cell allowance is ample.
    EXPECT_EQ(cell_counts(spans), (std::vector<std::size_t>{1, 0, 1}));
    EXPECT_TRUE(steps.exhausted);
}

TEST(OdtParseLength, ReadsNumberAndUnit) {
    // Lengths come back in inches: 36pt is 36/72, 3pc is 3/6 and 96px is 96/96. A number without a
    // unit, a relative unit, a second decimal point or text after the unit gives no value.
    struct Case {
        const char* text;
        std::optional<double> inches;
    } cases[] = {
        {" 2.54cm ", 1.0}, {"1in", 1.0},      {"36pt", 0.5},      {"0.5 in", 0.5},     {"12", std::nullopt},
        {"1.5em", std::nullopt}, {"-0.25in", -0.25}, {"1.2.3cm", std::nullopt}, {"25.4mm", 1.0}, {"3pc", 0.5},
        {"96px", 1.0},  {"+1in", 1.0},     {"50%", std::nullopt}, {"in", std::nullopt}, {".5in", 0.5},
        {"1 in x", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<double> got = parse_odt_length(c.text);
        ASSERT_EQ(got.has_value(), c.inches.has_value()) << c.text;
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.inches) << c.text;
        }
    }
}

}  // namespace
}  // namespace varne
