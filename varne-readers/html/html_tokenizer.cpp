/*
 * Turns HTML source into start tag, end tag, text and comment tokens in one forward pass, and
 * decodes character references on the way. The main loop looks at the character after each "<" and
 * hands the position to the scanner for that construct, which emits its tokens and returns the
 * position to go on from. Text, quoted and unquoted attribute values, and title and textarea
 * content go through one reference decoder, while script and style content bypasses it. Tokens
 * reach the caller through a sink callback as they are found; the vector form is a sink that
 * appends.
 */
#include "varne-readers/html/html_tokenizer.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>

#include "varne-core/ascii.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/text_utils.h"
#include "varne-core/work_meter.h"

namespace varne {

namespace {

// Decides where names and unquoted attribute values end. Vertical tab and the bytes of a
// non-breaking space are not in the set, so they stay part of the name or value.
constexpr bool is_html_space(char c) noexcept {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
constexpr bool is_hex_digit(char c) noexcept {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Numeric references to 0x80-0x9F name the windows-1252 characters, as browsers read them; the
// five positions that windows-1252 leaves empty keep their code point.
constexpr char32_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Control characters other than the white space ones (tab, line feed, form feed, carriage
// return) have no place in text: a reference to one gives U+FFFD, like other invalid references.
bool is_invalid_control(char32_t c) noexcept {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || (c >= 0x7F && c <= 0x9F);
}

char32_t numeric_reference_character(std::uint32_t value) noexcept {
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return unicode::kReplacementCharacter;
    // The table is applied before the control check, and the order matters: 0x80 becomes U+20AC
    // and passes, while 0x81 maps to itself, is still a control and ends as U+FFFD. Checking first
    // would reject the whole range.
    const char32_t c = value >= 0x80 && value <= 0x9F ? kWindows1252High[value - 0x80] : static_cast<char32_t>(value);
    return is_invalid_control(c) ? unicode::kReplacementCharacter : c;
}


// Each scanning method gets the position of its construct and returns one past what it consumed.
// That result is greater than the position passed in, which is what makes run() terminate; a new
// scanner must keep to this. The input is held as a view, so its bytes must outlive the run.
class Tokenizer {
public:
    Tokenizer(std::string_view input, HtmlTokenSink sink) : in_(input), sink_(sink) {}

    void run() {
        std::size_t p = 0;
        const std::size_t n = in_.size();
        while (p < n) {
            count_work(1);
            // A "<" as the very last byte cannot open anything, so it falls through to text().
            if (in_[p] == '<' && p + 1 < n) {
                const char next = in_[p + 1];
                if (next == '!') {
                    p = markup_declaration(p);
                    continue;
                }
                if (next == '/') {
                    // Only a letter after "</" makes an end tag. For "</3" or a bare "</" at the
                    // end, text() emits the "<" on its own and the next round reads the rest as
                    // text.
                    if (p + 2 < n && is_ascii_letter(in_[p + 2])) {
                        p = end_tag(p);
                    } else {
                        p = text(p);
                    }
                    continue;
                }
                if (next == '?') {
                    const std::size_t gt = in_.find('>', p + 2);
                    p = gt == std::string_view::npos ? n : gt + 1;
                    continue;
                }
                if (is_ascii_letter(next)) {
                    p = start_tag(p);
                    continue;
                }
            }
            p = text(p);
        }
    }

private:
    std::size_t markup_declaration(std::size_t p) {
        const std::size_t n = in_.size();
        if (p + 3 < n && in_[p + 2] == '-' && in_[p + 3] == '-') {
            const std::size_t end = p + 4 <= n ? in_.find("-->", p + 4) : std::string_view::npos;
            const std::size_t stop = end == std::string_view::npos ? n : end + 3;
            emit(HtmlToken{HtmlToken::Comment{SmallString(in_.substr(p, stop - p))}});
            return stop;
        }
        // CDATA content is emitted as it stands, so "<![CDATA[a&amp;b]]>" gives the text
        // "a&amp;b". An empty section leaves no token, and an unclosed one runs to the end of the
        // input.
        if (in_.substr(p + 2, 7) == "[CDATA[") {
            const std::size_t end = in_.find("]]>", p + 9);
            const std::size_t content_end = end == std::string_view::npos ? n : end;
            if (content_end > p + 9) {
                emit(HtmlToken{HtmlToken::Text{SmallString(in_.substr(p + 9, content_end - p - 9))}});
            }
            return end == std::string_view::npos ? n : end + 3;
        }
        // Any other declaration, a doctype for instance, is skipped through the first ">", even if
        // that ">" stands inside a quoted string.
        const std::size_t gt = in_.find('>', p + 1);
        return gt == std::string_view::npos ? n : gt + 1;
    }

    std::size_t end_tag(std::size_t p) {
        const std::size_t n = in_.size();
        std::size_t e = p + 2;
        while (e < n && !is_html_space(in_[e]) && in_[e] != '>') ++e;
        count_work(e - p);
        emit(HtmlToken{HtmlToken::EndTag{html_lowercase(in_, p + 2, e)}});
        // Whatever follows the name, such as attributes, is skipped without a token. An end tag
        // cut off by the end of the input is still emitted.
        const std::size_t gt = in_.find('>', e);
        return gt == std::string_view::npos ? n : gt + 1;
    }

    std::size_t start_tag(std::size_t p) {
        const std::size_t n = in_.size();
        std::size_t e = p + 1;
        while (e < n && !is_html_space(in_[e]) && in_[e] != '/' && in_[e] != '>') ++e;
        count_work(e - p);
        HtmlToken::StartTag tag;
        tag.name = html_lowercase(in_, p + 1, e);
        std::size_t q = e < n ? attributes(e, tag) : n;
        // This view points into tag.name, so it must not be read once the tag has been moved from
        // below.
        const std::string_view name = tag.name.view();
        if (name == "script" || name == "style" || name == "title" || name == "textarea") {
            return raw_text(q, std::move(tag));
        }
        emit(HtmlToken{std::move(tag)});
        return q;
    }

    // Reads the attributes from the delimiter after the name; returns the position after the tag.
    std::size_t attributes(std::size_t q, HtmlToken::StartTag& tag) {
        const std::size_t n = in_.size();
        // The set must start empty for each tag: names left from an earlier long list would make
        // this tag's attributes look repeated, and is_new_attribute() takes an empty set as the
        // sign to fill it.
        if (!seen_.empty()) seen_.clear();
        while (true) {
            while (q < n && is_html_space(in_[q])) ++q;
            if (q >= n) return n;
            const char c = in_[q];
            // A slash closes the tag only directly before ">". Elsewhere it just separates, so "<p
            // a/b>" has the two attributes a and b.
            if (c == '/') {
                if (q + 1 < n && in_[q + 1] == '>') {
                    tag.self_closing = true;
                    return q + 2;
                }
                ++q;
                continue;
            }
            if (c == '>') return q + 1;
            const std::size_t name_start = q;
            while (q < n && !is_html_space(in_[q]) && in_[q] != '/' && in_[q] != '=' && in_[q] != '>') ++q;
            const std::size_t name_end = q;
            count_work(name_end - name_start);
            while (q < n && is_html_space(in_[q])) ++q;
            SmallString value;
            if (q < n && in_[q] == '=') {
                ++q;
                while (q < n && is_html_space(in_[q])) ++q;
                auto scanned = read_html_attribute_value(in_, q);
                value = std::move(scanned.first);
                q = scanned.second;
            }
            // The name is empty only when the scan stood on a stray "=", as in "<p =x>". The value
            // has been read by then, which moves the scan forward, and the pair is dropped.
            if (name_end > name_start) {
                SmallString name = html_lowercase(in_, name_start, name_end);
                if (is_new_attribute(tag.attributes, name)) tag.attributes.emplace_back(std::move(name), std::move(value));
            }
        }
    }

    // A repeated attribute is dropped: the first one counts. Long attribute lists are checked
    // through a set of their names.
    bool is_new_attribute(const HtmlAttributes& attributes, const SmallString& name) {
        constexpr std::size_t kScanned = 16;
        // The list holds distinct names only, so up to 15 kept attributes are compared directly.
        // With 16 or more, the set is filled once from the list and then grows with each accepted
        // name. The caller must append the attribute whenever the result is true, or set and list
        // drift apart.
        if (attributes.size() < kScanned) {
            for (const HtmlAttribute& a : attributes) {
                if (a.first == name) return false;
            }
            return true;
        }
        if (seen_.empty()) {
            for (const HtmlAttribute& a : attributes) seen_.emplace(a.first.view());
        }
        return seen_.emplace(name.view()).second;
    }

    // Emits the start tag, the content as at most one text token, and an end tag. Markup inside
    // the content is not recognised; only a matching end tag stops it. Without one, the content
    // runs to the end of the input and the end tag is emitted all the same, so the element comes
    // out balanced.
    std::size_t raw_text(std::size_t content_start, HtmlToken::StartTag tag) {
        const std::size_t n = in_.size();
        // A copy, because the tag is moved into the sink before the name is used for the search
        // and the end tag.
        SmallString name = tag.name;
        // "<script/>" still takes content. If the flag stayed set, the tree builder would finish
        // the element without children, and the text and end tag after it would land outside.
        tag.self_closing = false;
        emit(HtmlToken{std::move(tag)});
        std::size_t content_end = n;
        std::size_t after = n;
        std::size_t from = content_start;
        while (from < n) {
            const std::size_t lt = in_.find("</", from);
            if (lt == std::string_view::npos) break;
            count_work(lt - from + 1);
            const std::size_t name_end = lt + 2 + name.size();
            // The name must be followed by a delimiter or the end of the input, so "</scripts>"
            // does not end a script, while "</SCRIPT >" does.
            if (name_end <= n && equals_ignoring_ascii_case(in_.substr(lt + 2, name.size()), name.view()) &&
                (name_end == n || is_html_space(in_[name_end]) || in_[name_end] == '/' || in_[name_end] == '>')) {
                content_end = lt;
                const std::size_t gt = in_.find('>', lt);
                after = gt == std::string_view::npos ? n : gt + 1;
                break;
            }
            from = lt + 1;
        }
        if (content_start > content_end) content_start = content_end;
        if (content_end > content_start) {
            const std::string_view content = in_.substr(content_start, content_end - content_start);
            SmallString text = (name == "script" || name == "style") ? SmallString(content)
                                                                      : decode_html_references(content);
            emit(HtmlToken{HtmlToken::Text{std::move(text)}});
        }
        emit(HtmlToken{HtmlToken::EndTag{std::move(name)}});
        return after;
    }

    std::size_t text(std::size_t p) {
        const std::size_t n = in_.size();
        std::size_t q = p;
        while (true) {
            const std::size_t lt = in_.find('<', q);
            if (lt == std::string_view::npos || lt + 1 >= n) {
                q = n;
                break;
            }
            const char next = in_[lt + 1];
            // Must accept the same characters that run() treats as the start of markup. Any other
            // "<" stays in the run, so "a < b" is a single text token.
            if (next == '!' || next == '/' || next == '?' || is_ascii_letter(next)) {
                q = lt;
                break;
            }
            q = lt + 1;
        }
        // Reached when run() sent a "</" that is no end tag: the scan stops where it began.
        // Emitting the one "<" guarantees progress, and the text after it becomes a separate
        // token.
        if (q == p) {
            emit(HtmlToken{HtmlToken::Text{SmallString("<")}});
            return p + 1;
        }
        count_work(q - p);
        emit(HtmlToken{HtmlToken::Text{decode_html_references(in_.substr(p, q - p))}});
        return q;
    }

    void emit(HtmlToken token) { sink_.emit(sink_.context, std::move(token)); }

    std::string_view in_;
    HtmlTokenSink sink_;
    std::unordered_set<std::string> seen_;  // attribute names of a long attribute list
};

}  // namespace

void tokenize_html(std::string_view input, HtmlTokenSink sink) { Tokenizer(input, sink).run(); }

std::vector<HtmlToken> tokenize_html(std::string_view input) {
    std::vector<HtmlToken> tokens;
    // The lambda captures nothing, so it converts to the plain function pointer of the sink; the
    // vector travels through the context pointer instead.
    tokenize_html(input, HtmlTokenSink{&tokens, [](void* context, HtmlToken&& token) {
                                           static_cast<std::vector<HtmlToken>*>(context)->push_back(std::move(token));
                                       }});
    return tokens;
}

// Needs begin <= end. One pass over the bytes picks the path: pure ASCII without capitals is
// copied whole, other ASCII is mapped byte by byte, and the rest is decoded as UTF-8.
SmallString html_lowercase(std::string_view input, std::size_t begin, std::size_t end) {
    const std::string_view s = input.substr(begin, end - begin);
    bool ascii = true;
    bool upper = false;
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        if (c >= 'A' && c <= 'Z') upper = true;
    }
    if (ascii && !upper) return SmallString(s);
    SmallString out;
    out.reserve(s.size());
    if (ascii) {
        for (char c : s) out.push_back(ascii_lower(c));
        return out;
    }
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            out.push_back(ascii_lower(s[i]));
            ++i;
            continue;
        }
        const unicode::Decoded d = unicode::decode_utf8(s, i);
        // A genuine U+FFFD takes three bytes in UTF-8, so a length of 1 tells an undecodable byte
        // from that character.
        if (d.code_point == unicode::kReplacementCharacter && d.length == 1) {
            out.push_back(s[i]);  // keep a byte that is not UTF-8 as it stands
        } else {
            unicode::append_lowercase(out, d.code_point);
        }
        i += d.length;
    }
    return out;
}

// A quoted value ends at the same quote character, and the returned position is past it; an
// unclosed quote takes the rest of the input. An unquoted value ends at white space or ">", not at
// "/": "<a href=x/>" gives the value "x/" and the tag is not self-closing.
std::pair<SmallString, std::size_t> read_html_attribute_value(std::string_view input, std::size_t pos) {
    const std::size_t n = input.size();
    if (pos >= n) return {SmallString(), n};
    const char c = input[pos];
    if (c == '"' || c == '\'') {
        const std::size_t close = input.find(c, pos + 1);
        const std::size_t end = close == std::string_view::npos ? n : close;
        count_work(end - pos);
        SmallString value = decode_html_references(input.substr(pos + 1, end - pos - 1));
        return {std::move(value), close == std::string_view::npos ? n : close + 1};
    }
    std::size_t e = pos;
    while (e < n && !is_html_space(input[e]) && input[e] != '>') ++e;
    count_work(e - pos);
    return {decode_html_references(input.substr(pos, e - pos)), e};
}

SmallString decode_html_references(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return SmallString(text);
    SmallString out;
    out.reserve(text.size());
    append_decoded_html_references(text, out);
    return out;
}

// Appends to out without clearing it. Everything before `copied` has been written; a "&" that
// starts no reference needs no action, as it goes out with the next literal run. For "a&amp;b" the
// "&" is at 1 and end is 6: "a" and "&" are appended, then the tail "b". Replacements are not
// scanned again, so "&amp;lt;" yields "&lt;".
void append_decoded_html_references(std::string_view text, SmallString& out) {
    const std::size_t n = text.size();
    std::size_t copied = 0;
    std::size_t i = 0;
    while (true) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos || amp + 1 >= n) break;
        i = amp + 1;
        std::size_t end = 0;
        SmallString replacement;
        if (text[amp + 1] == '#') {
            std::size_t d = amp + 2;
            int base = 10;
            // The "x" counts only with a hex digit after it. For "&#xg" the other branch finds no
            // decimal digit either, and the text stays literal.
            if (d < n && (text[d] == 'x' || text[d] == 'X') && d + 1 < n && is_hex_digit(text[d + 1])) {
                base = 16;
                ++d;
            } else if (!(d < n && is_ascii_digit(text[d]))) {
                continue;
            }
            std::size_t e = d;
            while (e < n && (base == 16 ? is_hex_digit(text[e]) : is_ascii_digit(text[e]))) ++e;
            count_work(e - amp);
            std::uint32_t value = 0;
            const auto r = std::from_chars(text.data() + d, text.data() + e, value, base);
            // Only values that overflow 32 bits stay literal, such as "&#4294967296;". A smaller
            // one beyond Unicode, such as "&#1114112;", parses and becomes U+FFFD.
            if (r.ec != std::errc() || r.ptr != text.data() + e) continue;  // too large: "&" is literal
            // The semicolon is optional and is consumed when present.
            end = (e < n && text[e] == ';') ? e + 1 : e;
            unicode::append_utf8(replacement, numeric_reference_character(value));
        } else if (is_ascii_alnum(text[amp + 1])) {
            std::size_t e = amp + 1;
            while (e < n && is_ascii_alnum(text[e])) ++e;
            count_work(e - amp);
            // The whole alphanumeric run is looked up as one name; no shorter prefix is tried
            // here.
            const std::optional<std::string_view> found = lookup_html_entity(text.substr(amp + 1, e - amp - 1));
            if (!found) continue;
            end = (e < n && text[e] == ';') ? e + 1 : e;
            replacement = *found;
        } else {
            continue;
        }
        out.append(text.substr(copied, amp - copied));
        out.append(replacement.view());
        copied = end;
        i = end;
    }
    out.append(text.substr(copied));
}

}  // namespace varne
