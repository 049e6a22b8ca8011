// Simple and multiline text tables: row and line services, the bound on padded layouts, pipe
// rows, and the layouts of the simple, multiline and compact pipe tables.
#include "varne-writers/common/text_tables.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "varne-core/unicode.h"

namespace varne {

namespace {

std::uint64_t at_or_zero(std::span<const std::uint64_t> widths, std::size_t k) noexcept {
    return k < widths.size() ? widths[k] : 0;
}

Alignment at_or_default(std::span<const Alignment> alignments, std::size_t k) noexcept {
    return k < alignments.size() ? alignments[k] : Alignment::Default;
}

// The longest line and the longest run of words without a space of a cell's pieces, as the
// filler would lay them out on unlimited lines.
struct CellExtent {
    std::uint64_t line = 0;
    std::uint64_t word = 0;
};

CellExtent measure_cell_pieces(const FillPieces& pieces) {
    CellExtent extent;
    std::uint64_t line = 0;
    std::uint64_t run = 0;
    for (const FillPiece& piece : pieces) {
        switch (piece.kind()) {
            case FillPiece::Kind::Word: {
                const std::uint64_t w = display_width(piece.text());
                line += w;
                run += w;
                break;
            }
            case FillPiece::Kind::Space:
            case FillPiece::Kind::SoftBreak:
                line += 1;
                run = 0;
                break;
            case FillPiece::Kind::LineBreak:
                line = 0;
                run = 0;
                break;
        }
        extent.line = std::max(extent.line, line);
        extent.word = std::max(extent.word, run);
    }
    return extent;
}

// Whether some cell of the rows holds a word with text.
bool has_nonempty_word(const TableCellPieces& rows) {
    FillPieces pieces;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t k = 0; k < rows.cell_count(r); ++k) {
            rows.cell(r, k, pieces);
            if (std::any_of(pieces.begin(), pieces.end(), [](const FillPiece& p) { return p.is_word() && !p.text().empty(); }))
                return true;
        }
    }
    return false;
}

// A padded layout may be this many times the size of its content, plus a fixed allowance that
// keeps every small table padded whatever its shape.
constexpr std::uint64_t kPaddedLayoutFactor = 32;
constexpr std::uint64_t kPaddedLayoutAllowance = 64 * 1024;

void append_padded(std::string& out, std::string_view text, std::uint64_t width, Alignment alignment) {
    const std::uint64_t used = display_width(text);
    const std::size_t gap = used < width ? static_cast<std::size_t>(width - used) : 0;
    switch (alignment) {
        case Alignment::Right:
            out.append(gap, ' ');
            out += text;
            break;
        case Alignment::Center:
            out.append(gap / 2, ' ');
            out += text;
            out.append(gap - gap / 2, ' ');
            break;
        case Alignment::Left:
        case Alignment::Default:
            out += text;
            out.append(gap, ' ');
            break;
    }
}

// One line of a table, indented by two spaces unless it is empty.
void write_indented_line(TableLineSink& out, std::string& scratch, std::string_view line) {
    if (line.empty()) return out.line({});
    scratch.assign("  ");
    scratch += line;
    out.line(scratch);
}

// One line of a row over `n` columns: column k's text `text_at(k)` padded to its width and
// alignment, the columns joined by one space, trailing white space removed from the last
// column only; indented by two spaces unless it is empty. Built in `line`.
template <class TextAt>
void write_row_line(TableLineSink& sink, std::string& out, std::size_t n, TextAt&& text_at,
                    std::span<const std::uint64_t> widths, std::span<const Alignment> alignments) {
    out.assign("  ");
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) out.push_back(' ');
        const std::size_t cell = out.size();
        append_padded(out, text_at(k), at_or_zero(widths, k), at_or_default(alignments, k));
        if (k + 1 == n) out.resize(cell + unicode::trim_white_space_end(std::string_view(out).substr(cell)).size());
    }
    if (out.size() == 2) out.clear();
    sink.line(out);
}

std::uint64_t sum(std::span<const std::uint64_t> widths) noexcept {
    std::uint64_t total = 0;
    for (std::uint64_t w : widths) total += w;
    return total;
}

