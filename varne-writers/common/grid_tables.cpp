// Grid tables: row layout, column widths, the cell pipeline and the drawing of borders and rules.
#include "varne-writers/common/grid_tables.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "varne-core/unicode.h"
#include "varne-writers/common/text_layout.h"
#include "varne-writers/common/text_tables.h"
#include "varne-writers/common/writer_text.h"

namespace varne {

namespace {

// Stands for a slot no cell covers yet. render_grid_table replaces what is left of it with filler
// cells before drawing, because append_text_line uses the owner as an index into `cells` without a
// test.
constexpr std::size_t kNoCell = static_cast<std::size_t>(-1);

// A span of 0 or below counts as 1; converted directly, a negative one would become a huge
// unsigned number.
std::uint64_t span_of(std::int32_t span) noexcept { return span > 1 ? static_cast<std::uint64_t>(span) : 1; }

// Compares in 64 bits before narrowing, so a span beyond size_t is cut to the room and not to its
// low bits: span 5 with room 2 gives 2.
std::size_t clipped(std::uint64_t span, std::size_t room) noexcept {
    return span < room ? static_cast<std::size_t>(span) : room;
}

// Saturates, since a value above the signed maximum would turn negative and make a very wide total
// look like no room at all.
std::int64_t to_int64(std::uint64_t x) noexcept {
    return x > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(x);
}

// Brings a signed difference back to a width: when borders take more than the total, the result is
// 0 and not a wrapped-around unsigned value.
std::uint64_t nonnegative(std::int64_t x) noexcept { return x > 0 ? static_cast<std::uint64_t>(x) : 0; }

std::uint64_t width_at(std::span<const std::uint64_t> widths, std::size_t j) noexcept {
    return j < widths.size() ? widths[j] : 0;
}

// Keeps empty lines: "a\n\nb" gives three lines and "a\n" gives "a" and an empty one. Empty text
// gives no line at all; its row still gets a text line because row heights start at 1.
std::vector<std::string> split_cell_lines(const std::string& text) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The widest line, and the widest run of characters that are not white space.
struct LineExtent {
    std::uint64_t natural = 0;
    std::uint64_t minimum = 0;
};

// Counts in display columns, not bytes. The line "ab cde" has natural width 6 and minimum width 3;
// over several lines the larger value wins for either field.
LineExtent measure_lines(const std::vector<std::string>& lines) {
    LineExtent extent;
    for (const std::string& line : lines) {
        extent.natural = std::max<std::uint64_t>(extent.natural, display_width(line));
        std::size_t word_start = 0;
        std::size_t pos = 0;
        while (pos < line.size()) {
            const unicode::Decoded d = unicode::decode_utf8(line, pos);
            if (unicode::is_white_space(d.code_point)) {
                // With white space at the start of a line or after other white space the run is
                // empty, and there is nothing to measure.
                if (pos > word_start) {
                    extent.minimum = std::max<std::uint64_t>(
                        extent.minimum, display_width(std::string_view(line).substr(word_start, pos - word_start)));
                }
                word_start = pos + d.length;
            }
            pos += d.length;
        }
        // The last word of a line has no white space behind it to trigger the measurement in the
        // loop.
        if (pos > word_start) {
            extent.minimum = std::max<std::uint64_t>(extent.minimum,
                                                     display_width(std::string_view(line).substr(word_start)));
        }
    }
    return extent;
}

// Rounds up without computing a + b - 1, which could overflow: 7 over 3 gives 3. `b` must not be
// 0; the callers pass a placement's column count, which is at least 1.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) noexcept { return a / b + (a % b != 0 ? 1 : 0); }

// --- Drawing ---

struct PlacedCell {
    const std::vector<std::string>* lines = nullptr;  // null: a filler for a free slot
    // Counted over the whole table, not within the section. The cell's text is written from this
    // row on, in this row only.
    std::size_t first_row = 0;
    std::size_t start = 0;
    std::size_t count = 1;
};

// The working data of one render_grid_table call.
struct GridDrawing {
    // Keeps a reference to the table, and the placed cells point into its lines, so the table must
    // outlive the drawing and stay unchanged.
    explicit GridDrawing(const GridTable& t) : table(t) {}

