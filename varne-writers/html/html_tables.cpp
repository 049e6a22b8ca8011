// Tables of the HTML writer.
#include "varne-writers/html/html_tables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "varne-core/freed_memory.h"
#include "varne-core/numbers.h"
#include "varne-core/unicode.h"

namespace varne {
namespace {

// A relative width as a fraction in [0, 1]; NaN counts as 0.
double clamped_width(double fraction) noexcept {
    if (!(fraction > 0.0)) return 0.0;
    return std::min(fraction, 1.0);
}

// How an alignment is written: as a style declaration, or (EPUB 2) as an align value.
struct AlignmentTexts {
    std::string_view declaration;
    std::string_view value;
};

AlignmentTexts alignment_texts(Alignment alignment) noexcept {
    switch (alignment) {
        case Alignment::Left: return {"text-align: left;", "left"};
        case Alignment::Right: return {"text-align: right;", "right"};
        case Alignment::Center: return {"text-align: center;", "center"};
        case Alignment::Default: return {};
    }
    return {};
}

bool has_key(const Attr& attr, std::string_view key) {
    return std::any_of(attr.attributes.begin(), attr.attributes.end(),
                       [key](const auto& pair) { return pair.first == key; });
}

// The attributes in normal order with a style declaration of the writer's own. The element
// gets one style attribute: when the attributes hold a "style" pair, the declaration goes in
// front of that pair's value (so the document's own declarations come later and win), with a
// ";" closing the value; otherwise a style attribute of its own follows the pairs.
void write_attr_with_style(HtmlOutput& out, const Attr& attr, HtmlFlavor flavor, std::string_view declaration) {
    const auto style = std::find_if(attr.attributes.begin(), attr.attributes.end(),
                                    [](const auto& pair) { return pair.first == "style"; });
    if (style == attr.attributes.end()) {
        write_html_attr(out, attr, false, flavor);
        out.brk();
        out += "style=\"";
        out += declaration;
        out.push_back('"');
        return;
    }
    // Only cells and tables that carry their own style pair pay for this copy.
    const std::string_view value = unicode::trim_white_space(style->second);
    std::string merged;
    merged.reserve(declaration.size() + value.size() + 2);
    merged += declaration;
    merged.push_back(' ');
    merged += value;
    if (!value.ends_with(';')) merged.push_back(';');
    Attr with_style = attr;
    with_style.attributes[static_cast<std::size_t>(style - attr.attributes.begin())].second = merged;
    write_html_attr(out, with_style, false, flavor);
}

// The columns a cell takes: its span (below 2 counts as 1) cut to the columns the table has
// left; a cell that starts at or beyond the last column takes one.
std::size_t placed_column_span(std::int32_t span, std::size_t column, std::size_t column_count) noexcept {
    if (span <= 1) return 1;
    const std::size_t left = column < column_count ? column_count - column : 1;
    return std::min(static_cast<std::size_t>(span), left);
}

void render_cell(HtmlRenderState& state, HtmlOutput& out, const Cell& cell, std::size_t column,
                 std::size_t column_span, std::span<const ColumnSpec> columns, bool header,
                 std::size_t row_head_columns) {
    const std::string_view tag = header || column < row_head_columns ? "th" : "td";
    out.push_back('<');
    out += tag;
    // Spans below 1 are written as they are; wider ones as the columns the cell takes.
    const std::int64_t written_span = cell.column_span < 1 ? cell.column_span : static_cast<std::int64_t>(column_span);
    if (written_span != 1) {
        out.brk();
        out += "colspan=\"";
        append_decimal(out, written_span);
        out.push_back('"');
    }
    if (cell.row_span != 1) {
        out.brk();
        out += "rowspan=\"";
        append_decimal(out, cell.row_span);
        out.push_back('"');
    }
    Alignment alignment = cell.alignment;
    if (alignment == Alignment::Default && column < columns.size()) alignment = columns[column].alignment;

    if (state.flavor != HtmlFlavor::Epub2) {
        if (alignment == Alignment::Default) {
            write_html_attr(out, cell.attr, false, state.flavor);
        } else {
            write_attr_with_style(out, cell.attr, state.flavor, alignment_texts(alignment).declaration);
        }
    } else {
        write_html_id(out, cell.attr.identifier);
        write_html_classes(out, cell.attr.classes);
        // An align pair of the cell's own is the more specific one; XHTML allows one attribute.
        if (alignment != Alignment::Default && !has_key(cell.attr, "align")) {
            out.brk();
            out += "align=\"";
            out += alignment_texts(alignment).value;
            out.push_back('"');
        }
        write_html_key_values(out, cell.attr.attributes, state.flavor);
    }
    out.push_back('>');
    render_html_block_list(state, out, cell.blocks);
    out += "</";
    out += tag;
    out.push_back('>');
}

// The rows of a section, joined by "\n".
void render_rows(HtmlRenderState& state, HtmlOutput& out, std::span<const Row> rows,
                 std::span<const ColumnSpec> columns, bool header, HtmlRowSpans& spans) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out.push_back('\n');
        render_html_table_row(state, out, rows[i], columns, header, 0, spans);
    }
}

