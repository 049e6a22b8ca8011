// Image header reading: every read is bounded by the data and by wrap-around checks.
#include "varne-writers/common/image_size.h"

namespace varne {

namespace {

using Size = std::pair<std::uint32_t, std::uint32_t>;

// The answer whenever the data gives no usable resolution.
constexpr Size kDefaultDpi{72, 72};

// Does no bounds check of its own; the caller must have compared pos with the length first. The
// same holds for the multi-byte readers below, for their last byte.
std::uint8_t byte_at(std::string_view data, std::uint64_t pos) noexcept { return static_cast<std::uint8_t>(data[pos]); }

std::uint32_t be16(std::string_view data, std::uint64_t pos) noexcept {
    return (std::uint32_t{byte_at(data, pos)} << 8) | byte_at(data, pos + 1);
}

std::uint32_t be32(std::string_view data, std::uint64_t pos) noexcept {
    return (be16(data, pos) << 16) | be16(data, pos + 2);
}

std::uint32_t le16(std::string_view data, std::uint64_t pos) noexcept {
    return (std::uint32_t{byte_at(data, pos + 1)} << 8) | byte_at(data, pos);
}

bool is_png(std::string_view data) noexcept {
    return data.size() >= 8 && data.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8);
}

bool is_jpeg(std::string_view data) noexcept {
    return data.size() >= 3 && byte_at(data, 0) == 0xFF && byte_at(data, 1) == 0xD8;
}

// Markers without a length: fill bytes, TEM, RST0-RST7, SOI and EOI.
bool is_standalone_marker(std::uint8_t code) noexcept {
    return code == 0xFF || code == 0x01 || (code >= 0xD0 && code <= 0xD9);
}

// The three codes left out lie in the same range but mark Huffman tables, a reserved extension and
// arithmetic coding conditions, so they carry no image size.
bool is_start_of_frame(std::uint8_t code) noexcept {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// Pixels per metre to dots per inch, rounded to the nearest (a 300-dpi file stores 11811).
std::uint32_t png_dpi(std::uint32_t per_metre) noexcept {
    // Fewer than 40 pixels per metre is less than 1 dpi, so the value is treated as unusable.
    if (per_metre < 40) return 72;
    // For 11811 the sum is 2999994 + 5000, which divided by 10000 gives 300. The 64-bit product
    // keeps large values from wrapping.
    return static_cast<std::uint32_t>((std::uint64_t{per_metre} * 254 + 5000) / 10000);
}

}  // namespace

// Returns width and height, or {0, 0} if the format is unknown or the data too short. PNG stores
// both at fixed offsets, big-endian; GIF does so little-endian.
Size read_image_pixel_size(std::string_view data) noexcept {
    const std::uint64_t length = data.size();
    if (is_png(data) && length >= 24) return {be32(data, 16), be32(data, 20)};
    if (length >= 10 && (data.substr(0, 6) == "GIF87a" || data.substr(0, 6) == "GIF89a")) {
        return {le16(data, 6), le16(data, 8)};
    }
    if (!is_jpeg(data)) return {0, 0};
    std::uint64_t p = 2;
    while (p < length) {
        const std::uint8_t code = byte_at(data, p);
        if (is_standalone_marker(code)) {
            ++p;
            continue;
        }
        if (p + 3 > length) return {0, 0};
        if (is_start_of_frame(code)) {
            if (p + 8 > length) return {0, 0};
            // The frame header stores the height before the width, so the two are read in reverse
            // order.
            return {be16(data, p + 6), be16(data, p + 4)};
        }
        // The segment length counts its own two bytes but not the marker code, hence the extra 1.
        // It also guarantees progress if the stored length is 0.
        p += 1 + be16(data, p + 1);
        if (p >= length) return {0, 0};
    }
    return {0, 0};
}

Size read_image_dpi(std::string_view data) noexcept {
    const std::uint64_t length = data.size();
    if (length < 2) return kDefaultDpi;
    if (is_png(data)) {
        std::uint64_t p = 8;
        while (p + 8 <= length) {
            const std::string_view type = data.substr(p + 4, 4);
            // The pHYs chunk has to come before the image data, so the search can stop there.
            if (type == "IEND" || type == "IDAT") break;
            if (type == "pHYs") {
                // Unit 1 means per metre; with another unit the numbers give only the pixel shape.
                if (p + 17 > length || byte_at(data, p + 16) != 1) break;
                return {png_dpi(be32(data, p + 8)), png_dpi(be32(data, p + 12))};
            }
            // The 12 bytes are the chunk's length, type and checksum: a 13-byte IHDR at 8 leads to
            // 33.
            p += 12 + std::uint64_t{be32(data, p)};
        }
        return kDefaultDpi;
    }
    if (!is_jpeg(data)) return kDefaultDpi;
    std::uint64_t p = 2;
    while (p < length) {
        const std::uint8_t code = byte_at(data, p);
        if (is_standalone_marker(code)) {
            ++p;
            continue;
        }
        if (p + 3 > length) return kDefaultDpi;
        // Compressed scan data follows this marker, so stepping by segment lengths ends here.
        if (code == 0xDA) return kDefaultDpi;
        // The explicit length of 5 keeps the terminating NUL in the comparison.
        if (code == 0xE0 && p + 8 <= length && data.substr(p + 3, 5) == std::string_view("JFIF\0", 5)) {
            if (p + 15 > length) return kDefaultDpi;
            return jfif_density_to_dpi(byte_at(data, p + 10), static_cast<std::uint16_t>(be16(data, p + 11)),
                                       static_cast<std::uint16_t>(be16(data, p + 13)))
                .value_or(kDefaultDpi);
        }
        p += 1 + be16(data, p + 1);
        if (p >= length) return kDefaultDpi;
    }
    return kDefaultDpi;
}

std::optional<Size> jfif_density_to_dpi(std::uint8_t units, std::uint16_t x, std::uint16_t y) noexcept {
    if (x == 0 || y == 0) return std::nullopt;
    if (units == 1) return Size{x, y};
    // Converts dots per centimetre, rounding up: 118 gives (29972 + 99) / 100 = 300.
    if (units == 2) return Size{(std::uint32_t{x} * 254 + 99) / 100, (std::uint32_t{y} * 254 + 99) / 100};
    return std::nullopt;
}

}  // namespace varne
