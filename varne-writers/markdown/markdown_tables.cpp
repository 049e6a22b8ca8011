// Tables of the Markdown writer: the choice among the simple, multiline, grid and pipe forms and
// HTML, the pipe table itself, and the caption paragraph of the text forms.
#include <algorithm>
#include <utility>

#include "varne-core/unicode.h"
#include "varne-writers/common/grid_tables.h"
#include "varne-writers/html/html_writer.h"
#include "varne-writers/common/text_tables.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/markdown/markdown_internal.h"
#include "varne-writers/markdown/markdown_writer.h"

namespace varne {

namespace {

bool has_top_level_line_break(const Inlines* content) noexcept {
    return content != nullptr && std::any_of(content->begin(), content->end(),
                                             [](const Inline& i) { return i.is<Inline::LineBreak>(); });
}

// Whether a pipe table can hold the cell: one line of inline text.
bool fits_pipe_cell(const Cell& cell) noexcept {
    if (cell.row_span > 1 || cell.column_span > 1 || cell.blocks.size() > 1) return false;
    if (cell.blocks.empty()) return true;
    const Inlines* content = table_cell_inlines(cell);
    return content != nullptr && !has_top_level_line_break(content);
}

bool rows_fit_pipe_table(const std::vector<Row>& rows) noexcept {
    return std::all_of(rows.begin(), rows.end(), [](const Row& row) {
        return std::all_of(row.cells.begin(), row.cells.end(), fits_pipe_cell);
    });
}

bool fits_pipe_table(const Table& table) noexcept {
    // Head rows after the first have no place in a pipe table; HTML keeps them.
    if (table.head.rows.size() > 1 || !rows_fit_pipe_table(table.head.rows) || !rows_fit_pipe_table(table.foot.rows)) {
        return false;
    }
    return std::all_of(table.bodies.begin(), table.bodies.end(), [](const TableBody& body) {
        return rows_fit_pipe_table(body.head_rows) && rows_fit_pipe_table(body.body_rows);
    });
}

// The caption's pieces, the blocks separated by a hard break, the table's attributes at the end;
// nothing when the caption has no text. `paragraph_start`: the caption begins a paragraph of its
// own, so its first word must not read as a list marker.
std::optional<FillPieces> caption_pieces(MarkdownState& state, const Table& table, bool paragraph_start) {
    const std::string_view hard_break = markdown_detail::hard_break_form(state);
    FillPieces pieces;
    for (const Block& block : table.caption.blocks) {
        if (!pieces.empty()) {
            pieces.push_back(FillPiece::fixed_word(hard_break));
            pieces.push_back(FillPiece::line_break());
        }
        const Inlines* content = markdown_detail::paragraph_content(block);
        if (content == nullptr) continue;
        if (paragraph_start && pieces.empty()) {
            markdown_detail::line_start_pieces(state, *content, pieces);
        } else {
            markdown_inlines_to_pieces(state, *content, pieces);
        }
    }
    // The hard-break marker alone is no caption text.
    const bool has_text = std::any_of(pieces.begin(), pieces.end(), [&](const FillPiece& p) {
        return p.is_word() && !p.text().empty() && p.text().data() != hard_break.data();
    });
    if (!has_text) return std::nullopt;
    if (std::optional<std::string> attributes = table_attribute_block(table.attr)) {
        pieces.push_back(FillPiece::space());
        pieces.push_back(FillPiece::word(std::move(*attributes)));
    }
    return pieces;
}

// The table text and, when there is a caption, an empty line and the caption behind ": ",
// indented by `indent` spaces.
std::string with_caption(MarkdownState& state, const Table& table, std::string text, std::uint64_t indent,
                         std::uint64_t width) {
    const std::optional<FillPieces> pieces = caption_pieces(state, table, false);
    if (!pieces) return text;
    const FillSettings settings = fill_settings(std::max<std::uint64_t>(minus(width, indent), 1), state.wrap);
    std::string filled;
    LineSink sink(filled);
    fill_pieces(sink, *pieces, settings.width, 2, settings.preserve_soft_breaks, false, {});
    const std::string margin(static_cast<std::size_t>(indent), ' ');
    std::string caption = indent_lines(filled, margin + ": ", margin);
    if (text.empty()) return caption;
    text += "\n\n";
    text += caption;
    return text;
}

// A backslash before every vertical bar of a cell, so that none separates cells. The extended
// dialect splits rows around code spans (a run of backticks and the next run of as many), whose
// bars separate nothing and keep what stands before them.
std::string escape_cell_bars(std::string_view line, bool code_spans_kept) {
    std::string escaped;
    escaped.reserve(line.size() + 4);
    // Every run of backticks by (length, start), for finding the next run of a length at once.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    if (code_spans_kept && line.find('`') != std::string_view::npos) {
        for (std::size_t at = line.find('`'); at != std::string_view::npos; at = line.find('`', at)) {
            const std::size_t start = at;
            while (at < line.size() && line[at] == '`') ++at;
            runs.emplace_back(at - start, start);
        }
        std::sort(runs.begin(), runs.end());
    }
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '`' && !runs.empty()) {
            std::size_t run_end = i;
            while (run_end < line.size() && line[run_end] == '`') ++run_end;
            const std::size_t n = run_end - i;
            const auto next = std::lower_bound(runs.begin(), runs.end(), std::pair<std::size_t, std::size_t>(n, run_end));
            if (next != runs.end() && next->first == n) {
                // The next run of as many backticks closes the span.
                const std::size_t close = next->second + n;
                escaped.append(line.substr(i, close - i));
                i = close;
            } else {
                // The rest of the run may still open a shorter span.
                escaped.push_back(c);
                ++i;
            }
            continue;
        }
        if (c == '|') escaped.push_back('\\');
        escaped.push_back(c);
        ++i;
    }
    return escaped;
}

