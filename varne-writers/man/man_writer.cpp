// man blocks: paragraphs, lists, code, tables for tbl, and the writer entry.
#include "varne-writers/man/man_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>
#include <limits>
#include <optional>

#include "varne-writers/common/streamed_blocks.h"
#include "varne-writers/common/text_layout.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/writer_entries.h"
#include "varne-writers/writer_tables.h"

namespace varne {

namespace {

std::string render_block_text(ManState& state, const Block& block, bool suppress);
std::string render_code_block(const Block::CodeBlock& code, bool indented);

// A line break: ".br" keeps the indentation of the paragraph it breaks (a ".P" between lines
// would end a list item's indentation and the item with it).
constexpr std::string_view kLineBreakRequests = ".br";

// The indent of ".TP" and of ".RS" without an argument, in ens.
constexpr std::uint64_t kDefaultIndent = 7;
// The width a table may take at a section's left margin, in ens (a page line of 78 less the
// section indent and one en), the page line that tbl shares among text blocks without a width,
// and tbl's space between two columns.
constexpr std::uint64_t kTableRoom = 70;
constexpr std::uint64_t kPageLine = 78;
constexpr std::uint64_t kColumnGap = 3;
// The space between two columns of a table whose columns would otherwise be narrower than
// kNarrowColumn ens on average.
constexpr std::uint64_t kNarrowGap = 1;
constexpr std::uint64_t kNarrowColumn = 6;

// The room a table of that many columns has for its columns at that indent, and the space it
// keeps between two columns.
struct TableRoom {
    std::uint64_t room = 0;
    std::uint64_t gap = kColumnGap;
};

TableRoom table_room(std::size_t columns, std::uint64_t indent) {
    const auto room_for = [&](std::uint64_t gap) -> std::uint64_t {
        const std::uint64_t taken = indent + gap * (columns > 0 ? columns - 1 : 0);
        return taken < kTableRoom ? kTableRoom - taken : 0;
    };
    const std::uint64_t n = std::max<std::uint64_t>(columns, 1);
    if (room_for(kColumnGap) / n >= kNarrowColumn) return {room_for(kColumnGap), kColumnGap};
    return {room_for(kNarrowGap), kNarrowGap};
}

// Whether a block's text ends with a heading line: a heading at the end of a division counts
// for the block after the division.
bool ends_with_heading(std::string_view text) {
    const std::size_t lf = text.rfind('\n');
    const std::string_view line = lf == std::string_view::npos ? text : text.substr(lf + 1);
    return line.starts_with(".SH") || line.starts_with(".SS");
}

// Text lines and ".RS" right after a code block or a list would go on in its last indented
// paragraph (the code's ".IP", the last item): a block that starts with either starts a paragraph
// of its own. A quote's own first ".PP" then moves before its ".RS", so that no empty paragraph
// is added.
void separate_from_previous(std::optional<Block::Kind> previous, std::string& text) {
    if (!previous || text.empty()) return;
    const Block::Kind k = *previous;
    if (k != Block::Kind::CodeBlock && k != Block::Kind::BulletList && k != Block::Kind::OrderedList &&
        k != Block::Kind::DefinitionList) {
        return;
    }
    if (text.starts_with(".RS\n.PP\n")) {
        text.replace(0, 8, ".PP\n.RS\n");
    } else if (text.front() != '.' || text.starts_with(".RS\n")) {
        text.insert(0, ".PP\n");
    }
}

// A run of blocks rendered like render_man_blocks, without copying them out of their lists.
std::string render_block_run(ManState& state, std::span<const Block* const> blocks, bool after_heading) {
    std::string out;
    bool previous_header = after_heading;
    std::optional<Block::Kind> previous;
    for (const Block* block : blocks) {
        std::string text = render_man_block(state, *block, previous_header);
        // A block that writes nothing (raw content of another format) leaves the heading flag
        // as it was, so that the next block still follows the heading directly.
        if (text.empty()) continue;
        separate_from_previous(previous, text);
        previous = block->kind();
        previous_header = ends_with_heading(text);
        if (!out.empty()) out += '\n';
        out += text;
    }
    return out;
}

std::vector<const Block*> block_pointers(std::span<const Block> blocks) {
    std::vector<const Block*> out;
    out.reserve(blocks.size());
    for (const Block& b : blocks) out.push_back(&b);
    return out;
}

// The first block with its ".PP" dropped; the others, when there are any, between ".RS" (with
// the indent, when given) and ".RE".
void append_item_body(ManState& state, std::span<const Block* const> blocks, std::string_view rs, std::string& out) {
    if (blocks.empty()) return;
    // Code that opens an item stands in the item's own indentation: an ".IP" of its own would end
    // the item there.
    const auto* code = blocks.front()->get_if<Block::CodeBlock>();
    std::string first = code ? render_code_block(*code, false) : render_man_block(state, *blocks.front(), true);
    if (!first.empty()) {
        out += '\n';
        out += first;
    }
    if (blocks.size() > 1) {
        out += '\n';
        out += rs;
        out += '\n';
        out += render_block_run(state, blocks.subspan(1), false);
        out += "\n.RE";
    }
}

const Inlines* paragraph_inlines(const Block& block) {
    if (const auto* p = block.get_if<Block::Plain>()) return &p->content;
    if (const auto* p = block.get_if<Block::Paragraph>()) return &p->content;
    return nullptr;
}

// Code lines: escaped, a leading "." protected, and trailing blanks kept visible with "\&" (roff
// would otherwise see white space at the end of an input line).
std::string code_line(std::string_view line) {
    std::string out = protect_man_line_start(escape_man_text(line, ManEscape::Code));
    if (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out += "\\&";
    return out;
}

// Code between ".EX" and ".EE", indented by an ".IP" of its own unless it opens a list item.
std::string render_code_block(const Block::CodeBlock& code, bool indented) {
    std::string out = indented ? ".IP\n.EX" : ".EX";
    std::string_view text = code.text.view();
    if (!text.empty()) {
        while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        std::size_t start = 0;
        while (true) {
            const std::size_t lf = text.find('\n', start);
            out += '\n';
            out += code_line(text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
            if (lf == std::string_view::npos) break;
            start = lf + 1;
        }
    }
    out += "\n.EE";
    return out;
}

std::string render_list_item(ManState& state, std::string_view marker, bool quote, int indent, const Blocks& blocks) {
    std::string out = ".IP ";
    if (quote) out += '"';
    out += marker;
    if (quote) out += '"';
    out += ' ';
    const std::uint64_t tag_width = man_text_width(marker) + 1;
    append_decimal(out, tag_width);
    std::string rs = ".RS ";
    append_decimal(rs, indent);
    const std::uint64_t outer = state.indent;
    state.indent = outer + std::max<std::uint64_t>(tag_width, static_cast<std::uint64_t>(indent));
    append_item_body(state, block_pointers(blocks), rs, out);
    state.indent = outer;
    return out;
}

std::string render_ordered_list(ManState& state, const Block::OrderedList& list) {
    std::vector<std::string> markers;
    markers.reserve(list.items.size());
    std::size_t widest = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        const std::int64_t index = std::min<std::int64_t>(static_cast<std::int64_t>(std::min<std::size_t>(i, kMax)), kMax);
        const auto number = static_cast<std::int32_t>(std::min<std::int64_t>(list.list_attributes.start + index, kMax));
        markers.push_back(ordered_list_marker(number, list.list_attributes.style, list.list_attributes.delimiter));
        widest = std::max(widest, display_width(markers.back()));
    }
    std::string out;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        std::string marker(widest - display_width(markers[i]), ' ');
        marker += markers[i];
        if (i > 0) out += '\n';
        out += render_list_item(state, marker, true, 4, list.items[i]);
    }
    return out;
}

// The inlines as the text of a macro's line.
std::string join_line_scope_inlines(ManState& state, const Inlines& inlines) {
    ++state.line_scope;
    std::string text = join_man_inlines(state, inlines);
    --state.line_scope;
    return text;
}

std::string render_definition_list(ManState& state, const Block::DefinitionList& list) {
    std::string out;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        const DefinitionItem& item = list.items[i];
        if (i > 0) out += '\n';
        out += ".TP\n";
        // The tag is the next input line: an empty one would be skipped, taking the line after.
        const std::string term = join_line_scope_inlines(state, item.term);
        out += term.empty() ? std::string_view("\\&") : std::string_view(term);
        std::vector<const Block*> all;
        for (const Blocks& d : item.definitions)
            for (const Block& b : d) all.push_back(&b);
        const std::uint64_t outer = state.indent;
        state.indent = outer + kDefaultIndent;
        append_item_body(state, all, ".RS", out);
        state.indent = outer;
    }
    return out;
}

// A cell's text inside "T{" ... "T}": a line of it that begins with "T}" would end the text
// block early, so it gets "\&" in front.
std::string protect_cell_lines(std::string text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::string_view line =
            std::string_view(text).substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        if (line.starts_with("T}")) out += "\\&";
        out += line;
        if (lf == std::string::npos) break;
        out += '\n';
        start = lf + 1;
    }
    return out;
}

