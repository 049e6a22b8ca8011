// RTF blocks: paragraphs, lists, tables, and the writer entries.
#include "varne-writers/rtf/rtf_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <span>

#include "varne-core/numbers.h"
#include "varne-writers/common/streamed_blocks.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/writer_tables.h"

namespace varne {

namespace {

// Puts "\sa180" before the last "\par}" of the text written after `from`, so that a list ends
// with space after it.
void add_space_after_last_paragraph(std::string& text, std::size_t from) {
    const std::size_t at = std::string_view(text).substr(from).rfind("\\par}");
    if (at != std::string_view::npos) text.insert(from + at, "\\sa180");
}

bool is_empty_block(const Block& block) {
    if (const auto* p = block.get_if<Block::Plain>()) return p->content.empty();
    if (const auto* p = block.get_if<Block::Paragraph>()) return p->content.empty();
    if (const auto* d = block.get_if<Block::Div>())
        return std::all_of(d->blocks.begin(), d->blocks.end(), [](const Block& b) { return is_empty_block(b); });
    return false;
}

void collect_caption_inlines(const Blocks& blocks, Inlines& out) {
    for (const Block& b : blocks) {
        const Inlines* content = nullptr;
        if (const auto* p = b.get_if<Block::Plain>()) content = &p->content;
        else if (const auto* p = b.get_if<Block::Paragraph>()) content = &p->content;
        else if (const auto* d = b.get_if<Block::Div>()) collect_caption_inlines(d->blocks, out);
        if (!content) continue;
        if (!out.empty()) out.emplace_back(Inline::LineBreak{});
        for (const Inline& i : *content) out.push_back(i);
    }
}

// The paragraph style of block quotes, under the word processors' name for it. The empty
// paragraph that opens a quote after a list has it, which tells readers that the lists end there:
// empty paragraphs elsewhere are only space.
constexpr std::string_view kQuoteStyle = "\\s1";
constexpr std::string_view kStylesheet = "{\\stylesheet{\\s0 Normal;}{\\s1 Block Text;}}\n";

std::string quote_start_paragraph(RtfState& state) {
    std::string out = rtf_paragraph(state, 0, "");
    if (!state.in_table) {
        out.insert(std::string_view("{\\pard").size(), kQuoteStyle);
        state.quote_style_used = true;
    }
    return out;
}

// What the last block of a block list that wrote something was, as far as the next one cares.
enum class RtfLastBlock : std::uint8_t { Other, Quote, List };

// The blocks inside lists, quotes, definitions and divisions are written at the end of the text
// of the block around them, never returned and copied into it: a level that copied everything
// inside it made deep nesting cost the output's size once per level.
void append_rtf_block(RtfState& state, const Block& block, std::string& out);

// The separator a block quote needs after the last block (see append_listed_block).
std::string separator_before(RtfState& state, const Block& block, RtfLastBlock last) {
    if (!block.is<Block::BlockQuote>()) return {};
    return last == RtfLastBlock::List    ? quote_start_paragraph(state)
           : last == RtfLastBlock::Quote ? rtf_paragraph(state, 0, "")
                                         : std::string();
}

RtfLastBlock last_block_kind(const Block& block) {
    if (block.is<Block::BlockQuote>()) return RtfLastBlock::Quote;
    if (block.is<Block::BulletList>() || block.is<Block::OrderedList>()) return RtfLastBlock::List;
    return RtfLastBlock::Other;
}

// Appends one block of a block list. A block quote is indented paragraphs: right after another
// quote they would run on as one quote, and right after a list they would stand where the text
// of a nested item stands and go on in that item. An empty paragraph before the quote marks
// its start; after a list, in the quote style.
template <class Out>
void append_listed_block(RtfState& state, const Block& block, RtfLastBlock& last, Out& out) {
    const std::string separator = separator_before(state, block, last);
    const std::string text = render_rtf_block(state, block);
    if (text.empty()) return;
    out.append(separator);
    out.append(text);
    last = last_block_kind(block);
}

// As above, the block written in place; one that writes nothing takes its separator back.
void append_listed_block(RtfState& state, const Block& block, RtfLastBlock& last, std::string& out) {
    const std::size_t mark = out.size();
    out += separator_before(state, block, last);
    const std::size_t start = out.size();
    append_rtf_block(state, block, out);
    if (out.size() == start) {
        out.resize(mark);
        return;
    }
    last = last_block_kind(block);
}

void append_rtf_blocks(RtfState& state, const Blocks& blocks, std::string& out) {
    RtfLastBlock last = RtfLastBlock::Other;
    for (const Block& b : blocks) append_listed_block(state, b, last, out);
}

// RTF numbers list levels 0 to 8; deeper lists share the last one.
constexpr std::uint32_t kLastRtfListLevel = 8;

void append_list_item(RtfState& state, std::string_view marker, std::uint32_t list_number, const Blocks& blocks,
                      std::string& out) {
    const std::int32_t saved_indent = state.left_indent;
    state.left_indent = saturating_add(state.left_indent, 360);
    std::string pending = state.pending_marker.value_or("");
    pending += marker;
    pending += "\\tab ";
    state.pending_marker = std::move(pending);
    state.marker_indent = -360;
    state.marker_list = list_number;
    state.marker_level = state.lists[list_number - 1].level;
    if (blocks.empty()) {
        out += rtf_paragraph(state, 0, "");
    } else {
        RtfLastBlock last = RtfLastBlock::Other;
        append_listed_block(state, blocks.front(), last, out);
        state.pending_marker.reset();
        for (std::size_t i = 1; i < blocks.size(); ++i) append_listed_block(state, blocks[i], last, out);
    }
    state.pending_marker.reset();
    state.left_indent = saved_indent;
}

void append_list(RtfState& state, const std::vector<Blocks>& items, const Block::OrderedList* ordered,
                 std::string& out) {
    state.list_level = state.list_level == std::numeric_limits<std::uint32_t>::max() ? state.list_level
                                                                                     : state.list_level + 1;
    RtfListDefinition definition;
    if (ordered) definition.numbering = ordered->list_attributes;
    definition.level = std::min(state.list_level - 1, kLastRtfListLevel);
    state.lists.push_back(definition);
    const auto list_number = static_cast<std::uint32_t>(state.lists.size());
    const std::size_t base = out.size();
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string marker;
        if (ordered) {
            const ListAttributes& la = ordered->list_attributes;
            const std::int64_t index = static_cast<std::int64_t>(std::min<std::size_t>(i, kMax));
            const auto number = static_cast<std::int32_t>(std::min<std::int64_t>(la.start + index, kMax));
            marker = ordered_list_marker(number, la.style, la.delimiter);
        } else {
            marker = state.list_level % 2 == 1 ? "\\bullet " : "\\endash ";
        }
        append_list_item(state, marker, list_number, items[i], out);
    }
    if (state.list_level > 0) --state.list_level;
    add_space_after_last_paragraph(out, base);
}

void append_definition_list(RtfState& state, const Block::DefinitionList& list, std::string& out) {
    state.list_level = state.list_level == std::numeric_limits<std::uint32_t>::max() ? state.list_level
                                                                                     : state.list_level + 1;
    const std::size_t base = out.size();
    for (const DefinitionItem& item : list.items) {
        out += rtf_paragraph(state, 0, render_rtf_inlines(state, item.term));
        const std::int32_t saved = state.left_indent;
        state.left_indent = saturating_add(state.left_indent, 360);
        for (const Blocks& d : item.definitions) append_rtf_blocks(state, d, out);
        state.left_indent = saved;
    }
    if (state.list_level > 0) --state.list_level;
    add_space_after_last_paragraph(out, base);
}

std::string_view alignment_word(Alignment a) {
    switch (a) {
        case Alignment::Right: return "\\qr";
        case Alignment::Center: return "\\qc";
        case Alignment::Left:
        case Alignment::Default: return "\\ql";
    }
    return "\\ql";
}

// A row's slots: each cell one cell of the row, reaching over the columns it spans, and the
// columns that cells above cover one empty cell up to the next cell of the row; the columns after
// the last slot, when there are any, are one empty cell reaching the table's right edge. A row
// thus costs what it holds, however wide the table and its spans.
std::string render_row(RtfState& state, std::span<const RowSlot> slots, const std::vector<ColumnSpec>& specs,
                       const std::vector<std::int64_t>& edges, bool header) {
    const std::size_t n = specs.size();
    const std::size_t columns = edges.size();
    const std::size_t placed = slots_end(slots);
    std::string out = header ? "{\n\\trowd \\trgaph120\\trhdr\n" : "{\n\\trowd \\trgaph120\n";
    auto cell_edge = [&](std::int64_t edge) {
        if (header) out += "\\clbrdrb\\brdrs";
        out += "\\cellx";
        append_decimal(out, edge);
    };
    // Covered runs side by side (of different cells above) make one cell.
    auto joins_next = [&](std::size_t i) { return slots[i].empty() && i + 1 < slots.size() && slots[i + 1].empty(); };
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (!joins_next(i)) cell_edge(edges[slots[i].end() - 1]);
    if (placed < columns) cell_edge(edges[columns - 1]);
    out += "\n\\trkeep\\intbl\n{\n";
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const RowSlot& slot = slots[i];
        if (slot.empty()) {
            if (!joins_next(i)) out += "{\\cell}\n";
            continue;
        }
        Alignment a = slot.cell->alignment;
        if (a == Alignment::Default) a = slot.column < n ? specs[slot.column].alignment : Alignment::Default;
        const std::string saved_alignment = state.alignment;
        const bool saved_in_table = state.in_table;
        state.alignment = std::string(alignment_word(a));
        state.in_table = true;
        out += '{';
        out += render_rtf_blocks(state, slot.cell->blocks);
        out += "\\cell}\n";
        state.alignment = saved_alignment;
        state.in_table = saved_in_table;
    }
    if (placed < columns) out += "{\\cell}\n";
    out += "}\n\\intbl\\row}\n";
    return out;
}

