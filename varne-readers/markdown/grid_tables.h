// Grid tables of the Markdown-family reader: cells drawn with borders of "+", "-", ":" and "=".
// Column positions are counted in characters; widths are those counts divided by 72.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-readers/markdown/parsed_block.h"

namespace varne {

// A row of a grid table: one cell per column.
using GridRow = std::vector<TableCellText>;

// The three sections of a grid table's rows.
struct GridSections {
    std::vector<GridRow> head;
    std::vector<GridRow> body;
    std::vector<GridRow> foot;

    bool operator==(const GridSections&) const = default;
};

// Whether a line, with leading spaces and trailing white space already removed, is a border
// line: at least 3 bytes, "+" at both ends, no "++", and only "+", "-", ":" and (when
// `allow_equals`) "=".
bool is_grid_border_line(std::string_view line, bool allow_equals) noexcept;

// The line with its leading spaces (U+0020 only) and trailing white space removed, the form in
// which every line of a grid table is examined.
std::string_view strip_grid_line(std::string_view line) noexcept;

// A whole grid table, or nothing. Never fails otherwise; linear in the text's length.
std::optional<GridTable> parse_grid_table(std::string_view text);

// The character positions of the "+" signs of a border line.
std::vector<std::size_t> grid_column_boundaries(std::string_view border_line);

// The first border line (of stripped lines) that holds "=", or nothing.
std::optional<std::string_view> find_grid_header_separator(std::span<const std::string_view> lines);

// One alignment per column, from colons just inside each column's boundaries on the alignment
// line (a border line, so its characters are single bytes).
std::vector<Alignment> grid_column_alignments(std::string_view alignment_line,
                                              std::span<const std::size_t> boundaries, std::size_t column_count);

// One column per pair of neighbouring boundaries: width (distance / 72) and alignment.
std::vector<TableColumn> grid_column_specs(std::span<const std::size_t> boundaries,
                                           std::span<const Alignment> alignments);

// Head, body and foot from the rows and the row counts recorded at each "=" border line.
GridSections split_grid_sections(std::vector<GridRow> rows, std::span<const std::size_t> marks);

}  // namespace varne
