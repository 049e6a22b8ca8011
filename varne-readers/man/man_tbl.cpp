// tbl tables between ".TS" and ".TE": the tab option, the format lines (column alignments, and
// "s" entries that join a cell to the one on its left), text blocks, a header row marked by a
// rule line under it, and rule lines.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/man/man_reader.h"

namespace varne::man {

namespace {

using unicode::trim_white_space;

bool ends_with(std::string_view text, char c) { return !text.empty() && text.back() == c; }

// Walks the column letters of a format line, skipping font names and width arguments; calls
// `letter` with each other character.
template <class F>
void scan_format_line(std::string_view line, F&& letter) {
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i++];
        const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == 'f') {
            if (i < line.size() && line[i] == '(') {
                i = std::min(line.size(), i + 3);
            } else if (i < line.size() && line[i] == '[') {
                const std::size_t close = line.find(']', i);
                i = close == std::string_view::npos ? line.size() : close + 1;
            } else if (i < line.size()) {
                ++i;
            }
        } else if (lower == 'm' || lower == 'p' || lower == 'v' || lower == 'w') {
            if (i < line.size() && line[i] == '(') {
                const std::size_t close = line.find(')', i);
                i = close == std::string_view::npos ? line.size() : close + 1;
            } else {
                if (i < line.size() && (line[i] == '+' || line[i] == '-')) ++i;
                while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
            }
        } else {
            letter(lower);
        }
    }
}

std::vector<std::string_view> split_at(std::string_view row, std::string_view tab) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = row.find(tab, from);
        if (at == std::string_view::npos) {
            pieces.push_back(row.substr(from));
            return pieces;
        }
        pieces.push_back(row.substr(from, at - from));
        from = at + tab.size();
    }
}

bool is_rule_text(std::string_view text) {
    const std::string_view t = trim_white_space(text);
    return !t.empty() && t.find_first_not_of("_=") == std::string_view::npos;
}

// A logical row is a rule when its cells joined with the tab string are one.
bool is_rule_row(const std::vector<std::string>& cells, std::string_view tab) {
    std::string joined;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) joined += tab;
        joined += cells[i];
    }
    return is_rule_text(joined);
}

// A line inside a text block: requests other than the font ones carry no text of their own.
void append_block_line(std::string& text, std::string_view line) {
    std::string piece;
    if (is_comment_line(line)) return;
    if (const auto control = parse_control_line(line)) {
        const std::vector<std::string> arguments = split_macro_arguments(control->arguments);
        if (control->name == "B" || control->name == "I") {
            piece = std::string("\\f") + std::string(control->name);
            for (std::size_t i = 0; i < arguments.size(); ++i) piece += (i > 0 ? " " : "") + arguments[i];
            piece += "\\fR";
        } else if (const auto pair = alternating_font_pair(control->name)) {
            for (std::size_t i = 0; i < arguments.size(); ++i) {
                piece += "\\f";
                piece += control->name[i % 2];
                piece += arguments[i];
            }
            piece += "\\fR";
        } else {
            return;
        }
    } else {
        piece = std::string(line);
    }
    if (!text.empty()) text.push_back(' ');
    text += piece;
}

Cell make_tbl_cell(std::string_view text, RoffStrings& strings) {
    Cell cell;
    Inlines inlines = parse_roff_text(text, strings);
    if (!inlines.empty()) cell.blocks.push_back(Block::Plain{std::move(inlines)});
    return cell;
}

// One format line: the key of each column, and what a row in that layout spans.
class RowLayout {
public:
    enum class Key : std::uint8_t { Text, Span, Vertical, Rule };

    explicit RowLayout(std::string_view line) {
        scan_format_line(line, [&](char c) {
            if (c == 'a' || c == 'l') add(Key::Text, Alignment::Left);
            else if (c == 'n' || c == 'r') add(Key::Text, Alignment::Right);
            else if (c == 'c') add(Key::Text, Alignment::Center);
            else if (c == 's') add(Key::Span, Alignment::Default);
            // A vertical span or a rule in the format still takes the row's entry for its column.
            else if (c == '^') add(Key::Vertical, Alignment::Default);
            else if (c == '_' || c == '-' || c == '=') add(Key::Rule, Alignment::Default);
        });
        // The first column has nothing on its left to join.
        if (!keys_.empty() && keys_[0] == Key::Span) keys_[0] = Key::Vertical;
        next_start_.resize(keys_.size());
        for (std::size_t c = keys_.size(); c-- > 0;) {
            next_start_[c] = c + 1 < keys_.size() && keys_[c + 1] == Key::Span ? next_start_[c + 1] : c + 1;
        }
        starts_before_.resize(keys_.size() + 1);
        for (std::size_t c = 0; c < keys_.size(); ++c) starts_before_[c + 1] = starts_before_[c] + (keys_[c] != Key::Span);
    }

