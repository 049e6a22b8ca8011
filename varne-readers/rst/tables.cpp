// Tables: grid and simple tables drawn in the text, and the csv-table and list-table directives.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>

#include "varne-core/ascii.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/rst/rst_internal.h"
#include "varne-readers/rst/rst_limits.h"

namespace varne::rst {

namespace {

// All rows below the head go into a single body, which is added even when it has no rows.
Block assemble_table(std::vector<ColumnSpec> specs, std::vector<Row> head, std::vector<Row> body, Caption caption = {}) {
    Table table;
    table.caption = std::move(caption);
    table.column_specs = std::move(specs);
    table.head.rows = std::move(head);
    TableBody b;
    b.body_rows = std::move(body);
    table.bodies.push_back(std::move(b));
    return Block::Table{Box<Table>(std::move(table))};
}

// A count too large for 32 bits falls back to a span of 1 instead of wrapping to a negative
// number.
std::int32_t span_of(std::size_t n) {
    return n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ? 1 : static_cast<std::int32_t>(n);
}

// The positions of a cell's border characters in the grid. The content lies strictly between them:
// lines top + 1 to bottom - 1 and characters left + 1 to right - 1.
struct CellBox {
    std::size_t top, left, bottom, right;
};

// The corner scan of a grid; false when the grid is no table or the scan ran out of steps.
bool find_grid_cells(const std::vector<std::u32string>& grid, std::vector<CellBox>& cells) {
    // The grid must have at least one line and its lines must be equally long, since visited is
    // addressed as top * width + left. The caller pads them before the call.
    const std::size_t rows = grid.size();
    const std::size_t width = grid[0].size();
    const std::uint64_t budget = kGridScanStepsBase + kGridScanStepsPerCell * rows * width;
    std::uint64_t steps = 0;
    std::vector<bool> visited(rows * width, false);
    // The walk starts at the top left corner. Each cell found adds its top right and bottom left
    // corners, which may be the top left corners of its neighbours.
    std::deque<std::pair<std::size_t, std::size_t>> queue{{0, 0}};
    while (!queue.empty()) {
        const auto [top, left] = queue.front();
        queue.pop_front();
        // A corner can be queued by two neighbours, so a second visit is skipped. Corners on the
        // last line or in the last column open no cell.
        if (!(top < rows - 1 && left < width - 1) || visited[top * width + left]) continue;
        visited[top * width + left] = true;
        for (std::size_t c = left + 1; c < width; ++c) {
            const char32_t ch = grid[top][c];
            if (++steps > budget) return false;
            if (ch == '-' || ch == '=') continue;
            if (ch != '+') break;
            // The nearest "+" to the right whose right edge leads down to a complete rectangle
            // closes the cell. A "+" that leads to none is passed over, as it may only mark a
            // column that begins in the row above.
            bool closed = false;
            for (std::size_t r = top + 1; r < rows; ++r) {
                if (++steps > budget) return false;
                const char32_t down = grid[r][c];
                if (down == '|') continue;
                if (down != '+') break;
                // The rectangle is complete when its bottom left is a corner, its bottom edge is
                // border characters and its left edge is "|" or "+". Otherwise the search goes on
                // down the same right edge, so a cell can pass a row border that belongs to other
                // columns.
                bool ok = grid[r][left] == '+';
                for (std::size_t k = left + 1; ok && k < c; ++k) {
                    const char32_t b = grid[r][k];
                    ok = b == '-' || b == '=' || b == '+';
                }
                for (std::size_t k = top + 1; ok && k < r; ++k) ok = grid[k][left] == '|' || grid[k][left] == '+';
                // The edge checks are charged in one sum after they ran, so that the two inner
                // loops need no budget test of their own.
                steps += (c - left) + (r - top);
                if (steps > budget) return false;
                if (ok) {
                    queue.emplace_back(top, c);
                    queue.emplace_back(r, left);
                    cells.push_back({top, left, r, c});
                    closed = true;
                    break;
                }
            }
            if (closed) break;
        }
    }
    count_work(steps);
    return !cells.empty();
}

// The value must be in the list, as every cell edge is by construction; the lower bound is then
// its exact position, not just the place where it would go.
std::size_t index_of(const std::vector<std::size_t>& sorted, std::size_t value) {
    return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), value) - sorted.begin());
}

}  // namespace

