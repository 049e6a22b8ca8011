// Ellipsis folding for smart punctuation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "varne-core/small_string.h"

namespace varne {

// A run of `periods` consecutive periods as typeset text: one U+2026 per three periods, then
// the one or two left over as periods (2 gives "..", 3 gives "…", 5 gives "…..").
SmallString fold_dots_to_ellipses(std::size_t periods);

// Runs of hyphens as dashes (n div 3 em dashes, then a hyphen for one left over or an en dash
// for two) and runs of periods folded to ellipses; everything else copied.
std::string smart_dashes_and_dots(std::string_view text);

}  // namespace varne
