// MediaBag: the media files of a conversion, by the exact text the document refers to them with.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "varne-core/small_string.h"

namespace varne {

using Bytes = std::vector<std::uint8_t>;

struct MediaItem {
    Bytes data;
    std::optional<SmallString> mime_type;

    bool operator==(const MediaItem&) const = default;
};

// Sorted by reference text in byte order.
using MediaBag = std::map<SmallString, MediaItem, std::less<>>;

}  // namespace varne
