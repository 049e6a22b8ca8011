// The pixel size of the cover image, read from its PNG, GIF or JPEG header.
#include "varne-writers/epub/epub_internal.h"

namespace varne {

namespace {

std::uint32_t be16(const Bytes& d, std::size_t at) noexcept {
    return static_cast<std::uint32_t>(d[at]) << 8 | d[at + 1];
}

std::uint32_t be32(const Bytes& d, std::size_t at) noexcept { return be16(d, at) << 16 | be16(d, at + 2); }

std::uint32_t le16(const Bytes& d, std::size_t at) noexcept {
    return static_cast<std::uint32_t>(d[at + 1]) << 8 | d[at];
}

bool has_prefix(const Bytes& d, std::string_view prefix) noexcept {
    if (d.size() < prefix.size()) return false;
    // The cast matters where char is signed: "\x89" would be negative and never equal the byte
    // 0x89.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (d[i] != static_cast<std::uint8_t>(prefix[i])) return false;
    return true;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> epub_cover_pixel_size(const Bytes& d) noexcept {
    // Width ends at byte 20 and height at 24, so the size test covers both reads; be32 itself
    // checks no bounds.
    if (has_prefix(d, "\x89PNG\r\n\x1A\n") && d.size() >= 24) return {be32(d, 16), be32(d, 20)};
    if ((has_prefix(d, "GIF87a") || has_prefix(d, "GIF89a")) && d.size() >= 10) return {le16(d, 6), le16(d, 8)};
    if (d.size() < 3 || d[0] != 0xFF || d[1] != 0xD8) return {0, 0};
    // JPEG: walk the marker segments up to a start-of-frame header.
    std::size_t p = 2;
    while (p < d.size()) {
        const std::uint8_t b = d[p];
        // These codes carry no length field, so they are stepped over singly; fill bytes 0xFF go
        // the same way.
        if (b == 0xFF || b == 0x01 || (b >= 0xD0 && b <= 0xD9)) {
            ++p;
            continue;
        }
        if (p + 3 > d.size()) return {0, 0};
        if (b >= 0xC0 && b <= 0xCF && b != 0xC4 && b != 0xC8 && b != 0xCC) {
            if (p + 8 > d.size()) return {0, 0};
            // From the marker code at p: two length bytes, one precision byte, height, then width,
            // which is returned first.
            return {be16(d, p + 6), be16(d, p + 4)};
        }
        // The length counts its own two bytes: p = 3 with length 16 moves to 20, the next 0xFF.
        p += 1 + be16(d, p + 1);
        if (p >= d.size()) return {0, 0};
    }
    return {0, 0};
}

}  // namespace varne
