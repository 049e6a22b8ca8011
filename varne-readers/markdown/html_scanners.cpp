/*
 * Tries a "<" in inline text first as an autolink, then as raw HTML, and otherwise leaves it as a
 * plain character. The scanners work on byte offsets into one text, return the position just past
 * what they matched or nothing, and change no parser state. parse_angle_bracket_inline alone
 * appends to the pending items and moves the position. Searches for the end of comments, CDATA
 * sections, declarations and processing instructions go through the memo held by the parser, while
 * tags are read attribute by attribute. The scanning loops report the bytes they pass to
 * count_work.
 */
#include "varne-readers/markdown/html_scanners.h"

#include <algorithm>
#include <string>
#include <utility>

#include "varne-core/ascii.h"
#include "varne-core/ast.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/markdown/inline_state.h"
#include "varne-readers/markdown/link_scanners.h"

namespace varne {
namespace {

// White space inside tags.
bool is_tag_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_tag_space(std::string_view text, std::size_t i) noexcept {
    while (i < text.size() && is_tag_space(text[i])) ++i;
    return i;
}

// A memo slot per far-searched needle.
int needle_slot(std::string_view needle) noexcept {
    if (needle == "-->") return 0;
    if (needle == "]]>") return 1;
    if (needle == "?>") return 2;
    // Everything else lands here, in practice the ">" of a declaration. An entry doesn't record
    // its needle, so a fifth needle would need its own slot or it would be given positions found
    // for ">".
    return 3;
}

std::size_t find_from(std::string_view text, std::string_view needle, std::size_t from, HtmlScanMemo* memo) {
    if (memo) return memo->find(text, needle, from);
    const std::size_t found = text.find(needle, from);
    // The min keeps the subtraction from wrapping around when `from` lies past the end.
    count_work((found == npos ? text.size() : found) - std::min(from, text.size()));
    return found;
}

// The text between "<" and the first ">", when no white space or "<" comes before that ">".
std::optional<std::string_view> autolink_content(std::string_view text, std::size_t pos) {
    std::size_t i = pos + 1;
    while (i < text.size()) {
        count_work(1);
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '>') return text.substr(pos + 1, i - pos - 1);
        if (c == '<') return std::nullopt;
        if (c < 0x80) {
            if (unicode::is_white_space(c)) return std::nullopt;
            ++i;
            continue;
        }
        unicode::Decoded d = unicode::decode_utf8(text, i);
        if (unicode::is_white_space(d.code_point)) return std::nullopt;
        // Stepping by the decoded length tests a multi-byte white space character as one code
        // point, not by its separate bytes.
        i += d.length;
    }
    return std::nullopt;
}

bool is_uri_autolink(std::string_view content) {
    std::size_t colon = content.find(':');
    // The scheme before the colon takes 2 to 32 characters: "ab:" passes with the colon at 2,
    // "a:b" fails with it at 1.
    if (colon == npos || colon < 2 || colon > 32) return false;
    if (!is_ascii_letter(content[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = content[i];
        if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    for (std::size_t i = 0; i < content.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(content[i]);
        // Refuses the ASCII controls, space and DEL; bytes from 0x80 up pass, apart from the pair
        // tested next.
        if (c < 33 || c == 127) return false;
        // U+0080-U+009F are C2 80 - C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < content.size()) {
            unsigned char d = static_cast<unsigned char>(content[i + 1]);
            if (d >= 0x80 && d <= 0x9F) return false;
        }
    }
    return true;
}

bool is_email_local_char(char c) noexcept {
    static constexpr std::string_view kOthers = ".!#$%&'*+/=?^_`{|}~-";
    return is_ascii_alnum(c) || kOthers.find(c) != npos;
}

bool is_email_autolink(std::string_view content) {
    std::size_t at = content.find('@');
    // Both sides of the first "@" must be non-empty. A second "@" fails in the loop over the
    // domain, which takes only letters, digits, hyphens and dots.
    if (at == npos || at == 0 || at + 1 >= content.size()) return false;
    for (std::size_t i = 0; i < at; ++i) {
        if (!is_email_local_char(content[i])) return false;
    }
    std::size_t piece_length = 0;
    for (std::size_t i = at + 1; i < content.size(); ++i) {
        char c = content[i];
        if (c == '.') {
            // A dot must close a non-empty piece, so "a@.b" and "a@b..c" fail here, and "a@b."
            // fails at the final return. A domain without a dot, as in "a@b", is accepted.
            if (piece_length == 0) return false;
            piece_length = 0;
        } else if (is_ascii_alnum(c) || c == '-') {
            ++piece_length;
        } else {
            return false;
        }
    }
    return piece_length != 0;
}

// A comment, CDATA section, declaration or processing instruction at `pos` ("<!" or "<?").
std::optional<std::size_t> scan_markup_declaration(std::string_view text, std::size_t pos, HtmlScanMemo* memo) {
    std::string_view after = text.substr(pos + 1);
    if (after.starts_with("!--")) {
        std::size_t open_end = pos + 4;
        std::string_view rest = text.substr(open_end);
        // "<!-->" and "<!--->" are complete comments whose closing hyphens overlap the opening
        // ones. The search below starts after "<!--" and would miss both, running on to a later
        // "-->".
        if (rest.starts_with(">")) return open_end + 1;
        if (rest.starts_with("->")) return open_end + 2;
        std::size_t close = find_from(text, "-->", open_end, memo);
        if (close == npos) return std::nullopt;
        return close + 3;
    }
    if (after.starts_with("![CDATA[")) {
        std::size_t close = find_from(text, "]]>", pos + 9, memo);
        if (close == npos) return std::nullopt;
        return close + 3;
    }
    if (after.size() >= 2 && after[0] == '!' && is_ascii_letter(after[1])) {
        std::size_t close = find_from(text, ">", pos + 3, memo);
        if (close == npos) return std::nullopt;
        return close + 1;
    }
    if (after.starts_with("?")) {
        // Starting after "<?" keeps the opening question mark from also serving as the closing
        // one: "<?>" alone is not complete.
        std::size_t close = find_from(text, "?>", pos + 2, memo);
        if (close == npos) return std::nullopt;
        return close + 2;
    }
    return std::nullopt;
}

bool is_attribute_name_start(char c) noexcept { return is_ascii_letter(c) || c == '_' || c == ':'; }
bool is_attribute_name_char(char c) noexcept {
    return is_ascii_alnum(c) || c == '_' || c == '.' || c == ':' || c == '-';
}
bool ends_unquoted_value(char c) noexcept {
    return is_tag_space(c) || c == '"' || c == '\'' || c == '=' || c == '<' || c == '>' || c == '`';
}

}  // namespace

std::size_t HtmlScanMemo::find(std::string_view text, std::string_view needle, std::size_t from) {
    // The text is recognised by address and length, not by its bytes. A buffer refilled in place
    // at the same length looks unchanged, so reset() has to be called then.
    if (text.data() != text_data_ || text.size() != text_size_) {
        text_data_ = text.data();
        text_size_ = text.size();
        for (Entry& e : entries_) e = {};
    }
    Entry& e = entries_[needle_slot(needle)];
    // No occurrence starts in [e.from, e.found), so any start in between finds e.found too.
    if (e.valid && e.from <= from && (e.found == npos || from <= e.found)) return e.found;
    std::size_t found = from <= text.size() ? text.find(needle, from) : npos;
    count_work((found == npos ? text.size() : found) - std::min(from, text.size()));
    e = Entry{from, found, true};
    return found;
}

std::optional<std::size_t> scan_html_tag_name(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || !is_ascii_letter(text[pos])) return std::nullopt;
    std::size_t i = pos + 1;
    while (i < text.size() && (is_ascii_alnum(text[i]) || text[i] == '-')) ++i;
    return i;
}

std::optional<std::size_t> scan_html_closing_tag(std::string_view text, std::size_t pos) {
    if (pos + 1 >= text.size() || text[pos] != '<' || text[pos + 1] != '/') return std::nullopt;
    auto name_end = scan_html_tag_name(text, pos + 2);
    if (!name_end) return std::nullopt;
    // Only white space may stand between the name and ">", so a closing tag with attributes is
    // refused.
    std::size_t i = skip_tag_space(text, *name_end);
    if (i < text.size() && text[i] == '>') return i + 1;
    return std::nullopt;
}

std::optional<std::size_t> scan_html_open_tag(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || text[pos] != '<') return std::nullopt;
    auto name_end = scan_html_tag_name(text, pos + 1);
    if (!name_end) return std::nullopt;
    std::size_t i = *name_end;
    // At the top of each pass `i` is just after the tag name or the last attribute, and `j` is the
    // next byte that isn't white space. In <a b="c"d> the second pass has j == i at "d", so the
    // tag is refused.
    while (true) {
        std::size_t j = skip_tag_space(text, i);
        count_work(j - i + 1);
        if (j >= text.size()) return std::nullopt;
        if (text[j] == '>') return j + 1;
        if (text[j] == '/') {
            if (j + 1 < text.size() && text[j + 1] == '>') return j + 2;
            return std::nullopt;
        }
        // Every attribute is preceded by white space.
        if (j == i || !is_attribute_name_start(text[j])) return std::nullopt;
        std::size_t k = j + 1;
        while (k < text.size() && is_attribute_name_char(text[k])) ++k;
        count_work(k - j);
        // `m` looks past white space for "=", which may stand apart from the name. In "<a b c>" it
        // reaches "c", and going back to `k` keeps the space that the next pass requires before
        // "c".
        std::size_t m = skip_tag_space(text, k);
        if (m >= text.size() || text[m] != '=') {
            i = k;  // no value; the white space belongs to what follows
            continue;
        }
        m = skip_tag_space(text, m + 1);
        if (m >= text.size()) return std::nullopt;
        if (text[m] == '"' || text[m] == '\'') {
            // Only the same quote character ends the value; ">", line ends and the other quote are
            // part of it.
            std::size_t close = text.find(text[m], m + 1);
            count_work((close == npos ? text.size() : close) - m);
            if (close == npos) return std::nullopt;
            i = close + 1;
            continue;
        }
        std::size_t v = m;
        while (v < text.size() && !ends_unquoted_value(text[v])) ++v;
        count_work(v - m);
        // An "=" with no value, as in "<a b=>", makes the whole tag invalid.
        if (v == m) return std::nullopt;
        i = v;
    }
}

