/*
 * Recognises a paragraph that is drawn as a grid table and turns it into columns and head, body
 * and foot rows. parse_grid_table drives everything: the top border fixes the column boundaries,
 * and each later line must be either a border at those same positions or a cell line with a
 * separator at each of them. Cell lines collect until a border closes them into one row, and "="
 * borders leave marks that later divide the rows into sections. One misfitting line makes the
 * whole text no table, so no partial result comes out. Lines are views into the caller's text
 * until build_cell copies their pieces into cells.
 */
#include "varne-readers/markdown/grid_tables.h"

#include <algorithm>
#include <utility>

#include "varne-core/ascii.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"

namespace varne {
namespace {

// Lines cut at LF, a CR before the LF dropped with it. A text that ends with LF has no empty
// line after it: the block parser hands over paragraph content with every line LF-terminated.
std::vector<std::string_view> split_lines(std::string_view text) {
    // Just one LF goes: text ending in two still yields an empty last line, which parse_grid_table
    // refuses because it is no border.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::vector<std::string_view> lines;
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = text.find('\n', start);
        std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return lines;
}

// Whether the "+" signs of a border line stand exactly at the boundaries. Border lines are
// ASCII, so byte positions are character positions.
bool matches_boundaries(std::string_view border, std::span<const std::size_t> boundaries) noexcept {
    // Needs a non-empty boundary list. For "+---+--+" the boundaries are 0, 4 and 7, so a matching
    // border is exactly 8 bytes long.
    if (border.size() != boundaries.back() + 1) return false;
    std::size_t next = 0;
    for (std::size_t i = 0; i < border.size(); ++i) {
        if (border[i] != '+') continue;
        if (next >= boundaries.size() || boundaries[next] != i) return false;
        ++next;
    }
    return next == boundaries.size();
}

// Records, for a cell line, the byte offset of the character at every boundary, appending them
// to `offsets`. False when the line does not begin with "|", is too short, or has something
// other than "|" or "+" at a boundary.
bool locate_cell_line(std::string_view line, std::span<const std::size_t> boundaries,
                      std::vector<std::size_t>& offsets) {
    if (line.empty() || line.front() != '|') return false;
    std::size_t character = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < line.size() && next < boundaries.size(); ++i) {
        // Boundaries count characters while offsets count bytes, so continuation bytes must not
        // advance the count. With boundaries 0 and 3, "|é |" gives offsets 0 and 4, because "é"
        // takes two bytes.
        if (is_continuation_byte(line[i])) continue;
        if (character == boundaries[next]) {
            if (line[i] != '|' && line[i] != '+') return false;
            offsets.push_back(i);
            ++next;
        }
        ++character;
    }
    return next == boundaries.size();
}

// One column's cell from the pending lines: each piece without one leading space and its
// trailing white space; empty pieces dropped at both ends; the rest joined with LF.
TableCellText build_cell(std::span<const std::string_view> lines, std::span<const std::size_t> offsets,
                         std::size_t stride, std::size_t column) {
    // `first` equal to the line count means no non-empty piece was seen yet. That also covers a
    // call with no lines at all.
    std::size_t first = lines.size();
    std::size_t last = 0;
    auto piece = [&](std::size_t line) {
        // `offsets` is a flat table with `stride` entries per line, one more than there are
        // columns, so `column + 1` stays inside the same line's entries.
        const std::size_t begin = offsets[line * stride + column] + 1;  // past the one-byte "|" or "+"
        const std::size_t end = offsets[line * stride + column + 1];
        std::string_view text = lines[line].substr(begin, end - begin);
        // Only one space is padding; further ones stay, so indentation inside the cell survives.
        if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        return unicode::trim_white_space_end(text);
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (piece(i).empty()) continue;
        if (first == lines.size()) first = i;
        last = i;
    }
    TableCellText cell;
    if (first == lines.size()) {
        cell.plain = true;
        return cell;
    }
    // A blank piece between two filled ones clears `plain`: pieces "", "a", "", "b" become
    // "a\n\nb" with `plain` false, while "a", "b" stay plain.
    bool blank_inside = false;
    for (std::size_t i = first; i <= last; ++i) {
        const std::string_view text = piece(i);
        count_work(text.size() + 1);
        if (i != first) cell.text.push_back('\n');
        if (text.empty()) blank_inside = true;
        cell.text.append(text);
    }
    cell.plain = !blank_inside;
    return cell;
}

}  // namespace

