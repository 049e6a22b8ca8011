#include "varne-readers/markdown/text_tables.h"

#include <utility>

#include "varne-core/ascii.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"

namespace varne {
namespace {

using unicode::trim_white_space;

bool is_blank_line(std::string_view line) noexcept {
    return trim_white_space(line).empty();
}

// The byte offsets of the characters at the given (ascending) character positions, as far as
// the line reaches: a position at or past the line's end ends the list, so that a short line
// costs what it holds rather than the width of the table.
void character_offsets(std::string_view line, std::span<const std::size_t> positions, std::vector<std::size_t>& out) {
    out.clear();
    std::size_t character = 0;
    std::size_t i = 0;
    for (const std::size_t position : positions) {
        while (i < line.size() && character < position) {
            ++i;
            while (i < line.size() && is_continuation_byte(line[i])) ++i;
            ++character;
        }
        if (i >= line.size()) break;
        out.push_back(i);
    }
}

void split_into(std::string_view line, std::span<const std::size_t> starts, std::vector<std::size_t>& offsets,
                std::vector<std::string_view>& pieces) {
    character_offsets(line, starts, offsets);
    pieces.clear();
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const std::size_t begin = offsets[i];
        std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : line.size();
        if (end < begin) end = begin;  // starts out of order give empty pieces
        pieces.push_back(trim_white_space(line.substr(begin, end - begin)));
    }
}

std::vector<std::size_t> run_starts(std::span<const DashRun> runs) {
    std::vector<std::size_t> starts;
    starts.reserve(runs.size());
    for (const DashRun& run : runs) starts.push_back(run.start);
    return starts;
}

Alignment alignment_of(const DashRun& run, std::optional<std::size_t> first, std::size_t last) noexcept {
    if (!first) return Alignment::Default;
    const std::size_t run_last = run.start + run.length - 1;
    const bool starts_after = *first > run.start;
    const bool reaches_end = last >= run_last;
    if (starts_after) return reaches_end ? Alignment::Right : Alignment::Center;
    return reaches_end ? Alignment::Default : Alignment::Left;
}

// A row of a multiline table: lines [first, last] of the input.
struct LineRange {
    std::size_t first;
    std::size_t last;
};

std::optional<TextTable> parse_multiline(std::span<const std::string_view> lines) {
    const std::vector<DashRun> runs = dash_runs(lines[0]);
    if (runs.empty()) return std::nullopt;

    // The header runs from L1 to the first dashed line Lm with m >= 2, unless a blank line, a
    // dashed L1 or the end of the lines comes first.
    std::size_t header_end = 0;  // one past the header's last line; 0 without header
    std::size_t body_start = 1;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (is_blank_line(lines[i])) break;
        if (is_dash_line(lines[i])) {
            if (i >= 2) {
                header_end = i;
                body_start = i + 1;
            }
            break;
        }
    }

    std::vector<LineRange> rows;
    std::optional<LineRange> current;
    std::size_t used = 0;
    for (std::size_t i = body_start; i < lines.size(); ++i) {
        count_work(lines[i].size() + 1);
        if (is_dash_line(lines[i])) {
            used = i + 1;
            break;
        }
        if (is_blank_line(lines[i])) {
            if (current) rows.push_back(*current);
            current.reset();
        } else if (current) {
            current->last = i;
        } else {
            current = LineRange{i, i};
        }
    }
    if (used == 0) return std::nullopt;
    if (current) rows.push_back(*current);
    if (rows.empty()) return std::nullopt;

    const std::vector<std::size_t> starts = run_starts(runs);
    const std::string_view alignment_line = header_end > 0 ? lines[1] : lines[rows.front().first];

    TextTable table;
    table.columns = text_table_alignments(runs, alignment_line);
    const std::size_t count = runs.size();
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t width = runs[i].length + 1;
        if (count > 1 && i + 1 < count) {
            width = runs[i + 1].start - runs[i].start;
        } else if (count > 1) {
            const std::size_t distance = runs[i].start - runs[i - 1].start;
            if (distance > width && distance - width <= 2) width = distance;
        }
        table.columns[i].relative_width = static_cast<double>(width) / 72.0;
    }
    if (header_end > 0) table.header = collect_column_cells(lines.subspan(1, header_end - 1), starts);
    table.rows.reserve(rows.size());
    for (const LineRange& row : rows) {
        table.rows.push_back(collect_column_cells(lines.subspan(row.first, row.last - row.first + 1), starts));
    }
    table.lines_used = used;
    return table;
}

// Rows of a simple table, one line each, from `first` on: closed by a dashed line after at least
// one row (then counted as used). A blank line refuses the table; running out of lines ends it
// only when `may_run_out`.
std::optional<TextTable> parse_simple_rows(std::span<const std::string_view> lines, std::size_t first,
                                           const std::vector<DashRun>& runs, bool may_run_out) {
    const std::vector<std::size_t> starts = run_starts(runs);
    TextTable table;
    std::size_t used = 0;
    std::size_t i = first;
    for (; i < lines.size(); ++i) {
        count_work(lines[i].size() + 1);
        if (is_dash_line(lines[i])) {
            if (i == first) return std::nullopt;
            used = i + 1;
            break;
        }
        if (is_blank_line(lines[i])) return std::nullopt;
        table.rows.push_back(split_line_at_columns(lines[i], starts));
    }
    if (used == 0) {
        if (!may_run_out || table.rows.empty()) return std::nullopt;
        used = lines.size();
    }
    table.lines_used = used;
    return table;
}

}  // namespace

