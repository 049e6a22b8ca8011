/*
 * Turns the textual width and height of an element into output attributes. A value is parsed into
 * a pixel count, a percentage or a length with a unit. Pixel counts stay attributes of their own,
 * while percentages and lengths are folded into the style attribute as CSS-like items. Parsing and
 * formatting keep no state between calls, and text that doesn't parse yields an empty optional
 * instead of an error.
 */
#include "varne-writers/common/dimensions.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace varne {

namespace {

// Maps a spelling accepted in the input to the unit stored in the result, so "2inch" and "2in"
// both give a length of 2 with the unit "in".
struct UnitSuffix {
    std::string_view suffix;
    std::string_view unit;
};

// Tried in this order, after "px".
constexpr UnitSuffix kUnitSuffixes[] = {
    {"cm", "cm"}, {"mm", "mm"}, {"in", "in"}, {"inch", "in"}, {"pt", "pt"}, {"pc", "pc"}, {"em", "em"},
};

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The fraction is cut off, not rounded: "12.7" gives 12 pixels.
std::optional<Dimension> pixels_of(std::string_view number_text) {
    const auto number = parse_dimension_number(number_text);
    if (!number) return std::nullopt;
    // 2^64 is exactly representable; everything from there on is held at the largest count.
    constexpr double kTwoTo64 = 18446744073709551616.0;
    // Converting a double that doesn't fit the integer type is undefined behaviour, so the limit
    // is tested before the cast. Negative numbers can't get here, since the parser takes no sign.
    const std::uint64_t count = *number >= kTwoTo64 ? std::numeric_limits<std::uint64_t>::max()
                                                    : static_cast<std::uint64_t>(*number);
    return Dimension{Dimension::Pixels{count}};
}

// A negative precision selects the shortest fixed notation that reads back as the same double;
// otherwise exactly that many decimals are written, trailing zeros included.
void append_fixed(std::string& out, double x, int precision) {
    // Room for the largest double written out in full with its decimals.
    char buf[400];
    const auto r = precision < 0 ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed)
                                 : std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, precision);
    out.append(buf, r.ptr);
}

}  // namespace

// Accepts digits, optionally followed by a point and at least one more digit: "5" and "0.5" pass,
// while "", ".5", "5.", "-5" and "1e3" fail. The scan comes first because std::from_chars alone
// would also take a minus sign, an exponent or "inf".
std::optional<double> parse_dimension_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == 0) return std::nullopt;
    if (i < text.size()) {
        if (text[i] != '.') return std::nullopt;
        const std::size_t fraction_start = ++i;
        while (i < text.size() && is_digit(text[i])) ++i;
        if (i == fraction_start || i != text.size()) return std::nullopt;
    }
    double value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // A digit string too large for a double, such as one of 400 nines, passes the scan and is
    // rejected here.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The ending decides the kind, and a number without a suffix counts as pixels. No blank is allowed
// before the suffix, so "50 %" fails.
std::optional<Dimension> parse_dimension(std::string_view text) {
    if (text.ends_with('%')) {
        const auto number = parse_dimension_number(text.substr(0, text.size() - 1));
        if (!number) return std::nullopt;
        return Dimension{Dimension::Percent{*number}};
    }
    if (text.size() == 1) return pixels_of(text);
    if (text.ends_with("px")) return pixels_of(text.substr(0, text.size() - 2));
    for (const UnitSuffix& u : kUnitSuffixes) {
        // A matching suffix settles the outcome: if the rest is no number, the whole text is
        // rejected without trying further units.
        if (!text.ends_with(u.suffix)) continue;
        const auto number = parse_dimension_number(text.substr(0, text.size() - u.suffix.size()));
        if (!number) return std::nullopt;
        return Dimension{Dimension::Length{*number, u.unit}};
    }
    return pixels_of(text);
}

// The factor that converts a value in the unit to inches. Unknown units give 0, and so does
// "inch", which the parser has already turned into "in".
double inches_per_unit(std::string_view unit) {
    if (unit == "in") return 1.0;
    if (unit == "cm") return 0.3937007874;
    if (unit == "mm") return 0.03937007874;
    if (unit == "pt") return 1.0 / 72.0;
    if (unit == "pc") return 1.0 / 6.0;
    if (unit == "em") return 0.171875;
    return 0.0;
}

