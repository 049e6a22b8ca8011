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
// free; `column_span` cut to the columns the table has left, `row_span` to what the table's
// padding covers.
struct TypstRowCell {
    const Cell* cell = nullptr;
    std::size_t column_span = 1;
    std::int32_t row_span = 1;
};

std::string typst_cell_prefix(const TypstRowCell& entry) {
    std::string parts;
    if (entry.cell != nullptr && entry.row_span != 1) parts += "rowspan: " + std::to_string(entry.row_span);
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
// spans cut to the columns left, and the columns the row leaves free, up to the grid's
// `columns`, filled with empty cells, since Typst places cells in the next free column and the
// next row would start inside this one. Returns where the row's slots end.
std::size_t append_row_cells(const Row& row, std::size_t specified, std::size_t columns, CoveredRows& covered,
                             std::vector<TypstRowCell>& out) {
    std::vector<std::size_t> free_runs;
    const std::vector<RowSlot> slots = place_row_cells(covered, row.cells, specified, &free_runs, columns);
    for (const RowSlot& slot : slots)
        if (!slot.empty()) out.push_back({slot.cell, slot.span, slot.row_span});
    for (std::size_t run : free_runs) out.push_back({nullptr, run, 1});
    return slots_end(slots);
}

// The groups of rows that spans reach through, in order: the head, the bodies (one grid, whatever
// body a row belongs to) and the foot.
struct TypstRowGroups {
    std::vector<const Row*> rows[3];
};

TypstRowGroups row_groups(const Table& table) {
    TypstRowGroups groups;
    for (const Row& row : table.head.rows) groups.rows[0].push_back(&row);
    for (const TableBody& tb : table.bodies) {
        for (const Row& row : tb.head_rows) groups.rows[1].push_back(&row);
        for (const Row& row : tb.body_rows) groups.rows[1].push_back(&row);
    }
    for (const Row& row : table.foot.rows) groups.rows[2].push_back(&row);
    return groups;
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
    // Every row is placed before any cell is written (a table in a cell takes from the same
    // allowance); the grid widens where cells spanning down push the cells of a row past the
    // column specifications, as Typst would otherwise start the next row with them.
    const std::size_t n = table.column_specs.size();
    TablePaddingAllowance own_allowance(kTablePaddingAllowance);
    TablePadding padding(context.table_padding != nullptr ? *context.table_padding : own_allowance,
                         table_cell_count(table));
    const TypstRowGroups groups = row_groups(table);
    std::size_t grid = n;
    const TablePadding::Mark mark = padding.mark();
    for (const std::vector<const Row*>& rows : groups.rows) {
        CoveredRows covered(padding, rows.size());
        std::vector<TypstRowCell> ignored;
        for (const Row* row : rows) grid = std::max(grid, append_row_cells(*row, n, n, covered, ignored));
    }
    padding.restore(mark);
    std::vector<std::vector<TypstRowCell>> placed[3];
    for (int g = 0; g < 3; ++g) {
        CoveredRows covered(padding, groups.rows[g].size());
        for (const Row* row : groups.rows[g]) append_row_cells(*row, n, grid, covered, placed[g].emplace_back());
    }

    std::string columns;
    bool all_default = true;
    for (const ColumnSpec& spec : table.column_specs) all_default = all_default && !spec.width.is_relative();
    if (all_default) {
        columns = std::to_string(grid);
    } else {
        columns = "(";
        for (std::size_t i = 0; i < grid; ++i) {
            if (i > 0) columns += ", ";
            const bool relative = i < n && table.column_specs[i].width.is_relative();
            columns += relative ? percent_width(table.column_specs[i].width.fraction) : "auto";
        }
        columns += ")";
    }
    std::string align = "(";
    for (std::size_t i = 0; i < grid; ++i) {
        switch (i < n ? table.column_specs[i].alignment : Alignment::Default) {
        case Alignment::Left: align += "left,"; break;
        case Alignment::Right: align += "right,"; break;
        case Alignment::Center: align += "center,"; break;
        case Alignment::Default: align += "auto,"; break;
        }
    }
    align += ")";
    std::string body = "    columns: " + columns + ",\n    align: " + align + ",\n";
    auto joined = [](std::vector<std::vector<TypstRowCell>>& rows) {
        std::vector<TypstRowCell> cells;
        for (std::vector<TypstRowCell>& row : rows) cells.insert(cells.end(), row.begin(), row.end());
        return cells;
    };
    if (!table.head.rows.empty()) {
        body += "    table.header(" +
                render_typst_table_row(joined(placed[0]), "    table.header(", ",),", 6, context) +
                ",),\n    table.hline(),\n";
    }
    std::size_t next = 0;
    for (const TableBody& tb : table.bodies) {
        for (std::size_t k = 0; k < tb.head_rows.size(); ++k)
            body += "    " + render_typst_table_row(placed[1][next++], "    ", ",", 4, context) + ",\n";
        if (!tb.head_rows.empty()) body += "    table.hline(),\n";
        for (std::size_t k = 0; k < tb.body_rows.size(); ++k)
            body += "    " + render_typst_table_row(placed[1][next++], "    ", ",", 4, context) + ",\n";
    }
    if (!table.foot.rows.empty()) {
        body += "    table.hline(),\n    table.footer(" +
                render_typst_table_row(joined(placed[2]), "    table.footer(", ",),", 6, context) +
                ",),\n";
    }
    std::string out = "#figure(\n  align(center)[#table(\n" + body + "  )]\n";
    if (!table.caption.blocks.empty()) out += caption_line(table.caption, context);
    out += "  , kind: table\n  )";
    if (std::optional<std::string> label = typst_label(table.attr.identifier)) out += "\n" + *label;
    return out;
}

}  // namespace varne