void start_section(HtmlRowSpans& spans) {
    spans.covered_through.clear();  // keeps its capacity for the next section
    spans.rows = 0;
}

// The table's own width: BP + style="width:N%;" when its relative widths sum to less than the
// whole width, N rounded to the nearest integer (halves away from zero).
void write_table_attributes(HtmlRenderState& state, HtmlOutput& out, const Table& table) {
    bool relative = false;
    double sum = 0.0;
    for (const ColumnSpec& spec : table.column_specs) {
        if (!spec.width.is_relative()) continue;
        relative = true;
        sum += clamped_width(spec.width.fraction);
    }
    if (!relative || !(sum < 1.0)) {
        write_html_attr(out, table.attr, false, state.flavor);
        return;
    }
    std::string declaration = "width:";
    append_decimal(declaration, static_cast<unsigned>(std::round(sum * 100.0)));
    declaration += "%;";
    write_attr_with_style(out, table.attr, state.flavor, declaration);
}

void write_column_group(HtmlRenderState& state, HtmlOutput& out, std::span<const ColumnSpec> columns) {
    out += "\n<colgroup>\n";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out.push_back('\n');
        const ColumnWidth& width = columns[i].width;
        if (!width.is_relative()) {
            out += "<col />";
            continue;
        }
        const auto percent = static_cast<unsigned>(std::floor(clamped_width(width.fraction) * 100.0));
        out += state.flavor == HtmlFlavor::Epub2 ? "<col width=\"" : "<col style=\"width: ";
        append_decimal(out, percent);
        out += "%\" />";
    }
    out += "\n</colgroup>";
}

// Lets each row of a given-up table go once it is written: the tree then shrinks as the output
// grows, which matters for a document that is one long table. A table only read keeps its rows.
class RowRelease {
public:
    explicit RowRelease(const HtmlOutput& out) noexcept : out_(out) {}
    void after(const Row&) noexcept {}
    void after(Row& row) noexcept {
        { const Row released = std::move(row); }
        pacer_.output_at(out_.position());
    }

private:
    const HtmlOutput& out_;
    FreedMemoryPacer pacer_;
};

// `Body` is TableBody, or const TableBody for a table only read.
// `more_rows`, when not null, holds rows that follow the body's own.
template <class Body>
void render_body(HtmlRenderState& state, HtmlOutput& out, Body& body, std::span<const ColumnSpec> columns,
                 HtmlRowSpans& spans, RowRelease& release, BlockStream* more_rows = nullptr) {
    out += "\n<tbody";
    write_html_attr(out, body.attr, false, state.flavor);
    out.push_back('>');
    start_section(spans);
    for (auto& row : body.head_rows) {
        out.push_back('\n');
        render_html_table_row(state, out, row, columns, true, 0, spans);
        release.after(row);
    }
    if (!body.head_rows.empty()) out.push_back('\n');
    start_section(spans);
    for (auto& row : body.body_rows) {
        out.push_back('\n');
        render_html_table_row(state, out, row, columns, false, body.row_head_columns, spans);
        release.after(row);
    }
    if (more_rows != nullptr) {
        std::vector<Row> rows;
        while (more_rows->next_table_rows(rows)) {
            for (Row& row : rows) {
                out.push_back('\n');
                render_html_table_row(state, out, row, columns, false, body.row_head_columns, spans);
                release.after(row);
            }
            rows.clear();
        }
    }
    out += "\n</tbody>";
}

// The row groups of an EPUB 2 table. XHTML 1.1 puts the foot before the bodies, has no empty
// row group, and wants a row outside head and foot: a table without body rows writes its head
// and foot rows as its body (so none is lost), and a table without rows one empty cell.
void render_xhtml11_sections(HtmlRenderState& state, HtmlOutput& out, const Table& table,
                             std::span<const ColumnSpec> columns) {
    HtmlRowSpans spans;
    const bool body_rows = std::any_of(table.bodies.begin(), table.bodies.end(), [](const TableBody& body) {
        return !body.head_rows.empty() || !body.body_rows.empty();
    });
    if (!body_rows) {
        out += "\n<tbody>\n";
        render_rows(state, out, table.head.rows, columns, true, spans);
        if (!table.head.rows.empty() && !table.foot.rows.empty()) out.push_back('\n');
        start_section(spans);
        render_rows(state, out, table.foot.rows, columns, false, spans);
        if (table.head.rows.empty() && table.foot.rows.empty()) out += "<tr><td></td></tr>";
        out += "\n</tbody>\n</table>";
        return;
    }
    if (!table.head.rows.empty()) {
        out += "\n<thead";
        write_html_attr(out, table.head.attr, false, state.flavor);
        out += ">\n";
        render_rows(state, out, table.head.rows, columns, true, spans);
        out += "\n</thead>";
    }
    if (!table.foot.rows.empty()) {
        out += "\n<tfoot";
        write_html_attr(out, table.foot.attr, false, state.flavor);
        out += ">\n";
        start_section(spans);
        render_rows(state, out, table.foot.rows, columns, false, spans);
        out += "\n</tfoot>";
    }
    RowRelease keep(out);
    for (const TableBody& body : table.bodies) {
        if (!body.head_rows.empty() || !body.body_rows.empty()) render_body(state, out, body, columns, spans, keep);
    }
    out += "\n</table>";
}