    const GridTable& table;
    std::size_t columns = 0;
    std::size_t rows = 0;
    std::vector<PlacedCell> cells;
    std::vector<std::size_t> owners;  // rows x columns, the index of the cell covering each slot
    std::vector<GridSection> sections;
    std::vector<std::size_t> heights;
    // Per section and inner boundary i (1 .. columns-1): whether some row of the section has a
    // cell edge there.
    std::vector<char> section_edges[3];

    std::size_t owner(std::size_t row, std::size_t column) const noexcept { return owners[row * columns + column]; }
    // `i` must lie in 1 .. columns-1: boundary 0 has no column before it, and i - 1 would wrap
    // around.
    bool edge_in_row(std::size_t row, std::size_t i) const noexcept {
        return owner(row, i - 1) != owner(row, i);
    }
    // Dereferences `alignments`, so it may be called only when the table has them; callers reach
    // it only with `marks` set, which implies that. A list shorter than the columns reads as
    // Default for the rest.
    Alignment alignment(std::size_t column) const noexcept {
        const auto& a = *table.alignments;
        return column < a.size() ? a[column] : Alignment::Default;
    }
};

// Gives each cell the first free slot of its row, stepping over slots that cells from rows above
// already own. Row numbers continue from the size of `sections`, so the sections must be placed in
// the order head, body, foot, with `owners` already sized for all rows.
void place_section(GridDrawing& d, const std::vector<GridRowCells>& rows, GridSection section) {
    const std::size_t first = d.sections.size();
    const std::size_t end = first + rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::size_t r = first + i;
        d.sections.push_back(section);
        std::size_t c = 0;
        for (const RenderedGridCell& cell : rows[i]) {
            while (c < d.columns && d.owner(r, c) != kNoCell) ++c;
            // No free column is left in this row, so this cell and those after it are not drawn.
            if (c >= d.columns) break;
            // A span of 4 starting at column 1 of 3 columns becomes 2.
            const std::size_t k = clipped(std::max<std::uint64_t>(cell.column_span, 1), d.columns - c);
            // Cut at the section's last row, so a cell does not reach into the next section.
            // render_grid_separator relies on this: a rule between sections is drawn across all
            // columns.
            const std::size_t h = clipped(std::max<std::uint64_t>(cell.row_span, 1), end - r);
            const std::size_t g = d.cells.size();
            d.cells.push_back({&cell.lines, r, c, k});
            for (std::size_t rr = r; rr < r + h; ++rr) {
                std::fill_n(d.owners.begin() + static_cast<std::ptrdiff_t>(rr * d.columns + c), k, g);
            }
            c += k;
        }
    }
}

// Whether a "+" belongs at inner boundary i of rule line r.
bool grid_boundary_is_junction(const GridDrawing& d, std::size_t r, std::size_t i, bool marks) {
    // A ":" at the end of the column before or at the start of the column after needs a "+" next
    // to it, even where no cell edge meets the rule, so that the mark can be told to belong to its
    // column.
    if (marks) {
        const Alignment before = d.alignment(i - 1);
        const Alignment after = d.alignment(i);
        if (before == Alignment::Right || before == Alignment::Center || after == Alignment::Left ||
            after == Alignment::Center) {
            return true;
        }
    }
    if (r < d.rows) {
        // Above the first row of a section, an edge in whichever row of that section counts;
        // elsewhere only the row directly below does. If a body opens with a cell over two columns
        // and its second row has two cells, the rule above the body still shows a "+" at boundary
        // 1.
        const bool opens_section = r == 0 || d.sections[r - 1] != d.sections[r];
        if (opens_section ? d.section_edges[static_cast<std::size_t>(d.sections[r])][i] != 0 : d.edge_in_row(r, i)) {
            return true;
        }
    }
    // The row above counts by its own edges alone, and the top rule has no row above.
    return r > 0 && d.edge_in_row(r - 1, i);
}

// Rule line r: above the first row (0), between rows r-1 and r, or below the last row (rows).
std::string render_grid_separator(const GridDrawing& d, std::size_t r) {
    const std::size_t n = d.columns;
    // "=" is used where the section changes and below a table whose last row is a head or foot
    // row. The top rule keeps "-".
    char fill = '-';
    if (r > 0 && r < d.rows) {
        fill = d.sections[r - 1] == d.sections[r] ? '-' : '=';
    } else if (r == d.rows) {
        fill = d.sections[r - 1] == GridSection::Body ? '-' : '=';
    }
    // A table of head rows alone gets no marks: its top rule has a head below it, and its bottom
    // rule is not between two rows.
    const bool marks = d.table.alignments.has_value() &&
                       ((r == 0 && d.table.head_rows.empty()) ||
                        (r > 0 && r < d.rows && d.sections[r - 1] == GridSection::Head &&
                         d.sections[r] != GridSection::Head));
    // The same owner above and below means a cell spans across this rule line, and the column is
    // left blank there. Fillers own a single slot each, so a rule is drawn between two of them.
    auto drawn = [&](std::size_t j) { return r == 0 || r == d.rows || d.owner(r - 1, j) != d.owner(r, j); };

    std::string line;
    line.push_back(drawn(0) ? '+' : '|');
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t width = static_cast<std::size_t>(d.table.column_widths[j]);
        if (drawn(j)) {
            const std::size_t at = line.size();
            line.append(width, fill);
            // With width 0 nothing was appended, so line[at] would lie past the end and
            // line.back() would overwrite the border. At width 1 a centered column's two marks
            // fall on the same character.
            if (marks && width > 0 && j < d.table.alignments->size()) {
                const Alignment a = (*d.table.alignments)[j];
                if (a == Alignment::Left || a == Alignment::Center) line[at] = ':';
                if (a == Alignment::Right || a == Alignment::Center) line.back() = ':';
            }
        } else {
            line.append(width, ' ');
        }
        if (j + 1 == n) {
            line.push_back(drawn(j) ? '+' : '|');
        } else {
            const bool junction = grid_boundary_is_junction(d, r, j + 1, marks);
            // If the rule is drawn on at least one side, it runs up to the boundary: "+" at a
            // junction, otherwise the fill goes on. With spanning cells on both sides, "|"
            // separates two different cells, and a blank lies inside one cell covering both
            // columns.
            if (drawn(j) || drawn(j + 1)) {
                line.push_back(junction ? '+' : fill);
            } else {
                line.push_back(junction ? '|' : ' ');
            }
        }
    }
    return line;
}

