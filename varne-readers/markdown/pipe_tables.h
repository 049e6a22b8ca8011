// Pipe tables of the Markdown-family reader: cells separated by vertical bars, with a delimiter
// row of hyphens (and optional colons) under the header row.
//
// Every operation that splits a line takes `markdown_family`: in the extended dialect a bar
// inside a code span does not separate cells; in the CommonMark dialect it does.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/small_string.h"
#include "varne-readers/markdown/parsed_block.h"
#include "varne-readers/table_padding.h"

namespace varne {

// The cells of one line, each trimmed of white space, and the number of unescaped separating
// bars (a leading bar included). An escaped bar is already a plain bar in the cell text.
struct PipeRowSplit {
    std::vector<SmallString> cells;
    std::size_t pipe_count = 0;

    bool operator==(const PipeRowSplit&) const = default;
};

// Splits a line at its unescaped bars. A leading bar starts no cell and a trailing bar ends
// none. Linear in the line's length, however its grave accents are arranged.
PipeRowSplit split_pipe_row(std::string_view line, bool markdown_family);

// Whether a split line may stand in a table: at least two bars, or one bar and some text.
// The block parser keeps adding lines to a started table while this holds.
bool pipe_row_continues_table(const PipeRowSplit& split) noexcept;

// One delimiter cell: optional colon, one or more hyphens, optional colon, nothing else
// (surrounding white space is trimmed first). Nothing for any other text.
std::optional<Alignment> parse_pipe_alignment_cell(std::string_view cell);

// A whole delimiter row: one alignment per cell, or nothing when the line has no bar, is a lone
// bar with empty cells, or has a cell that is no delimiter cell.
std::optional<std::vector<Alignment>> parse_pipe_alignment_row(std::string_view line, bool markdown_family);

// Whether `line` is a header row that `next_line` makes a table: a delimiter row with as many
// cells as the header.
bool is_pipe_table_start(std::string_view line, std::string_view next_line, bool markdown_family);

// The next body row from `rest` (the unread lines of a table text, cut at LF, a CR before the
// LF dropped), cut to `column_count` cells; `rest` moves past the lines read. Lines that are
// blank are skipped. Nothing once `rest` holds no further line with text.
std::optional<std::vector<SmallString>> next_pipe_table_row(std::string_view& rest, std::size_t column_count,
                                                            bool markdown_family);

// A whole pipe table from the lines of a paragraph (trimmed as a whole): header, delimiter row,
// body rows. Nothing when the first two lines do not start a table. Body rows short of cells are
// filled with empty cells as far as `padding` reaches; without it they stay as written.
std::optional<PipeTable> parse_pipe_table(std::string_view text, bool markdown_family,
                                          TablePaddingAllowance* padding = nullptr);

}  // namespace varne
