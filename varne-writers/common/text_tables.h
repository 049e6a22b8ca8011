// Simple and multiline text tables, shared by the Markdown and plain-text writers: tables whose
// cells hold at most one paragraph of inline text, laid out one line per row (simple) or with
// cells filled to their column width and rows separated by empty lines (multiline).
//
// The layout is the same for both writers; only the conversion of a cell's inlines differs, so
// the renderers take it as a callable. Every table text is a list of lines joined by line feeds,
// indented by two spaces, with no trailing line feed; the layouts hand their lines to a sink one
// at a time, so that a writer can place them without holding the table's text twice. The cell
// texts wait in one buffer for the whole table (the columns need the widths of all rows), and
// each row is laid out only as its lines are written.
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

// --- Line sinks and cell stores ---

// Receives the lines of a table layout, without line feeds.
class TableLineSink {
public:
    virtual void line(std::string_view text) = 0;
    // A hint before the lines: at most `lines` of at most `width` bytes each follow.
    virtual void reserve(std::uint64_t lines, std::uint64_t width) {
        (void)lines;
        (void)width;
    }

protected:
    ~TableLineSink() = default;
};

// The lines joined by line feeds at the end of a string.
class TableTextSink final : public TableLineSink {
public:
    explicit TableTextSink(std::string& out) noexcept : out_(out) {}
    void line(std::string_view text) override;
    void reserve(std::uint64_t lines, std::uint64_t width) override;

private:
    std::string& out_;
    bool first_ = true;
};

// The cell texts of table rows in one buffer: each row is a run of cells (never more than the
// columns), each cell a view of its text.
class TableCellTexts {
public:
    void add(std::string_view text);
    void end_row();

    std::size_t size() const noexcept { return row_ends_.size(); }
    bool empty() const noexcept { return row_ends_.empty(); }
    std::size_t cell_count(std::size_t row) const noexcept { return row_ends_[row] - first_cell(row); }
    std::string_view cell(std::size_t row, std::size_t k) const noexcept;
    // The bytes of the texts and one for every cell and row (the content of padded_layout_fits).
    std::uint64_t content() const noexcept { return content_; }

private:
    std::size_t first_cell(std::size_t row) const noexcept { return row == 0 ? 0 : row_ends_[row - 1]; }

    std::string bytes_;
    std::vector<std::size_t> cell_ends_;  // per cell, where its text ends in bytes_
    std::vector<std::size_t> row_ends_;   // per row, the index of the cell after its last
    std::uint64_t content_ = 0;
};

// The fill pieces of the cells of table rows, kept in one buffer as a byte per piece and the
// text of each word; read back as pieces whose words borrow that buffer.
class TableCellPieces {
public:
    void add(std::span<const FillPiece> pieces);
    void end_row();

    std::size_t size() const noexcept { return row_ends_.size(); }
    bool empty() const noexcept { return row_ends_.empty(); }
    std::size_t cell_count(std::size_t row) const noexcept { return row_ends_[row] - first_cell(row); }
    // Replaces `out` with the pieces of the cell; they are valid while this store is unchanged.
    void cell(std::size_t row, std::size_t k, FillPieces& out) const;
    // The bytes of the words, one for every other piece and one for every cell and row.
    std::uint64_t content() const noexcept { return content_; }

private:
    std::size_t first_cell(std::size_t row) const noexcept { return row == 0 ? 0 : row_ends_[row - 1]; }

    std::string bytes_;
    std::vector<std::size_t> cell_ends_;
    std::vector<std::size_t> row_ends_;
    std::uint64_t content_ = 0;
};

// A pipe table without padding, its size linear in the cells written: every head row as a line
// of all the columns (one line of empty cells without head rows), the rule of the shortest
// cells, then each body row up to its last non-empty cell (at least one cell).
std::string layout_compact_pipe_table(std::span<const Alignment> alignments, std::span<const TableRowTexts> head,
                                      std::span<const TableRowTexts> body);
// Its parts, for a writer that makes the body rows one at a time: the head lines and the rule,
// then one body row's line (replacing `line`).
void write_compact_pipe_head(std::span<const Alignment> alignments, std::span<const TableRowTexts> head,
                             TableLineSink& out);
void compact_pipe_body_line(std::span<const std::string> row, std::size_t columns, std::string& line);

// --- Tables ---

// A simple table of the given cell texts: head lines (when some head text is not empty), a
// dashed rule, body lines; without a head, the body between two rules. Columns are as wide as
// their widest text plus 2. With `readable_alignment` a column of default alignment has dashes
// as long as its text in the first line (a reader takes text shorter than its dashes as
// left-aligned). False, with nothing written, when the padded lines would not fit
// padded_layout_fits.
bool layout_simple_table(std::span<const Alignment> alignments, const TableCellTexts& head,
                         const TableCellTexts& body, TableLineSink& out, bool readable_alignment = false);

