// Image sizes: parsing, unit conversion, formatting and the HTML attribute rewrite.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "varne-writers/common/dimensions.h"

namespace varne {
namespace {

Dimension px(std::uint64_t n) { return Dimension{Dimension::Pixels{n}}; }
Dimension pct(double v) { return Dimension{Dimension::Percent{v}}; }
// Callers here pass string literals as the unit, so the viewed text outlives the Dimension that is
// built from it.
Dimension len(double v, std::string_view unit) { return Dimension{Dimension::Length{v, unit}}; }

TEST(Dimensions, Parse) {
    // A bare number counts as pixels, and pixels are whole: "12.7" is cut to 12, not rounded to
    // 13. "inch" is accepted but comes back as "in", so later steps see one spelling. A pixel
    // count beyond 64 bits clamps to the maximum instead of wrapping or failing.
    const std::pair<const char*, Dimension> valid[] = {
        {"300", px(300)},
        {"300px", px(300)},
        {"12.7", px(12)},
        {"7", px(7)},
        {"0", px(0)},
        {"50%", pct(50)},
        {"12.5%", pct(12.5)},
        {"2.5in", len(2.5, "in")},
        {"2inch", len(2, "in")},
        {"1.5em", len(1.5, "em")},
        {"3cm", len(3, "cm")},
        {"4mm", len(4, "mm")},
        {"12pt", len(12, "pt")},
        {"2pc", len(2, "pc")},
        {"007.50cm", len(7.5, "cm")},
        {"99999999999999999999999", px(std::numeric_limits<std::uint64_t>::max())},
    };
    for (const auto& [text, expected] : valid) EXPECT_EQ(parse_dimension(text), expected) << text;

    // The grammar is strict: lowercase units, digits on both sides of a decimal point, and no
    // sign, exponent, space or trailing text. A unit without a number is rejected too.
    for (const char* text : {"", "2IN", "2Px", ".5", "5.", "5.px", "-3", "+3", "1e3", "1.5e2in", "abc", "5 px",
                             " 5", "%", "px", "in", "inch", "2.5.1in", "5%%", "5x", "5ex", "0x10",
                             "NaN", "inf"}) {
        EXPECT_EQ(parse_dimension(text), std::nullopt) << text;
    }
    // A number too large for a double is not finite.
    EXPECT_EQ(parse_dimension(std::string(400, '9') + "in"), std::nullopt);
    EXPECT_EQ(parse_dimension_number("0012.50"), 12.5);
    EXPECT_EQ(parse_dimension_number("1."), std::nullopt);
}

TEST(Dimensions, InchesPerUnit) {
    EXPECT_EQ(inches_per_unit("in"), 1.0);
    EXPECT_EQ(inches_per_unit("cm"), 0.3937007874);
    EXPECT_EQ(inches_per_unit("mm"), 0.03937007874);
    // These comparisons are exact, so the factor must be the double nearest to the quotient; a
    // shortened decimal such as 0.01389 would fail.
    EXPECT_EQ(inches_per_unit("pt"), 1.0 / 72.0);
    EXPECT_EQ(inches_per_unit("pc"), 1.0 / 6.0);
    EXPECT_EQ(inches_per_unit("em"), 0.171875);
    // Unknown units yield zero rather than an optional, so a caller must test for it before
    // dividing. "inch" is unknown here because parsing has already turned it into "in".
    for (const char* unknown : {"px", "inch", "IN", "", "%"}) EXPECT_EQ(inches_per_unit(unknown), 0.0) << unknown;
}

TEST(Dimensions, Format) {
    // Five decimals are kept and trailing zeros dropped: 0.1234567 scales to 12345.67, rounds to
    // 12346 and prints as 0.12346.
    EXPECT_EQ(format_dimension("cm", 0.1234567), "0.12346cm");
    EXPECT_EQ(format_dimension("mm", 2), "2mm");
    EXPECT_EQ(format_dimension("in", 2.5), "2.5in");
    EXPECT_EQ(format_dimension("cm", 3), "3cm");
    EXPECT_EQ(format_dimension("em", 0.333333), "0.33333em");
    // Scaled by 100000 this is 0.4, which rounds to zero and prints without decimals.
    EXPECT_EQ(format_dimension("in", 0.000004), "0in");
    EXPECT_EQ(format_dimension("in", -1.234567), "-1.23457in");
    EXPECT_EQ(format_dimension("pt", 100), "100pt");
    // Values too large to scale keep their digits and gain no decimals.
    const std::string huge = format_dimension("in", std::ldexp(1.0, 1020));
    // 2^1020 is about 1.12e307, which has 308 digits; the two letters of the unit make 310.
    // Multiplying it by 100000 would overflow a double to infinity.
    EXPECT_EQ(huge.size(), 310u);
    EXPECT_TRUE(huge.starts_with("1123558209")) << huge;
}

Attr with_attributes(std::vector<std::pair<SmallString, SmallString>> attributes) {
    Attr attr;
    attr.identifier = "fig";
    attr.classes = {"c"};
    attr.attributes = std::move(attributes);
    return attr;
}

using Attributes = std::vector<std::pair<SmallString, SmallString>>;

TEST(Dimensions, HtmlAttributes) {
    struct Case {
        Attributes in;
        Attributes out;
    };
    // A size that does not parse, such as "big", is dropped rather than passed through. Pixel
    // values are rewritten as bare numbers, so "300px" becomes "300".
    const Case cases[] = {
        // Pixels stay attributes; every other size joins the existing style.
        {{{"style", "border:0"}, {"width", "50%"}, {"height", "200"}},
         {{"style", "border:0;width:50%"}, {"height", "200"}}},
        {{{"width", "2.5in"}}, {{"style", "width:2.5in"}}},
        {{{"width", "big"}, {"alt", "x"}}, {{"alt", "x"}}},
        // Only the last style survives, merged with the size items.
        {{{"style", "a"}, {"width", "10cm"}, {"style", "b"}}, {{"style", "b;width:10cm"}}},
        // The first width and height decide; the style comes first and the pixels last.
        {{{"height", "1em"}, {"data-x", "1"}, {"width", "300px"}, {"width", "9in"}, {"height", "2"}},
         {{"style", "height:1em"}, {"data-x", "1"}, {"width", "300"}}},
        {{{"width", "12.5%"}, {"height", "0.1234567cm"}}, {{"style", "width:12.5%;height:0.12346cm"}}},
        {{{"style", "s"}}, {{"style", "s"}}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        const Attr result = dimension_attributes(with_attributes(c.in));
        EXPECT_EQ(result.identifier, "fig");
        EXPECT_EQ(result.classes, std::vector<SmallString>{"c"});
        // Vector equality also checks order, so the position of the style and pixel entries is
        // part of the contract.
        EXPECT_EQ(result.attributes, c.out);
    }
}

}  // namespace
}  // namespace varne
