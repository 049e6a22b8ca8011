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

bool has_nonempty_word(const TableRowPieces& row) noexcept {
    return std::any_of(row.begin(), row.end(), [](const FillPieces& cell) {
        return std::any_of(cell.begin(), cell.end(), [](const FillPiece& p) { return p.is_word() && !p.text().empty(); });
    });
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
void append_indented_line(std::string& out, bool first, std::string_view line) {
    if (!first) out.push_back('\n');
    if (line.empty()) return;
    out += "  ";
    out += line;
}

// One line of a row over `n` columns: column k's text `text_at(k)` padded to its width and
// alignment, the columns joined by one space, trailing white space removed from the last
// column only; indented by two spaces unless it is empty.
template <class TextAt>
void append_row_line(std::string& out, bool first, std::size_t n, TextAt&& text_at,
                     std::span<const std::uint64_t> widths, std::span<const Alignment> alignments) {
    if (!first) out.push_back('\n');
    const std::size_t start = out.size();
    out += "  ";
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) out.push_back(' ');
        const std::size_t cell = out.size();
        append_padded(out, text_at(k), at_or_zero(widths, k), at_or_default(alignments, k));
        if (k + 1 == n) out.resize(cell + unicode::trim_white_space_end(std::string_view(out).substr(cell)).size());
    }
    if (out.size() == start + 2) out.resize(start);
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

std::uint64_t content_size(std::span<const TableRowTexts> rows) noexcept {
    std::uint64_t size = 0;
    for (const TableRowTexts& row : rows) {
        size += 1 + row.size();
        for (const std::string& text : row) size += text.size();
    }
    return size;
}

std::uint64_t content_size(std::span<const TableRowPieces> rows) noexcept {
    std::uint64_t size = 0;
    for (const TableRowPieces& row : rows) {
        size += 1 + row.size();
        for (const FillPieces& cell : row) {
            for (const FillPiece& piece : cell) size += piece.is_word() ? piece.text().size() : 1;
        }
    }
    return size;
}

}  // namespace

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

std::string layout_compact_pipe_table(std::span<const Alignment> alignments, std::span<const TableRowTexts> head,
                                      std::span<const TableRowTexts> body) {
    const std::size_t n = alignments.size();
    std::string out;
    auto cells_line = [&](std::span<const std::string> row, std::size_t count) {
        out.push_back('|');
        for (std::size_t k = 0; k < count; ++k) {
            out.push_back(' ');
            if (k < row.size()) out += row[k];
            out += " |";
        }
    };
    if (head.empty()) cells_line({}, n);
    for (std::size_t r = 0; r < head.size(); ++r) {
        if (r > 0) out.push_back('\n');
        cells_line(head[r], n);
    }
    out.push_back('\n');
    out += pipe_rule_line(std::vector<std::uint64_t>(n, 2), alignments);
    for (const TableRowTexts& row : body) {
        std::size_t count = std::min(row.size(), n);
        while (count > 1 && row[count - 1].empty()) --count;
        out.push_back('\n');
        cells_line(row, std::max<std::size_t>(count, 1));
    }
    return out;
}

// --- Tables ---

std::optional<std::string> layout_simple_table(std::span<const Alignment> alignments,
                                               std::span<const TableRowTexts> head,
                                               std::span<const TableRowTexts> body, bool readable_alignment) {
    const std::size_t n = alignments.size();
    const bool has_header = std::any_of(head.begin(), head.end(), [](const TableRowTexts& row) {
        return std::any_of(row.begin(), row.end(), [](const std::string& text) { return !text.empty(); });
    });
    // Every column of a table with rows is at least 2 wide, whether or not a row has its cell.
    std::vector<std::uint64_t> widths(n, head.empty() && body.empty() ? 0 : 2);
    auto widen = [&](std::span<const TableRowTexts> rows) {
        for (const TableRowTexts& row : rows) {
            for (std::size_t k = 0; k < n && k < row.size(); ++k) {
                widths[k] = std::max<std::uint64_t>(widths[k], display_width(row[k]) + 2);
            }
        }
    };
    widen(head);
    widen(body);
    const std::uint64_t line_count = has_header ? head.size() + 1 + body.size() : body.size() + 2;
    if (!padded_layout_fits(line_count, padded_line_width(widths), content_size(head) + content_size(body) + n)) {
        return std::nullopt;
    }

    std::string rule = dashed_rule_line(widths);
    const TableRowTexts* first = has_header ? &head.front() : body.empty() ? nullptr : &body.front();
    if (readable_alignment && first != nullptr) {
        // Text flush with both ends of its dashes reads as the default alignment (text after a
        // space cannot be flush with their start).
        rule.clear();
        for (std::size_t k = 0; k < n; ++k) {
            if (k > 0) rule.push_back(' ');
            std::uint64_t run = widths[k];
            const bool by_default = k >= alignments.size() || alignments[k] == Alignment::Default;
            const std::string_view text = k < first->size() ? std::string_view((*first)[k]) : std::string_view();
            if (by_default && !text.empty() && text.front() != ' ') run = display_width(text);
            // A table without a head starts at a line whose first dashes are at least two.
            if (!has_header && k == 0) run = std::max<std::uint64_t>(run, std::min<std::uint64_t>(widths[k], 2));
            rule.append(static_cast<std::size_t>(run), '-');
            rule.append(static_cast<std::size_t>(widths[k] - run), ' ');
        }
        while (!rule.empty() && rule.back() == ' ') rule.pop_back();
    }

    std::string out;
    bool at_start = true;
    auto row_line = [&](const TableRowTexts& row) {
        append_row_line(
            out, at_start, n,
            [&](std::size_t k) { return k < row.size() ? std::string_view(row[k]) : std::string_view(); }, widths,
            alignments);
        at_start = false;
    };
    auto rule_line = [&] {
        append_indented_line(out, at_start, rule);
        at_start = false;
    };
    if (has_header) {
        for (const TableRowTexts& row : head) row_line(row);
        rule_line();
        for (const TableRowTexts& row : body) row_line(row);
    } else {
        rule_line();
        for (const TableRowTexts& row : body) row_line(row);
        rule_line();
    }
    return out;
}

