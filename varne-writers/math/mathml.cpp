// MathML presentation elements of a math tree.
#include "varne-writers/math/math_renderers.h"

namespace varne {

std::vector<MathXmlNode> render_math_mathml(const MathList&, bool, unsigned) { return {}; }

MathXmlElement mathml_mtext(std::string text, bool upright) {
    MathXmlElement e("mtext");
    if (upright) e = add_math_attribute(std::move(e), "mathvariant", "normal");
    e.children.emplace_back(MathXmlNode::Text{std::move(text)});
    return e;
}

}  // namespace varne