// A cell's text as tbl text-block lines without requests: not every formatter takes a macro inside
// a table. A request that starts a paragraph, a list item, a heading or a line break leaves a
// blank line before the text that follows; a heading's text, an item's mark and the words of a
// font macro stay as text; any other request line is dropped. Text lines never start with "."
// or "'" (they are protected), so every such line is a request.
std::string cell_text_without_requests(std::string_view text) {
    std::string out;
    bool paragraph = false;
    auto add_line = [&](std::string_view line) {
        if (paragraph && !out.empty()) out += "\n\n";
        else if (!out.empty()) out += '\n';
        paragraph = false;
        out += line;
    };
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (!line.starts_with(".") && !line.starts_with("'")) {
            add_line(line);
        } else {
            const std::size_t space = line.find(' ');
            const std::string_view name = line.substr(1, space == std::string_view::npos ? std::string_view::npos : space - 1);
            std::string_view args = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
            if (name == "SH" || name == "SS" || name == "PP" || name == "P" || name == "LP" || name == "TP" ||
                name == "IP" || name == "RS" || name == "RE" || name == "EX" || name == "EE" || name == "TS" ||
                name == "TE" || name == "br") {
                paragraph = true;
            }
            if (name == "SH" || name == "SS") {
                if (!args.empty()) add_line(args);
                paragraph = true;
            } else if (name == "IP") {
                // The mark, unquoted, without the indent after it.
                if (args.starts_with('"')) {
                    const std::size_t close = args.find('"', 1);
                    args = args.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
                } else {
                    args = args.substr(0, args.find(' '));
                }
                if (!args.empty()) add_line(args);
            } else if (name == "B" || name == "I" || name == "SM" || name == "SB" || name == "BI" || name == "BR" ||
                       name == "IB" || name == "IR" || name == "RB" || name == "RI") {
                if (!args.empty()) add_line(args);
            }
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return out;
}

// The width a cell's text takes when nothing limits it: the widest paragraph set on one line, or
// the widest code line.
std::uint64_t natural_cell_width(std::string_view text) {
    std::uint64_t widest = 0;
    std::uint64_t run = 0;
    bool code = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (line.starts_with(".") || line.starts_with("'")) {
            if (line == ".EX") code = true;
            if (line == ".EE") code = false;
            widest = std::max(widest, run);
            run = 0;
        } else if (code) {
            widest = std::max(widest, man_printed_width(line));
        } else if (!line.empty()) {
            run += (run > 0 ? 1 : 0) + man_printed_width(line);
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return std::max(widest, run);
}

// Appends a block's text as a paragraph of its own: ".PP" before it unless it starts with a
// request of its own or follows a heading.
void append_paragraph(std::string& out, std::string_view text) {
    if (text.empty()) return;
    const bool after_heading = ends_with_heading(out);
    if (after_heading && text.starts_with(".PP\n")) text.remove_prefix(4);
    if (!out.empty()) out += '\n';
    if (!after_heading && !text.starts_with(".") && !text.starts_with("'")) out += ".PP\n";
    out += text;
}

// The cells of a drawn table as rendered, for the page-height check and for the paragraphs that
// replace a table too tall to draw.
struct RenderedCells {
    std::string paragraphs;
    // Per cell with text: its column and the printed width of each of its paragraphs.
    std::vector<std::pair<std::size_t, std::vector<std::uint64_t>>> runs;
};

// The printed widths of the paragraphs of a cell's text, split at blank lines.
std::vector<std::uint64_t> cell_paragraph_widths(std::string_view text) {
    std::vector<std::uint64_t> out{0};
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (line.empty()) {
            if (out.back() > 0) out.push_back(0);
        } else {
            out.back() += (out.back() > 0 ? 1 : 0) + man_printed_width(line);
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return out;
}

// One row of entries: a text block per cell, and an empty one for each column that a cell spans
// or that a cell above covers.
std::string render_table_row(ManState& state, std::span<const RowSlot> slots, std::vector<std::uint64_t>& natural,
                             RenderedCells& cells) {
    std::string out;
    std::size_t i = 0;
    for (const RowSlot& slot : slots) {
        for (std::size_t k = 0; k < slot.span; ++k, ++i) {
            if (i > 0) out += '@';
            out += "T{\n";
            if (k == 0 && !slot.empty()) {
                ++state.table_cells;
                const std::string rendered = render_man_blocks(state, slot.cell->blocks);
                --state.table_cells;
                append_paragraph(cells.paragraphs, rendered);
                std::string text = cell_text_without_requests(rendered);
                if (!text.empty()) {
                    cells.runs.emplace_back(i, cell_paragraph_widths(text));
                    natural[i] = std::max(natural[i], natural_cell_width(text));
                    out += protect_cell_lines(std::move(text));
                    out += '\n';
                }
            }
            out += "T}";
        }
    }
    out += '\n';
    return out;
}

// Column widths that share `room` ens: a column narrower than its even share keeps its own width,
// the others split what is left evenly.
std::vector<double> share_columns(const std::vector<std::uint64_t>& natural, std::uint64_t room) {
    std::vector<std::size_t> order(natural.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return natural[a] < natural[b]; });
    std::vector<double> widths(natural.size(), 1.0);
    std::uint64_t left = room;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::uint64_t share = left / (order.size() - k);
        const std::uint64_t w = std::max<std::uint64_t>(1, std::min(natural[order[k]], share));
        widths[order[k]] = static_cast<double>(w);
        left -= std::min(w, left);
    }
    return widths;
}

void append_width(std::string& out, double width) {
    // One decimal, rounded down, so that the widths never add up to more than was shared.
    const double tenths = std::isfinite(width) && width > 0.0 ? std::floor(width * 10.0) / 10.0 : 0.0;
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, tenths, std::chars_format::fixed, 1);
    out += "w(";
    if (ec == std::errc()) out.append(buf, end);
    else out += "0.0";
    out += "n)";
}

