// The element-tree reader of syntax definitions: entity expansion, a small streaming tokenizer
// with the leniency the definitions need, and reference resolution.
#include "varne-highlight/definition_xml.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "varne-core/unicode.h"

namespace varne {

namespace {

// Entity values that refer to other entities are expanded this many levels deep; deeper (or
// self-referring) references stay as written.
constexpr int kMaxEntityPasses = 16;

// Byte length of the Unicode white-space character at `i`, or 0 when there is none.
std::size_t white_space_at(std::string_view s, std::size_t i) noexcept {
    // Reads `s[i]` without a bounds check, so callers must make sure that `i` is below `s.size()`.
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) return unicode::is_white_space(byte) ? 1 : 0;
    const unicode::Decoded d = unicode::decode_utf8(s, i);
    return unicode::is_white_space(d.code_point) ? d.length : 0;
}

// Advances by whole characters, so a position on a character boundary stays on one. Returns
// `s.size()` when only white space is left, which callers must test before reading a byte.
std::size_t skip_white_space(std::string_view s, std::size_t i) noexcept {
    while (i < s.size()) {
        const std::size_t len = white_space_at(s, i);
        if (len == 0) break;
        i += len;
    }
    return i;
}

// Finds the next ';' at or after `from`, remembering the last answer so that a text with many
// '&' and few ';' is scanned once.
class SemicolonFinder {
public:
    explicit SemicolonFinder(std::string_view s) : s_(s) {}
    // `from` never decreases between calls.
    std::size_t next(std::size_t from) {
        // A remembered position still holds while it is not before `from`. A remembered npos is
        // final, because `from` only grows; searching again would scan the rest of the text for
        // every '&'.
        if (!searched_ || (found_ != std::string_view::npos && found_ < from)) {
            found_ = s_.find(';', from);
            searched_ = true;
        }
        return found_;
    }

private:
    std::string_view s_;
    std::size_t found_ = std::string_view::npos;
    bool searched_ = false;
};

// The code point of a numeric reference body ("#65", "#x41", "#x+41"), when it is one.
std::optional<char32_t> numeric_reference(std::string_view body) {
    // The size test makes `body[1]` readable below and turns away a bare "#".
    if (body.size() < 2 || body[0] != '#') return std::nullopt;
    std::size_t i = 1;
    unsigned base = 10;
    if (body[i] == 'x' || body[i] == 'X') {
        base = 16;
        ++i;
    }
    if (i < body.size() && body[i] == '+') ++i;
    // "#x", "#+" and "#x+" end here: a prefix without digits is no reference.
    if (i >= body.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; i < body.size(); ++i) {
        const char c = body[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // For "#x41" the value goes 4, then 4 * 16 + 1 = 65, which is 'A'.
        value = value * base + digit;
        // Checked after every digit, so `value` cannot wrap around however many digits follow.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    // Surrogates are no scalar values and have no UTF-8 form: "#xD800" is refused and the
    // reference stays as written.
    if (value > unicode::kMaxCodePoint || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(value);
}

// The replacement of a predefined or numeric reference body, appended to `out`.
bool append_reference(std::string& out, std::string_view body) {
    if (body == "amp") {
        out += '&';
    } else if (body == "lt") {
        out += '<';
    } else if (body == "gt") {
        out += '>';
    } else if (body == "quot") {
        out += '"';
    } else if (body == "apos") {
        out += '\'';
    } else if (const auto cp = numeric_reference(body)) {
        unicode::append_utf8(out, *cp);
    } else {
        // Nothing has been appended at this point, so the caller can still write the '&'
        // literally.
        return false;
    }
    return true;
}

using EntityMap = std::map<std::string, std::string, std::less<>>;

// Searches the raw text rather than parsed markup, so a declaration inside a comment counts too.
// When a name is declared twice, the later value replaces the earlier one.
EntityMap collect_entities(std::string_view text) {
    EntityMap entities;
    constexpr std::string_view kDecl = "<!ENTITY";
    std::size_t at = text.find(kDecl);
    while (at != std::string_view::npos) {
        // The search resumes right after the keyword, not after the value, so a declaration that
        // turns out malformed cannot hide the ones behind it.
        const std::size_t next_search = at + kDecl.size();
        std::size_t i = skip_white_space(text, next_search);
        const std::size_t name_start = i;
        while (i < text.size() && white_space_at(text, i) == 0) ++i;
        const std::string_view name = text.substr(name_start, i - name_start);
        i = skip_white_space(text, i);
        // Only the form name-then-quoted-value is taken. In `<!ENTITY % x "y">` the name read is
        // "%" and the next character is no quote, so it is skipped, as is a SYSTEM declaration.
        if (!name.empty() && i < text.size() && (text[i] == '"' || text[i] == '\'')) {
            const std::size_t close = text.find(text[i], i + 1);
            if (close != std::string_view::npos) {
                // The value is kept raw; references inside it are left for the passes of
                // expand_entities.
                entities.insert_or_assign(std::string(name), std::string(text.substr(i + 1, close - i - 1)));
            }
        }
        at = text.find(kDecl, next_search);
    }
    return entities;
}

// One substitution pass; returns whether anything was replaced.
bool substitute_entities_once(std::string_view text, const EntityMap& entities, std::string& out) {
    // `out` is overwritten while `text` is read, so the two must not share storage.
    out.clear();
    out.reserve(text.size());
    SemicolonFinder semicolons(text);
    bool replaced = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        const std::size_t semi = semicolons.next(amp + 1);
        if (semi != std::string_view::npos) {
            // The key is everything up to the next ';'. In "&a &b;" the first key is "a &b", which
            // no entity has, so that '&' is copied alone and the search goes on to find "b".
            const auto it = entities.find(text.substr(amp + 1, semi - amp - 1));
            if (it != entities.end()) {
                // The value is copied without being looked at again; entities it refers to wait
                // for the next pass.
                out += it->second;
                replaced = true;
                i = semi + 1;
                continue;
            }
        }
        // References that name no declared entity, "&amp;" among them usually, pass through
        // unchanged for resolve_xml_references to handle after tokenizing.
        out += '&';
        i = amp + 1;
    }
    return replaced;
}

// Works on the whole text before tokenizing, so an entity value may contain markup, and references
// inside CDATA sections and comments are replaced as well.
std::string expand_entities(std::string_view text) {
    const EntityMap entities = collect_entities(text);
    std::string current(text);
    if (entities.empty()) return current;
    std::string next;
    // With a = "&b;" and b = "x", the first pass turns "&a;" into "&b;", the second gives "x", and
    // the third replaces nothing and ends the loop. A self-referring entity replaces something
    // each time and is stopped by the limit.
    for (int pass = 0; pass < kMaxEntityPasses; ++pass) {
        const bool replaced = substitute_entities_once(current, entities, next);
        // `next` is a full copy even when nothing was replaced, so `current` holds the latest text
        // either way, and both buffers are reused.
        current.swap(next);
        if (!replaced) break;
    }
    return current;
}

// Offsets count bytes of the entity-expanded text, so they can differ from positions in the text
// as given.
std::string byte_offset_text(std::size_t offset) {
    std::string out = " at byte ";
    out += std::to_string(offset);
    return out;
}

// The tokenizer and tree builder over the entity-expanded text.
class Reader {
public:
    // Keeps only a view: the text must outlive the reader.
    explicit Reader(std::string_view s) : s_(s) {}

    std::optional<DefinitionXmlError> run() {
        stack_.emplace_back();  // the synthetic document element
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        while (pos_ < s_.size()) {
            std::optional<DefinitionXmlError> error;
            // The longer openers are tested before "<!", which would otherwise take comments and
            // CDATA sections as declarations. Each handler either returns an error or moves `pos_`
            // forward, so the loop ends.
            if (s_[pos_] != '<')
                error = character_data();
            else if (starts("<!--"))
                error = comment();
            else if (starts("<![CDATA["))
                error = cdata();
            else if (starts("<!"))
                error = declaration();
            else if (starts("<?"))
                error = processing_instruction();
            else if (starts("</"))
                error = end_tag();
            else
                error = start_tag();
            if (error) return error;
        }
        // Elements still open are no error. They stay on the stack without ever joining their
        // parent's children, so they and everything in them are lost.
        return std::nullopt;
    }

    // Valid only after run(), which creates the front entry, and only once, since the children are
    // moved out.
    std::vector<DefinitionElement> take_top_level() { return std::move(stack_.front().children); }

private:
    bool starts(std::string_view prefix) const { return s_.substr(pos_, prefix.size()) == prefix; }

    static DefinitionXmlError fail(std::string_view what, std::size_t offset) {
        std::string message(what);
        message += byte_offset_text(offset);
        return {std::move(message)};
    }

    std::optional<DefinitionXmlError> character_data() {
        std::size_t end = s_.find('<', pos_);
        if (end == std::string_view::npos) end = s_.size();
        const std::string_view chunk = s_.substr(pos_, end - pos_);
        // Every '&' must be closed by ';' before the next '&' (or the '<' that ends the chunk).
        for (std::size_t amp = chunk.find('&'); amp != std::string_view::npos;) {
            // Only the presence of the ';' matters, not the name: "a & b; c" passes and keeps its
            // '&', while "a && b;" fails at the first '&'.
            const std::size_t stop = chunk.find_first_of(";&", amp + 1);
            if (stop == std::string_view::npos || chunk[stop] != ';')
                return fail("'&' without a closing ';' in character data", pos_ + amp);
            amp = chunk.find('&', stop + 1);
        }
        // Appends, because child elements, comments and CDATA sections split an element's text
        // into several chunks. Text outside any element lands in the synthetic element and is not
        // returned.
        stack_.back().text += resolve_xml_references(chunk);
        pos_ = end;
        return std::nullopt;
    }

    std::optional<DefinitionXmlError> comment() {
        // Starts behind the opener so that its own dashes cannot close it: "<!-->" is still open.
        const std::size_t end = s_.find("-->", pos_ + 4);
        if (end == std::string_view::npos) return fail("unclosed comment", pos_);
        pos_ = end + 3;
        return std::nullopt;
    }

    std::optional<DefinitionXmlError> cdata() {
        const std::size_t start = pos_ + 9;
        const std::size_t end = s_.find("]]>", start);
        if (end == std::string_view::npos) return fail("unclosed CDATA section", pos_);
        // No reference resolution here: "&amp;" in a CDATA section stays five characters.
        stack_.back().text.append(s_.substr(start, end - start));
        pos_ = end + 3;
        return std::nullopt;
    }

    std::optional<DefinitionXmlError> processing_instruction() {
        const std::size_t end = s_.find("?>", pos_ + 2);
        if (end == std::string_view::npos) return fail("unclosed processing instruction", pos_);
        pos_ = end + 2;
        return std::nullopt;
    }

    // Skips a quoted literal starting at `i`; npos when it is not closed.
    std::size_t skip_quoted(std::size_t i) const {
        // `s_[i]` must be the opening quote; the other kind of quote may appear inside. The result
        // is the index just past the closing one.
        const std::size_t close = s_.find(s_[i], i + 1);
        return close == std::string_view::npos ? close : close + 1;
    }

    // A document type declaration (with its internal subset) or another "<!" declaration.
    std::optional<DefinitionXmlError> declaration() {
        const std::size_t start = pos_;
        std::size_t i = pos_ + 2;
        bool in_subset = false;
        while (i < s_.size()) {
            const char c = s_[i];
            if (c == '"' || c == '\'') {
                i = skip_quoted(i);
                if (i == std::string_view::npos) break;
            } else if (!in_subset && c == '[') {
                in_subset = true;
                ++i;
            } else if (in_subset && c == ']') {
                in_subset = false;
                ++i;
            } else if (in_subset && s_.substr(i, 4) == "<!--") {
                // Comments are skipped before the general '<' case, since an apostrophe in one
                // would otherwise be taken as the start of a literal.
                const std::size_t end = s_.find("-->", i + 4);
                if (end == std::string_view::npos) break;
                i = end + 3;
            } else if (in_subset && c == '<') {
                // A markup declaration of the subset: up to its '>', quoted literals skipped.
                ++i;
                while (i < s_.size() && s_[i] != '>') {
                    if (s_[i] == '"' || s_[i] == '\'') {
                        i = skip_quoted(i);
                        if (i == std::string_view::npos) break;
                    } else {
                        ++i;
                    }
                }
                // The break above leaves only the inner loop, so an unclosed literal has to be
                // caught again here before `i` is used.
                if (i == std::string_view::npos || i >= s_.size()) break;
                ++i;
            } else if (!in_subset && c == '>') {
                // In `<!DOCTYPE d [<!ENTITY a "x">]>` the inner loop consumes the first '>', ']'
                // ends the subset, and only the last '>' arrives here.
                pos_ = i + 1;
                return std::nullopt;
            } else {
                ++i;
            }
        }
        return fail("unclosed declaration", start);
    }

    std::optional<DefinitionXmlError> end_tag() {
        const std::size_t start = pos_;
        const std::size_t end = s_.find('>', pos_ + 2);
        if (end == std::string_view::npos) return fail("unclosed end tag", start);
        // White space is allowed after the name but not before it: "</a >" closes "a", "</ a>"
        // does not.
        const std::string_view name = unicode::trim_white_space_end(s_.substr(pos_ + 2, end - pos_ - 2));
        // Must come before the name comparison: the synthetic element has an empty name, so "</>"
        // would match it and pop the last entry.
        if (stack_.size() == 1) return fail("end tag without an open element", start);
        if (name != stack_.back().name) return fail("end tag does not match the open element", start);
        DefinitionElement closed = std::move(stack_.back());
        stack_.pop_back();
        // An element joins its parent only when it closes, by which time its own children are
        // complete.
        stack_.back().children.push_back(std::move(closed));
        pos_ = end + 1;
        return std::nullopt;
    }

    static bool ends_name(char c) { return c == '/' || c == '>'; }
    static bool ends_attribute_name(char c) { return c == '=' || c == '/' || c == '>' || c == '"' || c == '\''; }

    std::optional<DefinitionXmlError> start_tag() {
        const std::size_t start = pos_;
        std::size_t i = pos_ + 1;
        while (i < s_.size() && !ends_name(s_[i]) && white_space_at(s_, i) == 0) ++i;
        // Catches "<>" and "< a>", where no name follows the '<' directly.
        if (i == pos_ + 1) return fail("malformed tag", start);
        DefinitionElement element;
        element.name.assign(s_.substr(pos_ + 1, i - pos_ - 1));
        while (true) {
            i = skip_white_space(s_, i);
            if (i >= s_.size()) return fail("unclosed tag", start);
            const char c = s_[i];
            if (c == '>') {
                stack_.push_back(std::move(element));
                pos_ = i + 1;
                return std::nullopt;
            }
            if (c == '/') {
                if (i + 1 < s_.size() && s_[i + 1] == '>') {
                    // A self-closing element never goes on the stack, so no end tag is expected
                    // for it.
                    stack_.back().children.push_back(std::move(element));
                    pos_ = i + 2;
                    return std::nullopt;
                }
                ++i;  // a stray '/': malformed, skipped
                continue;
            }
            if (c == '"' || c == '\'') {  // a value without a name: skipped
                i = skip_quoted(i);
                if (i == std::string_view::npos) return fail("unclosed tag", start);
                continue;
            }
            if (c == '=') {  // no name: skipped
                ++i;
                continue;
            }
            // `c` is neither white space nor one of the characters handled above, so the name has
            // at least one character and the loop advances.
            const std::size_t name_start = i;
            while (i < s_.size() && !ends_attribute_name(s_[i]) && white_space_at(s_, i) == 0) ++i;
            const std::string_view name = s_.substr(name_start, i - name_start);
            i = skip_white_space(s_, i);
            // `i` already stands on the next piece: in `<a b c="1">`, "b" is dropped and the next
            // turn reads "c".
            if (i >= s_.size() || s_[i] != '=') continue;  // a name without a value: skipped
            i = skip_white_space(s_, i + 1);
            if (i >= s_.size()) return fail("unclosed tag", start);
            if (s_[i] != '"' && s_[i] != '\'') {
                // An unquoted value: skipped up to white space or the end of the tag.
                while (i < s_.size() && s_[i] != '>' && s_.substr(i, 2) != "/>" && white_space_at(s_, i) == 0) ++i;
                continue;
            }
            const std::size_t value_end = skip_quoted(i);
            if (value_end == std::string_view::npos) return fail("unclosed tag", start);
            // `value_end` is one past the closing quote, so both quotes are subtracted: for `"ab"`
            // at 10 it is 14, and 14 - 10 - 2 = 2 bytes.
            const std::string_view raw = s_.substr(i + 1, value_end - i - 2);
            if (element.attributes.find(name) == element.attributes.end())
                element.attributes.emplace(std::string(name), resolve_xml_references(raw));
            i = value_end;
        }
    }

    std::string_view s_;
    // Handlers move this only on success; on failure it still marks where the broken construct
    // begins.
    std::size_t pos_ = 0;
    // The open elements, outermost first, above the synthetic one at the front, which is never
    // popped.
    std::vector<DefinitionElement> stack_;
};

}  // namespace

std::string resolve_xml_references(std::string_view text) {
    std::size_t amp = text.find('&');
    if (amp == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    SemicolonFinder semicolons(text);
    std::size_t i = 0;
    while (amp != std::string_view::npos) {
        out.append(text.substr(i, amp - i));
        const std::size_t semi = semicolons.next(amp + 1);
        // "&;" has an empty body and is kept as written.
        if (semi != std::string_view::npos && semi > amp + 1 &&
            append_reference(out, text.substr(amp + 1, semi - amp - 1))) {
            // Continues behind the reference, so replaced text is not resolved twice: "&amp;lt;"
            // becomes "&lt;", not "<".
            i = semi + 1;
        } else {
            out += '&';
            // Steps over the '&' alone, so a reference further on is still found: "&x &amp;"
            // becomes "&x &".
            i = amp + 1;
        }
        amp = text.find('&', i);
    }
    out.append(text.substr(i));
    return out;
}

std::variant<std::vector<DefinitionElement>, DefinitionXmlError> read_definition_elements(std::string_view text) {
    // Must stay alive while the reader runs, which only views it; the elements returned own their
    // strings.
    const std::string expanded = expand_entities(text);
    Reader reader(expanded);
    if (auto error = reader.run()) return std::move(*error);
    return reader.take_top_level();
}

}  // namespace varne
