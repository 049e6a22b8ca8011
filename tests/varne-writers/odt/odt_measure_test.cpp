// The number formats, length parsers, SVG readers, link addresses and image size detection of the
// ODT writer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "varne-writers/common/package_common.h"
#include "varne-writers/odt/odt_writer.h"

namespace varne {
namespace {

// Checks the small helpers of the ODT writer one at a time, mostly with tables of inputs and
// wanted results, and shares no state between tests. The text parsers report bad input as an empty
// optional or as the kind Invalid. Image size detection reads headers assembled here byte by byte
// and falls back to a default size when it recognises nothing or the data is cut short.
TEST(OdtMeasure, FormatFloatGeneral) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},   {3, "3.0"},        {0.25, "0.25"},  {1500, "1500.0"}, {12.5, "12.5"},
        {0.05, "5.0e-2"}, {1e7, "1.0e7"},  {123456789, "1.23456789e8"},      {-2.5, "-2.5"},
        {0.1, "0.1"},   {0.099, "9.9e-2"},
    };
    for (const auto& [x, want] : cases) EXPECT_EQ(format_float_general(x), want) << x;
}

TEST(OdtMeasure, ParseLengthInches) {
    using K = ParsedLength::Kind;
    const struct {
        const char* text;
        K kind;
        // The bare number for a percentage, otherwise inches: "96" without a unit counts as pixels
        // at 96 to the inch. The centimetre case is 2.54 times 0.3937007874, which misses 1 by
        // more than the tolerance below.
        double value;
    } cases[] = {
        {"50%", K::Percent, 50},        {"2.54cm", K::Inches, 0.999999999996}, {"72pt", K::Inches, 1},
        {"96", K::Inches, 1},           {" 3 in ", K::Inches, 3},             {"+.5in", K::Inches, 0.5},
        {"abc", K::Invalid, 0},         {"12xy", K::Invalid, 0},              {"", K::Invalid, 0},
        // Lengths that cannot size anything.
        {"-2in", K::Invalid, 0},        {"inf", K::Invalid, 0},               {"nanpt", K::Invalid, 0},
        {"-50%", K::Invalid, 0},        {"1e999in", K::Invalid, 0},
    };
    for (const auto& c : cases) {
        const ParsedLength got = parse_length_inches(c.text);
        EXPECT_EQ(got.kind, c.kind) << c.text;
        // An invalid length promises no value, so only its kind is compared.
        if (c.kind != K::Invalid) {
            EXPECT_NEAR(got.value, c.value, 1e-12) << c.text;
        }
    }
}

TEST(OdtMeasure, SvgLengthsAndAttributes) {
    // Halves round up, 2.5 to 3. Negative numbers and NaN become 0, and too large ones stop at the
    // highest 32-bit value. A percentage has no pixel size by itself.
    const std::pair<const char*, std::optional<std::uint32_t>> lengths[] = {
        {"100", 100}, {"1in", 96}, {"10.5", 11}, {"2.5", 3}, {"-3px", 0}, {"1e12", 4294967295u}, {"100%", std::nullopt},
        {"nan", 0},
    };
    for (const auto& [text, want] : lengths) EXPECT_EQ(parse_svg_length_px(text), want) << text;

    const std::string_view tag = "<svg width=\"210mm\" height='297mm' viewBox=\"0 0 210 297\"";
    EXPECT_EQ(svg_attribute_value(tag, "width"), "210mm");
    EXPECT_EQ(svg_attribute_value(tag, "height"), "297mm");
    EXPECT_EQ(svg_attribute_value(tag, "viewBox"), "0 0 210 297");
    // The name must match as a whole, so data-width is no width. The next case shows that a value
    // without quotes is not read.
    EXPECT_EQ(svg_attribute_value("<svg data-width=\"5\"", "width"), std::nullopt);
    EXPECT_EQ(svg_attribute_value("<svg width=5", "width"), std::nullopt);
    // Each separator splits, and empty pieces are kept: "", "a", "" and "b".
    EXPECT_EQ(split_on_space_or_comma(",a  b").size(), 4u);
}

TEST(OdtMeasure, FloatTextSyntax) {
    EXPECT_EQ(parse_float_text(" 5. "), 5.0);
    EXPECT_EQ(parse_float_text("-1e3"), -1000.0);
    EXPECT_TRUE(std::isinf(*parse_float_text("Infinity")));
    // NaN is unequal to itself, so it cannot be compared with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(*parse_float_text("NaN")));
    for (const char* bad : {"", ".", "e5", "1e", "1x", "--1", "0x10"}) EXPECT_EQ(parse_float_text(bad), std::nullopt) << bad;
}

