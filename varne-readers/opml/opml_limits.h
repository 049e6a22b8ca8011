// The caps of the OPML reader.
#pragma once

#include <cstdint>

namespace varne {

// Outlines nested deeper than this give headers of this level, in document order: writers print
// one marker per level, so a header level of a million would cost a million bytes per header.
inline constexpr std::int32_t kOpmlMaxOutlineLevel = 512;

}  // namespace varne