// The width of a padded line over the columns, with its indentation of two.
std::uint64_t padded_line_width(std::span<const std::uint64_t> widths) noexcept {
    return 2 + sum(widths) + (widths.empty() ? 0 : widths.size() - 1);
}

// A piece in a TableCellPieces buffer: its kind's byte, then for a word the length of its text
// in 7-bit groups (low first, the high bit set on all but the last) and the text.
void append_length(std::string& bytes, std::size_t n) {
    while (n >= 0x80) {
        bytes.push_back(static_cast<char>((n & 0x7F) | 0x80));
        n >>= 7;
    }
    bytes.push_back(static_cast<char>(n));
}

std::size_t read_length(std::string_view bytes, std::size_t& at) noexcept {
    std::size_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(bytes[at++]);
        n |= static_cast<std::size_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return n;
    }
}

}  // namespace

// --- Line sinks and cell stores ---

void TableTextSink::line(std::string_view text) {
    if (!first_) out_.push_back('\n');
    first_ = false;
    out_ += text;
}

void TableTextSink::reserve(std::uint64_t lines, std::uint64_t width) {
    if (lines == 0 || width + 1 > out_.max_size() / lines) return;
    const std::uint64_t wanted = lines * (width + 1);
    if (wanted <= out_.max_size() - out_.size()) out_.reserve(out_.size() + static_cast<std::size_t>(wanted));
}

void TableCellTexts::add(std::string_view text) {
    bytes_ += text;
    cell_ends_.push_back(bytes_.size());
    content_ += text.size();
}

void TableCellTexts::end_row() {
    content_ += 1 + (cell_ends_.size() - (row_ends_.empty() ? 0 : row_ends_.back()));
    row_ends_.push_back(cell_ends_.size());
}

std::string_view TableCellTexts::cell(std::size_t row, std::size_t k) const noexcept {
    const std::size_t index = first_cell(row) + k;
    const std::size_t begin = index == 0 ? 0 : cell_ends_[index - 1];
    return std::string_view(bytes_).substr(begin, cell_ends_[index] - begin);
}

void TableCellPieces::add(std::span<const FillPiece> pieces) {
    for (const FillPiece& piece : pieces) {
        bytes_.push_back(static_cast<char>(piece.kind()));
        if (piece.is_word()) {
            append_length(bytes_, piece.text().size());
            bytes_ += piece.text();
            content_ += piece.text().size();
        } else {
            content_ += 1;
        }
    }
    cell_ends_.push_back(bytes_.size());
}

void TableCellPieces::end_row() {
    content_ += 1 + (cell_ends_.size() - (row_ends_.empty() ? 0 : row_ends_.back()));
    row_ends_.push_back(cell_ends_.size());
}

void TableCellPieces::cell(std::size_t row, std::size_t k, FillPieces& out) const {
    out.clear();
    const std::size_t index = first_cell(row) + k;
    std::size_t at = index == 0 ? 0 : cell_ends_[index - 1];
    const std::size_t end = cell_ends_[index];
    const std::string_view bytes(bytes_);
    while (at < end) {
        switch (static_cast<FillPiece::Kind>(bytes[at++])) {
            case FillPiece::Kind::Word: {
                const std::size_t n = read_length(bytes, at);
                out.push_back(FillPiece::fixed_word(bytes.substr(at, n)));
                at += n;
                break;
            }
            case FillPiece::Kind::Space: out.push_back(FillPiece::space()); break;
            case FillPiece::Kind::SoftBreak: out.push_back(FillPiece::soft_break()); break;
            case FillPiece::Kind::LineBreak: out.push_back(FillPiece::line_break()); break;
        }
    }
}

// --- Table model helpers ---

std::vector<const Row*> collect_body_rows(const std::vector<TableBody>& bodies) {
    std::vector<const Row*> rows;
    for (const TableBody& body : bodies) {
        for (const Row& row : body.head_rows) rows.push_back(&row);
        for (const Row& row : body.body_rows) rows.push_back(&row);
    }
    return rows;
}

