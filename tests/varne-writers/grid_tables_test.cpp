// Grid tables: row layout, column widths, drawing, and the plain-text and Markdown drivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "table_test_support.h"
#include "varne-core/text_utils.h"
#include "varne-readers/readers.h"
#include "varne-writers/common/grid_tables.h"
#include "varne-writers/common/text_layout.h"
#include "varne-writers/markdown/markdown_writer.h"
#include "varne-writers/plain/plain_writer.h"
#include "varne/format_spec.h"

namespace varne {
namespace {

using namespace tabletest;
using mdtest::para;
using mdtest::words;

std::string plain_grid(const Table& t, std::uint64_t width = 72, WrapMode wrap = WrapMode::Auto) {
    PlainWriterState state;
    state.wrap = wrap;
    return render_plain_grid_table(state, t, width).value_or("(too large)");
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

std::uint64_t widest_line(const std::string& text) {
    std::uint64_t widest = 0;
    for (const std::string& line : lines_of(text)) widest = std::max<std::uint64_t>(widest, display_width(line));
    return widest;
}

// --- Column widths ---

TEST(GridColumnWidths, NarrowColumnsKeepTheirWidthTheRestShare) {
    const std::vector<ColumnSpec> specs(3);
    // 72 - 1 - 9 = 62 to share: 10 fits a share of 20; 52 left for two columns gives 26 each.
    EXPECT_EQ(compute_grid_column_widths(specs, std::vector<std::uint64_t>{10, 50, 40},
                                         std::vector<std::uint64_t>{5, 12, 8}, {}, 3, 72, WrapMode::Auto),
              (std::vector<std::uint64_t>{10, 26, 26}));
    // Preserve shares the same way; None gives every column its natural width.
    EXPECT_EQ(compute_grid_column_widths(specs, std::vector<std::uint64_t>{10, 50, 40}, {}, {}, 3, 72,
                                         WrapMode::Preserve),
              (std::vector<std::uint64_t>{10, 26, 26}));
    EXPECT_EQ(compute_grid_column_widths(specs, std::vector<std::uint64_t>{10, 500, 40}, {}, {}, 3, 72,
                                         WrapMode::None),
              (std::vector<std::uint64_t>{10, 500, 40}));
    // A word wider than the share is never cut.
    EXPECT_EQ(compute_grid_column_widths(std::vector<ColumnSpec>(1), std::vector<std::uint64_t>{30},
                                         std::vector<std::uint64_t>{30}, {}, 1, 20, WrapMode::Auto),
              (std::vector<std::uint64_t>{30}));
}

TEST(GridColumnWidths, RelativeColumnsAndSpanningCells) {
    const std::vector<ColumnSpec> halves = {column(Alignment::Default, 0.5), column(Alignment::Default, 0.5)};
    EXPECT_EQ(compute_grid_column_widths(halves, {}, {}, {}, 2, 72, WrapMode::Auto),
              (std::vector<std::uint64_t>{33, 33}));
    // A cell over two quarter columns at 80: T = 40, so both are at least 20 + 0 - 1.
    const std::vector<ColumnSpec> quarters = {column(Alignment::Default, 0.25), column(Alignment::Default, 0.25)};
    const GridCellPlacement two[] = {{0, 2}};
    EXPECT_EQ(compute_grid_column_widths(quarters, {}, {}, two, 2, 80, WrapMode::Auto),
              (std::vector<std::uint64_t>{19, 19}));
    // Over three columns with T = 41: quotient plus remainder less one, 13 + 2 - 1.
    const std::vector<ColumnSpec> fifths(3, column(Alignment::Default, 0.2));
    const GridCellPlacement three[] = {{0, 3}};
    EXPECT_EQ(compute_grid_column_widths(fifths, {}, {}, three, 3, 69, WrapMode::Auto),
              (std::vector<std::uint64_t>{14, 14, 14}));
    // A minimum width wins over the share.
    EXPECT_EQ(compute_grid_column_widths(halves, {}, std::vector<std::uint64_t>{40, 1}, {}, 2, 72, WrapMode::Auto),
              (std::vector<std::uint64_t>{40, 33}));
    // floor(0.05 * 72) - 3 is not positive: no relative mode, the widths are shared instead.
    const std::vector<ColumnSpec> thin = {column(Alignment::Default, 0.05), column()};
    EXPECT_EQ(compute_grid_column_widths(thin, std::vector<std::uint64_t>{4, 6}, {}, {}, 2, 72, WrapMode::None),
              (std::vector<std::uint64_t>{4, 6}));
}

TEST(GridColumnWidths, FinishedTableWidths) {
    // Natural widths 10, 50 and 40 (longest words 5, 12, 8) at 72: exactly 72 columns.
    const Table shared = table({column(), column(), column()}, {},
                               {row({"aaaaa bbbb", "abcdefghijkl abcdefghijkl abcdefghijkl abcdefghijk",
                                     "abcdefgh abcdefgh abcdefgh abcdefgh abcd"})});
    EXPECT_EQ(lines_of(plain_grid(shared)).front(),
              "+" + std::string(12, '-') + "+" + std::string(28, '-') + "+" + std::string(28, '-') + "+");
    // Two halves at 72: 33 each, 73 columns.
    const Table halves = table({column(Alignment::Default, 0.5), column(Alignment::Default, 0.5)}, {}, {row({"a", "b"})});
    EXPECT_EQ(lines_of(plain_grid(halves)).front(), "+" + std::string(35, '-') + "+" + std::string(35, '-') + "+");
}

// --- Drawing ---

TEST(GridTable, TwoByTwo) {
    const Table t = table({column(), column()}, {row({"a", "b"})}, {row({"c", "d"})});
    EXPECT_EQ(plain_grid(t), "+---+---+\n| a | b |\n+===+===+\n| c | d |\n+---+---+");
}

TEST(GridTable, AlignmentMarks) {
    const std::vector<ColumnSpec> aligned = {column(Alignment::Left), column(Alignment::Right)};
    EXPECT_EQ(plain_grid(table(aligned, {row({"a", "b"})}, {row({"c", "d"})})),
              "+---+---+\n| a | b |\n+:==+==:+\n| c | d |\n+---+---+");
    // Without head rows the marks go on the top rule.
    EXPECT_EQ(plain_grid(table(aligned, {}, {row({"a", "b"}), row({"c", "d"})})),
              "+:--+--:+\n| a | b |\n+---+---+\n| c | d |\n+---+---+");
    // A centred column marks both ends; cell text stays flush left.
    EXPECT_EQ(plain_grid(table({column(Alignment::Center)}, {}, {row({"abc"})})), "+:---:+\n| abc |\n+-----+");
}

TEST(GridTable, RowSpanLeavesItsColumnsOpen) {
    const Table t = table({column(), column()}, {row({"A", "B"})}, {row({cell("C", 2), cell("D")}), row({"E"})});
    EXPECT_EQ(plain_grid(t), "+---+---+\n"
                             "| A | B |\n"
                             "+===+===+\n"
                             "| C | D |\n"
                             "|   +---+\n"
                             "|   | E |\n"
                             "+---+---+");
}

TEST(GridTable, ColumnSpanAndClosingRules) {
    // A cell over both columns; the foot closes with "=".
    const Table t = table({column(), column()}, {}, {row({cell("wide", 1, 2)}), row({"a", "b"})}, {row({"f", "g"})});
    // The top rule opens the body, so it shows the edges of every body row.
    EXPECT_EQ(plain_grid(t), "+----+----+\n"
                             "| wide    |\n"
                             "+----+----+\n"
                             "| a  | b  |\n"
                             "+====+====+\n"
                             "| f  | g  |\n"
                             "+====+====+");
    // Head rows only: closed with "=" as well.
    EXPECT_EQ(plain_grid(table({column()}, {row({"h"})}, {})), "+---+\n| h |\n+===+");
}

TEST(GridTable, SpansAreCutToTheTableAndTheSection) {
    // A third cell in a two-column table widens the grid; a missing one is drawn empty.
    EXPECT_EQ(plain_grid(table({column(), column()}, {}, {row({"a", "b", "c"}), row({"d"})})),
              "+---+---+---+\n| a | b | c |\n+---+---+---+\n| d |   |   |\n+---+---+---+");
    // A column span of 5 in the last of three columns covers one column, and a huge one costs
    // nothing.
    const Table wide = table({column(), column(), column()}, {},
                             {row({cell("x"), cell("y"), cell("z", 1, 5)}),
                              row({cell("w", 1, std::numeric_limits<std::int32_t>::max())})});
    EXPECT_EQ(plain_grid(wide), "+---+---+---+\n| x | y | z |\n+---+---+---+\n| w         |\n+-----------+");
    // A row span reaching past the body stops at the foot.
    const Table footed = table({column(), column()}, {}, {row({"a", "b"}), row({cell("c", 3), cell("d")})},
                               {row({"e", "f"})});
    EXPECT_EQ(plain_grid(footed),
              "+---+---+\n| a | b |\n+---+---+\n| c | d |\n+===+===+\n| e | f |\n+===+===+");
    // Columns but no rows: nothing at all.
    EXPECT_EQ(plain_grid(table({column()}, {}, {})), "");
}

TEST(GridTable, LayoutOfRows) {
    const Row r1 = row({cell("a", 2, 2), cell("b")});
    const Row r2 = row({"c", "d", "e"});
    const Row* rows[] = {&r1, &r2};
    TablePaddingAllowance allowance(kTablePaddingAllowance);
    TablePadding padding(allowance);
    const auto placed = layout_grid_rows(rows, 3, padding);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0], (std::vector<GridCellPlacement>{{0, 2, 2}, {2, 1, 1}}));
    // Row 2 has only column 2 free: "c" goes there, "d" and "e" past the columns, which widen.
    EXPECT_EQ(placed[1], (std::vector<GridCellPlacement>{{2, 1, 1}, {3, 1, 1}, {4, 1, 1}}));
    EXPECT_EQ(placed_grid_width(placed, 3), 5u);
}

TEST(GridTable, CellsWrapAtTheirColumnWidth) {
    const Table t = table({column(), column()}, {},
                          {row({"short", "a much longer text that will not fit on one line of forty columns"})});
    const std::string out = plain_grid(t, 40);
    for (const std::string& line : lines_of(out)) EXPECT_EQ(display_width(line), 40u) << out;
    EXPECT_EQ(lines_of(out)[1], "| short | a much longer text that will |");
}

// --- Measuring leaves no trace ---

TEST(GridTable, NoteInACellIsRecordedOnce) {
    Blocks note_blocks{para("The note.")};
    Inlines with_note = words("see");
    with_note.push_back(Inline::Note{note_blocks});
    // Two paragraphs in the cell: a grid table.
    Table t = table({column()}, {}, {row({cell(Blocks{para(with_note), para("more")})})});
    Document doc;
    doc.blocks.push_back(table_block(t));
    doc.blocks.push_back(para(Inlines{mdtest::text("after"), Inline::Note{Blocks{para("Second.")}}}));

    const std::string plain = write_plain(doc, {}).value();
    EXPECT_EQ(plain, "+--------+\n| see[1] |\n|        |\n| more   |\n+--------+\n\n"
                     "after[2]\n\n[1] The note.\n\n[2] Second.");

    const std::string md = render_markdown(doc.blocks, kMarkdownDefaultExtensions, false, 72, WrapMode::Auto);
    EXPECT_NE(md.find("| see[^1] |"), std::string::npos) << md;
    EXPECT_NE(md.find("after[^2]"), std::string::npos) << md;
    EXPECT_EQ(md.find("[^3]"), std::string::npos) << md;
}

// --- Blocks that fill whatever width they get ---

TEST(GridTable, RuleInACellTakesTheCellsWidth) {
    const Table t = table({column()}, {}, {row({cell(Blocks{para("a"), Block::HorizontalRule{}})})});
    EXPECT_EQ(plain_grid(t), "+---+\n| a |\n|   |\n| - |\n+---+");
    // Markdown keeps a rule three hyphens long at the least.
    MarkdownState md;
    md.extensions = kMarkdownDefaultExtensions;
    EXPECT_EQ(render_markdown_grid_table(md, t, 72).value_or(""), "+-----+\n| a   |\n|     |\n| --- |\n+-----+");
}

TEST(GridTable, NestedRelativeTableDoesNotWidenTheCell) {
    // A cell holding a multiline table with a relative column next to a paragraph.
    const Table inner = table({column(Alignment::Default, 0.9)}, {}, {row({"inner words"})});
    const Table outer = table({column(), column()}, {},
                              {row({cell(Blocks{para("x"), table_block(inner)}), cell("y")})});
    for (WrapMode wrap : {WrapMode::Auto, WrapMode::None, WrapMode::Preserve}) {
        EXPECT_LE(widest_line(plain_grid(outer, 72, wrap)), 72u) << static_cast<int>(wrap);
        MarkdownState md;
        md.extensions = kMarkdownDefaultExtensions;
        md.wrap = wrap;
        EXPECT_LE(widest_line(render_markdown_grid_table(md, outer, 72).value_or("")), 72u) << static_cast<int>(wrap);
    }
}

TEST(GridTable, DeeplyNestedTablesRenderEachCellAFewTimes) {
    // Every level renders its cells twice (to measure, then to draw); without care that doubles
    // the work per level and 40 levels would never finish.
    Table t = table({column()}, {}, {row({"core"})});
    for (int level = 0; level < 40; ++level) {
        Table outer = table({column()}, {}, {row({cell(Blocks{para("x"), table_block(std::move(t))})})});
        t = std::move(outer);
    }
    const std::string out = plain_grid(t);
    EXPECT_NE(out.find("core"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), 40);
}

// --- Read back ---

Document read_markdown_text(std::string_view text) {
    ReaderOptions options;
    options.extensions = default_input_extensions_for("markdown");
    options.markdown_family = true;
    Result<Document> doc = read_markdown(text, options);
    EXPECT_TRUE(doc.ok()) << text;
    return doc.ok() ? std::move(doc).value() : Document{};
}

// Line ends of the source are spaces to the tree's meaning, and narrower cells move them.
void soft_breaks_as_spaces(Blocks& blocks) {
    for (Block& block : blocks) {
        Inlines* content = nullptr;
        if (auto* p = block.get_if<Block::Plain>()) content = &p->content;
        if (auto* p = block.get_if<Block::Paragraph>()) content = &p->content;
        if (content != nullptr) {
            for (Inline& i : *content) {
                if (i.is<Inline::SoftBreak>()) i = Inline::Space{};
            }
        }
        if (auto* list = block.get_if<Block::BulletList>()) {
            for (Blocks& item : list->items) soft_breaks_as_spaces(item);
        }
    }
}

// The table with every column width set to the default (widths come from the drawing) and soft
// breaks read as spaces.
Table comparable(Table t) {
    for (ColumnSpec& spec : t.column_specs) spec.width = ColumnWidth::default_width();
    auto rows = [](std::vector<Row>& rs) {
        for (Row& r : rs) {
            for (Cell& c : r.cells) soft_breaks_as_spaces(c.blocks);
        }
    };
    rows(t.head.rows);
    for (TableBody& body : t.bodies) rows(body.body_rows);
    rows(t.foot.rows);
    return t;
}

TEST(GridTable, MarkdownGridTablesReadBackAsTheSameTable) {
    const std::string source =
        "+---------------+--------------------+\n"
        "| Name          | Notes              |\n"
        "+:==============+===================:+\n"
        "| apple         | - red              |\n"
        "|               | - green            |\n"
        "+---------------+--------------------+\n"
        "| banana        | Yellow.            |\n"
        "|               |                    |\n"
        "|               | Long and `curved`. |\n"
        "+===============+====================+\n"
        "| total         | 2                  |\n"
        "+===============+====================+\n";
    const Document first = read_markdown_text(source);
    ASSERT_EQ(first.blocks.size(), 1u);
    ASSERT_TRUE(first.blocks[0].is<Block::Table>());
    for (std::uint32_t columns : {72u, 30u}) {
        const std::string written = render_markdown(first.blocks, kMarkdownDefaultExtensions, false, columns,
                                                    WrapMode::Auto);
        const Document second = read_markdown_text(written);
        ASSERT_EQ(second.blocks.size(), 1u) << written;
        ASSERT_TRUE(second.blocks[0].is<Block::Table>()) << written;
        EXPECT_EQ(comparable(*second.blocks[0].as<Block::Table>().table),
                  comparable(*first.blocks[0].as<Block::Table>().table))
            << written;
        // Writing the table read back changes nothing.
        EXPECT_EQ(render_markdown(second.blocks, kMarkdownDefaultExtensions, false, columns, WrapMode::Auto), written);
    }
}

}  // namespace
}  // namespace varne
