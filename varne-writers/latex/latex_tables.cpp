// LaTeX tables: the longtable frame (column layout, specification, caption, head and foot) and
// the rows, with spanning cells and block content in minipages.
#include <charconv>
#include <cmath>

#include "varne-writers/common/writer_text.h"
#include "varne-writers/latex/latex_internal.h"

namespace varne {

namespace {

// A width with exactly four decimals (0.5 gives 0.5000).
void append_width(std::string& out, double value) {
    // The largest double has 309 digits before the point. With a sign, the point and four decimals
    // that makes 315 characters, so the buffer cannot run out and the error code can be ignored.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    (void)ec;
    out.append(buffer, end);
}

std::string_view ragged_command(Alignment alignment) {
    switch (alignment) {
        case Alignment::Center: return "\\centering";
        case Alignment::Right: return "\\raggedleft";
        case Alignment::Left:
        case Alignment::Default: break;
    }
    return "\\raggedright";
}

// "(\linewidth - 2(n-1)\tabcolsep) * \real{w}", the width of a paragraph column.
void append_column_width(std::string& out, std::size_t column_count, double width) {
    out += "(\\linewidth - ";
    // Each of the n-1 gaps between columns has \tabcolsep on both sides, and the "@{}" at the
    // table's edges removes the outer ones. Three columns give (\linewidth - 4\tabcolsep). Zero
    // columns are handled apart because count - 1 is unsigned and would wrap.
    append_decimal(out, column_count == 0 ? 0 : 2 * static_cast<std::int64_t>(column_count - 1));
    out += "\\tabcolsep) * \\real{";
    append_width(out, width);
    out.push_back('}');
}

// Returns null for an empty cell as well as for several blocks or a single block of another kind,
// so callers that care must test for emptiness themselves.
const Inlines* single_paragraph(const Cell& cell) {
    if (cell.blocks.size() != 1) return nullptr;
    if (const auto* plain = cell.blocks.front().get_if<Block::Plain>()) return &plain->content;
    if (const auto* paragraph = cell.blocks.front().get_if<Block::Paragraph>()) return &paragraph->content;
    return nullptr;
}

// Breaks nested in an Emphasis or the like are not found. This matches cell_text, which can split
// a paragraph only between its top-level inlines.
bool holds_top_level_break(const Inlines& inlines) {
    for (const Inline& i : inlines)
        if (i.is<Inline::LineBreak>()) return true;
    return false;
}

bool rows_have_multiline_cell(const std::vector<Row>& rows) {
    for (const Row& row : rows)
        for (const Cell& cell : row.cells)
            if (cell_is_multiline(cell)) return true;
    return false;
}

// No wrapping is done here: the lines of a row are laid out later by fill_row, when the whole row
// is known.
std::string unwrapped_inlines(const Inlines& inlines, const LatexRenderState& state) {
    FillPieces pieces;
    render_latex_inlines(inlines, pieces, state, {});
    return join_pieces_unwrapped(pieces);
}

// The cell's own alignment wins, then that of its column. A column beyond the layout counts as
// default.
Alignment cell_alignment(const Cell& cell, const LatexColumnLayout& layout, std::size_t column) {
    if (cell.alignment != Alignment::Default) return cell.alignment;
    return column < layout.alignments.size() ? layout.alignments[column] : Alignment::Default;
}

// Produces the text of a cell before any spanning: a single paragraph as inlines, other content as
// blocks. Depending on the layout the result is then set in a minipage. cell_pieces takes the text
// apart again.
std::string cell_text(const Cell& cell, std::size_t column, const LatexRenderState& state,
                      const LatexColumnLayout& layout, bool is_head) {
    const Inlines* paragraph = single_paragraph(cell);
    std::string text;
    if (paragraph != nullptr) {
        // Paragraph columns without given widths come from a multi-line cell somewhere in the
        // table. Here a paragraph with breaks becomes one box per line: "a", break, "b" gives
        // \vtop{\hbox{\strut a}\hbox{\strut b}}.
        if (layout.p_columns && !layout.has_widths && holds_top_level_break(*paragraph)) {
            text = "\\vtop{";
            Inlines segment;
            const auto flush = [&] {
                text += "\\hbox{\\strut ";
                text += unwrapped_inlines(segment, state);
                text.push_back('}');
                segment.clear();
            };
            for (const Inline& i : *paragraph) {
                if (i.is<Inline::LineBreak>()) {
                    flush();
                } else {
                    segment.push_back(i);
                }
            }
            // The last line has no break behind it to trigger the flush. When the paragraph does
            // end in a break, this adds an empty line.
            flush();
            text.push_back('}');
        } else {
            text = unwrapped_inlines(*paragraph, state);
            // Leading spaces go, since append_cell_pieces would keep them as indentation. Text of
            // spaces alone becomes empty.
            text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
        }
    } else {
        LatexRenderState inner = state;
        inner.list_depth = 0;
        // A longtable cannot stand in a cell. This flag makes render_latex_table write a table
        // found in here as a tabular.
        inner.in_table_cell = true;
        text = render_latex_blocks(cell.blocks, inner);
    }
    // The table takes the cell's text apart into words: its notes are written out whole first.
    if (state.note_bodies != nullptr) text = expand_latex_notes(text, *state.note_bodies);
    // Only columns with given widths use minipages: every head cell gets one, and other cells do
    // when they hold something other than a single paragraph. An empty body cell stays empty.
    if (!(layout.has_widths && (is_head || (!cell.blocks.empty() && paragraph == nullptr)))) return text;

    std::string framed = "\\begin{minipage}[";
    // Head cells line up at their bottom line, next to the rule, and the others at their top line.
    framed += is_head ? "b" : "t";
    framed += "]{\\linewidth}";
    framed += ragged_command(cell_alignment(cell, layout, column));
    if (!text.empty()) {
        framed.push_back('\n');
        framed += text;
        // After text with a line break, the strut gives the last line its full height and depth,
        // so the next row does not come too close.
        if (text.find("\\\\") != std::string::npos) framed += "\\strut";
    }
    framed += "\n\\end{minipage}";
    return framed;
}

// Line feeds become soft breaks, and single spaces become space pieces at which fill_row may wrap.
// Spaces at the start of a line stay glued to its first word, so indentation survives: "  a b",
// line feed, "c" gives the word "  a", a space, "b", a soft break and "c".
void append_cell_pieces(FillPieces& pieces, std::string_view text) {
    std::size_t start = 0;
    bool first_line = true;
    for (;;) {
        const std::size_t line_feed = text.find('\n', start);
        std::string_view line = text.substr(start, line_feed == std::string_view::npos ? std::string_view::npos
                                                                                        : line_feed - start);
        if (!first_line) pieces.push_back(FillPiece::soft_break());
        first_line = false;
        // A line of spaces alone finds no other character, so the minimum takes its whole length.
        // The rest is then empty and the line adds no word.
        const std::size_t lead = std::min(line.find_first_not_of(' '), line.size());
        const std::string_view spaces = line.substr(0, lead);
        line.remove_prefix(lead);
        bool first_part = true;
        for (;;) {
            const std::size_t space = line.find(' ');
            const std::string_view part = line.substr(0, space);
            // The space is pushed before the part that follows it, even if that part is empty.
            // Text that ends in a space therefore ends in a space piece, which
            // render_latex_table_rows looks for.
            if (!first_part) pieces.push_back(FillPiece::space());
            if (!part.empty()) {
                if (first_part && !spaces.empty()) {
                    std::string word(spaces);
                    word += part;
                    pieces.push_back(FillPiece::word(std::move(word)));
                } else {
                    pieces.push_back(FillPiece::word(std::string(part)));
                }
            }
            first_part = false;
            if (space == std::string_view::npos) break;
            line.remove_prefix(space + 1);
        }
        if (line_feed == std::string_view::npos) break;
        start = line_feed + 1;
    }
}

// The spanning commands are put around the finished text from the inside out, \multirow first and
// \multicolumn last, because LaTeX accepts \multicolumn only as the first thing in a cell.
FillPieces cell_pieces(const Cell& cell, const GridCellPlacement& placement, const LatexRenderState& state,
                       const LatexColumnLayout& layout, bool is_head) {
    const std::size_t column = placement.start;
    FillPieces pieces;
    append_cell_pieces(pieces, cell_text(cell, column, state, layout, is_head));
    if (cell.row_span >= 2) {
        std::string opening = "\\multirow{";
        append_decimal(opening, cell.row_span);
        // "=" makes \multirow use the width set for the column, while "*" takes the natural width
        // of the text.
        opening += layout.has_widths ? "}{=}{" : "}{*}{";
        switch (cell_alignment(cell, layout, column)) {
            case Alignment::Center: opening += "\\centering\\arraybackslash "; break;
            case Alignment::Right: opening += "\\raggedleft\\arraybackslash "; break;
            case Alignment::Left:
            case Alignment::Default: break;
        }
        // The opening is merged into the first word where there is one. A cell that is empty or
        // starts with a break gets it as a new piece in front.
        if (!pieces.empty() && pieces.front().is_word()) {
            opening += pieces.front().text();
            pieces.front() = FillPiece::word(std::move(opening));
        } else {
            pieces.insert(pieces.begin(), FillPiece::word(std::move(opening)));
        }
        append_to_last_word(pieces, "}");
    }
    const std::size_t span = std::max<std::size_t>(placement.count, 1);
    if (span >= 2) {
        append_to_last_word(pieces, "}");
        std::string opening = "\\multicolumn{";
        append_decimal(opening, static_cast<std::int64_t>(span));
        opening += "}{";
        // \multicolumn replaces the column specification, including the "@{}" at the table's
        // edges. A cell that touches the left or the right edge has to repeat it, or it would get
        // padding that the other rows lack.
        if (column == 0) opening += "@{}";
        const Alignment alignment = cell_alignment(cell, layout, column);
        if (!layout.p_columns) {
            opening += alignment == Alignment::Center ? "c" : alignment == Alignment::Right ? "r" : "l";
        } else {
            double width = 0;
            // The cell is as wide as its columns together plus the gaps it covers. For two columns
            // of 0.25 in a table of three, this gives (\linewidth - 4\tabcolsep) * \real{0.5000} +
            // 2\tabcolsep.
            for (std::size_t c = column; c < column + span && c < layout.widths.size(); ++c) width += layout.widths[c];
            opening += ">{";
            opening += ragged_command(alignment);
            opening += "\\arraybackslash}p{";
            append_column_width(opening, layout.column_count, width);
            opening += " + ";
            append_decimal(opening, 2 * static_cast<std::int64_t>(span - 1));
            opening += "\\tabcolsep}";
        }
        if (column + span == layout.column_count) opening += "@{}";
        // The "%" swallows the line end that the soft break writes, so no space gets in before the
        // cell's text.
        opening += "}{%";
        pieces.insert(pieces.begin(), {FillPiece::word(std::move(opening)), FillPiece::soft_break()});
    }
    return pieces;
}

// A space is only noted and is written with the word after it. Runs of spaces thus shrink to one,
// and spaces before a line break or at the end disappear.
std::string fill_row(const FillPieces& pieces, const LatexRenderState& state) {
    std::string out;
    std::uint64_t column = 0;
    bool at_line_start = true;
    bool pending_space = false;
    for (const FillPiece& piece : pieces) {
        switch (piece.kind()) {
            case FillPiece::Kind::SoftBreak:
            case FillPiece::Kind::LineBreak:
                out.push_back('\n');
                column = 0;
                at_line_start = true;
                pending_space = false;
                break;
            case FillPiece::Kind::Space:
                pending_space = true;
                break;
            case FillPiece::Kind::Word: {
                const std::uint64_t width = display_width(piece.text());
                if (at_line_start) {
                    column = width;
                } else if (pending_space) {
                    // The line breaks only when the space and the word would pass the limit. With
                    // 72 columns and 70 in use, a word of width 1 still fits, and one of width 2
                    // moves to the next line.
                    if (state.wrap == WrapMode::Auto && state.columns < column + 1 + width) {
                        out.push_back('\n');
                        column = width;
                    } else {
                        out.push_back(' ');
                        column += 1 + width;
                    }
                } else {
                    // A word without a space before it cannot be moved down on its own, even if
                    // the line gets too long: a line feed there would add a space to the output.
                    column += width;
                }
                out += piece.text();
                at_line_start = false;
                pending_space = false;
                break;
            }
        }
    }
    return out;
}

// A table inside a table cell: a tabular with its rules and rows in order, the caption (with
// the anchor of the identifier) above it.
std::string render_nested_tabular(const Table& table, std::string_view spec, const std::string& caption,
                                  const std::vector<std::string>& head, const std::vector<std::string>& body,
                                  const std::vector<std::string>& foot) {
    std::string out;
    // The caption text already starts with the anchor when there is an identifier, so the anchor
    // is written separately only for a table without a caption.
    if (!caption.empty()) {
        out += caption;
        out.push_back('\n');
    } else if (!table.attr.identifier.empty()) {
        out += latex_phantom_label(table.attr.identifier.view());
    }
    out += "\\begin{tabular}[t]{";
    out += spec;
    out += "}\n";
    // With the empty marker the block ends in a line feed, so the first body row starts on a line
    // of its own.
    out += latex_table_head_block(head, "");
    const auto append_lines = [&out](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            out += line;
            out.push_back('\n');
        }
    };
    append_lines(body);
    if (!foot.empty()) {
        out += "\\midrule\\noalign{}\n";
        append_lines(foot);
    }
    out += "\\bottomrule\\noalign{}\n\\end{tabular}";
    return out;
}

}  // namespace

