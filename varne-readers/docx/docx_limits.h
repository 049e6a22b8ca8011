// The caps of the DOCX reader: each bounds how far a small hostile package can make the reader
// nest or repeat its work. The XML nesting of every part is capped by kOfficeXmlMaxDepth, and
// the copies of notes count against the document's NoteCopyBudget (varne-core/note_budget.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace varne {

// A style's basedOn chain is followed through at most this many styles (the style itself and 32
// ancestors), which also ends a cycle of styles based on each other.
inline constexpr int kDocxMaxStyleChain = 33;

// Runs wrapped in insertions, moves, smart tags, content controls and hyperlinks are followed
// while the wrapping is shallower than this; deeper wrappers are skipped with their content.
inline constexpr unsigned kDocxMaxRunDepth = 128;

// Numbered paragraphs nest lists into list items this deep at most; deeper items start lists of
// their own beside the deepest one.
inline constexpr std::size_t kDocxMaxListDepth = 256;

// A note reference met while this many notes are being converted one inside the other gives no
// note, so a note that refers to itself ends.
inline constexpr std::uint64_t kDocxMaxNoteDepth = 8;

}  // namespace varne
