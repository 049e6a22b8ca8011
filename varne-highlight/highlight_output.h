// What the writers put beside highlighted code: the CSS and LaTeX definitions of a theme, the
// class and macro name of each token kind, and the small helpers of the code-block renderers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/small_string.h"
#include "varne-highlight/highlight_token.h"
#include "varne-highlight/theme.h"

namespace varne {

// The two-letter class of a token kind in HTML output ("kw" for Keyword); empty for Normal,
// whose tokens are written without an element.
inline constexpr std::array<std::string_view, kTokenTypeCount> kTokenCssClasses = {
    "",   "kw", "dt", "dv", "bn", "fl", "cn", "ch", "sc", "st", "vs", "ss", "im", "co", "do", "an",
    "cv", "fu", "va", "cf", "op", "bu", "ex", "pp", "at", "re", "in", "wa", "al", "er", "ot",
};

constexpr std::string_view token_css_class(TokenType type) noexcept {
    return kTokenCssClasses[static_cast<std::size_t>(type)];
}

// The LaTeX macro of a token kind without its backslash: the kind's name and "Tok".
std::string token_latex_macro(TokenType type);

// The CSS rules for highlighted HTML code in the theme's colours; no final line feed.
std::string render_highlight_css(const Theme& theme);
// The LaTeX preamble lines for highlighted code (fancyvrb setup, the Shaded environment and one
// macro per token kind); no final line feed.
std::string render_highlight_latex_macros(const Theme& theme);

// A colour written "#rrggbb" (either case) as its red, green and blue bytes; nothing for any other
// text.
struct RgbColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    bool operator==(const RgbColor&) const = default;
};
std::optional<RgbColor> parse_hex_color(std::string_view text) noexcept;

// The first line number of a numbered code block: the value of the first "startFrom" pair, read
// as a signed 64-bit decimal number with an optional sign; 1 when there is no such pair or its
// value is not exactly such a number (later pairs are not consulted).
std::int64_t parse_start_from(const std::vector<std::pair<SmallString, SmallString>>& attributes) noexcept;

// Unhighlighted code in the shape of highlighted code: one line per line feed (none after a final
// one), each non-empty line one Normal token; empty code gives no lines.
HighlightedLines plain_token_lines(std::string_view code);

}  // namespace varne
