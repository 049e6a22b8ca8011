// Lines of reStructuredText: splitting, tab expansion, character positions and indented bodies.
#include <algorithm>

#include "varne-core/unicode.h"
#include "varne-readers/rst/rst_internal.h"

namespace varne::rst {

namespace {

// Splits text into lines and gives the list code its tools for measuring and cutting them.
// split_rst_lines comes first: it turns tabs into spaces, replaces NUL bytes and trims line ends,
// and the later helpers count on that form, taking a space as the sole indent character. Its lines
// are views, into the caller's text or into `changed` when rewritten, so both must outlive them.
// Body collectors then find where an indented block ends and cut its indent off.
bool is_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Tab stops stand 8 columns apart, and columns count characters rather than bytes. For "ab\tc" the
// tab is met at column 2 and becomes 6 spaces, which puts "c" at column 8.
std::string expand_rst_line(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    std::size_t column = 0;
    for (char c : line) {
        if (c == '\t') {
            // The result lies between 1 and 8: a tab already on a stop, such as column 8, moves a
            // full 8 columns.
            const std::size_t spaces = 8 - column % 8;
            out.append(spaces, ' ');
            column += spaces;
            continue;
        }
        if (c == '\0') {
            // Text never holds a NUL byte, so no text can pass for the reader's own link markers.
            out += "\xEF\xBF\xBD";
            // The three bytes just added form one character, so the column moves by one.
            ++column;
            continue;
        }
        out.push_back(c);
        if (!is_continuation(c)) ++column;
    }
    out.resize(trim_white_space_end(out).size());
    return out;
}

}  // namespace

// A lone "\n", a lone "\r" and the pair "\r\n" each end one line. "a\r\nb\n" gives "a", "b" and a
// last empty line, and empty text gives one empty line.
void split_rst_lines(std::string_view text, RstLines& out) {
    out.changed.clear();
    out.lines.clear();
    // Where each rewritten line stands in `changed`, to be viewed once `changed` stops growing.
    struct Rewritten {
        std::size_t line;
        // An offset rather than a pointer, since appending to `changed` may move its bytes.
        std::size_t at;
        std::size_t size;
    };
    std::vector<Rewritten> rewritten;
    std::size_t start = 0;
    // The pass with i equal to the size ends the last line; the size test comes first, so text[i]
    // is not read there.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
            const std::string_view line = text.substr(start, i - start);
            if (line.find('\t') == std::string_view::npos && line.find('\0') == std::string_view::npos) {
                // Most lines stay as they are, but for white space at their end.
                out.lines.push_back(trim_white_space_end(line));
            } else {
                const std::string expanded = expand_rst_line(line);
                rewritten.push_back({out.lines.size(), out.changed.size(), expanded.size()});
                out.changed += expanded;
                // The empty entry keeps the line's place in the order until its view is set below.
                out.lines.emplace_back();
            }
            // Skipping the "\n" of a pair keeps it from adding an empty line.
            if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    const std::string_view changed = out.changed;
    for (const Rewritten& r : rewritten) out.lines[r.line] = changed.substr(r.at, r.size);
}

// Copies each line, because `split` and the buffer its views may point into end with this call.
std::vector<std::string> split_rst_lines(std::string_view text) {
    RstLines split;
    split_rst_lines(text, split);
    return std::vector<std::string>(split.lines.begin(), split.lines.end());
}

bool is_blank_rst_line(std::string_view line) noexcept {
    // Lines never end in white space, so a line ending in anything else is not blank: the common
    // case is decided without walking a deeply indented line.
    if (line.empty()) return true;
    const unsigned char last = static_cast<unsigned char>(line.back());
    // A last byte of 0x80 or more may close a multi-byte white space character, so it needs the
    // full trim below.
    if (last < 0x80 && last != ' ' && (last < 0x09 || last > 0x0D)) return false;
    return trim_white_space(line).empty();
}

std::size_t rst_leading_spaces(std::string_view text) noexcept {
    std::size_t n = 0;
    while (n < text.size() && text[n] == ' ') ++n;
    return n;
}

// Looks at no more than n characters, and holds for n of 0 even on an empty line.
bool has_rst_indent(std::string_view text, std::size_t n) noexcept {
    if (text.size() < n) return false;
    for (std::size_t k = 0; k < n; ++k)
        if (text[k] != ' ') return false;
    return true;
}

std::size_t char_count(std::string_view text) noexcept {
    std::size_t n = 0;
    for (char c : text)
        if (!is_continuation(c)) ++n;
    return n;
}

// Steps over whole characters: for "éa" and c of 1 the result is byte 2. When the text is shorter
// than c characters, the result is its size, which keeps the substr in drop_chars in range.
std::size_t byte_of_char(std::string_view text, std::size_t c) noexcept {
    std::size_t i = 0;
    while (i < text.size() && c > 0) {
        ++i;
        while (i < text.size() && is_continuation(text[i])) ++i;
        --c;
    }
    return i;
}

std::string_view drop_chars(std::string_view text, std::size_t c) noexcept { return text.substr(byte_of_char(text, c)); }

// Takes off at most n spaces and stops at other text, so deeper indentation survives: "   a" with
// n of 2 gives " a".
std::string_view strip_rst_indent(std::string_view line, std::size_t n) noexcept {
    std::size_t k = 0;
    while (k < n && k < line.size() && line[k] == ' ') ++k;
    return line.substr(k);
}

std::string_view trim(std::string_view text) noexcept { return trim_white_space(text); }
std::string_view trim_start(std::string_view text) noexcept { return trim_white_space_start(text); }
std::string_view trim_end(std::string_view text) noexcept { return trim_white_space_end(text); }

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < text.size()) {
        const Decoded d = decode_utf8(text, i);
        if (is_white_space(d.code_point)) {
            if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += d.length;
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

std::u32string to_u32(std::string_view text) {
    std::u32string out;
    // The byte count is enough room, as a character takes at least one byte.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode_utf8(text, i);
        out.push_back(d.code_point);
        i += d.length;
    }
    return out;
}

void append_to(std::string& out, std::u32string_view text) {
    for (char32_t c : text) append_utf8(out, c);
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    append_to(out, text);
    return out;
}

std::string join_lines(const LineList& lines, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (i > from) out.push_back('\n');
        out.append(lines[i]);
    }
    return out;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Blank lines join the block only if a deeper line follows, so trailing ones are left out. With
// width 0, the lines "a", "  b", "", "  c", "", "d" from start 0 give 4.
std::size_t rst_indented_end(const LineList& lines, std::size_t start, std::size_t width) {
    std::size_t result = start + 1;
    for (std::size_t i = start + 1; i < lines.size(); ++i) {
        if (is_blank_rst_line(lines[i])) continue;
        if (!has_rst_indent(lines[i], width + 1)) break;
        result = i + 1;
    }
    return result;
}

// A bare ".." before a blank line or the end of the lines stands alone; otherwise the indented
// text after the blank line would be drawn into it.
std::size_t rst_explicit_end(const LineList& lines, std::size_t start) {
    if (trim(lines[start]) == ".." && (start + 1 >= lines.size() || is_blank_rst_line(lines[start + 1])))
        return start + 1;
    return rst_indented_end(lines, start, rst_leading_spaces(lines[start]));
}

// `column` is both the characters cut from the first line and the spaces later lines need. "- a",
// "", "  b", "c" with column 2 give the body "a", "", "b" and the next index 3.
std::pair<LineList, std::size_t> collect_rst_item_body(const LineList& lines, std::size_t index, std::size_t column) {
    LineList body;
    body.push_back(index < lines.size() ? drop_chars(lines[index], column) : std::string_view());
    std::size_t last = index;
    for (std::size_t i = index + 1; i < lines.size(); ++i) {
        if (is_blank_rst_line(lines[i])) continue;
        if (!has_rst_indent(lines[i], column)) break;
        last = i;
    }
    for (std::size_t i = index + 1; i <= last; ++i)
        body.push_back(is_blank_rst_line(lines[i]) ? std::string_view() : strip_rst_indent(lines[i], column));
    while (!body.empty() && body.back().empty()) body.pop_back();
    return {std::move(body), last + 1};
}

// Here the later lines set their own indent: the smallest among the nonblank ones is removed from
// all. Indents of 4 and 6 leave 0 and 2, whatever `column` was.
LineList collect_rst_body_lines(const LineList& lines, std::size_t index, std::size_t end, std::size_t column) {
    LineList body;
    if (index < lines.size()) {
        const std::string_view first = drop_chars(lines[index], column);
        if (!trim(first).empty()) body.push_back(trim_start(first));
    }
    end = std::min(end, lines.size());
    std::size_t common = std::string_view::npos;
    for (std::size_t i = index + 1; i < end; ++i) {
        if (is_blank_rst_line(lines[i])) continue;
        // Counting stops at `common`, so it can only shrink; the starting npos lets the first
        // nonblank line be counted in full.
        std::size_t spaces = 0;
        while (spaces < common && spaces < lines[i].size() && lines[i][spaces] == ' ') ++spaces;
        common = spaces;
    }
    if (common == std::string_view::npos) common = 0;
    for (std::size_t i = index + 1; i < end; ++i)
        body.push_back(is_blank_rst_line(lines[i]) ? std::string_view() : strip_rst_indent(lines[i], common));
    while (!body.empty() && body.back().empty()) body.pop_back();
    return body;
}

}  // namespace varne::rst
