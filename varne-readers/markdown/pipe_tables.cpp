#include "varne-readers/markdown/pipe_tables.h"

#include <algorithm>
#include <utility>

#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"

namespace varne {
namespace {

using unicode::trim_white_space;

// The next line of `rest` (cut at LF, a CR before the LF dropped); `rest` moves past it.
std::string_view take_line(std::string_view& rest) noexcept {
    const std::size_t lf = rest.find('\n');
    std::string_view line;
    if (lf == std::string_view::npos) {
        line = rest;
        rest = {};
    } else {
        line = rest.substr(0, lf);
        rest.remove_prefix(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return line;
}

// The maximal runs of grave accents of one line, ordered by (length, start), so that "the next
// run of exactly n accents after p" is one binary search. Searching the line afresh for every
// opening run would make a long row of unmatched runs quadratic.
class BacktickRuns {
public:
    explicit BacktickRuns(std::string_view line) {
        std::size_t pos = line.find('`');
        while (pos != std::string_view::npos) {
            std::size_t end = pos;
            while (end < line.size() && line[end] == '`') ++end;
            runs_.emplace_back(end - pos, pos);
            pos = line.find('`', end);
        }
        std::sort(runs_.begin(), runs_.end());
    }

    // Start of the first maximal run of exactly `length` accents that starts at or after `from`.
    std::optional<std::size_t> find(std::size_t length, std::size_t from) const noexcept {
        const auto it = std::lower_bound(runs_.begin(), runs_.end(), std::pair<std::size_t, std::size_t>(length, from));
        if (it == runs_.end() || it->first != length) return std::nullopt;
        return it->second;
    }

private:
    std::vector<std::pair<std::size_t, std::size_t>> runs_;  // (length, start)
};

bool all_cells_empty(const PipeRowSplit& split) noexcept {
    return std::all_of(split.cells.begin(), split.cells.end(), [](const SmallString& c) { return c.empty(); });
}

// A header or delimiter row needs a bar, and more than a lone bar with nothing in its cells.
bool has_row_shape(const PipeRowSplit& split) noexcept {
    return split.pipe_count > 1 || (split.pipe_count == 1 && !all_cells_empty(split));
}

}  // namespace

PipeRowSplit split_pipe_row(std::string_view line, bool markdown_family) {
    PipeRowSplit result;
    line = trim_white_space(line);
    std::size_t pos = 0;
    if (!line.empty() && line.front() == '|') {
        pos = 1;
        result.pipe_count = 1;
    }

    std::optional<BacktickRuns> runs;  // built at the first grave accent, if any
    SmallString buffer;                // the cell text cut at escapes so far
    bool buffer_used = false;
    std::size_t segment = pos;
    std::size_t run_end = 0;  // end of the last run of grave accents measured
    bool ended_on_separator = false;

    auto finish_cell = [&](std::size_t end) {
        const std::string_view piece = line.substr(segment, end - segment);
        if (buffer_used) {
            buffer.append(piece);
            result.cells.emplace_back(trim_white_space(buffer.view()));
            buffer.clear();
            buffer_used = false;
        } else {
            result.cells.emplace_back(trim_white_space(piece));
        }
    };

    while (pos < line.size()) {
        count_work(1);
        const char c = line[pos];
        if (c == '\\' && pos + 1 < line.size() && line[pos + 1] == '|') {
            buffer.append(line.substr(segment, pos - segment));
            buffer.push_back('|');
            buffer_used = true;
            pos += 2;
            segment = pos;
            ended_on_separator = false;
        } else if (c == '`' && markdown_family) {
            // Inside a run already measured its end is known; measuring again from every accent
            // of a long unmatched run would cost its length squared.
            if (pos >= run_end) {
                run_end = pos;
                while (run_end < line.size() && line[run_end] == '`') ++run_end;
                count_work(run_end - pos);
            }
            const std::size_t end = run_end;
            if (!runs) runs.emplace(line);
            if (const auto closer = runs->find(end - pos, end)) {
                pos = *closer + (end - pos);
            } else {
                // The rest of the run may still open a shorter span.
                pos += 1;
            }
            ended_on_separator = false;
        } else if (c == '|') {
            finish_cell(pos);
            ++result.pipe_count;
            ++pos;
            segment = pos;
            ended_on_separator = true;
        } else {
            ++pos;
            ended_on_separator = false;
        }
    }
    if (!ended_on_separator) finish_cell(line.size());
    return result;
}

bool pipe_row_continues_table(const PipeRowSplit& split) noexcept {
    return has_row_shape(split);
}

std::optional<Alignment> parse_pipe_alignment_cell(std::string_view cell) {
    cell = trim_white_space(cell);
    const bool left = !cell.empty() && cell.front() == ':';
    if (left) cell.remove_prefix(1);
    const bool right = !cell.empty() && cell.back() == ':';
    if (right) cell.remove_suffix(1);
    if (cell.empty() || cell.find_first_not_of('-') != std::string_view::npos) return std::nullopt;
    if (left && right) return Alignment::Center;
    if (left) return Alignment::Left;
    if (right) return Alignment::Right;
    return Alignment::Default;
}

std::optional<std::vector<Alignment>> parse_pipe_alignment_row(std::string_view line, bool markdown_family) {
    if (line.find('|') == std::string_view::npos) return std::nullopt;
    const PipeRowSplit split = split_pipe_row(line, markdown_family);
    if (!has_row_shape(split)) return std::nullopt;
    std::vector<Alignment> alignments;
    alignments.reserve(split.cells.size());
    for (const SmallString& cell : split.cells) {
        const auto alignment = parse_pipe_alignment_cell(cell.view());
        if (!alignment) return std::nullopt;
        alignments.push_back(*alignment);
    }
    return alignments;
}

bool is_pipe_table_start(std::string_view line, std::string_view next_line, bool markdown_family) {
    // Both lines need an unescaped bar; most paragraph lines have none at all.
    if (line.find('|') == std::string_view::npos || next_line.find('|') == std::string_view::npos) return false;
    const auto alignments = parse_pipe_alignment_row(next_line, markdown_family);
    if (!alignments) return false;
    const PipeRowSplit header = split_pipe_row(line, markdown_family);
    return has_row_shape(header) && header.cells.size() == alignments->size();
}

std::optional<std::vector<SmallString>> next_pipe_table_row(std::string_view& rest, std::size_t column_count,
                                                            bool markdown_family) {
    while (!rest.empty()) {
        const std::string_view line = take_line(rest);
        if (trim_white_space(line).empty()) continue;
        PipeRowSplit split = split_pipe_row(line, markdown_family);
        std::vector<SmallString> cells = std::move(split.cells);
        if (cells.size() > column_count) cells.resize(column_count);
        return cells;
    }
    return std::nullopt;
}

std::optional<PipeTable> parse_pipe_table(std::string_view text, bool markdown_family, TablePaddingAllowance* padding) {
    if (text.find('\n') == std::string_view::npos) return std::nullopt;  // no delimiter row
    std::string_view rest = text;
    const std::string_view header_line = take_line(rest);
    const std::string_view delimiter_line = take_line(rest);
    if (header_line.find('|') == std::string_view::npos || delimiter_line.find('|') == std::string_view::npos) {
        return std::nullopt;
    }

    PipeRowSplit header = split_pipe_row(header_line, markdown_family);
    if (!has_row_shape(header)) return std::nullopt;
    auto alignments = parse_pipe_alignment_row(delimiter_line, markdown_family);
    if (!alignments || alignments->size() != header.cells.size()) return std::nullopt;

    PipeTable table;
    table.alignments = std::move(*alignments);
    table.header = std::move(header.cells);
    const std::size_t columns = table.alignments.size();
    std::uint64_t own_cells = columns;
    while (auto row = next_pipe_table_row(rest, columns, markdown_family)) {
        own_cells += row->size();
        table.rows.push_back(std::move(*row));
    }
    if (padding != nullptr) {
        TablePadding table_padding(*padding, own_cells);
        for (std::vector<SmallString>& row : table.rows) table_padding.fill(row, columns);
    }
    return table;
}

}  // namespace varne
