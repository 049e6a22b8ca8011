// Bare addresses in running text become links: "http://", "https://" and "ftp://" URIs, "www."
// addresses (not in the markdown dialect) and e-mail addresses. Runs over finished inline lists,
// so only plain text is ever linked, never code, raw text or the text of a link.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/ascii.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-readers/markdown/inline_parser.h"

namespace varne {
namespace {

constexpr ByteSet kAddressStarts("hfw@");

bool alphanumeric_before(std::string_view text, std::size_t pos) noexcept {
    const std::optional<char32_t> c = character_before(text, pos);
    return c && is_inline_alphanumeric(*c);
}

// A label character of a domain: alphanumeric, "-" or "_"; its length in bytes, or 0.
std::size_t segment_character(std::string_view text, std::size_t pos) noexcept {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) return (is_ascii_alnum(static_cast<char>(b)) || b == '-' || b == '_') ? 1 : 0;
    const unicode::Decoded d = unicode::decode_utf8(text, pos);
    return is_inline_alphanumeric(d.code_point) ? d.length : 0;
}

// At least two labels joined by "." before anything else. The scan never reads past the first
// character that is neither a label character nor ".", so it needs no end position: whatever
// stops an autolink stops the scan first.
bool is_valid_domain(std::string_view text) noexcept {
    std::size_t count = 0;
    std::size_t i = 0;
    for (;;) {
        const std::size_t start = i;
        std::size_t last = i;
        while (i < text.size()) {
            count_work(1);
            const std::size_t length = segment_character(text, i);
            if (length == 0) break;
            last = i;
            i += length;
        }
        if (i == start) return count >= 2;
        if (text[last] == '-' || text[last] == '_') return count >= 2;
        ++count;
        if (count >= 2) return true;
        if (i >= text.size() || text[i] != '.') return false;
        ++i;
    }
}

// Where an address that starts at `start` stops: at white space, "<", or an unbalanced ")" or "]".
std::size_t autolink_end(std::string_view text, std::size_t start) noexcept {
    std::size_t depth = 0;
    std::size_t i = start;
    while (i < text.size()) {
        count_work(1);
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        const char32_t c = d.code_point;
        if (unicode::is_white_space(c) || c == U'<') break;
        if (c == U')') {
            if (depth == 0) break;
            --depth;
        } else if (c == U']') {
            if (depth == 0) break;
        } else if (c == U'(') {
            ++depth;
        }
        i += d.length;
    }
    return i;
}

// Trailing punctuation, and a trailing entity-like "&name;", are not part of an address.
std::size_t trim_autolink_end(std::string_view text, std::size_t lower, std::size_t end) noexcept {
    while (end > lower) {
        count_work(1);
        const char c = text[end - 1];
        if (std::string_view("!\"'*,.:?_~").find(c) != std::string_view::npos) {
            --end;
            continue;
        }
        if (c != ';') break;
        --end;
        std::size_t run = end;
        while (run > lower && (text[run - 1] == '#' || is_ascii_alnum(text[run - 1]))) --run;
        if (run > lower && text[run - 1] == '&') end = run - 1;
    }
    return end;
}

bool is_local_part_char(char c) noexcept {
    return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_';
}
bool is_email_domain_char(char c) noexcept { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; }

struct Found {
    std::size_t start;
    std::size_t end;
    enum Kind { Scheme, Www, Email } kind;
};

std::optional<Found> link_at(std::string_view text, std::size_t p, std::size_t emitted, bool markdown_family) {
    const bool word_start = p == 0 || !alphanumeric_before(text, p);
    if (word_start) {
        for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://"),
                                        std::string_view("ftp://")}) {
            if (text.substr(p, scheme.size()) != scheme) continue;
            const std::size_t host = p + scheme.size();
            if (!is_valid_domain(text.substr(host))) return std::nullopt;
            const std::size_t end = trim_autolink_end(text, host, autolink_end(text, p));
            if (end > host) return Found{p, end, Found::Scheme};
            return std::nullopt;
        }
        if (!markdown_family && text.substr(p, 4) == "www.") {
            if (!is_valid_domain(text.substr(p))) return std::nullopt;
            const std::size_t end = trim_autolink_end(text, p + 4, autolink_end(text, p));
            if (end > p + 4) return Found{p, end, Found::Www};
            return std::nullopt;
        }
    }
    if (text[p] != '@' || p <= emitted) return std::nullopt;
    std::size_t local = p;
    while (local > emitted && is_local_part_char(text[local - 1])) --local;
    if (local == p) return std::nullopt;
    std::size_t end = p + 1;
    while (end < text.size() && is_email_domain_char(text[end])) ++end;
    count_work(end - local);
    while (end > p + 1 && text[end - 1] == '.') --end;
    if (end == p + 1 || !is_ascii_alnum(text[end - 1])) return std::nullopt;
    std::string_view domain = text.substr(p + 1, end - p - 1);
    if (!markdown_family && domain.find('.') == std::string_view::npos) return std::nullopt;
    // Outside the markdown dialect a domain ends in a letter, as GitHub's renderer links them:
    // "pkg@1.2.3" is a version number, not an address.
    if (!markdown_family && !is_ascii_letter(domain.back())) return std::nullopt;
    if (domain.find("..") != std::string_view::npos) return std::nullopt;
    return Found{local, end, Found::Email};
}

