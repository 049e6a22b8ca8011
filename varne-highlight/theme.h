// Highlighting themes: the colours and font styles of the token kinds, and the eight built-in ones.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "varne-core/error.h"
#include "varne-highlight/highlight_token.h"

namespace varne {

// The look of one token kind. A colour is kept as written (the built-in themes use "#" and six
// lower-case hexadecimal digits); nothing validates it here.
struct TokenStyle {
    std::optional<std::string> text_color;
    std::optional<std::string> background_color;
    bool bold = false;
    bool italic = false;
    bool underline = false;

    bool operator==(const TokenStyle&) const = default;
};

// One colour theme. `text_styles` is keyed by token-kind name ("Keyword", see
// token_type_name) in ascending byte order; a theme need not style every kind, and entries under
// other names are kept but never looked up.
// (A class, as the writer options declare it ahead; its members are public.)
class HighlightTheme {
public:
    std::optional<std::string> text_color;
    std::optional<std::string> background_color;
    std::optional<std::string> line_number_color;
    std::optional<std::string> line_number_background_color;
    std::map<std::string, TokenStyle, std::less<>> text_styles;

    bool operator==(const HighlightTheme&) const = default;
};
using Theme = HighlightTheme;

// The names of the built-in themes.
inline constexpr std::array<std::string_view, 8> kBuiltinThemeNames = {
    "pygments", "tango", "espresso", "zenburn", "kate", "monochrome", "breezedark", "haddock",
};

// The built-in theme whose name equals `name` after full Unicode lower-casing (no trimming, no
// prefixes); nothing for any other name. The stored text is decoded anew on every call; a
// decoding error (which the stored texts never give) is a Json error.
Result<std::optional<Theme>> theme_by_name(std::string_view name);

// Decodes one theme from its JSON text. The five theme members and the five members of every
// style are read by name: "text-color", "background-color", "line-number-color" and
// "line-number-background-color" (a string, or null or absent for none), "text-styles" (an
// object, required), and in a style "bold", "italic" and "underline" (booleans, required).
// Unknown members are skipped; a member repeated within the theme or within one style, a missing
// required member or a value of the wrong JSON type is a Json error. A token-kind name repeated
// within "text-styles" keeps its later entry.
Result<Theme> decode_theme_json(std::string_view json);

// The theme's style for a token kind, or null when it has none. No fallback: callers decide what
// an unstyled kind looks like.
const TokenStyle* theme_style_for(const Theme& theme, TokenType type) noexcept;

}  // namespace varne
