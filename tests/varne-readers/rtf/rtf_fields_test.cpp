// Fields, notes, shapes, pictures, the information group and the code pages of 8-bit text.
#include <gtest/gtest.h>

#include "tests/varne-readers/rtf/rtf_test_support.h"
#include "varne-core/media.h"

namespace varne {
namespace {

using rtf_testing::DumpCase;
using rtf_testing::dump_rtf;
using rtf_testing::read;

// Runs RTF snippets through the reader and checks fields, notes, shapes, pictures, document
// information and the decoding of 8-bit characters. Cases about text flow compare a dump of the
// blocks by way of expect_cases, which names the input in each failure and carries on with the
// rest. Pictures and metadata need more than that: those tests keep the ReadResult and look at its
// media map and its document's meta next to the blocks. An image in the blocks and its entry in
// the media map are tied together by the file name.
void expect_cases(std::initializer_list<DumpCase> cases) {
    for (const DumpCase& c : cases) {
        SCOPED_TRACE(std::string(c.rtf));
        EXPECT_EQ(dump_rtf(c.rtf), c.blocks);
    }
}

// Only HYPERLINK makes a link; other fields such as PAGE leave just their result. A bare \l switch
// gives "#anchor", but when an address is present the address alone is the target. Without a
// result there is nothing to show, so the field vanishes.
TEST(RtfFields, HyperlinksAndResults) {
    // The doubled backslash that remains after C++ unescaping is RTF's escape for one literal
    // backslash, so the field instruction itself contains \l or \o.
    expect_cases({
        // One link holds its whole result; a result in one format keeps it outside the link.
        {"{\\field{\\*\\fldinst HYPERLINK \"http://x.org\"}{\\fldrslt a {\\b b} c}}",
         R"(Para(link<http://x.org>("a" sp strong("b") sp "c")))"},
        {"{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt {\\b {\\i x} y}}}", R"(Para(strong(link<u>(em("x") sp "y"))))"},
        {"{\\field{\\*\\fldinst {\\rtlch HYPERLINK \\\\l \"anchor\" }}{\\fldrslt x}}", R"(Para(link<#anchor>("x")))"},
        {"{\\field{\\*\\fldinst HYPERLINK \"http://a\" \\\\l \"b\"}{\\fldrslt x}}", R"(Para(link<http://a>("x")))"},
        {"{\\field{\\*\\fldinst HYPERLINK \\\\o \"tip\"}{\\fldrslt x}}", R"(Para(link<>("x")))"},
        {"{\\field{\\*\\fldinst PAGE}{\\fldrslt {\\i 3}}}", R"(Para(em("3")))"},
        // The paragraphs of a result keep a space between them.
        {"{\\field{\\*\\fldinst TOC}{\\fldrslt a\\par b\\par c}}", R"(Para("a" sp "b" sp "c"))"},
        {"x{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt }}y", R"(Para("xy"))"},
        // A space that ends the result still parts it from the next word.
        {"{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt a }}b", R"(Para(link<u>("a" sp) "b"))"},
        {"{\\field{\\*\\fldinst HYPERLINK \"u\"}}", ""},
        {"{\\b {\\field{\\fldinst HYPERLINK \"u\"}{\\fldrslt x}}}", R"(Para(strong(link<u>("x"))))"},
        // A field in formatted text lies inside the same wrappers as the text around it.
        {"{\\b a {\\field{\\fldinst HYPERLINK \"u\"}{\\fldrslt {\\i x}}} b}", R"(Para(strong("a" sp em(link<u>("x")) sp "b")))"},
        // An underline over the whole result is the link's look; over a part of it, it is text.
        {"{\\field{\\*\\fldinst{HYPERLINK \"u\"}}{\\fldrslt{\\ul\na {\\b b}\n}}}", R"(Para(link<u>("a" sp strong("b"))))"},
        {"{\\field{\\*\\fldinst{HYPERLINK \"u\"}}{\\fldrslt a {\\ul b}}}", R"(Para(link<u>("a" sp u("b"))))"},
        {"{\\ul x}{\\field{\\*\\fldinst PAGE}{\\fldrslt {\\ul 3}}}", R"(Para(u("x") u("3")))"},
    });
}

// A note takes the superscript around its anchor as a wrapper, but its own text starts with fresh
// formatting: "note text" is bold only through its own \b. A note inside hidden text disappears
// with it.
TEST(RtfFields, FootnotesAndShapes) {
    // In a shape, the picture in the pib property and the text in shptxt are kept, while the value
    // of another property is dropped. The nonshppict picture is skipped as well. The two image
    // names share a stem because both pictures hold the single byte 00; only the extension differs
    // with the type.
    expect_cases({
        {"a{\\super {\\footnote \\b note text}}b", R"(Para("a" sup(note[Para(strong("note" sp "text"))]) "b"))"},
        {"a{\\v {\\footnote n}}b", R"(Para("ab"))"},
        {"{\\shp{\\*\\shpinst{\\sp{\\sn pib}{\\sv {\\pict\\pngblip 00}}}{\\sp{\\sn other}{\\sv text}}{\\shptxt inside}}}",
         R"(Para(img<5ba93c9db0cff93f52b521d7420e43f6eda2784f.png>("image") "inside"))"},
        {"{\\*\\shppict\\b{\\pict\\jpegblip 00}}x{\\nonshppict{\\pict\\pngblip 01}}",
         R"(Para(strong(img<5ba93c9db0cff93f52b521d7420e43f6eda2784f.jpg>("image") "x")))"},
    });
}

TEST(RtfPictures, DataNamesAndSizes) {
    // The hex escape ends at "P", which is no hex digit, so this is four bytes, the same as
    // 89504e47 in the input below.
    const std::string png = "\x89PNG";
    const std::string png_name = media_file_name("image/png", png);
    {
        // Picture goals are in twips, 1440 to the inch: 2880 gives 2.0in and 100 gives 0.0694in.
        ReadResult r = read("{\\pict\\pngblip\\picwgoal2880\\pichgoal100 89504e47}");
        EXPECT_EQ(inline_dump::dump(r.document.blocks),
                  "Para(img{width=\"2.0in\" height=\"0.06944444444444445in\"}<" + png_name + ">(\"image\"))");
        ASSERT_EQ(r.media.size(), 1u);
        EXPECT_EQ(byte_view(r.media.begin()->second.data), png);
        EXPECT_EQ(r.media.begin()->second.mime_type, SmallString("image/png"));
    }
    // Binary data after \bin3 is taken as three raw bytes, and the hex digits behind it are
    // ignored. An unpaired last digit is dropped, so "abc" gives the one byte AB. When two type
    // words appear, the first one decides.
    struct Case {
        std::string_view rtf;
        std::string_view data;  // empty: no picture
        std::string_view mime;
    } cases[] = {
        {"{\\pict\\jpegblip\\bin3 abc 0102}", "abc", "image/jpeg"},
        {"{\\pict{\\*\\blipuid 0123}\\pngblip ab}", "\xab", "image/png"},
        {"{\\pict\\emfblip\\pngblip abc}", "\xab", "image/emf"},
        {"{\\pict\\wmetafile8 abcd}", "", ""},
        {"{\\pict\\pngblip}", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rtf));
        ReadResult r = read(c.rtf);
        // Without a picture the media map is empty, so the loop must move on before begin() is
        // dereferenced. No image may be left in the text either.
        if (c.data.empty()) {
            EXPECT_TRUE(r.media.empty());
            EXPECT_TRUE(r.document.blocks.empty());
            continue;
        }
        ASSERT_EQ(r.media.size(), 1u);
        EXPECT_EQ(byte_view(r.media.begin()->second.data), c.data);
        // The key has to match the name computed from type and bytes, since that name is how the
        // image refers to its data.
        EXPECT_EQ(r.media.begin()->first, SmallString(media_file_name(c.mime, c.data)));
    }
    // Identical pictures share one entry; goals of zero and none.
    ReadResult twice = read("{\\pict\\pngblip\\picwgoal0 00}{\\pict\\pngblip 00}");
    // Equal type and equal bytes give equal names, so the second picture adds no entry, while the
    // text still shows two images.
    EXPECT_EQ(twice.media.size(), 1u);
    // A goal of 0 is written as "0.0in"; a goal that is not given leaves its attribute out.
    EXPECT_EQ(inline_dump::dump(twice.document.blocks),
              "Para(img{width=\"0.0in\"}<5ba93c9db0cff93f52b521d7420e43f6eda2784f.png>(\"image\") "
              "img<5ba93c9db0cff93f52b521d7420e43f6eda2784f.png>(\"image\"))");
}

TEST(RtfInfo, MetadataKeys) {
    const ReadResult r = read(
        "{\\info{\\title  My  Title }{\\*\\company C}{\\creatim\\yr2024}{\\author}{\\subject \\'e9t\\u233?}"
        "{\\keywords }{\\operator \\'cf}}");
    const Metadata& meta = r.document.meta;
    ASSERT_EQ(meta.size(), 4u);
    EXPECT_EQ(inline_dump::dump(meta.at("title").as<MetaValue::Inlines>().value), R"("My" sp "Title")");
    EXPECT_EQ(inline_dump::dump(meta.at("company").as<MetaValue::Inlines>().value), R"("C")");
    EXPECT_EQ(inline_dump::dump(meta.at("subject").as<MetaValue::Inlines>().value), "\"\xC3\xA9t\xC3\xA9\"");
    EXPECT_EQ(inline_dump::dump(meta.at("operator").as<MetaValue::Inlines>().value), "\"\xC3\x8F\"");
    EXPECT_TRUE(r.document.blocks.empty());
}

// The character set of the current font decides how a byte is decoded, and the document's code
// page serves where the font names none. Byte B9 is U+0105 under the charset 238 font but U+2116
// outside it, where 1251 applies. Charset 1 also falls back to 1251, so E0 becomes U+0430.
TEST(RtfCodePages, DocumentAndFontCharacterSets) {
    const std::string fonts =
        "{\\fonttbl{\\f0\\fcharset0 Times;}{\\f1\\fcharset238 Arial CE;}{\\f2\\fcharset128 Mincho;}"
        "{\\f3\\fcharset1 Default;}{\\f4\\fcharset204 Arial Cyr;}}";
    // Raw bytes and \' escapes decode alike. For the double-byte sets, code page 932 and charset
    // 128, the lone byte E9 comes out as U+00E9.
    expect_cases({
        {"\\ansi\\ansicpg1251 \\'e0\\'e1", "Para(\"\xD0\xB0\xD0\xB1\")"},
        {"\\ansicpg1251 \xE0\xE1", "Para(\"\xD0\xB0\xD0\xB1\")"},
        {"\\ansicpg1253 \\'e1", "Para(\"\xCE\xB1\")"},
        {"\\ansicpg874 \\'a1", "Para(\"\xE0\xB8\x81\")"},
        {"\\ansicpg932 \\'e9", "Para(\"\xC3\xA9\")"},
        {fonts + "\\ansicpg1251{\\f1 \\'b9}\\'b9{\\f0 \\'e0}{\\f2 \\'e9}{\\f3 \\'e0}",
         "Para(\"\xC4\x85\xE2\x84\x96\xC3\xA0\xC3\xA9\xD0\xB0\")"},
        {fonts + "\\f4\\'c4{\\info{\\title \\'c4}}", "Para(\"\xD0\x94\")"},
    });
    // Metadata follows the document's code page too: CF is U+041F under 1251, whereas the operator
    // in the metadata test, with no code page given, reads the same byte as U+00CF.
    const ReadResult r = read("\\ansicpg1251{\\info{\\title \\'cf}}");
    EXPECT_EQ(inline_dump::dump(r.document.meta.at("title").as<MetaValue::Inlines>().value), "\"\xD0\x9F\"");
}

}  // namespace
}  // namespace varne
