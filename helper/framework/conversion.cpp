// The conversion framework the helper drives: file formats, step settings, the performance
// policy and the catalog of converters.
#include "helper/framework/conversion.h"

#include <nlohmann/json.hpp>

#include "helper/framework/converters.h"

namespace ostrel {

// Scans the table for an exact, case-sensitive match, so "md" gives a document format while "MD"
// or ".md" gives none. The kind comes from the matching row, so a new format needs only a row
// here.
std::optional<FileFormat> FileFormat::from(std::string_view identifier) {
    struct Known {
        std::string_view identifier;
        FormatKind kind;
    };
    static constexpr Known kFormats[] = {
        {"txt", FormatKind::document},  {"md", FormatKind::document},   {"html", FormatKind::document},
        {"pdf", FormatKind::document},  {"docx", FormatKind::document}, {"odt", FormatKind::document},
        {"rtf", FormatKind::document},  {"epub", FormatKind::document}, {"png", FormatKind::image},
        {"jpeg", FormatKind::image},    {"gif", FormatKind::image},     {"webp", FormatKind::image},
        {"mp3", FormatKind::audio},     {"m4a", FormatKind::audio},     {"wav", FormatKind::audio},
        {"flac", FormatKind::audio},    {"ogg", FormatKind::audio},     {"mp4", FormatKind::video},
        {"mov", FormatKind::video},     {"mkv", FormatKind::video},     {"webm", FormatKind::video},
    };
    for (const Known& k : kFormats)
        if (k.identifier == identifier) return FileFormat(std::string(k.identifier), k.kind);
    return std::nullopt;
}

std::optional<StepSettings> StepSettings::decodeJSON(std::string_view text) {
    // The last argument turns parse exceptions off: malformed text yields a discarded value, which
    // the next line turns into none. An empty object passes and gives empty settings.
    const nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    std::map<std::string, StepSettingValue> values;
    for (const auto& [name, member] : j.items()) {
        if (member.is_string()) {
            values.emplace(name, member.get<std::string>());
        } else if (member.is_boolean()) {
            values.emplace(name, member.get<bool>());
        } else if (member.is_number_integer() &&
                   !(member.is_number_unsigned() && member.get<uint64_t>() > uint64_t(INT64_MAX))) {
            values.emplace(name, member.get<int64_t>());
        } else if (member.is_number()) {
            // Takes fractions, and also integers above INT64_MAX, which int64_t cannot hold:
            // 9223372036854775807 stays an integer, 9223372036854775808 is stored as a double.
            values.emplace(name, member.get<double>());
        } else {
            // One null, array or object member rejects the whole text, dropping the values already
            // gathered.
            return std::nullopt;
        }
    }
    return StepSettings(std::move(values));
}

std::string_view textualForm(WorkPriority priority) {
    return priority == WorkPriority::utility ? "utility" : "userInitiated";
}

const std::vector<std::shared_ptr<Converter>>& ConverterCatalog::all() {
    // Built on the first call and kept from then on, so callers share the same converter
    // instances. lookupConverter indexes this list by id, and its emplace would keep only the
    // first of two equal ids.
    static const std::vector<std::shared_ptr<Converter>> converters = {makeFileCopyConverter(),
                                                                       makeMediaTranscodeConverter()};
    return converters;
}

}  // namespace ostrel
