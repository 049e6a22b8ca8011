// Text from a document's own formula markup (MathML token text, Office Math runs) written into
// TeX math: TeX's special characters become commands that print them, so such text can neither
// break the formula nor reach TeX as commands of its own, and characters that TeX math has a
// command for are written as that command.
#pragma once

#include <string>
#include <string_view>

namespace varne {

// Appends the text for math mode:
// - "#", "$", "%", "&", "_", "{" and "}" escaped by a backslash, "\" as "\backslash ", tabs and
//   line ends as spaces;
// - "~", "^" and the spacing accents (U+00A8 diaeresis, U+02D9 dot above, ...) as the math symbol
//   or accent that shows them ("\sim ", "\hat{}", "\ddot{}", "\dot{}", ...), since TeX would
//   otherwise read them as a tie, a superscript or a text accent that math mode refuses;
// - the invisible operators U+2061 to U+2064 not at all;
// - the minus sign U+2212 as "-", the asterisk operator U+2217 as "*", the division and fraction
//   slashes U+2215 and U+2044 as "/";
// - any other character that a name of the math vocabulary stands for as that command followed
//   by one space ("\infty ", "\lfloor "), when LaTeX (with amsmath and amssymb) defines the name;
//   where it does not, a form LaTeX defines ("A" for the Greek capital Alpha, "\not\subset " for
//   U+2284, ":=" for U+2254) or the character as it is;
// - the rest as it is.
void append_tex_math_escaped(std::string_view text, std::string& out);

}  // namespace varne
