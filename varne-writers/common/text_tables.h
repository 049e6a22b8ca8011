// Simple and multiline text tables, shared by the Markdown and plain-text writers: tables whose
// cells hold at most one paragraph of inline text, laid out one line per row (simple) or with
// cells filled to their column width and rows separated by empty lines (multiline).
//
// The layout is the same for both writers; only the conversion of a cell's inlines differs, so
// the renderers take it as a callable. Every table text is a list of lines joined by line feeds,
// indented by two spaces, with no trailing line feed.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The lines of one row: as many as its tallest cell (at least one); each line the cells' lines at
// that index padded to their columns and joined by one space, trailing white space removed from
// the last cell only. A column without an alignment is Default, one without a width 0.
std::vector<std::string> render_table_row_lines(std::span<const std::vector<std::string>> cells,
                                                std::span<const std::uint64_t> widths,
                                                std::span<const Alignment> alignments);

// render_table_row_lines of one-line cells: exactly one line.
std::string single_line_row_lines(std::span<const std::string> cells, std::span<const std::uint64_t> widths,
                                  std::span<const Alignment> alignments);

// Each cell filled to its column's width (at least 1; 1 for a column without a width).
std::vector<std::vector<std::string>> wrap_table_cells(std::span<const FillPieces> cells,
                                                       std::span<const std::uint64_t> widths);

// Appends the lines of every row, with an empty line after each row but the last (and after a
// single row).
void render_table_rows(std::span<const std::vector<FillPieces>> rows, std::span<const std::uint64_t> widths,
                       std::span<const Alignment> alignments, std::vector<std::string>& out);

// Two spaces before every non-empty line; empty lines stay empty. Joined by line feeds.
std::string indent_table_lines(std::span<const std::string> lines);

// --- Tables ---

// Cell texts or pieces, row by row: one entry per column.
using TableRowTexts = std::vector<std::string>;
using TableRowPieces = std::vector<FillPieces>;

// A simple table of the given cell texts: head lines (when some head text is not empty), a
// dashed rule, body lines; without a head, the body between two rules. Columns are as wide as
// their widest text plus 2. With `readable_alignment` a column of default alignment has dashes
// as long as its text in the first line (a reader takes text shorter than its dashes as
// left-aligned).
std::string layout_simple_table(std::span<const Alignment> alignments, std::span<const TableRowTexts> head,
                                std::span<const TableRowTexts> body, bool readable_alignment = false);

// A multiline table of the given cell pieces at the width left to the block. Columns with a
// positive relative width take that share of the width (at least their longest word plus 2) and
// wrap their cells; every other column is as wide as its longest cell line plus 2.
std::string layout_multiline_table(const Table& table, std::span<const TableRowPieces> head,
                                   std::span<const TableRowPieces> body, std::uint64_t available_width);

// Calls fn(column, content) for each of the first `columns` positions of a row: the cell's
// inlines, or null for a missing cell or one without one-paragraph content.
template <class F>
void for_each_table_cell(const Row& row, std::size_t columns, F&& fn) {
    for (std::size_t k = 0; k < columns; ++k) {
        fn(k, k < row.cells.size() ? table_cell_inlines(row.cells[k]) : nullptr);
    }
}

// The simple table of a writer whose cell text comes from `cell_text(const Inlines&)` (a
// std::string; an empty cell gives the empty text without a call).
template <class CellText>
std::string render_simple_table_with(const Table& table, CellText&& cell_text, bool readable_alignment = false) {
    const std::size_t n = table.column_specs.size();
    auto texts = [&](const Row& row) {
        TableRowTexts out(n);
        for_each_table_cell(row, n, [&](std::size_t k, const Inlines* content) {
            if (content != nullptr) out[k] = cell_text(*content);
        });
        return out;
    };
    std::vector<TableRowTexts> head;
    head.reserve(table.head.rows.size());
    for (const Row& row : table.head.rows) head.push_back(texts(row));
    const std::vector<const Row*> rows = collect_body_rows(table.bodies);
    std::vector<TableRowTexts> body;
    body.reserve(rows.size());
    for (const Row* row : rows) body.push_back(texts(*row));
    return layout_simple_table(table_alignments(table), head, body, readable_alignment);
}

// The multiline table of a writer whose cell pieces come from
// `cell_pieces(const Inlines&, FillPieces&)`.
template <class CellPieces>
std::string render_multiline_table_with(const Table& table, std::uint64_t available_width,
                                        CellPieces&& cell_pieces) {
    const std::size_t n = table.column_specs.size();
    auto pieces = [&](const Row& row) {
        TableRowPieces out(n);
        for_each_table_cell(row, n, [&](std::size_t k, const Inlines* content) {
            if (content != nullptr) cell_pieces(*content, out[k]);
        });
        return out;
    };
    std::vector<TableRowPieces> head;
    head.reserve(table.head.rows.size());
    for (const Row& row : table.head.rows) head.push_back(pieces(row));
    const std::vector<const Row*> rows = collect_body_rows(table.bodies);
    std::vector<TableRowPieces> body;
    body.reserve(rows.size());
    for (const Row* row : rows) body.push_back(pieces(*row));
    return layout_multiline_table(table, head, body, available_width);
}

}  // namespace varne
