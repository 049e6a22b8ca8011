// Drawing frames of the ODT body: images stored under Pictures/ and formulas as embedded
// formula objects, with the image size read from the image's own header.
#include <algorithm>
#include <cmath>

#include "varne-core/media.h"
#include "varne-core/text_utils.h"
#include "varne-core/utf8.h"
#include "varne-core/xml/xml_builder.h"
#include "varne-writers/common/package_common.h"
#include "varne-math/math_renderers.h"
#include "varne-math/tex_math_parser.h"
#include "varne-writers/odt/odt_writer.h"

namespace varne {

namespace {

// Turns an image or a TeX formula into a draw:frame appended to the body, and records in the
// OdtContext what that frame links to. Image bytes come from the media bag or a data URI; their
// format is recognised from the content, and the size and density found there are combined with
// the requested width and height. A formula is parsed, rendered to MathML and queued under the
// number its frame uses. Pictures and formulas take their numbers from one shared counter. The
// byte readers check no bounds, so the parsers test the data's length before calling them.
std::uint32_t be16(std::string_view d, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 8) |
           static_cast<unsigned char>(d[at + 1]);
}
std::uint32_t be32(std::string_view d, std::size_t at) { return (be16(d, at) << 16) | be16(d, at + 2); }
std::uint32_t le16(std::string_view d, std::size_t at) {
    return static_cast<unsigned char>(d[at]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8);
}
std::uint32_t le24(std::string_view d, std::size_t at) {
    return le16(d, at) | (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 16);
}
std::uint32_t le32(std::string_view d, std::size_t at) { return le16(d, at) | (le16(d, at + 2) << 16); }
unsigned char byte_at(std::string_view d, std::size_t at) { return static_cast<unsigned char>(d[at]); }

constexpr std::size_t kJpegMaxSegments = 8192;

// Walks the JPEG segments from offset 2: calls `segment`(code, position of the code) for each
// marker until it returns true or the walk fails; false when it failed or ran out.
template <class F>
bool walk_jpeg(std::string_view d, F&& segment) {
    std::size_t p = 2;
    // The cap bounds the work on data made of a great many tiny segments; reaching it counts as a
    // failed walk.
    for (std::size_t count = 0; count < kJpegMaxSegments; ++count) {
        // A marker may be preceded by several 0xFF fill bytes, so the whole run is skipped and the
        // first other byte is taken as the code.
        if (p >= d.size() || byte_at(d, p) != 0xFF) return false;
        while (p < d.size() && byte_at(d, p) == 0xFF) ++p;
        if (p >= d.size()) return false;
        const std::size_t m = p;
        const unsigned char code = byte_at(d, m);
        if (segment(code, m)) return true;
        if (m + 3 > d.size()) return false;
        // The stored length counts its own two bytes but not the marker code. With the code at
        // offset 3 and a length of 16, the next marker is expected at 3 + 1 + 16 = 20.
        p = m + 1 + be16(d, m + 1);
    }
    return false;
}

// Walks the segments twice: the first pass must find a frame header for the pixel size, the second
// looks for an optional JFIF density. A failed second pass is ignored and leaves 72 dpi.
std::optional<OdtImageSize> jpeg_size(std::string_view d) {
    if (d.size() < 2 || byte_at(d, 0) != 0xFF || byte_at(d, 1) != 0xD8) return std::nullopt;
    std::optional<OdtImageSize> found;
    bool failed = false;
    walk_jpeg(d, [&](unsigned char code, std::size_t m) {
        // Codes C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC
        // (arithmetic coding conditioning), whose bytes would be misread as dimensions.
        const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame) {
            if (m + 8 <= d.size()) {
                // After the code come two length bytes and one precision byte, then the height at
                // m + 4 and the width at m + 6, so the two are swapped here.
                found = OdtImageSize{be16(d, m + 6), be16(d, m + 4), 72, 72};
            } else {
                failed = true;
            }
            return true;
        }
        // Another start of image, or the end of the image, before any frame header means there is
        // no usable size; the walk stops and the data is rejected as JPEG.
        if (code == 0xD8 || code == 0xD9) {
            failed = true;
            return true;
        }
        return false;
    });
    if (!found || failed) return std::nullopt;
    walk_jpeg(d, [&](unsigned char code, std::size_t m) {
        // The explicit length of 5 keeps the terminating NUL in the comparison; built from the
        // bare literal, the view would end before it.
        if (code == 0xE0 && m + 15 <= d.size() && d.substr(m + 3, 5) == std::string_view("JFIF\0", 5)) {
            const unsigned char units = byte_at(d, m + 10);
            const double x = be16(d, m + 11);
            const double y = be16(d, m + 13);
            // A zero density would later be a divisor in frame_size, so the segment is passed over
            // and the walk goes on.
            if (x == 0 || y == 0) return false;
            if (units == 1) {
                found->dpi_x = x;
                found->dpi_y = y;
            } else if (units == 2) {
                // Unit 2 is dots per centimetre: 118 becomes 299.72 dpi. With any unit other than
                // 1 or 2 the numbers give only an aspect ratio, and 72 dpi stays.
                found->dpi_x = x * 2.54;
                found->dpi_y = y * 2.54;
            }
            return true;
        }
        // Compressed data follows the start of scan (DA) and is not divided into segments with
        // lengths, so the walk must not go past it.
        return code == 0xD8 || code == 0xD9 || code == 0xDA;
    });
    return found;
}

