// Pixel size and resolution of PNG, GIF and JPEG images, read from their headers only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace varne {

// (width, height) in pixels; (0, 0) when the format is not recognised or the header is cut
// short.
std::pair<std::uint32_t, std::uint32_t> read_image_pixel_size(std::string_view data) noexcept;

// (horizontal, vertical) dots per inch of a PNG (pHYs) or JPEG (JFIF) image; (72, 72) when the
// file carries no usable resolution.
std::pair<std::uint32_t, std::uint32_t> read_image_dpi(std::string_view data) noexcept;

// Dots per inch from the JFIF units byte (1 per inch, 2 per centimetre) and densities.
std::optional<std::pair<std::uint32_t, std::uint32_t>> jfif_density_to_dpi(std::uint8_t units, std::uint16_t x,
                                                                            std::uint16_t y) noexcept;

}  // namespace varne