// The widths of the format line, or none when tbl's own layout fits the line. Relative widths
// (of 70 ens) are kept when the table fits and scaled down when it does not; columns without a
// width whose text blocks would run past the line share the line by their texts' widths.
// A table that needs widths also takes the space between its columns from `room`.
std::optional<std::vector<double>> table_widths(const std::vector<ColumnSpec>& specs,
                                                const std::vector<std::uint64_t>& natural, std::uint64_t indent,
                                                TableRoom room) {
    // Columns past the specifications (cells pushed past them) have a default width.
    const std::size_t n = natural.size();
    if (n == 0) return std::nullopt;
    const std::uint64_t line = std::max<std::uint64_t>(room.room, n);
    const TableRoom plain = table_room(n, indent);
    const std::uint64_t plain_line = plain.gap == kColumnGap ? plain.room : 0;
    bool relative = false;
    for (const ColumnSpec& spec : specs) relative = relative || spec.width.is_relative();
    if (relative) {
        std::vector<double> widths(n, 0.0);
        double sum = 0.0;
        for (std::size_t i = 0; i < specs.size(); ++i) {
            const double w = specs[i].width.is_relative() ? specs[i].width.fraction * 70.0 : 0.0;
            widths[i] = std::isfinite(w) && w > 0.0 ? w : 0.0;
            sum += widths[i];
        }
        if (sum > static_cast<double>(line))
            for (double& w : widths) w = w * static_cast<double>(line) / sum;
        return widths;
    }
    const double block = static_cast<double>(kPageLine) / static_cast<double>(n + 1);
    double wide = 0.0;
    for (std::uint64_t w : natural) wide += std::min(static_cast<double>(w), block);
    if (wide <= static_cast<double>(plain_line)) return std::nullopt;
    return share_columns(natural, line);
}

