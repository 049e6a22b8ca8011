// The fixed Office Math element shapes shared by the constructs of the Office Math renderer: runs,
// the operator box, the ":=" operator, delimiter groups, struck-out boxes, fractions and bars.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-math/math_renderers.h"
#include "varne-math/render_common.h"

namespace varne {
namespace {

using math_render::math_element;

// Bold is tested first, so each flag pair maps to exactly one value: bold with italic gives "bi",
// bold alone "b", italic alone "i", and neither "p", which is plain upright.
std::string_view sty_value(bool bold, bool italic) {
    if (bold) return italic ? "bi" : "b";
    return italic ? "i" : "p";
}

// Properties are appended before the text because Office Math expects m:rPr ahead of m:t within a
// run. Passing nullopt leaves the run without m:rPr, so the consumer's default styling applies.
MathXmlElement run_of(std::string_view text, std::optional<MathXmlElement> properties) {
    MathXmlElement run("m:r");
    if (properties) run.children.emplace_back(std::move(*properties));
    run.children.emplace_back(add_math_text(MathXmlElement("m:t"), text));
    return run;
}

}  // namespace

MathXmlElement omml_styled_run(std::string_view text, OmmlRunStyle style, const OmmlRunContext& context) {
    if (!context.styled) {
        // An unstyled context ignores the bold, italic, script and normal-text settings. Only
        // upright runs need explicit properties here, since a math run without m:sty defaults to
        // italic.
        if (style != OmmlRunStyle::Upright) return run_of(text, std::nullopt);
        return run_of(text, math_element("m:rPr", val_element("m:sty", "p")));
    }
    // Mode 1 slants every run, mode 2 only alphabetic ones, and any other value none. With bold
    // set and mode 2, an alphabetic run gets "bi" while an upright one gets "b".
    const bool italic = context.italic == 1 || (context.italic == 2 && style == OmmlRunStyle::Alphabetic);
    MathXmlElement properties("m:rPr");
    if (context.normal_text) properties.children.emplace_back(MathXmlElement("m:nor"));
    if (context.script) properties.children.emplace_back(val_element("m:scr", *context.script));
    properties.children.emplace_back(val_element("m:sty", sty_value(context.bold, italic)));
    return run_of(text, std::move(properties));
}

// Takes the children by value and moves them out one at a time, keeping their order. An empty
// vector yields an element with no children.
MathXmlElement omml_element(std::string_view fixed_name, std::vector<MathXmlElement> children) {
    MathXmlElement element(fixed_name);
    element.children.reserve(children.size());
    for (MathXmlElement& child : children) element.children.emplace_back(std::move(child));
    return element;
}

// Puts a zero-width space run into an empty list, so that an empty slot still holds a run without
// showing a visible glyph. A list that has content passes through unchanged.
std::vector<MathXmlElement> ensure_omml_content(std::vector<MathXmlElement> elements) {
    if (elements.empty()) elements.push_back(run_of("\u200B", std::nullopt));
    return elements;
}

// The m:opEmu flag makes the whole box behave as a single operator, for spacing and line breaking.
MathXmlElement omml_operator_box(MathXmlElement element) {
    return math_element("m:box", math_element("m:boxPr", val_element("m:opEmu", "on")),
                                  math_element("m:e", std::move(element)));
}

// Both characters share one run inside the box, so the pair is treated as one operator instead of
// a colon followed by an equals sign.
MathXmlElement omml_colon_equals_box(const OmmlRunContext& context) {
    return omml_operator_box(omml_styled_run(":=", OmmlRunStyle::Upright, context));
}

// All elements go into a single m:e, in order. Unlike the fraction and strike builders, this one
// adds no placeholder, so an empty vector produces an empty m:e.
MathXmlElement omml_delimiter(std::string_view open, std::string_view close, std::vector<MathXmlElement> elements) {
    MathXmlElement properties = math_element("m:dPr", val_element("m:begChr", open), val_element("m:sepChr", ""),
                                                       val_element("m:endChr", close), MathXmlElement("m:grow"));
    return math_element("m:d", std::move(properties), omml_element("m:e", std::move(elements)));
}

std::optional<MathXmlElement> omml_strike_box(std::uint8_t kind, const MathList& body, const OmmlRunContext& context,
                                              unsigned depth) {
    // The body is converted one level deeper, and a failed conversion returns nullopt before any
    // of the box is built.
    std::optional<std::vector<MathXmlElement>> converted = convert_math_list_omml(body, context, depth + 1, false);
    if (!converted) return std::nullopt;
    // A border box draws all four edges by default, so each is hidden to leave just the strike
    // lines.
    MathXmlElement properties = math_element("m:borderBoxPr", val_element("m:hideTop", "1"), val_element("m:hideBot", "1"),
                                                               val_element("m:hideLeft", "1"),
                                                               val_element("m:hideRight", "1"));
    // Kind 0 draws only the bottom-left to top-right line, kind 1 only the top-left to
    // bottom-right line, and any other value draws both as a cross.
    if (kind != 1) properties.children.emplace_back(val_element("m:strikeBLTR", "1"));
    if (kind != 0) properties.children.emplace_back(val_element("m:strikeTLBR", "1"));
    return math_element("m:borderBox", std::move(properties), omml_element("m:e", ensure_omml_content(std::move(*converted))));
}

// Both parts are converted at the same depth, numerator first. If either fails the whole fraction
// is nullopt, and a failed numerator means the denominator is never converted. An empty part is
// not a failure: it receives the placeholder run.
std::optional<MathXmlElement> omml_fraction(const MathList& numerator, const MathList& denominator,
                                            std::string_view type, const OmmlRunContext& context, unsigned depth) {
    std::optional<std::vector<MathXmlElement>> top = convert_math_list_omml(numerator, context, depth + 1, false);
    if (!top) return std::nullopt;
    std::optional<std::vector<MathXmlElement>> bottom = convert_math_list_omml(denominator, context, depth + 1, false);
    if (!bottom) return std::nullopt;
    return math_element("m:f", math_element("m:fPr", val_element("m:type", type)),
                                omml_element("m:num", ensure_omml_content(std::move(*top))),
                                omml_element("m:den", ensure_omml_content(std::move(*bottom))));
}

// The element is attached directly under m:bar with no m:e added here, so the caller must pass one
// already wrapped, unlike with omml_operator_box.
MathXmlElement omml_bar(std::string_view position, MathXmlElement element) {
    return math_element("m:bar", math_element("m:barPr", val_element("m:pos", position)), std::move(element));
}

}  // namespace varne
