// A fuzz target for the writers: the first byte picks the output format (from this build's writers,
// in name order) and whether the output is standalone and wrapped; the rest is Markdown, whose
// extensions reach every kind of node. Any result code but a panic is fine; a panic, a crash, a
// sanitizer report, a hang or a leak is not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ostrelvarne.h"
#include "varne/registry.h"

namespace {

// The output formats this build writes, sorted.
const std::vector<std::string>& outputs() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> enabled;
        for (std::string_view name : varne::known_output_formats())
            if (varne::writer_for_name(name)) enabled.emplace_back(name);
        std::sort(enabled.begin(), enabled.end());
        return enabled;
    }();
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string>& formats = outputs();
    if (size == 0 || formats.empty()) return 0;
    ConvertOptions options{};
    options.from = "markdown";
    options.to = formats[data[0] % formats.size()].c_str();
    options.standalone = (data[0] / formats.size()) & 1;
    options.no_wrap = (data[0] / formats.size() / 2) & 1;
    std::uint8_t* out = nullptr;
    std::size_t len = 0;
    const int status = varne_convert(data + 1, size - 1, &options, &out, &len);
    if (status == VARNE_STATUS_OK) varne_free(out, len);
    if (status == VARNE_STATUS_PANIC) std::abort();
    return 0;
}
