// Attribute blocks "{#id .class key=value}": the one parser that fenced divs, code fences, table
// captions, headings and the inline reader share.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "varne-core/ast.h"
#include "varne-readers/commonmark/inline_phase.h"

namespace varne {

// The run from `pos` up to white space (space, TAB, LF), "}" or the end of the text, possibly
// empty, and the position after it.
std::pair<std::string_view, std::size_t> read_attribute_word(std::string_view text, std::size_t pos);

// parse_attribute_block (declared with the inline phase's services): an attribute block whose
// "{" is at `start`, the Attr it gives and the position after its "}", or nothing.
// identifier_replaces: 0 keeps the first "#" item, 1 lets a later one replace it.

}  // namespace varne
