// MediaWiki tables ("{|" ... "|}"): lines to rows of cells, cell attributes, spans placed on a
// grid, and cell contents read back through the block parser.
#include <algorithm>
#include <bit>

#include "varne-core/work_meter.h"
#include "varne-readers/mediawiki/mediawiki_reader.h"

namespace varne::mediawiki {

namespace {

// A cell between reading and placing. parse_mediawiki_table gets these from
// parse_mediawiki_table_cells, build_table gives them columns on a ColumnGrid, and cell_blocks
// turns their content into blocks. The content is an owned copy, not a view, because later source
// lines are appended to it. Spans start at 1, are capped when the attributes are read, and are
// trimmed to the table's own size in build_table.
struct TableCellSpec {
    Attr attr;
    Chars content;
    std::int32_t column_span = 1;
    std::int32_t row_span = 1;
    bool header = false;
    Alignment alignment = Alignment::Default;
};

using CellRow = std::vector<TableCellSpec>;

// The substring is cut at the end of the line, so a line shorter than the prefix compares unequal
// instead of being read past its end.
bool starts_with(CharView line, std::u32string_view prefix) noexcept { return line.substr(0, prefix.size()) == prefix; }

CharView skip_leading_white(CharView line) noexcept {
    std::size_t k = 0;
    while (k < line.size() && is_space(line[k])) ++k;
    return line.substr(k);
}

// Narrower than skip_leading_white: a line feed stops it. table_end stores the positions this
// function leads to, so its caller has to skip exactly the same characters before asking.
CharView skip_spaces_and_tabs(CharView line) noexcept {
    std::size_t k = 0;
    while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
    return line.substr(k);
}

// The pieces of a cell line at "||" (and "!!" in header lines) outside brackets and braces.
std::vector<CharView> split_cell_pieces(CharView text, bool header) {
    std::vector<CharView> pieces;
    std::size_t bracket = 0;
    std::size_t brace = 0;
    std::size_t from = 0;
    for (std::size_t j = 0; j < text.size();) {
        const char32_t c = text[j];
        // Both depths must be zero, so the bars in "[[a||b]]" do not split. An opening bracket
        // that is not closed holds back the splits for the rest of the line.
        if (bracket == 0 && brace == 0 && j + 1 < text.size() && text[j + 1] == c && (c == '|' || (header && c == '!'))) {
            pieces.push_back(text.substr(from, j - from));
            j += 2;
            from = j;
            continue;
        }
        if (c == '[') ++bracket;
        if (c == ']' && bracket > 0) --bracket;
        if (c == '{') ++brace;
        if (c == '}' && brace > 0) --brace;
        ++j;
    }
    // The rest is added even when empty, so there is at least one piece and a bare "|" line still
    // makes a cell.
    pieces.push_back(text.substr(from));
    return pieces;
}

// Finds the single bar between a cell's attributes and its content. Bars in quotations, brackets
// and braces are passed over: in "[[File:a.png|thumb]]" there is no separator, and in title="a|b"
// | x it is the second bar.
std::size_t find_attribute_separator(CharView piece) noexcept {
    std::size_t bracket = 0;
    std::size_t brace = 0;
    bool quoted = false;
    for (std::size_t j = 0; j < piece.size(); ++j) {
        const char32_t c = piece[j];
        if (c == '"') quoted = !quoted;
        if (c == '|' && !quoted && bracket == 0 && brace == 0) return j;
        if (c == '[') ++bracket;
        if (c == ']' && bracket > 0) --bracket;
        if (c == '{') ++brace;
        if (c == '}' && brace > 0) --brace;
    }
    return kNotFound;
}

// Reads name=value pairs and returns true only when the whole text consists of them and there is
// at least one. On false the cell may already hold some of the values, so the caller has to reset
// it.
bool apply_cell_attributes(CharView text, TableCellSpec& cell) {
    const std::size_t n = text.size();
    std::size_t p = 0;
    bool any = false;
    while (true) {
        while (p < n && is_space(text[p])) ++p;
        if (p >= n) return any;
        const std::size_t ns = p;
        while (p < n && !is_space(text[p]) && text[p] != '=') ++p;
        // A word without "=" directly after it means this is not an attribute list. For the cell
        // "a | b" the text "a " fails here, and the bar stays part of the content.
        if (p == ns || p >= n || text[p] != '=') return false;
        const CharView name = text.substr(ns, p - ns);
        ++p;
        CharView value;
        if (p < n && text[p] == '"') {
            std::size_t q = text.find(U'"', p + 1);
            // A quotation left open runs to the end of the attribute text.
            if (q == CharView::npos) q = n;
            value = text.substr(p + 1, q - p - 1);
            p = q < n ? q + 1 : n;
        } else {
            const std::size_t vs = p;
            while (p < n && !is_space(text[p])) ++p;
            value = text.substr(vs, p - vs);
        }
        any = true;
        std::string key;
        // Other characters become one byte that occurs in no known key, so such a name falls
        // through to the last branch, which keeps its original spelling.
        for (char32_t c : name) key.push_back(c < 0x80 ? static_cast<char>(ascii_lower(c)) : '\x7f');
        // Cell attributes reach HTML output as written: none may run script there.
        SmallString text = chars_to_text(value);
        // Only this attribute is dropped. The list still counts as read, so its source does not
        // turn up in the cell's content.
        if (is_unsafe_html_attribute(key, text.view())) continue;
        if (key == "id") {
            cell.attr.identifier = std::move(text);
        } else if (key == "class") {
            // Splits the value at white space and adds to the classes already there, whereas a
            // repeated id replaces the earlier one.
            CharView rest = value;
            while (!rest.empty()) {
                std::size_t a = 0;
                while (a < rest.size() && is_space(rest[a])) ++a;
                std::size_t b = a;
                while (b < rest.size() && !is_space(rest[b])) ++b;
                if (b > a) cell.attr.classes.push_back(chars_to_text(rest.substr(a, b - a)));
                rest = rest.substr(b);
            }
        } else if (key == "align") {
            std::string lower;
            for (char32_t c : value) lower.push_back(c < 0x80 ? static_cast<char>(ascii_lower(c)) : '\x7f');
            if (lower == "left") {
                cell.alignment = Alignment::Left;
            } else if (lower == "right") {
                cell.alignment = Alignment::Right;
            } else if (lower == "center") {
                cell.alignment = Alignment::Center;
            } else {
                cell.attr.attributes.emplace_back("align", std::move(text));
            }
        } else if (key == "colspan" || key == "rowspan") {
            // Zero, a negative number or anything parse_i32 rejects leaves the span at 1 and is
            // kept as a plain attribute. Larger numbers are cut to the limit.
            const std::optional<std::int32_t> number = parse_i32(trim(value));
            if (number && *number > 0) {
                if (key == "colspan") {
                    cell.column_span = std::min(*number, kMaxColumnSpan);
                } else {
                    cell.row_span = std::min(*number, kMaxRowSpan);
                }
            } else {
                cell.attr.attributes.emplace_back(SmallString(key), std::move(text));
            }
        } else {
            cell.attr.attributes.emplace_back(chars_to_text(name), std::move(text));
        }
    }
}

// Takes a line without its leading mark. From align="right" | 5 || 6 come a right-aligned cell
// with " 5 " and a plain one with " 6"; the blanks stay until cell_blocks trims them.
std::vector<TableCellSpec> parse_mediawiki_table_cells(bool header, CharView text) {
    std::vector<TableCellSpec> cells;
    for (CharView piece : split_cell_pieces(text, header)) {
        TableCellSpec cell;
        cell.header = header;
        const std::size_t separator = find_attribute_separator(piece);
        bool read = false;
        if (separator != kNotFound) {
            const CharView attributes = piece.substr(0, separator);
            if (!is_blank(attributes) && apply_cell_attributes(attributes, cell)) {
                read = true;
                cell.content = Chars(piece.substr(separator + 1));
            }
        }
        if (!read) {
            const bool is_header = cell.header;
            // Clears whatever a failed attribute read has left in the cell, then takes the whole
            // piece, bar included, as content.
            cell = TableCellSpec{};
            cell.header = is_header;
            cell.content = Chars(piece);
        }
        cells.push_back(std::move(cell));
    }
    return cells;
}

// An empty cell gives no blocks. Otherwise the content goes through the block parser, which can
// lead back into tables, so the text of a nested table is charged to the allowance again at each
// level.
Blocks cell_blocks(MediaWikiParser& parser, CharView raw) {
    const CharView content = trim(raw);
    if (content.empty()) return {};
    // With the allowance used up the content is kept as one plain run of text, which ends the
    // repeated parsing of nested tables without losing characters.
    if (parser.table_text_left == 0) {
        Blocks flat;
        flat.push_back(Block::Paragraph{Inlines{Inline::Text{chars_to_text(content)}}});
        return flat;
    }
    const char32_t first = content[0];
    // Content that opens with one of these marks, or with a heading line, goes to the paragraph
    // parser first. Only what that leaves over is read as blocks.
    bool paragraph_first = first == '#' || first == '*' || first == ';';
    CharIndex index(content, parser.root_index);
    if (first == '=') {
        BlockScanCaches probe;
        paragraph_first = is_mediawiki_heading_line(index, 0, probe);
    }
    if (!paragraph_first) return parse_mediawiki_blocks(parser, content);
    BlockScanCaches caches;
    auto [blocks, next] = parse_mediawiki_paragraph(parser, index, 0, caches);
    if (next < content.size()) {
        for (Block& b : parse_mediawiki_blocks(parser, content.substr(next))) blocks.push_back(std::move(b));
    }
    return blocks;
}

// Columns taken by cells from rows above, as a bit per column; a cell's rows end at the row
// recorded for its columns.
class ColumnGrid {
public:
    // A zero bit means a free column; the bits are rounded up to whole words, so 70 columns take
    // two.
    explicit ColumnGrid(std::size_t width) : until_(width, 0), taken_((width + 63) / 64, 0), expiring_() {}

