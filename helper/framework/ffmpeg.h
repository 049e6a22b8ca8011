// Where the framework finds ffmpeg, and whether hardware video coding may be used.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// Raw values "available" and "unavailable".
enum class VideoToolboxAvailability { available, unavailable };

std::optional<VideoToolboxAvailability> videoToolboxAvailability(std::string_view rawValue);

struct FFmpeg {
    // The ffmpeg program that lies next to the helper's executable.
    static std::string executableURL();
    // Process-wide; set once before the conversion starts.
    static void setVideoToolboxAvailability(VideoToolboxAvailability availability);
    static VideoToolboxAvailability videoToolboxAvailability();
};

}  // namespace ostrel
