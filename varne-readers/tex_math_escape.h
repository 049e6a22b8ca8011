// Text from a document's own formula markup (MathML token text, Office Math runs) written into
// TeX math: TeX's special characters become commands that print them, so such text can neither
// break the formula nor reach TeX as commands of its own.
#pragma once

#include <string>
#include <string_view>

namespace varne {

// Appends the text with "#", "$", "%", "&", "_", "{" and "}" escaped by a backslash, "\" as
// "\backslash ", "^" as "\wedge ", "~" as "\sim ", and tabs and line ends as spaces.
void append_tex_math_escaped(std::string_view text, std::string& out);

}  // namespace varne
