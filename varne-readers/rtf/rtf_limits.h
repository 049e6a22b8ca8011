// The RTF reader's caps: each stops one kind of hostile input from costing more than linear
// time, memory or stack. Past a cap the input is read on in a plainer form; nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varne {

// Groups nested deeper than this are dropped with everything inside them; the token loop
// recurses once per open group, so this bounds its stack.
inline constexpr std::uint32_t kRtfMaxGroupDepth = 512;

// List paragraphs nest into sub-lists while the nesting depth is at most this; deeper levels
// continue as lists of their own at the outer level.
inline constexpr std::int32_t kRtfMaxListDepth = 255;

// A paragraph indented by many quote steps reads as block quotes nested at most this deep.
inline constexpr std::int32_t kRtfMaxQuoteDepth = 64;

// Bookmarks open inside one paragraph nest as spans up to this depth; further starts (and the
// ends that match them) in the same paragraph make no span.
inline constexpr std::uint32_t kRtfMaxOpenBookmarks = 512;

}  // namespace varne
