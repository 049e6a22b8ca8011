// The caps of the LaTeX reader: each keeps one shape of hostile input within linear work, bounded
// memory and a bounded stack.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varne::latex {

// Groups, environments, quotes, font declarations, inline arguments and notes nest through one
// counter shared by the document and all its sub-parsers. At this depth an opener is read flat:
// its content continues in the enclosing construct, in order, and nothing is dropped.
inline constexpr int kLatexNestingLimit = 256;

// Macro expansion is refused once this many expansion buffers are stacked, or once one parser
// state has expanded this many macros.
inline constexpr std::uint32_t kLatexMaxExpansionDepth = 200;
inline constexpr std::uint32_t kLatexMaxExpansions = 100'000;

// The expanded text of one document, all sub-parsers together, in bytes of the buffers that hold
// it (four per character). An expansion that would pass it is refused like one past the limits
// above, so macros that double their argument cannot exhaust memory.
inline constexpr std::uint64_t kLatexExpansionByteBudget = std::uint64_t{64} << 20;
// A short document gets less: this many bytes per byte of input plus the base, so that package
// code, whose many definitions of one name (a "\def\x@y" defines "x") call each other, costs
// time in proportion to its size.
inline constexpr std::uint64_t kLatexExpansionBytesPerInputByte = 32;
inline constexpr std::uint64_t kLatexExpansionBaseBytes = std::uint64_t{1} << 20;

// The text of table bodies, which the reader reads again cell by cell, all tables of one document
// together, in characters: this many times the input and the text its macros expand to. A table
// in a cell of another is read again with every table around it, so without this cap tables
// nested to the nesting limit would cost the text's length once per level. Past it a table is
// read flat, as past the nesting limit: its content continues in the enclosing construct.
inline constexpr std::uint64_t kLatexTableTextPerInputChar = 4;

// The citations' source texts of one document, in bytes. A citation nested in the note of
// another repeats the outer text in each source; past this budget a source keeps only the command
// and its keys (the notes themselves are still read).
inline constexpr std::uint64_t kLatexCitationSourceBudget = std::uint64_t{64} << 20;

// An environment name longer than this is not read as one: "\begin{" with no "}" nearby then
// costs a bounded look-ahead, not a scan to the end of the input at every backslash.
inline constexpr std::size_t kLatexMaxEnvironmentName = 64;

}  // namespace varne::latex
