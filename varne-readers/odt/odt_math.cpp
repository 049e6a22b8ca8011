// The TeX of a formula object's MathML, through the MathML converter shared with the HTML reader.
#include "varne-readers/mathml/mathml_to_tex.h"
#include "varne-readers/odt/odt_reader.h"

namespace varne {

std::optional<std::string> odt_math_to_tex(const XmlDomElement& math, TablePaddingAllowance& padding) {
    std::string tex = mathml_children_to_tex(math, padding);
    if (tex.empty()) return std::nullopt;
    return tex;
}

}  // namespace varne