    std::size_t width() const noexcept { return keys_.size(); }
    bool has_text() const noexcept { return std::find(keys_.begin(), keys_.end(), Key::Text) != keys_.end(); }
    // A line of rules alone draws a line and takes no data row.
    bool takes_row() const noexcept {
        return std::any_of(keys_.begin(), keys_.end(), [](Key k) { return k != Key::Rule; });
    }
    // The alignment a text key gives column `c`; none for other keys and past the line. With
    // `own_cell`, none either when the cell spans the columns after it too (a title over them).
    std::optional<Alignment> alignment(std::size_t c, bool own_cell) const noexcept {
        if (c >= keys_.size() || keys_[c] != Key::Text) return std::nullopt;
        if (own_cell && next_start_[c] != c + 1) return std::nullopt;
        return alignments_[c];
    }
    // The column after the cell that starts at `c` and takes every span after it (columns past
    // the line are text columns).
    std::size_t cell_end(std::size_t c, std::size_t columns) const noexcept {
        return std::min(columns, c < keys_.size() ? next_start_[c] : c + 1);
    }
    // How many cells start in columns `c` up to `columns`.
    std::size_t starts_from(std::size_t c, std::size_t columns) const noexcept {
        const std::size_t in_line = std::min(columns, keys_.size());
        const std::size_t from = std::min(c, in_line);
        return starts_before_[in_line] - starts_before_[from] + (columns - std::max(c, in_line));
    }

private:
    void add(Key key, Alignment alignment) {
        keys_.push_back(key);
        alignments_.push_back(alignment);
    }

    std::vector<Key> keys_;
    std::vector<Alignment> alignments_;
    std::vector<std::size_t> next_start_;     // per column: the next column that starts a cell
    std::vector<std::size_t> starts_before_;  // per column: the cells that start before it
};

// The entries of a row that count: trailing empty ones are padding like missing ones.
std::size_t kept_entries(const std::vector<std::string>& cells) {
    std::size_t n = cells.size();
    while (n > 0 && trim_white_space(cells[n - 1]).empty()) --n;
    return n;
}

std::int32_t span_of(std::size_t columns) {
    return static_cast<std::int32_t>(std::min<std::size_t>(columns, std::numeric_limits<std::int32_t>::max()));
}

// The row's entries in the cells of its layout: an entry per cell, a cell running over the "s"
// columns after it. A row with more entries than its layout has cells gives up the spans nearest
// its end, one a column, so that every entry has a cell of its own; `columns` is at least the
// number of entries. Cells without an entry are padding.
Row split_tbl_row(const std::vector<std::string>& cells, const RowLayout& layout, std::size_t columns,
                  ManState& state, TablePadding& padding) {
    Row row;
    // Empty entries past the last word count as cells only where the layout has cells for them.
    const std::size_t entries =
        std::max(kept_entries(cells), std::min(cells.size(), layout.starts_from(0, columns)));
    std::size_t c = 0;
    row.cells.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        count_work(1);
        // The entries after this one need a column each.
        const std::size_t end = std::max(c + 1, std::min(layout.cell_end(c, columns), columns - (entries - i - 1)));
        Cell cell = make_tbl_cell(cells[i], state.strings);
        cell.column_span = span_of(end - c);
        row.cells.push_back(std::move(cell));
        c = end;
    }
    const std::size_t wanted = layout.starts_from(c, columns);
    const std::size_t granted = static_cast<std::size_t>(padding.take(wanted));
    // Rows are many and short: each holds no more room than its cells take.
    row.cells.reserve(row.cells.size() + granted);
    for (std::size_t k = 0; k < granted; ++k) {
        const std::size_t end = layout.cell_end(c, columns);
        Cell cell;
        cell.column_span = span_of(end - c);
        row.cells.push_back(std::move(cell));
        c = end;
    }
    return row;
}

}  // namespace

