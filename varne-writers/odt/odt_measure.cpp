// Small pure helpers of the ODT writer: number formats, lengths, SVG attributes, link and raw
// format tests.
#include <algorithm>
#include <cmath>

#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-writers/common/package_common.h"
#include "varne-writers/odt/odt_writer.h"

namespace varne {

std::string format_float_general(double x) { return format_float_text(x).str(); }

// Works in ten-thousandths of an inch with integers, so the decimal sign is a point in any locale.
// 1.05 becomes 10500, which splits into 1 and 500 and gives "1.0500in". Negative values give
// "0.0000in".
std::string format_inches4(double value) {
    const auto scaled = static_cast<std::uint64_t>(std::llround(std::max(value, 0.0) * 10000.0));
    const std::string fraction = std::to_string(scaled % 10000);
    std::string out = std::to_string(scaled / 10000);
    out += '.';
    // Restores the leading zeros that to_string drops; without them 1.05 would read as 1.500.
    out.append(4 - fraction.size(), '0');
    out += fraction;
    out += "in";
    return out;
}

std::string with_xml_declaration(std::string_view text) {
    std::string out;
    out.reserve(kOdtXmlDeclaration.size() + text.size());
    out += kOdtXmlDeclaration;
    out += text;
    return out;
}

namespace {

// The factor leads from the unit to that of the table it stands in: inches in parse_length_inches,
// pixels in parse_svg_length_px.
struct LengthUnit {
    std::string_view name;
    double factor;
};

// A number and the unit after it; the number before the unit is trimmed and parsed.
std::optional<double> number_before_unit(std::string_view text, std::string_view unit) {
    if (text.size() < 2 || !text.ends_with(unit)) return std::nullopt;
    return parse_float_text(text.substr(0, text.size() - unit.size()));
}

// The default ParsedLength is also what parse_length_inches returns for text it cannot read, so
// its callers see one kind of failure.
ParsedLength checked(ParsedLength::Kind kind, double value) {
    // A length that is negative or not finite cannot size anything.
    if (!std::isfinite(value) || value < 0) return {};
    return {kind, value};
}

// Nearest whole number, halves away from zero, clamped to the u32 range; NaN gives 0.
std::uint32_t round_clamp_u32(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    // The constant is the largest double below 0.5. Adding 0.5 itself would lift
    // 0.49999999999999994 to 1, while with this constant it gives 0, and 0.5 and 2.5 still give 1
    // and 3.
    const double rounded = std::trunc(value + 0.49999999999999994);
    // Tested before the cast, which would be undefined beyond the range; infinity ends up here
    // too.
    if (rounded >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(rounded);
}

}  // namespace

// Tries a percentage, then a unit, then a bare number taken as pixels at 96 to the inch. "50%"
// stays a percentage of 50, "36pt" gives 0.5 inches and "48" gives 0.5 as well.
ParsedLength parse_length_inches(std::string_view text) {
    text = unicode::trim_white_space(text);
    if (text.ends_with('%')) {
        const auto value = parse_float_text(text.substr(0, text.size() - 1));
        if (!value) return {};
        return checked(ParsedLength::Kind::Percent, *value);
    }
    static constexpr LengthUnit kUnits[] = {
        {"in", 1.0},           {"cm", 0.3937007874}, {"mm", 0.03937007874}, {"pt", 1.0 / 72.0},
        {"pc", 1.0 / 6.0},     {"em", 0.171875},     {"px", 1.0 / 96.0},
    };
    for (const LengthUnit& unit : kUnits) {
        if (!(text.size() >= 2 && text.ends_with(unit.name))) continue;
        if (const auto value = number_before_unit(text, unit.name)) {
            return checked(ParsedLength::Kind::Inches, *value * unit.factor);
        }
        // No two units share an ending, so no other can match; the whole text is then tried as a
        // plain number.
        break;
    }
    if (const auto value = parse_float_text(text)) return checked(ParsedLength::Kind::Inches, *value / 96.0);
    return {};
}

// Measures in pixels, where "72pt" and "1in" both give 96 and a bare number is taken as it is. A
// negative length gives 0 here, not a failure as in parse_length_inches.
std::optional<std::uint32_t> parse_svg_length_px(std::string_view text) {
    text = unicode::trim_white_space(text);
    static constexpr LengthUnit kUnits[] = {
        {"px", 1.0}, {"pt", 4.0 / 3.0}, {"pc", 16.0}, {"in", 96.0}, {"cm", 37.79527559055118}, {"mm", 3.7795275590551185},
        {"em", 16.0},
    };
    if (text.size() > 1) {
        for (const LengthUnit& unit : kUnits) {
            if (!text.ends_with(unit.name)) continue;
            if (const auto value = number_before_unit(text, unit.name)) return round_clamp_u32(*value * unit.factor);
            break;
        }
    }
    if (const auto value = parse_float_text(text)) return round_clamp_u32(*value);
    return std::nullopt;
}

// Neither trims nor looks for a unit itself, and rounds like the lengths above.
std::optional<std::uint32_t> parse_svg_number(std::string_view text) {
    if (const auto value = parse_float_text(text)) return round_clamp_u32(*value);
    return std::nullopt;
}

// Finds a quoted attribute value in the text of a tag. The result is a view into `tag`, valid as
// long as that text is, with entities left undecoded.
std::optional<std::string_view> svg_attribute_value(std::string_view tag, std::string_view name) {
    // An empty name would be found at every position.
    if (name.empty()) return std::nullopt;
    const auto is_space = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
    std::size_t from = 0;
    while (true) {
        const std::size_t at = tag.find(name, from);
        if (at == std::string_view::npos) return std::nullopt;
        const std::size_t after = at + name.size();
        // The name must stand alone: a search for "width" passes over "stroke-width", because a
        // hyphen comes before it, and over "widths", because of the letter after it.
        const bool before_ok = at == 0 || is_space(tag[at - 1]) || tag[at - 1] == '<';
        const bool after_ok = after < tag.size() && (is_space(tag[after]) || tag[after] == '=');
        if (!(before_ok && after_ok)) {
            from = at + 1;
            continue;
        }
        const std::size_t eq = tag.find('=', after);
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view rest = unicode::trim_white_space_start(tag.substr(eq + 1));
        if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return std::nullopt;
        // The value ends at the same kind of quote that opened it, so the other kind may occur
        // inside.
        const std::size_t close = rest.find(rest.front(), 1);
        if (close == std::string_view::npos) return std::nullopt;
        return rest.substr(1, close - 1);
    }
}

// Separators that follow one another give empty pieces: "0, 5" yields "0", "" and "5". There is at
// least one piece, since empty text gives a single empty one.
std::vector<std::string_view> split_on_space_or_comma(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // Decoding whole code points lets white space outside ASCII separate too, and keeps the
        // cuts off the middle of a character.
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        if (d.code_point == ',' || unicode::is_white_space(d.code_point)) {
            pieces.push_back(text.substr(start, i - start));
            start = i + d.length;
        }
        i += d.length;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// The end of the "//host" part of a reference, or 0 if it has none. For "//host/a" this is 6, and
// without a path, query or fragment it is the full length.
std::size_t authority_end(std::string_view reference) noexcept {
    if (reference.size() < 2 || !reference.starts_with("//")) return 0;
    const std::size_t end = reference.find_first_of("/?#", 2);
    return end == std::string_view::npos ? reference.size() : end;
}

// Ignores ASCII case on the side of `format` alone, so the names compared with must be in lower
// case.
bool is_odt_raw_format(std::string_view format) noexcept {
    const auto equals = [&](std::string_view want) {
        if (format.size() != want.size()) return false;
        for (std::size_t i = 0; i < want.size(); ++i) {
            char c = format[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != want[i]) return false;
        }
        return true;
    };
    return equals("odt") || equals("opendocument");
}

// Adds pointers in document order, looking into quotes and divs but passing over other blocks.
// They point into `blocks`, which must stay alive and unchanged while `out` is used.
void collect_paragraph_inlines(const Blocks& blocks, std::vector<const Inlines*>& out) {
    for (const Block& block : blocks) {
        if (const auto* plain = block.get_if<Block::Plain>()) {
            out.push_back(&plain->content);
        } else if (const auto* para = block.get_if<Block::Paragraph>()) {
            out.push_back(&para->content);
        } else if (const auto* quote = block.get_if<Block::BlockQuote>()) {
            with_stack_guard([&] { collect_paragraph_inlines(quote->blocks, out); });
        } else if (const auto* div = block.get_if<Block::Div>()) {
            with_stack_guard([&] { collect_paragraph_inlines(div->blocks, out); });
        }
    }
}

}  // namespace varne
