// Tables of the HTML writer: the table element with its caption, column group, head, bodies and
// foot, rows whose cells span rows and columns, and cell alignment as a style declaration (or,
// in the EPUB 2 dialect, an align attribute).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/block_stream.h"
#include "varne-writers/html/html_writer.h"

namespace varne {

// Appends a table: the table case of render_html_block.
//
// Column spans are cut to the columns the table has left, relative widths are taken in [0, 1]
// (a width that is not a number counts as 0), so no value in the table makes the writer
// allocate more than its output.
void render_html_table(HtmlRenderState& state, HtmlOutput& out, const Table& table);
// The same for a table the caller gives up: each body row is let go once written. The rows that
// `more_rows` (when not null) hands out for the table follow those of its last body.
void render_given_up_html_table(HtmlRenderState& state, HtmlOutput& out, Table& table, BlockStream* more_rows);

// Which columns cells of earlier rows still cover in one table section (the head, the
// intermediate head rows of a body, the body rows of a body, the foot). A section starts with a
// default one.
struct HtmlRowSpans {
    // Per column, the last row (counted from 1 in the section) that a cell of an earlier row
    // reaches down to; 0 for none. Only grows as far as a cell with a row span reaches.
    std::vector<std::int64_t> covered_through;
    // Rows placed so far.
    std::int64_t rows = 0;
};

// The rows of a head or a foot, joined by "\n", in a section of their own with no row-header
// columns. `columns` are the table's column specifications (a cell without an alignment of its
// own takes that of the column it starts in).
void render_html_table_rows(HtmlRenderState& state, HtmlOutput& out, std::span<const Row> rows,
                            std::span<const ColumnSpec> columns, bool header);

// One "tr" of the section whose row spans `spans` tracks. Each cell starts in the first column
// that no earlier row covers; it is "th" when `header` is set or it starts before column
// `row_head_columns`.
//
// Placing a row allocates nothing beyond `spans`; its time grows with its cells and with the
// covered columns they pass or newly cover downwards, not with the table's column count.
void render_html_table_row(HtmlRenderState& state, HtmlOutput& out, const Row& row,
                           std::span<const ColumnSpec> columns, bool header, std::int32_t row_head_columns,
                           HtmlRowSpans& spans);

}  // namespace varne
