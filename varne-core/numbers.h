// Small number services shared by readers and writers: integers as decimal and hexadecimal
// text, hexadecimal digits read back, arithmetic that stops at the type's limits, the decimal
// character reference "&#n;" and the percent-encoded byte "%XX".
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

namespace varne {

// Appends an integer in decimal; `Out` is any output that takes `+= std::string_view`.
template <class Out, class Integer>
void append_decimal(Out& out, Integer n) {
    static_assert(std::is_integral_v<Integer>);
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, n);
    out += std::string_view(buf, static_cast<std::size_t>(result.ptr - buf));
}

// An integer in decimal.
template <class Integer>
std::string decimal_text(Integer n) {
    std::string text;
    append_decimal(text, n);
    return text;
}

namespace numbers_detail {
template <class Out>
void append_hex(Out& out, std::uint64_t value, int digits, const char* alphabet) {
    char buf[16];
    int n = 0;
    do {
        buf[n++] = alphabet[value & 0xF];
        value >>= 4;
    } while (value != 0);
    for (int k = n; k < digits; ++k) out.push_back('0');
    while (n > 0) out.push_back(buf[--n]);
}
}  // namespace numbers_detail

// Appends `value` in upper-case hexadecimal, with leading zeros up to `digits` digits; `Out` is
// any output that takes `push_back(char)`.
template <class Out>
void append_upper_hex(Out& out, std::uint64_t value, int digits = 1) {
    numbers_detail::append_hex(out, value, digits, "0123456789ABCDEF");
}

// Appends `value` in lower-case hexadecimal, with leading zeros up to `digits` digits.
template <class Out>
void append_lower_hex(Out& out, std::uint64_t value, int digits = 1) {
    numbers_detail::append_hex(out, value, digits, "0123456789abcdef");
}

// Appends "%" and the byte as two upper-case hexadecimal digits, as URLs escape it.
template <class Out>
void append_percent_encoded(Out& out, unsigned char byte) {
    out.push_back('%');
    append_upper_hex(out, byte, 2);
}

// The value of one hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char32_t c) noexcept {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// a + b in the type of a, or the type's limit on the side the sum ran past.
template <class Integer>
constexpr Integer saturating_add(Integer a, std::type_identity_t<Integer> b) noexcept {
    static_assert(std::is_integral_v<Integer>);
    Integer sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    if constexpr (std::is_signed_v<Integer>) {
        if (b < 0) return std::numeric_limits<Integer>::min();
    }
    return std::numeric_limits<Integer>::max();
}

// a * b for unsigned integers, or the type's maximum.
template <class Unsigned>
constexpr Unsigned saturating_mul(Unsigned a, std::type_identity_t<Unsigned> b) noexcept {
    static_assert(std::is_unsigned_v<Unsigned>);
    Unsigned product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<Unsigned>::max();
    return product;
}

// Appends the decimal character reference of a code point: "&#" n ";".
template <class Out>
void append_decimal_reference(Out& out, char32_t code_point) {
    out += std::string_view("&#");
    append_decimal(out, static_cast<std::uint32_t>(code_point));
    out += std::string_view(";");
}

}  // namespace varne
