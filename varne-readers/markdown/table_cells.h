// Table cells as nested documents: every non-empty cell text of a table record is read as a
// small Markdown document of its own, with its own definition maps.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/options.h"
#include "varne-readers/markdown/inline_phase.h"
#include "varne-readers/markdown/parsed_block.h"

namespace varne {

// How many tables may nest inside one another's cells before a cell is no longer parsed as a
// document. Each level runs the whole block and inline phases again on the caller's stack (and
// each of those may nest 128 containers deep), so the levels must be bounded; beyond this depth
// a cell's text becomes one plain block of inlines, which holds no tables.
inline constexpr std::size_t kMaxTableCellNesting = 16;

// One Row per input row and one Cell per cell (empty attributes, Alignment::Default, spans of
// 1). An empty cell text gives no blocks; any other is prepared, block-parsed with
// `options.extensions` and `markdown_family`, its paragraphs made plain when the cell's plain
// flag is set, and resolved with `phase.resolve` against the cell's own definitions only.
std::vector<Row> build_table_rows(std::span<const std::vector<TableCellText>> rows, const ReaderOptions& options,
                                  bool markdown_family, const InlinePhase& phase);

// The nesting level of table cells being built on this thread right now (0 outside any cell).
std::size_t table_cell_nesting_depth() noexcept;

}  // namespace varne