// render_html_table; `TableT` is Table for a given-up table, whose body rows are let go once
// written, and whose last body goes on with the rows of `more_rows`; or const Table.
template <class TableT>
void render_table(HtmlRenderState& state, HtmlOutput& out, TableT& table, BlockStream* more_rows = nullptr) {
    const std::span<const ColumnSpec> columns = table.column_specs;
    out += "<table";
    write_table_attributes(state, out, table);
    out.push_back('>');
    if (!table.caption.blocks.empty()) {
        out += "\n<caption>";
        render_html_block_list(state, out, table.caption.blocks);
        out += "</caption>";
    }
    if (std::any_of(columns.begin(), columns.end(), [](const ColumnSpec& spec) { return spec.width.is_relative(); })) {
        write_column_group(state, out, columns);
    }

    if (state.flavor == HtmlFlavor::Epub2) {
        render_xhtml11_sections(state, out, table, columns);
        return;
    }
    // One row-span list serves every section in turn.
    HtmlRowSpans spans;
    if (!table.head.rows.empty()) {
        out += "\n<thead";
        write_html_attr(out, table.head.attr, false, state.flavor);
        out += ">\n";
        render_rows(state, out, table.head.rows, columns, true, spans);
        out += "\n</thead>";
    }
    RowRelease release(out);
    for (std::size_t b = 0; b < table.bodies.size(); ++b) {
        const bool last = b + 1 == table.bodies.size();
        render_body(state, out, table.bodies[b], columns, spans, release, last ? more_rows : nullptr);
    }
    const bool foot = !table.foot.rows.empty();
    if (foot) {
        if (table.bodies.empty()) out.push_back('\n');
        out += "<tfoot";
        write_html_attr(out, table.foot.attr, false, state.flavor);
        out += ">\n";
        start_section(spans);
        render_rows(state, out, table.foot.rows, columns, false, spans);
        out += "\n</tfoot>";
    }
    if (foot || table.bodies.empty()) out.push_back('\n');
    out += "\n</table>";
}

}  // namespace

void render_html_table(HtmlRenderState& state, HtmlOutput& out, const Table& table) {
    render_table(state, out, table);
}

void render_given_up_html_table(HtmlRenderState& state, HtmlOutput& out, Table& table, BlockStream* more_rows) {
    if (more_rows != nullptr && (table.bodies.empty() || state.flavor == HtmlFlavor::Epub2)) {
        // Without a body to go on, or where sections are ordered and checked as a whole: the
        // rows join the table first.
        take_table_rows(*more_rows, table);
        more_rows = nullptr;
    }
    render_table(state, out, table, more_rows);
}

void render_html_table_rows(HtmlRenderState& state, HtmlOutput& out, std::span<const Row> rows,
                            std::span<const ColumnSpec> columns, bool header) {
    HtmlRowSpans spans;
    render_rows(state, out, rows, columns, header, spans);
}

void render_html_table_row(HtmlRenderState& state, HtmlOutput& out, const Row& row,
                           std::span<const ColumnSpec> columns, bool header, std::int32_t row_head_columns,
                           HtmlRowSpans& spans) {
    out += "<tr";
    write_html_attr(out, row.attr, false, state.flavor);
    out += ">\n";
    const std::size_t head_columns = row_head_columns > 0 ? static_cast<std::size_t>(row_head_columns) : 0;
    const std::int64_t current = ++spans.rows;
    std::vector<std::int64_t>& covered = spans.covered_through;
    std::size_t column = 0;
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
        const Cell& cell = row.cells[i];
        while (column < covered.size() && covered[column] >= current) ++column;
        const std::size_t span = placed_column_span(cell.column_span, column, columns.size());
        // Only a cell that reaches down covers anything; a cell of one row leaves the columns
        // as they are, so wide cells cost nothing here.
        if (cell.row_span >= 2) {
            if (covered.size() < column + span) covered.resize(column + span, 0);
            std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(column), span, current + cell.row_span - 1);
        }
        if (i > 0) out.push_back('\n');
        render_cell(state, out, cell, column, span, columns, header, head_columns);
        column += span;
    }
    // XHTML 1.1 has no row without a cell.
    if (row.cells.empty() && state.flavor == HtmlFlavor::Epub2) out += "<td></td>";
    out += "\n</tr>";
}

}  // namespace varne
