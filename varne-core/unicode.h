// The Unicode layer: UTF-8 decoding and encoding, character classes, full case mappings and
// display widths. Categories, simple mappings, folding and widths come from utf8proc; the
// Alphabetic property and the one-to-many case mappings come from generated tables
// (tools/gen_unicode_tables.py). Nothing here allocates per character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "varne-core/small_string.h"

namespace varne::unicode {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

// One code point read from UTF-8 and the number of bytes it took.
struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes the code point that starts at byte `offset` of `text`. An ill-formed or truncated
// sequence (overlong form, surrogate, above U+10FFFF, stray continuation byte) gives U+FFFD with
// length 1, so a caller that advances by `length` resynchronises on the next byte. An offset at or
// past the end gives the same.
Decoded decode_utf8(std::string_view text, std::size_t offset) noexcept;

// Appends the UTF-8 form of `code_point`; surrogates and values above U+10FFFF are written as
// U+FFFD.
void append_utf8(std::string& out, char32_t code_point);
void append_utf8(SmallString& out, char32_t code_point);

// General categories, numbered as utf8proc numbers them; Cn also stands for unassigned and
// out-of-range values.
// clang-format off
enum class GeneralCategory : std::uint8_t {
    Cn, Lu, Ll, Lt, Lm, Lo, Mn, Mc, Me, Nd, Nl, No, Pc, Pd, Ps, Pe, Pi, Pf, Po,
    Sm, Sc, Sk, So, Zs, Zl, Zp, Cc, Cf, Cs, Co,
};
// clang-format on

GeneralCategory general_category(char32_t code_point) noexcept;

bool is_letter(char32_t code_point) noexcept;      // Lu Ll Lt Lm Lo
bool is_mark(char32_t code_point) noexcept;        // Mn Mc Me
bool is_numeric(char32_t code_point) noexcept;     // Nd Nl No
bool is_alphabetic(char32_t code_point) noexcept;  // the Alphabetic property

// The White_Space property: tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr bool is_white_space(char32_t c) noexcept {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result of a full case mapping or folding: one to three code points.
struct CaseMapping {
    char32_t code_points[3];
    std::uint8_t count;

    std::u32string_view view() const noexcept { return {code_points, count}; }
};

// Full mappings of one code point, without language or context rules (a final sigma maps like
// any other sigma). U+0130 lower-cases to "i" + U+0307, U+00DF upper-cases to "SS".
CaseMapping to_lowercase(char32_t code_point) noexcept;
CaseMapping to_uppercase(char32_t code_point) noexcept;
// Full case folding (statuses C and F): U+1E9E and U+00DF fold to "ss".
CaseMapping case_fold(char32_t code_point) noexcept;

void append_lowercase(std::string& out, char32_t code_point);
void append_lowercase(SmallString& out, char32_t code_point);
// Appends `text` lower-cased code point by code point (ASCII without decoding).
void append_lowercase_text(std::string& out, std::string_view text);
void append_uppercase(std::string& out, char32_t code_point);
void append_uppercase(SmallString& out, char32_t code_point);
void append_case_fold(std::string& out, char32_t code_point);
void append_case_fold(SmallString& out, char32_t code_point);

// Columns a code point takes on a terminal: 0 for control, combining and zero-width characters,
// 2 for East Asian wide and full-width ones, 1 for the rest.
int display_width(char32_t code_point) noexcept;
// Sum over the code points of a UTF-8 text; an ill-formed byte counts as U+FFFD.
std::size_t display_width(std::string_view text) noexcept;

// The text without Unicode White_Space at either end (or only at its start, or only at its end);
// ill-formed bytes are never white space.
std::string_view trim_white_space(std::string_view text) noexcept;
std::string_view trim_white_space_start(std::string_view text) noexcept;
std::string_view trim_white_space_end(std::string_view text) noexcept;

}  // namespace varne::unicode
