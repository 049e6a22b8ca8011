// Simple and multiline tables of the Markdown-family reader: columns laid out by the positions
// of dash runs. Positions are counted in characters; multiline widths are counts divided by 72.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "varne-core/extensions.h"
#include "varne-core/small_string.h"
#include "varne-readers/markdown/parsed_block.h"
#include "varne-readers/table_padding.h"

namespace varne {

// A run of hyphens: its first character's position in the untrimmed line, and its length.
struct DashRun {
    std::size_t start = 0;
    std::size_t length = 0;

    bool operator==(const DashRun&) const = default;
};

// Whether the line, trimmed, is not empty, holds only hyphens and spaces, and some hyphen.
bool is_dash_line(std::string_view line) noexcept;

// Every run of hyphens in the line, in order.
std::vector<DashRun> dash_runs(std::string_view line);

// The line cut at the column starts (column i up to start i+1, the last to the end of the line),
// each piece trimmed; text before the first start belongs to no cell. One text per start that
// lies before the line's end, and at least one.
std::vector<SmallString> split_line_at_columns(std::string_view line, std::span<const std::size_t> starts);

// The cells of a multiline row: per column, the non-empty pieces of its lines joined with LF, up
// to the last column that one of its lines reaches (at least one).
std::vector<SmallString> collect_column_cells(std::span<const std::string_view> lines,
                                              std::span<const std::size_t> starts);

// One column (without width) per dash run, aligned by where the alignment line's text stands
// within each column's region relative to its dash run.
std::vector<TextTableColumn> text_table_alignments(std::span<const DashRun> columns, std::string_view alignment_line);

// A multiline table, a headerless simple table or a simple table with header (tried in that
// order, as the extensions allow) from the lines of a text-table node, the node's final empty
// line left out. `lines_used` in the result counts the lines the table takes, a closing dashed
// line included; the caller reads the lines after them again. The work is linear in the size of
// the lines examined, so a caller that re-reads refused lines pays for each line once per try.
// Rows that end before the last column are filled with empty cells as far as `padding` reaches.
std::optional<TextTable> parse_text_table(std::span<const std::string_view> lines, const Extensions& extensions,
                                          TablePaddingAllowance& padding);

}  // namespace varne
