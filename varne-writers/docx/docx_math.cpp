// Formulas in DOCX: Office Math markup when the formula converts.
#include "varne-writers/docx/docx_internal.h"
#include "varne-math/math_renderers.h"

namespace varne {

std::optional<std::string> render_docx_math(std::string_view tex, bool display) { return render_math_omml(tex, display); }

}  // namespace varne
