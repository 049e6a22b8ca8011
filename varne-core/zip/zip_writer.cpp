// Writing zip archives: local headers and data as entries come, the directory at the end.
#include "varne-core/zip/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>

#include "varne-core/zip/inflate.h"
#include "varne-core/zip/zip_format.h"

namespace varne {

namespace {

using namespace zip_format;

// 00:00:00 on 1 January 1980, the earliest time the format can express.
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = 0x0021;
constexpr std::uint16_t kVersionStored = 10;
constexpr std::uint16_t kVersionDeflated = 20;
constexpr std::uint16_t kVersionMadeBy = 20;
constexpr int kDeflateLevel = 6;

void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_text(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

ConvertError entry_too_large(std::string_view name) {
    std::string text = "zip entry '";
    text.append(name);
    text += "' exceeds 4 GiB (ZIP64 is unsupported)";
    return ConvertError(ConvertError::Container, std::move(text));
}

ConvertError archive_too_large() {
    return ConvertError(ConvertError::Container, "zip archive exceeds 4 GiB (ZIP64 is unsupported)");
}

bool has_non_ascii(std::string_view name) {
    for (char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

// The raw DEFLATE form of `data`, or nothing when it would not be strictly shorter. The output
// grows as the stream comes, up to one byte short of the data, so a stream that does not fit is
// simply not kept, and a well-compressed entry never touches a buffer of its full size.
// `data` must be at most 4 GiB - 1 bytes long (one zlib call takes it whole).
std::optional<std::string> deflate_if_smaller(std::string_view data) {
    if (data.size() < 2) return std::nullopt;
    z_stream zs{};
    // Negative window bits: raw DEFLATE, no zlib header or trailer.
    if (deflateInit2(&zs, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    const std::size_t limit = data.size() - 1;
    std::string out;
    out.resize(std::min(limit, data.size() / 8 + 4096));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    try {
        while (true) {
            zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
            zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
            rc = deflate(&zs, Z_FINISH);
            if (rc != Z_OK && rc != Z_BUF_ERROR) break;  // the end of the stream, or an error
            if (zs.avail_out != 0 || out.size() == limit) break;
            out.resize(std::min(limit, out.size() * 2));
        }
    } catch (...) {
        deflateEnd(&zs);
        throw;
    }
    const std::size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    out.resize(produced);
    return out;
}

}  // namespace

namespace {

// Appends the local header and the stored bytes of an entry whose uncompressed content has the
// given checksum and size, and records the entry.
Status append_entry(ZipWriter& writer, std::string_view name, std::uint32_t crc, std::uint64_t data_size,
                    std::uint16_t method, std::string_view stored, std::uint16_t version_needed) {
    if (data_size > kMax32 || stored.size() > kMax32 || writer.archive.size() > kMax32 || name.size() > kMax16) {
        return entry_too_large(name);
    }
    ZipDirectoryRecord record;
    record.name = std::string(name);
    record.crc32 = crc;
    record.compressed_size = static_cast<std::uint32_t>(stored.size());
    record.uncompressed_size = static_cast<std::uint32_t>(data_size);
    record.local_header_offset = static_cast<std::uint32_t>(writer.archive.size());
    record.method = method;
    record.version_needed = version_needed;
    record.utf8_name = has_non_ascii(name);

    // No exact reserve here: it would defeat the buffer's geometric growth over many entries.
    Bytes& out = writer.archive;
    put32(out, kLocalHeaderSignature);
    put16(out, version_needed);
    put16(out, record.utf8_name ? kFlagUtf8Name : 0);
    put16(out, method);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, record.crc32);
    put32(out, record.compressed_size);
    put32(out, record.uncompressed_size);
    put16(out, static_cast<std::uint16_t>(name.size()));
    put16(out, 0);  // no extra field
    put_text(out, name);
    put_text(out, stored);
    writer.directory.push_back(std::move(record));
    return Unit{};
}

}  // namespace

Status write_zip_entry(ZipWriter& writer, std::string_view name, std::string_view data, std::uint16_t method,
                       std::string_view stored, std::uint16_t version_needed) {
    if (data.size() > kMax32) return entry_too_large(name);
    const auto crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    return append_entry(writer, name, crc, data.size(), method, stored, version_needed);
}

Status zip_add_copy_of_last(ZipWriter& writer, std::string_view name) {
    if (writer.directory.empty()) {
        return ConvertError(ConvertError::Container, "zip entry '" + std::string(name) + "' copies no entry");
    }
    const ZipDirectoryRecord last = writer.directory.back();
    const std::size_t at = last.local_header_offset + kLocalHeaderSize + last.name.size();
    // A copy: appending to the archive may move the bytes it is taken from.
    const std::string stored(reinterpret_cast<const char*>(writer.archive.data()) + at, last.compressed_size);
    return append_entry(writer, name, last.crc32, last.uncompressed_size, last.method, stored, last.version_needed);
}

Status zip_add_stored(ZipWriter& writer, std::string_view name, std::string_view data) {
    return write_zip_entry(writer, name, data, kMethodStored, data, kVersionStored);
}

Status zip_add_deflated(ZipWriter& writer, std::string_view name, std::string_view data) {
    // Data too large for the format fails in write_zip_entry without being compressed first.
    if (data.size() <= kMax32) {
        if (std::optional<std::string> packed = deflate_if_smaller(data)) {
            return write_zip_entry(writer, name, data, kMethodDeflated, *packed, kVersionDeflated);
        }
    }
    return zip_add_stored(writer, name, data);
}

struct ZipEntryStream::Deflater {
    z_stream zs{};
    // The compressed bytes (zs.total_out of them). Grown with realloc, which neither fills nor,
    // for large blocks, copies the room it adds: memory is touched only as the stream fills it.
    unsigned char* out = nullptr;
    std::size_t capacity = 0;

    Deflater() {
        // Negative window bits: raw DEFLATE, no zlib header or trailer.
        if (deflateInit2(&zs, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    }
    ~Deflater() {
        deflateEnd(&zs);
        std::free(out);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    std::string_view compressed() const { return {reinterpret_cast<const char*>(out), zs.total_out}; }

    // Runs deflate over `data` (with Z_FINISH: to the end of the stream), growing the output as
    // needed.
    void run(std::string_view data, int flush) {
        constexpr std::size_t kPiece = std::size_t{1} << 30;  // one call takes at most a uInt
        do {
            const std::size_t piece = std::min(data.size(), kPiece);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
            zs.avail_in = static_cast<uInt>(piece);
            data.remove_prefix(piece);
            const int mode = data.empty() ? flush : Z_NO_FLUSH;
            while (true) {
                if (capacity - zs.total_out < 4096) {
                    const std::size_t grown = std::max<std::size_t>(capacity * 2, 16384);
                    void* moved = std::realloc(out, grown);
                    if (moved == nullptr) throw std::bad_alloc();
                    out = static_cast<unsigned char*>(moved);
                    capacity = grown;
                }
                zs.next_out = out + zs.total_out;
                zs.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity - zs.total_out, kPiece));
                const int rc = deflate(&zs, mode);
                if (rc == Z_STREAM_END) break;
                if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::bad_alloc();
                if (zs.avail_in == 0 && zs.avail_out != 0 && mode == Z_NO_FLUSH) break;
            }
        } while (!data.empty());
    }
};

ZipEntryStream::ZipEntryStream() : deflater_(std::make_unique<Deflater>()) {}
ZipEntryStream::~ZipEntryStream() = default;

void ZipEntryStream::append(std::string_view data) {
    size_ += data.size();
    if (!deflater_) return;
    if (size_ > kMax32) {
        deflater_.reset();
        return;
    }
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    deflater_->run(data, Z_NO_FLUSH);
}

Status zip_add_stream(ZipWriter& writer, std::string_view name, ZipEntryStream& stream) {
    if (!stream.deflater_) return entry_too_large(name);
    const std::unique_ptr<ZipEntryStream::Deflater> deflater = std::move(stream.deflater_);
    deflater->run({}, Z_FINISH);
    const std::string_view compressed = deflater->compressed();
    if (stream.size_ >= 2 && compressed.size() < stream.size_) {
        return append_entry(writer, name, stream.crc_, stream.size_, kMethodDeflated, compressed, kVersionDeflated);
    }
    // Not smaller: the content is stored, as it came.
    std::string data;
    const InflateBound bound{static_cast<std::size_t>(stream.size_), static_cast<std::size_t>(stream.size_), false};
    if (inflate_raw_into(compressed, bound, data) != static_cast<std::size_t>(stream.size_)) {
        return ConvertError(ConvertError::Container, "zip entry '" + std::string(name) + "' does not inflate to its content");
    }
    return append_entry(writer, name, stream.crc_, stream.size_, kMethodStored, data, kVersionStored);
}

Result<Bytes> zip_finish(ZipWriter writer) {
    Bytes& out = writer.archive;
    const std::uint64_t directory_offset = out.size();
    if (directory_offset > kMax32 || writer.directory.size() > kMax16) return archive_too_large();

    std::size_t directory_bytes = 0;
    for (const ZipDirectoryRecord& record : writer.directory) {
        if (record.name.size() > kMax16) return archive_too_large();
        directory_bytes += kCentralHeaderSize + record.name.size();
    }
    out.reserve(out.size() + directory_bytes + kEndRecordSize);
    for (const ZipDirectoryRecord& record : writer.directory) {
        put32(out, kCentralHeaderSignature);
        put16(out, kVersionMadeBy);
        put16(out, record.version_needed);
        put16(out, record.utf8_name ? kFlagUtf8Name : 0);
        put16(out, record.method);
        put16(out, kDosTime);
        put16(out, kDosDate);
        put32(out, record.crc32);
        put32(out, record.compressed_size);
        put32(out, record.uncompressed_size);
        put16(out, static_cast<std::uint16_t>(record.name.size()));
        put16(out, 0);  // extra field length
        put16(out, 0);  // file comment length
        put16(out, 0);  // disk number start
        put16(out, 0);  // internal file attributes
        put32(out, 0);  // external file attributes
        put32(out, record.local_header_offset);
        put_text(out, record.name);
    }
    if (out.size() > kMax32) return archive_too_large();

    const auto count = static_cast<std::uint16_t>(writer.directory.size());
    put32(out, kEndRecordSignature);
    put16(out, 0);  // number of this disk
    put16(out, 0);  // disk where the central directory starts
    put16(out, count);
    put16(out, count);
    put32(out, static_cast<std::uint32_t>(directory_bytes));
    put32(out, static_cast<std::uint32_t>(directory_offset));
    put16(out, 0);  // comment length
    return std::move(out);
}

}  // namespace varne
