// Tokens of TeX math source, and the user's macros: definitions taken out of the token list and
// expanded into it before the math parser reads it.
//
// Tokens never own text: the name of a control sequence and the digits of a number are views into
// the source, which must outlive the token list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace varne {

enum class MathTokenKind : std::uint8_t {
    ControlSequence,  // a backslash and a run of ASCII letters, or a backslash and one character
    Character,        // any other character; also a backslash that ends the input
    Number,           // ASCII digits with at most one '.' followed by a digit
    Subscript,        // _
    Superscript,      // ^
    BeginGroup,       // {
    EndGroup,         // }
    Space,            // a run of white space
    Parameter,        // #1 to #9, inside a macro body only
};

struct MathToken {
    MathTokenKind kind = MathTokenKind::Character;
    std::uint8_t index = 0;  // of a parameter, 1 to 9
    char32_t ch = 0;         // of a character
    std::string_view text;   // the name of a control sequence, the digits of a number

    bool is_char(char32_t c) const noexcept { return kind == MathTokenKind::Character && ch == c; }
    bool is_command(std::string_view name) const noexcept {
        return kind == MathTokenKind::ControlSequence && text == name;
    }
};

using MathTokens = std::vector<MathToken>;

// Cuts TeX math source into tokens. Ill-formed UTF-8 gives U+FFFD characters.
MathTokens tokenize_tex_math(std::string_view source);

// Expansion stops after this many macro expansions per formula.
inline constexpr std::size_t kMacroExpansionBudget = 4096;
// An expansion that would make the list being written longer than this is not made, and no
// further pass runs over a list longer than this.
inline constexpr std::size_t kMacroTokenCap = 65536;
// No further pass starts once the passes together have written this many tokens.
inline constexpr std::size_t kMacroPassWork = std::size_t{1} << 20;

// Takes \newcommand and \renewcommand definitions out of the list and expands the macros they
// define; a list without definitions comes back unchanged.
MathTokens expand_tex_macros(MathTokens tokens);

}  // namespace varne
