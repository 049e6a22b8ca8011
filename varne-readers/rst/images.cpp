// Image and figure directives: address, alternative text, classes, and sizes with their units and
// the scale option.
#include <charconv>
#include <cmath>
#include <limits>

#include "varne-core/text_utils.h"
#include "varne-readers/rst/rst_internal.h"

namespace varne::rst {

namespace {

// Reads the options of image and figure directives and builds their blocks. Both builders start
// from parse_rst_image_options, which settles address, alternative text, identifier, classes and
// sizes; each size passes through convert_rst_length, which reads a number, applies the scale and
// prints it again with its unit. The builders differ in where the align class goes: on the image
// itself, or on the figure around it.
const RstOption* first_option(const std::vector<RstOption>& options, std::string_view name) {
    for (const RstOption& o : options)
        if (o.name == name) return &o;
    return nullptr;
}

// The longest leading run of digits and "." read as a decimal number (at most one point, at least
// one digit); with the length of the run.
std::optional<double> leading_number(std::string_view text, std::size_t& length) {
    // The length is set even when no number results: "1.2.3" sets 5 and yields nothing, because it
    // has two points. A sign is not part of the run, so "-5" gives length 0 and no number.
    length = 0;
    while (length < text.size() && ((text[length] >= '0' && text[length] <= '9') || text[length] == '.')) ++length;
    const std::string_view run = text.substr(0, length);
    std::size_t points = 0;
    std::size_t digits = 0;
    for (char c : run) (c == '.' ? points : digits) += 1;
    if (digits == 0 || points > 1) return std::nullopt;
    std::string normal(run);
    // ".5" is read as "0.5" and "5." as "5.0"; the digit found above guarantees that the string is
    // not empty.
    if (normal.front() == '.') normal.insert(normal.begin(), '0');
    if (normal.back() == '.') normal.push_back('0');
    double value = 0;
    const auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    if (ec != std::errc() || end != normal.data() + normal.size()) return std::nullopt;
    return value;
}

// Shortest round-trip digits, never in exponent form; whole numbers without a fraction part.
std::string print_number(double n) {
    if (!std::isfinite(n)) return "0";
    if (n == 0) return "0";
    // The largest double has 309 digits before the point, so 512 characters also leave room for
    // the 17 decimals tried below.
    char buffer[512];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    std::string text(buffer, end);
    // Fixed notation may print more digits than needed: keep the shortest that reads back.
    for (int precision = 0; precision <= 17; ++precision) {
        char shorter[512];
        // 12.5 gives "12" at precision 0, which reads back as 12, then "12.5" at precision 1,
        // which matches. If no precision up to 17 reads back, the first text stays.
        const auto [e2, ec2] = std::to_chars(shorter, shorter + sizeof shorter, n, std::chars_format::fixed, precision);
        if (ec2 != std::errc()) break;
        double back = 0;
        std::from_chars(shorter, e2, back);
        if (back == n) {
            text.assign(shorter, e2);
            break;
        }
    }
    return text;
}

}  // namespace

std::vector<SmallString> rst_option_words(const std::vector<RstOption>& options, std::string_view name) {
    std::vector<SmallString> words;
    for (const RstOption& o : options)
        if (o.name == name)
            for (std::string_view w : split_words(o.value)) words.emplace_back(w);
    return words;
}

std::vector<SmallString> rst_image_classes(const std::vector<RstOption>& options) {
    std::vector<SmallString> classes = rst_option_words(options, "class");
    // An align value of "left" adds the class align-left after the words of the class option; of
    // several align options the first counts.
    if (const RstOption* align = first_option(options, "align"); align != nullptr && !trim(align->value).empty())
        classes.emplace_back("align-" + std::string(trim(align->value)));
    return classes;
}

// A value without a leading number, such as "auto", comes back unchanged. A bare number counts as
// pixels: "10.7" is cut to 10, scaled by "50%" to 5 and printed as "5px". Other units keep their
// fraction: "2.5 cm" gives "2.5cm".
std::string convert_rst_length(std::string_view value, const std::vector<RstOption>& options) {
    const std::string_view v = trim(value);
    std::size_t length = 0;
    const std::optional<double> number = leading_number(v, length);
    if (!number) return std::string(value);
    const std::string unit(trim(v.substr(length)));
    double n = *number;
    const bool pixels = unit.empty() || unit == "px";
    if (pixels) n = std::trunc(n);
    if (const RstOption* scale = first_option(options, "scale")) {
        // A "%" in the scale divides by 100, so "50%" and "0.5" have the same effect; a scale
        // without a readable number changes nothing.
        const std::string_view s = trim(scale->value);
        std::size_t used = 0;
        if (const std::optional<double> factor = leading_number(s, used))
            n = s.find('%') != std::string_view::npos ? n * *factor / 100 : n * *factor;
    }
    // Scaling can overflow; the original text is then returned in place of a number.
    if (!std::isfinite(n)) return std::string(value);
    if (pixels) return print_number(std::nearbyint(n)) + "px";
    if (unit == "%") {
        // "50%" becomes "50.0%", while "12.5%" already has its point.
        std::string text = print_number(n);
        return text + (text.find('.') != std::string::npos ? "%" : ".0%");
    }
    return print_number(n) + unit;
}

RstImageSpec parse_rst_image_options(std::string_view argument, const std::vector<RstOption>& options) {
    RstImageSpec spec;
    // White space inside the address is removed by joining its words, before escapes are resolved.
    for (std::string_view w : split_words(argument)) spec.url.append(w);
    spec.url = unescape_rst_text(spec.url);
    for (const RstOption& o : options) {
        if (o.name == "alt") {
            spec.alt.clear();
            spec.alt.push_back(Inline::Text{SmallString(o.value)});
        } else if (o.name == "name") {
            spec.attr.identifier = o.value;
        }
    }
    spec.attr.classes = rst_option_words(options, "class");
    for (const RstOption& o : options)
        if (o.name == "width" || o.name == "height")
            spec.attr.attributes.emplace_back(o.name, SmallString(convert_rst_length(o.value, options)));
    return spec;
}

std::string rst_image_target_url(std::string_view value) {
    if (std::optional<std::string> name = rst_reference_name(value)) return rst_reference_placeholder(*name);
    return unescape_rst_text(value);
}

void build_rst_image(RstState&, std::string_view argument, const std::vector<RstOption>& options, Blocks& out) {
    RstImageSpec spec = parse_rst_image_options(argument, options);
    // Replaces the classes set by parse_rst_image_options, so that the align class is included.
    spec.attr.classes = rst_image_classes(options);
    if (spec.alt.empty()) spec.alt.push_back(Inline::Text{SmallString("image")});
    Inline image = Inline::Image{Box<Attr>(std::move(spec.attr)), std::move(spec.alt),
                                 Box<Target>(Target{SmallString(spec.url), {}})};
    Inlines content;
    if (const RstOption* target = first_option(options, "target")) {
        Inlines inner;
        inner.push_back(std::move(image));
        content.push_back(
            Inline::Link{{}, std::move(inner), Box<Target>(Target{SmallString(rst_image_target_url(target->value)), {}})});
    } else {
        content.push_back(std::move(image));
    }
    out.push_back(Block::Paragraph{std::move(content)});
}

void build_rst_figure(RstState& state, std::string_view argument, const std::vector<RstOption>& options,
                      const LineList& content, Blocks& out) {
    RstImageSpec spec = parse_rst_image_options(argument, options);
    Blocks caption_blocks = parse_rst_blocks(state, content);
    Inlines caption_inlines;
    if (!caption_blocks.empty()) {
        // The content is moved into a new Plain before the assignment destroys the paragraph it
        // came from. After that p points to nothing usable, hence the second lookup below.
        if (Block::Paragraph* p = caption_blocks[0].get_if<Block::Paragraph>())
            caption_blocks[0] = Block::Plain{std::move(p->content)};
        if (const Block::Plain* plain = caption_blocks[0].get_if<Block::Plain>()) caption_inlines = plain->content;
    }
    // Without an alt option the caption's first inlines serve as alternative text. They are a
    // copy, because the caption keeps its own.
    Inlines alt = spec.alt.empty() ? caption_inlines : std::move(spec.alt);
    Inlines image;
    image.push_back(Inline::Image{Box<Attr>(std::move(spec.attr)), std::move(alt),
                                  Box<Target>(Target{SmallString(spec.url), {}})});
    // The figure takes figclass, then class, then align. The words of the class option are on the
    // image as well, and the identifier is on the image alone.
    std::vector<SmallString> classes = rst_option_words(options, "figclass");
    for (SmallString& c : rst_option_words(options, "class")) classes.push_back(std::move(c));
    const RstOption* align = first_option(options, "align");
    if (align != nullptr && !trim(align->value).empty()) classes.emplace_back("align-" + std::string(trim(align->value)));
    Attr attr;
    attr.classes = std::move(classes);
    Caption caption;
    caption.blocks = std::move(caption_blocks);
    Blocks blocks;
    blocks.push_back(Block::Plain{std::move(image)});
    out.push_back(Block::Figure{Box<Attr>(std::move(attr)), Box<Caption>(std::move(caption)), std::move(blocks)});
}

}  // namespace varne::rst
