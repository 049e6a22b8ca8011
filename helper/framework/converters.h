// The converters of the catalog.
#pragma once

#include <memory>

#include "helper/framework/conversion.h"

namespace ostrel {

// "file-copy": copies the source to the output when both have the same format, reporting the
// fraction of bytes copied.
std::shared_ptr<Converter> makeFileCopyConverter();

// "media-transcode": converts audio, video and images with the ffmpeg program next to the helper,
// run as a child process.
std::shared_ptr<Converter> makeMediaTranscodeConverter();

}  // namespace ostrel
