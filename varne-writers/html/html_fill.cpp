// The passes over the HTML working text: line filling by the markers, restoring escaped document
// characters, and dropping characters XML does not allow.
#include <string>
#include <string_view>

#include "varne-core/unicode.h"
#include "varne-core/xml/xml_builder.h"
#include "varne-writers/html/html_writer.h"

namespace varne {
namespace {

// Bytes that end a word of the working text: the break, soft-break and measure-stop markers
// and the line feed.
constexpr bool ends_word(unsigned char c) noexcept {
    return c == 0x00 || c == 0x02 || c == 0x03 || c == '\n';
}

// A word of the working text: its end and the columns it takes.
struct Word {
    std::size_t end;
    std::uint64_t width;
};

// The word that starts at `begin`: up to the next marker or line feed. It may hold escape
// pairs, whose prefix takes no column.
Word measure_word(std::string_view text, std::size_t begin) noexcept {
    std::uint64_t width = 0;
    std::size_t i = begin;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (ends_word(c)) break;
            width += (c >= 0x20 && c != 0x7F) ? 1 : 0;
            ++i;
            continue;
        }
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        width += html_char_width(d.code_point);
        i += d.length;
    }
    return Word{i, width};
}

}  // namespace

unsigned html_char_width(char32_t c) noexcept {
    if (c < 0x300) return (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD) ? 0 : 1;
    switch (unicode::general_category(c)) {
        case unicode::GeneralCategory::Cc:
        case unicode::GeneralCategory::Cf:
        case unicode::GeneralCategory::Me:
        case unicode::GeneralCategory::Mn:
            return 0;
        default:
            break;
    }
    const bool wide =
        (c >= 0x1100 && c <= 0x115F) || (c >= 0x2329 && c <= 0x232A) || (c >= 0x2E80 && c <= 0x303E) ||
        (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xA000 && c <= 0xA4CF) || (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7A3) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE10 && c <= 0xFE19) || (c >= 0xFE30 && c <= 0xFE6F) ||
        (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1B000 && c <= 0x1B2FF) ||
        (c >= 0x1F200 && c <= 0x1F2FF) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
        (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

std::string fill_html_lines(std::string_view working, WrapMode wrap, std::uint64_t columns) {
    std::string out;
    out.reserve(working.size());
    std::uint64_t column = 0;
    std::size_t i = 0;
    const std::size_t n = working.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(working[i]);
        if (c == '\n') {
            out.push_back('\n');
            column = 0;
            ++i;
        } else if (c == 0x03) {
            ++i;
        } else if (c == 0x00 || c == 0x02) {
            if (wrap == WrapMode::Preserve) {
                if (c == 0x02) {
                    out.push_back('\n');
                    column = 0;
                } else {
                    out.push_back(' ');
                    ++column;
                }
                ++i;
                continue;
            }
            while (i < n && (working[i] == '\x00' || working[i] == '\x02')) ++i;
            if (wrap == WrapMode::None) {
                out.push_back(' ');
                ++column;
                continue;
            }
            // The word after the breaks is measured and copied here, so it is read only once.
            const Word word = measure_word(working, i);
            if (column + 1 + word.width > columns) {
                out.push_back('\n');
                column = 0;
            } else {
                out.push_back(' ');
                ++column;
            }
            out.append(working, i, word.end - i);
            column += word.width;
            i = word.end;
        } else {
            const Word word = measure_word(working, i);
            out.append(working, i, word.end - i);
            column += word.width;
            i = word.end;
        }
    }
    return out;
}

std::string unescape_html_markers(std::string text) {
    std::size_t i = text.find('\x01');
    if (i == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    out.append(text, 0, i);
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\x01' || i + 1 >= text.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        switch (text[i + 1]) {
            case '0':
                out.push_back('\x00');
                break;
            case '\x01':
                out.push_back('\x01');
                break;
            case '2':
                out.push_back('\x02');
                break;
            case '3':
                out.push_back('\x03');
                break;
            default:
                out.push_back(c);
                out.push_back(text[i + 1]);
                break;
        }
        i += 2;
    }
    return out;
}

std::string strip_invalid_xml_chars(std::string text) {
    std::size_t i = 0;
    std::string out;
    bool copying = false;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        bool keep = true;
        if (c < 0x80) {
            keep = is_xml_char(c);
        } else {
            const unicode::Decoded d = unicode::decode_utf8(text, i);
            length = d.length;
            keep = is_xml_char(d.code_point);
        }
        if (!keep && !copying) {
            out.reserve(text.size());
            out.append(text, 0, i);
            copying = true;
        } else if (keep && copying) {
            out.append(text, i, length);
        }
        i += length;
    }
    return copying ? out : text;
}

}  // namespace varne
