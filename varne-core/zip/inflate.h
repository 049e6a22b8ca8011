// Inflating raw DEFLATE data (no zlib header or trailer) held in memory, with a bound on the
// output: the zip reader's entries and the stored syntax definitions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/large_pages.h"

namespace varne {

// Storage for inflated bytes that may be long: blocks from allocate_large, and growing it leaves
// the new bytes uninitialised, since the inflater writes them next.
template <class T>
struct InflateOutputAllocator : LargePageAllocator<T> {
    template <class U>
    struct rebind {
        using other = InflateOutputAllocator<U>;
    };
    InflateOutputAllocator() noexcept = default;
    template <class U>
    InflateOutputAllocator(const InflateOutputAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using InflatedBytes = std::vector<std::uint8_t, InflateOutputAllocator<std::uint8_t>>;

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
std::optional<std::size_t> inflate_raw_into(std::string_view compressed, const InflateBound& bound,
                                            InflatedBytes& out);

}  // namespace varne
