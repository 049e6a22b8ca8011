// Image sizes: the text values of width and height attributes ("300", "300px", "50%", "2.5in",
// "2inch", "1.5em" ...) read into a Dimension, lengths converted to inches and written back, and
// an element's attributes rewritten for HTML-like output, where plain pixel counts stay
// attributes and every other size becomes a CSS style item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "varne-core/ast.h"

namespace varne {

// A parsed width or height.
struct Dimension {
    struct Pixels {
        std::uint64_t count;  // a number alone or followed by "px", truncated toward zero
        bool operator==(const Pixels&) const = default;
    };
    struct Percent {
        double value;
        bool operator==(const Percent&) const = default;
    };
    struct Length {
        double value;
        std::string_view unit;  // "cm", "mm", "in", "pt", "pc" or "em" (static text)
        bool operator==(const Length&) const = default;
    };

    std::variant<Pixels, Percent, Length> value;

    bool operator==(const Dimension&) const = default;
};

// Digits, optionally "." and more digits; nothing else (no sign, exponent, blanks, or "." at
// either end). None when the text is not of that form or the number is not finite.
std::optional<double> parse_dimension_number(std::string_view text);

// "N%" a percentage; "N" or "Npx" pixels; "N" followed by "cm", "mm", "in", "inch", "pt", "pc"
// or "em" a length ("inch" stored as "in"). Case-sensitive; none for anything else.
std::optional<Dimension> parse_dimension(std::string_view text);

// Inches per unit for "in", "cm", "mm", "pt", "pc" and "em"; 0 for every other text ("px" and
// "inch" included).
double inches_per_unit(std::string_view unit);

// The number rounded to 5 decimals (halves away from zero), trailing zeros and a trailing "."
// removed, then the unit: 2.5 "in" gives "2.5in", 3 "cm" gives "3cm".
std::string format_dimension(std::string_view unit, double value);

// Parses the value and appends it to one of the lists: pixels as the attribute (name, count),
// a percentage or a length as the style item "name:value"; an unreadable value is dropped.
void place_dimension(std::string_view name, std::string_view value, std::vector<std::string>& style_items,
                     std::vector<std::pair<SmallString, SmallString>>& pixel_attributes);

// The attributes for an HTML element: identifier and classes kept; the first "width" and
// "height" become pixel attributes or items of the style (merged behind an existing "style", the
// last one of which wins); the style first, then the other attributes in order, then the pixel
// attributes (width before height).
Attr dimension_attributes(const Attr& attr);

}  // namespace varne
