// Tables shared by the Office Math and MathML renderers.
#include "varne-math/render_common.h"

namespace varne::math_render {

// The brackets, angles, floors and ceilings choose their side by `open`; bars and corners ignore
// it and look the same on both sides. The views point at string literals, so a caller may keep
// them.
std::string_view delimiter_text(MathDelimiter delimiter, bool open) noexcept {
    switch (delimiter) {
        case MathDelimiter::Paren: return open ? "(" : ")";
        case MathDelimiter::Bracket: return open ? "[" : "]";
        case MathDelimiter::Brace: return open ? "{" : "}";
        case MathDelimiter::Bar: return "|";
        case MathDelimiter::DoubleBar: return "\u2225";
        case MathDelimiter::DoubleVert: return "\u2016";
        case MathDelimiter::Angle: return open ? "\u27E8" : "\u27E9";
        case MathDelimiter::Floor: return open ? "\u230A" : "\u230B";
        case MathDelimiter::Ceil: return open ? "\u2308" : "\u2309";
        case MathDelimiter::UpperLeftCorner: return "\u231C";
        case MathDelimiter::UpperRightCorner: return "\u231D";
        case MathDelimiter::None: return "";
    }
    // Reached by a value that matches no case, which then renders as nothing, like None.
    return "";
}

std::optional<AccentMark> accent_mark(std::string_view name) noexcept {
    struct Row {
        std::string_view name;
        std::string_view mark;
        bool under;
    };
    // The rows are not sorted, which is why the lookup scans them in turn. `overline` and
    // `underline`, which the parser also takes as accents, have no row, so a caller must be ready
    // for nullopt.
    static constexpr Row kRows[] = {
        {"bar", "\u203E", false},           {"hat", "\u0302", false},
        {"widehat", "\u0302", false},       {"tilde", "\u0303", false},
        {"widetilde", "\u0303", false},     {"vec", "\u20D7", false},
        {"overrightarrow", "\u20D7", false}, {"dot", "\u0307", false},
        {"ddot", "\u0308", false},          {"dddot", "\u20DB", false},
        {"ddddot", "\u20DC", false},        {"check", "\u030C", false},
        {"breve", "\u0306", false},         {"acute", "\u0301", false},
        {"grave", "\u0300", false},         {"mathring", "\u030A", false},
        {"overleftarrow", "\u20D6", false}, {"underleftarrow", "\u20EE", true},
        {"underrightarrow", "\u20EF", true}, {"overleftrightarrow", "\u20E1", false},
    };
    for (const Row& row : kRows) {
        if (row.name == name) return AccentMark{row.mark, row.under};
    }
    return std::nullopt;
}

std::string primes_text(unsigned count) {
    switch (count) {
        case 1: return "\u2032";
        case 2: return "\u2033";
        case 3: return "\u2034";
        case 4: return "\u2057";
        default: break;
    }
    // Zero primes give an empty string. U+2032 takes three bytes in UTF-8, so five primes reserve
    // and fill 15 bytes.
    std::string out;
    out.reserve(count * 3);
    for (unsigned i = 0; i < count; ++i) out += "\u2032";
    return out;
}

}  // namespace varne::math_render
