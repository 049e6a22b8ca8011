// Typst names of TeX math commands, characters, accents and negations, for the Typst math
// renderer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varne {

// The Typst text of a command name (without backslash): spacing commands, Greek letters, operator
// names and symbols; none when Typst has no name for it.
std::optional<std::string_view> typst_command_name(std::string_view name);
// The Typst text of one character of a formula ('#', '%' and '&' are refused by the caller).
std::string typst_math_char(char32_t c);
// The accent function of an accent command ("hat", "arrow.l" ...).
std::optional<std::string_view> typst_accent_name(std::string_view name);
// The combining character of an accent command.
std::optional<char32_t> accent_combining_char(std::string_view name);
// The Typst name of a negated relation written \not\name or \not followed by "<", "=" or ">".
std::optional<std::string_view> typst_negation_name(std::string_view operand);

}  // namespace varne
