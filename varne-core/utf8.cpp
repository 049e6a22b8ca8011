// UTF-8 validation.
#include "varne-core/utf8.h"

#include <cstdint>
#include <cstring>

namespace varne {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The range the second byte of a sequence must fall in depends on the lead byte: it is what
// excludes overlong forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4). Every
// later byte is a plain continuation byte. A lead of 0 marks a byte that starts no sequence.
struct LeadInfo {
    std::uint8_t length;
    std::uint8_t second_lo;
    std::uint8_t second_hi;
};

constexpr LeadInfo lead_info(std::uint8_t b) noexcept {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Most text is ASCII: skip it a word at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            if (word & kHighBits) break;
            i += 8;
        }
        if (i >= n) break;
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        const LeadInfo info = lead_info(b);
        if (info.length == 0) return Utf8Error{i, 1};
        // Count how many bytes after the lead fit the sequence; the maximal subpart is the lead
        // plus those bytes.
        for (std::size_t k = 1; k < info.length; ++k) {
            if (i + k >= n) return Utf8Error{i, std::nullopt};
            const std::uint8_t c = p[i + k];
            const std::uint8_t lo = k == 1 ? info.second_lo : 0x80;
            const std::uint8_t hi = k == 1 ? info.second_hi : 0xBF;
            if (c < lo || c > hi) return Utf8Error{i, k};
        }
        i += info.length;
    }
    return std::nullopt;
}

std::optional<std::string> replace_nul_bytes(std::string_view text) {
    std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t from = 0;
    do {
        out.append(text.data() + from, nul - from);
        out += "\xEF\xBF\xBD";
        from = nul + 1;
        nul = text.find('\0', from);
    } while (nul != std::string_view::npos);
    out.append(text.data() + from, text.size() - from);
    return out;
}

}  // namespace varne
