// Inflating raw DEFLATE data (no zlib header or trailer) held in memory, with a bound on the
// output: the zip reader's entries and the stored syntax definitions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varne {

struct InflateBound {
    // The output may not pass this many bytes; a stream that would is refused.
    std::size_t limit = 0;
    // Room made before inflating (at most `limit`); the output grows from there by doubling.
    std::size_t first_size = 0;
    // Once the first guess is too small, make room for `limit` bytes at once (for a size that is
    // known and already checked), so that the output is moved only once.
    bool reserve_limit_on_growth = false;
};

// Inflates the whole stream into `out`, which ends up holding exactly the inflated bytes, and
// gives their number; nothing when the stream is damaged, ends early or would pass the limit.
// Throws std::bad_alloc when zlib runs out of memory.
std::optional<std::size_t> inflate_raw_into(std::string_view compressed, const InflateBound& bound,
                                            std::vector<std::uint8_t>& out);
std::optional<std::size_t> inflate_raw_into(std::string_view compressed, const InflateBound& bound,
                                            std::string& out);

}  // namespace varne