// An empty cell is not multi-line. Several blocks are, and a single block is if it is no paragraph
// or has a top-level break. One such cell is enough to give the whole table paragraph columns.
bool cell_is_multiline(const Cell& cell) {
    if (cell.blocks.empty()) return false;
    if (cell.blocks.size() > 1) return true;
    const Inlines* paragraph = single_paragraph(cell);
    return paragraph == nullptr || holds_top_level_break(*paragraph);
}

// When the last piece is a space or a break, the text becomes a new word after it, so a closing
// brace still comes last. The same goes for an empty list.
void append_to_last_word(FillPieces& pieces, std::string_view text) {
    if (!pieces.empty() && pieces.back().is_word()) {
        pieces.back().append(text);
    } else {
        pieces.push_back(FillPiece::word(std::string(text)));
    }
}

// Settles which kind of columns the table gets and how wide each one is. The number of columns may
// exceed the given specifications when the rows turned out wider, and the vectors are filled up to
// it.
LatexColumnLayout latex_column_layout(const Table& table, std::size_t columns) {
    LatexColumnLayout layout;
    const std::size_t specified = table.column_specs.size();
    layout.column_count = std::max(specified, columns);
    // A width LaTeX cannot use (zero, infinite, not a number, negative) counts as a default one.
    const auto usable = [](const ColumnSpec& spec) {
        return spec.width.is_relative() && std::isfinite(spec.width.fraction) && spec.width.fraction > 0.0;
    };
    std::size_t default_count = 0;
    double given = 0.0;
    for (const ColumnSpec& spec : table.column_specs) {
        layout.alignments.push_back(spec.alignment);
        if (usable(spec)) {
            given += spec.width.fraction;
        } else {
            ++default_count;
        }
    }
    layout.alignments.resize(layout.column_count, Alignment::Default);
    // Columns without a specification have default width too, and share the remaining space with
    // the others.
    default_count += layout.column_count - specified;
    layout.has_widths = default_count < layout.column_count;
    // Columns of default width share what the given widths leave over; when nothing is left,
    // each takes the average of the given widths, so that none is set a word per line.
    double share = 1.0 / static_cast<double>(layout.column_count);
    // has_widths means that at least one column has a usable width, so neither division has a zero
    // divisor. A width of 0.5 and two default columns give a share of 0.25. Widths of 0.6 and 0.6
    // with one default column leave nothing over, so it gets their average, 0.6.
    if (layout.has_widths && default_count > 0) {
        share = given < 1.0 ? (1.0 - given) / static_cast<double>(default_count)
                            : given / static_cast<double>(layout.column_count - default_count);
    }
    for (const ColumnSpec& spec : table.column_specs) layout.widths.push_back(usable(spec) ? spec.width.fraction : share);
    layout.widths.resize(layout.column_count, share);
    bool multiline = rows_have_multiline_cell(table.head.rows) || rows_have_multiline_cell(table.foot.rows);
    for (const TableBody& body : table.bodies)
        multiline = multiline || rows_have_multiline_cell(body.head_rows) || rows_have_multiline_cell(body.body_rows);
    // A multi-line cell calls for paragraph columns even when no width is given. Each column then
    // has the equal share of 1/n.
    layout.p_columns = layout.has_widths || multiline;
    return layout;
}