// Widens the last column a cell covers by what its widest rendered line lacks: a word wider than
// its measure (a list item's indent before it) would otherwise run into the border.
void widen_to_rendered_lines(std::span<const std::vector<GridCellPlacement>> placements,
                             const std::vector<GridRowCells>& rows, std::vector<std::uint64_t>& widths) {
    // Works on content widths, so it must run before the 2 for the spaces is added. Widths change
    // in place, and cells visited later already profit from a column widened earlier.
    const std::size_t n = widths.size();
    for (std::size_t i = 0; i < rows.size() && i < placements.size(); ++i) {
        for (std::size_t p = 0; p < rows[i].size() && p < placements[i].size(); ++p) {
            const GridCellPlacement& place = placements[i][p];
            // Without this, n - place.start below would wrap around.
            if (place.start >= n) continue;
            const std::size_t last = place.start + std::min(std::max<std::size_t>(place.count, 1), n - place.start);
            // Each inner boundary a spanning cell covers gives it 3 more characters: a space, the
            // border and a space. Columns of 4 and 5 offer 12, so a line of 15 adds 3 to the
            // second one.
            std::uint64_t room = 3 * (last - place.start - 1);
            for (std::size_t j = place.start; j < last; ++j) room += widths[j];
            std::uint64_t widest = 0;
            for (const std::string& line : rows[i][p].lines) {
                widest = std::max<std::uint64_t>(widest, display_width(line));
            }
            if (widest > room) widths[last - 1] += widest - room;
        }
    }
}

