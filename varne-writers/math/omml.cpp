// Office Math elements of a math tree.
#include "varne-writers/math/math_renderers.h"

namespace varne {

std::optional<std::string> render_math_omml(std::string_view, bool) { return std::nullopt; }

std::optional<std::vector<MathXmlElement>> convert_math_list_omml(const MathList&, const OmmlRunContext&, unsigned,
                                                                  bool) {
    return std::nullopt;
}

}  // namespace varne
