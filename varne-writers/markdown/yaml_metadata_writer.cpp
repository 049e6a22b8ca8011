// The YAML metadata block that opens standalone Markdown output: every metadata entry in key
// order, values holding inline or block content rendered as Markdown first.
#include <string>
#include <string_view>

#include "varne-core/stack_runner.h"
#include "varne-writers/markdown/markdown_writer.h"

namespace varne {

namespace {

// Turns a metadata map into YAML text between two "---" lines. The walk starts at depth 0 with one
// map entry per key; the map entry and list item functions then call each other for nested maps
// and lists, appending to one shared output string and passing the depth down as indentation.
// Text, inline and block values first go through the given writer, and the resulting text becomes
// a plain scalar, a double-quoted scalar or a "|" block scalar depending on its characters and
// line feeds. A failed rendering stops the walk and is handed up, and the partly filled string is
// dropped at the top.
void append_indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

// Takes an unsigned char so that the bytes of multi-byte UTF-8 characters, negative where char is
// signed, don't pass the "< 0x20" test.
bool is_control(unsigned char c) noexcept { return c < 0x20 || c == 0x7F; }

// Controls other than tab cannot stand in a plain scalar or a block scalar line: YAML reads a
// carriage return as a line end and rejects the rest.
bool has_control_other_than_tab(std::string_view text) noexcept {
    for (char c : text) {
        if (c != '\t' && is_control(static_cast<unsigned char>(c))) return true;
    }
    return false;
}

// Matches without regard to ASCII case, so "True" and "NO" count too. The length test skips the
// copy for longer texts: the longest word in the list, "false", has five characters.
bool is_yaml_keyword(std::string_view text) {
    if (text.size() > 5) return false;
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // "y" and "n" are booleans to YAML 1.1 readers as well.
    return lower == "no" || lower == "on" || lower == "yes" || lower == "off" || lower == "true" ||
           lower == "null" || lower == "false" || lower == "y" || lower == "n";
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A YAML number that a reader would rewrite in its own form ("1.50" as 1.5, "007" as 7,
// "0x1F" as 31). Plain digits without a leading zero come back as written and stay plain.
bool is_rewritten_number(std::string_view text) noexcept {
    std::size_t i = 0;
    // A bare "0x" is too short for this branch; it falls through to the decimal scan, which stops
    // at the "x" and answers false.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o')) {
        for (i = 2; i < text.size(); ++i) {
            const char c = text[i];
            if (!(is_digit(c) || (text[1] == 'x' && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))))) return false;
        }
        return true;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t int_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    const std::size_t int_digits = i - int_start;
    if (int_digits == 0) return false;
    // A pure integer counts as rewritten only with a sign or a leading zero: "+12" and "007" give
    // true, "12" and a single "0" give false.
    if (i == text.size()) return int_start > 0 || (int_digits > 1 && text[int_start] == '0');
    if (text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t exp_start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        // An exponent mark without digits is no number, so "1e" stays plain while "1e5" is quoted.
        if (i == exp_start) return false;
    }
    // Anything left over means ordinary text: "1.2.3" stops at the second dot and gives false.
    return i == text.size();
}

// Decides for keys and values alike whether the text can stand bare. Quoting too often costs only
// looks, while quoting too rarely changes what a reader gets back, so some tests are broader than
// YAML demands.
bool needs_quotes(std::string_view text) {
    // A bare empty value would read back as null.
    if (text.empty()) return true;
    const char first = text.front();
    const char last = text.back();
    // YAML strips blanks around a plain scalar, so they survive only inside quotes.
    if (first == ' ' || last == ' ' || first == '\t' || last == '\t') return true;
    // Any colon leads to quotes, even one inside a word such as "10:30", which covers the "key:
    // value" form without looking at what follows.
    if (text.find(':') != std::string_view::npos) return true;
    // A "#" after a space starts a comment and would cut the value off there.
    if (text.find(" #") != std::string_view::npos) return true;
    // These characters have a meaning of their own at the start of a YAML value. The "-" here also
    // catches negative numbers before the number test sees them.
    if (std::string_view("-?,[]{}#&*!|>'\"%@`").find(first) != std::string_view::npos) return true;
    // "~" is YAML's null.
    if (text == "~") return true;
    if (is_rewritten_number(text)) return true;
    // A line feed is a control too, so multi-line text that reaches this point is quoted.
    if (has_control_other_than_tab(text)) return true;
    return is_yaml_keyword(text);
}

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('"');
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default:
                // Tabs and bytes from 0x80 up go out unchanged, which keeps UTF-8 text readable.
                // Other controls become two hex digits: 0x1B is written as \x1B.
                if (c != '\t' && is_control(u)) {
                    out += "\\x";
                    out.push_back(kHex[u >> 4]);
                    out.push_back(kHex[u & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// The lines of a block scalar, each behind `indent` and two spaces; empty lines bare.
void yaml_block_scalar_lines(std::string& out, std::size_t indent, std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // Drops the carriage return of a CR LF pair, so the block has plain line feeds throughout.
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) {
            out.append(indent + 2, ' ');
            out += line;
        }
        out.push_back('\n');
        // For the last line this moves past the end of the text, which ends the loop.
        pos = end + 1;
    }
}

// "|" and, when the first non-empty line starts with a space, the indentation of the content
// (YAML would otherwise take that line's extra spaces for the indentation).
void append_block_scalar_header(std::string& out, std::string_view text, std::size_t relative_indent) {
    out.push_back('|');
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == '\n') ++pos;
    if (pos < text.size() && text[pos] == ' ') out += std::to_string(relative_indent);
    out.push_back('\n');
}

// A key: written as it is unless YAML would read it otherwise.
void append_key(std::string& out, std::string_view key) {
    if (needs_quotes(key)) {
        append_quoted(out, key);
    } else {
        out += key;
    }
}

// A block scalar has no escapes, so a control that can't stand literally rules it out. A carriage
// return passes only directly before a line feed, where yaml_block_scalar_lines removes it. The
// empty text fits.
bool fits_block_scalar(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u == '\n' || u == '\t') continue;
        if (u == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (is_control(u)) return false;
    }
    return true;
}

void yaml_scalar_entry(std::string& out, std::size_t depth, std::string_view key, std::string_view text) {
    append_indent(out, depth);
    append_key(out, key);
    // Text that has line feeds but doesn't fit a block scalar goes on to yaml_scalar, which quotes
    // it and writes each line feed as \n.
    if (text.find('\n') != std::string_view::npos && fits_block_scalar(text)) {
        out += ": ";
        append_block_scalar_header(out, text, 2);
        yaml_block_scalar_lines(out, depth * 2, text);
        return;
    }
    out += ": ";
    out += yaml_scalar(text);
    out.push_back('\n');
}

void yaml_list_item_scalar(std::string& out, std::size_t depth, std::string_view text) {
    append_indent(out, depth);
    if (text.find('\n') != std::string_view::npos && fits_block_scalar(text)) {
        out += "- ";
        append_block_scalar_header(out, text, 4);
        // The base is two columns deeper than for a map entry, so content starts at depth * 2 + 4,
        // in step with the 4 given to the header.
        yaml_block_scalar_lines(out, depth * 2 + 2, text);
        return;
    }
    out += "- ";
    out += yaml_scalar(text);
    out.push_back('\n');
}

// Takes text, inline and block values only; the callers deal with maps, lists and booleans
// themselves. Plain text is wrapped as a single inline so that it goes through the same writer
// operation as inline content.
Result<std::string> render_value(const Writer& writer, const MetaValue& value, const WriterOptions& options) {
    if (const auto* text = value.get_if<MetaValue::Text>()) {
        Inlines one;
        one.emplace_back(Inline::Text{text->value});
        return writer.write_inlines(one, options);
    }
    if (const auto* inlines = value.get_if<MetaValue::Inlines>()) return writer.write_inlines(inlines->value, options);
    return writer.write_blocks(value.as<MetaValue::Blocks>().value, options);
}

Status yaml_list_item(std::string& out, const MetaValue& value, std::size_t depth, const Writer& writer,
                      const WriterOptions& options);

Status yaml_map_entry(std::string& out, std::string_view key, const MetaValue& value, std::size_t depth,
                      const Writer& writer, const WriterOptions& options) {
    // Recursion goes as deep as the metadata is nested, so each level runs under the stack guard.
    return with_stack_guard([&]() -> Status {
        switch (value.kind()) {
            case MetaValue::Kind::Map: {
                const Metadata& map = *value.as<MetaValue::Map>().value;
                append_indent(out, depth);
                append_key(out, key);
                // An empty map written as nothing would read back as null.
                out += map.empty() ? ": {}\n" : ":\n";
                for (const auto& [k, v] : map) {
                    Status s = yaml_map_entry(out, k, v, depth + 1, writer, options);
                    if (!s) return s;
                }
                return Unit{};
            }
            case MetaValue::Kind::List: {
                const auto& list = value.as<MetaValue::List>().value;
                append_indent(out, depth);
                append_key(out, key);
                out += list.empty() ? ": []\n" : ":\n";
                // Items stay at the key's own depth, as YAML allows a list's dashes in the column
                // of its key: key k with one true item gives "k:" and then "- true".
                for (const MetaValue& item : list) {
                    Status s = yaml_list_item(out, item, depth, writer, options);
                    if (!s) return s;
                }
                return Unit{};
            }
            case MetaValue::Kind::Bool:
                append_indent(out, depth);
                append_key(out, key);
                out += value.as<MetaValue::Bool>().value ? ": true\n" : ": false\n";
                return Unit{};
            case MetaValue::Kind::Text:
            case MetaValue::Kind::Inlines: {
                Result<std::string> text = render_value(writer, value, options);
                if (!text) return std::move(text).error();
                yaml_scalar_entry(out, depth, key, *text);
                return Unit{};
            }
            case MetaValue::Kind::Blocks: {
                Result<std::string> text = render_value(writer, value, options);
                if (!text) return std::move(text).error();
                // Block content takes the "|" form even when it is a single line, unlike inline
                // content. Only a control that can't stand there sends it to the scalar path,
                // where it ends up quoted.
                if (!fits_block_scalar(*text)) {
                    yaml_scalar_entry(out, depth, key, *text);
                    return Unit{};
                }
                append_indent(out, depth);
                append_key(out, key);
                out += ": ";
                append_block_scalar_header(out, *text, 2);
                yaml_block_scalar_lines(out, depth * 2, *text);
                return Unit{};
            }
        }
        return Unit{};
    });
}

Status yaml_list_item(std::string& out, const MetaValue& value, std::size_t depth, const Writer& writer,
                      const WriterOptions& options) {
    return with_stack_guard([&]() -> Status {
        switch (value.kind()) {
            case MetaValue::Kind::Map: {
                const Metadata& map = *value.as<MetaValue::Map>().value;
                append_indent(out, depth);
                // The dash stands alone on its line and the entries follow one level deeper, which
                // makes them the content of this item.
                out += map.empty() ? "- {}\n" : "-\n";
                for (const auto& [k, v] : map) {
                    Status s = yaml_map_entry(out, k, v, depth + 1, writer, options);
                    if (!s) return s;
                }
                return Unit{};
            }
            case MetaValue::Kind::List: {
                const auto& list = value.as<MetaValue::List>().value;
                append_indent(out, depth);
                out += list.empty() ? "- []\n" : "-\n";
                for (const MetaValue& item : list) {
                    // The inner items need the extra depth: at the same depth their dashes would
                    // read as further items of the outer list.
                    Status s = yaml_list_item(out, item, depth + 1, writer, options);
                    if (!s) return s;
                }
                return Unit{};
            }
            case MetaValue::Kind::Bool:
                append_indent(out, depth);
                out += value.as<MetaValue::Bool>().value ? "- true\n" : "- false\n";
                return Unit{};
            case MetaValue::Kind::Text:
            case MetaValue::Kind::Inlines: {
                Result<std::string> text = render_value(writer, value, options);
                if (!text) return std::move(text).error();
                yaml_list_item_scalar(out, depth, *text);
                return Unit{};
            }
            case MetaValue::Kind::Blocks: {
                Result<std::string> text = render_value(writer, value, options);
                if (!text) return std::move(text).error();
                if (!fits_block_scalar(*text)) {
                    yaml_list_item_scalar(out, depth, *text);
                    return Unit{};
                }
                append_indent(out, depth);
                out += "- ";
                append_block_scalar_header(out, *text, 4);
                yaml_block_scalar_lines(out, depth * 2 + 2, *text);
                return Unit{};
            }
        }
        return Unit{};
    });
}

}  // namespace

// Also takes text with line feeds, which comes back quoted on one line.
std::string yaml_scalar(std::string_view text) {
    if (!needs_quotes(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 2);
    append_quoted(out, text);
    return out;
}

Result<std::optional<std::string>> render_yaml_metadata(const Writer& writer, const Metadata& meta,
                                                        const WriterOptions& options) {
    // Empty metadata is a success without a value, which callers can tell apart from a failed
    // rendering.
    if (meta.empty()) return std::optional<std::string>{};
    std::string out = "---\n";
    for (const auto& [key, value] : meta) {
        Status s = yaml_map_entry(out, key, value, 0, writer, options);
        if (!s) return std::move(s).error();
    }
    // Every entry ends with a line feed, so the closing marker starts a line of its own.
    out += "---";
    return std::optional<std::string>(std::move(out));
}

}  // namespace varne
