// Simple and multiline text tables, shared by the Markdown and plain-text writers: tables whose
// cells hold at most one paragraph of inline text, laid out one line per row (simple) or with
// cells filled to their column width and rows separated by empty lines (multiline).
//
// The layout is the same for both writers; only the conversion of a cell's inlines differs, so
// the renderers take it as a callable. Every table text is a list of lines joined by line feeds,
// indented by two spaces, with no trailing line feed.
//
// Padding makes every line as wide as the table: a table too large to pad (padded_layout_fits)
// gets no padded layout, and the writers write it in a compact form instead, such as the pipe
// table of layout_compact_pipe_table, whose size follows the cells.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-writers/common/text_layout.h"

namespace varne {

// --- Table model helpers ---

// The rows of the bodies in order: each body's intermediate head rows, then its body rows.
std::vector<const Row*> collect_body_rows(const std::vector<TableBody>& bodies);

// The inline content of a cell in the one-paragraph table forms: the inlines of its first block
// when that block is a Plain or a Paragraph, else null (the cell counts as empty).
const Inlines* table_cell_inlines(const Cell& cell) noexcept;

// One alignment per column specification.
std::vector<Alignment> table_alignments(const Table& table);

// The fraction of a relative column width, kept within [0, 1]: a larger or non-finite value
// from the input would ask for lines of gigabytes. 0 for a default width.
double relative_width_fraction(const ColumnSpec& spec) noexcept;

// floor(x) as a signed 64-bit integer, saturating at the type's limits; NaN gives 0.
std::int64_t floor_to_int64(double x) noexcept;

// --- Rows and lines ---

// The text padded with spaces to `width` display columns: after it (Left, Default), before it
// (Right) or on both sides, the extra space of an odd gap after it (Center). A text as wide or
// wider is returned unchanged.
std::string pad_to_width(std::string_view text, std::uint64_t width, Alignment alignment);

// A run of "-" per column, as long as its width; the runs joined by one space.
std::string dashed_rule_line(std::span<const std::uint64_t> widths);

// --- Size of a padded layout ---

// Whether a padded layout of `lines` lines of `line_width` columns each stays in proportion to
// `content`, the size of what it lays out: the bytes of its cell texts, and one for every cell,
// row and column. A wide table whose rows
// hold a few cells, or columns widened by one long cell over many short rows, would write
// mostly padding, growing with the square of the input; past this the writers fall back to a
// compact form whose size follows the cells.
bool padded_layout_fits(std::uint64_t lines, std::uint64_t line_width, std::uint64_t content) noexcept;

// --- Pipe rows ---

// "|", then for each column a space, the cell padded to its filler width and " |". Cells past
// the row's own are empty.
std::string pipe_row_line(std::span<const std::string> cells, std::span<const std::uint64_t> fillers,
                          std::span<const Alignment> alignments);

// "|", then per column its rule cell and "|": base + 2 dashes, a colon in place of the first
// (Left), the last (Right) or both (Center).
std::string pipe_rule_line(std::span<const std::uint64_t> bases, std::span<const Alignment> alignments);

// Cell texts of one row: one entry per cell the row has (never more than the columns); a row
// with fewer cells than columns leaves the rest empty.
using TableRowTexts = std::vector<std::string>;

// A pipe table without padding, its size linear in the cells written: every head row as a line
// of all the columns (one line of empty cells without head rows), the rule of the shortest
// cells, then each body row up to its last non-empty cell (at least one cell).
std::string layout_compact_pipe_table(std::span<const Alignment> alignments, std::span<const TableRowTexts> head,
                                      std::span<const TableRowTexts> body);

// --- Tables ---

// Cell pieces of one row, one entry per cell the row has (never more than the columns).
using TableRowPieces = std::vector<FillPieces>;

// A simple table of the given cell texts: head lines (when some head text is not empty), a
// dashed rule, body lines; without a head, the body between two rules. Columns are as wide as
// their widest text plus 2. With `readable_alignment` a column of default alignment has dashes
// as long as its text in the first line (a reader takes text shorter than its dashes as
// left-aligned). Nothing when the padded lines would not fit padded_layout_fits.
std::optional<std::string> layout_simple_table(std::span<const Alignment> alignments,
                                               std::span<const TableRowTexts> head,
                                               std::span<const TableRowTexts> body, bool readable_alignment = false);

// A multiline table of the given cell pieces at the width left to the block. Columns with a
// positive relative width take that share of the width (at least their longest word plus 2) and
// wrap their cells; every other column is as wide as its longest cell line plus 2. With
// `readable_columns` a table with a head opens with the rule of the columns' dashes rather than
// one unbroken rule, so that a reader finds the columns on its first line. Nothing when the
// padded lines would not fit padded_layout_fits.
std::optional<std::string> layout_multiline_table(const Table& table, std::span<const TableRowPieces> head,
                                                  std::span<const TableRowPieces> body,
                                                  std::uint64_t available_width, bool readable_columns = false);

// Calls fn(column, content) for each cell of a row within the first `columns`: the cell's
// inlines, or null for a cell without one-paragraph content.
template <class F>
void for_each_table_cell(const Row& row, std::size_t columns, F&& fn) {
    const std::size_t present = std::min(columns, row.cells.size());
    for (std::size_t k = 0; k < present; ++k) fn(k, table_cell_inlines(row.cells[k]));
}

// The cells of a row within the first `columns`, each made by `make(const Inlines*)` (null for a
// cell without one-paragraph content).
template <class Entry, class Make>
std::vector<Entry> table_row_entries(const Row& row, std::size_t columns, Make&& make) {
    std::vector<Entry> out;
    out.reserve(std::min(columns, row.cells.size()));
    for_each_table_cell(row, columns, [&](std::size_t, const Inlines* content) { out.push_back(make(content)); });
    return out;
}

// The entries of the head rows and of the body rows (collect_body_rows) of a table.
template <class Entry, class Make>
void table_section_entries(const Table& table, Make&& make, std::vector<std::vector<Entry>>& head,
                           std::vector<std::vector<Entry>>& body) {
    const std::size_t n = table.column_specs.size();
    head.reserve(table.head.rows.size());
    for (const Row& row : table.head.rows) head.push_back(table_row_entries<Entry>(row, n, make));
    const std::vector<const Row*> rows = collect_body_rows(table.bodies);
    body.reserve(rows.size());
    for (const Row* row : rows) body.push_back(table_row_entries<Entry>(*row, n, make));
}

// The simple table of a writer whose cell text comes from `cell_text(const Inlines&)` (a
// std::string; an empty cell gives the empty text without a call). Nothing when it is too large
// to pad (layout_simple_table).
template <class CellText>
std::optional<std::string> render_simple_table_with(const Table& table, CellText&& cell_text,
                                                    bool readable_alignment = false) {
    std::vector<TableRowTexts> head;
    std::vector<TableRowTexts> body;
    table_section_entries<std::string>(
        table, [&](const Inlines* content) { return content != nullptr ? cell_text(*content) : std::string(); }, head,
        body);
    return layout_simple_table(table_alignments(table), head, body, readable_alignment);
}

// The multiline table of a writer whose cell pieces come from
// `cell_pieces(const Inlines&, FillPieces&)`. Nothing when it is too large to pad.
template <class CellPieces>
std::optional<std::string> render_multiline_table_with(const Table& table, std::uint64_t available_width,
                                                       CellPieces&& cell_pieces, bool readable_columns = false) {
    std::vector<TableRowPieces> head;
    std::vector<TableRowPieces> body;
    table_section_entries<FillPieces>(
        table,
        [&](const Inlines* content) {
            FillPieces pieces;
            if (content != nullptr) cell_pieces(*content, pieces);
            return pieces;
        },
        head, body);
    return layout_multiline_table(table, head, body, available_width, readable_columns);
}

}  // namespace varne