std::optional<std::string> layout_multiline_table(const Table& table, std::span<const TableRowPieces> head,
                                                  std::span<const TableRowPieces> body,
                                                  std::uint64_t available_width, bool readable_columns) {
    const std::size_t n = table.column_specs.size();
    const std::vector<Alignment> alignments = table_alignments(table);
    const bool has_header = std::any_of(head.begin(), head.end(), has_nonempty_word);

    std::vector<CellExtent> extents(n);
    auto measure = [&](std::span<const TableRowPieces> rows) {
        for (const TableRowPieces& row : rows) {
            for (std::size_t k = 0; k < n && k < row.size(); ++k) {
                const CellExtent e = measure_cell_pieces(row[k]);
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
    const std::span<const TableRowPieces> written_head = has_header ? head : std::span<const TableRowPieces>();
    const std::uint64_t fixed_lines = (has_header ? 3 : 2) + (body.size() > 1 ? body.size() - 1 : body.size());
    const std::uint64_t line_width = padded_line_width(widths);
    const std::uint64_t content = content_size(head) + content_size(body) + n;
    if (!padded_layout_fits(fixed_lines + written_head.size() + body.size(), line_width, content)) return std::nullopt;

    // Each cell filled to its column's width (at least 1).
    using WrappedRow = std::vector<std::vector<std::string>>;
    auto wrap = [&](const TableRowPieces& row) {
        WrappedRow cells;
        cells.reserve(row.size());
        for (std::size_t k = 0; k < row.size() && k < n; ++k) {
            cells.push_back(fill_pieces_to_lines(row[k], std::max<std::uint64_t>(widths[k], 1)));
        }
        return cells;
    };
    auto height = [](const WrappedRow& cells) {
        std::size_t h = 1;
        for (const std::vector<std::string>& cell : cells) h = std::max(h, cell.size());
        return h;
    };
    std::vector<WrappedRow> wrapped_head;
    std::vector<WrappedRow> wrapped_body;
    std::uint64_t lines = fixed_lines;
    for (const TableRowPieces& row : written_head) {
        wrapped_head.push_back(wrap(row));
        lines += height(wrapped_head.back());
    }
    for (const TableRowPieces& row : body) {
        wrapped_body.push_back(wrap(row));
        lines += height(wrapped_body.back());
    }
    if (!padded_layout_fits(lines, line_width, content)) return std::nullopt;

    std::string out;
    bool at_start = true;
    auto rule_line = [&](std::string_view rule) {
        append_indented_line(out, at_start, rule);
        at_start = false;
    };
    auto row_lines = [&](const WrappedRow& cells) {
        const std::size_t h = height(cells);
        for (std::size_t i = 0; i < h; ++i) {
            append_row_line(
                out, at_start, n,
                [&](std::size_t k) {
                    return k < cells.size() && i < cells[k].size() ? std::string_view(cells[k][i]) : std::string_view();
                },
                widths, alignments);
            at_start = false;
        }
    };
    auto body_rows = [&] {
        for (std::size_t r = 0; r < wrapped_body.size(); ++r) {
            row_lines(wrapped_body[r]);
            if (r + 1 < wrapped_body.size() || wrapped_body.size() == 1) rule_line({});
        }
    };
    const std::string column_rule = dashed_rule_line(widths);
    if (has_header) {
        const std::string full_rule(static_cast<std::size_t>(n > 0 ? sum(widths) + n - 1 : 0), '-');
        rule_line(readable_columns ? column_rule : full_rule);
        for (const WrappedRow& row : wrapped_head) row_lines(row);
        rule_line(column_rule);
        body_rows();
        rule_line(full_rule);
    } else {
        rule_line(column_rule);
        body_rows();
        rule_line(column_rule);
    }
    return out;
}

}  // namespace varne