// Rejecting "++" gives every column at least one character, so "+-+" is the shortest border. A
// cell line can never pass, since it starts with "|".
bool is_grid_border_line(std::string_view line, bool allow_equals) noexcept {
    if (line.size() < 3 || line.front() != '+' || line.back() != '+') return false;
    char previous = '\0';
    for (const char c : line) {
        if (c == '+' && previous == '+') return false;
        if (c != '+' && c != '-' && c != ':' && !(allow_equals && c == '=')) return false;
        previous = c;
    }
    return true;
}

// Only spaces are cut in front, so a line indented with a tab keeps it and fails the later tests.
// A blank line comes back empty.
std::string_view strip_grid_line(std::string_view line) noexcept {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return unicode::trim_white_space_end(line.substr(first));
}

std::vector<std::size_t> grid_column_boundaries(std::string_view border_line) {
    std::vector<std::size_t> boundaries;
    std::size_t character = 0;
    for (const char c : border_line) {
        if (is_continuation_byte(c)) continue;
        if (c == '+') boundaries.push_back(character);
        ++character;
    }
    return boundaries;
}

// The first "=" border wins, wherever it stands. The border test is needed because cell text may
// contain "=" too.
std::optional<std::string_view> find_grid_header_separator(std::span<const std::string_view> lines) {
    for (const std::string_view line : lines) {
        if (line.find('=') != std::string_view::npos && is_grid_border_line(line, true)) return line;
    }
    return std::nullopt;
}

// A column's colons sit just inside its two boundaries. For "+:==+==:+" with boundaries 0, 4 and
// 8, positions 1 and 7 hold colons, giving Left and then Right. In a column one character wide, a
// single colon counts for both sides and gives Center. Columns beyond the boundaries get Default.
std::vector<Alignment> grid_column_alignments(std::string_view alignment_line,
                                              std::span<const std::size_t> boundaries, std::size_t column_count) {
    std::vector<Alignment> alignments;
    alignments.reserve(column_count);
    auto colon_at = [&](std::size_t position) {
        return position < alignment_line.size() && alignment_line[position] == ':';
    };
    for (std::size_t i = 0; i < column_count; ++i) {
        if (i + 1 >= boundaries.size()) {
            alignments.push_back(Alignment::Default);
            continue;
        }
        const bool left = colon_at(boundaries[i] + 1);
        const bool right = boundaries[i + 1] > 0 && colon_at(boundaries[i + 1] - 1);
        alignments.push_back(left && right ? Alignment::Center
                             : left        ? Alignment::Left
                             : right       ? Alignment::Right
                                           : Alignment::Default);
    }
    return alignments;
}

// Boundaries must ascend, because the unsigned difference would wrap otherwise. Each width takes
// in one of the column's border characters: boundaries 0, 18 and 54 give 0.25 and 0.5.
std::vector<TableColumn> grid_column_specs(std::span<const std::size_t> boundaries,
                                           std::span<const Alignment> alignments) {
    std::vector<TableColumn> columns;
    if (boundaries.size() < 2) return columns;
    columns.reserve(boundaries.size() - 1);
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        TableColumn column;
        column.relative_width = static_cast<double>(boundaries[i + 1] - boundaries[i]) / 72.0;
        column.alignment = i < alignments.size() ? alignments[i] : Alignment::Default;
        columns.push_back(column);
    }
    return columns;
}