Inline make_link(std::string_view address, Found::Kind kind, bool markdown_family) {
    std::string destination;
    if (kind == Found::Www) destination = "http://";
    if (kind == Found::Email) destination = "mailto:";
    destination.append(address);
    Attr attr;
    if (markdown_family) {
        attr.classes.emplace_back(kind == Found::Email ? "email" : "uri");
        destination = percent_encode_url(destination);
    }
    Inlines content;
    content.emplace_back(Inline::Text{SmallString(address)});
    return Inline(Inline::Link{Box<Attr>(std::move(attr)), std::move(content),
                               Box<Target>(Target{SmallString(destination), SmallString()})});
}

// Appends the pieces of one text to `out`; false (and nothing appended) when it holds no link.
bool split_text(std::string_view text, bool markdown_family, Inlines& out) {
    if (!may_hold_bare_address(text)) return false;
    bool linked = false;
    std::size_t emitted = 0;
    std::size_t p = 0;
    while (p < text.size()) {
        count_work(1);
        // An address starts with a scheme's "h" or "f", with "www." or at the "@" of an e-mail
        // address; these bytes are ASCII, so never inside a character.
        if (!kAddressStarts.contains(text[p])) {
            p = find_first_in(text, kAddressStarts, p + 1);
            if (p == std::string_view::npos) break;
        }
        const std::optional<Found> found = link_at(text, p, emitted, markdown_family);
        if (!found) {
            ++p;
            continue;
        }
        if (found->start > emitted) out.emplace_back(Inline::Text{SmallString(text.substr(emitted, found->start - emitted))});
        out.push_back(make_link(text.substr(found->start, found->end - found->start), found->kind, markdown_family));
        linked = true;
        emitted = p = found->end;
    }
    if (linked && emitted < text.size()) out.emplace_back(Inline::Text{SmallString(text.substr(emitted))});
    return linked;
}

// Links, citations, notes, code, math and raw inlines are never searched; the description of an
// image is.
bool descends(const Inline& element) noexcept {
    switch (element.kind()) {
    case Inline::Kind::Emphasis:
    case Inline::Kind::Underline:
    case Inline::Kind::Strong:
    case Inline::Kind::Strikeout:
    case Inline::Kind::Superscript:
    case Inline::Kind::Subscript:
    case Inline::Kind::SmallCaps:
    case Inline::Kind::Quoted:
    case Inline::Kind::Image:
    case Inline::Kind::Span:
        return true;
    default:
        return false;
    }
}

// One list: texts split into their pieces; the lists inside its elements are left to the caller.
void link_list(Inlines& inlines, bool markdown_family) {
    // Most lists hold no address: they are left as they are, without a copy.
    Inlines rebuilt;
    Inlines pieces;
    bool changed = false;
    for (std::size_t i = 0; i < inlines.size(); ++i) {
        const auto* text = inlines[i].get_if<Inline::Text>();
        if (text && split_text(text->text.view(), markdown_family, pieces)) {
            if (!changed) {
                rebuilt.reserve(inlines.size() + pieces.size());
                for (std::size_t j = 0; j < i; ++j) rebuilt.push_back(std::move(inlines[j]));
                changed = true;
            }
            for (Inline& piece : pieces) rebuilt.push_back(std::move(piece));
            pieces.clear();
            continue;
        }
        if (changed) rebuilt.push_back(std::move(inlines[i]));
    }
    if (changed) inlines = std::move(rebuilt);
}

}  // namespace

void link_bare_uris(Inlines& inlines, bool markdown_family) {
    // Every list of the tree, without recursion: emphasis and spans nest as deep as the input.
    std::vector<Inlines*> lists{&inlines};
    while (!lists.empty()) {
        Inlines* list = lists.back();
        lists.pop_back();
        link_list(*list, markdown_family);
        for (Inline& element : *list) {
            if (descends(element)) lists.push_back(element.content());
        }
    }
}

}  // namespace varne
