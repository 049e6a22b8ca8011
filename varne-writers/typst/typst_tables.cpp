// Typst tables: a #table inside a centred figure of kind table, cells filled to the line width.
#include <charconv>
#include <limits>

#include "varne-writers/common/text_layout.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/typst/typst_writer.h"

namespace varne {

namespace {

std::string indent_continuation_lines(std::string_view text, std::size_t indent) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        const std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (start > 0 && !piece.empty()) out.append(indent, ' ');
        out += piece;
        if (end == std::string_view::npos) break;
        out.push_back('\n');
        start = end + 1;
    }
    return out;
}

// A cell of a row as written: `cell` null for an empty cell that fills columns the row leaves
// free; `column_span` cut to the columns the table has left.
struct TypstRowCell {
    const Cell* cell = nullptr;
    std::size_t column_span = 1;
};

std::string typst_cell_prefix(const TypstRowCell& entry) {
    std::string parts;
    if (entry.cell != nullptr && entry.cell->row_span != 1) parts += "rowspan: " + std::to_string(entry.cell->row_span);
    if (entry.column_span != 1) {
        if (!parts.empty()) parts += ", ";
        parts += "colspan: " + std::to_string(entry.column_span);
    }
    return parts.empty() ? parts : "table.cell(" + parts + ")";
}

const Inlines* single_text_block(const Blocks& blocks) {
    if (blocks.size() != 1) return nullptr;
    if (const auto* p = blocks[0].get_if<Block::Plain>()) return &p->content;
    if (const auto* p = blocks[0].get_if<Block::Paragraph>()) return &p->content;
    return nullptr;
}

// A cell rendered once: what the reserve of the cells before it needs, and what its own text needs.
struct RenderedCell {
    std::string prefix;
    const Inlines* inlines = nullptr;  // a single plain block or paragraph
    TypstPieces pieces;                // its pieces
    std::string blocks_text;           // the rendering of any other blocks
    bool empty = false;
    std::uint64_t first_word = 0;
    bool breaks = false;
};

RenderedCell render_cell(const TypstRowCell& entry, const TypstContext& context) {
    RenderedCell r;
    r.prefix = typst_cell_prefix(entry);
    if (entry.cell == nullptr || entry.cell->blocks.empty()) {
        r.empty = true;
        return r;
    }
    const Cell& cell = *entry.cell;
    r.inlines = single_text_block(cell.blocks);
    if (r.inlines != nullptr) {
        r.pieces = render_typst_inlines(*r.inlines, context);
        for (const TypstPiece& p : r.pieces) {
            if (!p.is_word()) {
                r.breaks = true;
                break;
            }
            r.first_word += display_width(p.text);
        }
        return r;
    }
    r.blocks_text = render_typst_blocks(cell.blocks, context);
    const std::size_t nl = r.blocks_text.find('\n');
    r.breaks = nl != std::string::npos;
    r.first_word = display_width(std::string_view(r.blocks_text).substr(0, nl));
    return r;
}

std::string render_typst_table_row(const std::vector<TypstRowCell>& cells, std::string_view opening,
                                   std::string_view closing, std::size_t indent, const TypstContext& context) {
    std::vector<RenderedCell> rendered;
    rendered.reserve(cells.size());
    for (const TypstRowCell& cell : cells) rendered.push_back(render_cell(cell, context));
    // tail[j]: the width the cells from j on need on the line before one of them breaks.
    std::vector<std::uint64_t> tail(cells.size() + 1);
    tail[cells.size()] = display_width(closing);
    for (std::size_t j = cells.size(); j-- > 0;) {
        const RenderedCell& c = rendered[j];
        tail[j] = 3 + display_width(c.prefix) + c.first_word + (c.breaks ? 0 : 1 + tail[j + 1]);
    }
    const std::uint64_t width = typst_fill_width(context);
    std::uint64_t column = display_width(opening);
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            out += ", ";
            column += 2;
        }
        RenderedCell& c = rendered[i];
        std::string text = c.prefix;
        if (c.empty) {
            text += "[]";
        } else if (c.inlines != nullptr) {
            const std::string filled =
                fill_typst_pieces(c.pieces, width, column + display_width(c.prefix) + 1, indent,
                                  context.wrap == WrapMode::Preserve, 1 + tail[i + 1]);
            text += "[" + indent_continuation_lines(filled, indent) + "]";
        } else {
            const Blocks& blocks = cells[i].cell->blocks;
            if (!blocks.back().is<Block::Plain>()) c.blocks_text.push_back('\n');
            text += "[" + indent_continuation_lines(c.blocks_text, indent) + "\n" + std::string(indent, ' ') + "]";
        }
        const std::size_t nl = text.rfind('\n');
        column = nl == std::string::npos ? column + display_width(text)
                                         : display_width(std::string_view(text).substr(nl + 1));
        out += text;
    }
    return out;
}

