// The OPML element parser: characters in, elements out, no recursion and no failure.
#include <cstdint>
#include <limits>

#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/opml/opml_reader.h"

namespace varne {

namespace {

constexpr std::size_t npos = std::string_view::npos;

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    OpmlDocument run() {
        while (p_ < s_.size()) {
            const std::size_t lt = s_.find('<', p_);
            if (lt == npos) break;
            p_ = lt;
            if (skip_markup()) continue;
            bool has_content = false;
            const std::optional<std::uint32_t> element = open_element(has_content);
            if (!element) break;
            doc_.top_level.push_back(*element);
            if (has_content) content(*element);
        }
        return std::move(doc_);
    }

private:
    bool is_space_at(std::size_t i, std::size_t* length = nullptr) const {
        const unicode::Decoded d = unicode::decode_utf8(s_, i);
        if (length != nullptr) *length = d.length;
        return unicode::is_white_space(d.code_point);
    }

    void skip_spaces() {
        std::size_t length = 0;
        while (p_ < s_.size() && is_space_at(p_, &length)) p_ += length;
    }

    void skip_past(std::string_view literal) {
        const std::size_t at = s_.find(literal, p_);
        p_ = at == npos ? s_.size() : at + literal.size();
    }

    // Comments, processing instructions and declarations (a CDATA section too) at p_.
    bool skip_markup() {
        const std::string_view rest = s_.substr(p_);
        if (rest.starts_with("<!--")) {
            p_ += 4;
            skip_past("-->");
        } else if (rest.starts_with("<?")) {
            p_ += 2;
            skip_past("?>");
        } else if (rest.starts_with("<!")) {
            p_ += 2;
            skip_past(">");
        } else {
            return false;
        }
        return true;
    }

    // Characters up to white space or one of the stop bytes.
    std::string_view read_until(std::string_view stops) {
        const std::size_t start = p_;
        std::size_t length = 0;
        while (p_ < s_.size() && stops.find(s_[p_]) == npos && !is_space_at(p_, &length)) p_ += length;
        return s_.substr(start, p_ - start);
    }

    // The start tag at p_ ("<"). Nothing for an empty name, after moving past the next ">".
    std::optional<std::uint32_t> open_element(bool& has_content) {
        ++p_;
        const std::string_view name = read_until("/>");
        if (name.empty()) {
            skip_past(">");
            return std::nullopt;
        }
        if (doc_.elements.size() >= std::numeric_limits<std::uint32_t>::max()) {
            p_ = s_.size();
            return std::nullopt;
        }
        const auto index = static_cast<std::uint32_t>(doc_.elements.size());
        doc_.elements.emplace_back().name = std::string(name);
        while (true) {
            count_work(1);
            skip_spaces();
            if (p_ >= s_.size()) return index;
            const char c = s_[p_];
            if (c == '/') {
                skip_past(">");
                return index;
            }
            if (c == '>') {
                ++p_;
                has_content = true;
                return index;
            }
            const std::string_view key = read_until("/=>");
            if (key.empty()) {
                ++p_;  // a lone "="
                continue;
            }
            std::string value;
            skip_spaces();
            if (p_ < s_.size() && s_[p_] == '=') {
                ++p_;
                skip_spaces();
                if (p_ < s_.size() && (s_[p_] == '"' || s_[p_] == '\'')) {
                    const char quote = s_[p_];
                    const std::size_t end = s_.find(quote, p_ + 1);
                    const std::size_t stop = end == npos ? s_.size() : end;
                    value = decode_opml_entities(s_.substr(p_ + 1, stop - p_ - 1));
                    p_ = end == npos ? s_.size() : end + 1;
                }
            }
            doc_.elements[index].attributes.insert_or_assign(std::string(key), std::move(value));
        }
    }

    void finish(std::uint32_t index, std::string& text) {
        if (!text.empty()) doc_.elements[index].attributes.insert_or_assign("__text", std::move(text));
        text.clear();
    }