// The caption of a table that is not drawn, as a paragraph.
std::string undrawn_caption(ManState& state, const Table& table) {
    std::string out;
    for (const Block& b : table.caption.blocks) {
        if (const Inlines* content = paragraph_inlines(b)) append_paragraph(out, fill_man_inlines(state, *content));
    }
    return out;
}

// A table inside a table cell: tbl cannot nest tables, so its caption and its cells follow one
// another as paragraphs of the cell.
std::string render_table_in_cell(ManState& state, const Table& table) {
    std::string out = undrawn_caption(state, table);
    auto add_rows = [&](const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            for (const Cell& cell : row.cells) append_paragraph(out, render_man_blocks(state, cell.blocks));
        }
    };
    for_each_row_list(table, add_rows);
    return out;
}

// The text lines a page holds for the body of a man page, less a margin.
constexpr std::uint64_t kPageTextLines = 45;

// Whether some cell, filled at its column's width, takes more lines than a page holds. Without
// widths tbl gives each text block the line's share of one column in columns + 1.
bool taller_than_a_page(const RenderedCells& cells, const std::optional<std::vector<double>>& widths,
                        std::size_t columns) {
    for (const auto& [column, runs] : cells.runs) {
        double w = static_cast<double>(kPageLine) / static_cast<double>(columns + 1);
        if (widths && column < widths->size() && (*widths)[column] > 0.0) w = (*widths)[column];
        const auto width = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(w));
        std::uint64_t lines = runs.size() - 1;
        for (std::uint64_t run : runs) lines += (run + width - 1) / width;
        if (lines > kPageTextLines) return true;
    }
    return false;
}

