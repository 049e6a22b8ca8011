// Reading local resources below the resource root, and collecting a document's local images.
#include "varne/local_resources.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/varne/resource_dir.h"
#include "varne-core/safe_file.h"

namespace varne {
namespace {

using testing_support::ResourceDir;

// Puts one image per target into a single paragraph, in the given order and with repeats kept. The
// order matters to the cap test, where earlier images use up part of the total.
Document document_with_images(std::initializer_list<std::string_view> targets) {
    Inlines inlines;
    for (std::string_view t : targets)
        inlines.push_back(Inline::Image{Attr{}, Inlines{}, Target{SmallString(t), {}}});
    Document doc;
    doc.blocks.push_back(Block::Paragraph{std::move(inlines)});
    return doc;
}

std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

TEST(ReadFileUnderRoot, NeverLeavesTheRoot) {
    ResourceDir dir;
    dir.write("a.png", "inside");
    dir.write("sub/x.png", "nested");
    // Gives "sub/../x.png" a real file to reach, so that its refusal comes from the ".." and not
    // from a missing file.
    dir.write("x.png", "top");
    ResourceDir::write_at(dir.outside("secret.png"), "secret");
    dir.symlink("out.png", dir.outside("secret.png"));
    dir.symlink("outdir", dir.outside(""));
    // The link target is a full path, which a caller may not pass directly. A link is judged by
    // where it ends up, so in.png still reads "inside".
    dir.symlink("in.png", dir.path("a.png"));
    dir.symlink("indir", dir.path("sub"));

    struct {
        // An owning string and not a view, because one row is built from a temporary path. The
        // last row holds five characters, a NUL and "x", seven in all; a reader that stopped at
        // the NUL would open a.png instead of refusing.
        std::string relative;
        std::optional<std::string> expected;
    } cases[] = {
        {"a.png", "inside"},
        {"./a.png", "inside"},
        {"sub/x.png", "nested"},
        {"in.png", "inside"},  // a link that stays inside is followed
        {"indir/x.png", "nested"},
        {"../outside/secret.png", std::nullopt},
        {"sub/../x.png", std::nullopt},  // ".." is refused even where it would stay inside
        {"sub/..", std::nullopt},
        {dir.path("a.png").string(), std::nullopt},  // absolute
        {"/a.png", std::nullopt},
        {"out.png", std::nullopt},
        {"outdir/secret.png", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"sub", std::nullopt},  // a directory
        {"missing.png", std::nullopt},
        {std::string("a.png\0x", 7), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_file_under_root(dir.root(), c.relative, 1024), c.expected) << c.relative;
        // The byte reader must accept and refuse the same names as the text reader.
        std::optional<Bytes> bytes = read_file_bytes_under_root(dir.root(), c.relative, 1024);
        EXPECT_EQ(bytes.has_value(), c.expected.has_value()) << c.relative;
    }
}

TEST(ReadFileUnderRoot, RefusesFifosAndOversizedFilesWithoutBlocking) {
    ResourceDir dir;
    dir.fifo("pipe.png");
    dir.symlink("pipe-link.png", dir.path("pipe.png"));
    dir.write("ten.bin", "0123456789");
    // One byte past the cap that read_local_resource applies by itself, as the call below passes
    // no limit.
    dir.sparse("huge.png", kMaxResourceFileBytes + 1);

    // Nobody ever writes to the FIFO: a blocking open or read would hang here.
    EXPECT_FALSE(read_file_under_root(dir.root(), "pipe.png", 1024));
    EXPECT_FALSE(read_file_under_root(dir.root(), "pipe-link.png", 1024));
    EXPECT_FALSE(read_local_resource(dir.root(), "pipe.png"));

    // The limit is inclusive: ten bytes pass at 10, and at 9 the file is refused outright, not cut
    // short.
    EXPECT_EQ(read_file_under_root(dir.root(), "ten.bin", 10), "0123456789");
    EXPECT_FALSE(read_file_under_root(dir.root(), "ten.bin", 9));
    EXPECT_FALSE(read_local_resource(dir.root(), "huge.png"));
}

// A query or fragment is dropped and percent escapes are decoded; where the decoded name gives no
// file, the name as written is used. So "img/a%20b.png" reads "img/a b.png", while "a%41.png"
// falls back to its raw name. The returned path names the file that was read.
TEST(ReadLocalResource, CutsAndDecodesTheReference) {
    ResourceDir dir;
    dir.write("img/a b.png", "space");
    dir.write("pic.png", "pic");
    dir.write("a%41.png", "raw percent");
    dir.write("J.png", "hex pair");
    dir.write("\t.png", "plus form");
    dir.write("%FF.png", "not utf8");
    dir.write("50%.png", "lone percent");

    struct {
        std::string_view reference;
        std::optional<std::string_view> data;
        std::string_view path;
    } cases[] = {
        {"img/a b.png", "space", "img/a b.png"},
        {"img/a%20b.png", "space", "img/a b.png"},
        {"pic.png?v=2", "pic", "pic.png"},
        {"pic.png#frag", "pic", "pic.png"},
        {"a%41.png", "raw percent", "a%41.png"},  // decoded aA.png is missing; the raw name exists
        {"%4A.png", "hex pair", "J.png"},
        {"%+9.png", "plus form", "\t.png"},  // "+" and one digit read as that digit
        {"%FF.png", "not utf8", "%FF.png"},  // decoding would not give UTF-8
        {"50%.png", "lone percent", "50%.png"},
        {"../pic.png", std::nullopt, ""},
        {"img/../pic.png", std::nullopt, ""},
        {"img/%2E%2E/pic.png", std::nullopt, ""},
        {"/pic.png", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        std::optional<LocalResource> got = read_local_resource(dir.root(), c.reference);
        // Once both sides agree on having a value, the check below skips the refused rows, so
        // *c.data is read just where it exists. The empty path in a refused row is not compared.
        ASSERT_EQ(got.has_value(), c.data.has_value()) << c.reference;
        if (!got) continue;
        EXPECT_EQ(text_of(got->data), *c.data) << c.reference;
        EXPECT_EQ(got->path, c.path) << c.reference;
    }
}

// Of the 13 targets, six end up as entries, one is a repeat and six are skipped: a missing file, a
// link and a path that lead out of the root, a data URI and two references to a host. Entries are
// keyed by the text in the document, so two spellings of one file give two entries.
TEST(CollectLocalResources, AddsEachLocalImageOnceUnderItsOwnText) {
    ResourceDir dir;
    dir.write("img/a b.png", "space");
    dir.write("pic.png", "pic");
    dir.write("photo.JPEG", "jpeg");
    dir.write("notes.txt", "text");
    dir.write("kept.png", "from disk");
    ResourceDir::write_at(dir.outside("secret.png"), "secret");
    dir.symlink("escape.png", dir.outside("secret.png"));

    Document doc =
        document_with_images({"img/a b.png", "img/a%20b.png", "pic.png?v=2", "photo.JPEG", "notes.txt",
                              "kept.png", "pic.png?v=2", "missing.png", "escape.png", "../outside/secret.png",
                              "data:image/png;base64,QUJD", "//host/pic.png", "http://host/pic.png"});
    const Document before = doc;
    MediaBag media;
    // An item already in the bag wins over the file of the same name on disk, so its data stays
    // 'r'.
    media.emplace("kept.png", MediaItem{Bytes{'r'}, SmallString("image/x-reader")});
    collect_local_resources(doc, media, dir.root());

    EXPECT_EQ(doc, before);
    ASSERT_EQ(media.size(), 6u);
    EXPECT_EQ(text_of(media.at("img/a b.png").data), "space");
    EXPECT_EQ(text_of(media.at("img/a%20b.png").data), "space");
    EXPECT_EQ(media.at("img/a%20b.png").mime_type, "image/png");
    // The type follows the file that was read, not the query behind it.
    EXPECT_EQ(media.at("pic.png?v=2").mime_type, "image/png");
    EXPECT_EQ(media.at("photo.JPEG").mime_type, "image/jpeg");
    // A file without a known image type is still collected, with the type left empty.
    EXPECT_EQ(media.at("notes.txt").mime_type, std::nullopt);
    EXPECT_EQ(media.at("kept.png"), (MediaItem{Bytes{'r'}, SmallString("image/x-reader")}));
}

// With 10 bytes per file and 14 per call, big.png (12) is refused, a.png brings the total to 8,
// b.png would make it 16, and c.png makes it 12. Skipped files must not count towards the total,
// and a skip must not end the walk, or c.png would be lost.
TEST(CollectLocalResources, StopsAtThePerFileAndPerCallCaps) {
    ResourceDir dir;
    dir.write("a.png", "12345678");
    dir.write("b.png", "12345678");
    dir.write("big.png", "123456789012");
    dir.write("c.png", "1234");

    Document doc = document_with_images({"big.png", "a.png", "b.png", "c.png"});
    MediaBag media;
    collect_local_resources(doc, media, dir.root(), ResourceLimits{10, 14});
    // big.png is over the per-file cap; b.png would take the call past its cap; c.png still fits.
    EXPECT_FALSE(media.contains("big.png"));
    EXPECT_TRUE(media.contains("a.png"));
    EXPECT_FALSE(media.contains("b.png"));
    EXPECT_TRUE(media.contains("c.png"));
}

}  // namespace
}  // namespace varne
