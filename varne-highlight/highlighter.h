// Syntax highlighting of code: the tokens of each line under the definition a language selects.
#pragma once

#include <optional>
#include <string_view>

#include "varne-highlight/highlight_token.h"
#include "varne-highlight/syntax_registry.h"

namespace varne {

// The lines of `code` (split at line feeds; a final line feed ends the last line and opens no new
// one) as tokens of the definition that `language` selects through find_syntax; nothing when no
// definition matches. Concatenating the tokens of a line gives the line back, except that
// ill-formed UTF-8 comes back as U+FFFD. Highlighting never fails: the work spent on one code
// block is bounded in proportion to its size, and the lines after the point where it runs out come
// out as one Normal token each.
std::optional<HighlightedLines> highlight_code(SyntaxRegistry& registry, std::string_view language,
                                               std::string_view code);

}  // namespace varne
