// UTF-8 validation that locates the first ill-formed sequence.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varne {

struct Utf8Error {
    // Length of the longest valid prefix: the first byte that belongs to no valid sequence.
    std::size_t index;
    // Bytes of the maximal subpart of the ill-formed sequence (1 to 3); absent when the input
    // ended inside a sequence that was well-formed so far.
    std::optional<std::size_t> length;

    bool operator==(const Utf8Error&) const = default;
};

// The first ill-formed sequence of the bytes, or nothing when they are valid UTF-8. Overlong
// forms, surrogates and code points above U+10FFFF are ill-formed. Linear time.
std::optional<Utf8Error> find_utf8_error(std::string_view bytes) noexcept;

inline bool is_valid_utf8(std::string_view bytes) noexcept {
    return !find_utf8_error(bytes);
}

// The text with every NUL byte turned into U+FFFD, or nothing when it holds no NUL (then no copy
// is made). A NUL reaching the output is refused by the programs that read most formats (HTML
// and XML parsers among them), and a reader cannot keep it any other way.
std::optional<std::string> replace_nul_bytes(std::string_view text);

}  // namespace varne