// A multiline table of the given cell pieces at the width left to the block. Columns with a
// positive relative width take that share of the width (at least their longest word plus 2) and
// wrap their cells; every other column is as wide as its longest cell line plus 2. With
// `readable_columns` a table with a head opens with the rule of the columns' dashes rather than
// one unbroken rule, so that a reader finds the columns on its first line. False, with nothing
// written, when the padded lines would not fit padded_layout_fits.
bool layout_multiline_table(const Table& table, const TableCellPieces& head, const TableCellPieces& body,
                            std::uint64_t available_width, TableLineSink& out, bool readable_columns = false);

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

// Calls add_row(row) for each head row of a table into `head`, then for each body row
// (collect_body_rows) into `body`; add_row(const Row&, Store&) stores the row's cells.
template <class Store, class AddRow>
void table_section_cells(const Table& table, AddRow&& add_row, Store& head, Store& body) {
    for (const Row& row : table.head.rows) add_row(row, head);
    for (const TableBody& section : table.bodies) {
        for (const Row& row : section.head_rows) add_row(row, body);
        for (const Row& row : section.body_rows) add_row(row, body);
    }
}

// Stores the texts of a row's cells within the first `columns` as one row of `store`, each from
// `cell_text(const Inlines&)` (a std::string; an empty cell gives the empty text without a call).
template <class CellText>
void add_simple_row_texts(const Row& row, std::size_t columns, CellText&& cell_text, TableCellTexts& store) {
    for_each_table_cell(row, columns, [&](std::size_t, const Inlines* content) {
        if (content == nullptr) store.add({});
        else store.add(cell_text(*content));
    });
    store.end_row();
}

// Stores the pieces of a row's cells within the first `columns` as one row of `store`, each from
// `cell_pieces(const Inlines&, FillPieces&)`; `pieces` is the scratch list they are made in.
template <class CellPieces>
void add_row_pieces(const Row& row, std::size_t columns, CellPieces&& cell_pieces, FillPieces& pieces,
                    TableCellPieces& store) {
    for_each_table_cell(row, columns, [&](std::size_t, const Inlines* content) {
        pieces.clear();
        if (content != nullptr) cell_pieces(*content, pieces);
        store.add(pieces);
    });
    store.end_row();
}

// The simple table of a writer whose cell text comes from `cell_text(const Inlines&)`
// (add_simple_row_texts), written to `out`. False, with nothing written, when it is too large to
// pad (layout_simple_table).
template <class CellText>
bool write_simple_table_with(const Table& table, CellText&& cell_text, TableLineSink& out,
                             bool readable_alignment = false) {
    const std::size_t n = table.column_specs.size();
    TableCellTexts head;
    TableCellTexts body;
    table_section_cells(
        table, [&](const Row& row, TableCellTexts& store) { add_simple_row_texts(row, n, cell_text, store); }, head,
        body);
    return layout_simple_table(table_alignments(table), head, body, out, readable_alignment);
}

// The same table as one text; nothing when it is too large to pad.
template <class CellText>
std::optional<std::string> render_simple_table_with(const Table& table, CellText&& cell_text,
                                                    bool readable_alignment = false) {
    std::string text;
    TableTextSink sink(text);
    if (!write_simple_table_with(table, cell_text, sink, readable_alignment)) return std::nullopt;
    return text;
}

// The multiline table of a writer whose cell pieces come from
// `cell_pieces(const Inlines&, FillPieces&)`, written to `out`. False, with nothing written, when
// it is too large to pad.
template <class CellPieces>
bool write_multiline_table_with(const Table& table, std::uint64_t available_width, CellPieces&& cell_pieces,
                                TableLineSink& out, bool readable_columns = false) {
    const std::size_t n = table.column_specs.size();
    TableCellPieces head;
    TableCellPieces body;
    FillPieces pieces;
    table_section_cells(
        table, [&](const Row& row, TableCellPieces& store) { add_row_pieces(row, n, cell_pieces, pieces, store); },
        head, body);
    return layout_multiline_table(table, head, body, available_width, out, readable_columns);
}

// The same table as one text; nothing when it is too large to pad.
template <class CellPieces>
std::optional<std::string> render_multiline_table_with(const Table& table, std::uint64_t available_width,
                                                       CellPieces&& cell_pieces, bool readable_columns = false) {
    std::string text;
    TableTextSink sink(text);
    if (!write_multiline_table_with(table, available_width, cell_pieces, sink, readable_columns)) return std::nullopt;
    return text;
}

}  // namespace varne