// A reader trims white space around a cell's text, no-break spaces included: those at either end
// of the text are written as character references.
std::string with_edge_nbsp_kept(std::string text) {
    constexpr std::string_view kNbsp = "\u00a0";
    constexpr std::string_view kReference = "&nbsp;";
    if (!text.starts_with(kNbsp) && !text.ends_with(kNbsp)) return text;
    std::size_t begin = 0;
    while (std::string_view(text).substr(begin).starts_with(kNbsp)) begin += kNbsp.size();
    std::size_t end = text.size();
    while (end > begin && std::string_view(text).substr(0, end).ends_with(kNbsp)) end -= kNbsp.size();
    std::string out;
    for (std::size_t i = 0; i < begin; i += kNbsp.size()) out += kReference;
    out.append(text, begin, end - begin);
    for (std::size_t i = end; i < text.size(); i += kNbsp.size()) out += kReference;
    return out;
}

// The pipe-table text of each cell of a row within the columns: its inlines on one line, every
// bar escaped, white space trimmed at both ends.
TableRowTexts pipe_row_cells(MarkdownState& state, const Row& row, std::size_t columns) {
    return table_row_entries<std::string>(row, columns, [&](const Inlines* content) {
        if (content == nullptr) return std::string();
        const std::string line = with_edge_nbsp_kept(render_markdown_inline_line(state, *content));
        return std::string(unicode::trim_white_space(escape_cell_bars(line, !state.gfm_style)));
    });
}

bool row_has_content(const Row& row) noexcept {
    return std::any_of(row.cells.begin(), row.cells.end(), [](const Cell& cell) {
        const Inlines* content = table_cell_inlines(cell);
        return content != nullptr && !content->empty();
    });
}

// The text of a cell that is one piece of text alone, or nothing.
std::string_view lone_text(const Cell& cell) noexcept {
    const Inlines* content = table_cell_inlines(cell);
    if (content == nullptr || content->size() != 1) return {};
    const auto* text = content->front().get_if<Inline::Text>();
    return text != nullptr ? text->text.view() : std::string_view();
}

