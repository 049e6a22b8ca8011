// LaTeX escaping: document text and inline code, URLs, and identifiers as label names.
#include <algorithm>
#include <array>

#include "varne-core/numbers.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/utf8.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/latex/latex_writer.h"

namespace varne {

namespace {

using unicode::decode_utf8;

// Bytes that start a character escape_latex_text may change: the ASCII specials, the space (in
// code), the comma (two commas make a low double quote), and the lead bytes of U+00A0 and of the
// dashes, quotes and ellipsis at U+2013..U+2026.
constexpr ByteSet kTextSpecials(" #$%&_{}',-<>[]\\^`|~\xC2\xE2");

constexpr bool is_ascii_letter(char32_t c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char32_t c) noexcept { return c >= '0' && c <= '9'; }

bool is_quote_mark(char32_t c) noexcept {
    return c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D || c == 0x60;
}

}  // namespace

void append_latex_control_word(std::string& out, std::string_view word, std::optional<char32_t> next, bool code) {
    out += word;
    if (code || !next) {
        out += "{}";
        return;
    }
    const char32_t c = *next;
    if (is_ascii_letter(c) || (c >= 0xAA && unicode::is_alphabetic(c))) {
        out.push_back(' ');
    } else if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || (c >= 0x85 && unicode::is_white_space(c))) {
        out += "{}";
    }
}

void append_latex_text(std::string& out, std::string_view text, bool code, bool ligatures) {
    const bool plain = code || !ligatures;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t special = find_first_in(text, kTextSpecials, i);
        if (special == std::string_view::npos) {
            out.append(text.substr(i));
            return;
        }
        out.append(text.substr(i, special - i));
        i = special;
        const unicode::Decoded decoded = decode_utf8(text, i);
        const char32_t c = decoded.code_point;
        const std::size_t length = decoded.length;
        const std::size_t after = i + length;
        std::optional<char32_t> next;
        if (after < text.size()) next = decode_utf8(text, after).code_point;
        const auto quote = [&](std::string_view mark) {
            if (plain) {
                out.append(text.substr(i, length));
                return;
            }
            out += mark;
            if (next && is_quote_mark(*next)) out += "\\,";
        };
        switch (c) {
            case ' ': out += code ? "\\ " : " "; break;
            case '#': case '$': case '%': case '&': case '_': case '{': case '}':
                out.push_back('\\');
                out.push_back(static_cast<char>(c));
                break;
            case '\'': append_latex_control_word(out, "\\textquotesingle", next, code); break;
            case ',':
                out.push_back(',');
                if (next && *next == ',') out += "\\/";
                break;
            case '-':
                out.push_back('-');
                if (next && (*next == '-' || (!plain && (*next == 0x2013 || *next == 0x2014)))) out += "\\/";
                break;
            case '<': append_latex_control_word(out, "\\textless", next, code); break;
            case '>': append_latex_control_word(out, "\\textgreater", next, code); break;
            case '[': out += "{[}"; break;
            case ']': out += "{]}"; break;
            case '\\': append_latex_control_word(out, "\\textbackslash", next, code); break;
            case '^': append_latex_control_word(out, "\\textasciicircum", next, code); break;
            case '`': append_latex_control_word(out, "\\textasciigrave", next, code); break;
            case '|': append_latex_control_word(out, "\\textbar", next, code); break;
            case '~': append_latex_control_word(out, "\\textasciitilde", next, code); break;
            case 0xA0: out.push_back('~'); break;
            case 0x2013: out.append(plain ? text.substr(i, length) : std::string_view("--")); break;
            case 0x2014: out.append(plain ? text.substr(i, length) : std::string_view("---")); break;
            case 0x2018: quote("`"); break;
            case 0x2019: quote("'"); break;
            case 0x201C: quote("``"); break;
            case 0x201D: quote("''"); break;
            case 0x2026:
                if (plain) {
                    out.append(text.substr(i, length));
                } else {
                    append_latex_control_word(out, "\\ldots", next, false);
                }
                break;
            default:
                // Another character behind a lead byte of the set, or an ill-formed byte.
                out.append(text.substr(i, length));
                break;
        }
        i = after;
    }
}

std::string escape_latex_text(std::string_view text, bool code, bool ligatures) {
    std::string out;
    out.reserve(text.size());
    append_latex_text(out, text, code, ligatures);
    return out;
}

void append_latex_percent_escape(char32_t c, std::string& out) {
    std::string bytes;
    unicode::append_utf8(bytes, c);
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        out += "\\%";
        append_upper_hex(out, u, 2);
    }
}

std::string escape_latex_url(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    for (const char ch : url) {
        const auto u = static_cast<unsigned char>(ch);
        switch (ch) {
            case '#': out += "\\#"; continue;
            case '%': out += "\\%"; continue;
            case '\\': out.push_back('/'); continue;
            case ' ': case '"': case '`': case '<': case '>': case '[': case ']': case '^': case '{': case '|':
            case '}':
                break;
            default:
                if (u >= 0x20 && u <= 0x7F) {
                    out.push_back(ch);
                    continue;
                }
                break;
        }
        // Byte by byte: the escapes of a character's UTF-8 bytes, and of a stray byte its own.
        out += "\\%";
        append_upper_hex(out, u, 2);
    }
    return out;
}

std::string latex_file_name(std::string_view url) {
    const std::string name = percent_decoded_utf8(url);
    // A name with control characters cannot be written as TeX input: it keeps its escapes.
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return escape_latex_url(url);
    // The graphics commands read the name as a string with the escape character off, so
    // "\string\%" gives "%"; the other characters stand for themselves except where TeX's
    // reading would change them: a space after another space, and "^^" (a character code).
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        switch (c) {
            case '%': case '#': case '{': case '}':
                out += "\\string\\";
                out.push_back(c);
                break;
            case '\\': out.push_back('/'); break;
            case ' ':
                // TeX reads a run of spaces as one; each further space is "\space", the last one
                // followed by a space that ends the command's name.
                if (i > 0 && name[i - 1] == ' ') {
                    out += "\\space";
                    if (i + 1 >= name.size() || name[i + 1] != ' ') out.push_back(' ');
                } else {
                    out.push_back(' ');
                }
                break;
            case '^':
                if (!out.empty() && out.back() == '^') {
                    out += "\\string^";
                } else {
                    out.push_back(c);
                }
                break;
            default: out.push_back(c); break;
        }
    }
    return out;
}

std::string latex_label_text(std::string_view identifier) {
    std::string out;
    out.reserve(identifier.size());
    std::size_t i = 0;
    while (i < identifier.size()) {
        const auto [c, length] = decode_utf8(identifier, i);
        i += length;
        if (is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.' || c == ':' || c == ';' ||
            c == '=' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            out += "ux";
            append_lower_hex(out, c);
        }
    }
    return out;
}

std::string latex_fragment_label(std::string_view fragment) {
    // A link may write the characters of an identifier as percent escapes (#caf%C3%A9); they
    // name the same heading only once decoded.
    return latex_label_text(percent_decoded_utf8(fragment));
}

}  // namespace varne
