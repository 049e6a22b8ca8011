// The Unicode layer over utf8proc plus the generated Alphabetic and special-casing tables.
#include "varne-core/unicode.h"

#include <utf8proc.h>

#include <algorithm>

namespace varne::unicode {

namespace {

// An inclusive range. is_alphabetic finds a candidate by `first` alone and only then tests `last`.
struct CodeRange {
    char32_t first;
    char32_t last;
};

// One entry answers for both directions: a code point found here never reaches utf8proc's simple
// mappings, so `lower` and `upper` must both be filled in even when only one of them is special.
// Only the first `lower_count` or `upper_count` slots are meaningful.
struct SpecialCase {
    char32_t code_point;
    char32_t lower[3];
    std::uint8_t lower_count;
    char32_t upper[3];
    std::uint8_t upper_count;
};

#include "varne-core/unicode_tables.inc"

// Compares each key with the one before it at compile time. The test is strict, so a duplicate key
// fails as well as a misplaced one.
template <class T, std::size_t N, class Key>
constexpr bool is_strictly_ascending(const T (&table)[N], Key key) {
    for (std::size_t i = 1; i < N; ++i)
        if (!(key(table[i - 1]) < key(table[i]))) return false;
    return true;
}

// The binary searches in is_alphabetic and find_special_case give wrong answers on an unsorted
// table, so a badly ordered one stops the build. Only the range starts are compared here, not
// whether ranges overlap.
static_assert(is_strictly_ascending(kOtherAlphabetic, [](const CodeRange& r) { return r.first; }));
static_assert(is_strictly_ascending(kSpecialCasing, [](const SpecialCase& s) { return s.code_point; }));

// general_category casts utf8proc's number straight to the enum, so the two numberings must agree.
// These three spot checks, Co being the last enumerator, catch an inserted or dropped category.
static_assert(static_cast<int>(GeneralCategory::Co) == UTF8PROC_CATEGORY_CO);
static_assert(static_cast<int>(GeneralCategory::Nd) == UTF8PROC_CATEGORY_ND);
static_assert(static_cast<int>(GeneralCategory::Zs) == UTF8PROC_CATEGORY_ZS);

// utf8proc takes signed 32-bit code points; anything past the Unicode range maps to a value it
// treats as unassigned rather than wrapping into a negative number.
utf8proc_int32_t to_utf8proc(char32_t c) noexcept {
    return static_cast<utf8proc_int32_t>(c <= kMaxCodePoint ? c : 0x110000);
}

const SpecialCase* find_special_case(char32_t c) noexcept {
    // Every entry lies below U+FB17; most text never reaches the search.
    if (c < kSpecialCasing[0].code_point) return nullptr;
    const auto* end = std::end(kSpecialCasing);
    // lower_bound gives the first entry not below c, which may be a later code point or the end,
    // hence both tests on the return.
    const auto* it = std::lower_bound(std::begin(kSpecialCasing), end, c,
                                      [](const SpecialCase& s, char32_t v) { return s.code_point < v; });
    return it != end && it->code_point == c ? it : nullptr;
}

CaseMapping single(char32_t c) noexcept {
    return CaseMapping{{c, 0, 0}, 1};
}

template <class Out>
void append_mapping(Out& out, const CaseMapping& m) {
    for (std::uint8_t i = 0; i < m.count; ++i) append_utf8(out, m.code_points[i]);
}

// Shared by the std::string and SmallString overloads; it needs nothing of `out` but an append
// that takes a string_view.
template <class Out>
void append_utf8_impl(Out& out, char32_t c) {
    // Replaced before the length is chosen, so a surrogate or out-of-range value takes the
    // three-byte branch and comes out as EF BF BD.
    if (c > kMaxCodePoint || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementCharacter;
    char buf[4];
    std::size_t n;
    if (c < 0x80) {
        buf[0] = static_cast<char>(c);
        n = 1;
    } else if (c < 0x800) {
        // The lead byte carries the high bits and each later byte six more: U+00E9 gives 0xC0 | 3
        // and 0x80 | 0x29, that is C3 A9.
        buf[0] = static_cast<char>(0xC0 | (c >> 6));
        buf[1] = static_cast<char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        buf[0] = static_cast<char>(0xE0 | (c >> 12));
        buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        buf[0] = static_cast<char>(0xF0 | (c >> 18));
        buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buf[3] = static_cast<char>(0x80 | (c & 0x3F));
        n = 4;
    }
    out.append(std::string_view(buf, n));
}

}  // namespace

Decoded decode_utf8(std::string_view text, std::size_t offset) noexcept {
    // The length is 1 even for failures, so a loop that advances by it always makes progress.
    constexpr Decoded kBad{kReplacementCharacter, 1};
    if (offset >= text.size()) return kBad;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + offset;
    const std::size_t left = text.size() - offset;
    const unsigned char b0 = s[0];
    if (b0 < 0x80) return {b0, 1};
    // The bound is tested before the byte is read, so a sequence cut off by the end of the text
    // fails here without reading past it.
    auto cont = [&](std::size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
    // C0 and C1 could only begin overlong forms of ASCII, so leaving them out spares this branch
    // the range check the longer forms need.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (!cont(1)) return kBad;
        return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (s[1] & 0x3F)), 2};
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return kBad;
        char32_t c = ((b0 & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        // The lead byte alone cannot rule these out: ED A0 80 has valid continuation bytes but
        // assembles to the surrogate U+D800, and E0 80 80 to an overlong zero.
        if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return kBad;
        return {c, 3};
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return kBad;
        char32_t c = ((b0 & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
        // F4 90 80 80 assembles to 0x110000, one past the limit, though F4 is a valid lead byte.
        if (c < 0x10000 || c > kMaxCodePoint) return kBad;
        return {c, 4};
    }
    return kBad;
}

void append_utf8(std::string& out, char32_t code_point) {
    append_utf8_impl(out, code_point);
}
void append_utf8(SmallString& out, char32_t code_point) {
    append_utf8_impl(out, code_point);
}

GeneralCategory general_category(char32_t code_point) noexcept {
    return static_cast<GeneralCategory>(utf8proc_category(to_utf8proc(code_point)));
}

bool is_letter(char32_t c) noexcept {
    // Setting bit 0x20 folds upper case onto lower case; the neighbours stay outside, as '@'
    // becomes 0x60 and '[' becomes 0x7B.
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    auto g = general_category(c);
    // Relies on the letter categories being consecutive in the enum; is_mark and is_numeric use
    // their groups the same way.
    return g >= GeneralCategory::Lu && g <= GeneralCategory::Lo;
}

bool is_mark(char32_t c) noexcept {
    if (c < 0x300) return false;
    auto g = general_category(c);
    return g >= GeneralCategory::Mn && g <= GeneralCategory::Me;
}

bool is_numeric(char32_t c) noexcept {
    if (c < 0x80) return c >= '0' && c <= '9';
    auto g = general_category(c);
    return g >= GeneralCategory::Nd && g <= GeneralCategory::No;
}

bool is_alphabetic(char32_t c) noexcept {
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    auto g = general_category(c);
    if ((g >= GeneralCategory::Lu && g <= GeneralCategory::Lo) || g == GeneralCategory::Nl) return true;
    const auto* end = std::end(kOtherAlphabetic);
    // Finds the first range that starts after c, so the only range that can hold c is the one
    // before it. If the search stops at the first range, c lies below them all.
    const auto* it = std::upper_bound(std::begin(kOtherAlphabetic), end, c,
                                      [](char32_t v, const CodeRange& r) { return v < r.first; });
    return it != std::begin(kOtherAlphabetic) && c <= (it - 1)->last;
}

CaseMapping to_lowercase(char32_t c) noexcept {
    if (c < 0x80) return single(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
    // Asked before utf8proc, whose simple mapping can return only one code point.
    if (const SpecialCase* s = find_special_case(c))
        return CaseMapping{{s->lower[0], s->lower[1], s->lower[2]}, s->lower_count};
    // Returned unchanged; to_utf8proc would turn every such value into 0x110000 and lose the
    // original.
    if (c > kMaxCodePoint) return single(c);
    return single(static_cast<char32_t>(utf8proc_tolower(to_utf8proc(c))));
}

CaseMapping to_uppercase(char32_t c) noexcept {
    if (c < 0x80) return single(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    if (const SpecialCase* s = find_special_case(c))
        return CaseMapping{{s->upper[0], s->upper[1], s->upper[2]}, s->upper_count};
    if (c > kMaxCodePoint) return single(c);
    return single(static_cast<char32_t>(utf8proc_toupper(to_utf8proc(c))));
}

CaseMapping case_fold(char32_t c) noexcept {
    if (c < 0x80) return single(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
    if (c > kMaxCodePoint) return single(c);
    // Without the decomposition options utf8proc only applies the folding, whose longest
    // expansion is three code points; the fourth slot catches a data change we did not expect.
    utf8proc_int32_t buf[4];
    int boundclass = 0;
    utf8proc_ssize_t n = utf8proc_decompose_char(to_utf8proc(c), buf, 4, UTF8PROC_CASEFOLD, &boundclass);
    // A negative n is an error code, and more than three code points would overrun CaseMapping;
    // either way c folds to itself.
    if (n < 1 || n > 3) return single(c);
    CaseMapping m{{0, 0, 0}, static_cast<std::uint8_t>(n)};
    for (utf8proc_ssize_t i = 0; i < n; ++i) m.code_points[i] = static_cast<char32_t>(buf[i]);
    return m;
}

void append_lowercase(std::string& out, char32_t c) {
    append_mapping(out, to_lowercase(c));
}
void append_lowercase(SmallString& out, char32_t c) {
    append_mapping(out, to_lowercase(c));
}
// `text` must not view `out`'s own buffer, since appending may reallocate it. The result can be
// longer than the input: a lone FF byte becomes the three bytes of U+FFFD.
void append_lowercase_text(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
            ++i;
            continue;
        }
        const Decoded d = decode_utf8(text, i);
        append_lowercase(out, d.code_point);
        i += d.length;
    }
}
void append_uppercase(std::string& out, char32_t c) {
    append_mapping(out, to_uppercase(c));
}
void append_uppercase(SmallString& out, char32_t c) {
    append_mapping(out, to_uppercase(c));
}
void append_case_fold(std::string& out, char32_t c) {
    append_mapping(out, case_fold(c));
}
void append_case_fold(SmallString& out, char32_t c) {
    append_mapping(out, case_fold(c));
}

int display_width(char32_t c) noexcept {
    // DEL (0x7F) is left out of this shortcut and gets its 0 from the Cc test below, as do U+0080
    // to U+009F.
    if (c < 0x7F) return c < 0x20 ? 0 : 1;
    if (c > kMaxCodePoint) return 1;
    auto g = general_category(c);
    if (g == GeneralCategory::Cc) return 0;
    return utf8proc_charwidth(to_utf8proc(c));
}

std::size_t display_width(std::string_view text) noexcept {
    std::size_t total = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            // DEL is excluded by hand so that this path agrees with the code point overload.
            total += (b >= 0x20 && b != 0x7F) ? 1 : 0;
            ++i;
            continue;
        }
        Decoded d = decode_utf8(text, i);
        total += static_cast<std::size_t>(display_width(d.code_point));
        i += d.length;
    }
    return total;
}


std::string_view trim_white_space_start(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded decoded = decode_utf8(text, begin);
        if (!is_white_space(decoded.code_point)) break;
        begin += decoded.length;
    }
    // `begin` never passes the size, because a decoded length stays within the text, so substr
    // cannot throw out of this noexcept function.
    return text.substr(begin);
}

std::string_view trim_white_space_end(std::string_view text) noexcept {
    std::size_t end = text.size();
    while (end > 0) {
        // Steps back over continuation bytes to a possible lead byte, at most four bytes in all.
        // For "a" followed by U+3000 (E3 80 80), `end` is 4 and `start` goes from 3 to 1; three
        // bytes decode, ending exactly at 4, and `end` becomes 1.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // With a space followed by a stray 80, `start` lands on the space, which decodes to one
        // byte and ends short of `end`; without the length comparison the stray byte would be
        // trimmed along with it.
        const Decoded decoded = decode_utf8(text, start);
        // A sequence that does not decode to exactly the bytes up to `end` is no white space.
        if (start + decoded.length != end || !is_white_space(decoded.code_point)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) noexcept {
    return trim_white_space_end(trim_white_space_start(text));
}

}  // namespace varne::unicode
