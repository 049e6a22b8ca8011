// Reading zip archives from memory through the central directory.
#include "varne-core/zip/zip_reader.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>

#include "varne-core/utf8.h"
#include "varne-core/zip/inflate.h"
#include "varne-core/zip/zip_format.h"

namespace varne {

namespace {

using namespace zip_format;

// A comment of at most 65,535 bytes may follow the end record.
constexpr std::size_t kEndRecordSearch = kEndRecordSize + 0xFFFF;

// Every refusal in this file is built here, so each text starts with the same prefix and has the
// Container kind.
ConvertError corrupt(std::string_view detail) {
    std::string text = "corrupt zip archive: ";
    text.append(detail);
    return ConvertError(ConvertError::Container, std::move(text));
}

// Little-endian fields; the caller has checked that they lie inside the input.
std::uint16_t get16(std::string_view bytes, std::uint64_t pos) {
    // The cast through unsigned char matters: where char is signed, a byte such as 0x80 would
    // otherwise be sign-extended and set the high bits of the result. Bytes 0x34 0x12 give 0x1234.
    auto b = [&](std::uint64_t i) { return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[pos + i])); };
    return static_cast<std::uint16_t>(b(0) | b(1) << 8);
}

std::uint32_t get32(std::string_view bytes, std::uint64_t pos) {
    // The high half is widened before the shift, because a 16-bit value would be promoted to int
    // and its top bit shifted into the sign.
    return get16(bytes, pos) | static_cast<std::uint32_t>(get16(bytes, pos + 2)) << 16;
}

// Scans backwards, so the signature nearest the end of the input wins. Input shorter than the
// fixed record returns nothing before any subtraction can wrap.
std::optional<std::size_t> find_end_record(std::string_view bytes) {
    if (bytes.size() < kEndRecordSize) return std::nullopt;
    // The lowest start worth trying: 22 + 65,535 = 65,557 bytes from the end. In a 100,000-byte
    // archive the scan stops at 34,443, in a short one at 0.
    const std::size_t lowest = bytes.size() > kEndRecordSearch ? bytes.size() - kEndRecordSearch : 0;
    for (std::size_t pos = bytes.size() - kEndRecordSize;; --pos) {
        if (get32(bytes, pos) == kEndRecordSignature) return pos;
        // Tested before the decrement, since pos is unsigned and would wrap below 0.
        if (pos == lowest) return std::nullopt;
    }
}

// Byte ranges of the archive already taken by an entry (begin to end, no two overlapping).
// Claiming a range that overlaps one taken before fails.
bool claim_range(std::map<std::uint64_t, std::uint64_t>& taken, std::uint64_t begin, std::uint64_t end) {
    // Ranges are half-open and those taken never overlap, so only the two neighbours can collide.
    // With 0-50 and 80-120 taken, 50-80 fits because touching is allowed, while 40-60 fails as its
    // predecessor ends at 50.
    auto next = taken.lower_bound(begin);
    if (next != taken.end() && next->first < end) return false;
    if (next != taken.begin() && std::prev(next)->second > begin) return false;
    taken.emplace_hint(next, begin, end);
    return true;
}

// Inflates raw DEFLATE data that must decode to exactly `declared` bytes.
template <class Buffer>
Result<Buffer> inflate_entry(std::string_view compressed, std::uint32_t declared) {
    InflateBound bound;
    bound.limit = declared;
    // Storage from allocate_large is not cleared when it grows, so all of the declared size, which
    // the checks before bound, costs nothing until written. Elsewhere the first guess is twice the
    // compressed size, with room for all of it once that is short.
    bound.first_size = std::is_same_v<Buffer, InflatedBytes>
                           ? declared
                           : static_cast<std::size_t>(
                                 std::min<std::uint64_t>(declared, 2 * std::uint64_t{compressed.size()}));
    bound.reserve_limit_on_growth = true;
    Buffer out;
    const std::optional<std::size_t> produced = inflate_raw_into(compressed, bound, out);
    if (!produced) return deflate_decode_error();
    // A stream may end properly and still be short; that is refused too, so a returned buffer is
    // never shorter than the directory declared.
    if (*produced < declared) return corrupt("DEFLATE size disagrees with declared size");
    return out;
}

Result<Bytes> decode_entry(const ZipLocatedEntry& entry) {
    // The length of a stored entry comes from its compressed size, the one locate_entries adds to
    // the total.
    if (entry.method == kMethodStored) return Bytes(entry.stored.begin(), entry.stored.end());
    return inflate_entry<Bytes>(entry.stored, entry.uncompressed_size);
}

