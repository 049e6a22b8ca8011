// The caps of the HTML reader, in one place. Each bounds work or size on hostile input; none
// turns input into an error: content past a cap is kept and read flatter or narrower.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varne {

// Open elements the tree builder nests at most. A start tag deeper than this opens no level:
// its content joins the element at the cap, and its end tag is absorbed. Every walk of the tree
// is bounded by this depth.
inline constexpr std::uint32_t kHtmlMaxNestingDepth = 512;

// Formatting elements ("b", "em", "a"...) that a paragraph closed around them reopens at most
// when the next content comes: the outermost this many; the rest end with the paragraph.
inline constexpr std::size_t kHtmlMaxReopenedFormatting = 16;

// Columns a table has at most through its column groups and spans: a row whose spans reach
// past the cap has them narrowed, never a cell dropped (a row of more cells than the cap is as
// wide as its cell count).
inline constexpr std::uint32_t kHtmlMaxTableColumns = 10'000;

// Steps the search for row-header columns may take in one table, beyond a share per cell;
// past it the table is read without row-header columns.
inline constexpr std::uint64_t kHtmlRowHeadScanBaseSteps = 1'000'000;
inline constexpr std::uint64_t kHtmlRowHeadScanStepsPerCell = 64;

// Spans read from "rowspan", and from "colspan" and "span".
inline constexpr std::int32_t kHtmlMaxRowSpan = 65'534;
inline constexpr std::int32_t kHtmlMaxColumnSpan = 1'000;

}  // namespace varne
