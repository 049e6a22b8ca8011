// The TeX math parser: the TeX source of one formula (without its $ or \[ delimiters) to a math
// tree.
//
// The source is cut into tokens, the user's \newcommand definitions are taken out and expanded,
// and the tokens are read into a node list; \lVert ... \rVert pairs are then joined. A source that
// does not parse gives no result, never a partial tree; callers then fall back to the TeX text.
// Nothing survives between calls.
//
// Nesting of groups, arguments, scripts, environments and text with math inside is limited to
// kMathMaxDepth levels, and the work of one parse to a fixed multiple of its tokens, so every
// source ends quickly and the tree stays shallow enough for recursive renderers.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "varne-math/math_tree.h"

namespace varne {

inline constexpr int kMathMaxDepth = 64;
// No list of an accepted tree lies more than this many nodes deep, so renderers that recurse
// over the tree stay within the stack.
inline constexpr int kMathMaxTreeDepth = 256;

std::optional<MathList> parse_tex_math(std::string_view source);

}  // namespace varne