bool is_empty_row(const Row& row) {
    return std::all_of(row.cells.begin(), row.cells.end(), [](const Cell& c) {
        return std::all_of(c.blocks.begin(), c.blocks.end(), [](const Block& b) { return is_empty_block(b); });
    });
}

// Each group of rows that spans reach through: the head, each body (its head rows, then its body
// rows) and the foot, in order. `visit(rows, header)` takes the rows of a group as pointers.
template <class Visit>
void for_each_row_group(const Table& table, Visit&& visit) {
    std::vector<const Row*> rows;
    for (const Row& row : table.head.rows)
        if (!is_empty_row(row)) rows.push_back(&row);
    visit(rows, true);
    for (const TableBody& body : table.bodies) {
        rows.clear();
        for (const Row& row : body.head_rows) rows.push_back(&row);
        for (const Row& row : body.body_rows) rows.push_back(&row);
        visit(rows, false);
    }
    rows.clear();
    for (const Row& row : table.foot.rows) rows.push_back(&row);
    visit(rows, false);
}

std::int64_t round_twips(double x) {
    if (std::isnan(x)) return 0;
    const double r = std::round(x);
    if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

// The right edge of each of the grid's columns: the column specifications' widths (a default
// width counting 0 beside relative ones, else an even share), six inches in all. Columns past
// the specifications, for cells pushed past them, count as default ones, or in a table of
// relative widths as wide as its relative columns on average.
std::vector<std::int64_t> cell_edges(const std::vector<ColumnSpec>& specs, std::size_t columns) {
    double relative_sum = 0;
    std::size_t relative_count = 0;
    for (const ColumnSpec& s : specs) {
        if (!s.width.is_relative()) continue;
        relative_sum += s.width.fraction;
        ++relative_count;
    }
    const double even = 1.0 / static_cast<double>(columns);
    const double widened = relative_sum > 0 ? relative_sum / static_cast<double>(relative_count) : even;
    std::vector<std::int64_t> edges;
    edges.reserve(columns);
    double total = 0;
    for (std::size_t k = 0; k < columns; ++k) {
        double w = widened;
        if (k < specs.size()) {
            const ColumnSpec& s = specs[k];
            w = s.width.is_relative() ? s.width.fraction : (relative_sum > 0 ? 0.0 : even);
        }
        total += w;
        edges.push_back(round_twips(total * 8640.0));
    }
    return edges;
}

std::string render_table(RtfState& state, const Table& table) {
    const std::vector<ColumnSpec>& specs = table.column_specs;
    const std::size_t n = specs.size();
    // Every row is placed before any cell is written (a table in a cell takes from the same
    // allowance); the grid is the column specifications, and more where the cells of a row are
    // pushed past them by the cells spanning down from the rows above.
    TablePadding padding(state.table_padding, table_cell_count(table));
    struct PlacedRow {
        std::vector<RowSlot> slots;
        bool header = false;
    };
    std::vector<PlacedRow> placed;
    std::size_t columns = n;
    for_each_row_group(table, [&](const std::vector<const Row*>& rows, bool header) {
        CoveredRows covered(padding, rows.size());
        for (const Row* row : rows) {
            placed.push_back({place_row_cells(covered, row->cells, n), header && row == rows.front()});
            columns = std::max(columns, slots_end(placed.back().slots));
        }
    });
    const std::vector<std::int64_t> edges = cell_edges(specs, columns);
    std::string out;
    for (const PlacedRow& row : placed) out += render_row(state, row.slots, specs, edges, row.header);
    Inlines caption;
    collect_caption_inlines(table.caption.blocks, caption);
    out += rtf_paragraph(state, 180, render_rtf_inlines(state, caption));
    return out;
}

std::string render_header(RtfState& state, const Block::Header& header) {
    // Readers know outline levels 0 to 8 only, and a size of 0 or below is no font size: levels
    // past those limits take the nearest usable value.
    const std::int64_t level = header.level;
    std::string text = "\\outlinelevel";
    append_decimal(text, std::clamp<std::int64_t>(level - 1, 0, 8));
    text += " \\b \\fs";
    append_decimal(text, std::clamp<std::int64_t>(40 - 4 * level, 8, 40));
    text += ' ';
    text += render_rtf_inlines(state, header.content);
    return rtf_paragraph(state, 180, text);
}

std::string render_code_block(RtfState& state, const Block::CodeBlock& code) {
    std::string_view text = code.text.view();
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::string body = "\\f1 ";
    if (!code.text.empty()) {
        std::size_t start = 0;
        while (true) {
            const std::size_t lf = text.find('\n', start);
            body += escape_rtf_text(text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
            if (lf == std::string_view::npos) break;
            body += "\\line\n";
            start = lf + 1;
        }
    }
    return rtf_paragraph(state, 180, body);
}

}  // namespace

std::string rtf_paragraph(RtfState& state, std::int32_t space_after, std::string_view text) {
    std::string out = "{\\pard";
    if (state.in_table) out += "\\intbl";
    out += ' ';
    out += state.alignment;
    out += " \\f0 \\sa";
    append_decimal(out, space_after);
    out += " \\li";
    append_decimal(out, state.left_indent);
    out += " \\fi";
    if (state.pending_marker) {
        // The list and level make it an item for readers of list tables; the marker text, in a
        // group they skip, shows it to the others.
        append_decimal(out, state.marker_indent);
        out += " \\tx360\\ls";
        append_decimal(out, state.marker_list);
        out += "\\ilvl";
        append_decimal(out, state.marker_level);
        out += " {\\pntext ";
        out += *state.pending_marker;
        out += '}';
        state.pending_marker.reset();
    } else {
        out += "0 ";
    }
    out += text;
    out += "\\par}\n";
    return out;
}

std::string render_rtf_blocks(RtfState& state, const Blocks& blocks) {
    std::string out;
    append_rtf_blocks(state, blocks, out);
    return out;
}

std::string render_rtf_block(RtfState& state, const Block& block) {
    switch (block.kind()) {
        case Block::Kind::Plain:
            return rtf_paragraph(state, 0, render_rtf_inlines(state, block.as<Block::Plain>().content));
        case Block::Kind::Paragraph:
            return rtf_paragraph(state, 180, render_rtf_inlines(state, block.as<Block::Paragraph>().content));
        case Block::Kind::LineBlock: {
            std::string text;
            const auto& lines = block.as<Block::LineBlock>().lines;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (i > 0) text += "\\line ";
                text += render_rtf_inlines(state, lines[i]);
            }
            return rtf_paragraph(state, 180, text);
        }
        case Block::Kind::CodeBlock:
            return render_code_block(state, block.as<Block::CodeBlock>());
        case Block::Kind::Raw: {
            const auto& raw = block.as<Block::Raw>();
            if (!equals_ignoring_ascii_case(raw.format.view(), "rtf")) return {};
            std::string text(raw.text.view());
            while (!text.empty() && text.back() == '\n') text.pop_back();
            return text;
        }
        case Block::Kind::BlockQuote:
        case Block::Kind::OrderedList:
        case Block::Kind::BulletList:
        case Block::Kind::DefinitionList:
        case Block::Kind::Div: {
            std::string out;
            append_rtf_block(state, block, out);
            return out;
        }
        case Block::Kind::Header:
            return render_header(state, block.as<Block::Header>());
        case Block::Kind::HorizontalRule: {
            const std::string saved = state.alignment;
            state.alignment = "\\qc";
            std::string out = rtf_paragraph(state, 180, "\\emdash\\emdash\\emdash\\emdash\\emdash");
            state.alignment = saved;
            return out;
        }
        case Block::Kind::Table:
            return render_table(state, *block.as<Block::Table>().table);
        case Block::Kind::Figure: {
            const auto& figure = block.as<Block::Figure>();
            return render_rtf_blocks(state, figure.blocks) + render_rtf_blocks(state, figure.caption->blocks);
        }
    }
    return {};
}

