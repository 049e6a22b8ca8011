// Simple and multiline text tables: row and line services and the two table layouts.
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

void append_row_lines(std::vector<std::string>& out, std::vector<std::string> lines) {
    for (std::string& line : lines) out.push_back(std::move(line));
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
    const std::uint64_t used = display_width(text);
    const std::size_t gap = used < width ? static_cast<std::size_t>(width - used) : 0;
    std::string out;
    out.reserve(text.size() + gap);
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

std::vector<std::string> render_table_row_lines(std::span<const std::vector<std::string>> cells,
                                                std::span<const std::uint64_t> widths,
                                                std::span<const Alignment> alignments) {
    std::size_t height = 1;
    for (const std::vector<std::string>& cell : cells) height = std::max(height, cell.size());
    std::vector<std::string> lines;
    lines.reserve(height);
    for (std::size_t i = 0; i < height; ++i) {
        std::string line;
        for (std::size_t k = 0; k < cells.size(); ++k) {
            const std::string_view text = i < cells[k].size() ? std::string_view(cells[k][i]) : std::string_view();
            std::string padded = pad_to_width(text, at_or_zero(widths, k), at_or_default(alignments, k));
            if (k > 0) line.push_back(' ');
            if (k + 1 == cells.size()) {
                line += unicode::trim_white_space_end(padded);
            } else {
                line += padded;
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string single_line_row_lines(std::span<const std::string> cells, std::span<const std::uint64_t> widths,
                                  std::span<const Alignment> alignments) {
    std::vector<std::vector<std::string>> one_line;
    one_line.reserve(cells.size());
    for (const std::string& cell : cells) one_line.push_back({cell});
    return std::move(render_table_row_lines(one_line, widths, alignments).front());
}

std::vector<std::vector<std::string>> wrap_table_cells(std::span<const FillPieces> cells,
                                                       std::span<const std::uint64_t> widths) {
    std::vector<std::vector<std::string>> out;
    out.reserve(cells.size());
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const std::uint64_t width = k < widths.size() ? std::max<std::uint64_t>(widths[k], 1) : 1;
        out.push_back(fill_pieces_to_lines(cells[k], width));
    }
    return out;
}

void render_table_rows(std::span<const std::vector<FillPieces>> rows, std::span<const std::uint64_t> widths,
                       std::span<const Alignment> alignments, std::vector<std::string>& out) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
        append_row_lines(out, render_table_row_lines(wrap_table_cells(rows[r], widths), widths, alignments));
        if (r + 1 < rows.size() || rows.size() == 1) out.emplace_back();
    }
}

std::string indent_table_lines(std::span<const std::string> lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.push_back('\n');
        if (lines[i].empty()) continue;
        out += "  ";
        out += lines[i];
    }
    return out;
}

// --- Tables ---

std::string layout_simple_table(std::span<const Alignment> alignments, std::span<const TableRowTexts> head,
                                std::span<const TableRowTexts> body, bool readable_alignment) {
    const std::size_t n = alignments.size();
    const bool has_header = std::any_of(head.begin(), head.end(), [](const TableRowTexts& row) {
        return std::any_of(row.begin(), row.end(), [](const std::string& text) { return !text.empty(); });
    });
    std::vector<std::uint64_t> widths(n, 0);
    auto widen = [&](std::span<const TableRowTexts> rows) {
        for (const TableRowTexts& row : rows) {
            for (std::size_t k = 0; k < n && k < row.size(); ++k) {
                widths[k] = std::max<std::uint64_t>(widths[k], display_width(row[k]) + 2);
            }
        }
    };
    widen(head);
    widen(body);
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

    std::vector<std::string> lines;
    lines.reserve(head.size() + body.size() + 2);
    if (has_header) {
        for (const TableRowTexts& row : head) lines.push_back(single_line_row_lines(row, widths, alignments));
        lines.push_back(rule);
        for (const TableRowTexts& row : body) lines.push_back(single_line_row_lines(row, widths, alignments));
    } else {
        lines.push_back(rule);
        for (const TableRowTexts& row : body) lines.push_back(single_line_row_lines(row, widths, alignments));
        lines.push_back(rule);
    }
    return indent_table_lines(lines);
}

std::string layout_multiline_table(const Table& table, std::span<const TableRowPieces> head,
                                   std::span<const TableRowPieces> body, std::uint64_t available_width) {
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
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double fraction = relative_width_fraction(table.column_specs[k]);
        if (fraction > 0.0) {
            const std::int64_t share = floor_to_int64(fraction * static_cast<double>(shared));
            widths[k] = std::max<std::uint64_t>(share > 0 ? static_cast<std::uint64_t>(share) : 0, extents[k].word + 2);
        } else {
            widths[k] = extents[k].line + 2;
        }
        total += widths[k];
    }
    const std::string full_rule(static_cast<std::size_t>(n > 0 ? total + n - 1 : 0), '-');
    const std::string column_rule = dashed_rule_line(widths);

    std::vector<std::string> lines;
    if (has_header) {
        lines.push_back(full_rule);
        for (const TableRowPieces& row : head) {
            append_row_lines(lines, render_table_row_lines(wrap_table_cells(row, widths), widths, alignments));
        }
        lines.push_back(column_rule);
        render_table_rows(body, widths, alignments, lines);
        lines.push_back(full_rule);
    } else {
        lines.push_back(column_rule);
        render_table_rows(body, widths, alignments, lines);
        lines.push_back(column_rule);
    }
    return indent_table_lines(lines);
}

}  // namespace varne
