// The helper's command line: the configuration of its one conversion.
#include "helper/helper_config.h"

#include <unistd.h>

#include <charconv>

#include "helper/platform/base64.h"
#include "varne-core/numbers.h"

namespace ostrel {

namespace {

// An optional sign, then decimal digits and nothing else, within the signed 64-bit range.
std::optional<int64_t> parseThreadCount(std::string_view text) {
    std::string_view digits = text;
    // Only one sign is dropped: "+-5" leaves "-5", which the digit check refuses, and a lone "-"
    // leaves nothing.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars takes a leading "-" but not a "+".
    const std::string_view number = text[0] == '+' ? digits : text;
    int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // All digits is not enough: 9223372036854775808 is one past the largest int64_t, so from_chars
    // reports an error and the caller falls back to 4.
    if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
    return value;
}

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::string cwd(4096, '\0');
    while (!::getcwd(cwd.data(), cwd.size())) {
        // ERANGE means the buffer is too small, so it doubles from 4096 to 8192 and so on; after
        // any other failure the path is returned still relative.
        if (errno != ERANGE) return path;
        cwd.resize(cwd.size() * 2);
    }
    // Cuts the buffer at getcwd's terminator; otherwise the padding zeros would end up inside the
    // path.
    cwd.resize(cwd.find('\0'));
    // The root directory already ends in a slash, so "a.md" there becomes "/a.md" and not
    // "//a.md".
    if (cwd.empty() || cwd.back() != '/') cwd.push_back('/');
    return cwd + path;
}

// The last component of a path, trailing slashes ignored; "/" for the root.
std::string lastPathComponent(const std::string& path) {
    const size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return path.empty() ? path : "/";
    // For "/a/b//", end is 3 and the slash before it is at 2, so one character from index 3 is
    // taken: "b".
    const size_t slash = path.rfind('/', end);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(start, end + 1 - start);
}

}  // namespace

std::optional<HelperConfig> parseHelperConfig(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) return std::nullopt;
    std::optional<std::string> converterID, source, sourceFormat, output, targetFormat, settingsText;
    int64_t threadCount = 4;
    WorkPriority qos = WorkPriority::userInitiated;
    VideoToolboxAvailability videoToolbox = VideoToolboxAvailability::unavailable;

    size_t i = 1;
    while (i < arguments.size()) {
        const std::string& flag = arguments[i];
        // A last argument with nothing after it is dropped, even when it is a known flag.
        if (i + 1 >= arguments.size()) break;
        // The value is taken as it stands, even if it looks like a flag: "--source --output x"
        // makes "--output" the source, and x is then skipped as unknown.
        const std::string& value = arguments[i + 1];
        // A repeated flag overwrites the earlier value, so the last one wins.
        if (flag == "--converter-id") converterID = value;
        else if (flag == "--source") source = value;
        else if (flag == "--source-format") sourceFormat = value;
        else if (flag == "--output") output = value;
        else if (flag == "--target-format") targetFormat = value;
        else if (flag == "--settings") settingsText = value;
        else if (flag == "--thread-count") threadCount = parseThreadCount(value).value_or(4);
        else if (flag == "--qos") qos = value == "utility" ? WorkPriority::utility : WorkPriority::userInitiated;
        else if (flag == "--videotoolbox")
            videoToolbox = videoToolboxAvailability(value).value_or(VideoToolboxAvailability::unavailable);
        else {
            // Steps over one argument only, since an unknown flag may have no value: in "--other
            // --source a" the source is still read.
            ++i;
            continue;
        }
        i += 2;
    }

    if (!converterID || !source || !sourceFormat || !output || !targetFormat) return std::nullopt;
    std::optional<FileFormat> from = FileFormat::from(*sourceFormat);
    if (!from) return std::nullopt;
    std::optional<FileFormat> to = FileFormat::from(*targetFormat);
    if (!to) return std::nullopt;

    StepSettings settings;
    // Settings that fail to decode, as base64 or as JSON, do not refuse the request; the default
    // settings stay in place.
    if (settingsText)
        if (std::optional<std::string> json = decodeBase64(*settingsText))
            if (std::optional<StepSettings> decoded = StepSettings::decodeJSON(*json)) settings = std::move(*decoded);

    // The values follow the field order of HelperConfig. Both paths are strings and both formats
    // share a type, so swapping a pair would still compile.
    return HelperConfig{*converterID,         absolutePath(*source), *from, absolutePath(*output), *to,
                        std::move(settings), threadCount,           qos,   videoToolbox};
}

std::string helperConfigSummary(const HelperConfig& config) {
    std::string summary = "Helper config parsed: converter=";
    // Only the source's last component goes in, which keeps its folders out of the log line.
    summary.append(config.converterID)
        .append(", source=")
        .append(lastPathComponent(config.sourceURL))
        .append(", ")
        .append(config.sourceFormat.identifier())
        .append("->")
        .append(config.targetFormat.identifier())
        .append(", threadCount=")
        .append(varne::decimal_text(config.threadCount))
        .append(", qos=")
        .append(textualForm(config.qos))
        .append(", hasSettings=")
        .append(config.settings.isEmpty() ? "false" : "true");
    return summary;
}

}  // namespace ostrel