// Walks the columns of each row from left to right and writes either the cell that starts there or
// empty entries for columns covered from above. The padding is drawn on by all calls for the same
// table, so earlier rows leave less for later ones.
std::vector<std::string> render_latex_table_rows(std::span<const Row* const> rows,
                                                 const std::vector<std::vector<GridCellPlacement>>& placements,
                                                 const LatexRenderState& state, const LatexColumnLayout& layout,
                                                 bool is_head, TablePadding& padding) {
    static const std::vector<GridCellPlacement> kNoPlacements;
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = *rows[i];
        const std::vector<GridCellPlacement>& placed = i < placements.size() ? placements[i] : kNoPlacements;
        const std::size_t n = std::min(placed.size(), row.cells.size());
        std::size_t total = 0;
        // The row ends where its last placed cell ends. LaTeX lets a row leave out the entries
        // after that.
        for (const GridCellPlacement& p : placed) total = std::max(total, p.start + std::max<std::size_t>(p.count, 1));
        if (total == 0) {
            texts.emplace_back(" \\\\");
            continue;
        }
        FillPieces pieces;
        std::size_t k = 0;
        bool last_cell_ended_in_space = false;
        for (std::size_t j = 0; j < total;) {
            if (j > 0) {
                pieces.push_back(FillPiece::space());
                pieces.push_back(FillPiece::fixed_word("&"));
                pieces.push_back(FillPiece::space());
            }
            // The placements must come in rising order without overlap. If one started before j,
            // the subtraction that gives the run below would wrap around.
            if (k < n && placed[k].start == j) {
                FillPieces cell = cell_pieces(row.cells[k], placed[k], state, layout, is_head);
                last_cell_ended_in_space = !cell.empty() && cell.back().is_space();
                pieces.insert(pieces.end(), std::make_move_iterator(cell.begin()), std::make_move_iterator(cell.end()));
                j += std::max<std::size_t>(placed[k].count, 1);
                ++k;
                continue;
            }
            // Columns that cells above cover, up to the next cell: an empty entry each while the
            // padding pays for them, else one entry over them all.
            last_cell_ended_in_space = false;
            // A run of three columns needs two more "&" than a single entry, so run - 1 is what
            // the padding is asked for. If it grants less, one \multicolumn{3}{l}{} covers the run
            // instead, which keeps the output small for huge spans.
            const std::size_t run = (k < n ? placed[k].start : total) - j;
            if (run >= 2 && padding.take(run - 1) < run - 1) {
                std::string empty = "\\multicolumn{";
                append_decimal(empty, static_cast<std::int64_t>(run));
                empty += "}{l}{}";
                pieces.push_back(FillPiece::word(std::move(empty)));
            } else {
                // Counting starts at 1 because the first column of the run is an empty entry
                // already: its "&", if it has one, was written at the top of the loop.
                for (std::size_t e = 1; e < run; ++e) {
                    pieces.push_back(FillPiece::space());
                    pieces.push_back(FillPiece::fixed_word("&"));
                    pieces.push_back(FillPiece::space());
                }
            }
            j += run;
        }
        while (!pieces.empty() && pieces.back().is_space()) pieces.pop_back();
        // The trailing spaces were removed to drop those left by empty entries. A space that ended
        // the last cell's own text is put back.
        if (last_cell_ended_in_space) pieces.push_back(FillPiece::space());
        append_to_last_word(pieces, " \\\\");
        texts.push_back(fill_row(pieces, state));
    }
    return texts;
}