std::string render_table(ManState& state, const Table& table) {
    if (state.table_cells > 0) return render_table_in_cell(state, table);
    std::string out = ".PP\n";
    std::string caption;
    for (const Block& b : table.caption.blocks) {
        const Inlines* content = paragraph_inlines(b);
        if (!content) continue;
        ManPieces pieces;
        render_man_inline_list(state, *content, ManFontFlags{}, pieces);
        std::string text = fill_man_pieces(pieces, state.columns, false, state.wrap);
        if (!caption.empty()) {
            caption += '\n';
            caption += kLineBreakRequests;
            caption += '\n';
        }
        caption += text;
    }
    if (!caption.empty()) {
        out += caption;
        out += '\n';
    }
    // Every row is placed before any cell is written (a table in a cell takes from the same
    // allowance). The grid is the column specifications, and more where the cells of a row are
    // pushed past them by the cells spanning down from the rows above: tbl drops entries past
    // the columns of its format.
    const std::size_t specified = table.column_specs.size();
    TablePadding padding(state.table_padding, table_cell_count(table));
    CoveredRows covered(padding, table_row_count(table));
    std::vector<std::vector<RowSlot>> placed;
    std::size_t columns = specified;
    std::uint64_t entries = 0;
    std::uint64_t own_cells = 0;
    for_each_row_list(table, [&](const std::vector<Row>& list) {
        for (const Row& row : list) {
            placed.push_back(place_row_cells(covered, row.cells, specified));
            columns = std::max(columns, slots_end(placed.back()));
            entries += slots_end(placed.back());
            own_cells += row.cells.size();
        }
    });
    // Spanned and covered columns each take an empty entry in every row: past what the padding
    // pays for, the cells follow one another as paragraphs.
    if (padding.take(entries - own_cells) < entries - own_cells) {
        std::string flat = caption.empty() ? std::string() : ".PP\n" + caption;
        for_each_row_list(table, [&](const std::vector<Row>& list) {
            for (const Row& row : list) {
                for (const Cell& cell : row.cells) {
                    ++state.table_cells;
                    const std::string rendered = render_man_blocks(state, cell.blocks);
                    --state.table_cells;
                    append_paragraph(flat, rendered);
                }
            }
        });
        return flat;
    }
    const std::uint64_t outer_run = state.cell_run;
    // Long words get break points at most every even share of the line.
    const TableRoom room = table_room(columns, state.indent);
    state.cell_run =
        std::min(cell_break_run(columns), std::max<std::uint64_t>(4, room.room / std::max<std::size_t>(columns, 1)));
    std::vector<std::uint64_t> natural(columns, 0);
    RenderedCells cells;
    std::string rows;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        rows += render_table_row(state, placed[i], natural, cells);
        if (i == 0 && !table.head.rows.empty()) rows += "_\n";
    }
    state.cell_run = outer_run;
    // A heading or paragraph macro leaves roff in no-space mode, in which tbl cannot move a row
    // that does not fit the rest of the page to the next one: ".rs" ends that mode.
    out += ".rs\n.TS\ntab(@);\n";
    const std::optional<std::vector<double>> widths = table_widths(table.column_specs, natural, state.indent, room);
    if (taller_than_a_page(cells, widths, columns)) {
        // tbl cannot break a text block across pages: the cells follow one another as paragraphs.
        std::string flat = caption.empty() ? std::string() : ".PP\n" + caption;
        if (!cells.paragraphs.empty()) {
            if (!flat.empty()) flat += '\n';
            flat += cells.paragraphs;
        }
        return flat;
    }
    for (std::size_t i = 0; i < columns; ++i) {
        if (i > 0) out += ' ';
        switch (i < specified ? table.column_specs[i].alignment : Alignment::Default) {
            case Alignment::Right: out += 'r'; break;
            case Alignment::Center: out += 'c'; break;
            case Alignment::Left:
            case Alignment::Default: out += 'l'; break;
        }
        if (!widths) continue;
        append_width(out, (*widths)[i]);
        if (room.gap != kColumnGap && i + 1 < columns) append_decimal(out, room.gap);
    }
    out += ".\n";
    out += rows;
    out += ".TE";
    return out;
}