// Drops blank lines at both ends, removes the indent that the remaining lines share and parses the
// rest as blocks of their own. The lines "  a" and "    b" become "a" and "  b", so relative
// indentation still counts. Text without content gives a cell with no blocks.
Cell build_rst_table_cell(RstState& state, std::string_view text, std::int32_t row_span, std::int32_t column_span) {
    LineList lines;
    std::size_t start = 0;
    // Empty text still yields one empty line here, which the trimming below takes away again.
    while (true) {
        const std::size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    std::size_t first = 0;
    std::size_t last = lines.size();
    while (first < last && is_blank_rst_line(lines[first])) ++first;
    while (last > first && is_blank_rst_line(lines[last - 1])) --last;
    // The value stays npos only when no line is left between first and last. The loop that cuts
    // the indent then does not run, so npos never reaches substr.
    std::size_t indent = std::string_view::npos;
    for (std::size_t k = first; k < last; ++k)
        if (!is_blank_rst_line(lines[k])) indent = std::min(indent, rst_leading_spaces(lines[k]));
    LineList body;
    for (std::size_t k = first; k < last; ++k)
        body.push_back(is_blank_rst_line(lines[k]) ? std::string_view() : trim_end(lines[k].substr(indent)));
    Cell cell;
    cell.row_span = row_span;
    cell.column_span = column_span;
    if (!body.empty()) cell.blocks = parse_rst_blocks(state, body);
    // A cell that is just one paragraph holds its text as Plain; with more blocks the paragraphs
    // stay as they are.
    if (cell.blocks.size() == 1)
        if (Block::Paragraph* p = cell.blocks[0].get_if<Block::Paragraph>())
            cell.blocks[0] = Block::Plain{std::move(p->content)};
    return cell;
}

// Returns the index of the first line after the table, or nothing when the lines form no complete
// grid, in which case `out` is unchanged. The corner scan finds the cells, their edges are turned
// into row and column numbers, and the cells must tile that raster exactly before one of them is
// parsed.
std::optional<std::size_t> parse_rst_grid_table(RstState& state, const LineList& lines, std::size_t index,
                                                Blocks& out) {
    std::size_t end = index;
    while (end < lines.size() && !lines[end].empty() && (lines[end][0] == '+' || lines[end][0] == '|')) ++end;
    // The smallest table has a top border, one line of content and a bottom border.
    if (end - index < 3) return std::nullopt;
    std::vector<std::u32string> grid;
    std::size_t width = 0;
    std::uint64_t characters = 0;
    for (std::size_t k = index; k < end; ++k) {
        // The corner scan compares columns by position, so the lines are decoded to one element
        // per character; byte offsets would shift behind any non-ASCII text.
        grid.push_back(to_u32(lines[k]));
        width = std::max(width, grid.back().size());
        characters += grid.back().size();
    }
    if (width < 2) return std::nullopt;
    // Padding makes a full rectangle out of the lines, so one very long line among many short ones
    // could cost far more than the text itself. The rectangle may hold at most twice the
    // characters present plus a fixed base.
    if (static_cast<std::uint64_t>(width) * grid.size() > 2 * characters + kGridFillBase) return std::nullopt;
    for (std::u32string& line : grid) line.resize(width, ' ');

    std::vector<CellBox> cells;
    if (!find_grid_cells(grid, cells)) return std::nullopt;
    // The distinct edge positions become the boundaries of the raster. Cells with tops 0 and 2 and
    // bottoms 2 and 4 give the row bounds 0, 2, 4 and so R = 2 rows.
    std::vector<std::size_t> row_bounds;
    std::vector<std::size_t> col_bounds;
    for (const CellBox& c : cells) {
        row_bounds.push_back(c.top);
        row_bounds.push_back(c.bottom);
        col_bounds.push_back(c.left);
        col_bounds.push_back(c.right);
    }
    std::sort(row_bounds.begin(), row_bounds.end());
    row_bounds.erase(std::unique(row_bounds.begin(), row_bounds.end()), row_bounds.end());
    std::sort(col_bounds.begin(), col_bounds.end());
    col_bounds.erase(std::unique(col_bounds.begin(), col_bounds.end()), col_bounds.end());
    if (row_bounds.size() < 2 || col_bounds.size() < 2) return std::nullopt;
    const std::size_t R = row_bounds.size() - 1;
    const std::size_t C = col_bounds.size() - 1;

    // Names the cell whose top left corner lies in this raster position. It stays npos where a
    // cell merely reaches by its row or column span.
    struct Slot {
        std::size_t cell = std::string::npos;
    };
    std::vector<Slot> slots(R * C);
    std::vector<bool> covered(R * C, false);
    for (std::size_t n = 0; n < cells.size(); ++n) {
        const CellBox& c = cells[n];
        const std::size_t i = index_of(row_bounds, c.top), i2 = index_of(row_bounds, c.bottom);
        const std::size_t j = index_of(col_bounds, c.left), j2 = index_of(col_bounds, c.right);
        for (std::size_t r = i; r < i2; ++r)
            for (std::size_t k = j; k < j2; ++k) {
                // Two cells claim the same position, so the drawing is no table.
                if (covered[r * C + k]) return std::nullopt;
                covered[r * C + k] = true;
            }
        slots[i * C + j].cell = n;
    }
    // A position that no cell covers means a hole or a broken border, which also makes it no
    // table.
    if (std::find(covered.begin(), covered.end(), false) != covered.end()) return std::nullopt;

    // The first row boundary with a "=" in its line ends the head, and the rows above it are head
    // rows. A "=" in the top border gives 0 and therefore no head.
    std::optional<std::size_t> header;
    for (std::size_t k = 0; k < row_bounds.size(); ++k)
        if (grid[row_bounds[k]].find('=') != std::u32string::npos) {
            header = k;
            break;
        }

    // A column's share is its span, border included, over at least 72 characters; when those shares
    // would add up to more than 1 (a table wider than 72 characters plus its borders), each
    // counts its inner characters only, which makes them add up to exactly 1.
    const std::size_t span = col_bounds[C] - col_bounds[0];
    // With column bounds 0, 10, 20 the span is 20, the divisor 72 and each share 10/72. With
    // bounds 0, 50, 100 the span is 100, the divisor 100 - 2 = 98 and border is 1, so each share
    // is 49/98. The subtraction cannot wrap, because every column is at least one character wide.
    const double divisor = static_cast<double>(std::max<std::size_t>(72, span - C));
    const std::size_t border = static_cast<double>(span) > divisor ? 1 : 0;
    std::vector<ColumnSpec> specs;
    for (std::size_t j = 0; j < C; ++j)
        specs.push_back({ColumnWidth::relative(static_cast<double>(col_bounds[j + 1] - col_bounds[j] - border) / divisor),
                         Alignment::Default});

    std::vector<Row> head;
    std::vector<Row> body;
    for (std::size_t r = 0; r < R; ++r) {
        Row row;
        row.cells.reserve(C);
        for (std::size_t k = 0; k < C; ++k) {
            const std::size_t n = slots[r * C + k].cell;
            // The position belongs to a cell that began further up or to the left, and the spans
            // of that cell account for it.
            if (n == std::string::npos) continue;
            const CellBox& c = cells[n];
            std::string text;
            // Newlines go between the lines and not after the last one, so the cell text has as
            // many lines as the cell has between its borders.
            for (std::size_t line = c.top + 1; line < c.bottom; ++line) {
                if (line > c.top + 1) text.push_back('\n');
                append_to(text, std::u32string_view(grid[line]).substr(c.left + 1, c.right - c.left - 1));
            }
            // The slot is the cell's top left position, so the distance from r and k to its lower
            // and right bounds is the number of rows and columns it spans.
            row.cells.push_back(build_rst_table_cell(state, text,
                                                     span_of(index_of(row_bounds, c.bottom) - r),
                                                     span_of(index_of(col_bounds, c.right) - k)));
        }
        (header && r < *header ? head : body).push_back(std::move(row));
    }
    out.push_back(assemble_table(std::move(specs), std::move(head), std::move(body)));
    return end;
}

namespace {

// The test for emptiness is needed because a blank line would also pass the character test.
bool is_simple_border(std::string_view line) {
    const std::string_view t = trim(line);
    return !t.empty() && t.find_first_not_of("= ") == std::string_view::npos;
}

// One column of a simple table, taken from a stretch of "=" in its top border; `end` is the
// position just after the stretch.
struct Run {
    std::size_t start, end;  // characters; the lines of a border are ASCII
};

// The byte offsets of a line's characters at ascending character positions, found in one pass:
// each call moves on from the last.
class CharacterCursor {
public:
    explicit CharacterCursor(std::string_view line) noexcept : line_(line) {}

    // The byte offset of the character at `position` (not before the last one asked for), or
    // the line's length when the line ends before it.
    std::size_t offset(std::size_t position) noexcept {
        while (byte_ < line_.size() && character_ < position) {
            // Moves over the first byte of a character and then over its continuation bytes, so a
            // character of several bytes counts once and the offset never falls inside it.
            ++byte_;
            while (byte_ < line_.size() && is_continuation_byte(line_[byte_])) ++byte_;
            ++character_;
        }
        return byte_;
    }

private:
    std::string_view line_;
    std::size_t byte_ = 0;
    std::size_t character_ = 0;
};

// One row of lines cut at the column groups (first and last column of each). A cell is made for
// each group up to the last one that a line of the row reaches; the groups after it are filled
// with empty cells as far as `padding` reaches, so a row of short lines in a wide table costs
// what it holds.
Row simple_row(RstState& state, const LineList& row_lines, const std::vector<Run>& runs,
               const std::vector<std::pair<std::size_t, std::size_t>>& groups, TablePadding& padding) {
    Row row;
    const std::size_t C = runs.size();
    std::size_t longest = 0;
    // Measured in characters, because the starts of the columns are character positions too.
    for (const std::string_view line : row_lines) longest = std::max(longest, char_count(line));
    std::size_t reached = 0;
    while (reached < groups.size() && runs[groups[reached].first].start < longest) ++reached;
    // A row keeps its first cell even when no line reaches the first column, so it is never
    // without cells.
    reached = std::max<std::size_t>(reached, 1);
    padding.add_own_cells(reached);
    // One cursor per line lives through the whole row. The groups are visited from left to right,
    // so each line is walked once however many columns there are.
    std::vector<CharacterCursor> cursors(row_lines.begin(), row_lines.end());
    for (std::size_t n = 0; n < groups.size(); ++n) {
        const auto [g, h] = groups[n];
        const std::int32_t span = span_of(h - g + 1);
        if (n >= reached) {
            // Once the padding is used up the row simply stays shorter than the others.
            if (padding.take(1) == 0) break;
            row.cells.push_back(build_rst_table_cell(state, {}, 1, span));
            continue;
        }
        const std::size_t from = runs[g].start;
        std::string text;
        for (std::size_t k = 0; k < row_lines.size(); ++k) {
            if (k > 0) text.push_back('\n');
            const std::size_t a = cursors[k].offset(from);
            // A cell runs up to the start of the next column, so text in the gap belongs to the
            // column on its left, and the last column runs to the end of the line. For the border
            // "===  ===" the first cell takes characters 0 to 4 and the second everything from 5
            // on.
            const std::size_t b = h < C - 1 ? cursors[k].offset(runs[h + 1].start) : row_lines[k].size();
            // A line that ends before this column adds nothing but its newline, which keeps the
            // later lines of the cell in place.
            if (a < b) text.append(row_lines[k].substr(a, b - a));
        }
        row.cells.push_back(build_rst_table_cell(state, text, 1, span));
    }
    return row;
}

std::vector<Row> simple_rows(RstState& state, const LineList& lines, std::size_t from, std::size_t to,
                             const std::vector<Run>& runs, TablePadding& padding) {
    // Lines gather in `pending` until the row they form is known to be over: at an underline of
    // "-", at a line with text in the first column, or at the end of the range.
    const std::size_t C = runs.size();
    std::vector<std::pair<std::size_t, std::size_t>> each;
    for (std::size_t k = 0; k < C; ++k) each.emplace_back(k, k);
    std::vector<Row> rows;
    LineList pending;
    for (std::size_t n = from; n < to; ++n) {
        const std::string_view line = lines[n];
        // The search for a "-" is needed because a blank line has no other characters either and
        // would count as an underline.
        const bool underline = line.find('-') != std::string_view::npos &&
                               line.find_first_not_of("- ") == std::string_view::npos;
        if (underline) {
            // An underline with no row above it has nothing to group and is skipped.
            if (pending.empty()) continue;
            std::vector<std::pair<std::size_t, std::size_t>> groups;
            std::size_t group_start = 0;
            // A "-" in the gap between two columns joins them for the row above. With columns at
            // 0-2, 5-7 and 10-12, the line "--------  ---" covers the first gap but not the second
            // and gives the groups (0, 1) and (2, 2).
            for (std::size_t k = 0; k + 1 < C; ++k) {
                bool joined = false;
                for (std::size_t p = runs[k].end; p < runs[k + 1].start && p < line.size(); ++p)
                    joined = joined || line[p] == '-';
                if (!joined) {
                    groups.emplace_back(group_start, k);
                    group_start = k + 1;
                }
            }
            groups.emplace_back(group_start, C - 1);
            rows.push_back(simple_row(state, pending, runs, groups, padding));
            pending.clear();
            continue;
        }
        if (is_blank_rst_line(line)) {
            // Inside a row a blank line is kept, as it can separate paragraphs in a cell. Before
            // the first line of a row it means nothing.
            if (!pending.empty()) pending.push_back({});
            continue;
        }
        // The first line opens a row whatever its first column holds, since there is no row it
        // could continue.
        if (pending.empty()) {
            pending.push_back(line);
            continue;
        }
        CharacterCursor cursor(line);
        const std::size_t first_from = cursor.offset(runs[0].start);
        const std::size_t first_to = C > 1 ? cursor.offset(runs[1].start) : line.size();
        // An empty first column marks a further line of the same row; text there starts a new one.
        if (trim(line.substr(first_from, first_to - first_from)).empty()) {
            pending.push_back(line);
        } else {
            rows.push_back(simple_row(state, pending, runs, each, padding));
            pending.clear();
            pending.push_back(line);
        }
    }
    // The last row is ended by the table's border, which lies outside the range.
    if (!pending.empty()) rows.push_back(simple_row(state, pending, runs, each, padding));
    return rows;
}

}  // namespace

// `index` must be a valid line, the top border. Returns the line after the closing border, or
// nothing, with `out` unchanged, when there is no such border. The columns come from the top
// border alone.
std::optional<std::size_t> parse_rst_simple_table(RstState& state, const LineList& lines, std::size_t index,
                                                  Blocks& out) {
    const std::string_view border = lines[index];
    if (!is_simple_border(border)) return std::nullopt;
    std::vector<Run> runs;
    for (std::size_t k = 0; k < border.size();) {
        if (border[k] == ' ') {
            ++k;
            continue;
        }
        if (border[k] != '=') return std::nullopt;
        const std::size_t start = k;
        while (k < border.size() && border[k] == '=') ++k;
        runs.push_back({start, k});
    }
    if (runs.empty() || index + 1 >= lines.size()) return std::nullopt;
    // The closing border is the first one followed by a blank line or by the end of the text. The
    // first border met before it separates the head from the body.
    std::optional<std::size_t> separator;
    std::optional<std::size_t> closing;
    for (std::size_t k = index + 1; k < lines.size(); ++k) {
        if (!is_simple_border(lines[k])) continue;
        if (k + 1 >= lines.size() || is_blank_rst_line(lines[k + 1])) {
            closing = k;
            break;
        }
        if (!separator) separator = k;
    }
    if (!closing) return std::nullopt;
    const std::size_t body_from = separator ? *separator + 1 : index + 1;
    // Head and body draw on one padding object, so the cells of both count together against the
    // shared allowance.
    TablePadding padding(state.shared->table_padding);
    std::vector<Row> head =
        separator ? simple_rows(state, lines, index + 1, *separator, runs, padding) : std::vector<Row>{};
    std::vector<Row> body = simple_rows(state, lines, body_from, *closing, runs, padding);
    std::vector<ColumnSpec> specs(runs.size(), ColumnSpec{ColumnWidth::default_width(), Alignment::Default});
    out.push_back(assemble_table(std::move(specs), std::move(head), std::move(body)));
    return *closing + 1;
}

// --- csv-table and list-table ---

namespace {

// The first option of this name decides. One leading "+" is accepted; anything else that is not a
// plain number, or a number that does not fit, counts as 0 header rows.
std::uint64_t rst_header_rows_option(const std::vector<RstOption>& options) {
    for (const RstOption& o : options) {
        if (o.name != "header-rows") continue;
        std::string_view v = trim(o.value);
        if (v.starts_with("+")) v.remove_prefix(1);
        if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) return 0;
        std::uint64_t value = 0;
        for (char c : v) {
            // Checked before the multiplication, so that value * 10 plus a digit of up to 9 still
            // fits into 64 bits.
            if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return 0;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return value;
    }
    return 0;
}

// A blank title gives a caption without blocks instead of one with an empty text.
Caption directive_caption(RstState& state, std::string_view title) {
    Caption caption;
    if (!trim(title).empty()) caption.blocks.push_back(Block::Plain{parse_rst_trimmed_inlines(state, trim(title))});
    return caption;
}

// The widths apply only when there is exactly one for each column. Otherwise every column gets the
// default width, rather than some of them a share of a different total.
Block directive_table(RstState& state, std::string_view title, const std::optional<std::vector<double>>& widths,
                      std::vector<std::vector<Cell>> head, std::vector<std::vector<Cell>> body, std::size_t columns) {
    std::vector<ColumnSpec> specs;
    for (std::size_t j = 0; j < columns; ++j)
        specs.push_back({widths && widths->size() == columns ? ColumnWidth::relative((*widths)[j])
                                                             : ColumnWidth::default_width(),
                         Alignment::Default});
    auto rows = [](std::vector<std::vector<Cell>> cells) {
        std::vector<Row> out;
        for (std::vector<Cell>& r : cells) out.push_back(Row{{}, std::move(r)});
        return out;
    };
    return assemble_table(std::move(specs), rows(std::move(head)), rows(std::move(body)), directive_caption(state, title));
}

}  // namespace

// Splits text into rows of trimmed fields. The line a, "b ""c""", d gives the fields a, b "c" and
// d.
std::vector<std::vector<std::string>> parse_rst_csv(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (true) {
        while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
        // Reached with empty text or when only spaces follow the last separator. The empty field
        // added here makes a row of its own after a newline, and such a row is removed at the end.
        if (i >= n) {
            row.emplace_back();
            break;
        }
        std::string field;
        if (text[i] == '"') {
            ++i;
            // Inside quotes commas and newlines are part of the field and a doubled quote stands
            // for one. Without a closing quote the field runs to the end of the text.
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        field.push_back('"');
                        i += 2;
                        continue;
                    }
                    // This is the closing quote; what stands between it and the next separator is
                    // dropped.
                    ++i;
                    break;
                }
                field.push_back(text[i++]);
            }
            while (i < n && text[i] != ',' && text[i] != '\n') ++i;
        } else {
            while (i < n && text[i] != ',' && text[i] != '\n') field.push_back(text[i++]);
        }
        // Quoted fields are trimmed as well, so spaces just inside the quotes are lost.
        row.emplace_back(trim(field));
        if (i >= n) break;
        // A comma just before a newline does add an empty field, unlike one at the end of the
        // text: "a,", a newline and "b" give a row of two fields and a row of one.
        const char sep = text[i++];
        if (sep == '\n') {
            rows.push_back(std::move(row));
            row.clear();
            if (i >= n) break;
        } else if (i >= n) {
            break;  // a "," at the very end adds no empty field
        }
    }
    if (!row.empty()) rows.push_back(std::move(row));
    // Blank lines arrive as rows with one empty field. A row written as just "" looks the same and
    // goes too.
    std::erase_if(rows, [](const std::vector<std::string>& r) { return r.size() == 1 && r[0].empty(); });
    return rows;
}

