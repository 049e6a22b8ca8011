// The helper's command line: the configuration of its one conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helper/framework/conversion.h"
#include "helper/framework/ffmpeg.h"

namespace ostrel {

struct HelperConfig {
    std::string converterID;
    std::string sourceURL;  // an absolute path: a relative one is taken from the current directory
    FileFormat sourceFormat;
    std::string outputURL;
    FileFormat targetFormat;
    StepSettings settings;
    int64_t threadCount;
    WorkPriority qos;
    VideoToolboxAvailability videoToolboxAvailability;
};

// Reads the arguments (the first is the program's path). None when they do not make a complete
// request; the reason is neither reported nor written.
std::optional<HelperConfig> parseHelperConfig(const std::vector<std::string>& arguments);

// The one-line text that start-up logs; it shows whether there are settings, never the settings.
std::string helperConfigSummary(const HelperConfig& config);

}  // namespace ostrel