// The rule below the head appears only when there are head rows. The marker closes the block: a
// longtable uses it with \endfirsthead and \endhead, a nested tabular with nothing.
std::string latex_table_head_block(const std::vector<std::string>& head_lines, std::string_view marker) {
    std::string out = "\\toprule\\noalign{}";
    if (!head_lines.empty()) {
        for (const std::string& line : head_lines) {
            out.push_back('\n');
            out += line;
        }
        out += "\n\\midrule\\noalign{}";
    }
    out.push_back('\n');
    out += marker;
    return out;
}

// The steps build on each other: the placements give the number of columns, that gives the layout,
// and the layout is needed to write any row. Caption and specification follow, and at the end the
// parts are put into a longtable, or into a tabular when the table stands in a cell.
std::string render_latex_table(const Table& table, const LatexRenderState& state) {
    std::vector<const Row*> head_rows;
    for (const Row& row : table.head.rows) head_rows.push_back(&row);
    std::vector<const Row*> body_rows;
    for (const TableBody& body : table.bodies) {
        // The head rows of a table body are set as ordinary rows, directly before the rows they
        // belong to.
        for (const Row& row : body.head_rows) body_rows.push_back(&row);
        for (const Row& row : body.body_rows) body_rows.push_back(&row);
    }
    std::vector<const Row*> foot_rows;
    for (const Row& row : table.foot.rows) foot_rows.push_back(&row);
    // Every row is placed before any cell is written (a table in a cell takes from the same
    // allowance); the columns widen where cells spanning down push the cells of a row past them.
    TablePaddingAllowance own_allowance(kTablePaddingAllowance);
    // A nested table takes from the allowance it was handed in the state. The local one serves
    // when there is none, and must outlive the padding that refers to it.
    TablePadding padding(state.table_padding != nullptr ? *state.table_padding : own_allowance,
                         table_cell_count(table));
    const std::size_t specified = table.column_specs.size();
    const auto head_placements = layout_grid_rows(head_rows, specified, padding);
    const auto body_placements = layout_grid_rows(body_rows, specified, padding);
    const auto foot_placements = layout_grid_rows(foot_rows, specified, padding);
    // Head, body and foot are placed apart, and the widest of them sets the column count for the
    // whole table.
    std::size_t columns = placed_grid_width(head_placements, specified);
    columns = std::max(columns, placed_grid_width(body_placements, specified));
    columns = std::max(columns, placed_grid_width(foot_placements, specified));
    const LatexColumnLayout layout = latex_column_layout(table, columns);
    const std::vector<std::string> head = render_latex_table_rows(head_rows, head_placements, state, layout, true, padding);
    const std::vector<std::string> body = render_latex_table_rows(body_rows, body_placements, state, layout, false, padding);
    const std::vector<std::string> foot = render_latex_table_rows(foot_rows, foot_placements, state, layout, false, padding);

    const bool has_caption = !table.caption.blocks.empty();
    const bool nested = state.in_table_cell;
    std::string caption;
    if (has_caption) {
        // A nested table's caption is a paragraph above it: only a longtable has a caption of its own.
        FillPieces pieces;
        std::string opening;
        if (nested) {
            if (!table.attr.identifier.empty()) opening = latex_phantom_label(table.attr.identifier.view());
        } else {
            opening = "\\caption";
            // The short caption goes in the optional argument of \caption, the text used for the
            // list of tables.
            if (table.caption.short_caption) {
                FillPieces short_pieces;
                render_latex_inlines(*table.caption.short_caption, short_pieces, state, {});
                opening += "[" + join_pieces_unwrapped(short_pieces) + "]";
            }
            opening.push_back('{');
        }
        if (!opening.empty()) pieces.push_back(FillPiece::word(std::move(opening)));
        bool first = true;
        for (const Block& block : table.caption.blocks) {
            const Inlines* content = nullptr;
            if (const auto* plain = block.get_if<Block::Plain>()) content = &plain->content;
            if (const auto* paragraph = block.get_if<Block::Paragraph>()) content = &paragraph->content;
            // Only paragraphs can be part of a caption, so blocks of other kinds are passed over.
            // Those that remain are parted by "\\" rather than by a blank line.
            if (content == nullptr) continue;
            if (!first) {
                pieces.push_back(FillPiece::fixed_word("\\\\"));
                pieces.push_back(FillPiece::line_break());
            }
            first = false;
            render_latex_inlines(*content, pieces, state, {});
        }
        std::string closing;
        if (nested) {
            // Ending the paragraph puts the tabular below the caption instead of beside its last
            // line.
            closing = "\\par";
        } else {
            closing = "}";
            if (!table.attr.identifier.empty())
                closing += "\\label{" + latex_label_text(table.attr.identifier.view()) + "}";
            // In a longtable the caption is a row of the table, so it has to be ended like one.
            closing += "\\tabularnewline";
        }
        pieces.push_back(FillPiece::word(std::move(closing)));
        caption = fill_latex_pieces(pieces, state);
    }

    std::string spec = "@{}";
    if (layout.p_columns) {
        for (std::size_t c = 0; c < layout.column_count; ++c) {
            spec += "\n  >{";
            spec += ragged_command(layout.alignments[c]);
            spec += "\\arraybackslash}p{";
            append_column_width(spec, layout.column_count, layout.widths[c]);
            spec.push_back('}');
        }
        spec.push_back('\n');
    } else if (layout.column_count == 0) {
        // A table without any columns still gets one in its specification, because LaTeX needs at
        // least one.
        spec += "l";
    } else {
        for (const Alignment alignment : layout.alignments)
            spec += alignment == Alignment::Right ? "r" : alignment == Alignment::Center ? "c" : "l";
    }
    spec += "@{}";

    if (nested) return render_nested_tabular(table, spec, caption, head, body, foot);

    std::string out;
    // The brace opens a group that keeps the setting to this one table. It must be closed after
    // \end{longtable}, under the same condition.
    if (!has_caption) out += "{\\def\\LTcaptype{none} % do not increment counter\n";
    out += "\\begin{longtable}[]{";
    out += spec;
    out += "}\n";
    if (has_caption) {
        out += caption;
        out.push_back('\n');
        // The first page gets the caption above the head rows. The \endhead block repeats the head
        // alone on the pages that follow.
        out += latex_table_head_block(head, "\\endfirsthead");
        out.push_back('\n');
    }
    out += latex_table_head_block(head, "\\endhead");
    // A longtable wants its foot declared before the body rows, so the foot is written here
    // although it is printed at the end of the last page.
    if (!foot.empty()) {
        out += "\n\\midrule\\noalign{}";
        for (const std::string& line : foot) {
            out.push_back('\n');
            out += line;
        }
    }
    out += "\n\\bottomrule\\noalign{}\n\\endlastfoot";
    for (const std::string& line : body) {
        out.push_back('\n');
        out += line;
    }
    out += "\n\\end{longtable}";
    if (!has_caption) out += "\n}";
    return out;
}

}  // namespace varne