// Returns shares that add up to 1, so "10 30" becomes 0.25 and 0.75. No value means that the
// columns keep their default widths, as they do for "auto".
std::optional<std::vector<double>> rst_widths_option(const std::vector<RstOption>& options) {
    const RstOption* option = nullptr;
    for (const RstOption& o : options)
        if (o.name == "widths") {
            option = &o;
            break;
        }
    if (option == nullptr) return std::nullopt;
    const std::string_view v = trim(option->value);
    if (v.empty() || v == "auto") return std::nullopt;
    std::vector<double> numbers;
    std::size_t k = 0;
    while (k < v.size()) {
        std::size_t e = k;
        while (e < v.size() && v[e] != ',' && v[e] != ' ' && v[e] != '\t') ++e;
        const std::string_view piece = v.substr(k, e - k);
        // Steps over the separator as well. Several in a row, as in "10, 30", produce empty
        // pieces, which are skipped.
        k = e + 1;
        if (piece.empty()) continue;
        const char* first = piece.data();
        // std::from_chars does not accept a leading plus sign.
        if (*first == '+') ++first;
        double value = 0;
        const auto [end, ec] = std::from_chars(first, piece.data() + piece.size(), value);
        // Only finite positive widths count; anything else voids the option.
        if (ec != std::errc() || end != piece.data() + piece.size()) continue;
        if (!std::isfinite(value) || value <= 0) return std::nullopt;
        numbers.push_back(value);
    }
    if (numbers.empty()) return std::nullopt;
    double sum = 0;
    for (double x : numbers) sum += x;
    // Finite widths can still add up to infinity, and dividing by that would turn the shares into
    // 0.
    if (!(sum > 0) || !std::isfinite(sum)) return std::nullopt;
    for (double& x : numbers) x /= sum;
    return numbers;
}