namespace {

void append_rtf_block(RtfState& state, const Block& block, std::string& out) {
    switch (block.kind()) {
        case Block::Kind::BlockQuote: {
            const std::int32_t saved = state.left_indent;
            state.left_indent = saturating_add(state.left_indent, 720);
            append_rtf_blocks(state, block.as<Block::BlockQuote>().blocks, out);
            state.left_indent = saved;
            return;
        }
        case Block::Kind::OrderedList: {
            const auto& list = block.as<Block::OrderedList>();
            append_list(state, list.items, &list, out);
            return;
        }
        case Block::Kind::BulletList: append_list(state, block.as<Block::BulletList>().items, nullptr, out); return;
        case Block::Kind::DefinitionList: append_definition_list(state, block.as<Block::DefinitionList>(), out); return;
        case Block::Kind::Div: append_rtf_blocks(state, block.as<Block::Div>().blocks, out); return;
        default: out += render_rtf_block(state, block); return;
    }
}

}  // namespace

namespace {

// "{\leveltext" with the length byte, the marker text and ";}", then "{\levelnumbers" with the
// positions of its level number.
void append_level_text(std::string& out, std::string_view prefix, std::uint32_t level, std::string_view suffix,
                       bool numbered) {
    const auto hex_byte = [&](std::size_t value) {
        out += "\\'";
        append_lower_hex(out, value & 0xFF, 2);
    };
    out += "{\\leveltext";
    if (numbered) {
        hex_byte(prefix.size() + 1 + suffix.size());
        out += prefix;
        hex_byte(level);
        out += suffix;
        out += ";}{\\levelnumbers";
        hex_byte(prefix.size() + 1);
        out += ";}";
    } else {
        hex_byte(1);
        out += level % 2 == 0 ? "\\u8226 ?" : "\\u8211 ?";
        out += ";}{\\levelnumbers;}";
    }
}

// The list and list-override tables that the "\ls" words of the body refer to: one list per list
// block, its nine levels alike (the block's items use the level of its nesting depth).
std::string list_tables(const std::vector<RtfListDefinition>& lists) {
    if (lists.empty()) return {};
    std::string out = "{\\*\\listtable\n";
    for (std::size_t k = 0; k < lists.size(); ++k) {
        const RtfListDefinition& list = lists[k];
        out += "{\\list\\listtemplateid";
        append_decimal(out, k + 1);
        out += "\\listsimple0";
        for (std::uint32_t level = 0; level <= kLastRtfListLevel; ++level) {
            out += "{\\listlevel\\levelnfc";
            int format = 23;
            std::string_view prefix;
            std::string_view suffix;
            std::int32_t start = 1;
            if (list.numbering) {
                start = std::max(list.numbering->start, 0);
                switch (list.numbering->style) {
                    case ListNumberStyle::UpperRoman: format = 1; break;
                    case ListNumberStyle::LowerRoman: format = 2; break;
                    case ListNumberStyle::UpperAlpha: format = 3; break;
                    case ListNumberStyle::LowerAlpha: format = 4; break;
                    default: format = 0; break;
                }
                switch (list.numbering->delimiter) {
                    case ListNumberDelimiter::CloseParen: suffix = ")"; break;
                    case ListNumberDelimiter::EnclosingParens: prefix = "("; suffix = ")"; break;
                    default: suffix = "."; break;
                }
            }
            append_decimal(out, format);
            out += "\\levelnfcn";
            append_decimal(out, format);
            out += "\\leveljc0\\levelfollow0\\levelstartat";
            append_decimal(out, start);
            append_level_text(out, prefix, level, suffix, list.numbering.has_value());
            out += "\\fi-360\\li";
            append_decimal(out, 360 * (level + 1));
            out += '}';
        }
        out += "\\listid";
        append_decimal(out, k + 1);
        out += "}\n";
    }
    out += "}\n{\\*\\listoverridetable\n";
    for (std::size_t k = 0; k < lists.size(); ++k) {
        out += "{\\listoverride\\listid";
        append_decimal(out, k + 1);
        out += "\\listoverridecount0\\ls";
        append_decimal(out, k + 1);
        out += "}\n";
    }
    out += "}\n";
    return out;
}

// The stylesheet and the list tables that the "\s" and "\ls" words of the body refer to, in
// the order of a document's header; empty when the body refers to none.
std::string body_tables(const RtfState& state) {
    std::string out;
    if (state.quote_style_used) out += kStylesheet;
    out += list_tables(state.lists);
    return out;
}

// The rendered body after the tables it needs, without line feeds at its end.
std::string with_list_tables(const RtfState& state, std::string body) {
    return strip_trailing_line_feeds(body_tables(state) + body);
}

RtfState make_state(const WriterOptions& options) {
    RtfState state;
    state.media = options.media ? options.media : std::make_shared<const MediaBag>();
    state.table_padding = TablePaddingAllowance(options.table_padding_allowance);
    return state;
}

}  // namespace

