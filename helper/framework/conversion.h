// The conversion framework the helper drives: file formats, step settings, the performance
// policy, converters and their catalog.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel {

enum class FormatKind { document, image, audio, video };

// A file format known to the framework by its identifier ("md", "mp4", ...).
class FileFormat {
public:
    // The format for an identifier (compared exactly), or none.
    static std::optional<FileFormat> from(std::string_view identifier);
    const std::string& identifier() const { return identifier_; }
    FormatKind kind() const { return kind_; }
    bool operator==(const FileFormat& other) const { return identifier_ == other.identifier_; }

private:
    FileFormat(std::string identifier, FormatKind kind) : identifier_(std::move(identifier)), kind_(kind) {}
    std::string identifier_;
    FormatKind kind_;
};

using StepSettingValue = std::variant<bool, int64_t, double, std::string>;

// Settings of one conversion step: a map of names to scalar values.
class StepSettings {
public:
    StepSettings() = default;
    explicit StepSettings(std::map<std::string, StepSettingValue> values) : values_(std::move(values)) {}
    // Settings from JSON text: one object whose members are strings, booleans or numbers. Any other
    // text (not JSON, another top-level value, a member that is null, an array or an object) gives
    // none.
    static std::optional<StepSettings> decodeJSON(std::string_view text);
    bool isEmpty() const { return values_.empty(); }
    const std::map<std::string, StepSettingValue>& values() const { return values_; }

private:
    std::map<std::string, StepSettingValue> values_;
};

enum class WorkPriority { userInitiated, utility };

// "userInitiated" or "utility".
std::string_view textualForm(WorkPriority priority);

struct ConversionPerformancePolicy {
    int64_t maxConcurrentConversions = 1;
    int64_t ffmpegThreadCount = 4;
    WorkPriority workPriority = WorkPriority::userInitiated;
};

// Why a conversion failed: a code for programs and a description for people.
struct ConversionError {
    std::string code;
    std::string description;
    const std::string& localizedDescription() const { return description; }
};

struct ConversionRequest {
    std::string from;  // source file path
    FileFormat sourceFormat;
    std::string to;  // output file path
    FileFormat targetFormat;
    StepSettings settings;
    ConversionPerformancePolicy performancePolicy;
    // Called with the fraction done, on any thread, as often as the converter likes.
    std::function<void(double)> progress;
};

class Converter {
public:
    virtual ~Converter() = default;
    virtual const std::string& id() const = 0;
    // Runs the conversion to its end on the calling thread. None when the output is complete; the
    // output file is then in place, and on failure it is left as it was.
    virtual std::optional<ConversionError> convert(const ConversionRequest& request) = 0;
};

struct ConverterCatalog {
    // Every available converter; the identifiers are unique.
    static const std::vector<std::shared_ptr<Converter>>& all();
};

// Removes the temporary files of conversions under way, for a process that ends in the middle of
// one; call it once the children that write them are gone. The outputs are left as they were.
void discardUnfinishedOutputs();

}  // namespace ostrel
