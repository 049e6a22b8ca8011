// The caps of the reStructuredText reader: each stops one kind of hostile input from taking
// unbounded stack, memory or time. Every cap degrades the result, never fails the read, except
// the shared note-copy budget (varne-core/note_budget.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace varne::rst {

// Nested bodies (quotes, list items, definitions, directive contents, table cells, note bodies)
// parsed one inside the other. The body that would open level kMaxBodyDepth + 1 is kept as a
// literal block of its lines: `- ` repeated 100,000 times must not recurse 100,000 deep.
inline constexpr std::uint32_t kMaxBodyDepth = 256;

// Inline parses nested inside one another (quotations, role contents, link texts, substitution
// texts). Past it the nested text is kept as plain words.
inline constexpr std::uint32_t kMaxInlineDepth = 128;

// Inlines that substitution references may produce in one document, included files counted.
// Past it a reference stays the text it was written as: forty definitions that each use the
// next one twice would otherwise expand to 2^40 inlines.
inline constexpr std::uint64_t kMaxSubstitutionInlines = 1'000'000;

// "include" directives honoured in one document, nested ones counted, and their nesting.
inline constexpr std::uint64_t kMaxIncludes = 1'000;
inline constexpr std::uint64_t kMaxIncludeDepth = 64;
// The largest included file, and the most bytes all includes of one document may read.
inline constexpr std::size_t kMaxIncludeFileBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxIncludeTotalBytes = std::size_t{64} << 20;

// Grid tables: the corner scan of a grid of L lines by W columns stops, and the lines are no
// table, after kGridScanStepsPerCell * L * W + kGridScanStepsBase steps. Well-formed grids take
// a few steps per character; crafted ones (long runs of crossings that close nothing) would
// otherwise take O(L^2 W^2).
inline constexpr std::uint64_t kGridScanStepsPerCell = 16;
inline constexpr std::uint64_t kGridScanStepsBase = 4096;
// Grid tables: the lines are filled with spaces to the widest; lines of a grid are all that wide,
// so filling that would more than double their characters (beyond this many) makes them no
// table: a wide border over many short lines would otherwise take their product in memory.
inline constexpr std::uint64_t kGridFillBase = 4096;

}  // namespace varne::rst