// The head is made of the rows of the `header` option followed by the first `header-rows` rows of
// the data. The widest row of head and body sets the number of columns.
void build_rst_csv_table(RstState& state, std::string_view argument, const std::vector<RstOption>& options,
                         const LineList& content, Blocks& out) {
    const std::optional<std::vector<double>> widths = rst_widths_option(options);
    std::vector<std::vector<std::string>> data = parse_rst_csv(join_lines(content));
    std::vector<std::vector<std::string>> head_fields;
    for (const RstOption& o : options)
        if (o.name == "header") {
            head_fields = parse_rst_csv(o.value);
            break;
        }
    // More header rows than there are data rows make the whole data the head; the limit also keeps
    // the erase below in range.
    const std::size_t h = static_cast<std::size_t>(std::min<std::uint64_t>(rst_header_rows_option(options), data.size()));
    for (std::size_t k = 0; k < h; ++k) head_fields.push_back(std::move(data[k]));
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(h));
    std::size_t columns = 0;
    std::uint64_t written = 0;
    for (const auto& r : head_fields) columns = std::max(columns, r.size()), written += r.size();
    for (const auto& r : data) columns = std::max(columns, r.size()), written += r.size();
    if (columns == 0) return;
    // The padding is told how many cells the source itself wrote, counted before a row is filled
    // up.
    TablePadding padding(state.shared->table_padding, written);
    auto cells_of = [&](std::vector<std::vector<std::string>>& rows) {
        std::vector<std::vector<Cell>> out_rows;
        for (std::vector<std::string>& r : rows) {
            std::vector<Cell> cells;
            for (std::string& field : r) {
                Cell cell;
                if (!field.empty()) cell.blocks.push_back(Block::Plain{parse_rst_trimmed_inlines(state, field)});
                cells.push_back(std::move(cell));
            }
            padding.fill(cells, columns);
            out_rows.push_back(std::move(cells));
        }
        return out_rows;
    };
    // The head is converted first, so its text is parsed, and its short rows are filled, before
    // those of the body.
    std::vector<std::vector<Cell>> head = cells_of(head_fields);
    std::vector<std::vector<Cell>> body = cells_of(data);
    out.push_back(directive_table(state, argument, widths, std::move(head), std::move(body), columns));
}

