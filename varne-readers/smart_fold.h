// Ellipsis folding for smart punctuation.
#pragma once

#include <cstddef>

#include "varne-core/small_string.h"

namespace varne {

// A run of `periods` consecutive periods as typeset text: one U+2026 per three periods, then
// the one or two left over as periods (2 gives "..", 3 gives "…", 5 gives "…..").
SmallString fold_dots_to_ellipses(std::size_t periods);

}  // namespace varne