std::string render_figure(ManState& state, const Block::Figure& figure, bool after_heading) {
    std::string out = render_man_blocks(state, figure.blocks, after_heading);
    Inlines caption;
    for (const Block& b : figure.caption->blocks)
        if (const Inlines* content = paragraph_inlines(b))
            for (const Inline& i : *content) caption.push_back(i);
    std::string text = fill_man_inlines(state, caption);
    if (!text.empty()) {
        if (!out.empty()) out += '\n';
        out += text;
    }
    return out;
}

}  // namespace

std::string render_man_blocks(ManState& state, const Blocks& blocks) {
    return render_man_blocks(state, blocks, false);
}

std::string render_man_blocks(ManState& state, const Blocks& blocks, bool after_heading) {
    return render_block_run(state, block_pointers(blocks), after_heading);
}

std::string render_man_block(ManState& state, const Block& block, bool suppress) {
    std::string out = render_block_text(state, block, suppress);
    // A ".PP" right after a heading or an item's tag is redundant (roff checkers warn about it).
    if (suppress && out.starts_with(".PP\n")) out.erase(0, 4);
    return out;
}

namespace {

// A paragraph of the inlines. One that writes no text (only raw content of another format)
// writes no ".PP" either: roff checkers warn about a paragraph macro with nothing after it.
std::string paragraph_text(ManState& state, const Inlines& content, bool suppress) {
    std::string text = fill_man_inlines(state, content);
    if (suppress || text.empty()) return text;
    return ".PP\n" + text;
}

std::string render_block_text(ManState& state, const Block& block, bool suppress) {
    switch (block.kind()) {
        case Block::Kind::Plain:
            return fill_man_inlines(state, block.as<Block::Plain>().content);
        case Block::Kind::Paragraph:
            return paragraph_text(state, block.as<Block::Paragraph>().content, suppress);
        case Block::Kind::LineBlock: {
            const auto& lines = block.as<Block::LineBlock>().lines;
            std::string out = ".PP\n";
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (i > 0) {
                    out += '\n';
                    out += kLineBreakRequests;
                    out += '\n';
                }
                out += join_man_inlines(state, lines[i]);
            }
            return out;
        }
        case Block::Kind::CodeBlock:
            return render_code_block(block.as<Block::CodeBlock>(), true);
        case Block::Kind::Raw: {
            const auto& raw = block.as<Block::Raw>();
            if (raw.format.view() != "man") return {};
            std::string text(raw.text.view());
            while (!text.empty() && text.back() == '\n') text.pop_back();
            return text;
        }
        case Block::Kind::BlockQuote: {
            const std::uint64_t outer = state.indent;
            state.indent = outer + kDefaultIndent;
            std::string inner = render_man_blocks(state, block.as<Block::BlockQuote>().blocks);
            state.indent = outer;
            return ".RS\n" + inner + "\n.RE";
        }
        case Block::Kind::OrderedList:
            return render_ordered_list(state, block.as<Block::OrderedList>());
        case Block::Kind::BulletList: {
            std::string out;
            const auto& items = block.as<Block::BulletList>().items;
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i > 0) out += '\n';
                out += render_list_item(state, "\\(bu", false, 2, items[i]);
            }
            return out;
        }
        case Block::Kind::DefinitionList:
            return render_definition_list(state, block.as<Block::DefinitionList>());
        case Block::Kind::Header: {
            const auto& header = block.as<Block::Header>();
            // In a list item, a definition or a block quote a section macro would end the
            // indentation and every block still open around it: the heading is a paragraph of
            // bold text there.
            if (state.indent > 0) return paragraph_text(state, Inlines{Inline::Strong{header.content}}, suppress);
            std::string text = join_line_scope_inlines(state, header.content);
            std::string out = header.level <= 1 ? ".SH" : ".SS";
            if (!text.empty()) {
                out += ' ';
                out += text;
            }
            return out;
        }
        case Block::Kind::HorizontalRule:
            return ".PP\n   *   *   *   *   *";
        case Block::Kind::Table:
            return render_table(state, *block.as<Block::Table>().table);
        case Block::Kind::Figure:
            return render_figure(state, block.as<Block::Figure>(), suppress);
        case Block::Kind::Div:
            return render_man_blocks(state, block.as<Block::Div>().blocks, suppress);
    }
    return {};
}

}  // namespace