// The content is parsed as ordinary blocks. An item of an outer bullet list is a row and the items
// of the bullet lists within it are its cells, while other blocks are passed over. Two outer items
// holding "- a", "- b" and "- c" give a row of two cells and a row of one, and so two columns.
void build_rst_list_table(RstState& state, std::string_view argument, const std::vector<RstOption>& options,
                          const LineList& content, Blocks& out) {
    const std::optional<std::vector<double>> widths = rst_widths_option(options);
    Blocks blocks = parse_rst_blocks(state, content);
    std::vector<std::vector<Cell>> rows;
    std::size_t columns = 0;
    for (Block& b : blocks) {
        Block::BulletList* list = b.get_if<Block::BulletList>();
        if (list == nullptr) continue;
        for (Blocks& item : list->items) {
            std::vector<Cell> row;
            for (Block& inner : item) {
                Block::BulletList* cells = inner.get_if<Block::BulletList>();
                if (cells == nullptr) continue;
                for (Blocks& cell_blocks : cells->items) {
                    Cell cell;
                    if (cell_blocks.size() == 1)
                        if (Block::Paragraph* p = cell_blocks[0].get_if<Block::Paragraph>())
                            cell_blocks[0] = Block::Plain{std::move(p->content)};
                    cell.blocks = std::move(cell_blocks);
                    row.push_back(std::move(cell));
                }
            }
            columns = std::max(columns, row.size());
            rows.push_back(std::move(row));
        }
    }
    if (columns == 0) return;
    // Counted before the rows are filled, so that only cells from the source are included.
    std::uint64_t written = 0;
    for (const std::vector<Cell>& row : rows) written += row.size();
    TablePadding padding(state.shared->table_padding, written);
    for (std::vector<Cell>& row : rows) padding.fill(row, columns);
    // Limited to the number of rows, which keeps the iterators below within range; all rows may
    // then end up in the head.
    const std::size_t h = static_cast<std::size_t>(std::min<std::uint64_t>(rst_header_rows_option(options), rows.size()));
    std::vector<std::vector<Cell>> head(std::make_move_iterator(rows.begin()),
                                        std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(h)));
    std::vector<std::vector<Cell>> body(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(h)),
                                        std::make_move_iterator(rows.end()));
    out.push_back(directive_table(state, argument, widths, std::move(head), std::move(body), columns));
}

}  // namespace varne::rst
