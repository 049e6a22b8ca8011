// The constant table of stored syntax definitions. It is generated at build time in two steps:
// tools/syntax_data_generator gathers the definitions' XML texts (syntax_sources), and
// tools/syntax_compiler parses each one and stores its compiled form (syntax_records).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace varne {

struct SyntaxRecord {
    std::string_view name;  // display name, compared case-insensitively
    std::string_view id;    // lower-case identifier
    std::span<const std::string_view> file_patterns;  // '*' stands for any run of bytes
    // Raw DEFLATE compressed: the compiled definition (syntax_binary.h) in syntax_records, the
    // XML text (UTF-8) in syntax_sources.
    std::string_view definition;
    std::int64_t priority;        // decides between records whose patterns match
    bool hidden;                  // hidden records take no part in the file-pattern search
};

// The records in their fixed order; first-match rules and ties depend on it.
std::span<const SyntaxRecord> syntax_records() noexcept;

// The same records with each definition's XML text: the compiler's input, linked into the build's
// tools and the tests, not into the library.
std::span<const SyntaxRecord> syntax_sources() noexcept;

}  // namespace varne
