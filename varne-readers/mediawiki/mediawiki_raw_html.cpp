// Tags that wiki text passes through as raw HTML. A browser reads the tag's source as HTML, so it
// is read here the way an HTML tokenizer reads a tag: a source that is exactly one complete tag
// without event handlers or script URLs stays as written; any other is written afresh from its
// name and its harmless attributes, so that no raw tag can run a script or leave the reader of
// the output inside an open tag or quotation.
#include <string>

#include "varne-core/numbers.h"
#include "varne-readers/html/html_tokenizer.h"
#include "varne-readers/mediawiki/mediawiki_reader.h"

namespace varne::mediawiki {

namespace {

bool is_html_space(char c) noexcept { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

struct TagAttribute {
    std::string name;  // ASCII lower case
    std::string_view value;
};

struct ParsedTag {
    bool end_tag = false;
    std::string_view name;
    std::vector<TagAttribute> attributes;
    bool closed = false;  // a ">" ended the tag
    std::size_t close_at = 0;
    bool self_closing = false;
};

ParsedTag parse_html_tag(std::string_view t) {
    ParsedTag tag;
    const std::size_t n = t.size();
    std::size_t p = 1;
    if (p < n && t[p] == '/') {
        tag.end_tag = true;
        ++p;
    }
    const std::size_t name_start = p;
    while (p < n && !is_html_space(t[p]) && t[p] != '/' && t[p] != '>') ++p;
    tag.name = t.substr(name_start, p - name_start);
    auto finish = [&](std::size_t at, bool self_closing) {
        tag.closed = true;
        tag.close_at = at;
        tag.self_closing = self_closing;
    };
    while (true) {
        while (p < n && is_html_space(t[p])) ++p;
        if (p >= n) return tag;
        if (t[p] == '/') {
            ++p;
            if (p < n && t[p] == '>') {
                finish(p, true);
                return tag;
            }
            continue;
        }
        if (t[p] == '>') {
            finish(p, false);
            return tag;
        }
        // An attribute name; a leading "=" belongs to it.
        const std::size_t ns = p;
        ++p;
        while (p < n && !is_html_space(t[p]) && t[p] != '/' && t[p] != '>' && t[p] != '=') ++p;
        TagAttribute attribute;
        for (std::size_t k = ns; k < p; ++k) attribute.name.push_back(lower(t[k]));
        while (p < n && is_html_space(t[p])) ++p;
        if (p >= n || t[p] != '=') {
            tag.attributes.push_back(std::move(attribute));
            continue;
        }
        ++p;
        while (p < n && is_html_space(t[p])) ++p;
        if (p >= n) return tag;
        if (t[p] == '"' || t[p] == '\'') {
            const std::size_t q = t.find(t[p], p + 1);
            if (q == std::string_view::npos) return tag;  // the quotation runs past the tag
            attribute.value = t.substr(p + 1, q - p - 1);
            p = q + 1;
        } else if (t[p] != '>') {
            const std::size_t vs = p;
            while (p < n && !is_html_space(t[p]) && t[p] != '>') ++p;
            attribute.value = t.substr(vs, p - vs);
        }
        tag.attributes.push_back(std::move(attribute));
    }
}

bool contains_script_url(std::string_view value) {
    auto squeezed = [](std::string_view v) {
        std::string out;
        for (char c : v) {
            if (static_cast<unsigned char>(c) > 0x20) out.push_back(lower(c));
        }
        return out;
    };
    for (const std::string& s : {squeezed(value), squeezed(decode_html_references(value).view())}) {
        if (s.find("javascript:") != std::string::npos || s.find("vbscript:") != std::string::npos) return true;
    }
    return false;
}

// A style value as a browser reads it: references decoded, comments dropped, escapes resolved
// (a hex escape as its ASCII letter; others as the character escaped), lower case, no white space.
std::string normalized_style(std::string_view value) {
    const SmallString decoded = decode_html_references(value);
    const std::string_view v = decoded.view();
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size();) {
        if (v.compare(i, 2, "/*") == 0) {
            const std::size_t close = v.find("*/", i + 2);
            i = close == std::string_view::npos ? v.size() : close + 2;
            continue;
        }
        char c = v[i++];
        if (c == '\\' && i < v.size()) {
            const auto digit_at = [&](std::size_t at) { return hex_digit_value(static_cast<unsigned char>(v[at])); };
            if (digit_at(i) >= 0) {
                std::uint32_t code = 0;
                for (int digits = 0; digits < 6 && i < v.size() && digit_at(i) >= 0; ++digits) {
                    code = code * 16 + static_cast<std::uint32_t>(digit_at(i++));
                }
                if (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == '\n')) ++i;
                c = code < 0x80 ? static_cast<char>(code) : '\x7f';
            } else {
                c = v[i++];
            }
        }
        if (static_cast<unsigned char>(c) > 0x20) out.push_back(lower(c));
    }
    return out;
}

// Style values that run script in some browsers: CSS expressions and script URLs.
bool is_script_style(std::string_view value) {
    const std::string s = normalized_style(value);
    return s.find("expression(") != std::string::npos || s.find("javascript:") != std::string::npos ||
           s.find("vbscript:") != std::string::npos;
}

bool is_unsafe(const TagAttribute& a) { return is_unsafe_html_attribute(a.name, a.value); }

bool is_plain_name(std::string_view name) noexcept {
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return !name.empty();
}

}  // namespace

bool is_unsafe_html_attribute(std::string_view name, std::string_view value) {
    if (name.size() >= 2 && lower(name[0]) == 'o' && lower(name[1]) == 'n') return true;
    if (contains_script_url(value)) return true;
    return name.size() == 5 && lower(name[0]) == 's' && lower(name[1]) == 't' && lower(name[2]) == 'y' &&
           lower(name[3]) == 'l' && lower(name[4]) == 'e' && is_script_style(value);
}

SmallString sanitize_raw_tag(std::string_view text) {
    if (text.size() < 2 || text[0] != '<') return SmallString(text);
    const ParsedTag tag = parse_html_tag(text);
    bool clean = tag.closed && tag.close_at + 1 == text.size() && is_plain_name(tag.name);
    for (const TagAttribute& a : tag.attributes) clean = clean && !is_unsafe(a);
    if (clean) return SmallString(text);

    SmallString out("<");
    if (tag.end_tag) out.push_back('/');
    std::size_t plain = 0;
    while (plain < tag.name.size() && is_plain_name(tag.name.substr(plain, 1))) ++plain;
    for (std::size_t k = 0; k < plain; ++k) out.push_back(lower(tag.name[k]));
    if (!tag.end_tag) {
        for (const TagAttribute& a : tag.attributes) {
            if (is_unsafe(a) || a.name.empty() || a.name.find_first_of("\"'<=") != std::string::npos) continue;
            out.push_back(' ');
            out.append(a.name);
            out.append("=\"");
            const SmallString value = decode_html_references(a.value);
            for (char c : value.view()) {
                switch (c) {
                case '&': out.append("&amp;"); break;
                case '"': out.append("&quot;"); break;
                case '<': out.append("&lt;"); break;
                case '>': out.append("&gt;"); break;
                default: out.push_back(c);
                }
            }
            out.push_back('"');
        }
        if (tag.self_closing) out.append(" /");
    }
    out.push_back('>');
    return out;
}

Inline raw_html_inline(std::string_view text) { return Inline::Raw{"html", sanitize_raw_tag(text)}; }

}  // namespace varne::mediawiki