// Writes at most five decimals without trailing zeros: 2.5 with "cm" becomes "2.50000" and then
// "2.5cm", and 0.000001 with "in" becomes "0in".
std::string format_dimension(std::string_view unit, double value) {
    // Halves away from zero: the largest double below one half keeps values just under a half
    // from being rounded up by the addition itself.
    constexpr double kJustBelowHalf = 0.49999999999999994;
    const double scaled = value * 100000.0;
    double rounded = value;
    // For huge values the scaling overflows to infinity; the value is then kept unrounded.
    if (std::isfinite(scaled)) rounded = std::trunc(scaled + std::copysign(kJustBelowHalf, scaled)) / 100000.0;
    std::string out;
    append_fixed(out, rounded, 5);
    if (out.find('.') != std::string::npos) {
        while (!out.empty() && out.back() == '0') out.pop_back();
        if (!out.empty() && out.back() == '.') out.pop_back();
    }
    out += unit;
    return out;
}

// Appends to one of the two lists, or to neither if the value doesn't parse.
void place_dimension(std::string_view name, std::string_view value, std::vector<std::string>& style_items,
                     std::vector<std::pair<SmallString, SmallString>>& pixel_attributes) {
    const auto dimension = parse_dimension(value);
    if (!dimension) return;
    if (const auto* px = std::get_if<Dimension::Pixels>(&dimension->value)) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, px->count);
        pixel_attributes.emplace_back(SmallString(name), SmallString(std::string_view(buf, r.ptr - buf)));
        return;
    }
    std::string item(name);
    item.push_back(':');
    if (const auto* pct = std::get_if<Dimension::Percent>(&dimension->value)) {
        append_fixed(item, pct->value, -1);  // shortest form that reads back the same
        item.push_back('%');
    } else {
        const auto& len = std::get<Dimension::Length>(dimension->value);
        item += format_dimension(len.unit, len.value);
    }
    style_items.push_back(std::move(item));
}

// For example, width "50%", height "20px" and style "color:red" give style "color:red;width:50%"
// and height "20". A width or height that doesn't parse is missing from the result, as the
// originals are never copied over.
Attr dimension_attributes(const Attr& attr) {
    std::vector<std::string> style_items;
    std::vector<std::pair<SmallString, SmallString>> pixel_attributes;
    for (std::string_view key : {std::string_view("width"), std::string_view("height")}) {
        for (const auto& [k, v] : attr.attributes) {
            if (k == key) {
                place_dimension(key, v, style_items, pixel_attributes);
                // Only the first attribute of each name counts, even when its value doesn't parse;
                // later duplicates are dropped.
                break;
            }
        }
    }

    const SmallString* existing_style = nullptr;
    std::vector<std::pair<SmallString, SmallString>> others;
    for (const auto& kv : attr.attributes) {
        if (kv.first == "width" || kv.first == "height") continue;
        if (kv.first == "style") {
            // With several style attributes the last one wins. The pointer refers into the
            // caller's attributes, which stay unchanged here.
            existing_style = &kv.second;
            continue;
        }
        others.push_back(kv);
    }

    std::string items;
    for (const std::string& item : style_items) {
        if (!items.empty()) items.push_back(';');
        items += item;
    }

    Attr result;
    result.identifier = attr.identifier;
    result.classes = attr.classes;
    result.attributes.reserve(others.size() + pixel_attributes.size() + 1);
    if (existing_style != nullptr || !style_items.empty()) {
        std::string style;
        if (existing_style != nullptr) style = std::string(existing_style->view());
        // The existing declarations come first, so the added width and height follow them in the
        // merged style.
        if (existing_style != nullptr && !style_items.empty()) style.push_back(';');
        style += items;
        result.attributes.emplace_back(SmallString("style"), SmallString(style));
    }
    for (auto& kv : others) result.attributes.push_back(std::move(kv));
    for (auto& kv : pixel_attributes) result.attributes.push_back(std::move(kv));
    return result;
}

}  // namespace varne
