// The caps of the MathML converter. None makes input fail: past a cap the MathML is still
// converted, flatter or with shorter table rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varne {

// Element levels the converter descends at most, counted from the "math" element's children.
// The trees it reads are already bounded (the HTML tree builder nests 512 deep, the office XML
// parser 3072); an element at this depth gives its text, escaped, in place of its structure.
inline constexpr std::uint32_t kMathmlMaxDepth = 3072;

// An over-script is an accent only when its whole text is one accent character; the text is
// read through at most this many nodes of the over-script, so that nested over-scripts do not
// read their subtrees once per level.
inline constexpr std::size_t kMathmlAccentScanNodes = 64;

}  // namespace varne
