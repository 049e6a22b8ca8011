// Token kinds of highlighted code, and the lines of tokens that highlighting produces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varne {

// The classification of a highlighted piece of code. The numeric values are fixed (0 to 30):
// tables of themes, CSS classes and LaTeX macros are indexed by them.
enum class TokenType : std::uint8_t {
    Normal = 0,
    Keyword = 1,
    DataType = 2,
    DecVal = 3,
    BaseN = 4,
    Float = 5,
    Constant = 6,
    Char = 7,
    SpecialChar = 8,
    String = 9,
    VerbatimString = 10,
    SpecialString = 11,
    Import = 12,
    Comment = 13,
    Documentation = 14,
    Annotation = 15,
    CommentVar = 16,
    Function = 17,
    Variable = 18,
    ControlFlow = 19,
    Operator = 20,
    BuiltIn = 21,
    Extension = 22,
    Preprocessor = 23,
    Attribute = 24,
    RegionMarker = 25,
    Information = 26,
    Warning = 27,
    Alert = 28,
    Error = 29,
    Other = 30,
};

inline constexpr std::size_t kTokenTypeCount = 31;

// The variant names, in value order ("Normal" … "Other"); themes use them as member names.
inline constexpr std::array<std::string_view, kTokenTypeCount> kTokenTypeNames = {
    "Normal",        "Keyword",    "DataType",    "DecVal",     "BaseN",        "Float",
    "Constant",      "Char",       "SpecialChar", "String",     "VerbatimString", "SpecialString",
    "Import",        "Comment",    "Documentation", "Annotation", "CommentVar", "Function",
    "Variable",      "ControlFlow", "Operator",   "BuiltIn",    "Extension",    "Preprocessor",
    "Attribute",     "RegionMarker", "Information", "Warning",  "Alert",        "Error",
    "Other",
};

constexpr std::string_view token_type_name(TokenType type) noexcept {
    return kTokenTypeNames[static_cast<std::size_t>(type)];
}

// One classified piece of a line. In a highlighting result the text is never empty.
struct HighlightToken {
    std::string text;
    TokenType token_type = TokenType::Normal;

    bool operator==(const HighlightToken&) const = default;
};

// The tokens of one source line (without its line feed); an empty line has no tokens.
using HighlightLine = std::vector<HighlightToken>;
// A highlighted code block: its lines in source order.
using HighlightedLines = std::vector<HighlightLine>;

}  // namespace varne
