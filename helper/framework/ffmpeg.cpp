// Where the framework finds ffmpeg, and whether hardware video coding may be used.
#include "helper/framework/ffmpeg.h"

#include <atomic>

#include "helper/platform/process.h"

namespace ostrel {

namespace {
// Starts as unavailable, so MediaTranscodeConverter leaves out "-hwaccel auto" until the setter
// has stored available. It is atomic because the setter and the conversion run on different
// threads.
std::atomic<VideoToolboxAvailability> availability{VideoToolboxAvailability::unavailable};
}

std::optional<VideoToolboxAvailability> videoToolboxAvailability(std::string_view rawValue) {
    if (rawValue == "available") return VideoToolboxAvailability::available;
    if (rawValue == "unavailable") return VideoToolboxAvailability::unavailable;
    return std::nullopt;
}

std::string FFmpeg::executableURL() {
    std::string path = ownExecutablePath();
    const size_t slash = path.rfind('/');
    // With no slash there is no folder to look in; the empty result makes the media converter
    // report toolMissing.
    if (slash == std::string::npos) return {};
    // The slash stays, so "/opt/app/helper" gives "/opt/app/ffmpeg".
    path.erase(slash + 1);
    return path + "ffmpeg";
}

void FFmpeg::setVideoToolboxAvailability(VideoToolboxAvailability value) { availability = value; }

VideoToolboxAvailability FFmpeg::videoToolboxAvailability() { return availability; }

}  // namespace ostrel
