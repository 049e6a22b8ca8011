// DOCX images: media parts, extents, and the header readers that size them.
#include <gtest/gtest.h>

#include <string>

#include "docx_test_support.h"
#include "varne-core/base64.h"
#include "varne-writers/common/image_size.h"

namespace varne::docx_test {
namespace {

// Feeds hand-made image headers to the size and density readers, then sends images through the
// writer and checks the extents and parts it emits. An image reaches the writer through a MediaBag
// entry whose key equals the url in the image's target, and extent_of cuts the resulting wp:extent
// attributes out of the body. Expected extents are in EMU, 914400 to the inch.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG header: signature, IHDR, optionally pHYs with the pixels per metre and the unit byte.
std::string png(std::uint32_t w, std::uint32_t h, std::optional<std::uint32_t> per_metre = {}, char unit = 1) {
    std::string data("\x89PNG\r\n\x1A\n", 8);
    // The explicit length keeps the NUL bytes, at which a bare literal would end. Width, height
    // and these five bytes make up the 13 announced. The checksum is zero, so the tests hold only
    // while the readers do not verify it.
    data += be32(13) + "IHDR" + be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5) + be32(0);
    if (per_metre) data += be32(9) + "pHYs" + be32(*per_metre) + be32(*per_metre) + std::string(1, unit) + be32(0);
    data += be32(0) + "IEND" + be32(0);
    return data;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(ImageSize, HeadersOfEachFormat) {
    struct Case {
        const char* name;
        std::string data;
        std::pair<std::uint32_t, std::uint32_t> size;
        std::pair<std::uint32_t, std::uint32_t> dpi;
    };
    // GIF stores its size little-endian: 0x0140 is 320 and 0x00F0 is 240.
    const std::string gif = std::string("GIF89a") + std::string("\x40\x01\xF0\x00", 4);
    // Unit byte 1 means dots per inch, and 0x012C is 300 on both axes.
    const std::string jfif = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x01\x01\x2C\x01\x2C\x00\x00", 20);
    // The DHT marker 0xC4 lies among the frame markers 0xC0 to 0xCF without being one, so a scan
    // for the size has to step over it.
    const std::string dht = std::string("\xFF\xC4\x00\x04\x00\x00", 6);
    // A frame header puts the height first: 0x0064 is 100, 0x00C8 is 200.
    const std::string sof2 = std::string("\xFF\xC2\x00\x0B\x08\x00\x64\x00\xC8\x01\x01", 11);
    // pHYs counts pixels per metre, so dpi is the value times 0.0254, rounded: 5669 gives 143.99
    // and thus 144. At 39 it would be 0.99, and the default 72 is expected instead. The PNG cut to
    // 23 bytes lacks the last byte of its height.
    const Case cases[] = {
        {"png", png(200, 100), {200, 100}, {72, 72}},
        {"png cut short", png(200, 100).substr(0, 23), {0, 0}, {72, 72}},
        {"png 96 dpi", png(1, 1, 3780), {1, 1}, {96, 96}},
        {"png 144 dpi rounds", png(1, 1, 5669), {1, 1}, {144, 144}},
        {"png unit byte 0", png(1, 1, 3780, 0), {1, 1}, {72, 72}},
        {"png below 40 per metre", png(1, 1, 39), {1, 1}, {72, 72}},
        {"gif", gif, {320, 240}, {72, 72}},
        {"gif 88a", "GIF88a" + gif.substr(6), {0, 0}, {72, 72}},
        {"jfif dht then sof2", jfif + dht + sof2, {200, 100}, {300, 300}},
        {"sof0 cut before the size", std::string("\xFF\xD8\xFF\xC0\x00\x11\x08", 7), {0, 0}, {72, 72}},
        {"svg", "<svg/>", {0, 0}, {72, 72}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_image_pixel_size(c.data), c.size) << c.name;
        EXPECT_EQ(read_image_dpi(c.data), c.dpi) << c.name;
    }
    // Unit 2 is dots per centimetre: 118 × 2.54 = 299.72, rounded to 300.
    EXPECT_EQ(jfif_density_to_dpi(2, 118, 118), (std::pair<std::uint32_t, std::uint32_t>{300, 300}));
    // A zero on one axis is enough to void the density, and unit 0 states only an aspect ratio.
    EXPECT_EQ(jfif_density_to_dpi(1, 0, 300), std::nullopt);
    EXPECT_EQ(jfif_density_to_dpi(0, 300, 300), std::nullopt);
}

std::string extent_of(std::string_view image_data, std::vector<std::pair<SmallString, SmallString>> attributes,
                      std::string_view url = "i.png") {
    WriterOptions options;
    auto bag = std::make_shared<MediaBag>();
    (*bag)[SmallString(url)] = MediaItem{bytes_of(image_data), std::nullopt};
    options.media = bag;
    const std::string body =
        build_blocks(Blocks{plain(Inlines{Inline::Image{Attr{"", {}, std::move(attributes)}, {}, Target{SmallString(url), ""}}})},
                     options)
            .body();
    const std::size_t at = body.find("<wp:extent ");
    // Without this check the offset below would wrap round from npos and return an unrelated
    // slice. The 11 is the length of the searched text.
    if (at == std::string::npos) return "none";
    return body.substr(at + 11, body.find(" />", at) - at - 11);
}

TEST(DocxImages, Extents) {
    struct Case {
        const char* name;
        std::string data;
        std::vector<std::pair<SmallString, SmallString>> attributes;
        const char* extent;
    };
    const std::string plain_png = png(200, 100);
    // 200 pixels at 72 dpi are 200 / 72 × 914400 = 2540000. Ten per cent being 533400 puts the
    // text width at 5334000, so half of it, 2667000, exceeds the natural width and is capped. A
    // bare 100 counts as pixels at 96 dpi, 952500. In the last row 40 per metre rounds to 1 dpi,
    // so the width would be near 3.9e15 without the clamp.
    const Case cases[] = {
        {"natural size at 72 dpi", plain_png, {}, "cx=\"2540000\" cy=\"1270000\""},
        {"natural size at 144 dpi", png(200, 100, 5669), {}, "cx=\"1270000\" cy=\"635000\""},
        {"half the text width caps at the natural width", plain_png, {{"width", "50%"}}, "cx=\"2540000\" cy=\"1270000\""},
        {"ten per cent", plain_png, {{"width", "10%"}}, "cx=\"533400\" cy=\"266700\""},
        {"two inches keep the aspect", plain_png, {{"width", "2in"}}, "cx=\"1828800\" cy=\"914400\""},
        {"both sizes", plain_png, {{"width", "100"}, {"height", "300"}}, "cx=\"952500\" cy=\"2857500\""},
        {"one centimetre high", plain_png, {{"height", "1cm"}}, "cx=\"720000\" cy=\"360000\""},
        {"a negative percentage is ignored", plain_png, {{"width", "-50%"}}, "cx=\"2540000\" cy=\"1270000\""},
        {"unknown format gets a default square", "<svg/>", {}, "cx=\"1270000\" cy=\"1270000\""},
        {"unknown format with a width stays square", "<svg/>", {{"width", "100px"}}, "cx=\"952500\" cy=\"952500\""},
        {"huge sizes are clamped", png(0xFFFFFFFF, 1, 40), {}, "cx=\"27273042316900\" cy=\"914400\""},
    };
    for (const Case& c : cases) EXPECT_EQ(extent_of(c.data, c.attributes), c.extent) << c.name;
}

TEST(DocxImages, MediaPartsRelationshipsAndNames) {
    WriterOptions options;
    auto bag = std::make_shared<MediaBag>();
    (*bag)["a.png"] = MediaItem{bytes_of(png(2, 2)), std::nullopt};
    (*bag)["b.gif"] = MediaItem{bytes_of(std::string("GIF89a\x02\x00\x02\x00", 10)), std::nullopt};
    options.media = bag;
    const std::string evil = "data:image/..;base64," + base64_encode("abc");
    auto image = [](std::string_view url) { return Inline::Image{Attr{}, words("alt"), Target{SmallString(url), ""}}; };
    // Expected ids advance by three with each position, the repeated a.png included: 9, 12, 18,
    // 21. Adding or moving an image shifts the numbers checked below.
    Blocks blocks{plain(Inlines{image("a.png"), image("b.gif"), image("a.png"), image(evil), image("missing.png")})};
    const Package package = build_blocks(std::move(blocks), options);
    const std::vector<std::string> names = package.names();
    // Media parts follow the nine entries that end with word/numbering.xml.
    const std::vector<std::string> media(names.begin() + 9, names.begin() + 12);
    EXPECT_EQ(media, (std::vector<std::string>{"word/media/rId9.png", "word/media/rId12.gif", "word/media/rId18.bin"}));
    EXPECT_EQ(names[12], "word/styles.xml");
    const std::string body = package.body();
    EXPECT_EQ(count(body, "r:embed=\"rId9\""), 2u);
    EXPECT_NE(body.find("<wp:docPr id=\"10\" name=\"Picture\" descr=\"alt\" title=\"\" />"), std::string::npos);
    // A missing image leaves its alternative text, linked to its address.
    EXPECT_TRUE(body.ends_with("<w:hyperlink r:id=\"rId21\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\" /></w:rPr>"
                               "<w:t xml:space=\"preserve\">alt</w:t></w:r></w:hyperlink></w:p>"))
        << body;
    EXPECT_NE(package.part("word/_rels/document.xml.rels").find("Id=\"rId21\" Type=\"http://schemas.openxmlformats.org/"
                                                                 "officeDocument/2006/relationships/hyperlink\" "
                                                                 "Target=\"missing.png\" TargetMode=\"External\""),
              std::string::npos)
        << package.part("word/_rels/document.xml.rels");
    const std::string types = package.part("[Content_Types].xml");
    EXPECT_NE(types.find("<Override PartName=\"/word/media/rId12.gif\" ContentType=\"image/gif\" />"), std::string::npos);
    // Images in notes resolve through the notes' relationships.
    EXPECT_NE(package.part("word/_rels/footnotes.xml.rels").find("Target=\"media/rId9.png\""), std::string::npos);
}

}  // namespace
}  // namespace varne::docx_test
