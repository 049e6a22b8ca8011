// The renderers of parsed TeX math into the math markups of the output formats: Office Math (the
// "m:" vocabulary of Office Open XML, for DOCX), MathML presentation elements (for ODT formula
// objects and EPUB) and Typst math (for the Typst writer), with the fixed element shapes that the
// Office Math and MathML renderers share.
//
// Every renderer is all or nothing where it can fail: a formula it cannot express gives none, and
// the calling writer falls back to the TeX source. Nesting is bounded: lists more than
// kMathRenderMaxDepth levels below the formula make Office Math and Typst give none and render as
// nothing in MathML, so no renderer recurses without bound on hand-built or deep trees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/xml/xml_builder.h"
#include "varne-math/math_tree.h"

namespace varne {

// The deepest list level (0 being the formula's own list) that the renderers still descend into.
inline constexpr unsigned kMathRenderMaxDepth = 256;

// --- Office Math ---

// The class of a run's text, which decides its upright or italic style.
enum class OmmlRunStyle : std::uint8_t {
    Alphabetic = 0,  // ASCII letters, small Greek letters, letter-like symbols: italic by default
    Numeric = 1,     // digits and numbers
    Upright = 2,     // operators, punctuation, capital Greek, function names, other symbols
};

// The run properties that font and text commands switch for their argument.
struct OmmlRunContext {
    std::optional<std::string_view> script;  // "double-struck", "script", "fraktur", "sans-serif", "monospace"
    std::uint8_t italic = 2;                 // 0 upright, 1 italic, 2 italic for Alphabetic runs only
    bool styled = false;                     // every run carries properties built from this context
    bool normal_text = false;                // runs carry m:nor (text commands)
    bool bold = false;
};

// The formula's TeX source as one serialized m:oMath element, or for display math an m:oMathPara
// holding it; no XML declaration and no namespace declaration (the enclosing document declares the
// "m" prefix). None when the source does not parse or holds something Office Math cannot express.
std::optional<std::string> render_math_omml(std::string_view tex, bool display);

// A node list as Office Math elements; none when a node cannot be converted or the list lies more
// than kMathRenderMaxDepth levels deep. `display` applies to this list only.
std::optional<std::vector<MathXmlElement>> convert_math_list_omml(const MathList& nodes,
                                                                  const OmmlRunContext& context,
                                                                  unsigned depth, bool display);

// One m:r with the run properties the context and style ask for.
MathXmlElement omml_styled_run(std::string_view text, OmmlRunStyle style, const OmmlRunContext& context);
// An element of the given fixed name holding the elements in order.
MathXmlElement omml_element(std::string_view fixed_name, std::vector<MathXmlElement> children);
// The list unchanged when it holds something, else one run of U+200B ZERO WIDTH SPACE.
std::vector<MathXmlElement> ensure_omml_content(std::vector<MathXmlElement> elements);

// The fixed Office Math shapes.
// m:box(m:boxPr(m:opEmu on), m:e(element)).
MathXmlElement omml_operator_box(MathXmlElement element);
// The operator box around an upright run of ":=".
MathXmlElement omml_colon_equals_box(const OmmlRunContext& context);
// m:d with the opening, empty separator and closing characters, m:grow, and one m:e of the elements.
MathXmlElement omml_delimiter(std::string_view open, std::string_view close, std::vector<MathXmlElement> elements);
// A border box with every border hidden and the strokes of the kind: 0 bottom-left to top-right,
// 1 top-left to bottom-right, any other value both. None when the body cannot be converted.
std::optional<MathXmlElement> omml_strike_box(std::uint8_t kind, const MathList& body,
                                              const OmmlRunContext& context, unsigned depth);
// m:f of the type ("bar", "lin", "noBar"); none when either part cannot be converted.
std::optional<MathXmlElement> omml_fraction(const MathList& numerator, const MathList& denominator,
                                            std::string_view type, const OmmlRunContext& context,
                                            unsigned depth);
// m:bar at "top" or "bot" over the element.
MathXmlElement omml_bar(std::string_view position, MathXmlElement element);

// --- MathML ---

// A node list as MathML presentation elements, one per node, for the caller to wrap in its own
// math root. Never fails; a list more than kMathRenderMaxDepth levels deep renders as nothing.
std::vector<MathXmlNode> render_math_mathml(const MathList& nodes, bool display, unsigned depth);

// "mtext" holding the text, with mathvariant="normal" when `upright` is set.
MathXmlElement mathml_mtext(std::string text, bool upright);

// --- Typst math ---

// A node list as Typst math, the text between the dollar signs; none when some node has no Typst
// form. `in_delimiters` is set for the body of \left ... \right.
std::optional<std::string> render_math_typst(bool display, const MathList& nodes, bool in_delimiters);

// An element whose one attribute is m:val.
inline MathXmlElement val_element(std::string_view name, std::string_view value) {
    return add_math_val(MathXmlElement(name), value);
}

}  // namespace varne
