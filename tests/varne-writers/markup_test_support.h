// Shortcuts shared by the tests of the markup writers (reStructuredText, Org, AsciiDoc).
#pragma once

#include <string>
#include <string_view>

#include "../capi/convert_support.h"

namespace varne::markuptest {

// Markdown (gfm) converted to `format` through the C interface, without the final line feed.
inline std::string from_markdown(const char* format, std::string_view md) {
    ConvertOptions o{};
    o.from = "gfm";
    o.to = format;
    testing_support::Converted c = testing_support::convert_with(md, o);
    EXPECT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    if (!c.text.empty() && c.text.back() == '\n') c.text.pop_back();
    return c.text;
}

// Whether a line of the text, after its leading spaces, starts with `start`.
inline bool has_line_starting(const std::string& text, std::string_view start) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (line.substr(0, start.size()) == start) return true;
        pos = end + 1;
    }
    return false;
}

}  // namespace varne::markuptest