    std::size_t width() const noexcept { return until_.size(); }

    // Frees the columns whose cells ended above this row. It has to be called for each row in
    // rising order before the row's cells are placed, since it looks at this row's entries alone.
    void start_row(std::uint32_t row) {
        if (row >= expiring_.size()) return;
        for (const auto& [first, count] : expiring_[row]) {
            count_work(count);
            for (std::size_t c = first; c < first + count; ++c) {
                // A wide cell may be laid over a column still held from above, and the last take
                // decides. If a column was first taken until row 2 and then until row 4, the entry
                // for row 2 must leave it taken.
                if (until_[c] == row) taken_[c / 64] &= ~(std::uint64_t{1} << (c % 64));
            }
        }
        expiring_[row].clear();
    }

    // The first column at or after `from` that no cell from above takes; width() when none.
    std::size_t next_free(std::size_t from) const noexcept {
        const std::size_t w = width();
        while (from < w) {
            count_work(1);
            // Free columns are one bits here, shifted so that bit 0 is the column at from. With
            // columns 3 and 4 taken and from 3, two zero bits come first, which gives column 5.
            // Bits past the width look free too, hence the minimum.
            const std::uint64_t word = ~taken_[from / 64] >> (from % 64);
            if (word != 0) return std::min(w, from + static_cast<std::size_t>(std::countr_zero(word)));
            from = (from / 64 + 1) * 64;
        }
        return w;
    }