const Inlines* table_cell_inlines(const Cell& cell) noexcept {
    if (cell.blocks.empty()) return nullptr;
    const Block& first = cell.blocks.front();
    if (const auto* plain = first.get_if<Block::Plain>()) return &plain->content;
    if (const auto* para = first.get_if<Block::Paragraph>()) return &para->content;
    return nullptr;
}

std::vector<Alignment> table_alignments(const Table& table) {
    std::vector<Alignment> out;
    out.reserve(table.column_specs.size());
    for (const ColumnSpec& spec : table.column_specs) out.push_back(spec.alignment);
    return out;
}

double relative_width_fraction(const ColumnSpec& spec) noexcept {
    if (!spec.width.is_relative()) return 0.0;
    const double f = spec.width.fraction;
    if (!(f > 0.0)) return 0.0;  // negative, zero or NaN
    return std::min(f, 1.0);
}

std::int64_t floor_to_int64(double x) noexcept {
    if (std::isnan(x)) return 0;
    const double f = std::floor(x);
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (f >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
    if (f < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(f);
}

// --- Rows and lines ---

std::string pad_to_width(std::string_view text, std::uint64_t width, Alignment alignment) {
    std::string out;
    append_padded(out, text, width, alignment);
    return out;
}

std::string dashed_rule_line(std::span<const std::uint64_t> widths) {
    std::string out;
    for (std::size_t k = 0; k < widths.size(); ++k) {
        if (k > 0) out.push_back(' ');
        out.append(static_cast<std::size_t>(widths[k]), '-');
    }
    return out;
}

// --- Size of a padded layout ---

bool padded_layout_fits(std::uint64_t lines, std::uint64_t line_width, std::uint64_t content) noexcept {
    constexpr std::uint64_t kMaxContent =
        (std::numeric_limits<std::uint64_t>::max() - kPaddedLayoutAllowance) / kPaddedLayoutFactor;
    const std::uint64_t budget = std::min(content, kMaxContent) * kPaddedLayoutFactor + kPaddedLayoutAllowance;
    return line_width == 0 || lines <= budget / line_width;
}

// --- Pipe rows ---

std::string pipe_row_line(std::span<const std::string> cells, std::span<const std::uint64_t> fillers,
                          std::span<const Alignment> alignments) {
    std::string line = "|";
    for (std::size_t k = 0; k < fillers.size(); ++k) {
        line.push_back(' ');
        append_padded(line, k < cells.size() ? std::string_view(cells[k]) : std::string_view(), fillers[k],
                      at_or_default(alignments, k));
        line += " |";
    }
    return line;
}

std::string pipe_rule_line(std::span<const std::uint64_t> bases, std::span<const Alignment> alignments) {
    std::string line = "|";
    for (std::size_t k = 0; k < bases.size(); ++k) {
        const auto b = static_cast<std::size_t>(bases[k]);
        switch (at_or_default(alignments, k)) {
            case Alignment::Left:
                line.push_back(':');
                line.append(b + 1, '-');
                break;
            case Alignment::Right:
                line.append(b + 1, '-');
                line.push_back(':');
                break;
            case Alignment::Center:
                line.push_back(':');
                line.append(b, '-');
                line.push_back(':');
                break;
            case Alignment::Default:
                line.append(b + 2, '-');
                break;
        }
        line.push_back('|');
    }
    return line;
}

namespace {

// "|", then for each of `count` columns a space, the cell's text (empty past the row's cells)
// and " |".
void append_compact_cells(std::string& out, std::span<const std::string> row, std::size_t count) {
    out.push_back('|');
    for (std::size_t k = 0; k < count; ++k) {
        out.push_back(' ');
        if (k < row.size()) out += row[k];
        out += " |";
    }
}

}  // namespace

void write_compact_pipe_head(std::span<const Alignment> alignments, std::span<const TableRowTexts> head,
                             TableLineSink& out) {
    const std::size_t n = alignments.size();
    std::string line;
    if (head.empty()) {
        append_compact_cells(line, {}, n);
        out.line(line);
    }
    for (const TableRowTexts& row : head) {
        line.clear();
        append_compact_cells(line, row, n);
        out.line(line);
    }
    out.line(pipe_rule_line(std::vector<std::uint64_t>(n, 2), alignments));
}

void compact_pipe_body_line(std::span<const std::string> row, std::size_t columns, std::string& line) {
    std::size_t count = std::min(row.size(), columns);
    while (count > 1 && row[count - 1].empty()) --count;
    line.clear();
    append_compact_cells(line, row, std::max<std::size_t>(count, 1));
}

std::string layout_compact_pipe_table(std::span<const Alignment> alignments, std::span<const TableRowTexts> head,
                                      std::span<const TableRowTexts> body) {
    std::string out;
    TableTextSink sink(out);
    write_compact_pipe_head(alignments, head, sink);
    std::string line;
    for (const TableRowTexts& row : body) {
        compact_pipe_body_line(row, alignments.size(), line);
        sink.line(line);
    }
    return out;
}

// --- Tables ---

bool layout_simple_table(std::span<const Alignment> alignments, const TableCellTexts& head,
                         const TableCellTexts& body, TableLineSink& out, bool readable_alignment) {
    const std::size_t n = alignments.size();
    bool has_header = false;
    for (std::size_t r = 0; r < head.size() && !has_header; ++r) {
        for (std::size_t k = 0; k < head.cell_count(r); ++k) has_header = has_header || !head.cell(r, k).empty();
    }
    // Every column of a table with rows is at least 2 wide, whether or not a row has its cell.
    std::vector<std::uint64_t> widths(n, head.empty() && body.empty() ? 0 : 2);
    auto widen = [&](const TableCellTexts& rows) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t k = 0; k < n && k < rows.cell_count(r); ++k) {
                widths[k] = std::max<std::uint64_t>(widths[k], display_width(rows.cell(r, k)) + 2);
            }
        }
    };
    widen(head);
    widen(body);
    const std::uint64_t line_count = has_header ? head.size() + 1 + body.size() : body.size() + 2;
    if (!padded_layout_fits(line_count, padded_line_width(widths), head.content() + body.content() + n)) return false;
    out.reserve(line_count, padded_line_width(widths));

    std::string rule = dashed_rule_line(widths);
    const TableCellTexts* first = has_header ? &head : body.empty() ? nullptr : &body;
    if (readable_alignment && first != nullptr) {
        // Text flush with both ends of its dashes reads as the default alignment (text after a
        // space cannot be flush with their start).
        rule.clear();
        for (std::size_t k = 0; k < n; ++k) {
            if (k > 0) rule.push_back(' ');
            std::uint64_t run = widths[k];
            const bool by_default = k >= alignments.size() || alignments[k] == Alignment::Default;
            const std::string_view text = k < first->cell_count(0) ? first->cell(0, k) : std::string_view();
            if (by_default && !text.empty() && text.front() != ' ') run = display_width(text);
            // A table without a head starts at a line whose first dashes are at least two.
            if (!has_header && k == 0) run = std::max<std::uint64_t>(run, std::min<std::uint64_t>(widths[k], 2));
            rule.append(static_cast<std::size_t>(run), '-');
            rule.append(static_cast<std::size_t>(widths[k] - run), ' ');
        }
        while (!rule.empty() && rule.back() == ' ') rule.pop_back();
    }

    std::string line;
    auto row_lines = [&](const TableCellTexts& rows) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::size_t cells = rows.cell_count(r);
            write_row_line(
                out, line, n, [&](std::size_t k) { return k < cells ? rows.cell(r, k) : std::string_view(); }, widths,
                alignments);
        }
    };
    if (has_header) {
        row_lines(head);
        write_indented_line(out, line, rule);
        row_lines(body);
    } else {
        write_indented_line(out, line, rule);
        row_lines(body);
        write_indented_line(out, line, rule);
    }
    return true;
}