std::optional<std::size_t> scan_raw_html(std::string_view text, std::size_t pos, HtmlScanMemo* memo) {
    if (pos + 1 >= text.size() || text[pos] != '<') return std::nullopt;
    char c = text[pos + 1];
    if (c == '!' || c == '?') return scan_markup_declaration(text, pos, memo);
    if (c == '/') return scan_html_closing_tag(text, pos);
    if (is_ascii_letter(c)) return scan_html_open_tag(text, pos);
    return std::nullopt;
}

std::optional<AutolinkMatch> scan_autolink(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || text[pos] != '<') return std::nullopt;
    auto content = autolink_content(text, pos);
    if (!content) return std::nullopt;
    // One byte for each bracket: for "<a@b>" at 0 the content has 3 bytes and the end is 5.
    std::size_t end = pos + 1 + content->size() + 1;
    if (is_uri_autolink(*content)) return AutolinkMatch{AutolinkKind::Uri, *content, end};
    if (is_email_autolink(*content)) return AutolinkMatch{AutolinkKind::Email, *content, end};
    return std::nullopt;
}

void parse_angle_bracket_inline(InlineParser& parser) {
    std::string_view text = parser.text;
    const std::size_t pos = parser.pos;
    if (pos >= text.size()) return;
    if (text[pos] != '<') {
        // Called off a "<": keep the character as text so that the parser still moves on.
        unicode::Decoded d = unicode::decode_utf8(text, pos);
        push_pending_text(parser, text.substr(pos, d.length));
        parser.pos = pos + d.length;
        return;
    }
    const bool markdown_family = parser.context.markdown_family != 0;

    // The order matters, since a text may fit both forms: "<!a@b>" is an e-mail autolink as well
    // as a declaration, and becomes a link.
    if (auto autolink = scan_autolink(text, pos)) {
        SmallString url;
        if (autolink->kind == AutolinkKind::Email) url.append("mailto:");
        url.append(autolink->content);
        Attr attr;
        if (markdown_family) {
            // The two are equal only when no "mailto:" was put in front. This must be compared
            // before the URL is percent-encoded, or a URI changed by the encoding would get the
            // class "email".
            attr.classes.emplace_back(autolink->content == url.view() ? "uri" : "email");
            url = percent_encode_url(url);
        }
        Inlines content;
        content.emplace_back(Inline::Text{SmallString(autolink->content)});
        push_pending_inline(parser, Inline(Inline::Link{Box<Attr>(std::move(attr)), std::move(content),
                                                        Box<Target>(Target{std::move(url), SmallString()})}));
        parser.pos = autolink->end;
        return;
    }

    if (auto html_end = scan_raw_html(text, pos, &parser.html_memo)) {
        std::string_view raw = text.substr(pos, *html_end - pos);
        if (markdown_family && !parser.extensions.has(Extension::raw_html)) {
            // The whole tag becomes one piece of text and is stepped over, so characters inside
            // it, such as "*" in an attribute value, are not parsed as markup.
            push_pending_text(parser, raw);
        } else {
            push_pending_inline(parser, Inline(Inline::Raw{SmallString("html"), SmallString(raw)}));
        }
        parser.pos = *html_end;
        return;
    }

    // Only the "<" is consumed; what follows it is left for the parser to read as ordinary inline
    // text.
    push_pending_char(parser, U'<');
    parser.pos = pos + 1;
}

}  // namespace varne
