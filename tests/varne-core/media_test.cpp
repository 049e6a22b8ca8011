// Media references, MIME tables, content names, SHA-1 and base64.
#include "varne-core/media.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "varne-core/base64.h"
#include "varne-core/sha1.h"

namespace varne {
namespace {

using namespace std::string_view_literals;

// Checks hashing, base64 and MIME lookups against fixed answers, along with the inputs that must
// be refused. Byte strings made by pattern feed the hash and round-trip tests, and decoded data is
// turned into strings here so that it can be compared and printed. The pieces meet in the last
// test, where a media file name is formed from the hash of the content and the extension for its
// type.
std::string bytes_text(const Bytes& b) {
    return std::string(byte_view(b));
}

// Byte i is (i * 7 + 3) mod 256, giving 3, 10, 17 and so on. As 7 is odd, 256 bytes in a row hold
// each value once, zero included.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
    return s;
}

TEST(Sha1, KnownVectors) {
    EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(sha1_hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, PaddingAtBlockBoundaries) {
    // Digests from Python's hashlib over bytes (i * 7 + 3) mod 256: lengths around the point
    // where the length field no longer fits in the last block.
    struct {
        // Padding adds one marker byte and an eight-byte length. 55 + 9 = 64 fits one block, 56
        // needs a second; likewise 119 + 9 = 128 fits two and 120 needs a third.
        std::size_t length;
        const char* digest;
    } cases[] = {
        {55, "ddf57317ef34bfee3b6df83d359098930eb278bc"},  {56, "a0d492bb0fc889d0eca3bc137066ab6f4f74f369"},
        {63, "c55856749bef509bdfe6bfebfc7bf4e793e82132"},  {64, "bede92be29c3874e1b54ddc77988d606fc857a8e"},
        {65, "b05a80522b053d6dc7e0a517d0e70212c7dad11f"},  {119, "504e27376a6e0f0dba8295b85cb25dc4dfa17d23"},
        {120, "82134b02fb3f702491be9bed581eeab59334acb2"},
    };
    for (const auto& c : cases) EXPECT_EQ(sha1_hex(pattern(c.length)), c.digest) << c.length;
}

TEST(Sha1, PiecesHashAsTheWhole) {
    // Cuts inside a block, on block edges and across several blocks, with empty pieces too.
    const std::string text = pattern(300);
    for (std::size_t first : {0, 1, 55, 63, 64, 65, 130}) {
        for (std::size_t second : {0, 1, 63, 64, 128}) {
            if (first + second > text.size()) continue;
            Sha1Hasher hasher;
            hasher.update(std::string_view(text).substr(0, first));
            hasher.update(std::string_view(text).substr(first, second));
            hasher.update(std::string_view(text).substr(first + second));
            EXPECT_EQ(hasher.hex_digest(), sha1_hex(text)) << first << " " << second;
        }
    }
}

TEST(Base64, EncodesWithPadding) {
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foo"), "Zm9v");
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_encode("\xff\xfe\xfd\xfc"sv), "//79/A==");
}

TEST(Base64, WrapsAtSeventySixColumns) {
    EXPECT_EQ(base64_encode_wrapped(""), "");
    const std::string one = base64_encode_wrapped(std::string(57, 'x'));
    // 57 bytes make 57 / 3 * 4 = 76 characters, a full line, plus its newline. One byte more
    // starts a second line, which ends in a newline as well.
    EXPECT_EQ(one.size(), 77u);
    EXPECT_EQ(one.back(), '\n');
    const std::string two = base64_encode_wrapped(std::string(58, 'x'));
    EXPECT_EQ(two.find('\n'), 76u);
    EXPECT_EQ(two, base64_encode(std::string(57, 'x')) + "\n" + "eA==\n");
}

// Blanks are skipped, but what remains must come in groups of four with padding at the very end
// only. For QR==, the last four bits of R (17, or 010001) are dropped, leaving 0x41, the letter A.
TEST(Base64, DecodeAcceptsAndRefuses) {
    struct {
        std::string_view text;
        std::optional<std::string_view> bytes;
    } cases[] = {
        {"", ""sv},
        {" \t\r\n\f", ""sv},
        {"QUJD\nREVG", "ABCDEF"sv},
        {"Q U\tJ\rD", "ABC"sv},
        {"QQ==", "A"sv},
        {"QUI=", "AB"sv},
        {"QR==", "A"sv},  // leftover bits are not checked
        {"QUJ", std::nullopt},
        {"Q===", std::nullopt},
        {"=QUJ", std::nullopt},
        {"QQ=A", std::nullopt},
        {"QQ==QUJD", std::nullopt},
        {"QUJD\vREVG", std::nullopt},  // vertical tab is not skipped
        {"QU-D", std::nullopt},
        {"QU_D", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<Bytes> got = base64_decode(c.text);
        ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(bytes_text(*got), *c.bytes) << c.text;
        }
    }
}

TEST(Base64, RoundTripsEveryByteAndLength) {
    // Lengths up to 299 cover all three padding cases, and in the wrapped form run from no line to
    // six (5 * 57 = 285).
    for (std::size_t n = 0; n < 300; ++n) {
        const std::string data = pattern(n);
        std::optional<Bytes> flat = base64_decode(base64_encode(data));
        std::optional<Bytes> wrapped = base64_decode(base64_encode_wrapped(data));
        ASSERT_TRUE(flat && wrapped) << n;
        EXPECT_EQ(bytes_text(*flat), data);
        EXPECT_EQ(bytes_text(*wrapped), data);
    }
}

TEST(MediaReferences, ExternalUrls) {
    for (std::string_view r : {"//a/b.js", "https://a/b", "data:,x", "a://b", "x.png?u=http://h"})
        EXPECT_TRUE(is_external_url(r)) << r;
    // A scheme without a double slash is not external, and neither is data: in capitals, since
    // that prefix is matched by case.
    for (std::string_view r : {"images/a.png", "/abs/path.png", "mailto:someone", "DATA:x", ""})
        EXPECT_FALSE(is_external_url(r)) << r;
}

// A missing type becomes text/plain, parameters before base64 are dropped, and the type keeps its
// case. The lowercase base64 marker, the comma and a decodable payload are all required, though
// the payload may be empty.
TEST(MediaReferences, DataUris) {
    std::optional<DataUri> plain = parse_data_uri("data:;base64,QUJD");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->mime_type, "text/plain");
    EXPECT_EQ(bytes_text(plain->data), "ABC");

