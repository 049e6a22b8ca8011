// Small table builders for the tests of the text table forms.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "markdown_test_support.h"
#include "varne-core/ast.h"

namespace varne::tabletest {

using mdtest::plain;

// A cell of one Plain block holding the words (no block for the empty text).
inline Cell cell(std::string_view sentence, std::int32_t row_span = 1, std::int32_t column_span = 1) {
    Cell c;
    c.row_span = row_span;
    c.column_span = column_span;
    if (!sentence.empty()) c.blocks.push_back(plain(sentence));
    return c;
}

inline Cell cell(Blocks blocks, std::int32_t row_span = 1, std::int32_t column_span = 1) {
    Cell c;
    c.row_span = row_span;
    c.column_span = column_span;
    c.blocks = std::move(blocks);
    return c;
}

inline Row row(std::vector<Cell> cells) {
    Row r;
    r.cells = std::move(cells);
    return r;
}

inline Row row(std::initializer_list<std::string_view> sentences) {
    Row r;
    for (std::string_view s : sentences) r.cells.push_back(cell(s));
    return r;
}

inline ColumnSpec column(Alignment alignment = Alignment::Default, double relative = 0.0) {
    return ColumnSpec{relative > 0.0 ? ColumnWidth::relative(relative) : ColumnWidth::default_width(), alignment};
}

// A table with the given columns, head rows, body rows (one body) and foot rows.
inline Table table(std::vector<ColumnSpec> columns, std::vector<Row> head, std::vector<Row> body,
                   std::vector<Row> foot = {}) {
    Table t;
    t.column_specs = std::move(columns);
    t.head.rows = std::move(head);
    if (!body.empty()) {
        TableBody b;
        b.body_rows = std::move(body);
        t.bodies.push_back(std::move(b));
    }
    t.foot.rows = std::move(foot);
    return t;
}

inline Block table_block(Table t) { return Block::Table{Box<Table>(std::move(t))}; }

inline void set_caption(Table& t, Blocks blocks) { t.caption.blocks = std::move(blocks); }

}  // namespace varne::tabletest
