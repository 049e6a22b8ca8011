// Inflating raw DEFLATE data held in memory.
#include "varne-core/zip/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

namespace varne {

namespace {

// The zlib stream, ended on every way out.
struct InflateStream {
    z_stream zs{};
    InflateStream() {
        // Negative window bits: raw DEFLATE, no zlib header or trailer.
        if (inflateInit2(&zs, -15) != Z_OK) throw std::bad_alloc();
    }
    ~InflateStream() { inflateEnd(&zs); }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
};

template <class Buffer>
std::optional<std::size_t> inflate_into(std::string_view compressed, const InflateBound& bound, Buffer& out) {
    InflateStream stream;
    z_stream& zs = stream.zs;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    zs.avail_in = static_cast<uInt>(compressed.size());

    const std::size_t limit = bound.limit;
    constexpr std::size_t kMaxRoom = std::numeric_limits<uInt>::max();
    out.resize(std::min(bound.first_size, limit));
    std::size_t produced = 0;
    // Output is never allowed past the limit: one spare byte beyond it tells a longer stream apart.
    Bytef spare = 0;
    while (true) {
        if (produced == out.size() && out.size() < limit) {
            if (bound.reserve_limit_on_growth && out.capacity() < limit) out.reserve(limit);
            const std::uint64_t grown = std::max<std::uint64_t>(2 * std::uint64_t{out.size()}, 4096);
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(grown, limit)));
        }
        const bool probing = produced == out.size();
        zs.next_out = probing ? &spare : reinterpret_cast<Bytef*>(out.data()) + produced;
        zs.avail_out = probing ? 1 : static_cast<uInt>(std::min(out.size() - produced, kMaxRoom));
        const uInt room = zs.avail_out;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_MEM_ERROR) throw std::bad_alloc();
        if (probing) {
            if (zs.avail_out == 0) return std::nullopt;
        } else {
            produced += room - zs.avail_out;
        }
        if (rc == Z_STREAM_END) break;
        // Z_OK always means progress; anything else is bad data or input that ended early.
        if (rc != Z_OK) return std::nullopt;
    }
    out.resize(produced);
    return produced;
}

}  // namespace

std::optional<std::size_t> inflate_raw_into(std::string_view compressed, const InflateBound& bound,
                                            std::vector<std::uint8_t>& out) {
    return inflate_into(compressed, bound, out);
}

std::optional<std::size_t> inflate_raw_into(std::string_view compressed, const InflateBound& bound,
                                            std::string& out) {
    return inflate_into(compressed, bound, out);
}

std::optional<std::size_t> inflate_raw_into(std::string_view compressed, const InflateBound& bound,
                                            InflatedBytes& out) {
    return inflate_into(compressed, bound, out);
}

}  // namespace varne
