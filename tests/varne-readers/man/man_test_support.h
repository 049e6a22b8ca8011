// Helpers shared by the man reader's tests.
#pragma once

#include <string>
#include <string_view>

namespace varne::man_test {

inline std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

}  // namespace varne::man_test