// Dashes alone (hyphens, or the dashes written as hyphens): a line of them is a rule of a table.
bool is_dashes(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '-') {
            ++i;
        } else if (text.substr(i).starts_with("\u2013") || text.substr(i).starts_with("\u2014")) {
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// A bullet or a number that, opening the first line, would start a list there.
bool is_marker_text(std::string_view text) noexcept {
    if (text == "-" || text == "+" || text == "*") return true;
    if (text.size() < 2 || (text.back() != '.' && text.back() != ')')) return false;
    return std::all_of(text.begin(), text.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

bool row_has_dashes_cell(const Row& row) noexcept {
    return std::any_of(row.cells.begin(), row.cells.end(), [](const Cell& cell) { return is_dashes(lone_text(cell)); });
}

// Whether a simple table reads back as the table: it needs body rows, none of them a blank line,
// and one column under a header would read as a heading (the header line underlined by the rule).
// A head row without text has no line (the table reads back without it), and a column's
// alignment shows only by where the text of the first line stands under its dashes.
bool simple_layout_reads_back(const Table& table) {
    const std::vector<const Row*> rows = collect_body_rows(table.bodies);
    if (rows.empty() || !std::all_of(rows.begin(), rows.end(), [](const Row* row) { return row_has_content(*row); })) {
        return false;
    }
    const std::vector<Row>& head = table.head.rows;
    const bool header = std::any_of(head.begin(), head.end(), row_has_content);
    if (!head.empty() && !header) return false;
    // A cell of dashes alone turns its line into a rule; a marker opening the header line, which
    // reads as a paragraph line until the rule below it, starts a list.
    if (std::any_of(head.begin(), head.end(), row_has_dashes_cell) ||
        std::any_of(rows.begin(), rows.end(), [](const Row* row) { return row_has_dashes_cell(*row); })) {
        return false;
    }
    if (header && !head.front().cells.empty() && is_marker_text(lone_text(head.front().cells.front()))) return false;
    const Row& first = header ? head.front() : *rows.front();
    for (std::size_t k = 0; k < table.column_specs.size(); ++k) {
        if (table.column_specs[k].alignment == Alignment::Default) continue;
        const Inlines* content = k < first.cells.size() ? table_cell_inlines(first.cells[k]) : nullptr;
        if (content == nullptr || content->empty()) return false;
    }
    return table.column_specs.size() != 1 || !header;
}

// The pipe table's header, rule and body lines, for a table that fits one.
std::string pipe_table_text(MarkdownState& state, const Table& table, std::uint64_t width);

std::string markdown_cell_blocks(MarkdownState& state, const Blocks& blocks, std::uint64_t width) {
    return render_markdown_blocks(state, blocks, std::max<std::uint64_t>(width, 1));
}

}  // namespace

std::string render_table_as_html(WrapMode wrap, const Table& table, std::vector<std::string>& notes) {
    Blocks one;
    one.emplace_back(Block::Table{Box<Table>(table)});
    const std::string html = render_html_fallback_blocks(one, wrap, notes);
    // A blank line would end the HTML block and let Markdown read the rest of the table: every
    // line feed that follows another becomes a character reference.
    std::string out;
    out.reserve(html.size());
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '\n' && i > 0 && html[i - 1] == '\n') {
            out += "&#10;";
        } else {
            out.push_back(html[i]);
        }
    }
    return out;
}

std::string render_markdown_table(MarkdownState& state, const Table& table, std::uint64_t width,
                                  bool pipe_preferred) {
    if (state.has(Extension::grid_tables) || state.has(Extension::multiline_tables) ||
        state.has(Extension::simple_tables)) {
        if (table.column_specs.empty()) return {};
        const std::size_t notes = state.notes.size();
        std::optional<std::string> text;
        std::uint64_t caption_indent = 2;
        switch (classify_table_form(table)) {
            case TableForm::Simple:
                // Where the simple form would not read back, a pipe table keeps the table.
                if ((pipe_preferred || !simple_layout_reads_back(table)) && state.has(Extension::pipe_tables) &&
                    fits_pipe_table(table)) {
                    return with_caption(state, table, pipe_table_text(state, table, width), 0, width);
                }
                text = render_simple_table(state, table);
                break;
            case TableForm::Multiline:
                text = render_multiline_table(state, table, width);
                break;
            case TableForm::Grid:
                text = render_markdown_grid_table(state, table, width);
                caption_indent = 0;
                break;
        }
        if (text) return with_caption(state, table, std::move(*text), caption_indent, width);
        // Too large to pad: the notes met on the way are met again by the compact form.
        state.notes.resize(notes);
        if (state.has(Extension::pipe_tables) && fits_pipe_table(table)) {
            return with_caption(state, table, pipe_table_text(state, table, width), 0, width);
        }
        return render_table_as_html(state.wrap, table, state.notes);
    }
    if (state.has(Extension::pipe_tables)) return render_pipe_table(state, table, width);
    return render_table_as_html(state.wrap, table, state.notes);
}