// Each mark is the number of rows closed when an "=" border was met, so marks ascend. With 4 rows,
// marks 1, 3 and 4 give one head row, two body rows and one foot row. A foot needs an "=" border
// at the very end plus an earlier one; a lone mark at the end makes every row a head row.
GridSections split_grid_sections(std::vector<GridRow> rows, std::span<const std::size_t> marks) {
    GridSections sections;
    const std::size_t total = rows.size();
    auto move_range = [&](std::size_t from, std::size_t to, std::vector<GridRow>& into) {
        // Clamping keeps the indices within `rows` and `to - from` from wrapping.
        from = std::min(from, total);
        to = std::min(std::max(to, from), total);
        into.reserve(to - from);
        for (std::size_t i = from; i < to; ++i) into.push_back(std::move(rows[i]));
    };
    if (marks.empty()) {
        move_range(0, total, sections.body);
    } else if (marks.size() >= 2 && marks.back() == total) {
        const std::size_t head_end = marks.front();
        const std::size_t foot_start = std::max(marks[marks.size() - 2], head_end);
        move_range(0, head_end, sections.head);
        move_range(head_end, foot_start, sections.body);
        move_range(foot_start, total, sections.foot);
    } else {
        move_range(0, marks.front(), sections.head);
        move_range(marks.front(), total, sections.body);
    }
    return sections;
}

std::optional<GridTable> parse_grid_table(std::string_view text) {
    // Most paragraphs are no grid table: look at the first line before cutting the rest.
    const std::string_view top = strip_grid_line(text.substr(0, text.find('\n')));
    if (!is_grid_border_line(top, false)) return std::nullopt;

    std::vector<std::string_view> lines = split_lines(text);
    if (lines.size() < 2) return std::nullopt;  // a single border line closes no row
    for (std::string_view& line : lines) line = strip_grid_line(line);
    // Ending on a border guarantees that the loop below leaves no cell lines pending.
    if (!is_grid_border_line(lines.back(), true)) return std::nullopt;

    const std::vector<std::size_t> boundaries = grid_column_boundaries(lines.front());
    if (boundaries.size() < 2) return std::nullopt;
    const std::size_t column_count = boundaries.size() - 1;
    const std::size_t stride = boundaries.size();

    std::vector<GridRow> rows;
    std::vector<std::size_t> marks;
    std::vector<std::string_view> pending;
    std::vector<std::size_t> offsets;  // `stride` byte offsets per pending line
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        count_work(line.size() + 1);
        if (is_grid_border_line(line, true)) {
            if (!matches_boundaries(line, boundaries)) return std::nullopt;
            const bool has_equals = line.find('=') != std::string_view::npos;
            // Colons mark alignments only on the top border and on "=" lines.
            if (!has_equals && line.find(':') != std::string_view::npos) return std::nullopt;
            // Two borders in a row close a row of empty cells, since nothing is pending.
            GridRow row;
            row.reserve(column_count);
            for (std::size_t column = 0; column < column_count; ++column) {
                row.push_back(build_cell(pending, offsets, stride, column));
            }
            rows.push_back(std::move(row));
            // Both lists must be emptied together, as `offsets` is indexed by position in
            // `pending`.
            pending.clear();
            offsets.clear();
            // Taken after the push, so the mark counts the row this border has just closed.
            if (has_equals) marks.push_back(rows.size());
        } else {
            // A failed call may leave some offsets behind, which does no harm because the parse
            // ends here. Blank lines fail too, so they cannot stand inside a table.
            if (!locate_cell_line(line, boundaries, offsets)) return std::nullopt;
            pending.push_back(line);
        }
    }
    if (rows.empty()) return std::nullopt;

    // Once an "=" border exists, it alone decides the alignments, and colons on the top border no
    // longer count.
    const std::string_view alignment_line = find_grid_header_separator(lines).value_or(lines.front());
    const std::vector<Alignment> alignments = grid_column_alignments(alignment_line, boundaries, column_count);

    GridTable table;
    table.columns = grid_column_specs(boundaries, alignments);
    GridSections sections = split_grid_sections(std::move(rows), marks);
    table.head_rows = std::move(sections.head);
    table.body_rows = std::move(sections.body);
    table.foot_rows = std::move(sections.foot);
    return table;
}

}  // namespace varne
