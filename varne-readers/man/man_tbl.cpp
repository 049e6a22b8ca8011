// tbl tables between ".TS" and ".TE": the tab option, column alignments of the first format
// line, text blocks, a header row marked by a rule line under it, and rule lines. A format with
// horizontal spans gives a placeholder paragraph.
#include <algorithm>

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

Row split_tbl_row(const std::vector<std::string>& cells, std::size_t columns, ManState& state,
                  TablePadding& padding) {
    Row row;
    for (std::size_t i = 0; i < cells.size() && i < columns; ++i) row.cells.push_back(make_tbl_cell(cells[i], state.strings));
    padding.fill(row.cells, columns);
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

    // A format section that cannot be read (no column letter, or no line ending in ".") would
    // lose the table's text: its lines are read as data rows of left-aligned columns instead.
    std::vector<Alignment> alignments;
    scan_format_line(table_lines[format], [&](char c) {
        if (c == 'a' || c == 'l') alignments.push_back(Alignment::Left);
        else if (c == 'n' || c == 'r') alignments.push_back(Alignment::Right);
        else if (c == 'c') alignments.push_back(Alignment::Center);
    });
    std::size_t terminator = format;
    while (terminator < table_lines.size() && !ends_with(trim_white_space(table_lines[terminator]), '.')) ++terminator;
    const bool readable = !alignments.empty() && terminator < table_lines.size();

    bool spans = false;
    for (std::size_t i = format; readable && i <= terminator; ++i) {
        scan_format_line(table_lines[i], [&](char c) { spans = spans || c == 's'; });
    }
    if (spans) {
        Blocks placeholder;
        Inlines text;
        text.push_back(Inline::Text{"TABLE"});
        placeholder.push_back(Block::Paragraph{std::move(text)});
        return placeholder;
    }

    // Logical rows: data lines split at the tab string, text blocks joined into one cell.
    std::vector<std::vector<std::string>> rows;
    std::size_t own_cells = 0;
    std::size_t columns = readable ? alignments.size() : 0;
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
        if (!readable) columns = std::max(columns, cells.size());
        rows.push_back(std::move(cells));
    }
    if (!readable) {
        if (rows.empty()) return {};
        alignments.assign(columns, Alignment::Left);
    }
    for (const std::vector<std::string>& cells : rows) own_cells += std::min(cells.size(), columns);

    TablePadding padding(state.table_padding, own_cells);
    Table table;
    for (Alignment a : alignments) table.column_specs.push_back(ColumnSpec{ColumnWidth::default_width(), a});
    std::size_t first_body = 0;
    if (rows.size() >= 2 && is_rule_row(rows[1], tab)) {
        table.head.rows.push_back(split_tbl_row(rows[0], columns, state, padding));
        first_body = 2;
    }
    TableBody body;
    for (std::size_t i = first_body; i < rows.size(); ++i) {
        if (is_rule_row(rows[i], tab)) continue;
        body.body_rows.push_back(split_tbl_row(rows[i], columns, state, padding));
    }
    table.bodies.push_back(std::move(body));

    Blocks blocks;
    blocks.push_back(Block::Table{Box<Table>(std::move(table))});
    return blocks;
}

}  // namespace varne::man
