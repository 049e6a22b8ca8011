// Base64 encoding and decoding.
#include "varne-core/base64.h"

#include <array>
#include <cstdint>

namespace varne {

namespace {

// Turns bytes into padded Base64 text and back, sharing one alphabet: the encoder indexes
// kAlphabet directly, and the decoder uses kDecode, a table inverted from it at compile time. Both
// work in groups of three bytes and four characters, packed into the low 24 bits of an integer.
// Decoding skips whitespace and is otherwise strict, giving no result for a foreign character, an
// incomplete group or anything after padding.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// These markers lie above 63, so they cannot be mistaken for a decoded digit.
constexpr std::uint8_t kNotBase64 = 0xFF;
constexpr std::uint8_t kSkipped = 0xFE;
constexpr std::uint8_t kPad = 0xFD;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    // Filled first because an entry left at zero would read as 'A'.
    for (auto& v : table) v = kNotBase64;
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    for (char c : {'\t', '\n', '\f', '\r', ' '}) table[static_cast<unsigned char>(c)] = kSkipped;
    table['='] = kPad;
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

constexpr std::size_t kWrapColumns = 76;

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest != 0) {
        // The absent bytes count as zero bits: a lone "M" (0x4D) gives the digits 19 and 16, so
        // "TQ==".
        std::uint32_t v = std::uint32_t{p[i]} << 16;
        if (rest == 2) v |= std::uint32_t{p[i + 1]} << 8;
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string base64_encode_wrapped(std::string_view bytes) {
    const std::string flat = base64_encode(bytes);
    std::string out;
    // Room for one newline per line: 100 bytes encode to 136 characters, written as lines of 76
    // and 60 with two newlines, 138 in all.
    out.reserve(flat.size() + flat.size() / kWrapColumns + 1);
    for (std::size_t i = 0; i < flat.size(); i += kWrapColumns) {
        out.append(flat, i, kWrapColumns);
        out.push_back('\n');
    }
    return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    std::uint8_t group[4];
    int filled = 0;
    bool ended = false;  // a padded group was seen: nothing may follow it
    for (char ch : text) {
        const std::uint8_t v = kDecode[static_cast<unsigned char>(ch)];
        if (v == kSkipped) continue;
        if (v == kNotBase64 || ended) return std::nullopt;
        group[filled++] = v;
        if (filled < 4) continue;
        filled = 0;
        // "=" may stand fourth, or third and fourth; never in the first two places.
        if (group[0] == kPad || group[1] == kPad || (group[2] == kPad && group[3] != kPad))
            return std::nullopt;
        // Each pad removes one output byte: "TQ==" has two, so only 0x4D is written.
        const int pads = (group[2] == kPad) + (group[3] == kPad);
        std::uint32_t value = (std::uint32_t{group[0]} << 18) | (std::uint32_t{group[1]} << 12);
        if (pads < 2) value |= std::uint32_t{group[2]} << 6;
        if (pads < 1) value |= group[3];
        out.push_back(static_cast<std::uint8_t>(value >> 16));
        if (pads < 2) out.push_back(static_cast<std::uint8_t>(value >> 8));
        if (pads < 1) out.push_back(static_cast<std::uint8_t>(value));
        ended = pads != 0;
    }
    // One to three leftover characters mean missing padding or cut-off text; empty text passes and
    // gives empty bytes.
    if (filled != 0) return std::nullopt;
    return out;
}

}  // namespace varne
