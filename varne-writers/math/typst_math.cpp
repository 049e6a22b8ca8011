// Typst math text of a math tree.
#include "varne-writers/math/math_renderers.h"

namespace varne {

std::optional<std::string> render_math_typst(bool, const MathList&, bool) { return std::nullopt; }

}  // namespace varne