// Walks from cell to cell, not column to column, so a cell over several columns is written once
// without inner borders. Rows below the first of a row-spanning cell, lines past the cell's last
// one and fillers get blanks.
void append_text_line(const GridDrawing& d, std::size_t r, std::size_t t, std::string& out) {
    std::size_t c = 0;
    while (c < d.columns) {
        const PlacedCell& cell = d.cells[d.owner(r, c)];
        const std::size_t last = std::min(cell.start + cell.count, d.columns);
        // column_widths already includes the spaces around the content, so an inner boundary adds
        // just 1 here, not the 3 counted for content widths.
        std::uint64_t width = cell.count - 1;
        for (std::size_t j = cell.start; j < last; ++j) width += d.table.column_widths[j];
        std::string_view text;
        if (cell.lines != nullptr && cell.first_row == r && t < cell.lines->size()) text = (*cell.lines)[t];
        out += "| ";
        out += text;
        // The 2 stands for the blank before and the blank after the text. A cell over two columns
        // of 5 is 11 wide; the text "abc" uses 5 of it and gets 6 blanks of padding. Text wider
        // than the cell gets none and pushes the border to the right, which
        // widen_to_rendered_lines prevents in the full pipeline.
        const std::uint64_t used = display_width(text) + 2;
        if (width > used) out.append(static_cast<std::size_t>(width - used), ' ');
        out.push_back(' ');
        c = cell.start + cell.count;
    }
    out.push_back('|');
}

}  // namespace

std::vector<std::vector<GridCellPlacement>> layout_grid_rows(std::span<const Row* const> rows,
                                                             std::size_t column_count, TablePadding& padding) {
    std::vector<std::vector<GridCellPlacement>> out(rows.size());
    // Shared by all rows of the call, so what a spanning cell covers carries over to later rows
    // and the rows must be visited in order. Calling once per section keeps spans inside it.
    CoveredRows covered(padding, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (const RowSlot& slot : place_row_cells(covered, rows[i]->cells, column_count))
            if (!slot.empty()) out[i].push_back({slot.column, slot.span, slot.row_span});
    }
    // Empty slots were skipped, so entry p of a row belongs to cell p of that row; the measuring
    // and rendering loops index both lists with the same p.
    return out;
}

std::size_t placed_grid_width(std::span<const std::vector<GridCellPlacement>> placements, std::size_t column_count) {
    std::size_t width = column_count;
    // Placements run from left to right, so the last one of a row reaches furthest. With 3
    // columns, a last cell starting at 3 with count 1 gives 4.
    for (const std::vector<GridCellPlacement>& row : placements)
        if (!row.empty()) width = std::max(width, row.back().start + row.back().count);
    return width;
}