// Every entry located and checked, so that an archive is refused for its size or its overlaps
// before anything is inflated.
Result<std::vector<ZipLocatedEntry>> locate_entries(std::string_view bytes) {
    const std::optional<std::size_t> end_record = find_end_record(bytes);
    if (!end_record) return corrupt("missing end-of-central-directory record");
    const std::uint16_t count = get16(bytes, *end_record + 10);
    const std::uint64_t size = bytes.size();
    // Offsets are kept in 64 bits so that adding 32-bit fields to them cannot wrap before they are
    // compared with size.
    std::uint64_t pos = get32(bytes, *end_record + 16);

    std::vector<ZipLocatedEntry> located;
    // The count is only a claim, so the reservation is capped by how many fixed headers fit: 460
    // bytes after pos allow 10, even if the count says 65,535. The test on pos keeps size - pos
    // from wrapping.
    if (pos < size) located.reserve(std::min<std::uint64_t>(count, (size - pos) / kCentralHeaderSize));
    std::map<std::uint64_t, std::uint64_t> taken;
    std::uint64_t total = 0;
    // For a 1,000-byte archive this is 8,388,608 + 100,000 = 8,488,608 bytes. Above roughly 10.6
    // million bytes of archive, kZipMaxTotalSize becomes the tighter limit.
    const std::uint64_t expansion_budget = kZipFreeExpansion + kZipMaxExpansionRatio * size;
    for (std::uint16_t i = 0; i < count; ++i) {
        // The signature gets its own check first, so wrong bytes close to the end are reported as
        // a bad signature and not as truncation.
        if (pos + 4 > size) return corrupt("truncated field");
        if (get32(bytes, pos) != kCentralHeaderSignature) return corrupt("bad central-directory signature");
        if (pos + kCentralHeaderSize > size) return corrupt("truncated field");
        const std::uint16_t method = get16(bytes, pos + 10);
        const std::uint32_t compressed_size = get32(bytes, pos + 20);
        const std::uint32_t uncompressed_size = get32(bytes, pos + 24);
        const std::uint16_t name_length = get16(bytes, pos + 28);
        const std::uint16_t extra_length = get16(bytes, pos + 30);
        const std::uint16_t comment_length = get16(bytes, pos + 32);
        const std::uint64_t local = get32(bytes, pos + 42);

        const std::uint64_t name_start = pos + kCentralHeaderSize;
        if (name_start + name_length > size) return corrupt("truncated central-directory name");
        const std::string_view name = bytes.substr(name_start, name_length);
        if (!is_valid_utf8(name)) return non_utf8_entry_name_error();

        // Only the lengths of the local name and extra field are taken from the local header.
        if (local + kLocalHeaderSize > size) return corrupt("truncated field");
        // The local extra field may differ in length from the central one, so the data can only be
        // found through the local lengths. A header at 0 with an 8-byte name and no extra field
        // puts the data at 38.
        const std::uint64_t data_start = local + kLocalHeaderSize + get16(bytes, local + 26) + get16(bytes, local + 28);
        const std::uint64_t data_end = data_start + compressed_size;
        if (data_end > size) return corrupt("truncated entry data");
        // Entries that share bytes would let one small stream be expanded again and again.
        if (!claim_range(taken, local, data_end)) return corrupt("entries overlap");

        if (method == kMethodStored) {
            total += compressed_size;
        } else if (method == kMethodDeflated) {
            // The added 1 leaves a small allowance even for empty data: 10 compressed bytes may
            // declare up to 11 * 1,032 = 11,352.
            if (uncompressed_size > kDeflateMaxRatio * (std::uint64_t{compressed_size} + 1)) {
                return corrupt("declared size too large for the compressed data");
            }
            total += uncompressed_size;
        } else {
            return corrupt("unsupported compression method " + std::to_string(method));
        }
        // Checked after each entry, so the running total stays far from overflow.
        if (total > kZipMaxTotalSize) return corrupt("entries expand to more than 1 GiB");
        if (total > expansion_budget) {
            return corrupt("entries expand to more than 8 MiB plus 100 times the archive's size");
        }
        // Name and data are views into the caller's bytes; nothing is copied here.
        located.push_back({name, bytes.substr(data_start, compressed_size), method, uncompressed_size});
        // May land past the end; the check at the top of the next round catches that before
        // anything is read.
        pos = name_start + name_length + extra_length + comment_length;
    }
    return located;
}

}  // namespace

ConvertError non_utf8_entry_name_error() {
    return corrupt("non-UTF-8 entry name");
}

ConvertError deflate_decode_error() {
    return corrupt("DEFLATE decode failed");
}