std::optional<OdtImageSize> webp_size(std::string_view d) {
    if (d.size() < 16 || d.substr(0, 4) != "RIFF" || d.substr(8, 4) != "WEBP" || d.substr(12, 3) != "VP8") {
        return std::nullopt;
    }
    // The fourth character of the chunk name selects the layout: a space for lossy, L for
    // lossless, X for extended. Each one stores its dimensions differently.
    const char kind = d[15];
    if (kind == ' ' && d.size() >= 30 && byte_at(d, 23) == 0x9D && byte_at(d, 24) == 0x01 && byte_at(d, 25) == 0x2A) {
        // The low 14 bits are the dimension; the top two hold a scaling hint and are masked off.
        return OdtImageSize{le16(d, 26) & 0x3FFF, le16(d, 28) & 0x3FFF, 96, 96};
    }
    if (kind == 'L' && d.size() >= 25 && byte_at(d, 20) == 0x2F) {
        const std::uint32_t b = le32(d, 21);
        // Width and height are packed as consecutive 14-bit fields, each stored minus one: a field
        // of 99 means 100 pixels.
        return OdtImageSize{(b & 0x3FFF) + 1, ((b >> 14) & 0x3FFF) + 1, 96, 96};
    }
    if (kind == 'X' && d.size() >= 30) return OdtImageSize{le24(d, 24) + 1, le24(d, 27) + 1, 96, 96};
    return std::nullopt;
}

std::optional<OdtImageSize> svg_size(std::string_view d) {
    // Rejects most binary data before the text search, which accepts an svg tag at any offset.
    if (!is_valid_utf8(d)) return std::nullopt;
    const std::size_t open = d.find("<svg");
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = d.find('>', open);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view tag = d.substr(open, close - open);
    const auto width = svg_attribute_value(tag, "width");
    const auto height = svg_attribute_value(tag, "height");
    // Both attributes have to be present and parse as lengths; otherwise the size comes from the
    // viewBox.
    if (width && height) {
        const auto w = parse_svg_length_px(*width);
        const auto h = parse_svg_length_px(*height);
        if (w && h) return OdtImageSize{*w, *h, 96, 96};
    }
    if (const auto view_box = svg_attribute_value(tag, "viewBox")) {
        std::vector<std::string_view> numbers;
        for (std::string_view piece : split_on_space_or_comma(*view_box)) {
            // Separators such as a comma followed by a space can yield empty pieces; dropping them
            // keeps the indexes right, so "0, 0, 200, 100" gives 200 by 100.
            if (!piece.empty()) numbers.push_back(piece);
        }
        if (numbers.size() >= 4) {
            const auto w = parse_svg_number(numbers[2]);
            const auto h = parse_svg_number(numbers[3]);
            if (w && h) return OdtImageSize{*w, *h, 96, 96};
        }
    }
    return std::nullopt;
}