Blocks parse_tbl_table(ManState& state) {
    std::vector<std::string> table_lines;
    while (!state.exhausted()) {
        count_work(1);
        const std::string_view line = state.current();
        if (is_comment_line(line)) {
            state.consume();
            continue;
        }
        if (const auto control = parse_control_line(line)) {
            if (control->name == "TE") {
                state.consume();
                break;
            }
            if (control->name == "SH" || control->name == "SS") break;
        }
        table_lines.emplace_back(line);
        state.consume();
    }
    if (table_lines.empty()) return {};

    std::string tab = "\t";
    std::size_t format = 0;
    if (ends_with(trim_white_space(table_lines[0]), ';')) {
        const std::string_view options = table_lines[0];
        const std::size_t at = options.find("tab(");
        if (at != std::string_view::npos) {
            const std::string_view after = options.substr(at + 4);
            const std::string_view value = after.substr(0, after.find(')'));
            if (!value.empty()) tab = std::string(value);
        }
        format = 1;
    }
    if (format >= table_lines.size()) return {};

    // The format lines, up to the one ending in ".": data rows take them in turn, the last one
    // every row after it. A format section that cannot be read (no column letter, or no line
    // ending in ".") would lose the table's text: its lines are read as data rows of
    // left-aligned columns instead.
    std::size_t terminator = format;
    while (terminator < table_lines.size() && !ends_with(trim_white_space(table_lines[terminator]), '.')) ++terminator;
    std::vector<RowLayout> layouts;
    bool has_text = false;
    for (std::size_t i = format; terminator < table_lines.size() && i <= terminator; ++i) {
        RowLayout layout(table_lines[i]);
        has_text = has_text || layout.has_text();
        if (layout.takes_row()) layouts.push_back(std::move(layout));
    }
    const bool readable = has_text;
    if (!readable) layouts.clear();
    if (layouts.empty()) layouts.emplace_back(std::string_view{});

    // Logical rows: data lines split at the tab string, text blocks joined into one cell.
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = readable ? terminator + 1 : format; i < table_lines.size();) {
        std::vector<std::string> cells;
        std::vector<std::string_view> pieces = split_at(table_lines[i++], tab);
        for (std::size_t k = 0; k < pieces.size();) {
            count_work(1);
            if (trim_white_space(pieces[k]) != "T{") {
                cells.emplace_back(pieces[k++]);
                continue;
            }
            std::string text;
            bool closed = false;
            while (i < table_lines.size()) {
                const std::string_view line = table_lines[i++];
                if (unicode::trim_white_space_start(line).substr(0, 2) == "T}") {
                    closed = true;
                    pieces = split_at(line, tab);
                    k = 1;
                    break;
                }
                append_block_line(text, line);
            }
            cells.push_back(std::move(text));
            if (!closed) break;
        }
        rows.push_back(std::move(cells));
    }
    if (!readable && rows.empty()) return {};

    // Every entry keeps a column: the table is as wide as its widest format line or row.
    std::size_t columns = 0;
    for (const RowLayout& layout : layouts) columns = std::max(columns, layout.width());
    for (const std::vector<std::string>& cells : rows) columns = std::max(columns, kept_entries(cells));
    std::size_t own_cells = 0;
    for (const std::vector<std::string>& cells : rows) own_cells += std::min(cells.size(), columns);

    TablePadding padding(state.table_padding, own_cells);
    Table table;
    // A column is aligned as the first format line that gives it a cell of its own says, or
    // else the first that gives it a letter.
    std::vector<std::optional<Alignment>> alignments(columns);
    for (const bool own_cell : {true, false}) {
        for (const RowLayout& layout : layouts) {
            for (std::size_t c = 0; c < layout.width(); ++c) {
                count_work(1);
                if (!alignments[c]) alignments[c] = layout.alignment(c, own_cell);
            }
        }
    }
    for (const std::optional<Alignment>& a : alignments) {
        table.column_specs.push_back(ColumnSpec{ColumnWidth::default_width(), a.value_or(Alignment::Left)});
    }
    std::size_t data_row = 0;
    auto next_layout = [&]() -> const RowLayout& { return layouts[std::min(data_row++, layouts.size() - 1)]; };
    std::size_t first_body = 0;
    if (rows.size() >= 2 && is_rule_row(rows[1], tab)) {
        table.head.rows.push_back(split_tbl_row(rows[0], next_layout(), columns, state, padding));
        first_body = 2;
    }
    TableBody body;
    for (std::size_t i = first_body; i < rows.size(); ++i) {
        if (is_rule_row(rows[i], tab)) continue;
        body.body_rows.push_back(split_tbl_row(rows[i], next_layout(), columns, state, padding));
    }
    table.bodies.push_back(std::move(body));

    Blocks blocks;
    blocks.push_back(Block::Table{Box<Table>(std::move(table))});
    return blocks;
}

}  // namespace varne::man