std::vector<std::uint64_t> compute_grid_column_widths(std::span<const ColumnSpec> specs,
                                                      std::span<const std::uint64_t> natural_widths,
                                                      std::span<const std::uint64_t> minimum_widths,
                                                      std::span<const GridCellPlacement> spanning,
                                                      std::size_t column_count, std::uint64_t total_width,
                                                      WrapMode wrap) {
    const std::size_t n = column_count;
    const double total = static_cast<double>(total_width);
    // Columns past the specifications, as they arise when the layout widens the grid, have
    // fraction 0 and count as not relative.
    auto fraction = [&](std::size_t j) { return j < specs.size() ? relative_width_fraction(specs[j]) : 0.0; };
    auto natural = [&](std::size_t j) { return width_at(natural_widths, j); };
    auto minimum = [&](std::size_t j) { return width_at(minimum_widths, j); };
    std::vector<std::uint64_t> widths(n, 0);

    // One column with room for its borders switches the whole table to relative widths. At a total
    // of 72, a fraction of 0.5 gives 36 - 3 = 33 and qualifies, while 0.05 gives 3 - 3 = 0 and
    // does not.
    bool relative = false;
    for (std::size_t j = 0; j < n && !relative; ++j) {
        const double f = fraction(j);
        relative = f > 0.0 && floor_to_int64(f * total) - 3 > 0;
    }
    if (relative) {
        for (std::size_t j = 0; j < n; ++j) {
            const double f = fraction(j);
            // The 3 is the column's border and two spaces. A relative column whose share is
            // smaller than that falls back to its minimum width; a column without a fraction takes
            // its natural width whatever the total.
            widths[j] = f > 0.0 ? std::max(nonnegative(floor_to_int64(f * total) - 3), minimum(j)) : natural(j);
        }
        for (const GridCellPlacement& p : spanning) {
            double sum = 0.0;
            // The inner test keeps n - p.start from wrapping; a placement past the columns gets an
            // empty range.
            const std::size_t end = p.start + std::min(p.count, n > p.start ? n - p.start : 0);
            for (std::size_t j = p.start; j < end; ++j) sum += fraction(j);
            const std::int64_t t = floor_to_int64(sum * total);
            const auto k = static_cast<std::int64_t>(std::max<std::size_t>(p.count, 1));
            // The joint share is divided by the span, the remainder is added and 1 taken off. Two
            // columns of 0.25 at total 72 share 36, so each is raised to at least 17 from the 15
            // it gets alone. Widths are only raised here.
            const std::uint64_t least = nonnegative(t / k + t % k - 1);
            for (std::size_t j = p.start; j < end; ++j) widths[j] = std::max(widths[j], least);
        }
        return widths;
    }
    if (wrap == WrapMode::None) {
        for (std::size_t j = 0; j < n; ++j) widths[j] = natural(j);
        return widths;
    }

    // The columns share what the borders and the spaces around the content leave. Each round
    // fixes the columns that fit in an equal share at their natural width; when none does, the
    // rest take the share (or their minimum). A round fixes only columns narrower than every
    // column still open, so taking them in order of natural width visits each column once.
    std::uint64_t available = nonnegative(to_int64(total_width) - 1 - 3 * static_cast<std::int64_t>(n));
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return natural(a) < natural(b); });
    // For a total of 40 and three columns, 40 - 1 - 9 = 30 is available. With natural widths 5, 20
    // and 30 the first share is 10, which fixes the 5 and leaves 25; the next share is 12, which
    // neither remaining column fits, so both get 12 unless their minimum is larger.
    std::size_t next = 0;
    while (next < n) {
        const std::uint64_t share = available / (n - next);
        const std::size_t round_start = next;
        // `share` stays the same during a round; what narrow columns leave over is spread only
        // when the next round divides again.
        while (next < n && natural(order[next]) <= share) {
            widths[order[next]] = natural(order[next]);
            available -= std::min(available, natural(order[next]));
            ++next;
        }
        // No column fitted, so further rounds would yield the same share; giving the rest their
        // widths here is also what ends the outer loop.
        if (next == round_start) {
            for (; next < n; ++next) widths[order[next]] = std::max(share, minimum(order[next]));
        }
    }
    return widths;
}

// Order matters: place the sections, fill the free slots, then derive heights and section edges
// from the finished owners, and only then draw.
std::string render_grid_table(const GridTable& table) {
    GridDrawing d(table);
    d.columns = table.column_widths.size();
    d.rows = table.head_rows.size() + table.body_rows.size() + table.foot_rows.size();
    // The drawing code reads column 0 and the row above the last rule without a test, so it needs
    // at least one of each.
    if (d.columns == 0 || d.rows == 0) return {};
    d.owners.assign(d.rows * d.columns, kNoCell);
    d.sections.reserve(d.rows);
    place_section(d, table.head_rows, GridSection::Head);
    place_section(d, table.body_rows, GridSection::Body);
    place_section(d, table.foot_rows, GridSection::Foot);
    for (std::size_t r = 0; r < d.rows; ++r) {
        for (std::size_t c = 0; c < d.columns; ++c) {
            std::size_t& slot = d.owners[r * d.columns + c];
            if (slot != kNoCell) continue;
            // Each free slot becomes a cell of its own. Left as kNoCell, two free neighbors would
            // compare equal and lose the border between them.
            slot = d.cells.size();
            d.cells.push_back({nullptr, r, c, 1});
        }
    }
    d.heights.assign(d.rows, 1);
    for (const PlacedCell& cell : d.cells) {
        // A row-spanning cell counts with its full height in its first row, matching
        // append_text_line, which writes all of its text there.
        if (cell.lines != nullptr) d.heights[cell.first_row] = std::max(d.heights[cell.first_row], cell.lines->size());
    }
    // One entry more than the inner boundaries need, so that boundary i is index i.
    for (std::vector<char>& edges : d.section_edges) edges.assign(d.columns + 1, 0);
    for (std::size_t r = 0; r < d.rows; ++r) {
        std::vector<char>& edges = d.section_edges[static_cast<std::size_t>(d.sections[r])];
        for (std::size_t i = 1; i < d.columns; ++i) {
            if (d.edge_in_row(r, i)) edges[i] = 1;
        }
    }

    std::string out;
    // Each row writes the rule above it and its text lines; the bottom rule follows the loop and
    // ends the text without a line feed.
    for (std::size_t r = 0; r < d.rows; ++r) {
        out += render_grid_separator(d, r);
        for (std::size_t t = 0; t < d.heights[r]; ++t) {
            out.push_back('\n');
            append_text_line(d, r, t, out);
        }
        out.push_back('\n');
    }
    out += render_grid_separator(d, d.rows);
    return out;
}

