// TeX's special characters and the math vocabulary's characters in formula text.
#include "varne-readers/tex_math_escape.h"

#include <algorithm>
#include <iterator>
#include <span>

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

// Characters whose name in the math vocabulary LaTeX does not define (with amsmath and amssymb,
// what the LaTeX template loads), written in a form it does define: Greek capitals that look like
// Latin letters as those letters, as TeX math writes them; the double-struck italic letters of
// differentials and constants as the plain letters; a negated relation as \not before the
// relation; colon equals and its kin in ASCII.
constexpr CharacterForm kLatexForms[] = {
    {0x0391, "A"}, {0x0392, "B"}, {0x0395, "E"}, {0x0396, "Z"}, {0x0397, "H"}, {0x0399, "I"},
    {0x039A, "K"}, {0x039C, "M"}, {0x039D, "N"}, {0x039F, "O"}, {0x03A1, "P"}, {0x03A4, "T"},
    {0x03A7, "X"}, {0x03B5, "\\varepsilon "}, {0x03BF, "o"}, {0x2145, "D"}, {0x2146, "d"},
    {0x2147, "e"}, {0x2148, "i"}, {0x2149, "j"}, {0x2209, "\\notin "}, {0x220C, "\\not\\ni "},
    {0x2237, "::"}, {0x2244, "\\not\\simeq "}, {0x2249, "\\not\\approx "}, {0x2254, ":="},
    {0x2255, "=:"}, {0x2262, "\\not\\equiv "}, {0x226D, "\\not\\asymp "},
    {0x2274, "\\not\\lesssim "}, {0x2275, "\\not\\gtrsim "}, {0x2278, "\\not\\lessgtr "},
    {0x2279, "\\not\\gtrless "}, {0x2284, "\\not\\subset "}, {0x2285, "\\not\\supset "},
    {0x2300, "\\varnothing "}, {0x2A74, "::="},
};

// Characters whose vocabulary name LaTeX does not define either and that have no nearer form:
// they stay as they are, which the LaTeX writer sets or, where no font has them, shows in a box.
constexpr char32_t kKeptCharacters[] = {
    0x20AC, 0x21A4, 0x21AF, 0x222F, 0x2230, 0x2232, 0x2233, 0x2238, 0x2239, 0x2246, 0x224B, 0x224C,
    0x229C, 0x22DC, 0x22DD, 0x2311, 0x233D, 0x2609, 0x2610, 0x2611, 0x2612, 0x2620, 0x2622, 0x2623,
    0x262F, 0x2639, 0x263A, 0x263B, 0x263C, 0x263D, 0x263E, 0x263F, 0x2640, 0x2641, 0x2642, 0x2643,
    0x2644, 0x2645, 0x2646, 0x2647, 0x2648, 0x2649, 0x264A, 0x264C, 0x264E, 0x264F, 0x2664, 0x2665,
    0x2666, 0x2667, 0x2669, 0x266A, 0x266B, 0x267B, 0x2693, 0x270E, 0x27E6, 0x27E7, 0x27EA, 0x27EB,
    0x27FB, 0x2906, 0x2907, 0x297C, 0x297D, 0x2983, 0x2984, 0x2987, 0x2988, 0x29B7, 0x29C0, 0x29C1,
    0x2A03, 0x2A05, 0x2A09, 0x2A0F, 0x2A11, 0x2A16, 0x2AA8, 0x2AA9,
};

constexpr bool forms_ascending() {
    for (std::size_t i = 1; i < std::size(kLatexForms); ++i)
        if (!(kLatexForms[i - 1].character < kLatexForms[i].character)) return false;
    for (std::size_t i = 1; i < std::size(kKeptCharacters); ++i)
        if (!(kKeptCharacters[i - 1] < kKeptCharacters[i])) return false;
    return true;
}
static_assert(forms_ascending());

const CharacterForm* find_linear(std::span<const CharacterForm> forms, char32_t c) {
    for (const CharacterForm& form : forms)
        if (form.character == c) return &form;
    return nullptr;
}

void append_character(char32_t c, std::string_view raw, std::string& out) {
    if (c >= 0x2061 && c <= 0x2064) return;  // function application, invisible times, separator, plus
    const CharacterForm* form = find_linear(kAsciiForms, c);
    if (form == nullptr) form = find_linear(kSpacingForms, c);
    if (form == nullptr) {
        const auto* found = std::lower_bound(std::begin(kLatexForms), std::end(kLatexForms), c,
                                             [](const CharacterForm& f, char32_t v) { return f.character < v; });
        if (found != std::end(kLatexForms) && found->character == c) form = found;
    }
    if (form != nullptr) {
        out += form->tex;
        return;
    }
    if (std::binary_search(std::begin(kKeptCharacters), std::end(kKeptCharacters), c)) {
        out += raw;
        return;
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
