// Grid tables of the text writers: every cell drawn in a box of "|" and "+" borders with "-" and
// "=" rules, so that a cell may hold any blocks and span rows and columns.
//
//   +---+---+
//   | A | B |
//   +===+===+
//   | C | D |
//   |   +---+
//   |   | E |
//   +---+---+
//
// The pipeline: layout_grid_rows places each section's cells over the columns, the cells are
// measured, compute_grid_column_widths chooses the content width of every column,
// render_grid_cells renders each cell's blocks at its width with the calling writer's block
// renderer, and render_grid_table draws the result. render_grid_table_with runs it all for a
// writer that implements GridCellWriter; the plain-text and Markdown writers use it with
// alignment marks, the reStructuredText writer without. A table text has no trailing line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/options.h"
#include "varne-core/table_padding.h"

namespace varne {

// Where one cell sits in its row.
struct GridCellPlacement {
    std::size_t start = 0;       // first column, from 0
    std::size_t count = 1;       // columns covered, at least 1
    std::int32_t row_span = 1;   // rows it takes as placed (RowSlot::row_span), at least 1

    bool operator==(const GridCellPlacement&) const = default;
};

// A cell ready to be drawn.
struct RenderedGridCell {
    std::vector<std::string> lines;  // none holds a line feed; none for a cell that rendered empty
    std::uint64_t row_span = 1;      // at least 1
    std::uint64_t column_span = 1;   // at least 1
};

using GridRowCells = std::vector<RenderedGridCell>;

enum class GridSection : std::uint8_t { Head = 0, Body = 1, Foot = 2 };

// The Markdown reader has a GridTable of its own (a table's raw cell texts), so this one lives in
// an inline namespace: the two types, and the code the compiler makes for them, never share a
// symbol.
inline namespace grid_layout {

// What render_grid_table draws.
struct GridTable {
    std::vector<std::uint64_t> column_widths;  // per column: content width plus 2
    std::vector<GridRowCells> head_rows;
    std::vector<GridRowCells> body_rows;
    std::vector<GridRowCells> foot_rows;
    // One per column; without it no rule line carries ":" marks.
    std::optional<std::vector<Alignment>> alignments;
};

}  // namespace grid_layout

// Places the cells of the rows (one section) over `column_count` columns as place_row_cells
// does: per row, one placement per cell in cell order. Column spans are cut to the columns left;
// a cell that finds no free column takes one past them, so that the grid widens rather than
// lose it; row spans reach as far as `padding` lets them (see CoveredRows).
std::vector<std::vector<GridCellPlacement>> layout_grid_rows(std::span<const Row* const> rows,
                                                             std::size_t column_count, TablePadding& padding);
// The columns the placements take: at least `column_count`.
std::size_t placed_grid_width(std::span<const std::vector<GridCellPlacement>> placements, std::size_t column_count);

// The content width of every column. With a positive relative width that leaves room for its
// borders, relative columns take their share of `total_width` (at least their minimum width) and
// spanning cells widen the columns they cover; otherwise, under WrapMode::None, every column
// takes its natural width; otherwise the columns share what the borders leave of the total,
// narrow columns keeping their natural width. Widths are never cut below a minimum width, so a
// table may come out wider than the total. Missing natural or minimum widths read as 0, a
// missing column specification as a default width.
std::vector<std::uint64_t> compute_grid_column_widths(std::span<const ColumnSpec> specs,
                                                      std::span<const std::uint64_t> natural_widths,
                                                      std::span<const std::uint64_t> minimum_widths,
                                                      std::span<const GridCellPlacement> spanning,
                                                      std::size_t column_count, std::uint64_t total_width,
                                                      WrapMode wrap);

// Draws the table: the empty text without columns or without rows. Cell text is flush left;
// alignments show only as ":" marks on the rule below the head (or on the top rule of a table
// without head rows). A row-spanning cell writes all its lines in its first row.
std::string render_grid_table(const GridTable& table);

// How a writer renders the blocks of a grid cell.
class GridCellWriter {
public:
    // The blocks at the given width with the writer's own block-list renderer.
    virtual std::string render_cell(const Blocks& blocks, std::uint64_t width) = 0;
    // The blocks rendered only to be measured: at their natural width, blocks that fill whatever
    // width they get (rules, tables with relative widths) at their least, and leaving no trace in
    // the writer's state (no note recorded, no counter moved).
    virtual std::string measure_cell(const Blocks& blocks) = 0;
    // True while a measure_cell call is under way. A grid table met then takes its natural size
    // and renders each of its cells only once, so nested tables cost time linear in their depth.
    virtual bool measuring() const = 0;
    virtual WrapMode wrap() const = 0;

protected:
    ~GridCellWriter() = default;
};

// The cells of the rows rendered at their widths: per row, one RenderedGridCell for each cell
// that has a placement. `content_widths` are the columns' content widths (without the 2).
std::vector<GridRowCells> render_grid_cells(GridCellWriter& writer, std::span<const Row* const> rows,
                                            std::span<const std::vector<GridCellPlacement>> placements,
                                            std::span<const std::uint64_t> content_widths);

// The whole pipeline for a table with at least one column, at the width left to the block. The
// caption is the caller's; `allowance` is the document's, for what cells spanning rows cover.
// Nothing for a table too large to draw (padded_layout_fits in text_tables.h): the cells may
// have left notes in the writer's state, and the writer writes the table in a compact form of
// its own.
std::optional<std::string> render_grid_table_with(GridCellWriter& writer, const Table& table,
                                                  std::uint64_t available_width, bool with_alignments,
                                                  TablePaddingAllowance& allowance);

// GridCellWriter over a writer state that has `notes` (std::vector<std::string>), `wrap`
// (WrapMode) and `measuring_grid_cell` (bool), rendering with Render(state, blocks, width).
//
// Measuring renders at width 0 with soft wrapping switched off (WrapMode::Auto becomes
// WrapMode::None; WrapMode::Preserve keeps its line ends), so paragraphs give their natural
// width and rules and relative-width tables their least; the notes recorded meanwhile are
// dropped again when the outermost measurement ends.
template <class State, std::string (*Render)(State&, const Blocks&, std::uint64_t)>
class StateGridCellWriter final : public GridCellWriter {
public:
    explicit StateGridCellWriter(State& state) noexcept : state_(state) {}

    std::string render_cell(const Blocks& blocks, std::uint64_t width) override {
        return Render(state_, blocks, width);
    }

    std::string measure_cell(const Blocks& blocks) override {
        struct Restore {
            State& state;
            std::size_t notes;
            WrapMode wrap;
            bool measuring;
            ~Restore() {
                state.wrap = wrap;
                state.measuring_grid_cell = measuring;
                if (!measuring && state.notes.size() > notes) state.notes.resize(notes);
            }
        } restore{state_, state_.notes.size(), state_.wrap, state_.measuring_grid_cell};
        if (state_.wrap == WrapMode::Auto) state_.wrap = WrapMode::None;
        state_.measuring_grid_cell = true;
        return Render(state_, blocks, 0);
    }

    bool measuring() const override { return state_.measuring_grid_cell; }
    WrapMode wrap() const override { return state_.wrap; }

private:
    State& state_;
};

}  // namespace varne
