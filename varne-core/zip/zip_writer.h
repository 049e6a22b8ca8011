// ZipWriter: builds a zip archive in memory, one stored or deflated entry at a time.
//
// The archives are plain zip: no ZIP64, no data descriptors, no extra fields, and every entry
// dated 1 January 1980 00:00 so that the same entries always give the same bytes. Names are
// written exactly as given (forward slashes between components); a name with any byte of 0x80
// or above is marked as UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/error.h"
#include "varne-core/media_bag.h"

namespace varne {

// What the central directory will say about one written entry.
struct ZipDirectoryRecord {
    std::string name;
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;  // bytes as stored in the archive
    std::uint32_t uncompressed_size = 0;
    std::uint32_t local_header_offset = 0;
    std::uint16_t method = 0;          // 0 stored, 8 deflated
    std::uint16_t version_needed = 10;  // 10 stored, 20 deflated
    bool utf8_name = false;

    bool operator==(const ZipDirectoryRecord&) const = default;
};

struct ZipWriter {
    Bytes archive;                              // local headers and entry data so far
    std::vector<ZipDirectoryRecord> directory;  // one record per entry, in the order added
};

// Adds an entry whose bytes are stored as they are (method 0). Fails with a container error,
// leaving the writer unchanged, when the data, the entry's offset or its name is too large for
// the zip format without ZIP64.
Status zip_add_stored(ZipWriter& writer, std::string_view name, std::string_view data);
// Adds an entry compressed with DEFLATE at level 6 (method 8) when that makes it strictly
// smaller, and stored otherwise. Fails as zip_add_stored does.
Status zip_add_deflated(ZipWriter& writer, std::string_view name, std::string_view data);

inline Status zip_add_stored(ZipWriter& writer, std::string_view name, const Bytes& data) {
    return zip_add_stored(writer, name, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}
inline Status zip_add_deflated(ZipWriter& writer, std::string_view name, const Bytes& data) {
    return zip_add_deflated(writer, name, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// The content of one entry, compressed as it comes in pieces so that it is never held whole.
// zip_add_stream adds it as zip_add_deflated would add the whole content: deflated when that is
// strictly smaller, stored otherwise (the stored bytes are then inflated back from the stream).
class ZipEntryStream {
public:
    ZipEntryStream();
    ~ZipEntryStream();
    ZipEntryStream(const ZipEntryStream&) = delete;
    ZipEntryStream& operator=(const ZipEntryStream&) = delete;

    // Adds the next piece of the content.
    void append(std::string_view data);
    // The bytes of content so far.
    std::uint64_t size() const noexcept { return size_; }

private:
    friend Status zip_add_stream(ZipWriter& writer, std::string_view name, ZipEntryStream& stream);
    struct Deflater;
    // Released once the content is too large for the format: the rest is only counted.
    std::unique_ptr<Deflater> deflater_;
    std::uint64_t size_ = 0;
    std::uint32_t crc_ = 0;
};

// Adds the streamed content as an entry; the stream is used up. Fails as zip_add_stored does.
Status zip_add_stream(ZipWriter& writer, std::string_view name, ZipEntryStream& stream);

// The step zip_add_stored and zip_add_deflated end in: appends the local header of an entry whose uncompressed
// content is `data` and whose bytes in the archive are `stored`, then `stored` itself, and
// records the entry. Nothing is appended on failure.
Status write_zip_entry(ZipWriter& writer, std::string_view name, std::string_view data, std::uint16_t method,
                       std::string_view stored, std::uint16_t version_needed);

// Adds an entry under `name` with the content of the last entry added, taking its bytes as they
// are stored (a deflated entry is not compressed again). Fails as zip_add_stored does, and when
// the writer holds no entry yet.
Status zip_add_copy_of_last(ZipWriter& writer, std::string_view name);

// Appends the central directory and the end record and returns the finished archive. Fails with
// a container error when the archive would need ZIP64 (4 GiB or more, or more than 65,535
// entries).
Result<Bytes> zip_finish(ZipWriter writer);

}  // namespace varne