// One decimal: 50 gives "50.0".
std::string format_one_decimal(double value) {
    // Clamping first keeps the scaled value within the range of llround and turns negatives into
    // 0.0. For example, 33.333 becomes 333 tenths, then "33.3".
    const auto tenths = static_cast<std::uint64_t>(std::llround(std::clamp(value, 0.0, 1e12) * 10.0));
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string points(double value) { return format_float_general(value) + "pt"; }

ParsedLength requested(const Attr& attr, std::string_view key) {
    for (const auto& [k, v] : attr.attributes) {
        if (k.view() == key) return parse_length_inches(v);
    }
    return {};
}

// The size attributes of an image frame.
std::string frame_size(const Attr& attr, const OdtImageSize& size) {
    // Pixels become points through the density: 300 pixels are 300pt at 72 dpi and 225pt at 96
    // dpi.
    const double natural_w = static_cast<double>(size.width) * 72.0 / size.dpi_x;
    const double natural_h = static_cast<double>(size.height) * 72.0 / size.dpi_y;
    const ParsedLength w = requested(attr, "width");
    const ParsedLength h = requested(attr, "height");
    using K = ParsedLength::Kind;
    // Only a percentage width is honoured, and it overrides any height. A percentage height
    // matches no branch below and is treated as if it were not given.
    if (w.kind == K::Percent) {
        return " style:rel-width=\"" + format_one_decimal(w.value) + "%\" style:rel-height=\"scale\" svg:width=\"" +
               points(natural_w) + "\" svg:height=\"" + points(natural_h) + '"';
    }
    const auto given = [](double v) { return format_decimal_trimmed(v).str() + "in"; };
    const auto computed = [](double v) { return format_float_general(v) + "in"; };
    std::string width;
    std::string height;
    if (w.kind == K::Inches && h.kind == K::Inches) {
        width = given(w.value);
        height = given(h.value);
    } else if (w.kind == K::Inches) {
        width = given(w.value);
        // The missing side follows the pixel ratio: a width of 2in on a 400 by 300 image gives 2 *
        // 300 / 400 = 1.5in. A zero width would divide by zero, so the natural height is used
        // instead.
        height = size.width == 0 ? points(natural_h)
                                 : computed(w.value * static_cast<double>(size.height) / static_cast<double>(size.width));
    } else if (h.kind == K::Inches) {
        width = size.height == 0 ? points(natural_w)
                                 : computed(h.value * static_cast<double>(size.width) / static_cast<double>(size.height));
        height = given(h.value);
    } else {
        width = points(natural_w);
        height = points(natural_h);
    }
    return " svg:width=\"" + width + "\" svg:height=\"" + height + '"';
}

// The MathML document of a parsed formula: a math root holding the rendered node, or an mrow of
// the nodes when there are several.
std::string formula_mathml(const MathList& nodes, bool display) {
    std::vector<MathXmlNode> rendered = render_math_mathml(nodes, display, 0);
    MathXmlElement root("math");
    root = add_math_attribute(std::move(root), "xmlns", "http://www.w3.org/1998/Math/MathML");
    root = add_math_attribute(std::move(root), "display", display ? "block" : "inline");
    // An empty rendering matches neither branch and leaves the math root without children.
    if (rendered.size() == 1) {
        root.children.push_back(std::move(rendered.front()));
    } else if (!rendered.empty()) {
        MathXmlElement row("mrow");
        row.children = std::move(rendered);
        root.children.emplace_back(std::move(row));
    }
    std::string out;
    write_math_xml_element(root, out);
    return out;
}

}  // namespace

