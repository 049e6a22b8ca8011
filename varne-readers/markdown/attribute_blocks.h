// Attribute blocks "{#id .class key=value}": the one parser that fenced divs, code fences, table
// captions, headings and the inline reader share.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "varne-core/ast.h"
#include "varne-readers/markdown/inline_phase.h"

namespace varne {

// How far an attribute block reached: its Attr and the position after "}", or nothing, and in
// both cases the position where reading stopped (so callers can charge what a failed attempt
// cost).
struct AttributeBlockScan {
    std::optional<std::pair<Attr, std::size_t>> block;
    std::size_t stop = 0;
};

// The attribute block whose "{" is at `pos`. With `replace_identifier` a later "#id" replaces an
// earlier one; without it the first stays. Only space, TAB and LF separate items; no separator
// is needed after a quoted value, and "#" or "." inside a word belong to it. A key without "=",
// an empty "#" or "." word, an unclosed quoted value or the end of the text gives nothing.
AttributeBlockScan scan_attribute_block(std::string_view text, std::size_t pos, bool replace_identifier);

// parse_attribute_block (declared with the inline phase's services) is the same scan without
// the stop position; identifier_replaces 1 is replace_identifier.

}  // namespace varne
