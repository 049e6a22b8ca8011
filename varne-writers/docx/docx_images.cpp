// DOCX images: finding the bytes, sizing the drawing, registering the media part and building
// the inline DrawingML picture.
#include <charconv>
#include <cmath>
#include <string>

#include "varne-core/media.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-writers/common/image_size.h"
#include "varne-writers/docx/docx_internal.h"

namespace varne {

namespace {

// One pixel at 96 per inch: 914400 / 96 = 9525. Widths and heights given as attributes use this
// scale, while sizes taken from the image itself use its own dpi.
constexpr double kEmuPerPixel = 9525.0;
constexpr std::uint64_t kEmuPerInch = 914400;
// The text width of the default page, the whole of a percentage width.
constexpr double kTextWidthEmu = 5334000.0;
// The largest coordinate DrawingML allows.
constexpr std::int64_t kMaxExtentEmu = 27273042316900;
// Images whose header gives no size are drawn as this many pixels square at 72 dpi.
constexpr std::uint32_t kDefaultImagePixels = 100;

// The whole number nearest to v (halves away from zero), NaN as 0, kept within the extents
// DrawingML allows.
std::int64_t nearest_extent(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    const double rounded = std::round(v);
    // The bound is tested before the cast, because converting a double beyond the range of int64
    // is undefined. Positive infinity also ends here and gives the maximum.
    if (rounded >= static_cast<double>(kMaxExtentEmu)) return kMaxExtentEmu;
    return static_cast<std::int64_t>(rounded);
}

// The test is made on the unsigned value, so the cast never sees a number too large for int64.
std::int64_t clamp_extent(std::uint64_t v) { return v > static_cast<std::uint64_t>(kMaxExtentEmu) ? kMaxExtentEmu : static_cast<std::int64_t>(v); }

// Succeeds only if the whole text is one number. The fixed format takes no exponent, so "1e3"
// stops at the "e" and is refused, as are "1.2.3" and a leading plus. A minus sign, "inf" and
// "nan" do parse, so callers have to rule those out themselves.
std::optional<double> parse_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A percentage width: the share of the text width, when it is a finite, non-negative number.
std::optional<double> percentage_width(const std::vector<std::pair<SmallString, SmallString>>& attributes) {
    const std::optional<std::string_view> value = first_attribute(attributes, "width");
    if (!value) return std::nullopt;
    std::string_view text = unicode::trim_white_space(*value);
    if (!text.ends_with('%')) return std::nullopt;
    text = unicode::trim_white_space(text.substr(0, text.size() - 1));
    // from_chars refuses a leading plus, so it is dropped here and "+50%" reads as 50.
    if (text.starts_with('+')) text.remove_prefix(1);
    const std::optional<double> number = parse_decimal(text);
    if (!number || !std::isfinite(*number) || *number < 0) return std::nullopt;
    return *number;
}

}  // namespace

// Reads a length as pixels at 96 per inch: "2.54cm", "1in", "72pt" and "6pc" each give 96, and a
// bare number is already pixels. The digit scan takes no sign, so "-5" leaves an empty number and
// gives nothing. An unknown unit gives nothing too, which includes "%", so a percentage height
// counts as absent.
std::optional<double> dimension_attribute_pixels(const std::vector<std::pair<SmallString, SmallString>>& attributes,
                                                 std::string_view name) {
    const std::optional<std::string_view> value = first_attribute(attributes, name);
    if (!value) return std::nullopt;
    const std::string_view text = unicode::trim_white_space(*value);
    std::size_t digits = 0;
    while (digits < text.size() && ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.')) ++digits;
    const std::optional<double> number = parse_decimal(text.substr(0, digits));
    if (!number) return std::nullopt;
    const std::string_view unit = unicode::trim_white_space(text.substr(digits));
    if (unit.empty() || unit == "px") return *number;
    if (unit == "in") return *number * 96;
    if (unit == "cm") return *number * 96 / 2.54;
    if (unit == "mm") return *number * 96 / 25.4;
    if (unit == "pt") return *number * 96 / 72;
    if (unit == "pc") return *number * 16;
    return std::nullopt;
}

// Looks for the bytes in the media bag first, then in the address itself as a data URI. If neither
// has them it returns nothing, before any id is taken or media part added, so the context is
// unchanged.
std::optional<XmlElement> render_docx_image(const std::vector<std::pair<SmallString, SmallString>>& attributes,
                                            const Target& target, const Inlines& alt, DocxContext& context) {
    const std::string_view url = target.url;
    std::shared_ptr<const Bytes> data;
    std::string mime;
    if (const auto found = context.media_bag->find(url); found != context.media_bag->end()) {
        // This pointer shares ownership of the whole bag but points at one entry's bytes. The
        // image is not copied, and the bag stays alive as long as the pointer does.
        data = std::shared_ptr<const Bytes>(context.media_bag, &found->second.data);
        if (found->second.mime_type) {
            mime = found->second.mime_type->str();
        } else {
            mime = std::string(image_mime_from_path(url).value_or("application/octet-stream"));
        }
    } else if (std::optional<DataUri> uri = parse_data_uri(url)) {
        data = std::make_shared<const Bytes>(std::move(uri->data));
        mime = uri->mime_type.str();
    } else {
        return std::nullopt;
    }
    const std::string_view bytes = byte_view(*data);

    auto [w, h] = read_image_pixel_size(bytes);
    auto dpi = read_image_dpi(bytes);
    // An image whose header gives no size still needs an extent that shows it.
    if (w == 0 || h == 0) {
        // Both sides are replaced even if only one is zero, since w and h are divisors below. At
        // 72 dpi, 100 pixels come to 1270000 EMU.
        w = h = kDefaultImagePixels;
        dpi = {72, 72};
    }
    std::int64_t cx = 0;
    std::int64_t cy = 0;
    if (const std::optional<double> percent = percentage_width(attributes)) {
        const std::int64_t wanted = nearest_extent(*percent / 100 * kTextWidthEmu);
        // Widening to 64 bits first keeps the product from overflowing, and a dpi of 0 counts as 1
        // to avoid dividing by zero.
        const std::int64_t natural = clamp_extent(std::uint64_t{w} * kEmuPerInch / std::max<std::uint32_t>(dpi.first, 1));
        // A percentage can shrink an image but not enlarge it past its natural width. For 600 by
        // 300 pixels at 96 dpi the natural width is 5715000; "50%" asks for 2667000, which wins,
        // and the height becomes 1333500.
        cx = std::min(natural, wanted);
        cy = nearest_extent(static_cast<double>(h) * static_cast<double>(cx) / w);
    } else {
        const std::optional<double> width = dimension_attribute_pixels(attributes, "width");
        const std::optional<double> height = dimension_attribute_pixels(attributes, "height");
        if (width && height) {
            cx = nearest_extent(*width * kEmuPerPixel);
            cy = nearest_extent(*height * kEmuPerPixel);
        } else if (width) {
            cx = nearest_extent(*width * kEmuPerPixel);
            // The missing side follows the image's proportions: a width of 200 on a 400 by 300
            // image gives a height of 150 pixels, or 1428750 EMU.
            cy = nearest_extent(*width * h / w * kEmuPerPixel);
        } else if (height) {
            cy = nearest_extent(*height * kEmuPerPixel);
            cx = nearest_extent(static_cast<double>(w) * *height / h * kEmuPerPixel);
        } else {
            cx = clamp_extent(std::uint64_t{w} * kEmuPerInch / std::max<std::uint32_t>(dpi.first, 1));
            cy = clamp_extent(std::uint64_t{h} * kEmuPerInch / std::max<std::uint32_t>(dpi.second, 1));
        }
    }

    // Each drawing takes three numbers: n for the relationship, then one each for wp:docPr and
    // pic:cNvPr. With n = 20 these are 20, 21 and 22. A repeated image takes three as well, so its
    // drawing ids stay its own. The checks below stop at the maximum instead of wrapping to 0.
    std::uint32_t n = context.next_relationship_id;
    for (int i = 0; i < 3; ++i) saturating_next(context.next_relationship_id);
    const std::uint32_t doc_pr_id = n == UINT32_MAX ? n : n + 1;
    const std::uint32_t picture_id = doc_pr_id == UINT32_MAX ? doc_pr_id : doc_pr_id + 1;
    // One media part per distinct image: a repeated address draws the part stored first.
    std::uint32_t embed = n;
    if (const auto known = context.media_by_url.find(url); known != context.media_by_url.end()) {
        embed = known->second;
    } else {
        // The address is the key, not the content, so equal bytes under two addresses make two
        // parts.
        context.media_by_url.emplace(std::string(url), n);
        context.media.push_back({"rId" + u32_text(n) + "." + package_media_extension(mime), mime, data, n});
    }

    const std::string alt_text = stringify_inlines(alt).str();
    const std::string cx_text = i64_text(cx);
    const std::string cy_text = i64_text(cy);
    XmlElement drawing = xml_el("w:drawing");
    // The references returned by xml_add are used to fill the tree in place. Each child is
    // finished before its next sibling is added, so no reference to an earlier sibling is used
    // after the parent grows; keep that order when adding elements.
    XmlElement& inline_ = xml_add(drawing, xml_el("wp:inline"));
    xml_add(inline_, xml_el("wp:extent", {{"cx", cx_text}, {"cy", cy_text}}));
    xml_add(inline_, xml_el("wp:effectExtent", {{"l", "0"}, {"t", "0"}, {"r", "0"}, {"b", "0"}}));
    xml_add(inline_, xml_el("wp:docPr", {{"id", u32_text(doc_pr_id)},
                                         {"name", "Picture"},
                                         {"descr", alt_text},
                                         {"title", target.title.view()}}));
    XmlElement& graphic = xml_add(inline_, xml_el("a:graphic"));
    XmlElement& graphic_data =
        xml_add(graphic, xml_el("a:graphicData", {{"uri", "http://schemas.openxmlformats.org/drawingml/2006/picture"}}));
    XmlElement& pic = xml_add(graphic_data, xml_el("pic:pic"));
    XmlElement& nv = xml_add(pic, xml_el("pic:nvPicPr"));
    xml_add(nv, xml_el("pic:cNvPr", {{"id", u32_text(picture_id)}, {"name", "Picture"}, {"descr", url}}));
    XmlElement& cnv = xml_add(nv, xml_el("pic:cNvPicPr"));
    xml_add(cnv, xml_el("a:picLocks", {{"noChangeArrowheads", "1"}, {"noChangeAspect", "1"}}));
    XmlElement& fill = xml_add(pic, xml_el("pic:blipFill"));
    // This uses embed, not n: for a repeated address no part was stored under n.
    xml_add(fill, xml_el("a:blip", {{"r:embed", "rId" + u32_text(embed)}}));
    XmlElement& stretch = xml_add(fill, xml_el("a:stretch"));
    xml_add(stretch, xml_el("a:fillRect"));
    XmlElement& shape = xml_add(pic, xml_el("pic:spPr", {{"bwMode", "auto"}}));
    XmlElement& xfrm = xml_add(shape, xml_el("a:xfrm"));
    xml_add(xfrm, xml_el("a:off", {{"x", "0"}, {"y", "0"}}));
    // The same extent as in wp:extent, so the picture fills the space reserved for it.
    xml_add(xfrm, xml_el("a:ext", {{"cx", cx_text}, {"cy", cy_text}}));
    XmlElement& geometry = xml_add(shape, xml_el("a:prstGeom", {{"prst", "rect"}}));
    xml_add(geometry, xml_el("a:avLst"));
    xml_add(shape, xml_el("a:noFill"));
    XmlElement& line = xml_add(shape, xml_el("a:ln", {{"w", "9525"}}));
    xml_add(line, xml_el("a:noFill"));
    xml_add(line, xml_el("a:headEnd"));
    xml_add(line, xml_el("a:tailEnd"));
    return drawing;
}

}  // namespace varne