bool layout_multiline_table(const Table& table, const TableCellPieces& head, const TableCellPieces& body,
                            std::uint64_t available_width, TableLineSink& out, bool readable_columns) {
    const std::size_t n = table.column_specs.size();
    const std::vector<Alignment> alignments = table_alignments(table);
    const bool has_header = has_nonempty_word(head);

    FillPieces pieces;
    std::vector<CellExtent> extents(n);
    auto measure = [&](const TableCellPieces& rows) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t k = 0; k < n && k < rows.cell_count(r); ++k) {
                rows.cell(r, k, pieces);
                const CellExtent e = measure_cell_pieces(pieces);
                extents[k].line = std::max(extents[k].line, e.line);
                extents[k].word = std::max(extents[k].word, e.word);
            }
        }
    };
    measure(head);
    measure(body);

    const std::uint64_t shared = available_width > 0 ? available_width - 1 : 0;
    std::vector<std::uint64_t> widths(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double fraction = relative_width_fraction(table.column_specs[k]);
        if (fraction > 0.0) {
            const std::int64_t share = floor_to_int64(fraction * static_cast<double>(shared));
            widths[k] = std::max<std::uint64_t>(share > 0 ? static_cast<std::uint64_t>(share) : 0, extents[k].word + 2);
        } else {
            widths[k] = extents[k].line + 2;
        }
    }

    // The rules, a line per written row at least, and an empty line after every body row but the
    // last (after a single one too).
    const std::size_t head_rows = has_header ? head.size() : 0;
    const std::uint64_t fixed_lines = (has_header ? 3 : 2) + (body.size() > 1 ? body.size() - 1 : body.size());
    const std::uint64_t line_width = padded_line_width(widths);
    const std::uint64_t content = head.content() + body.content() + n;
    if (!padded_layout_fits(fixed_lines + head_rows + body.size(), line_width, content)) return false;

    // Each cell of a row filled to its column's width (at least 1); its height is that of its
    // tallest cell. The rows are filled once to count the lines and again as they are written.
    using WrappedRow = std::vector<std::vector<std::string>>;
    WrappedRow cells;
    auto wrap = [&](const TableCellPieces& rows, std::size_t r) {
        cells.clear();
        for (std::size_t k = 0; k < rows.cell_count(r) && k < n; ++k) {
            rows.cell(r, k, pieces);
            cells.push_back(fill_pieces_to_lines(pieces, std::max<std::uint64_t>(widths[k], 1)));
        }
        std::size_t h = 1;
        for (const std::vector<std::string>& cell : cells) h = std::max(h, cell.size());
        return h;
    };
    std::uint64_t lines = fixed_lines;
    for (std::size_t r = 0; r < head_rows; ++r) lines += wrap(head, r);
    for (std::size_t r = 0; r < body.size(); ++r) lines += wrap(body, r);
    if (!padded_layout_fits(lines, line_width, content)) return false;
    out.reserve(lines, line_width);

    std::string line;
    auto rule_line = [&](std::string_view rule) { write_indented_line(out, line, rule); };
    auto row_lines = [&](const TableCellPieces& rows, std::size_t r) {
        const std::size_t h = wrap(rows, r);
        for (std::size_t i = 0; i < h; ++i) {
            write_row_line(
                out, line, n,
                [&](std::size_t k) {
                    return k < cells.size() && i < cells[k].size() ? std::string_view(cells[k][i]) : std::string_view();
                },
                widths, alignments);
        }
    };
    auto body_rows = [&] {
        for (std::size_t r = 0; r < body.size(); ++r) {
            row_lines(body, r);
            if (r + 1 < body.size() || body.size() == 1) rule_line({});
        }
    };
    const std::string column_rule = dashed_rule_line(widths);
    if (has_header) {
        const std::string full_rule(static_cast<std::size_t>(n > 0 ? sum(widths) + n - 1 : 0), '-');
        rule_line(readable_columns ? column_rule : full_rule);
        for (std::size_t r = 0; r < head_rows; ++r) row_lines(head, r);
        rule_line(column_rule);
        body_rows();
        rule_line(full_rule);
    } else {
        rule_line(column_rule);
        body_rows();
        rule_line(column_rule);
    }
    return true;
}

}  // namespace varne