// The cells of a row as they are written, after those of earlier rows of its group (`covered`):
// spans cut to the columns left, and the columns the row leaves free filled with empty cells,
// since Typst places cells in the next free column and the next row would start inside this one.
void append_row_cells(const Row& row, std::size_t columns, CoveredRows& covered, std::vector<TypstRowCell>& out) {
    std::vector<std::size_t> free_runs;
    for (const RowSlot& slot : place_row_cells(covered, row.cells, columns, &free_runs))
        if (!slot.empty()) out.push_back({slot.cell, slot.span});
    for (std::size_t run : free_runs) out.push_back({nullptr, run});
}

std::vector<TypstRowCell> group_cells(const std::vector<Row>& rows, std::size_t columns) {
    std::vector<TypstRowCell> cells;
    CoveredRows covered;
    for (const Row& row : rows) append_row_cells(row, columns, covered, cells);
    return cells;
}

std::string body_row(const Row& row, std::size_t columns, CoveredRows& covered, const TypstContext& context) {
    std::vector<TypstRowCell> cells;
    append_row_cells(row, columns, covered, cells);
    return "    " + render_typst_table_row(cells, "    ", ",", 4, context) + ",\n";
}

std::string percent_width(double fraction) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, fraction * 100, std::chars_format::fixed, 2);
    if (ec != std::errc()) return "auto";
    std::string text(buffer, end);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text + "%";
}

std::string caption_line(const Caption& caption, const TypstContext& context) {
    std::string value;
    if (const Inlines* inlines = single_text_block(caption.blocks)) {
        value = "[" + render_typst_inline_text(*inlines, context) + "]";
    } else {
        TypstContext auto_wrap = context;
        auto_wrap.wrap = WrapMode::Auto;
        std::string text = render_typst_blocks(caption.blocks, auto_wrap);
        if (!caption.blocks.back().is<Block::Plain>()) text.push_back('\n');
        value = "[" + indent_continuation_lines(text, 2) + "\n  ]";
    }
    return "  , caption: " + value + "\n";
}

}  // namespace

std::string render_typst_table(const Table& table, const TypstContext& context) {
    std::string columns;
    bool all_default = true;
    for (const ColumnSpec& spec : table.column_specs) all_default = all_default && !spec.width.is_relative();
    if (all_default) {
        columns = std::to_string(table.column_specs.size());
    } else {
        columns = "(";
        for (std::size_t i = 0; i < table.column_specs.size(); ++i) {
            if (i > 0) columns += ", ";
            const ColumnWidth& w = table.column_specs[i].width;
            columns += w.is_relative() ? percent_width(w.fraction) : "auto";
        }
        columns += ")";
    }
    std::string align = "(";
    for (const ColumnSpec& spec : table.column_specs) {
        switch (spec.alignment) {
        case Alignment::Left: align += "left,"; break;
        case Alignment::Right: align += "right,"; break;
        case Alignment::Center: align += "center,"; break;
        case Alignment::Default: align += "auto,"; break;
        }
    }
    align += ")";
    std::string body = "    columns: " + columns + ",\n    align: " + align + ",\n";
    const std::size_t n = table.column_specs.size();
    if (!table.head.rows.empty()) {
        body += "    table.header(" +
                render_typst_table_row(group_cells(table.head.rows, n), "    table.header(", ",),", 6, context) +
                ",),\n    table.hline(),\n";
    }
    // The body rows follow one another in one grid, whatever body they belong to.
    CoveredRows covered;
    for (const TableBody& tb : table.bodies) {
        for (const Row& row : tb.head_rows) body += body_row(row, n, covered, context);
        if (!tb.head_rows.empty()) body += "    table.hline(),\n";
        for (const Row& row : tb.body_rows) body += body_row(row, n, covered, context);
    }
    if (!table.foot.rows.empty()) {
        body += "    table.hline(),\n    table.footer(" +
                render_typst_table_row(group_cells(table.foot.rows, n), "    table.footer(", ",),", 6, context) +
                ",),\n";
    }
    std::string out = "#figure(\n  align(center)[#table(\n" + body + "  )]\n";
    if (!table.caption.blocks.empty()) out += caption_line(table.caption, context);
    out += "  , kind: table\n  )";
    if (std::optional<std::string> label = typst_label(table.attr.identifier)) out += "\n" + *label;
    return out;
}

}  // namespace varne
