// TeX's special characters in formula text.
#include "varne-readers/tex_math_escape.h"

namespace varne {

void append_tex_math_escaped(std::string_view text, std::string& out) {
    for (char c : text) {
        switch (c) {
            case '#': case '$': case '%': case '&': case '_': case '{': case '}':
                out += '\\';
                out += c;
                break;
            case '\\': out += "\\backslash "; break;
            case '^': out += "\\wedge "; break;
            case '~': out += "\\sim "; break;
            case '\n': case '\r': case '\t': out += ' '; break;
            default: out += c;
        }
    }
}

}  // namespace varne