Result<std::string> write_rtf(const Document& document, const WriterOptions& options) {
    RtfState state = make_state(options);
    std::string body = render_rtf_blocks(state, document.blocks);
    return with_list_tables(state, std::move(body));
}

Result<std::string> write_rtf_inlines(const Inlines& inlines, const WriterOptions& options) {
    RtfState state = make_state(options);
    std::string body = render_rtf_inlines(state, inlines);
    return with_list_tables(state, std::move(body));
}

// The walk of write_rtf over a stream. The stylesheet and list tables that open the output
// describe every quote and list of the body, so they go in front of it once it is written.
Result<OutputBuffer> write_rtf_streamed(BlockStream& blocks, const WriterOptions& options) {
    RtfState state = make_state(options);
    // RTF from Markdown takes two to three times the Markdown's size, more than the hint, which is
    // for HTML: room for that from the start spares the copies of a growing buffer (room that is
    // never written takes no memory).
    OutputBuffer out;
    out.reserve(3 * options.output_size_hint + 1);
    RtfLastBlock last = RtfLastBlock::Other;
    write_each_block(blocks, out, [&](const Block& block) { append_listed_block(state, block, last, out); });
    const std::string tables = body_tables(state);
    if (!tables.empty()) {
        const std::size_t body = out.size();
        char* start = out.extend(tables.size()) - body;
        std::memmove(start + tables.size(), start, body);
        std::memcpy(start, tables.data(), tables.size());
    }
    drop_trailing_line_feeds(out);
    return out;
}

namespace {

constexpr Writer rtf_writer_table() {
    Writer table = make_text_writer<kRtfAnswers, write_rtf, write_rtf_inlines>();
    table.write_streamed = write_rtf_streamed;
    return table;
}

}  // namespace

const Writer kRtfWriterTable = rtf_writer_table();

}  // namespace varne
