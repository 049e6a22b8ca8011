// Reading a zip archive held in memory: every entry's name and uncompressed bytes.
//
// Only what document packages need: stored and deflated entries, found through the central
// directory, no ZIP64, no encryption. Entry names are kept as the archive spells them ("..",
// leading slashes and all); they are only ever looked up, never used as paths.
//
// The archive is untrusted input, so reading it is bounded: all entries together may expand to
// at most kZipMaxTotalSize bytes, and to no more than kZipFreeExpansion plus kZipMaxExpansionRatio
// times the archive's own size (office documents compress ten- to twentyfold; a hundredfold
// over megabytes is only reached by a package built to cost its reader far more work than its
// size); an entry may not declare more output than DEFLATE can produce from its compressed size,
// and no two entries may share bytes of the archive (which would let a small file expand many
// times over). Such archives are refused as corrupt before anything is inflated.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/error.h"
#include "varne-core/media_bag.h"
#include "varne-core/zip/inflate.h"

namespace varne {

// The most bytes the entries of one archive may expand to, together (1 GiB).
inline constexpr std::uint64_t kZipMaxTotalSize = std::uint64_t{1} << 30;
// The expansion every archive may have whatever its size, and the ratio of expanded to archive
// bytes allowed beyond it.
inline constexpr std::uint64_t kZipFreeExpansion = std::uint64_t{8} << 20;
inline constexpr std::uint64_t kZipMaxExpansionRatio = 100;
// DEFLATE cannot expand one byte into more than 1,032 (a 258-byte match in two bits).
inline constexpr std::uint64_t kDeflateMaxRatio = 1032;

// An entry found in the central directory and checked, its data still in the archive.
struct ZipLocatedEntry {
    std::string_view name;
    std::string_view stored;
    std::uint16_t method = 0;
    std::uint32_t uncompressed_size = 0;
};

// One entry of an archive: its name and its uncompressed bytes.
struct ZipEntry {
    std::string name;
    Bytes data;

    bool operator==(const ZipEntry&) const = default;
};

// The entries of an archive by exact name, sorted by the bytes of the name. Lookups take any
// string-like key (entries.find("word/document.xml")).
struct ZipEntries : std::map<std::string, Bytes, std::less<>> {
    using map::map;
};

// Every entry of the archive in central-directory order, or a container error whose text begins
// "corrupt zip archive: ". The first problem ends the reading; no entry is returned then.
// CRC-32 values are not checked.
Result<std::vector<ZipEntry>> parse_zip_archive(std::string_view bytes);
// The same, inflating and returning only the entries whose names `wanted` accepts (every entry
// is still located and checked).
Result<std::vector<ZipEntry>> parse_zip_archive(std::string_view bytes,
                                                const std::function<bool(std::string_view)>& wanted);

// The entries of parse_zip_archive by name; of two entries with the same name the one later in
// the central directory wins.
Result<ZipEntries> read_zip_archive(std::string_view bytes);

// An archive whose entries are all located and checked when it is opened (so the same archives
// are refused, with the same errors, as by parse_zip_archive) but inflated only when looked up,
// each at most once. It borrows the archive's bytes, which must outlive it. Of two entries with
// the same name the one later in the central directory wins.
//
// A large part (a long document's body) is inflated into storage that allocate_large gives: a
// few huge pages instead of thousands of small ones, and pages that an earlier read on any thread
// released, so that reading on many threads at once does not fault in fresh memory per thread.
class LazyZipArchive {
public:
    static Result<LazyZipArchive> open(std::string_view bytes);

    // The bytes of the named entry, valid as long as the archive; nothing when there is none or
    // its data does not decode (the first such failure is kept in error()).
    std::optional<std::string_view> find(std::string_view name) const;
    const std::optional<ConvertError>& error() const { return error_; }
    bool contains(std::string_view name) const { return located_.contains(name); }
    // The named entry as the archive stores it (nothing is inflated); null when there is none.
    const ZipLocatedEntry* located(std::string_view name) const;

private:
    std::map<std::string_view, ZipLocatedEntry, std::less<>> located_;
    mutable std::map<std::string_view, InflatedBytes, std::less<>> inflated_;
    mutable std::optional<ConvertError> error_;
};

// The parts of a package as its reader looks them up: the entries of an archive read whole, or
// a LazyZipArchive that inflates each part on its first lookup. Borrows either, which must
// outlive it.
class ZipParts {
public:
    ZipParts(const ZipEntries& entries) : entries_(&entries) {}
    ZipParts(const LazyZipArchive& archive) : archive_(&archive) {}

    // The bytes of the named entry, valid as long as what the parts borrow; nothing when there is
    // none or its data does not decode.
    std::optional<std::string_view> find(std::string_view name) const;
    // Whether the archive holds an entry of that name; nothing is inflated.
    bool contains(std::string_view name) const;
    // The named entry as the archive stores it, nothing inflated (an entry already inflated is
    // given as stored, method 0); none when there is no such entry. Equal stored entries hold
    // equal bytes.
    std::optional<ZipLocatedEntry> stored(std::string_view name) const;
    // The first failure to decode a part looked up so far.
    std::optional<ConvertError> error() const;

private:
    const ZipEntries* entries_ = nullptr;
    const LazyZipArchive* archive_ = nullptr;
};

// The errors for an entry name that is not UTF-8 and for DEFLATE data that does not decode to
// the declared size.
ConvertError non_utf8_entry_name_error();
ConvertError deflate_decode_error();

}  // namespace varne