// Calls render_cell once per placed cell, row by row, since rendering can change the writer's
// state, for instance by recording notes.
std::vector<GridRowCells> render_grid_cells(GridCellWriter& writer, std::span<const Row* const> rows,
                                            std::span<const std::vector<GridCellPlacement>> placements,
                                            std::span<const std::uint64_t> content_widths) {
    const std::size_t n = content_widths.size();
    std::vector<GridRowCells> out(rows.size());
    for (std::size_t i = 0; i < rows.size() && i < placements.size(); ++i) {
        const std::vector<Cell>& cells = rows[i]->cells;
        out[i].reserve(placements[i].size());
        for (std::size_t p = 0; p < placements[i].size() && p < cells.size(); ++p) {
            const GridCellPlacement& place = placements[i][p];
            const std::size_t last = place.start + std::min(place.count, n > place.start ? n - place.start : 0);
            // The borders and spaces inside a spanning cell are usable for its content: over
            // columns of 10 and 8 it is rendered at 3 + 10 + 8 = 21.
            std::uint64_t width = 3 * (std::max<std::size_t>(place.count, 1) - 1);
            for (std::size_t j = place.start; j < last; ++j) width += content_widths[j];
            const Cell& cell = cells[p];
            // The spans come from the placement, not from the cell, so the drawing repeats what
            // the layout decided.
            out[i].push_back({split_cell_lines(writer.render_cell(cell.blocks, width)), span_of(place.row_span),
                              std::max<std::uint64_t>(place.count, 1)});
        }
    }
    return out;
}

