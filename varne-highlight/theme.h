// Highlighting themes as the driver and the standalone templates use them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "varne-core/error.h"

namespace varne {

class HighlightTheme;  // colours and font styles of the token kinds

// The built-in theme of that name (compared after lower-casing): "pygments", "tango", "espresso",
// "zenburn", "kate", "monochrome", "breezedark" or "haddock"; nothing for any other name.
Result<std::optional<HighlightTheme>> theme_by_name(std::string_view name);

// CSS rules for highlighted code.
std::string render_highlight_css(const HighlightTheme& theme);
// LaTeX preamble definitions for highlighted code.
std::string render_highlight_latex_macros(const HighlightTheme& theme);

}  // namespace varne