Result<std::vector<ZipEntry>> parse_zip_archive(std::string_view bytes) {
    return parse_zip_archive(bytes, [](std::string_view) { return true; });
}

// Keeps directory order and duplicate names. Data of an entry that `wanted` rejects is never
// inflated, so a broken stream in it goes unnoticed.
Result<std::vector<ZipEntry>> parse_zip_archive(std::string_view bytes,
                                                const std::function<bool(std::string_view)>& wanted) {
    Result<std::vector<ZipLocatedEntry>> located = locate_entries(bytes);
    if (!located) return std::move(located).error();
    std::vector<ZipEntry> entries;
    entries.reserve(located->size());
    for (const ZipLocatedEntry& entry : *located) {
        if (!wanted(entry.name)) continue;
        Result<Bytes> data = decode_entry(entry);
        if (!data) return std::move(data).error();
        entries.push_back(ZipEntry{std::string(entry.name), std::move(data).value()});
    }
    return entries;
}

Result<ZipEntries> read_zip_archive(std::string_view bytes) {
    Result<std::vector<ZipEntry>> parsed = parse_zip_archive(bytes);
    if (!parsed) return std::move(parsed).error();
    ZipEntries entries;
    // Assigning over an existing key is what lets the later duplicate win; a plain insert would
    // keep the first.
    for (ZipEntry& entry : *parsed) entries.insert_or_assign(std::move(entry.name), std::move(entry.data));
    return entries;
}

Result<LazyZipArchive> LazyZipArchive::open(std::string_view bytes) {
    Result<std::vector<ZipLocatedEntry>> located = locate_entries(bytes);
    if (!located) return std::move(located).error();
    LazyZipArchive archive;
    // The keys are views into the archive as well, so the map relies on the borrowed bytes staying
    // in place.
    for (const ZipLocatedEntry& entry : *located) archive.located_.insert_or_assign(entry.name, entry);
    return archive;
}

// Although const, this fills inflated_ and error_ without a lock, so calls on one archive must not
// run at the same time.
std::optional<std::string_view> LazyZipArchive::find(std::string_view name) const {
    const auto entry = located_.find(name);
    if (entry == located_.end()) return std::nullopt;
    // A stored entry is its bytes in the archive.
    if (entry->second.method == kMethodStored) return entry->second.stored;
    auto done = inflated_.find(name);
    if (done == inflated_.end()) {
        Result<InflatedBytes> data =
            inflate_entry<InflatedBytes>(entry->second.stored, entry->second.uncompressed_size);
        if (!data) {
            // Only the first error is kept. A failed entry is not put in inflated_, so looking it
            // up again repeats the inflation.
            if (!error_) error_ = std::move(data).error();
            return std::nullopt;
        }
        // Map nodes stay put when others are added, so views returned earlier remain valid. A
        // container that relocates its elements would break them.
        done = inflated_.emplace(entry->first, std::move(data).value()).first;
    }
    return std::string_view(reinterpret_cast<const char*>(done->second.data()), done->second.size());
}

std::optional<std::string_view> ZipParts::find(std::string_view name) const {
    // Each constructor sets just one of the two pointers, so a null archive_ means entries_ is
    // set.
    if (archive_ != nullptr) return archive_->find(name);
    const auto found = entries_->find(name);
    if (found == entries_->end()) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(found->second.data()), found->second.size());
}

bool ZipParts::contains(std::string_view name) const {
    // True even for an entry whose data does not decode, so find may still return nothing for it.
    return archive_ != nullptr ? archive_->contains(name) : entries_->contains(name);
}

// The pointer leads into located_, which is filled only in open, so later lookups do not
// invalidate it.
const ZipLocatedEntry* LazyZipArchive::located(std::string_view name) const {
    const auto entry = located_.find(name);
    return entry == located_.end() ? nullptr : &entry->second;
}

std::optional<ZipLocatedEntry> ZipParts::stored(std::string_view name) const {
    if (archive_ != nullptr) {
        const ZipLocatedEntry* entry = archive_->located(name);
        return entry != nullptr ? std::optional<ZipLocatedEntry>(*entry) : std::nullopt;
    }
    const auto found = entries_->find(name);
    if (found == entries_->end()) return std::nullopt;
    const Bytes& data = found->second;
    // The name is viewed from the map's own key, not from the argument, so the result does not
    // depend on the caller's string.
    return ZipLocatedEntry{found->first, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), 0,
                           static_cast<std::uint32_t>(data.size())};
}

std::optional<ConvertError> ZipParts::error() const {
    if (archive_ != nullptr) return archive_->error();
    // Entries read whole have no later decoding step that could fail.
    return std::nullopt;
}

}  // namespace varne