std::string render_pipe_table(MarkdownState& state, const Table& table, std::uint64_t width) {
    if (!fits_pipe_table(table)) return render_table_as_html(state.wrap, table, state.notes);
    std::string text = pipe_table_text(state, table, width);
    const std::optional<FillPieces> caption = caption_pieces(state, table, true);
    if (!caption) return text;
    text += "\n\n";
    text += fill_to_string(*caption, width, state.wrap);
    return text;
}

namespace {

std::string pipe_table_text(MarkdownState& state, const Table& table, std::uint64_t width) {
    const std::size_t n = table.column_specs.size();
    if (n == 0) return "||\n||";
    const std::vector<Alignment> alignments = table_alignments(table);

    std::vector<TableRowTexts> rows;
    rows.push_back(table.head.rows.empty() ? TableRowTexts() : pipe_row_cells(state, table.head.rows.front(), n));
    for (const Row* row : collect_body_rows(table.bodies)) rows.push_back(pipe_row_cells(state, *row, n));
    for (const Row& row : table.foot.rows) rows.push_back(pipe_row_cells(state, row, n));

    std::vector<std::uint64_t> widths(n, 3);
    std::uint64_t content = n;
    for (const TableRowTexts& row : rows) {
        content += 1 + row.size();
        for (std::size_t k = 0; k < row.size(); ++k) {
            widths[k] = std::max<std::uint64_t>(widths[k], display_width(row[k]));
            content += row[k].size();
        }
    }
    std::uint64_t total = 0;
    for (std::uint64_t w : widths) total += w;
    // Too wide for the line: no padding, the shortest rule cells.
    const bool compact = total > width;
    const std::uint64_t line_width = 1 + 3 * n + (compact ? 0 : total);
    // Rows of a few cells in a table of many columns would be mostly empty cells: each row ends
    // after its last cell with text instead.
    if (!padded_layout_fits(rows.size() + 1, line_width, content)) {
        return layout_compact_pipe_table(alignments, std::span<const TableRowTexts>(rows).first(1),
                                         std::span<const TableRowTexts>(rows).subspan(1));
    }
    const std::vector<std::uint64_t> fillers = compact ? std::vector<std::uint64_t>(n, 0) : widths;
    const std::vector<std::uint64_t> bases = compact ? std::vector<std::uint64_t>(n, 2) : widths;

    std::string text = pipe_row_line(rows.front(), fillers, alignments);
    text.push_back('\n');
    text += pipe_rule_line(bases, alignments);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        text.push_back('\n');
        text += pipe_row_line(rows[r], fillers, alignments);
    }
    return text;
}

}  // namespace

std::optional<std::string> render_simple_table(MarkdownState& state, const Table& table) {
    return render_simple_table_with(
        table, [&](const Inlines& content) { return with_edge_nbsp_kept(render_markdown_inline_line(state, content)); },
        true);
}

std::optional<std::string> render_multiline_table(MarkdownState& state, const Table& table,
                                                  std::uint64_t available_width) {
    return render_multiline_table_with(
        table, available_width,
        [&](const Inlines& content, FillPieces& pieces) { markdown_inlines_to_pieces(state, content, pieces); }, true);
}

std::optional<std::string> render_markdown_grid_table(MarkdownState& state, const Table& table, std::uint64_t width) {
    StateGridCellWriter<MarkdownState, markdown_cell_blocks> cells(state);
    return render_grid_table_with(cells, table, width, true, state.table_padding);
}

}  // namespace varne