TEST(OdtMeasure, LinkAddresses) {
    // Only relative paths gain "../". Addresses with a scheme or host, bare fragments and queries
    // stay, as do texts that are no valid address because of a space or a stray percent sign.
    const std::pair<const char*, const char*> cases[] = {
        {"img/a.png", "../img/a.png"},      {"doc.odt#p2", "../doc.odt#p2"}, {"#sec", "#sec"},
        {"?q", "?q"},                       {"https://example.org/x", "https://example.org/x"},
        {"mailto:a@b.c", "mailto:a@b.c"},   {"a b.html", "a b.html"},        {"", ""},
        {"//host/a", "//host/a"},           {"100%.html", "100%.html"},      {"a:b/c", "a:b/c"},
    };
    for (const auto& [url, want] : cases) EXPECT_EQ(odt_link_address(url), want) << url;
    EXPECT_EQ(authority_end("//host"), 6u);
    EXPECT_EQ(authority_end("/local"), 0u);
    // The result is the index just past the host: two slashes and seven letters give 9. Without
    // the leading slashes it is 0.
    EXPECT_EQ(authority_end("//example/a"), 9u);
}

TEST(OdtMeasure, MediaExtensionsAreSafe) {
    EXPECT_EQ(package_media_extension("image/png"), "png");
    EXPECT_EQ(package_media_extension("image/jpeg"), "jpg");
    EXPECT_EQ(package_media_extension("image/WEBP"), "webp");
    // A subtype with characters unfit for a file name becomes "bin", as does an empty or overlong
    // one.
    EXPECT_EQ(package_media_extension("image/x\" y"), "bin");
    EXPECT_EQ(package_media_extension("image/"), "bin");
    EXPECT_EQ(package_media_extension("application/averyveryverylongsubtype"), "bin");
}

// Takes int because values such as 0x89 would be a narrowing error in a list of signed char.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

TEST(OdtImageSize, HeadersOfEachFormat) {
    // Width and height are the two big-endian numbers after IHDR, the last of them ending at byte
    // 24.
    std::string png = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                             0, 0, 0, 144, 0, 0, 0, 72});
    EXPECT_EQ(detect_odt_image_size(png), (OdtImageSize{144, 72, 72, 72}));
    EXPECT_EQ(detect_odt_image_size(png.substr(0, 23)), OdtImageSize{});

    // GIF sizes are little-endian: 0x40, 0x01 is 320.
    EXPECT_EQ(detect_odt_image_size("GIF87a" + bytes({0x40, 0x01, 0xF0, 0x00})), (OdtImageSize{320, 240, 72, 72}));
    EXPECT_EQ(detect_odt_image_size("GIF8xx" + bytes({1, 0, 2, 0})), (OdtImageSize{1, 2, 72, 72}));

    // JFIF in dots per centimetre (not rounded), a zero-density segment passed over, then SOF2.
    const std::string jfif_zero = bytes({0xFF, 0xE0, 0, 16}) + std::string("JFIF\0", 5) + bytes({1, 1, 1, 0, 0, 0, 0, 0, 0});
    // Unit 2 means per centimetre. The explicit length 5 keeps the zero byte after JFIF.
    const std::string jfif_cm = bytes({0xFF, 0xE0, 0, 16}) + std::string("JFIF\0", 5) + bytes({1, 1, 2, 0, 38, 0, 38, 0, 0});
    // This marker lies among the frame header numbers but is a Huffman table, to be skipped by its
    // length.
    const std::string dht = bytes({0xFF, 0xC4, 0, 3, 0});
    // The frame header gives the height before the width.
    const std::string sof2 = bytes({0xFF, 0xC2, 0, 11, 8, 0, 100, 0, 200, 3, 0, 0, 0});
    const OdtImageSize jpeg = detect_odt_image_size(bytes({0xFF, 0xD8}) + jfif_zero + jfif_cm + dht + sof2);
    EXPECT_EQ(jpeg.width, 200u);
    EXPECT_EQ(jpeg.height, 100u);
    EXPECT_DOUBLE_EQ(jpeg.dpi_x, 38 * 2.54);
    // A JPEG cut inside its frame header falls through to the default.
    EXPECT_EQ(detect_odt_image_size(bytes({0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8})), OdtImageSize{});

    // VP8X stores each dimension less one in three little-endian bytes: 0x77F is 1919, so the
    // width is 1920.
    std::string webp = "RIFF" + bytes({0, 0, 0, 0}) + "WEBPVP8X" + bytes({10, 0, 0, 0, 0, 0, 0, 0}) +
                       bytes({0x7F, 0x07, 0x00, 0x37, 0x04, 0x00});
    EXPECT_EQ(detect_odt_image_size(webp), (OdtImageSize{1920, 1080, 96, 96}));

    EXPECT_EQ(detect_odt_image_size("<svg width=\"2in\" height=\"1in\">"), (OdtImageSize{192, 96, 96, 96}));
    // Without width and height, the viewBox supplies the size.
    EXPECT_EQ(detect_odt_image_size("<?xml?><svg viewBox=\"0 0 300 150\">"), (OdtImageSize{300, 150, 96, 96}));
    EXPECT_EQ(detect_odt_image_size("not an image"), OdtImageSize{});
    EXPECT_EQ(detect_odt_image_size(bytes({0xFF, 0xD8, 0xFF})), OdtImageSize{});
}

}  // namespace
}  // namespace varne
