// Test-only: a zip package of which one entry cannot be inflated, for the package readers' tests
// that a damaged part fails the read only when the reader looks it up.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "varne-core/zip/zip_writer.h"

namespace varne::package_testing {

// The error a package read reports when a part it looks up is damaged that way.
inline constexpr std::string_view kDamagedEntryError = "container error: corrupt zip archive: DEFLATE decode failed";

// The entries deflated in name order, except `damaged`, which comes last (also when it is not one
// of them) as a deflated entry whose data is no DEFLATE stream, declaring a size it could have.
inline std::string package_with_damaged_entry(const std::map<std::string, std::string>& entries,
                                              std::string_view damaged) {
    ZipWriter writer;
    for (const auto& [name, data] : entries) {
        if (name == damaged) continue;
        EXPECT_TRUE(zip_add_deflated(writer, name, data).ok()) << name;
    }
    EXPECT_TRUE(write_zip_entry(writer, damaged, "0123456789", 8, "\xff\xff\xff\xff", 20).ok()) << damaged;
    Result<Bytes> bytes = zip_finish(std::move(writer));
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace varne::package_testing
