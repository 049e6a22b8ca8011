/*
 * Reads a braced attribute block item by item into an Attr and reports the position just past the
 * closing brace. Identifiers, classes and unquoted values all go through the same word reader, so
 * they end at the same characters. One malformed item, or a missing brace, rejects the whole block
 * and drops what was collected.
 */
#include "varne-readers/commonmark/attribute_blocks.h"

namespace varne {

namespace {

// Inside a block only these three separate items; CR and non-ASCII white space are text.
bool is_attribute_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n';
}

bool is_continuation_byte(char c) noexcept {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::pair<std::string_view, std::size_t> read_attribute_word(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    while (end < text.size() && !is_attribute_space(text[end]) && text[end] != '}') ++end;
    // substr throws when it starts past the end, so such a position gives an empty word instead.
    if (pos > text.size()) return {{}, pos};
    return {text.substr(pos, end - pos), end};
}

std::optional<std::pair<Attr, std::size_t>> parse_attribute_block(std::string_view text, std::size_t start,
                                                                  int identifier_replaces) {
    if (start >= text.size() || is_continuation_byte(text[start]) || text[start] != '{') return std::nullopt;
    Attr attr;
    std::size_t pos = start + 1;
    for (;;) {
        while (pos < text.size() && is_attribute_space(text[pos])) ++pos;
        if (pos >= text.size()) return std::nullopt;
        const char c = text[pos];
        if (c == '}') return std::pair<Attr, std::size_t>{std::move(attr), pos + 1};
        if (c == '#' || c == '.') {
            // Only white space or "}" ends the word, so "{#a.b}" gives the identifier "a.b" and no
            // class.
            auto [word, end] = read_attribute_word(text, pos + 1);
            if (word.empty()) return std::nullopt;
            if (c == '.') {
                attr.classes.emplace_back(word);
            } else if (identifier_replaces != 0 || attr.identifier.empty()) {
                // For "{#a #b}" a value of 0 keeps "a" and 1 ends with "b".
                attr.identifier = word;
            }
            pos = end;
            continue;
        }
        std::size_t key_end = pos;
        while (key_end < text.size() && !is_attribute_space(text[key_end]) && text[key_end] != '=' &&
               text[key_end] != '}')
            ++key_end;
        // A bare word as in "{foo}" and an empty key as in "{=v}" both reject the block.
        if (key_end == pos || key_end >= text.size() || text[key_end] != '=') return std::nullopt;
        SmallString key(text.substr(pos, key_end - pos));
        pos = key_end + 1;
        SmallString value;
        if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
            const char quote = text[pos++];
            bool closed = false;
            while (pos < text.size()) {
                char v = text[pos];
                if (v == quote) {
                    ++pos;
                    closed = true;
                    break;
                }
                // The backslash is dropped and the next byte taken literally, so an escaped quote
                // does not close the value.
                if (v == '\\' && pos + 1 < text.size()) {
                    value.push_back(text[pos + 1]);
                    pos += 2;
                    continue;
                }
                value.push_back(v);
                ++pos;
            }
            if (!closed) return std::nullopt;
        } else {
            // An empty word is accepted here: "{k=}" gives k an empty value.
            auto [word, end] = read_attribute_word(text, pos);
            value = word;
            pos = end;
        }
        attr.attributes.emplace_back(std::move(key), std::move(value));
    }
}

}  // namespace varne
