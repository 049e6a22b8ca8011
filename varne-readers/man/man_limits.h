// The caps of the man reader: each keeps one shape of hostile roff from costing more than linear
// work or stack. Past a cap reading goes on; nothing is an error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varne::man {

// ".RS" blocks, list item bodies and runs of tag-only ".TP" items nest through one counter. At
// this depth an ".RS" opens no further block quote and a tag-only item no further list: their
// content goes on at that level, so nothing is dropped and the recursion stays short.
inline constexpr int kManNestingLimit = 64;

// One macro call feeds back at most this many lines (nested calls included).
inline constexpr std::size_t kManLinesPerCall = 100'000;

// All macro calls of one document feed back at most this many lines; later calls add nothing.
// A macro that calls itself through a conditional (".if n .A" inside A) ends here.
inline constexpr std::uint64_t kManFedLinesPerDocument = 1'000'000;

// A line built by macro argument substitution, and the text that string interpolation adds to
// one interpreted line, grow to at most this many bytes; an argument or string that would take
// them past it adds nothing.
inline constexpr std::size_t kManInterpolatedLineBytes = std::size_t{1} << 20;

// Strings interpolate strings at most this deep; deeper interpolations add nothing.
inline constexpr int kManStringDepth = 8;

// The expansion work of one document: every macro body line walked, every byte a macro call
// feeds back and every byte of string text interpolated takes from one budget of this many
// units per input byte, and never fewer units than the floor. Once it is spent, calls and
// strings add nothing, so chains of calls, doubling arguments, fanned-out strings and a macro
// that calls itself through a conditional all stay linear in the input, small pages included.
// Measured on the 21,247 installed pages of a Debian system: none needs more than 6.4 units
// per byte, and none under 4 KB (where the floor is the larger) more than 18,382 units.
inline constexpr std::uint64_t kManExpansionUnitsPerInputByte = 16;
inline constexpr std::uint64_t kManExpansionUnitsFloor = std::uint64_t{1} << 16;

// The budget of a document of `input_bytes` bytes.
inline constexpr std::uint64_t man_expansion_budget(std::uint64_t input_bytes) noexcept {
    const std::uint64_t scaled = input_bytes > UINT64_MAX / kManExpansionUnitsPerInputByte
                                     ? UINT64_MAX
                                     : input_bytes * kManExpansionUnitsPerInputByte;
    return scaled > kManExpansionUnitsFloor ? scaled : kManExpansionUnitsFloor;
}

}  // namespace varne::man
