// Office Math to TeX: the formulas of a Word document (the "m" namespace of WordprocessingML)
// as the TeX math text of Inline::Math.
//
// A pure walk over the XML tree: elements without a rule of their own are looked through,
// missing parts give empty text or empty braces, and nothing fails. Run text is escaped, so the
// TeX holds only the commands the rules write.
#pragma once

#include <string>
#include <string_view>

#include "varne-core/xml/xml_parser.h"

namespace varne {

// Appends the TeX of one Office Math element.
void omml_to_tex(const XmlDomElement& element, std::string& out);
// The TeX of one element as a new text.
std::string omml_element_to_string(const XmlDomElement& element);
// The TeX of the element children of an oMath element, in order.
std::string omml_math_to_tex(const XmlDomElement& math);

// "\" and the name for the 31 function names TeX knows as operators (sin, log, lim, ...);
// otherwise the trimmed text unchanged.
std::string omml_function_name(std::string_view text);
// The TeX of a delimiter character: "[" gives "\lbrack", "{" gives "\{", U+27E8 "\langle",
// the empty text "." and so on; any other text escaped.
std::string omml_delimiter_command(std::string_view text);

}  // namespace varne
