// TeX's special characters and the math vocabulary's characters in formula text.
#include "varne-readers/tex_math_escape.h"

#include "varne-core/unicode.h"
#include "varne-math/symbols.h"

namespace varne {

namespace {

struct CharacterForm {
    char32_t character;
    std::string_view tex;
};

constexpr CharacterForm kSpacingForms[] = {
    {0x00A8, "\\ddot{}"}, {0x00AF, "\\bar{}"},   {0x00B4, "\\acute{}"}, {0x02C6, "\\hat{}"},
    {0x02C7, "\\check{}"}, {0x02D8, "\\breve{}"}, {0x02D9, "\\dot{}"},  {0x02DA, "\\mathring{}"},
    {0x02DC, "\\tilde{}"},
};

// Characters that TeX math writes in ASCII: the minus sign is TeX's "-" (office suites write
// U+2212 for it), the asterisk operator "*", the division and fraction slashes "/".
constexpr CharacterForm kAsciiForms[] = {{0x2044, "/"}, {0x2212, "-"}, {0x2215, "/"}, {0x2217, "*"}};

void append_character(char32_t c, std::string_view raw, std::string& out) {
    if (c >= 0x2061 && c <= 0x2064) return;  // function application, invisible times, separator, plus
    for (const CharacterForm& form : kAsciiForms) {
        if (form.character == c) {
            out += form.tex;
            return;
        }
    }
    for (const CharacterForm& form : kSpacingForms) {
        if (form.character == c) {
            out += form.tex;
            return;
        }
    }
    if (const std::string_view* name = tex_name_map().find(c)) {
        out += '\\';
        out += *name;
        out += ' ';
        return;
    }
    out += raw;
}

}  // namespace

void append_tex_math_escaped(std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const unicode::Decoded d = unicode::decode_utf8(text, i);
            append_character(d.code_point, text.substr(i, d.length), out);
            i += d.length;
            continue;
        }
        switch (c) {
            case '#': case '$': case '%': case '&': case '_': case '{': case '}':
                out += '\\';
                out += c;
                break;
            case '\\': out += "\\backslash "; break;
            case '^': out += "\\hat{}"; break;
            case '~': out += "\\sim "; break;
            case '\n': case '\r': case '\t': out += ' '; break;
            default: out += c;
        }
        ++i;
    }
}

}  // namespace varne
