// Attribute blocks: identifiers, classes and key/value pairs between braces.
#include "varne-readers/markdown/attribute_blocks.h"

namespace varne {
namespace {

// Inside a block only these three separate items; CR and non-ASCII white space are text.
bool is_attribute_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n'; }

// A run up to white space, "}" or the end, possibly empty.
std::size_t word_end(std::string_view text, std::size_t pos) noexcept {
    while (pos < text.size() && !is_attribute_space(text[pos]) && text[pos] != '}') ++pos;
    // Equal to the `pos` passed in when the run is empty: a failure after "#" or ".", but a valid
    // empty value after "=".
    return pos;
}

}  // namespace

// Each turn of the loop reads one item or the closing brace. `attr` is local until "}" is met, so
// a failed scan never hands out a half-filled Attr.
AttributeBlockScan scan_attribute_block(std::string_view text, std::size_t start, bool replace_identifier) {
    AttributeBlockScan result;
    result.stop = start;
    if (start >= text.size() || text[start] != '{') return result;
    Attr attr;
    std::size_t pos = start + 1;
    // Leaves `block` empty and records how far reading got. The move is spelled out because a
    // captured variable is not moved from implicitly.
    auto fail = [&](std::size_t at) {
        result.stop = at;
        return std::move(result);
    };
    for (;;) {
        while (pos < text.size() && is_attribute_space(text[pos])) ++pos;
        if (pos >= text.size()) return fail(pos);
        const char c = text[pos];
        // Also reached at once for "{}", which succeeds with an empty Attr.
        if (c == '}') {
            result.block.emplace(std::move(attr), pos + 1);
            result.stop = pos + 1;
            return result;
        }
        if (c == '#' || c == '.') {
            const std::size_t end = word_end(text, pos + 1);
            if (end == pos + 1) return fail(end);
            std::string_view word = text.substr(pos + 1, end - pos - 1);
            if (c == '.') {
                attr.classes.emplace_back(word);
            } else if (replace_identifier || attr.identifier.empty()) {
                // When the first identifier stays, a later one is still read and skipped, so "{#a
                // #b .c}" gives "a" and the class "c".
                attr.identifier = word;
            }
            pos = end;
            continue;
        }
        std::size_t key_end = pos;
        while (key_end < text.size() && !is_attribute_space(text[key_end]) && text[key_end] != '=' &&
               text[key_end] != '}')
            ++key_end;
        // The "=" must touch the key: "{key}" stops at the brace, position 4, "{a =1}" at the
        // space, and "{=x}" has no key at all.
        if (key_end == pos || key_end >= text.size() || text[key_end] != '=') return fail(key_end);
        SmallString key(text.substr(pos, key_end - pos));
        pos = key_end + 1;
        SmallString value;
        if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
            const char quote = text[pos++];
            bool closed = false;
            std::size_t run = pos;  // start of the piece not yet copied
            while (pos < text.size()) {
                const char v = text[pos];
                if (v == quote) {
                    value.append(text.substr(run, pos - run));
                    ++pos;
                    closed = true;
                    break;
                }
                if (v == '\\') {
                    // Copies what came before the backslash and drops the backslash itself. The
                    // scan then resumes after the escaped character, so an escaped quote does not
                    // close the value: "a\"b" in quotes is built from three pieces, a, the quote
                    // and b.
                    value.append(text.substr(run, pos - run));
                    if (pos + 1 >= text.size()) {
                        // A backslash as the last byte has nothing to escape; the value stays
                        // unclosed and the scan fails at the end of the text.
                        pos = text.size();
                        run = pos;
                        break;
                    }
                    // The escaped character alone, whole when it is not ASCII.
                    std::size_t next = pos + 2;
                    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
                    value.append(text.substr(pos + 1, next - pos - 1));
                    pos = next;
                    run = pos;
                    continue;
                }
                ++pos;
            }
            if (!closed) return fail(pos);
        } else {
            // Quotes and "=" are ordinary characters here: "a=b=c" has the value "b=c", and "{a=}"
            // an empty one.
            const std::size_t end = word_end(text, pos);
            value = text.substr(pos, end - pos);
            pos = end;
        }
        // Repeated keys are all kept, in order, and a key named "class" or "id" gets no special
        // treatment.
        attr.attributes.emplace_back(std::move(key), std::move(value));
    }
}

std::optional<std::pair<Attr, std::size_t>> parse_attribute_block(std::string_view text, std::size_t start,
                                                                  int identifier_replaces) {
    return scan_attribute_block(text, start, identifier_replaces != 0).block;
}

}  // namespace varne
