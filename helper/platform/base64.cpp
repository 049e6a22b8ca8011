// Strict Base64 decoding of the helper's settings text.
#include "helper/platform/base64.h"

namespace ostrel {

namespace {

// Turns Base64 text into bytes by gathering six bits per character and emitting a byte whenever
// eight are ready. Padding is cut off first, so an "=" left among the digits fails in sextet.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const size_t digits = text.size() - padding;
    std::string bytes;
    bytes.reserve(digits / 4 * 3 + 2);
    unsigned accumulator = 0;
    int bits = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int value = sextet(text[i]);
        if (value < 0) return std::nullopt;
        accumulator = (accumulator << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            // For "TW" the accumulator is 19 * 64 + 22 = 1238 with 12 bits; shifting out the 4
            // left over gives 77, "M".
            bits -= 8;
            bytes.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
        }
    }
    return bytes;
}

}  // namespace ostrel
