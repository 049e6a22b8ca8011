// Formulas in DOCX: Office Math markup when the formula converts.
#include "varne-writers/docx/docx_internal.h"

namespace varne {

// No Office Math renderer is linked in yet: every formula takes the text form of the runs.
std::optional<std::string> render_docx_math(std::string_view, bool) { return std::nullopt; }

}  // namespace varne