    // The content of an element and of every element opened inside it, with an explicit stack.
    void content(std::uint32_t root) {
        std::vector<std::pair<std::uint32_t, std::string>> open;
        open.emplace_back(root, std::string());
        while (!open.empty()) {
            count_work(1);
            auto& [current, text] = open.back();
            const std::size_t lt = s_.find('<', p_);
            const std::size_t stop = lt == npos ? s_.size() : lt;
            if (stop > p_) text += decode_opml_entities(s_.substr(p_, stop - p_));
            p_ = stop;
            if (lt == npos) {
                // The input ends inside these elements: each ends there.
                while (!open.empty()) {
                    finish(open.back().first, open.back().second);
                    open.pop_back();
                }
                return;
            }
            if (s_.substr(p_).starts_with("</")) {
                p_ += 2;
                read_until(">");
                skip_past(">");
                finish(current, text);
                open.pop_back();
                continue;
            }
            if (skip_markup()) continue;
            const std::uint32_t parent = current;
            bool has_content = false;
            // A "<" that begins no name is passed over with the tag it starts; text goes on after it.
            const std::optional<std::uint32_t> child = open_element(has_content);
            if (!child) continue;
            doc_.elements[parent].children.push_back(*child);
            if (has_content) open.emplace_back(*child, std::string());
        }
    }

    std::string_view s_;
    std::size_t p_ = 0;
    OpmlDocument doc_;
};

// A number after "#": decimal, or hexadecimal after "x" or "X", with one optional "+", as an
// unsigned 32-bit value; none for anything else.
std::optional<std::uint32_t> parse_reference_number(std::string_view name) {
    int base = 10;
    if (!name.empty() && (name.front() == 'x' || name.front() == 'X')) {
        base = 16;
        name.remove_prefix(1);
    }
    if (!name.empty() && name.front() == '+') name.remove_prefix(1);
    if (name.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : name) {
        count_work(1);
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

OpmlDocument parse_opml(std::string_view text) { return Parser(text).run(); }

std::string decode_opml_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t semicolon = 0;  // the first ";" at or after the current position, or npos
    bool semicolon_known = false;
    std::size_t i = 0;
    while (i < text.size()) {
        count_work(1);
        const std::size_t amp = text.find('&', i);
        if (amp == npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        if (!semicolon_known || (semicolon != npos && semicolon <= amp)) {
            semicolon = text.find(';', amp + 1);
            semicolon_known = true;
        }
        i = amp + 1;
        if (semicolon == npos) {
            out += '&';
            continue;
        }
        const std::string_view name = text.substr(amp + 1, semicolon - amp - 1);
        std::optional<char32_t> replacement;
        if (name == "lt") replacement = '<';
        else if (name == "gt") replacement = '>';
        else if (name == "amp") replacement = '&';
        else if (name == "quot") replacement = '"';
        else if (name == "apos") replacement = '\'';
        else if (name.starts_with("#")) {
            const std::optional<std::uint32_t> code = parse_reference_number(name.substr(1));
            if (code && *code <= 0x10FFFF && !(*code >= 0xD800 && *code <= 0xDFFF)) replacement = *code;
            // U+0000 has no place in text (an output would carry a raw NUL): it reads as U+FFFD.
            if (replacement == U'\0') replacement = unicode::kReplacementCharacter;
        }
        if (!replacement) {
            out += '&';
            continue;
        }
        unicode::append_utf8(out, *replacement);
        i = semicolon + 1;
    }
    return out;
}

Inlines plain_text_inlines(std::string_view text) {
    Inlines out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        unicode::Decoded d = unicode::decode_utf8(text, i);
        const bool space = unicode::is_white_space(d.code_point);
        bool line = false;
        while (i < text.size()) {
            d = unicode::decode_utf8(text, i);
            if (unicode::is_white_space(d.code_point) != space) break;
            line = line || d.code_point == '\n' || d.code_point == '\r';
            i += d.length;
        }
        if (!space) {
            out.push_back(Inline::Text{SmallString(text.substr(start, i - start))});
        } else if (line) {
            out.push_back(Inline::SoftBreak{});
        } else {
            out.push_back(Inline::Space{});
        }
    }
    return out;
}

}  // namespace varne
