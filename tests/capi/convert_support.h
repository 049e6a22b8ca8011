// One conversion through the C interface, for the end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ostrelvarne.h"

namespace varne::testing_support {

struct Converted {
    int32_t status;
    std::string text;   // the output on success
    std::string error;  // varne_last_error() after the call
};

// Converts `input` with `options`; checks the output pointers the interface promises (a released
// buffer on success, null and 0 on failure).
inline Converted convert_with(std::string_view input, const ConvertOptions& options) {
    uint8_t* out = nullptr;
    size_t len = 0;
    const int32_t status =
        varne_convert(reinterpret_cast<const uint8_t*>(input.data()), input.size(), &options, &out, &len);
    Converted c{status, {}, varne_last_error()};
    if (status == VARNE_STATUS_OK) {
        EXPECT_NE(out, nullptr);
        c.text.assign(reinterpret_cast<const char*>(out), len);
        varne_free(out, len);
    } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(len, 0u);
    }
    return c;
}

// Options from one format to another without line wrapping, every other option at its default.
inline ConvertOptions unwrapped_options(const char* from, const char* to) {
    ConvertOptions o{};
    o.from = from;
    o.to = to;
    o.no_wrap = 1;
    return o;
}

// The output of a conversion that must succeed (a failure is reported and gives empty text).
inline std::string converted(std::string_view input, const char* from, const char* to, bool standalone = false) {
    ConvertOptions o{};
    o.from = from;
    o.to = to;
    o.standalone = standalone ? 1 : 0;
    const Converted r = convert_with(input, o);
    EXPECT_EQ(r.status, VARNE_STATUS_OK) << from << " -> " << to << ": " << r.error;
    return r.text;
}

// Converts `input` from one format to another with every other option at its default.
inline Converted convert(std::string_view input, const char* from, const char* to) {
    ConvertOptions o{};
    o.from = from;
    o.to = to;
    return convert_with(input, o);
}

}  // namespace varne::testing_support
