// The constant table of stored syntax definitions. The table itself is generated at build time
// (tools/syntax_data_generator) from the definitions' XML texts.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace varne {

struct SyntaxRecord {
    std::string_view name;  // display name, compared case-insensitively
    std::string_view id;    // lower-case identifier
    std::span<const std::string_view> file_patterns;  // '*' stands for any run of bytes
    std::string_view definition;  // the XML text (UTF-8), raw DEFLATE compressed
    std::int64_t priority;        // decides between records whose patterns match
    bool hidden;                  // hidden records take no part in the file-pattern search
};

// The records in their fixed order; first-match rules and ties depend on it.
std::span<const SyntaxRecord> syntax_records() noexcept;

}  // namespace varne