bool is_dash_line(std::string_view line) noexcept {
    line = trim_white_space(line);
    if (line.empty() || line.find_first_not_of("- ") != std::string_view::npos) return false;
    return line.find('-') != std::string_view::npos;
}

std::vector<DashRun> dash_runs(std::string_view line) {
    std::vector<DashRun> runs;
    std::size_t character = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (is_continuation_byte(c)) continue;
        if (c == '-') {
            if (!runs.empty() && runs.back().start + runs.back().length == character) {
                ++runs.back().length;
            } else {
                runs.push_back(DashRun{character, 1});
            }
        }
        ++character;
    }
    return runs;
}

std::vector<SmallString> split_line_at_columns(std::string_view line, std::span<const std::size_t> starts) {
    std::vector<std::size_t> offsets;
    std::vector<std::string_view> pieces;
    split_into(line, starts, offsets, pieces);
    std::vector<SmallString> cells(pieces.begin(), pieces.end());
    if (cells.empty() && !starts.empty()) cells.emplace_back();
    return cells;
}

std::vector<SmallString> collect_column_cells(std::span<const std::string_view> lines,
                                              std::span<const std::size_t> starts) {
    std::vector<SmallString> cells;
    std::vector<std::size_t> offsets;
    std::vector<std::string_view> pieces;
    for (const std::string_view line : lines) {
        count_work(line.size() + 1);
        split_into(line, starts, offsets, pieces);
        if (cells.size() < pieces.size()) cells.resize(pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i].empty()) continue;
            if (!cells[i].empty()) cells[i].push_back('\n');
            cells[i].append(pieces[i]);
        }
    }
    if (cells.empty() && !starts.empty()) cells.emplace_back();
    return cells;
}

std::vector<TextTableColumn> text_table_alignments(std::span<const DashRun> columns, std::string_view alignment_line) {
    std::vector<TextTableColumn> result(columns.size());
    if (columns.empty()) return result;
    // One pass over the line: the first and last non-space character of each column's region
    // (from its start up to the next column's start; the last column to the end of the line).
    std::vector<std::optional<std::size_t>> first(columns.size());
    std::vector<std::size_t> last(columns.size(), 0);
    std::size_t column = 0;
    std::size_t character = 0;
    for (std::size_t i = 0; i < alignment_line.size(); ++i) {
        if (is_continuation_byte(alignment_line[i])) continue;
        while (column + 1 < columns.size() && character >= columns[column + 1].start) ++column;
        if (character >= columns[column].start && alignment_line[i] != ' ') {
            if (!first[column]) first[column] = character;
            last[column] = character;
        }
        ++character;
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        result[i].alignment = columns[i].length == 0 ? Alignment::Default : alignment_of(columns[i], first[i], last[i]);
    }
    return result;
}

namespace {

std::optional<TextTable> parse_text_table_rows(std::span<const std::string_view> lines, const Extensions& extensions) {
    if (lines.empty()) return std::nullopt;
    const bool simple = extensions.has(Extension::simple_tables);
    const bool first_dashed = is_dash_line(lines[0]);

    if (first_dashed && extensions.has(Extension::multiline_tables)) {
        if (auto table = parse_multiline(lines)) return table;
    }
    if (!simple) return std::nullopt;

    if (first_dashed) {
        // Headerless simple table: the columns come from the first line and the first row aligns.
        if (lines.size() < 2) return std::nullopt;
        const std::vector<DashRun> runs = dash_runs(lines[0]);
        auto table = parse_simple_rows(lines, 1, runs, false);
        if (!table) return std::nullopt;
        table->columns = text_table_alignments(runs, lines[1]);
        return table;
    }

    // Simple table with header: a dashed second line gives the columns, the header aligns.
    if (lines.size() < 3 || !is_dash_line(lines[1])) return std::nullopt;
    const std::vector<DashRun> runs = dash_runs(lines[1]);
    auto table = parse_simple_rows(lines, 2, runs, true);
    if (!table) return std::nullopt;
    const std::vector<std::size_t> starts = run_starts(runs);
    table->header = split_line_at_columns(lines[0], starts);
    table->columns = text_table_alignments(runs, lines[0]);
    return table;
}

}  // namespace

std::optional<TextTable> parse_text_table(std::span<const std::string_view> lines, const Extensions& extensions,
                                          TablePaddingAllowance& padding) {
    std::optional<TextTable> table = parse_text_table_rows(lines, extensions);
    if (!table) return table;
    std::uint64_t own_cells = table->header.size();
    for (const std::vector<SmallString>& row : table->rows) own_cells += row.size();
    TablePadding table_padding(padding, own_cells);
    const std::size_t columns = table->columns.size();
    if (!table->header.empty()) table_padding.fill(table->header, columns);
    for (std::vector<SmallString>& row : table->rows) table_padding.fill(row, columns);
    return table;
}

}  // namespace varne