// Tests the size up to three times: from the row and column counts, again if placement widened the
// grid, and finally with the real heights and widths. The first two stop before a cell is measured
// or rendered; the last comes after rendering.
std::optional<std::string> render_grid_table_with(GridCellWriter& writer, const Table& table,
                                                  std::uint64_t available_width, bool with_alignments,
                                                  TablePaddingAllowance& allowance) {
    std::size_t n = table.column_specs.size();
    // Indexed in the order of GridSection: head, body, foot. The placements, measured cells and
    // output lists below use the same index.
    std::vector<const Row*> sections[3];
    for (const Row& row : table.head.rows) sections[0].push_back(&row);
    sections[1] = collect_body_rows(table.bodies);
    for (const Row& row : table.foot.rows) sections[2].push_back(&row);

    // Every row takes a rule line and a text line at least, each of three columns per column
    // and a border: rows of a few cells in a table of many columns are too large to draw before
    // any cell is rendered.
    std::uint64_t row_count = 0;
    // Grows by one per row and one per cell, and later by the bytes of the cell lines, so the size
    // test can set the drawn area against what the table really holds.
    std::uint64_t content = n;
    for (const std::vector<const Row*>& rows : sections) {
        row_count += rows.size();
        for (const Row* row : rows) content += 1 + row->cells.size();
    }
    // For 3 rows and 4 columns this asks for 7 lines of 13 characters.
    if (!padded_layout_fits(2 * row_count + 1, 3 * static_cast<std::uint64_t>(n) + 1, content)) return std::nullopt;

    // The grid widens where cells spanning down push the cells of a row past the columns.
    TablePadding padding(allowance, table_cell_count(table));
    // All three sections draw on the one `padding`, though each is laid out on its own.
    std::vector<std::vector<GridCellPlacement>> placements[3];
    std::size_t placed = n;
    for (int s = 0; s < 3; ++s) {
        placements[s] = layout_grid_rows(sections[s], n, padding);
        placed = std::max(placed, placed_grid_width(placements[s], n));
    }
    if (placed > n) {
        // Everything sized from here on uses the wider count, while column_specs keeps its length;
        // compute_grid_column_widths accepts the difference.
        n = placed;
        if (!padded_layout_fits(2 * row_count + 1, 3 * static_cast<std::uint64_t>(n) + 1, content)) return std::nullopt;
    }

    // Measure every placed cell. While this table is itself being measured, the measured lines
    // are drawn as they are, at the natural widths: rendering its cells again would double the
    // work at every level of nested tables.
    const bool measuring = writer.measuring();
    std::vector<std::uint64_t> natural(n, 0);
    std::vector<std::uint64_t> minimum(n, 0);
    std::vector<GridCellPlacement> spanning;
    std::vector<GridRowCells> measured[3];
    for (int s = 0; s < 3; ++s) {
        measured[s].resize(sections[s].size());
        for (std::size_t i = 0; i < sections[s].size(); ++i) {
            const std::vector<Cell>& cells = sections[s][i]->cells;
            for (std::size_t p = 0; p < placements[s][i].size(); ++p) {
                const GridCellPlacement& place = placements[s][i][p];
                const Cell& cell = cells[p];
                std::vector<std::string> lines = split_cell_lines(writer.measure_cell(cell.blocks));
                const LineExtent extent = measure_lines(lines);
                const std::size_t last = std::min(place.start + place.count, n);
                for (std::size_t j = place.start; j < last; ++j) {
                    // A spanning cell spreads its width evenly, rounded up, without counting the
                    // inner borders: 11 over 2 columns asks for 6 in each.
                    natural[j] = std::max(natural[j], ceil_div(extent.natural, place.count));
                    minimum[j] = std::max(minimum[j], ceil_div(extent.minimum, place.count));
                }
                if (place.count > 1) spanning.push_back(place);
                // The lines may be moved away only now that their extent has been taken.
                if (measuring) {
                    measured[s][i].push_back(
                        {std::move(lines), span_of(place.row_span), std::max<std::uint64_t>(place.count, 1)});
                }
            }
        }
    }

    GridTable grid;
    // While measuring, `available_width` plays no part, and the natural widths already hold every
    // measured line, so the widening below can be left out.
    std::vector<std::uint64_t> widths =
        measuring ? natural
                  : compute_grid_column_widths(table.column_specs, natural, minimum, spanning, n, available_width,
                                               writer.wrap());
    std::vector<GridRowCells>* rendered[3] = {&grid.head_rows, &grid.body_rows, &grid.foot_rows};
    for (int s = 0; s < 3; ++s) {
        *rendered[s] = measuring ? std::move(measured[s]) : render_grid_cells(writer, sections[s], placements[s], widths);
    }
    if (!measuring) {
        // Uses the finished lines, since a renderer may exceed the width it was given. Cells are
        // not rendered again at the wider width.
        for (int s = 0; s < 3; ++s) widen_to_rendered_lines(placements[s], *rendered[s], widths);
    }
    // Turns content widths into the widths GridTable expects, with a space on either side.
    // Rendering and widening take content widths and must come before this.
    for (std::uint64_t& w : widths) w += 2;

    // The drawn size: every row as high as its tallest cell, every line as wide as the columns.
    std::uint64_t line_width = n + 1;
    for (std::uint64_t w : widths) line_width += w;
    // Starts with the rule lines, one above each row and one at the bottom; the loop adds the text
    // lines.
    std::uint64_t lines = row_count + 1;
    for (const std::vector<GridRowCells>* rows : rendered) {
        for (const GridRowCells& row : *rows) {
            // An empty row still takes one text line, the same lower bound render_grid_table uses
            // for its heights.
            std::uint64_t height = 1;
            for (const RenderedGridCell& cell : row) {
                height = std::max<std::uint64_t>(height, cell.lines.size());
                for (const std::string& line : cell.lines) content += line.size();
            }
            lines += height;
        }
    }
    if (!padded_layout_fits(lines, line_width, content)) return std::nullopt;

    grid.column_widths = std::move(widths);
    if (with_alignments) grid.alignments = table_alignments(table);
    return render_grid_table(grid);
}

}  // namespace varne
