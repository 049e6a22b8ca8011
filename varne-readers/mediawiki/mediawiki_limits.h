// The caps of the MediaWiki reader. Each bounds the stack or the work of one shape of hostile
// input; none turns input into an error: content past a cap is kept and read flatter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varne::mediawiki {

// Nested block parses (block quotes, list items of HTML lists, table cells, notes): at this depth
// the nested text becomes one paragraph of plain text.
inline constexpr std::uint32_t kMaxBlockDepth = 64;

// Wiki list levels; deeper lines become plain blocks of their text.
inline constexpr std::size_t kMaxListLevel = 63;

// Nested inline parses (tag contents, link labels, image captions, notes): at this depth a tag or
// link that would need its content parsed again stays literal text.
inline constexpr std::uint32_t kMaxInlineDepth = 64;

// The apostrophe matcher's attempts per resolution: eight per item, at most this many, plus a
// fixed allowance.
inline constexpr std::uint64_t kEmphasisAttemptsPerItem = 8;
inline constexpr std::uint64_t kEmphasisAttemptCap = 199'936;
inline constexpr std::uint64_t kEmphasisAttemptAllowance = 64;

// The text of tables, which the reader reads again for every table it sits in, all tables of one
// document together, in characters: this many times the document plus the allowance. Without it
// tables nested to the block depth would cost the text's length once per level; past it every
// cell still to be read becomes one paragraph of its plain text, as past the depth cap.
inline constexpr std::uint64_t kTableTextPerInputChar = 4;
inline constexpr std::uint64_t kTableTextAllowance = 1'000'000;

// Spans read from table cells.
inline constexpr std::int32_t kMaxColumnSpan = 1'000;
inline constexpr std::int32_t kMaxRowSpan = 65'534;

// Columns a table has at most through its spans; a first row of more cells than this is as wide
// as its cell count, and its spans are narrowed so that every cell keeps a column.
inline constexpr std::size_t kMaxTableColumns = 10'000;

}  // namespace varne::mediawiki