    // The last free column, or width() when every column is taken.
    std::size_t last_free() const noexcept {
        const std::size_t w = width();
        for (std::size_t k = taken_.size(); k-- > 0;) {
            count_work(1);
            std::uint64_t free = ~taken_[k];
            // Masks the bits past the width, which would otherwise pass for free columns. At width
            // 70 only the low six bits of the second word count, so the highest possible answer is
            // 64 + 63 - 58 = 69.
            if (k == taken_.size() - 1 && w % 64 != 0) free &= (std::uint64_t{1} << (w % 64)) - 1;
            if (free != 0) return k * 64 + 63 - static_cast<std::size_t>(std::countl_zero(free));
        }
        return w;
    }

    // Adds free columns up to `width`.
    void grow(std::size_t width) {
        if (width <= until_.size()) return;
        until_.resize(width, 0);
        taken_.resize((width + 63) / 64, 0);
    }

    // The columns must lie within width(). The row in until is the first one in which they are
    // free again, and the range is filed under it for start_row.
    void take(std::size_t first, std::size_t count, std::uint32_t until) {
        count_work(count);
        for (std::size_t c = first; c < first + count; ++c) {
            until_[c] = until;
            taken_[c / 64] |= std::uint64_t{1} << (c % 64);
        }
        if (until >= expiring_.size()) expiring_.resize(until + 1);
        expiring_[until].emplace_back(first, count);
    }

private:
    std::vector<std::uint32_t> until_;
    std::vector<std::uint64_t> taken_;
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> expiring_;
};

Cell empty_cell() { return Cell{}; }

// Fixes the columns from the first row, places the rows once to find the full width, then places
// them again while parsing the cells. Contents are parsed in the second pass only, so categories
// and heading identifiers are gathered once per cell.
Block build_table(MediaWikiParser& parser, std::vector<CellRow> rows, const std::optional<Chars>& caption_text) {
    // The row list begins with an empty row, which stays empty when "|-" comes before the first
    // cell. After its removal there must still be a front row for the code below.
    if (!rows.empty() && rows.front().empty()) rows.erase(rows.begin());
    if (rows.empty()) rows.emplace_back();

    Table table;
    CellRow& first = rows.front();
    std::size_t spans = 0;
    for (const TableCellSpec& cell : first) spans += static_cast<std::size_t>(std::max(cell.column_span, 1));
    // The column limit caps the spans, but each cell of the first row keeps at least one column
    // even when there are more cells than the limit.
    const std::size_t width = std::max(first.size(), std::min(spans, kMaxTableColumns));
    std::size_t used = 0;
    for (std::size_t k = 0; k < first.size(); ++k) {
        // Leaves one column for each cell still to come. With a width capped at 5 and spans of 4
        // and 3, the first cell has room for 5 - 0 - 1 = 4 and the second for 5 - 4 - 0 = 1.
        const std::size_t room = width - used - (first.size() - k - 1);
        const std::size_t span = std::min(static_cast<std::size_t>(std::max(first[k].column_span, 1)), room);
        for (std::size_t s = 0; s < span; ++s) table.column_specs.push_back(ColumnSpec{ColumnWidth{}, first[k].alignment});
        first[k].column_span = static_cast<std::int32_t>(span);
        used += span;
    }
    // The first cell alone decides whether the whole first row becomes the table head.
    const bool head = !first.empty() && first.front().header;

    std::size_t cell_count = 0;
    for (const CellRow& row : rows) cell_count += row.size();
    TablePadding padding(parser.table_padding, cell_count);

    // Each cell goes to the first column from the current one that no cell from above takes,
    // spanning no further than the first row's columns; a cell that finds none of those free
    // takes one column past them, so that the table widens rather than lose it. The rows are
    // placed once to find the width, which the short rows before the widest are padded to.
    const std::size_t row_count = rows.size();
    struct Placed {
        std::size_t at = 0;
        std::size_t column_span = 1;
        std::size_t row_span = 1;
    };
    auto place = [&](ColumnGrid& grid, std::size_t r, const TableCellSpec& spec, std::size_t from) {
        Placed p;
        p.at = grid.next_free(from);
        // Changes the grid only when next_free found nothing and returned the width, which makes
        // room for one more column.
        grid.grow(p.at + 1);
        p.column_span = p.at < width ? std::min(static_cast<std::size_t>(std::max(spec.column_span, 1)), width - p.at) : 1;
        // Cut to the rows that are left, so the end row is at most row_count and the grid's list
        // of ending rows stays within the table.
        p.row_span = std::min(static_cast<std::size_t>(std::max(spec.row_span, 1)), row_count - r);
        grid.take(p.at, p.column_span, static_cast<std::uint32_t>(r + p.row_span));
        return p;
    };
    std::size_t widest = width;
    {
        ColumnGrid probe(width);
        for (std::size_t r = 0; r < row_count; ++r) {
            probe.start_row(static_cast<std::uint32_t>(r));
            std::size_t column = 0;
            for (const TableCellSpec& spec : rows[r]) {
                const Placed p = place(probe, r, spec, column);
                column = p.at + p.column_span;
            }
            widest = std::max(widest, column);
        }
    }
    // Columns past the first row's width have no cell there to take an alignment from.
    table.column_specs.resize(widest, ColumnSpec{ColumnWidth{}, Alignment::Default});

    // Starts at the full width, yet cells land as in the probe: a column the probe had not grown
    // to yet is simply free here.
    ColumnGrid grid(widest);
    std::vector<Row> placed;
    placed.reserve(rows.size());
    for (std::size_t r = 0; r < row_count; ++r) {
        grid.start_row(static_cast<std::uint32_t>(r));
        Row out;
        std::size_t column = 0;
        for (TableCellSpec& spec : rows[r]) {
            const Placed p = place(grid, r, spec, column);
            Cell cell;
            cell.attr = std::move(spec.attr);
            cell.alignment = spec.alignment;
            cell.row_span = static_cast<std::int32_t>(p.row_span);
            cell.column_span = static_cast<std::int32_t>(p.column_span);
            cell.blocks = cell_blocks(parser, spec.content);
            out.cells.push_back(std::move(cell));
            column = p.at + p.column_span;
        }
        const std::size_t last = grid.last_free();
        if (last < widest) {
            // Fills the free columns behind the last cell; those held from above need no filler.
            // In a table of 4 columns with one cell at column 0 and column 2 held, fillers go to 1
            // and 3. The row stays short when the padding grants no more.
            for (std::size_t c = grid.next_free(column); c <= last && padding.take(1) == 1; c = grid.next_free(c + 1))
                out.cells.push_back(empty_cell());
        }
        placed.push_back(std::move(out));
    }
    TableBody body;
    std::size_t first_body = 0;
    if (head) {
        table.head.rows.push_back(std::move(placed.front()));
        first_body = 1;
    }
    for (std::size_t r = first_body; r < placed.size(); ++r) body.body_rows.push_back(std::move(placed[r]));
    table.bodies.push_back(std::move(body));
    if (caption_text) {
        Inlines caption = parse_mediawiki_inline_text(parser, trim(*caption_text));
        if (!caption.empty()) table.caption.blocks.push_back(Block::Plain{std::move(caption)});
    }
    return Block::Table{Box<Table>(std::move(table))};
}

}  // namespace

// The answer is keyed by the position of "{|" itself, so a start on the blanks before it finds
// nothing. The first call fills the map for the whole sequence and later calls only look up.
std::size_t CharIndex::table_end(std::size_t start) {
    if (!table_ends_built_) {
        // Every "{|" line is matched with its "|}" line in one pass, so that a run of tables
        // left open does not scan the rest of the text once per table.
        table_ends_built_ = true;
        const std::size_t n = chars_.size();
        // Works as a stack: each "|}" closes the innermost open table. For "{|" at 0, "{|" at 6,
        // "|}" at 9 and "|}" at 12, the ends are 11 for the inner and 14 for the outer. Tables
        // still open at the end get no entry.
        std::vector<std::size_t> open;
        for (std::size_t ls = 0; ls < n;) {
            const std::size_t le = line_end(chars_, ls);
            count_work(le - ls + 1);
            const std::size_t lead = ls + (le - ls - skip_spaces_and_tabs(chars_.substr(ls, le - ls)).size());
            const CharView line = chars_.substr(lead, le - lead);
            if (starts_with(line, U"{|")) {
                open.push_back(lead);
            } else if (starts_with(line, U"|}") && !open.empty()) {
                table_ends_.emplace(open.back(), lead + 2);
                open.pop_back();
            }
            ls = le < n ? le + 1 : n;
        }
    }
    const auto found = table_ends_.find(start);
    return found == table_ends_.end() ? kNotFound : found->second;
}

// Returns the table and the index at which reading goes on: after the closing "|}", or for a table
// left open, the line that ended it or the end of the text.
std::pair<Block, std::size_t> parse_mediawiki_table(MediaWikiParser& parser, CharIndex& index, std::size_t start) {
    const CharView chars = index.chars();
    const std::size_t n = chars.size();
    // The extent: lines from the "{|" line to the "|}" that balances it, or the rest.
    std::size_t end = index.table_end(start + (n - start - skip_spaces_and_tabs(chars.substr(start)).size()));
    const bool closed = end != kNotFound;
    if (!closed) end = n;
    const CharView text = chars.substr(start, end - start);
    // The subtraction stops at zero, because an unsigned count would wrap round to a huge
    // allowance.
    parser.table_text_left -= std::min<std::uint64_t>(parser.table_text_left, text.size());

    std::optional<Chars> caption;
    // Cells that come before any "|-" need a row to go into.
    std::vector<CellRow> rows(1);
    enum class Target : std::uint8_t { None, Caption, Cell } target = Target::None;
    // Depth of nested tables. Their lines are handed on raw, so the nested table is read when the
    // cell's content is parsed.
    std::size_t inner = 0;
    // Adds a line to the caption or to the last cell read, with a line feed first, so that block
    // marks in it still stand at a line start. With no target the line is dropped.
    auto append_continuation = [&](CharView line) {
        if (target == Target::Caption && caption) {
            caption->push_back('\n');
            caption->append(line);
        } else if (target == Target::Cell && !rows.back().empty()) {
            rows.back().back().content.push_back('\n');
            rows.back().back().content.append(line);
        }
    };
    // The rest of the "{|" line, the table's own attributes, is passed over.
    std::size_t ls = line_end(text, 0);
    ls = ls < text.size() ? ls + 1 : text.size();
    while (ls < text.size()) {
        std::size_t le = line_end(text, ls);
        const std::size_t next = le < text.size() ? le + 1 : text.size();
        // The start of the next line is already fixed, so dropping the carriage return does not
        // shift the scan.
        if (le > ls && text[le - 1] == '\r') --le;
        const CharView whole = text.substr(ls, le - ls);
        const CharView line = skip_leading_white(whole);
        const std::size_t line_start = ls;
        ls = next;
        count_work(whole.size() + 1);
        if (inner > 0) {
            if (starts_with(line, U"{|")) ++inner;
            if (starts_with(line, U"|}")) --inner;
            append_continuation(whole);
            continue;
        }
        // The longer marks are tested before the plain "|" further down, which would otherwise
        // read "|}", "|+" and "|-" as cells.
        if (starts_with(line, U"|}")) break;
        if (starts_with(line, U"{|")) {
            append_continuation(whole);
            inner = 1;
        } else if (starts_with(line, U"|+")) {
            // A second caption line replaces the first.
            caption = Chars(line.substr(2));
            target = Target::Caption;
        } else if (starts_with(line, U"|-")) {
            // Text behind "|-" on the same line is not kept. Clearing the target keeps stray lines
            // out of the previous row's last cell.
            rows.emplace_back();
            target = Target::None;
        } else if (starts_with(line, U"!") || starts_with(line, U"|")) {
            for (TableCellSpec& cell : parse_mediawiki_table_cells(line[0] == '!', line.substr(1))) {
                rows.back().push_back(std::move(cell));
            }
            // Following lines belong to the last cell of this one: after "|a||b", a line "c"
            // extends b.
            target = Target::Cell;
        } else if (!closed && target == Target::None && !line.empty()) {
            // A table left open ends at the first line that belongs to no part of it; that
            // line and the rest are read as the text after the table.
            end = start + line_start;
            break;
        } else {
            append_continuation(whole);
        }
    }
    return {build_table(parser, std::move(rows), caption), end};
}

}  // namespace varne::mediawiki