// Tries the formats with fixed signatures first and SVG last, as that one is a search through
// text. When nothing matches, the caller gets a default OdtImageSize.
OdtImageSize detect_odt_image_size(std::string_view d) {
    static constexpr unsigned char kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // Plain char may be signed, in which case 0x89 would compare as a negative number; the cast
    // makes both sides unsigned.
    if (d.size() >= 24 && std::equal(std::begin(kPng), std::end(kPng), d.begin(),
                                     [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })) {
        // The 8-byte signature and the first chunk's length and type take 16 bytes, so width and
        // height sit at 16 and 20.
        return {be32(d, 16), be32(d, 20), 72, 72};
    }
    if (d.size() >= 10 && d.substr(0, 4) == "GIF8") return {le16(d, 6), le16(d, 8), 72, 72};
    if (const auto jpeg = jpeg_size(d)) return *jpeg;
    if (const auto webp = webp_size(d)) return *webp;
    if (const auto svg = svg_size(d)) return *svg;
    return {};
}

// Returns false, with the context untouched, when the URL is neither in the media bag nor a
// readable data URI; write_odt_inlines then writes a link or the description instead.
bool write_odt_image(OdtContext& context, const Inline::Image& image) {
    const std::string_view url = image.target->url;
    std::optional<std::size_t> known;
    // Pictures are shared by URL: a repeated image reuses the stored entry and takes no new object
    // number.
    if (const auto it = context.picture_by_url.find(url); it != context.picture_by_url.end()) known = it->second;
    if (!known) {
        OdtPicture picture;
        const MediaBag& media = *context.options.media;
        if (const auto it = media.find(url); it != media.end()) {
            picture.data = byte_view(it->second.data);
            if (it->second.mime_type) {
                picture.media_type = it->second.mime_type->str();
            } else {
                picture.media_type = std::string(image_mime_from_path(url).value_or("application/octet-stream"));
            }
        } else if (auto data = parse_data_uri(url)) {
            picture.media_type = data->mime_type.str();
            picture.owned = std::move(data->data);
            picture.data = byte_view(picture.owned);
        } else {
            return false;
        }
        picture.file_name = std::to_string(context.object_count) + "." + package_media_extension(picture.media_type);
        ++context.object_count;
        // The index is taken before push_back, so it names the new entry. An index also stays
        // valid when the vector grows, which a pointer would not.
        known = context.pictures.size();
        context.pictures.push_back(std::move(picture));
        context.picture_by_url.emplace(std::string(url), *known);
    }
    const OdtPicture& picture = context.pictures[*known];
    const OdtImageSize size = detect_odt_image_size(picture.data);
    // Counts frames, not pictures, so two uses of one URL get different draw:name values while
    // linking to the same file.
    ++context.image_count;
    context.body += "<draw:frame draw:name=\"img" + std::to_string(context.image_count) + '"';
    context.body += frame_size(*image.attr, size);
    context.body += "><draw:image xlink:href=\"Pictures/" + picture.file_name +
                    "\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\" /></draw:frame>";
    return true;
}

// Called while a text run is being written, so the frame lands inside that run's span. TeX that
// does not parse is written as escaped source text and uses up no object number.
void write_odt_formula(OdtContext& context, MathKind kind, std::string_view tex) {
    const bool display = kind == MathKind::Display;
    const auto nodes = parse_tex_math(tex);
    if (!nodes) {
        escape_xml_text(tex, context.body);
        return;
    }
    std::string content = formula_mathml(*nodes, display);
    const std::uint64_t n = context.object_count;
    context.body += "<draw:frame draw:style-name=\"";
    context.body += display ? "fr2" : "fr1";
    context.body += "\" text:anchor-type=\"";
    context.body += display ? "paragraph" : "as-char";
    context.body += "\"><draw:object xlink:href=\"Formula-" + std::to_string(n) +
                    "/\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\" /></draw:frame>";
    // The number stored here must be the one in the frame's link, or the link would point to no
    // formula.
    context.formulas.push_back({std::move(content), n, !display});
    // A formula advances the shared counter by two and a picture by one: a formula written at 4 is
    // Formula-4, and the next object gets 6.
    context.object_count += 2;
}

}  // namespace varne
