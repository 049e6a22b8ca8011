// Zip container: the exact layout of written archives, round trips, archives written by other
// tools, and refusal of corrupt or hostile archives.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/zip/zip_reader.h"
#include "varne-core/zip/zip_writer.h"

namespace varne {
namespace {

// GoogleTest cases that build archives in memory with ZipWriter, then check the raw bytes or feed
// them to parse_zip_archive, read_zip_archive and LazyZipArchive. A test adds its entries, copies
// what it needs from writer.directory, and finishes last, because finishing takes the writer over.
// Damaged archives begin as well-formed ones whose header fields are overwritten in place;
// central_headers walks the directory to find where those fields are. Errors are compared as
// complete message text, so rewording a message in the library breaks these tests.
std::string_view view(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Goes through the iterators, so a NUL inside the text is kept and a char above 0x7f becomes the
// byte with the same bits, whether or not char is signed.
Bytes to_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// ZIP fields are little-endian, so the byte at pos is the low half: 0x50 0x4b reads as 0x4b50. The
// use of at() makes an offset outside the archive throw instead of reading stray memory.
std::uint16_t le16(const Bytes& b, std::size_t pos) {
    return static_cast<std::uint16_t>(b.at(pos) | b.at(pos + 1) << 8);
}

std::uint32_t le32(const Bytes& b, std::size_t pos) {
    // The upper half is widened to 32 bits before the shift, since a 16-bit value promotes to int
    // and a shift by 16 could overflow it. The bytes 50 4b 03 04 give 0x4b50 | 0x0403 << 16 =
    // 0x04034b50, the local header signature.
    return le16(b, pos) | static_cast<std::uint32_t>(le16(b, pos + 2)) << 16;
}

// Overwrites two bytes without changing the length of the archive, so offsets collected before a
// patch stay valid after it.
void set16(Bytes& b, std::size_t pos, std::uint16_t v) {
    b.at(pos) = static_cast<std::uint8_t>(v);
    b.at(pos + 1) = static_cast<std::uint8_t>(v >> 8);
}

void set32(Bytes& b, std::size_t pos, std::uint32_t v) {
    set16(b, pos, static_cast<std::uint16_t>(v));
    set16(b, pos + 2, static_cast<std::uint16_t>(v >> 16));
}

// Takes the writer by value, so callers move theirs in and must not rely on its contents
// afterwards. A failure is recorded without stopping the test and gives back empty bytes, which
// makes a following central_headers call throw from at().
Bytes finish(ZipWriter writer) {
    Result<Bytes> archive = zip_finish(std::move(writer));
    if (!archive) {
        ADD_FAILURE() << convert_error_message(archive.error());
        return {};
    }
    // Moves the bytes out of the result, which saves a copy of archives that run to several
    // megabytes in some tests.
    return std::move(archive).value();
}

template <class T>
std::string error_of(const Result<T>& result) {
    // Success becomes a text that no real message equals, so comparing with an expected error
    // fails readably when the call unexpectedly succeeds.
    return result ? std::string("(no error)") : convert_error_message(result.error());
}

// Offsets of the central directory headers of a finished archive, in order.
std::vector<std::size_t> central_headers(const Bytes& archive) {
    // The end record is 22 bytes long when it carries no archive comment. This holds for what the
    // writer produces, but an archive with a comment appended would be read from the wrong place.
    std::size_t end = archive.size() - 22;
    std::size_t pos = le32(archive, end + 16);
    std::vector<std::size_t> out;
    // The entry count at offset 10 bounds the walk, so this must run before a test patches the
    // count or the directory offset.
    for (unsigned i = 0; i < le16(archive, end + 10); ++i) {
        out.push_back(pos);
        // A central header is 46 fixed bytes followed by name, extra field and comment, whose
        // lengths stand at 28, 30 and 32. For the one-letter name "a" with nothing else the step
        // is 46 + 1 = 47.
        pos += 46 + le16(archive, pos + 28) + le16(archive, pos + 30) + le16(archive, pos + 32);
    }
    return out;
}

// Deterministic bytes that DEFLATE cannot shrink.
std::string noise(std::size_t n) {
    std::string out;
    // The xorshift state must not be zero: zero shifted and xored with itself stays zero, and the
    // output would be a highly compressible run of NULs. The fixed seed gives the same bytes on
    // every run.
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Keeps the low eight bits of the 32-bit state, one byte per step.
        out.push_back(static_cast<char>(x));
    }
    return out;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

// ---- Writing ----------------------------------------------------------------------------------

TEST(ZipWriter, EmptyArchiveIsTheEndRecordAlone) {
    Bytes expected = {0x50, 0x4b, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(finish(ZipWriter{}), expected);
}

TEST(ZipWriter, StoredEntryByteForByte) {
    ZipWriter writer;
    ASSERT_TRUE(zip_add_stored(writer, "a", "x"));
    // The offsets follow from the lengths: 30 bytes of local header, 1 of name and 1 of data put
    // the directory at 32 (0x20), and 46 + 1 make it 47 bytes long (0x2f). The date word 0x0021 is
    // year 0, month 1 << 5 and day 1.
    const Bytes expected = {
        // local header: version 10, no flags, stored, 00:00 1 January 1980, CRC-32 of "x"
        0x50, 0x4b, 0x03, 0x04, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00,
        0x83, 0x16, 0xdc, 0x8c, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
        'a', 'x',
        // central header at offset 32: made by 20, needs 10
        0x50, 0x4b, 0x01, 0x02, 0x14, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00,
        0x83, 0x16, 0xdc, 0x8c, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'a',
        // end record: one entry, directory of 47 bytes at offset 32
        0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x2f, 0x00, 0x00, 0x00,
        0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(finish(std::move(writer)), expected);
}

TEST(ZipWriter, MethodVersionAndFlagsPerEntry) {
    struct Case {
        const char* name;
        std::string data;
        // Selects which add function is called, not the method expected: an entry offered for
        // deflating is still stored when that would not make it smaller.
        bool deflate;
        std::uint16_t method;
        std::uint16_t version;
        // Flag value 0x0800 is bit 11, which marks the name as UTF-8. It is expected for the name
        // with an accented letter alone; plain ASCII names leave it clear.
        std::uint16_t flags;
    };
    const Case cases[] = {
        {"empty", "", true, 0, 10, 0},  // nothing compresses to at least two bytes
        {"one", "a", true, 0, 10, 0},
        {"text.xml", repeated("<p>hello</p>", 200), true, 8, 20, 0},
        {"noise.bin", noise(1000), true, 0, 10, 0},
        {"stored.xml", repeated("<p>hello</p>", 200), false, 0, 10, 0},
        {"caf\xc3\xa9.png", "x", false, 0, 10, 0x0800},
    };
    ZipWriter writer;
    for (const Case& c : cases) {
        ASSERT_TRUE(c.deflate ? zip_add_deflated(writer, c.name, c.data) : zip_add_stored(writer, c.name, c.data));
    }
    // Copied before the writer is moved into finish, because the loop below compares these records
    // with the written bytes.
    const std::vector<ZipDirectoryRecord> records = writer.directory;
    const Bytes archive = finish(std::move(writer));
    const std::vector<std::size_t> central = central_headers(archive);
    ASSERT_EQ(central.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const ZipDirectoryRecord& r = records[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.version_needed, c.version);
        // The flag word is nonzero exactly in the UTF-8 case, so it doubles as the expected value
        // of the boolean.
        EXPECT_EQ(r.utf8_name, c.flags != 0);
        EXPECT_EQ(r.uncompressed_size, c.data.size());
        if (c.method == 8) {
            EXPECT_LT(r.compressed_size, r.uncompressed_size);
        } else {
            EXPECT_EQ(r.compressed_size, r.uncompressed_size);
        }
        if (c.data.empty()) {
            // The CRC-32 of no bytes is zero.
            EXPECT_EQ(r.crc32, 0u);
        }
        // The same facts are written twice in a ZIP file, in the local header and in the central
        // one, at different offsets. Both copies are checked against the writer's own record, so a
        // change to one header alone shows up here.
        const std::size_t local = r.local_header_offset;
        EXPECT_EQ(le32(archive, local), 0x04034b50u);
        EXPECT_EQ(le16(archive, local + 4), c.version);
        EXPECT_EQ(le16(archive, local + 6), c.flags);
        EXPECT_EQ(le16(archive, local + 8), c.method);
        EXPECT_EQ(le32(archive, local + 14), r.crc32);
        const std::size_t central_pos = central[i];
        // In the central header the version needed, flags and method sit two bytes further on than
        // in the local header, because a "made by" version comes first.
        EXPECT_EQ(le16(archive, central_pos + 6), c.version);
        EXPECT_EQ(le16(archive, central_pos + 8), c.flags);
        EXPECT_EQ(le16(archive, central_pos + 10), c.method);
        EXPECT_EQ(le32(archive, central_pos + 16), r.crc32);
        EXPECT_EQ(le32(archive, central_pos + 42), r.local_header_offset);
    }
}

TEST(ZipWriter, NameLengthLimit) {
    ZipWriter writer;
    // 65535 is the largest value of the 16-bit name length field, so this name must be accepted
    // and the next longer one refused.
    ASSERT_TRUE(zip_add_stored(writer, std::string(65535, 'n'), "x"));
    const std::size_t written = writer.archive.size();
    const std::string too_long(65536, 'n');
    Status stored = zip_add_stored(writer, too_long, "x");
    // A name that is too long is reported with the same message as data that is too large, and the
    // whole name is quoted in it.
    EXPECT_EQ(error_of(stored), "container error: zip entry '" + too_long + "' exceeds 4 GiB (ZIP64 is unsupported)");
    EXPECT_FALSE(zip_add_deflated(writer, too_long, repeated("x", 100)));
    // A refused entry must leave no partial header behind: both the bytes and the directory are as
    // they were, and the writer can still be finished.
    EXPECT_EQ(writer.archive.size(), written);
    EXPECT_EQ(writer.directory.size(), 1u);
    EXPECT_TRUE(zip_finish(std::move(writer)));
}

TEST(ZipWriter, DataBeyondFourGibIsRefusedUnread) {
    // The view is longer than its buffer: the sanitizer would catch any read of it.
    const char small[1] = {'x'};
    // 0xFFFFFFFF + 1 is 4294967296, the first size that a 32-bit field cannot hold. The sum needs
    // a 64-bit size_t; in 32 bits it would wrap to 0 and describe an empty entry.
    const std::string_view huge(small, std::size_t{0xFFFFFFFF} + 1);
    ZipWriter writer;
    EXPECT_EQ(error_of(zip_add_deflated(writer, "big", huge)),
              "container error: zip entry 'big' exceeds 4 GiB (ZIP64 is unsupported)");
    EXPECT_FALSE(zip_add_stored(writer, "big", huge));
    EXPECT_TRUE(writer.archive.empty());
    EXPECT_TRUE(writer.directory.empty());
}

TEST(ZipWriter, EntryCountLimit) {
    ZipWriter writer;
    for (int i = 0; i < 65535; ++i) ASSERT_TRUE(zip_add_stored(writer, "e", ""));
    // The copy is taken at exactly 65535 entries, so one writer can be finished at the limit while
    // the other goes one past it.
    ZipWriter one_more = writer;
    // Adding entry 65536 still succeeds. The 16-bit count belongs to the end record, and the
    // excess is reported when the archive is finished.
    ASSERT_TRUE(zip_add_stored(one_more, "e", ""));

    Result<Bytes> full = zip_finish(std::move(writer));
    ASSERT_TRUE(full);
    Result<std::vector<ZipEntry>> read = parse_zip_archive(view(*full));
    ASSERT_TRUE(read) << error_of(read);
    // Repeated names do not merge here, since parse_zip_archive lists each entry separately.
    EXPECT_EQ(read->size(), 65535u);

    EXPECT_EQ(error_of(zip_finish(std::move(one_more))),
              "container error: zip archive exceeds 4 GiB (ZIP64 is unsupported)");
}

// A copy of the last entry is the archive that adding the same content again gives, byte for
// byte, for a deflated and a stored entry alike; with no entry before it, it fails.
TEST(ZipWriter, CopyOfTheLastEntryEqualsAddingItAgain) {
    const std::string xml = repeated("<Relationship Id=\"rId9\" Target=\"x\"/>", 400);
    for (const bool deflated : {true, false}) {
        ZipWriter copied;
        ZipWriter added;
        // Both writers get the same two entries, so any difference afterwards comes from how the
        // third is added. The earlier entry "first" makes sure it is the last entry that is
        // copied.
        for (ZipWriter* w : {&copied, &added}) {
            ASSERT_TRUE(zip_add_stored(*w, "first", "one"));
            ASSERT_TRUE(deflated ? zip_add_deflated(*w, "a.rels", xml) : zip_add_stored(*w, "a.rels", xml));
        }
        ASSERT_TRUE(zip_add_copy_of_last(copied, "b.rels"));
        ASSERT_TRUE(deflated ? zip_add_deflated(added, "b.rels", xml) : zip_add_stored(added, "b.rels", xml));
        EXPECT_EQ(finish(std::move(copied)), finish(std::move(added))) << deflated;
    }
    ZipWriter empty;
    // The failed copy names the new entry, and the check below shows that it wrote nothing.
    EXPECT_EQ(error_of(zip_add_copy_of_last(empty, "b.rels")), "container error: zip entry 'b.rels' copies no entry");
    EXPECT_TRUE(empty.archive.empty());
}

// Content streamed in pieces gives the archive that adding it whole gives: deflated when that is
// smaller, stored (inflated back) when not, and stored for fewer than two bytes.
TEST(ZipWriter, StreamedEntryEqualsTheWholeContent) {
    const struct {
        const char* name;
        std::string data;
        // Bytes passed per append. The 1 << 20 of the second case exceeds its 21000 bytes, so that
        // content arrives in one call, while 4093 splits the 70000 bytes of noise unevenly, with a
        // last piece of 419.
        std::size_t piece;
    } cases[] = {
        {"compressible, small pieces", repeated("<w:p><w:r><w:t>text</w:t></w:r></w:p>", 5000), 7},
        {"compressible, one piece", repeated("<w:p />", 3000), 1 << 20},
        {"incompressible", noise(70000), 4093},
        {"one byte", "x", 1},
        {"empty", "", 1},
    };
    for (const auto& c : cases) {
        ZipWriter streamed;
        ZipWriter whole;
        ZipEntryStream stream;
        // substr shortens the last piece to what is left. For empty data the loop does not run, so
        // the stream is added without a single append.
        for (std::size_t at = 0; at < c.data.size(); at += c.piece) stream.append(std::string_view(c.data).substr(at, c.piece));
        EXPECT_EQ(stream.size(), c.data.size()) << c.name;
        ASSERT_TRUE(zip_add_stream(streamed, "part.xml", stream)) << c.name;
        ASSERT_TRUE(zip_add_deflated(whole, "part.xml", c.data)) << c.name;
        // Equal directory records mean that both ways agree on the fields kept there, among them
        // method, sizes and CRC-32. The content itself is then checked by reading the streamed
        // archive back.
        EXPECT_EQ(streamed.directory, whole.directory) << c.name;
        const Bytes archive = finish(std::move(streamed));
        Result<std::vector<ZipEntry>> read = parse_zip_archive(view(archive));
        ASSERT_TRUE(read) << error_of(read);
        ASSERT_EQ(read->size(), 1u);
        EXPECT_EQ(std::string(read->front().data.begin(), read->front().data.end()), c.data) << c.name;
    }
}

// ---- Round trips and archives of other tools -------------------------------------------------

TEST(ZipRoundTrip, EveryEntryComesBackInOrder) {
    std::string all_bytes;
    // Covers each byte value once, including NUL and those above 0x7f, to catch text handling of
    // binary data.
    for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
    // Names are data: "..", absolute and odd names come back exactly as written.
    const std::vector<ZipEntry> entries = {
        {"mimetype", to_bytes("application/vnd.oasis.opendocument.text")},
        {"content.xml", to_bytes(repeated("<text:p>paragraph</text:p>\n", 5000))},
        {"empty", {}},
        {"Pictures/bytes.bin", to_bytes(all_bytes)},
        {"Pictures/noise.bin", to_bytes(noise(70000))},
        {"caf\xc3\xa9/\xe2\x82\xac.txt", to_bytes("euro")},
        {"../outside", to_bytes("dots")},
        {"/absolute", to_bytes("slash")},
    };
    ZipWriter writer;
    // The first entry goes through the stored path and the others through the deflating one, so a
    // single archive exercises both.
    ASSERT_TRUE(zip_add_stored(writer, entries[0].name, entries[0].data));
    for (std::size_t i = 1; i < entries.size(); ++i) {
        ASSERT_TRUE(zip_add_deflated(writer, entries[i].name, entries[i].data));
    }
    const Bytes archive = finish(std::move(writer));

    Result<std::vector<ZipEntry>> parsed = parse_zip_archive(view(archive));
    ASSERT_TRUE(parsed) << error_of(parsed);
    // Compares names, contents and order together, as parse_zip_archive returns entries in
    // directory order.
    EXPECT_EQ(*parsed, entries);

    Result<ZipEntries> by_name = read_zip_archive(view(archive));
    ASSERT_TRUE(by_name) << error_of(by_name);
    EXPECT_EQ(by_name->size(), entries.size());
    // '.' is 0x2e and '/' is 0x2f, so "../outside" sorts before "/absolute", and both come before
    // the names that start with letters.
    EXPECT_EQ(by_name->begin()->first, "../outside");  // sorted by bytes
    auto found = by_name->find(std::string_view("content.xml"));
    ASSERT_NE(found, by_name->end());
    EXPECT_EQ(found->second, entries[1].data);
}

// The lazy archive gives each entry's bytes on demand, the later of two same-named entries, and
// keeps the first entry that fails to decode as its error while the others still read. A long
// entry (inflated into storage of its own kind) reads back whole, and one whose stream ends short
// of its declared size fails.
TEST(ZipRoundTrip, LazyArchiveInflatesOnLookup) {
    std::string long_text;
    // Joins growing multiples of 7919 with spaces until the text reaches 3 MiB. The numbers keep
    // changing, so the entry does not collapse into one long repeated run.
    for (std::size_t i = 0; long_text.size() < (std::size_t{3} << 20); ++i)
        long_text.append(std::to_string(i * 7919)).push_back(' ');
    ZipWriter writer;
    ASSERT_TRUE(zip_add_deflated(writer, "a", std::string(300, 'a')));
    ASSERT_TRUE(zip_add_stored(writer, "b", std::string_view("first")));
    ASSERT_TRUE(zip_add_stored(writer, "b", std::string_view("second")));
    // Supplies the compressed bytes directly. DEFLATE reads bits from the low end, so a first byte
    // of 0xff announces block type 3, which is reserved, and decoding must fail.
    ASSERT_TRUE(write_zip_entry(writer, "bad", "0123456789", 8, "\xff\xff\xff\xff", 20));
    ASSERT_TRUE(zip_add_deflated(writer, "long", long_text));
    const Bytes archive = finish(std::move(writer));
    Result<LazyZipArchive> lazy = LazyZipArchive::open(view(archive));
    ASSERT_TRUE(lazy) << error_of(lazy);
    EXPECT_FALSE(lazy->find("missing"));
    // A name that is not in the archive gives no value and no error, so a caller has to ask
    // error() to tell a missing entry from a broken one.
    EXPECT_FALSE(lazy->error());
    EXPECT_FALSE(lazy->find("bad"));
    ASSERT_TRUE(lazy->error());
    EXPECT_EQ(convert_error_message(*lazy->error()), "container error: corrupt zip archive: DEFLATE decode failed");
    const std::optional<std::string_view> a = lazy->find("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, std::string(300, 'a'));
    // The same address on the second lookup shows that the inflated bytes are kept. The earlier
    // view therefore stays usable after further lookups.
    EXPECT_EQ(lazy->find("a")->data(), a->data());  // inflated once
    EXPECT_EQ(lazy->find("b"), std::optional<std::string_view>("second"));
    EXPECT_EQ(lazy->find("long"), std::optional<std::string_view>(long_text));

    // The long entry declaring a byte more than its stream holds.
    Bytes lying = archive;
    // The long entry was added last, so its central header is the last one.
    const std::size_t header = central_headers(lying).back();
    // Offset 24 of a central header is the uncompressed size. Opening still succeeds, because the
    // mismatch cannot be seen until the stream has been inflated.
    set32(lying, header + 24, le32(lying, header + 24) + 1);
    Result<LazyZipArchive> short_lazy = LazyZipArchive::open(view(lying));
    ASSERT_TRUE(short_lazy) << error_of(short_lazy);
    EXPECT_FALSE(short_lazy->find("long"));
    ASSERT_TRUE(short_lazy->error());
    EXPECT_EQ(convert_error_message(*short_lazy->error()),
              "container error: corrupt zip archive: DEFLATE size disagrees with declared size");
}

TEST(ZipRoundTrip, MostCompressibleDataIsNotMistakenForABomb) {
    // Zeros compress about a thousandfold, close to the most DEFLATE can do.
    const std::string zeros(std::size_t{4} << 20, '\0');
    ZipWriter writer;
    ASSERT_TRUE(zip_add_deflated(writer, "zeros", zeros));
    // 4 MiB is 4194304 bytes, so the compressed form may take at most 4194 bytes. This confirms
    // that the sample really is near the limit, without which the read below would prove little.
    EXPECT_LT(writer.directory[0].compressed_size * 1000, zeros.size());
    // The temporary archive is gone after this statement, so the result must hold its own bytes
    // for the comparison that follows.
    Result<ZipEntries> read = read_zip_archive(view(finish(std::move(writer))));
    ASSERT_TRUE(read) << error_of(read);
    EXPECT_EQ(read->at("zeros"), to_bytes(zeros));
}

// Made by Info-ZIP zip 3.0 from standard input and a file ("zip -fd"): the first entry has a
// ZIP64 local extra field with sizes of 0xFFFFFFFF in its local header, the second a data
// descriptor with zero local sizes, and local and central extra fields of different lengths.
const std::uint8_t kInfoZipStreamed[] = {
    0x50, 0x4b, 0x03, 0x04, 0x2d, 0x00, 0x00, 0x00, 0x08, 0x00, 0x2a, 0xb6, 0x8d, 0x5d, 0x6a, 0x14,
    0xb5, 0xe6, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x00, 0x14, 0x00, 0x2d, 0x01,
    0x00, 0x10, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x2b, 0x2e, 0x29, 0x4a, 0x4d, 0xcc, 0x4d, 0x4d, 0xe1, 0x02, 0x00, 0x50, 0x4b,
    0x03, 0x04, 0x14, 0x00, 0x08, 0x00, 0x08, 0x00, 0x2a, 0xb6, 0x8d, 0x5d, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x1e, 0x00, 0x00, 0x00, 0x05, 0x00, 0x1c, 0x00, 0x61, 0x2e, 0x74, 0x78,
    0x74, 0x55, 0x54, 0x09, 0x00, 0x03, 0xf0, 0x20, 0x1f, 0x6b, 0xf0, 0x20, 0x1f, 0x6b, 0x75, 0x78,
    0x0b, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0xcb, 0x48, 0xcd,
    0xc9, 0xc9, 0x57, 0xc8, 0xc0, 0x4e, 0x72, 0x01, 0x00, 0x50, 0x4b, 0x07, 0x08, 0x68, 0x02, 0x31,
    0x66, 0x0c, 0x00, 0x00, 0x00, 0x1e, 0x00, 0x00, 0x00, 0x50, 0x4b, 0x01, 0x02, 0x1e, 0x03, 0x2d,
    0x00, 0x00, 0x00, 0x08, 0x00, 0x2a, 0xb6, 0x8d, 0x5d, 0x6a, 0x14, 0xb5, 0xe6, 0x0b, 0x00, 0x00,
    0x00, 0x09, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
    0x00, 0x80, 0x11, 0x00, 0x00, 0x00, 0x00, 0x2d, 0x50, 0x4b, 0x01, 0x02, 0x1e, 0x03, 0x14, 0x00,
    0x08, 0x00, 0x08, 0x00, 0x2a, 0xb6, 0x8d, 0x5d, 0x68, 0x02, 0x31, 0x66, 0x0c, 0x00, 0x00, 0x00,
    0x1e, 0x00, 0x00, 0x00, 0x05, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0xa4, 0x81, 0x3e, 0x00, 0x00, 0x00, 0x61, 0x2e, 0x74, 0x78, 0x74, 0x55, 0x54, 0x05, 0x00, 0x03,
    0xf0, 0x20, 0x1f, 0x6b, 0x75, 0x78, 0x0b, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,
    0x00, 0x00, 0x00, 0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x7a,
    0x00, 0x00, 0x00, 0x99, 0x00, 0x00, 0x00, 0x00, 0x00,
};

TEST(ZipReader, DataDescriptorsAndForeignExtraFields) {
    Result<std::vector<ZipEntry>> read = parse_zip_archive(
        std::string_view(reinterpret_cast<const char*>(kInfoZipStreamed), sizeof kInfoZipStreamed));
    ASSERT_TRUE(read) << error_of(read);
    const std::vector<ZipEntry> expected = {
        {"-", to_bytes("streamed\n")},
        {"a.txt", to_bytes("hello hello hello hello hello\n")},
    };
    // Passing needs the sizes from the central directory, as the local ones are 0xFFFFFFFF or
    // zero. The start of the data, however, needs the local extra length: for "a.txt" that is 28
    // bytes, against 24 in the central header.
    EXPECT_EQ(*read, expected);
}

// ---- Reading: what the reader tolerates ----------------------------------------------------

// Two entries written by the writer, with the positions the cases below patch.
struct Sample {
    Bytes bytes;
    // Offsets into bytes, with index 0 for the deflated "a.xml" and index 1 for the stored entry.
    // They describe the undamaged archive and are not updated when a test changes it.
    std::size_t local[2];
    std::size_t central[2];
    std::size_t end;
};

// Uses EXPECT rather than ASSERT because gtest's fatal assertions return without a value and so
// compile only in functions returning void.
Sample make_sample(std::string_view second_name = "b.txt") {
    ZipWriter writer;
    EXPECT_TRUE(zip_add_deflated(writer, "a.xml", repeated("<p>text</p>", 30)));
    EXPECT_TRUE(zip_add_stored(writer, second_name, "hello"));
    Sample s;
    // Read before finish, which takes the writer and its directory away.
    s.local[0] = writer.directory[0].local_header_offset;
    s.local[1] = writer.directory[1].local_header_offset;
    s.bytes = finish(std::move(writer));
    std::vector<std::size_t> central = central_headers(s.bytes);
    s.central[0] = central.at(0);
    s.central[1] = central.at(1);
    // Valid because the writer adds no archive comment, so the 22-byte end record closes the file.
    s.end = s.bytes.size() - 22;
    return s;
}

TEST(ZipReader, ArchiveCommentUpToTheLongestAllowed) {
    for (std::size_t comment : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}}) {
        SCOPED_TRACE(comment);
        Sample s = make_sample();
        // Offset 20 of the end record is the comment length. For 65536 the cast wraps to 0, since
        // the field cannot express it.
        set16(s.bytes, s.end + 20, static_cast<std::uint16_t>(comment));
        // Appends the comment itself. With 65536 bytes the end record starts 22 + 65536 = 65558
        // bytes from the end, one further back than the longest allowed comment can push it, so it
        // counts as missing.
        s.bytes.resize(s.bytes.size() + comment, 'c');
        Result<std::vector<ZipEntry>> read = parse_zip_archive(view(s.bytes));
        if (comment <= 65535) {
            ASSERT_TRUE(read) << error_of(read);
            EXPECT_EQ(read->size(), 2u);
        } else {
            EXPECT_EQ(error_of(read), "container error: corrupt zip archive: missing end-of-central-directory record");
        }
    }
}

TEST(ZipReader, WrongChecksumIsReadWithoutComplaint) {
    Sample s = make_sample();
    // Both copies of the CRC-32 are changed to the same wrong value, so the headers agree with
    // each other and only the content contradicts them.
    set32(s.bytes, s.central[1] + 16, 0x12345678);
    set32(s.bytes, s.local[1] + 14, 0x12345678);
    Result<ZipEntries> read = read_zip_archive(view(s.bytes));
    ASSERT_TRUE(read) << error_of(read);
    EXPECT_EQ(read->at("b.txt"), to_bytes("hello"));
}

TEST(ZipReader, LaterEntryOfTheSameNameWins) {
    ZipWriter writer;
    ASSERT_TRUE(zip_add_stored(writer, "a.xml", "first"));
    ASSERT_TRUE(zip_add_stored(writer, "b.xml", "other"));
    ASSERT_TRUE(zip_add_deflated(writer, "a.xml", "second"));
    const Bytes archive = finish(std::move(writer));
    Result<std::vector<ZipEntry>> listed = parse_zip_archive(view(archive));
    ASSERT_TRUE(listed);
    // The plain listing keeps duplicates, while the map below has one slot per name. In it the
    // later "second" replaces "first", even though another entry stands between them.
    EXPECT_EQ(listed->size(), 3u);
    Result<ZipEntries> read = read_zip_archive(view(archive));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 2u);
    EXPECT_EQ(read->at("a.xml"), to_bytes("second"));
}

// ---- Reading: corrupt and hostile archives ---------------------------------------------------

TEST(ZipReader, CorruptArchives) {
    struct Case {
        const char* what;
        // Modifies a fresh sample in place, using its recorded offsets. Patches to the central
        // header change what the directory claims, while the local header and data stay as
        // written.
        std::function<void(Sample&)> damage;
        const char* detail;
    };
    const Case cases[] = {
        {"empty input", [](Sample& s) { s.bytes.clear(); }, "missing end-of-central-directory record"},
        {"cut before the end record", [](Sample& s) { s.bytes.resize(s.end); },
         "missing end-of-central-directory record"},
        {"directory offset past the end", [](Sample& s) { set32(s.bytes, s.end + 16, 0xFFFFFFF0); }, "truncated field"},
        {"directory offset three bytes before the end",
         [](Sample& s) { set32(s.bytes, s.end + 16, static_cast<std::uint32_t>(s.bytes.size() - 3)); },
         "truncated field"},
        {"directory offset at a local header", [](Sample& s) { set32(s.bytes, s.end + 16, 0); },
         "bad central-directory signature"},
        {"more entries than headers", [](Sample& s) { set16(s.bytes, s.end + 10, 3); }, "bad central-directory signature"},
        {"name runs past the end", [](Sample& s) { set16(s.bytes, s.central[1] + 28, 0xFFFF); },
         "truncated central-directory name"},
        {"name not UTF-8", [](Sample& s) { s.bytes[s.central[1] + 46] = 0xff; }, "non-UTF-8 entry name"},
        {"local header past the end", [](Sample& s) { set32(s.bytes, s.central[1] + 42, 0xFFFFFF00); },
         "truncated field"},
        {"local extra field runs past the end", [](Sample& s) { set16(s.bytes, s.local[1] + 28, 0xFFFF); },
         "truncated entry data"},
        {"compressed size runs past the end", [](Sample& s) { set32(s.bytes, s.central[1] + 20, 0xFFFF); },
         "truncated entry data"},
        {"bad DEFLATE block type", [](Sample& s) { s.bytes[s.local[0] + 30 + 5] = 0xff; }, "DEFLATE decode failed"},
        {"declared size one too large",
         [](Sample& s) { set32(s.bytes, s.central[0] + 24, le32(s.bytes, s.central[0] + 24) + 1); },
         "DEFLATE size disagrees with declared size"},
        {"declared size one too small",
         [](Sample& s) { set32(s.bytes, s.central[0] + 24, le32(s.bytes, s.central[0] + 24) - 1); },
         "DEFLATE decode failed"},
        {"compressed data cut short",
         [](Sample& s) { set32(s.bytes, s.central[0] + 20, le32(s.bytes, s.central[0] + 20) - 2); },
         "DEFLATE decode failed"},
        {"bzip2 method", [](Sample& s) { set16(s.bytes, s.central[1] + 10, 12); }, "unsupported compression method 12"},
        {"two entries at one local header",
         [](Sample& s) { set32(s.bytes, s.central[1] + 42, static_cast<std::uint32_t>(s.local[0])); }, "entries overlap"},
        {"entry inside another's data",
         [](Sample& s) { set32(s.bytes, s.central[1] + 42, static_cast<std::uint32_t>(s.local[1] - 8)); },
         "entries overlap"},
        {"declared size beyond what DEFLATE can reach",
         [](Sample& s) {
             std::uint32_t compressed = le32(s.bytes, s.central[0] + 20);
             // One DEFLATE byte can stand for at most 1032 bytes of output, and the limit allows
             // one compressed byte extra. With 20 compressed bytes, for instance, the limit is
             // 1032 * 21 = 21672, and this declares 21673.
             set32(s.bytes, s.central[0] + 24, 1032 * (compressed + 1) + 1);
         },
         "declared size too large for the compressed data"},
        {"declared size at what DEFLATE can reach",
         [](Sample& s) {
             std::uint32_t compressed = le32(s.bytes, s.central[0] + 20);
             // Exactly at the limit the size check lets the entry through. It then inflates to its
             // real 330 bytes, so the failure is a different one: the declared size does not
             // match.
             set32(s.bytes, s.central[0] + 24, 1032 * (compressed + 1));
         },
         "DEFLATE size disagrees with declared size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so one kind of damage cannot hide or cause the error of the
        // next.
        Sample s = make_sample();
        c.damage(s);
        EXPECT_EQ(error_of(read_zip_archive(view(s.bytes))), std::string("container error: corrupt zip archive: ") + c.detail);
        // The lazy archive refuses the same archives when opened; only bad data waits for a lookup.
        Result<LazyZipArchive> lazy = LazyZipArchive::open(view(s.bytes));
        // The prefix of the expected message decides which behaviour is checked. A new case whose
        // detail starts with "DEFLATE" is thus expected to open and is not looked up here; any
        // other must be refused by open with the same message as the eager reader.
        if (std::string_view(c.detail).starts_with("DEFLATE")) {
            EXPECT_TRUE(lazy) << error_of(lazy);
        } else {
            EXPECT_EQ(error_of(lazy), std::string("container error: corrupt zip archive: ") + c.detail);
        }
    }
}

// An archive of one deflated entry over `compressed` bytes of zeros (which are not valid DEFLATE)
// declaring `declared` bytes, after a stored entry of `padding` bytes that makes the archive
// larger without expanding.
Bytes archive_declaring(std::uint64_t declared, std::size_t compressed, std::size_t padding = 0) {
    ZipWriter writer;
    if (padding > 0) {
        EXPECT_TRUE(zip_add_stored(writer, "padding", std::string(padding, 'p')));
    }
    // A zero first byte announces an uncompressed block, whose length must be followed by its
    // bitwise complement. Zero followed by zero breaks that rule, so decoding fails at once.
    EXPECT_TRUE(write_zip_entry(writer, "big", "", 8, std::string(compressed, '\0'), 20));
    Bytes archive = finish(std::move(writer));
    // "big" is added last, so its header is the last one. Patching a fixed-width field means the
    // declared size never changes the archive's length, which the budget calculation of the test
    // below relies on.
    set32(archive, central_headers(archive).back() + 24, static_cast<std::uint32_t>(declared));
    return archive;
}

TEST(ZipReader, ExpansionIsBoundedByTheArchiveSize) {
    // The entries may expand to 8 MiB plus a hundred times the archive; one byte more is refused
    // before anything is inflated (what is allowed then fails to decode, the data being zeros).
    const std::string ratio = "entries expand to more than 8 MiB plus 100 times the archive's size";
    const std::string gib = "entries expand to more than 1 GiB";
    struct Case {
        const char* what;
        std::size_t compressed;
        std::size_t padding;
        std::int64_t over_budget;  // declared size against the budget of the archive
        std::string detail;
    };
    const Case cases[] = {
        {"small archive at its budget", 20000, 0, 0, "DEFLATE decode failed"},
        {"small archive past its budget", 20000, 0, 1, ratio},
        {"large archive at 1 GiB", 1100000, 11 << 20, 0, "DEFLATE decode failed"},
        {"large archive past 1 GiB", 1100000, 11 << 20, 1, gib},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A first build, declaring 0 bytes, serves to learn the archive's size, on which the
        // budget depends.
        const std::size_t size = archive_declaring(0, c.compressed, c.padding).size();
        // The stored padding counts towards the total as well, so it is subtracted to leave what
        // "big" may declare. For the small archive of 20104 bytes that is 8388608 + 2010400 =
        // 10399008. The large one's hundredfold size passes 1 GiB, so the fixed limit applies and
        // leaves 1073741824 - 11534336 = 1062207488.
        const std::uint64_t budget =
            std::min(kZipFreeExpansion + kZipMaxExpansionRatio * size, kZipMaxTotalSize) - c.padding;
        const Bytes archive = archive_declaring(budget + c.over_budget, c.compressed, c.padding);
        // If the second build had another size, the budget would belong to a different archive and
        // the one-byte boundary would not be tested.
        ASSERT_EQ(archive.size(), size);
        // A decode error shows that the size check let the archive through; a message about
        // expansion shows that it was refused earlier. The undecodable data thus reveals which
        // step came first.
        EXPECT_EQ(error_of(parse_zip_archive(view(archive))), "container error: corrupt zip archive: " + c.detail);
    }
}

TEST(ZipReader, TotalSizeIsCheckedBeforeAnythingIsInflated) {
    // Two entries, each possible on its own and each undecodable, that together declare more
    // than the limit: the archive is refused for its size, before either is decoded.
    ZipWriter writer;
    const std::string zeros(600000, '\0');
    ASSERT_TRUE(write_zip_entry(writer, "one", "", 8, zeros, 20));
    ASSERT_TRUE(write_zip_entry(writer, "two", "", 8, zeros, 20));
    Bytes archive = finish(std::move(writer));
    // The archive is about 1.2 MB, so its budget is roughly 128 million bytes. One entry of 100
    // million fits and two do not, and 600000 compressed bytes could reach that size, so neither
    // entry is refused by itself.
    for (std::size_t central : central_headers(archive)) set32(archive, central + 24, 100000000);
    EXPECT_EQ(error_of(parse_zip_archive(view(archive))),
              "container error: corrupt zip archive: entries expand to more than 8 MiB plus 100 times the "
              "archive's size");
}

}  // namespace
}  // namespace varne