    std::optional<DataUri> png = parse_data_uri("data:image/png;name=a;base64,QUJD");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->mime_type, "image/png");

    std::optional<DataUri> kept = parse_data_uri("data:Image/X-Odd;base64,");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->mime_type, "Image/X-Odd");
    EXPECT_TRUE(kept->data.empty());

    for (std::string_view bad :
         {"data:text/plain,ABC", "DATA:image/png;base64,QUJD", "data:image/png;base64",
          "data:image/png;BASE64,QUJD", "data:image/png;base64,QUJ", "image/png;base64,QUJD"})
        EXPECT_FALSE(parse_data_uri(bad)) << bad;
}

// Types without an entry of their own fall back to the text after the slash, or to the whole
// string if there is none. The lookup minds case, so IMAGE/PNG gives PNG and not png.
TEST(MediaTypes, ExtensionForMime) {
    struct {
        std::string_view mime, extension;
    } cases[] = {
        {"image/png", "png"},
        {"image/jpeg", "jpg"},
        {"image/svg+xml", "svg"},
        {"application/pdf", "pdf"},
        {"image/webp", "webp"},
        {"image/x-emf", "x-emf"},
        {"application/epub+zip", "epub"},
        {"text/plain", "plain"},
        {"application/octet-stream", "octet-stream"},
        {"noslash", "noslash"},
        {"IMAGE/PNG", "PNG"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(extension_for_mime(c.mime), c.extension) << c.mime;
}

// Both tables ignore the case of the extension but differ otherwise: the embed table takes a bare
// PNG as an extension yet not tif or bmp, the image table the reverse. Query strings are not cut
// off, so pic.png?v=2 finds nothing.
TEST(MediaTypes, TheTwoPathTablesDiffer) {
    struct {
        std::string_view path;
        std::optional<std::string_view> embed, image;
    } cases[] = {
        {"PNG", "image/png"sv, std::nullopt},          {"photo.JPEG", "image/jpeg"sv, "image/jpeg"sv},
        {"scan.tif", std::nullopt, "image/tiff"sv},    {"a.b/pic.Svg", "image/svg+xml"sv, "image/svg+xml"sv},
        {"anim.webp", "image/webp"sv, "image/webp"sv}, {"old.bmp", std::nullopt, "image/bmp"sv},
        {"trailing.", std::nullopt, std::nullopt},     {"", std::nullopt, std::nullopt},
        {"pic.png?v=2", std::nullopt, std::nullopt},   {"x.pngpngpngpng", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(embed_mime_from_path(c.path), c.embed) << c.path;
        EXPECT_EQ(image_mime_from_path(c.path), c.image) << c.path;
    }
}

TEST(MediaTypes, FileNamesFollowTheContent) {
    // The digest is that of abc in the known vectors above, followed by a dot and the extension
    // for the type.
    EXPECT_EQ(media_file_name("image/png", "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d.png");
    EXPECT_EQ(media_file_name("image/x-emf", "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d.x-emf");
    EXPECT_NE(media_file_name("image/png", "abd"), media_file_name("image/png", "abc"));
}

}  // namespace
}  // namespace varne