Result<std::string> write_man(const Document& document, const WriterOptions& options) {
    ManState state;
    state.columns = options.columns_or_default();
    state.wrap = options.wrap;
    state.table_padding = TablePaddingAllowance(options.table_padding_allowance);
    std::string body = render_man_blocks(state, document.blocks);
    return assemble_man_output(std::move(body), state.notes);
}

// The walk of write_man over a stream; the notes, collected on the way, close the output.
Result<OutputBuffer> write_man_streamed(BlockStream& blocks, const WriterOptions& options) {
    ManState state;
    state.columns = options.columns_or_default();
    state.wrap = options.wrap;
    state.table_padding = TablePaddingAllowance(options.table_padding_allowance);
    OutputBuffer out = streamed_output_buffer(options);
    bool previous_header = false;
    std::optional<Block::Kind> previous;
    write_each_block(blocks, out, [&](const Block& block) {
        std::string text = render_man_block(state, block, previous_header);
        // As in render_block_run: a block that writes nothing keeps the heading flag.
        if (text.empty()) return;
        separate_from_previous(previous, text);
        previous = block.kind();
        previous_header = ends_with_heading(text);
        if (!out.empty()) out.push_back('\n');
        out.append(text);
    });
    if (!state.notes.empty()) {
        if (!out.empty()) out.push_back('\n');
        out.append(assemble_man_output({}, state.notes));
    }
    drop_trailing_line_feeds(out);
    return out;
}

namespace {

constexpr Writer man_writer_table() {
    Writer table = make_text_writer<kManAnswers, write_man>();
    table.write_streamed = write_man_streamed;
    return table;
}

}  // namespace

const Writer kManWriterTable = man_writer_table();

}  // namespace varne
