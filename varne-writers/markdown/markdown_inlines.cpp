// The Markdown writer's inlines: every inline kind as fill pieces, and the escaping of text so
// that it reads back as the same text under the writer's extension set.
#include <algorithm>
#include <array>
#include <utility>

#include "varne-core/ascii.h"
#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-writers/html/html_writer.h"
#include "varne-writers/common/notes.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/markdown/markdown_internal.h"
#include "varne-math/inlines.h"

namespace varne {

namespace {

// The two hard-break markers. Break words point at these very texts, so a one-line rendering can
// tell a break marker from text that happens to look like one.
constexpr std::string_view kBackslashBreak = "\\";
constexpr std::string_view kSpacesBreak = "  ";

bool is_alphanumeric(char32_t c) noexcept { return unicode::is_alphabetic(c) || unicode::is_numeric(c); }

bool is_hex_digit(char c) noexcept { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code point that ends just before byte `pos`, or none at the start.
std::optional<char32_t> char_before(std::string_view text, std::size_t pos) noexcept {
    if (pos == 0) return std::nullopt;
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return unicode::decode_utf8(text, start).code_point;
}

std::optional<char32_t> char_at(std::string_view text, std::size_t pos) noexcept {
    if (pos >= text.size()) return std::nullopt;
    return unicode::decode_utf8(text, pos).code_point;
}

// Longest entity name of the HTML table is well below this; longer runs are no reference.
constexpr std::size_t kMaxEntityName = 40;

// Whether a character reference starts at the "&" at `pos`.
bool starts_character_reference(std::string_view text, std::size_t pos) noexcept {
    std::size_t i = pos + 1;
    if (i < text.size() && text[i] == '#') {
        ++i;
        bool hex = false;
        if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
            hex = true;
            ++i;
        }
        const std::size_t digits = i;
        while (i < text.size() && (hex ? is_hex_digit(text[i]) : is_ascii_digit(text[i]))) ++i;
        return i > digits && i < text.size() && text[i] == ';';
    }
    if (i >= text.size() || !is_ascii_letter(text[i])) return false;
    const std::size_t name = i;
    while (i < text.size() && i - name <= kMaxEntityName && (is_ascii_letter(text[i]) || is_ascii_digit(text[i]))) {
        ++i;
    }
    if (i >= text.size() || text[i] != ';' || i - name > kMaxEntityName) return false;
    return lookup_html_entity(text.substr(name, i - name)).has_value();
}

constexpr std::array<bool, 256> make_special_table() {
    std::array<bool, 256> table{};
    for (char c : std::string_view("!#$&*<>@[\\]^_`|~")) table[static_cast<unsigned char>(c)] = true;
    // Not escapable, but written as character references (see escape_markdown_text).
    for (unsigned c = 1; c < 0x20; ++c) table[c] = true;
    table[0x7F] = true;
    return table;
}
constexpr std::array<bool, 256> kEscapable = make_special_table();

// The web addresses of a text that a reader of bare addresses would take a backslash written
// into: it takes everything from a scheme up to the next white space or "<", escapes and all.
// Such an address is written in angle brackets instead, which hold it as it stands. The address
// ends as bare addresses are read: before white space, "<", a ")" or "]" outside parentheses, and
// the punctuation that ends a sentence. Asked at increasing positions, it reads each part of the
// text a bounded number of times.
template <class Backslashed>
class AddressBrackets {
public:
    AddressBrackets(std::string_view text, const Backslashed& backslashed) : text_(text), backslashed_(backslashed) {}

    // The end of the address starting at `i` when it goes in angle brackets; 0 otherwise.
    std::size_t end_at(std::size_t i) {
        if (i < read_to_) return 0;
        if (const std::optional<char32_t> prev = char_before(text_, i); prev && is_alphanumeric(*prev)) return 0;
        const std::string_view rest = text_.substr(i);
        std::size_t host = 0;
        for (std::string_view scheme : {"https://", "http://", "ftp://"}) {
            if (rest.starts_with(scheme)) host = i + scheme.size();
        }
        if (host == 0) return 0;
        std::size_t stop = host;
        for (int depth = 0; stop < text_.size(); ++stop) {
            const char c = text_[stop];
            if (ascii_space(c) || c == '<' || (c == ']' && depth == 0) || (c == ')' && depth == 0)) break;
            if (c == '(') ++depth;
            if (c == ')') --depth;
        }
        // A later address inside this one is no address of its own.
        read_to_ = stop;
        if (!valid_host(host, stop)) return 0;
        std::size_t end = stop;
        while (end > host) {
            const char c = text_[end - 1];
            if (std::string_view("!\"'*,.:?_~").find(c) != std::string_view::npos) {
                --end;
            } else if (c == ';') {
                --end;
                std::size_t run = end;
                while (run > host && (text_[run - 1] == '#' || is_ascii_letter(text_[run - 1]) || is_ascii_digit(text_[run - 1]))) {
                    --run;
                }
                if (run > host && text_[run - 1] == '&') end = run - 1;
            } else {
                break;
            }
        }
        if (end <= host || !backslash_in_run(i)) return 0;
        // Angle brackets hold no ">" and no control character, and a "|" in them would still
        // part a table's cells; a character reference would be read there.
        for (std::size_t k = i; k < end; ++k) {
            const char c = text_[k];
            if (c == '>' || c == '|' || is_control_character(c) || (c == '&' && starts_character_reference(text_, k))) return 0;
        }
        // What follows reads another character before it: the escapes found so far may differ.
        run_from_ = std::string_view::npos;
        return end;
    }

private:
    static constexpr bool ascii_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

    // Two labels at least, each of letters, digits, "-" and "_" and ending in neither of the last two.
    bool valid_host(std::size_t host, std::size_t stop) const {
        std::size_t labels = 0;
        for (std::size_t k = host; k < stop;) {
            std::size_t label = k;
            while (label < stop && (is_ascii_letter(text_[label]) || is_ascii_digit(text_[label]) || text_[label] == '-' ||
                                    text_[label] == '_')) {
                ++label;
            }
            if (label == k || text_[label - 1] == '-' || text_[label - 1] == '_') break;
            ++labels;
            if (label >= stop || text_[label] != '.') break;
            k = label + 1;
        }
        return labels >= 2;
    }

    // Whether a backslash would be written from `i` on, before the next white space, or before
    // a "<" (its own included). The answer holds for every later start up to where it was found.
    bool backslash_in_run(std::size_t i) {
        if (run_from_ == std::string_view::npos || i < run_from_ || i > run_to_) {
            run_from_ = i;
            run_escaped_ = false;
            std::size_t k = i;
            for (; k < text_.size() && !ascii_space(text_[k]); ++k) {
                const char c = text_[k];
                run_escaped_ = kEscapable[static_cast<unsigned char>(c)] && (is_control_character(c) || backslashed_(k));
                if (run_escaped_ || c == '<') break;
            }
            run_to_ = k;
        }
        return run_escaped_;
    }

    std::string_view text_;
    const Backslashed& backslashed_;
    std::size_t read_to_ = 0;  // addresses start no earlier
    std::size_t run_from_ = std::string_view::npos;
    std::size_t run_to_ = 0;
    bool run_escaped_ = false;
};

// --- Conversion helpers ---

void convert_inline(MarkdownState& state, const Inline& inline_, FillPieces& pieces);

// A nested inline list: one level deeper in the tree, so it goes through the stack guard.
void push_content(MarkdownState& state, std::span<const Inline> content, FillPieces& pieces) {
    with_stack_guard([&] { markdown_detail::append_inline_pieces(state, content, pieces); });
}

// Whether text here writes a web address in angle brackets where a reader of bare addresses
// would take an escape into it; never inside a link's text, which holds no other link.
bool brackets_addresses(const MarkdownState& state) noexcept {
    return state.has(Extension::autolink_bare_uris) && !state.in_link_text && !state.in_html_link;
}

// The content of a link or an image description.
void push_link_text(MarkdownState& state, std::span<const Inline> content, FillPieces& pieces) {
    const bool outer = std::exchange(state.in_link_text, true);
    push_content(state, content, pieces);
    state.in_link_text = outer;
}

void push_tagged(MarkdownState& state, std::string_view open, std::string_view close, const Inlines& content,
                 FillPieces& pieces) {
    pieces.push_back(FillPiece::fixed_word(open));
    push_content(state, content, pieces);
    pieces.push_back(FillPiece::fixed_word(close));
}

void push_classed_span(MarkdownState& state, std::string_view cls, const Inlines& content, FillPieces& pieces) {
    Attr attr;
    attr.classes.emplace_back(cls);
    push_bracketed_span(state, attr, content, pieces);
}

bool is_citation_key_char(char32_t c) noexcept { return c == '_' || is_alphanumeric(c); }

// Whether the identifier reads back whole as a citation key after "@".
bool is_citation_key(std::string_view id) noexcept {
    if (id.empty()) return false;
    std::size_t i = 0;
    bool first = true;
    while (i < id.size()) {
        const unicode::Decoded d = unicode::decode_utf8(id, i);
        if (is_citation_key_char(d.code_point)) {
            i += d.length;
            first = false;
            continue;
        }
        if (first) return false;
        const char c = id[i];
        if (c != '-' && c != '.' && c != '/' && c != ':') return false;
        if (i + 1 >= id.size()) return false;
        const unicode::Decoded next = unicode::decode_utf8(id, i + 1);
        if (!is_citation_key_char(next.code_point)) return false;
        i += 1 + next.length;
    }
    return true;
}

// A suffix read from Markdown keeps what followed the key (", p. 3", " p. 3"); a space goes
// between only where the suffix would otherwise run on into the key.
bool suffix_needs_space(std::string_view suffix) noexcept {
    if (suffix.empty()) return false;
    const char c = suffix.front();
    // Inside a key these join only before another key character.
    if (c == '-' || c == '.' || c == '/' || c == ':')
        return suffix.size() > 1 && is_citation_key_char(unicode::decode_utf8(suffix, 1).code_point);
    return is_citation_key_char(unicode::decode_utf8(suffix, 0).code_point);
}

// The group as its text shows it, when that text and the written form differ only where the
// reader does not look: a space before "@" (or "-@"), ";" or "]" or after ";" or "[", a backslash before
// punctuation, and which white space stands where the text shows a space (the text shows every run
// of white space as one space; the parts keep the character, so the written one is taken). The
// text must be a bracketed group or an in-text citation, as a Markdown reader keeps them, which
// reads back as it stands. Nothing when they differ otherwise.
std::optional<std::string> citation_text_as_shown(std::string_view shown, std::string_view written) {
    if (shown.empty() || !(shown.front() == '@' || (shown.front() == '[' && shown.back() == ']'))) return std::nullopt;
    auto dropped = [](std::string_view s, std::size_t i) {
        const char c = s[i];
        const char after = i + 1 < s.size() ? s[i + 1] : '\0';
        const char before = i > 0 ? s[i - 1] : '\0';
        return (c == ' ' && (after == '@' || after == ']' || after == ';' || (after == '-' && i + 2 < s.size() && s[i + 2] == '@') ||
                             before == ';' || before == '[')) ||
               (c == '\\' && after > 0x20 && after < 0x7F && !is_ascii_letter(after) && !is_ascii_digit(after));
    };
    auto white = [](const unicode::Decoded& d) { return unicode::is_white_space(d.code_point) && d.code_point != U'\n'; };
    std::string out;
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < shown.size() || b < written.size()) {
        if (a < shown.size() && b < written.size()) {
            const unicode::Decoded x = unicode::decode_utf8(shown, a);
            const unicode::Decoded y = unicode::decode_utf8(written, b);
            if (x.code_point == y.code_point) {
                out += written.substr(b, y.length);
                a += x.length;
                b += y.length;
                continue;
            }
            if (x.code_point == U' ' && white(y)) {
                // A run of white space shows as one space.
                const std::size_t run = b;
                for (b += y.length; b < written.size() && white(unicode::decode_utf8(written, b));)
                    b += unicode::decode_utf8(written, b).length;
                out += written.substr(run, b - run);
                ++a;
                continue;
            }
        }
        if (a < shown.size() && dropped(shown, a)) {
            out.push_back(shown[a++]);
        } else if (b < written.size() && dropped(written, b)) {
            ++b;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Whether the parts of a citation group read the same from a text whose runs of white space are
// one space each (as the group's text shows them): no white space in words, targets or hard
// breaks, none but single spaces in code, math and raw text.
bool parts_read_alike_with_spaces(const Inlines& inlines) noexcept {
    auto plain_spaces = [](std::string_view text, bool spaces_allowed) {
        for (std::size_t i = 0; i < text.size();) {
            const unicode::Decoded d = unicode::decode_utf8(text, i);
            if (unicode::is_white_space(d.code_point) &&
                (!spaces_allowed || d.code_point != U' ' || (i + 1 < text.size() && text[i + 1] == ' ')))
                return false;
            i += d.length;
        }
        return true;
    };
    for (const Inline& i : inlines) {
        if (i.is<Inline::LineBreak>() || i.is<Inline::Note>() || i.is<Inline::Citations>()) return false;
        if (const auto* t = i.get_if<Inline::Text>(); t && !plain_spaces(t->text, false)) return false;
        if (const auto* c = i.get_if<Inline::Code>(); c && !plain_spaces(c->text, true)) return false;
        if (const auto* m = i.get_if<Inline::Math>(); m && !plain_spaces(m->text, true)) return false;
        if (const auto* r = i.get_if<Inline::Raw>(); r && !plain_spaces(r->text, true)) return false;
        const Target* target = i.is<Inline::Link>()    ? &i.as<Inline::Link>().target.get()
                               : i.is<Inline::Image>() ? &i.as<Inline::Image>().target.get()
                                                       : nullptr;
        if (target && (!plain_spaces(target->url, false) || !plain_spaces(target->title, true))) return false;
        if (const Inlines* content = i.content(); content && !parts_read_alike_with_spaces(*content)) return false;
    }
    return true;
}

// Whether the group's text, as its content shows it, holds the group's citations in order (the
// words, code and inline links of each prefix, "@" and the key, those of each suffix) in
// brackets, and their parts read back alike from it.
bool citation_text_holds(std::string_view shown, const Inline::Citations& group) {
    if (shown.size() < 2 || shown.front() != '[' || shown.back() != ']') return false;
    std::size_t at = 0;
    auto find = [&](std::string_view word) {
        at = shown.find(word, at);
        if (at == std::string_view::npos) return false;
        at += word.size();
        return true;
    };
    auto find_part = [&](auto& self, const Inlines& part) -> bool {
        for (const Inline& i : part) {
            // Words by their runs of ASCII letters and digits and their other ASCII characters;
            // others may have been written otherwise (a reference, an escaped space, a straight
            // quote or hyphens under smart).
            if (const auto* t = i.get_if<Inline::Text>()) {
                const std::string_view text = t->text;
                for (std::size_t k = 0; k < text.size();) {
                    std::size_t end = k;
                    while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
                    if (end == k && static_cast<unsigned char>(text[k]) < 0x80) ++end;
                    if (end > k && !find(text.substr(k, end - k))) return false;
                    k = std::max(end, k + 1);
                }
            }
            if (const auto* c = i.get_if<Inline::Code>(); c && !find(c->text)) return false;
            const std::size_t before = at;
            if (const Inlines* content = i.content(); content && !self(self, *content)) return false;
            // A link by reference would need its definition, which is not written: the text must
            // show an inline link or an autolink.
            if ((i.is<Inline::Link>() || i.is<Inline::Image>()) && shown.find('<', before) >= at && !find("]("))
                return false;
        }
        return true;
    };
    for (const Citation& citation : group.citations) {
        if (!parts_read_alike_with_spaces(citation.prefix) || !parts_read_alike_with_spaces(citation.suffix) ||
            !find_part(find_part, citation.prefix) || !find("@" + std::string(citation.id.view())) ||
            !find_part(find_part, citation.suffix))
            return false;
    }
    return true;
}

void push_citations(MarkdownState& state, const Inline::Citations& group, FillPieces& pieces) {
    const bool keys_ok =
        !group.citations.empty() &&
        std::all_of(group.citations.begin(), group.citations.end(), [](const Citation& c) { return is_citation_key(c.id); });
    if (!state.has(Extension::citations) || !keys_ok) {
        // A key that would not read back as one (or no citation syntax): the group as written.
        push_content(state, group.content, pieces);
        return;
    }
    auto one = [&](const Citation& citation, bool allow_no_author) {
        std::string text;
        const std::string prefix = render_markdown_inline_line(state, citation.prefix);
        if (!prefix.empty()) {
            text += prefix;
            text.push_back(' ');
        }
        if (allow_no_author && citation.mode == CitationMode::NoAuthor) text.push_back('-');
        text.push_back('@');
        text += citation.id;
        const std::string suffix = render_markdown_inline_line(state, citation.suffix);
        if (suffix_needs_space(suffix)) text.push_back(' ');
        text += suffix;
        return text;
    };
    std::string text;
    if (group.citations.size() == 1 && group.citations.front().mode == CitationMode::InText) {
        text = one(group.citations.front(), false);
    } else {
        text = "[";
        bool first = true;
        for (const Citation& citation : group.citations) {
            if (!first) text += "; ";
            text += one(citation, true);
            first = false;
        }
        text.push_back(']');
    }
    // The group as its text shows it, where that differs from this form only in spaces the
    // reader drops and escapes it needs not: read, it gives the same citations and that text.
    const SmallString shown = stringify_inlines(group.content);
    if (shown.view() != text) {
        if (std::optional<std::string> as_shown = citation_text_as_shown(shown, text)) {
            pieces.push_back(FillPiece::word(std::move(*as_shown)));
            return;
        }
        // Parts written in other forms than the text shows (another emphasis delimiter, raw HTML
        // in a raw span, code with other fences) would read back with that other text: the text
        // itself reads back as these citations where white space means nothing in the parts.
        if (citation_text_holds(shown, group)) {
            pieces.push_back(FillPiece::word(std::string(shown.view())));
            return;
        }
    }
    pieces.push_back(FillPiece::word(std::move(text)));
}

// --- Math ---

bool has_blank_line(std::string_view text) noexcept {
    std::size_t pos = text.find('\n');
    while (pos != std::string_view::npos) {
        std::size_t i = pos + 1;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i < text.size() && text[i] == '\n') return true;
        pos = text.find('\n', pos + 1);
    }
    return false;
}

bool starts_or_ends_with_white_space(std::string_view text) noexcept {
    if (text.empty()) return true;
    const std::optional<char32_t> last = char_before(text, text.size());
    return unicode::is_white_space(unicode::decode_utf8(text, 0).code_point) ||
           (last && unicode::is_white_space(*last));
}

// "$" TeX "$" reads back as the same inline math: the opening "$" must be followed, and the
// closing one preceded, by something other than white space, and no unescaped "$" may close
// it early.
bool fits_inline_dollars(std::string_view tex) noexcept {
    if (starts_or_ends_with_white_space(tex) || has_blank_line(tex)) return false;
    for (std::size_t i = 0; i < tex.size(); ++i) {
        if (tex[i] == '\\') {
            if (i + 1 >= tex.size()) return false;  // would escape the closing "$"
            ++i;
        } else if (tex[i] == '$') {
            return false;
        }
    }
    return true;
}

bool fits_display_dollars(std::string_view tex) noexcept {
    return tex.find("$$") == std::string_view::npos && (tex.empty() || tex.back() != '$') && !has_blank_line(tex);
}

// "\(" TeX "\)" (or "\[" "\]"): the first closer the reader finds must be the written one.
bool fits_single_backslash(std::string_view tex, char closer) noexcept {
    if (tex.empty() || has_blank_line(tex)) return false;
    for (std::size_t i = 0; i < tex.size(); ++i) {
        if (tex[i] != '\\') continue;
        if (i + 1 >= tex.size()) return false;
        if (tex[i + 1] == closer) return false;
        ++i;
    }
    return true;
}

bool fits_double_backslash(std::string_view tex, char closer) noexcept {
    if (tex.empty() || has_blank_line(tex)) return false;
    const char delimiter[] = {'\\', '\\', closer, '\0'};
    std::string joined(tex);
    joined += delimiter;
    return joined.find(delimiter) == tex.size();
}

void push_delimited_math(const MarkdownState& state, std::string_view open, std::string_view tex,
                         std::string_view close, FillPieces& pieces) {
    std::string text(open);
    if (tex.find('\n') == std::string_view::npos) {
        text += tex;
    } else {
        text += indent_line_starts(tex, !state.gfm_style);
    }
    text += close;
    pieces.push_back(FillPiece::word(std::move(text)));
}

// Whether the math was written with a delimiter form of the set. `digit_follows`: the next
// character of the text is an ASCII digit, which keeps a "$" from closing inline math.
bool push_math_syntax(MarkdownState& state, bool display, std::string_view tex, bool digit_follows,
                      FillPieces& pieces) {
    const bool dollars = state.has(Extension::tex_math_dollars);
    if (dollars) {
        // The reader drops white space at the ends of inline math anyway.
        const std::string_view body = display ? tex : unicode::trim_white_space(tex);
        if (display ? fits_display_dollars(body) : !body.empty() && !digit_follows && fits_inline_dollars(body)) {
            push_delimited_math(state, display ? "$$" : "$", body, display ? "$$" : "$", pieces);
            return true;
        }
    }
    if (state.has(Extension::tex_math_gfm)) {
        if (unicode::trim_white_space(tex).empty()) return false;
        // GitHub's "$`…`$" (the code span's fence outgrows any backtick run in the formula). A
        // reader of dollar math would take the backticks into the formula, so with that
        // extension a formula no dollar form can hold stays a code span.
        std::string text = code_span(tex);
        if (!dollars) text = "$" + text + "$";
        pieces.push_back(FillPiece::word(std::move(text)));
        return true;
    }
    const char closer = display ? ']' : ')';
    const char opener = display ? '[' : '(';
    if (state.has(Extension::tex_math_single_backslash) && fits_single_backslash(tex, closer)) {
        const char open[] = {'\\', opener, '\0'};
        const char close[] = {'\\', closer, '\0'};
        push_delimited_math(state, open, tex, close, pieces);
        return true;
    }
    if (state.has(Extension::tex_math_double_backslash) && fits_double_backslash(tex, closer)) {
        const char open[] = {'\\', '\\', opener, '\0'};
        const char close[] = {'\\', '\\', closer, '\0'};
        push_delimited_math(state, open, tex, close, pieces);
        return true;
    }
    return false;
}

void push_math(MarkdownState& state, const Inline::Math& math, bool digit_follows, FillPieces& pieces) {
    const bool display = math.kind == MathKind::Display;
    if (push_math_syntax(state, display, math.text, digit_follows, pieces)) return;
    if (!display) {
        push_math_fallback(state, false, math.text, pieces);
        return;
    }
    const std::size_t before = pieces.size();
    pieces.push_back(FillPiece::line_break());
    push_math_fallback(state, true, math.text, pieces);
    if (pieces.size() == before + 1) {
        pieces.pop_back();
        return;
    }
    pieces.push_back(FillPiece::line_break());
}

// --- Raw inlines ---

// Whether every line after a line end starts without indentation or with four spaces or more: the
// extended reader drops an indentation of up to three columns before a continuation line of a
// paragraph and keeps a longer one (tabs are spaces by then).
bool keeps_line_indentation(std::string_view text) noexcept {
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        const std::size_t spaces = std::min(text.find_first_not_of(' ', at + 1), text.size()) - at - 1;
        if ((spaces > 0 && spaces < 4) || (at + 1 + spaces < text.size() && text[at + 1 + spaces] == '\t'))
            return false;
    }
    return true;
}

void push_raw(MarkdownState& state, const Inline::Raw& raw, FillPieces& pieces) {
    const std::string_view text = raw.text;
    const std::string_view format = raw.format;
    const bool html = is_html_raw_format(format);
    // Right after a code span its fence would join the code's closing backticks: one HTML tag is
    // written as it is where raw HTML is read.
    const bool after_backtick = !pieces.empty() && pieces.back().is_word() && pieces.back().text().ends_with('`');
    const bool one_tag = text.size() > 2 && text.front() == '<' && text.back() == '>' &&
                         text.find_first_of("<>\n", 1) == text.size() - 1;
    // A tag across lines: a code span would join its lines with a space. Written as it is it
    // reads back whole where no line of it can start a block or lose its indentation (nor its
    // first line open an HTML block, unless a word before it keeps it off the line start).
    // A space between it and a word is kept on the line by the line-start guard.
    const bool after_word =
        (!pieces.empty() && pieces.back().is_word() && !pieces.back().text().empty()) ||
        (pieces.size() >= 2 && (pieces.back().is_space() || pieces.back().is_soft_break()) &&
         pieces[pieces.size() - 2].is_word() && !pieces[pieces.size() - 2].text().empty());
    const bool tag_across_lines = html && !state.gfm_style && state.has(Extension::raw_html) && text.size() > 2 &&
                                  text.front() == '<' && text.back() == '>' &&
                                  text.find_first_of("<>", 1) == text.size() - 1 &&
                                  text.find('\n') != std::string_view::npos &&
                                  keeps_line_indentation(text) &&
                                  (after_word || !starts_html_block(text)) && indent_line_starts(text, true) == text;
    if (tag_across_lines) {
        pieces.push_back(FillPiece::word(std::string(text)));
        return;
    }
    if (state.has(Extension::raw_attribute) && !(after_backtick && html && one_tag && state.has(Extension::raw_html))) {
        std::size_t longest = 0;
        std::size_t run = 0;
        for (char c : text) {
            run = c == '`' ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        const std::string fence(longest + 1, '`');
        // A backtick at either end would join the fence; the reader trims the padding.
        const bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
        std::string out = fence;
        if (pad) out.push_back(' ');
        out += text;
        if (pad) out.push_back(' ');
        out += fence;
        out += "{=";
        out += format;
        out.push_back('}');
        pieces.push_back(FillPiece::word(std::move(out)));
        return;
    }
    if (!html) return;
    // Lines after a line end where a CommonMark reader drops the indentation again.
    if (state.gfm_style && text.find('\n') != std::string_view::npos) {
        pieces.push_back(FillPiece::word(indent_line_starts(text)));
        return;
    }
    pieces.push_back(FillPiece::word(std::string(text)));
}

// A raw TeX command name of letters followed by spaces or tabs, where raw TeX is read.
bool bare_tex_command(const MarkdownState& state, const Inline::Raw& raw) noexcept {
    if (!state.has(Extension::raw_tex) || (raw.format != "tex" && raw.format != "latex")) return false;
    const std::string_view text = raw.text;
    std::size_t i = 1;
    while (i < text.size() && is_ascii_letter(text[i])) ++i;
    if (text.empty() || text.front() != '\\' || i == 1 || i == text.size()) return false;
    return text.find_first_not_of(" \t", i) == std::string_view::npos;
}

// --- Links ---

void push_link(MarkdownState& state, const Inline::Link& link, FillPieces& pieces) {
    const Attr& attr = *link.attr;
    const Target& target = *link.target;
    if (state.in_html_link) {
        push_html_tag_pieces(pieces, "<span" + render_html_attributes(attr, escape_html_with_apostrophe) + ">", true);
        push_content(state, link.content, pieces);
        pieces.push_back(FillPiece::fixed_word("</span>"));
        return;
    }
    const bool one_class = attr.identifier.empty() && attr.attributes.empty() && attr.classes.size() == 1;
    const bool autolink_class = one_class && (attr.classes.front() == "uri" || attr.classes.front() == "email");
    if (attr.empty() || autolink_class) {
        if (std::optional<std::string> text = autolink_text(link.content, target)) {
            pieces.push_back(FillPiece::word(std::move(*text)));
            return;
        }
    }
    // The class the MediaWiki reader gives a link between double brackets says only where the
    // link came from: Markdown has no place for it, and the link stays a Markdown link.
    const bool wiki_class = one_class && attr.classes.front() == "wikilink";
    if (!state.has(Extension::link_attributes) && !attr.empty() && !wiki_class) {
        std::string tag = "<a href=\"";
        tag += escape_html_with_apostrophe(target.url);
        tag.push_back('"');
        tag += render_html_attributes(attr, escape_html_with_apostrophe);
        tag += html_title_attribute(target.title);
        tag.push_back('>');
        push_html_tag_pieces(pieces, tag, true);
        state.in_html_link = true;
        push_content(state, link.content, pieces);
        state.in_html_link = false;
        pieces.push_back(FillPiece::fixed_word("</a>"));
        return;
    }
    pieces.push_back(FillPiece::fixed_word("["));
    push_link_text(state, link.content, pieces);
    std::string tail = "](";
    tail += markdown_link_destination(target);
    tail.push_back(')');
    if (!attr.empty() && state.has(Extension::link_attributes)) tail += markdown_attribute_block(attr);
    pieces.push_back(FillPiece::word(std::move(tail)));
}

void push_span(MarkdownState& state, const Inline::Span& span, FillPieces& pieces) {
    const Attr& attr = *span.attr;
    if (attr.empty()) {
        push_content(state, span.content, pieces);
        return;
    }
    if (state.has(Extension::emoji)) {
        if (std::optional<std::string> shortcode = emoji_shortcode(attr, span.content)) {
            pieces.push_back(FillPiece::word(std::move(*shortcode)));
            return;
        }
    }
    if (state.has(Extension::bracketed_spans) || state.has(Extension::native_spans)) {
        push_bracketed_span(state, attr, span.content, pieces);
        return;
    }
    pieces.push_back(FillPiece::word("<span" + render_html_attributes(attr, escape_html) + ">"));
    push_content(state, span.content, pieces);
    pieces.push_back(FillPiece::fixed_word("</span>"));
}

// Whether the inlines hold white space where a reader's script rules look for it: a space or a
// break, or a space or tab in text, also inside other inlines (not in code, math, raw inlines or
// notes). Walks without recursion.
bool holds_white_space(std::span<const Inline> inlines) {
    std::vector<std::span<const Inline>> pending{inlines};
    while (!pending.empty()) {
        const std::span<const Inline> list = pending.back();
        pending.pop_back();
        for (const Inline& i : list) {
            if (i.is<Inline::Space>() || i.is<Inline::SoftBreak>() || i.is<Inline::LineBreak>()) return true;
            if (const auto* text = i.get_if<Inline::Text>()) {
                if (text->text.view().find_first_of(" \t") != std::string_view::npos) return true;
            } else if (const Inlines* content = i.content()) {
                pending.emplace_back(*content);
            }
        }
    }
    return false;
}

// The inlines whose written form starts with "[": a "!" right before them would make an image.
bool opens_with_bracket(const Inline& inline_) noexcept {
    switch (inline_.kind()) {
        case Inline::Kind::Link:
        case Inline::Kind::Note:
        case Inline::Kind::Span:
        case Inline::Kind::Citations:
        case Inline::Kind::Underline:
        case Inline::Kind::SmallCaps:
            return true;
        default:
            return false;
    }
}

void convert_inline(MarkdownState& state, const Inline& inline_, FillPieces& pieces) {
    switch (inline_.kind()) {
        case Inline::Kind::Text:
            pieces.push_back(FillPiece::word(escape_markdown_text(state.extensions, state.gfm_style,
                                                                  inline_.as<Inline::Text>().text,
                                                                  brackets_addresses(state))));
            return;
        case Inline::Kind::Emphasis:
            push_wrapped_inline(state, "*", inline_.as<Inline::Emphasis>().content, pieces);
            return;
        case Inline::Kind::Strong:
            push_wrapped_inline(state, "**", inline_.as<Inline::Strong>().content, pieces);
            return;
        case Inline::Kind::Strikeout: {
            const Inlines& content = inline_.as<Inline::Strikeout>().content;
            if (state.has(Extension::strikeout)) {
                push_wrapped_inline(state, "~~", content, pieces);
            } else {
                push_tagged(state, "<s>", "</s>", content, pieces);
            }
            return;
        }
        case Inline::Kind::Superscript: {
            const Inlines& content = inline_.as<Inline::Superscript>().content;
            if (state.has(Extension::superscript)) {
                push_wrapped_inline(state, "^", content, pieces);
            } else {
                push_tagged(state, "<sup>", "</sup>", content, pieces);
            }
            return;
        }
        case Inline::Kind::Subscript: {
            const Inlines& content = inline_.as<Inline::Subscript>().content;
            if (state.has(Extension::subscript)) {
                // The extended dialect takes white space inside "~" only between runs of three.
                push_wrapped_inline(state, !state.gfm_style && holds_white_space(content) ? "~~~" : "~", content, pieces);
            } else {
                push_tagged(state, "<sub>", "</sub>", content, pieces);
            }
            return;
        }
        case Inline::Kind::Underline: {
            const Inlines& content = inline_.as<Inline::Underline>().content;
            if (state.has(Extension::bracketed_spans) || state.has(Extension::native_spans)) {
                push_classed_span(state, "underline", content, pieces);
            } else {
                push_tagged(state, "<u>", "</u>", content, pieces);
            }
            return;
        }
        case Inline::Kind::SmallCaps: {
            const Inlines& content = inline_.as<Inline::SmallCaps>().content;
            if (state.has(Extension::bracketed_spans) || state.has(Extension::native_spans)) {
                push_classed_span(state, "smallcaps", content, pieces);
            } else {
                push_tagged(state, "<span class=\"smallcaps\">", "</span>", content, pieces);
            }
            return;
        }
        case Inline::Kind::Quoted: {
            const auto& quoted = inline_.as<Inline::Quoted>();
            const bool single = quoted.kind == QuoteKind::Single;
            std::string_view open;
            std::string_view close;
            if (state.has(Extension::smart)) {
                open = close = single ? "'" : "\"";
            } else {
                open = single ? "\u2018" : "\u201C";
                close = single ? "\u2019" : "\u201D";
            }
            push_tagged(state, open, close, quoted.content, pieces);
            return;
        }
        case Inline::Kind::Citations:
            // Prefixes and suffixes hold inlines of their own, citations among them.
            with_stack_guard([&] { push_citations(state, inline_.as<Inline::Citations>(), pieces); });
            return;
        case Inline::Kind::Code:
            pieces.push_back(FillPiece::word(code_span(inline_.as<Inline::Code>().text)));
            return;
        case Inline::Kind::Space:
            pieces.push_back(FillPiece::space());
            return;
        case Inline::Kind::SoftBreak:
            pieces.push_back(FillPiece::soft_break());
            return;
        case Inline::Kind::LineBreak:
            pieces.push_back(FillPiece::fixed_word(markdown_detail::hard_break_form(state)));
            pieces.push_back(FillPiece::line_break());
            return;
        case Inline::Kind::Math:
            push_math(state, inline_.as<Inline::Math>(), false, pieces);
            return;
        case Inline::Kind::Raw:
            push_raw(state, inline_.as<Inline::Raw>(), pieces);
            return;
        case Inline::Kind::Link:
            push_link(state, inline_.as<Inline::Link>(), pieces);
            return;
        case Inline::Kind::Image: {
            const auto& image = inline_.as<Inline::Image>();
            push_markdown_image(state, *image.attr, image.content, *image.target, pieces);
            return;
        }
        case Inline::Kind::Note: {
            // The note's text stands after the body, outside any HTML link around its reference.
            const bool in_html_link = std::exchange(state.in_html_link, false);
            const bool in_link_text = std::exchange(state.in_link_text, false);
            std::string label =
                with_stack_guard([&] { return render_markdown_note(state, inline_.as<Inline::Note>().blocks); });
            state.in_html_link = in_html_link;
            state.in_link_text = in_link_text;
            pieces.push_back(FillPiece::word(std::move(label)));
            return;
        }
        case Inline::Kind::Span:
            push_span(state, inline_.as<Inline::Span>(), pieces);
            return;
    }
}

// --- Line starts ---

enum class LineStartRisk : std::uint8_t { None, Marker, Ordinal, Underline, Fence, Html, Definition, DivFence, Letter };

// The text of a word group: the one piece's own text, or the pieces joined in `buffer`.
std::string_view group_text(std::span<const FillPiece> group, std::string& buffer) {
    if (group.size() == 1) return group.front().text();
    buffer.clear();
    for (const FillPiece& piece : group) buffer += piece.text();
    return buffer;
}

// The value of a roman numeral written with every letter used, in letters of one case; 0 for none.
std::uint64_t roman_value(std::string_view s) noexcept {
    const bool upper = !s.empty() && s.front() >= 'A' && s.front() <= 'Z';
    auto at = [&](std::size_t i, char lower) { return i < s.size() && s[i] == (upper ? lower - 'a' + 'A' : lower); };
    std::size_t i = 0;
    std::uint64_t value = 0;
    while (at(i, 'm') && value < 0xFFFFFFFFu) ++i, value += 1000;
    auto place = [&](char one, char five, char ten, std::uint64_t unit) {
        if (at(i, one) && (at(i + 1, ten) || at(i + 1, five))) {
            value += (at(i + 1, ten) ? 9 : 4) * unit;
            i += 2;
            return;
        }
        if (at(i, five)) ++i, value += 5 * unit;
        for (int n = 0; n < 4 && at(i, one); ++n) ++i, value += unit;
    };
    place('c', 'd', 'm', 100);
    place('x', 'l', 'c', 10);
    place('i', 'v', 'x', 1);
    return i == s.size() && value <= 0xFFFFFFFFu ? value : 0;
}

// Whether the text is a number of a fancy list: up to nine digits, one letter, or a roman numeral
// in one case.
bool is_fancy_number(std::string_view s) noexcept {
    if (s.empty()) return false;
    if (std::all_of(s.begin(), s.end(), is_ascii_digit)) return s.size() <= 9;
    if (s.size() == 1) return is_ascii_letter(s.front());
    return roman_value(s) != 0;
}

enum class FancyMarker : std::uint8_t { None, Marker, CapitalPeriod };

// What a word group standing alone at a line start is to a reader of fancy lists: a marker
// ("b.", "iv)", "(C)", "(12)", "#.", "(#)", "(@x)"), or a single capital and a period, which is
// one only where the line ends after it.
FancyMarker fancy_list_marker(std::string_view text, bool example) noexcept {
    if (text.size() < 2) return FancyMarker::None;
    const char last = text.back();
    if (text.front() == '(') {
        if (last != ')') return FancyMarker::None;
        const std::string_view inner = text.substr(1, text.size() - 2);
        if (inner == "#" || is_fancy_number(inner)) return FancyMarker::Marker;
        const bool label = example && inner.starts_with('@') &&
                           std::all_of(inner.begin() + 1, inner.end(), [](char c) {
                               return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_';
                           });
        return label ? FancyMarker::Marker : FancyMarker::None;
    }
    if (last != '.' && last != ')') return FancyMarker::None;
    const std::string_view number = text.substr(0, text.size() - 1);
    if (number == "#") return FancyMarker::Marker;
    if (!is_fancy_number(number)) return FancyMarker::None;
    if (number.size() == 1 && number.front() >= 'A' && number.front() <= 'Z' && last == '.') {
        return FancyMarker::CapitalPeriod;
    }
    return FancyMarker::Marker;
}

// A quick test before extended_line_start_risk: the extensions are on and the group ends in a
// character that a definition marker, a division fence or a list marker ends in.
bool ends_like_extended_block_start(const MarkdownState& state, std::span<const FillPiece> group) noexcept {
    if (!state.has(Extension::definition_lists) && !state.has(Extension::fenced_divs) &&
        !state.has(Extension::fancy_lists)) {
        return false;
    }
    for (std::size_t k = group.size(); k-- > 0;) {
        const std::string_view text = group[k].text();
        if (text.empty()) continue;
        return text.back() == '.' || text.back() == ')' || text.back() == ':' || text.back() == '~';
    }
    return false;
}

// What a word group would start at a line start in the extended dialect, past the text's first
// line: a definition (":" or "~" alone), the closing fence of a division (a run of colons), or a
// fancy list item (inside a list item, where a list may interrupt a paragraph). A single capital
// and a period start no item there: the line would need to end after them.
LineStartRisk extended_line_start_risk(const MarkdownState& state, std::string_view text) noexcept {
    if (state.has(Extension::definition_lists) && (text == ":" || text == "~")) return LineStartRisk::Definition;
    if (state.has(Extension::fenced_divs) && text.size() >= 3 && text.find_first_not_of(':') == std::string_view::npos) {
        return LineStartRisk::DivFence;
    }
    if (state.has(Extension::fancy_lists) &&
        fancy_list_marker(text, state.has(Extension::example_lists)) == FancyMarker::Marker) {
        return LineStartRisk::Letter;
    }
    return LineStartRisk::None;
}

// What a word group would be at the start of a line: a bullet marker ("-", "+"), an ordered
// marker ("12.", "3)"), a setext underline or thematic break (only "-" or only "="), a tilde
// fence, raw HTML that opens an HTML block; or nothing to worry about.
LineStartRisk line_start_risk(const MarkdownState& state, std::span<const FillPiece> group) {
    for (const FillPiece& piece : group) {
        if (piece.text().empty()) continue;
        // Text never starts with "<" here (it is escaped): this is HTML the writer passes on.
        if (piece.text().front() == '<') return starts_html_block(piece.text()) ? LineStartRisk::Html : LineStartRisk::None;
        break;
    }
    if (ends_like_extended_block_start(state, group)) {
        std::string buffer;
        if (const LineStartRisk risk = extended_line_start_risk(state, group_text(group, buffer));
            risk != LineStartRisk::None) {
            return risk;
        }
    }
    char run_char = 0;
    std::size_t length = 0;
    std::size_t digits = 0;
    bool only_run = true;   // every character so far is run_char
    bool ordinal = true;    // digits so far, possibly closed by "." or ")"
    bool closed = false;
    for (const FillPiece& piece : group) {
        for (char c : piece.text()) {
            if (length == 0) run_char = c;
            ++length;
            if (c != run_char) only_run = false;
            if (closed) {
                ordinal = false;
            } else if (is_ascii_digit(c)) {
                ++digits;
            } else if ((c == '.' || c == ')') && digits > 0) {
                closed = true;
            } else {
                ordinal = false;
            }
            if (!only_run && !ordinal) return LineStartRisk::None;
        }
    }
    if (length == 0) return LineStartRisk::None;
    if (ordinal && closed && digits <= 9) return LineStartRisk::Ordinal;
    if (only_run) {
        if (run_char == '-' || run_char == '=') return LineStartRisk::Underline;
        if (run_char == '+' && length == 1) return LineStartRisk::Marker;
        if ((run_char == '~' || run_char == '`') && length >= 3) return LineStartRisk::Fence;
    }
    return LineStartRisk::None;
}

// A run of hyphens as references to the dashes a reader with smart punctuation makes of it: em
// dashes, then en dashes.
std::string dash_references(std::size_t run) {
    std::size_t en = run % 3 == 0 ? 0 : run % 2 == 0 ? run / 2 : (run % 3 == 1 ? 2 : 1);
    const std::size_t em = (run - 2 * en) / 3;
    std::string references;
    references.reserve(7 * (em + en));
    for (std::size_t d = 0; d < em; ++d) references += "&#8212;";
    for (; en > 0; --en) references += "&#8211;";
    return references;
}

// A backslash before the first character of the group, or before the closing "." or ")" of an
// ordered marker.
void escape_line_start(const MarkdownState& state, FillPieces& pieces, std::size_t begin, std::size_t end,
                       LineStartRisk risk) {
    if (risk == LineStartRisk::Ordinal || risk == LineStartRisk::Letter) {
        for (std::size_t k = end; k-- > begin;) {
            const std::string_view text = pieces[k].text();
            const std::size_t at = text.find_last_of(".)");
            if (at == std::string_view::npos) continue;
            std::string escaped(text.substr(0, at));
            escaped.push_back('\\');
            escaped += text.substr(at);
            pieces[k] = FillPiece::word(std::move(escaped));
            return;
        }
        return;
    }
    for (std::size_t k = begin; k < end; ++k) {
        const std::string_view text = pieces[k].text();
        if (text.empty()) continue;
        // Dashes that folded typographic dashes stand for (ASCII ones are escaped one by one): a
        // backslash before them would leave one hyphen; a reference keeps the dash.
        if (state.has(Extension::smart) && text.starts_with("--")) {
            const std::size_t run = std::min(text.find_first_not_of('-'), text.size());
            pieces[k] = FillPiece::word(dash_references(run) + std::string(text.substr(run)));
            return;
        }
        // "=" and "~" are escapable only where every ASCII punctuation character is.
        const bool escapable = text.front() == '-' || text.front() == '+' || text.front() == '`' || state.gfm_style ||
                               state.has(Extension::all_symbols_escapable);
        if (escapable) pieces[k] = FillPiece::word("\\" + std::string(text));
        return;
    }
}

// Turns the breakable space after the word group ending at `end` into a fixed one, so that the
// next group stays on its line; false where no group follows or the break must stay.
bool keep_next_group_on_line(const MarkdownState& state, FillPieces& pieces, std::size_t end) {
    if (end + 1 >= pieces.size() || !pieces[end + 1].is_word()) return false;
    const FillPiece& between = pieces[end];
    if (!between.is_space() && !(between.is_soft_break() && state.wrap != WrapMode::Preserve)) return false;
    pieces[end] = FillPiece::fixed_word(" ");
    return true;
}

bool only_hyphens(std::string_view text) noexcept {
    return !text.empty() && text.find_first_not_of('-') == std::string_view::npos;
}

// The first word group of a text that begins a line, in the extended dialect. What it would open
// there is escaped: a definition (":" alone), a division (colons), a fancy list item. A single
// capital and a period, and a first line of hyphens (which would begin a table), keep the next
// word on their line instead.
void guard_first_group(const MarkdownState& state, FillPieces& pieces, std::size_t from) {
    std::size_t end = from;
    while (end < pieces.size() && pieces[end].is_word()) ++end;
    if (end == from) return;
    std::string buffer;
    const std::string_view text = group_text(std::span<const FillPiece>(pieces).subspan(from, end - from), buffer);
    const bool hyphens =
        (state.has(Extension::simple_tables) || state.has(Extension::multiline_tables)) && only_hyphens(text);
    if (state.has(Extension::definition_lists) && (text == ":" || text == "~")) {
        escape_line_start(state, pieces, from, end, LineStartRisk::Definition);
    } else if (state.has(Extension::fenced_divs) && text.starts_with(":::")) {
        escape_line_start(state, pieces, from, end, LineStartRisk::DivFence);
    } else if (state.has(Extension::fancy_lists)) {
        const FancyMarker marker = fancy_list_marker(text, state.has(Extension::example_lists));
        if (marker == FancyMarker::Marker ||
            (marker == FancyMarker::CapitalPeriod && !keep_next_group_on_line(state, pieces, end))) {
            escape_line_start(state, pieces, from, end, LineStartRisk::Letter);
        }
    }
    if (hyphens) {
        // Glue groups until one holds more than hyphens.
        while (keep_next_group_on_line(state, pieces, end)) {
            const std::size_t next = end + 1;
            end = next;
            while (end < pieces.size() && pieces[end].is_word()) ++end;
            if (!only_hyphens(group_text(std::span<const FillPiece>(pieces).subspan(next, end - next), buffer))) break;
        }
    }
}

}  // namespace

// --- Shared with the block renderers ---

namespace markdown_detail {

WrappedInline open_wrapped_inline(MarkdownState& state, std::string_view delimiter, FillPieces& pieces) {
    WrappedInline wrap{delimiter, pieces.size(), state.emphasis.pairs.size(), false, 0};
    pieces.push_back(FillPiece::word(std::string(delimiter)));
    const char first = delimiter.front();
    const bool emphasis = first == '*' || first == '_';
    wrap.recorded = emphasis && state.emphasis.pieces == &pieces;
    if (wrap.recorded) state.emphasis.pairs.push_back(DelimiterPair{wrap.before, wrap.before});
    wrap.enclosing = std::exchange(state.emphasis_delimiter, emphasis ? first : 0);
    return wrap;
}

void close_wrapped_inline(MarkdownState& state, const WrappedInline& wrap, const Inlines& content, FillPieces& pieces) {
    state.emphasis_delimiter = wrap.enclosing;
    std::vector<DelimiterPair>& pairs = state.emphasis.pairs;
    // Delimiters around nothing would add characters the document does not have.
    if (pieces.size() == wrap.before + 1) {
        pieces.pop_back();
        if (wrap.recorded) pairs.resize(wrap.slot);
        return;
    }
    mend_emphasis_inside(content, pieces, wrap.before + 1, pieces.size() - 1);
    if (wrap.recorded) pairs[wrap.slot].close = pieces.size();
    pieces.push_back(FillPiece::word(std::string(wrap.delimiter)));
}

std::string_view hard_break_form(const MarkdownState& state) noexcept {
    return state.gfm_style || state.has(Extension::escaped_line_breaks) ? kBackslashBreak : kSpacesBreak;
}

// The pieces of inlines[i]; `previous_underscored` says whether inlines[i - 1] took "_" delimiters
// and is set for the next one.
void append_inline_at(MarkdownState& state, std::span<const Inline> inlines, std::size_t i, bool& previous_underscored,
                      FillPieces& pieces);

void append_inline_pieces(MarkdownState& state, std::span<const Inline> inlines, FillPieces& pieces) {
    // The call that begins a piece list settles its delimiter pairs once the list is complete.
    if (state.emphasis.pieces != &pieces) {
        EmphasisPairs enclosing = std::exchange(state.emphasis, EmphasisPairs{&pieces, {}});
        append_inline_pieces(state, inlines, pieces);
        const bool underscore_rule = state.gfm_style || state.has(Extension::intraword_underscores);
        settle_emphasis(pieces, state.emphasis.pairs, EmphasisRules{!state.gfm_style, !underscore_rule});
        state.emphasis = std::move(enclosing);
        return;
    }
    // Emphasis and strong text nest as deep as the input has them: their content is read with a
    // list of frames, each the list a level up and where it stood, and not with a call per level.
    struct Frame {
        std::span<const Inline> inlines;
        std::size_t i;
        bool previous_underscored;
        std::size_t previous_start;
        std::size_t start;
        WrappedInline wrap;
    };
    std::vector<Frame> frames;
    // Most inlines give one piece: room for them at once, growing geometrically as push_back
    // would, since nested content comes back here for the same pieces.
    const auto make_room = [&pieces](std::size_t count) {
        const std::size_t needed = pieces.size() + count;
        if (needed > pieces.capacity()) pieces.reserve(std::max(needed, 2 * pieces.capacity()));
    };
    make_room(inlines.size());
    bool previous_underscored = false;
    std::size_t previous_start = pieces.size();
    std::size_t i = 0;
    for (;;) {
        std::size_t start = 0;
        if (i == inlines.size()) {
            if (frames.empty()) break;
            Frame& frame = frames.back();
            const Inline& wrapped = frame.inlines[frame.i];
            close_wrapped_inline(state, frame.wrap, *wrapped.content(), pieces);
            inlines = frame.inlines;
            i = frame.i;
            previous_underscored = frame.previous_underscored;
            previous_start = frame.previous_start;
            start = frame.start;
            frames.pop_back();
        } else {
            start = pieces.size();
            const Inline& inline_ = inlines[i];
            if (inline_.is<Inline::Emphasis>() || inline_.is<Inline::Strong>()) {
                const bool strong = inline_.is<Inline::Strong>();
                const bool underscored = takes_underscore_delimiters(inlines, i, state.emphasis_delimiter,
                                                                     std::exchange(previous_underscored, false));
                const std::string_view delimiter = underscored ? (strong ? "__" : "_") : (strong ? "**" : "*");
                frames.push_back({inlines, i, underscored, previous_start, start,
                                  open_wrapped_inline(state, delimiter, pieces)});
                const Inlines& content = *inline_.content();
                inlines = std::span<const Inline>(content.data(), content.size());
                i = 0;
                previous_underscored = false;
                previous_start = pieces.size();
                make_room(inlines.size());
                continue;
            }
            append_inline_at(state, inlines, i, previous_underscored, pieces);
        }
        if (i > 0 && start > previous_start && pieces.size() > start) {
            mend_emphasis_boundary(inlines, i, pieces, start);
        }
        previous_start = start;
        ++i;
    }
}

void append_inline_at(MarkdownState& state, std::span<const Inline> inlines, std::size_t i, bool& previous_underscored,
                      FillPieces& pieces) {
    {
        const Inline& inline_ = inlines[i];
        const bool underscored = std::exchange(previous_underscored, false);
        if (takes_underscore_delimiters(inlines, i, state.emphasis_delimiter, underscored)) {
            push_wrapped_inline(state, inline_.is<Inline::Strong>() ? "__" : "_", *inline_.content(), pieces);
            previous_underscored = true;
            return;
        }
        if (const auto* raw = inline_.get_if<Inline::Raw>(); raw != nullptr && bare_tex_command(state, *raw)) {
            // A TeX command with the spaces after it, directly followed by more than white space:
            // between backticks the spaces would be trimmed, and written as it is the command
            // takes them.
            const Inline* next = i + 1 < inlines.size() ? &inlines[i + 1] : nullptr;
            const Inline::Text* text = next != nullptr ? next->get_if<Inline::Text>() : nullptr;
            const bool spaced = next == nullptr || next->is<Inline::Space>() || next->is<Inline::SoftBreak>() ||
                                next->is<Inline::LineBreak>() ||
                                (text != nullptr && (text->text.empty() ||
                                                     unicode::is_white_space(unicode::decode_utf8(text->text, 0).code_point)));
            if (!spaced) {
                pieces.push_back(FillPiece::word(std::string(raw->text)));
                return;
            }
        }
        if (const auto* math = inline_.get_if<Inline::Math>()) {
            const Inline::Text* next = i + 1 < inlines.size() ? inlines[i + 1].get_if<Inline::Text>() : nullptr;
            push_math(state, *math, next != nullptr && !next->text.empty() && is_ascii_digit(next->text.view().front()),
                      pieces);
            return;
        }
        const std::size_t first_piece = pieces.size();
        if (const auto* text = inline_.get_if<Inline::Text>();
            text != nullptr && text->text.ends_with("!") && i + 1 < inlines.size() && opens_with_bracket(inlines[i + 1])) {
            const std::string_view body = text->text.view().substr(0, text->text.size() - 1);
            std::string word = escape_markdown_text(state.extensions, state.gfm_style, body, brackets_addresses(state));
            word += "\\!";
            pieces.push_back(FillPiece::word(std::move(word)));
        } else {
            convert_inline(state, inline_, pieces);
        }
        // "[^n]" followed by ":" would read as a note definition at a line start, followed by
        // "(" as a link; a citation group in brackets followed by "(" or "{" as a link or a span.
        const bool after_note = i > 0 && inlines[i - 1].is<Inline::Note>();
        const bool after_group = i > 0 && inlines[i - 1].is<Inline::Citations>() && first_piece > 0 &&
                                 pieces[first_piece - 1].is_word() && pieces[first_piece - 1].text().ends_with(']');
        if ((after_note || after_group) && inline_.is<Inline::Text>() && pieces.size() > first_piece &&
            (state.gfm_style || state.has(Extension::all_symbols_escapable))) {
            const std::string_view word = pieces[first_piece].text();
            if ((after_note && word.starts_with(':')) || word.starts_with('(') || (after_group && word.starts_with('{')))
                pieces[first_piece] = FillPiece::word("\\" + std::string(word));
        }
    }
}

void guard_line_starts(const MarkdownState& state, FillPieces& pieces, std::size_t from) {
    const bool preserve = state.wrap == WrapMode::Preserve;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < pieces.size(); ++i) {
        if (!pieces[i].is_word() || pieces[i - 1].is_word()) continue;
        std::size_t end = i;
        while (end < pieces.size() && pieces[end].is_word()) ++end;
        const LineStartRisk risk = line_start_risk(state, std::span<const FillPiece>(pieces).subspan(i, end - i));
        if (risk != LineStartRisk::None) {
            FillPiece& before = pieces[i - 1];
            // HTML cannot be escaped: it goes on the line of the word before it even where soft
            // breaks are kept. After a hard break nothing can keep it off the line start.
            const bool breakable =
                before.is_space() || (before.is_soft_break() && (!preserve || risk == LineStartRisk::Html));
            if (breakable && i >= 2 && pieces[i - 2].is_word()) {
                // Keep the word on the line of the word before it.
                before = FillPiece::fixed_word(" ");
            } else if (risk != LineStartRisk::Html) {
                escape_line_start(state, pieces, i, end, risk);
            } else if (before.is_line_break()) {
                // Indented by four columns, the line after a hard break continues the paragraph.
                pieces[i] = FillPiece::word("    " + std::string(pieces[i].text()));
            }
        }
        i = end - 1;
    }
}

void line_start_pieces(MarkdownState& state, std::span<const Inline> inlines, FillPieces& pieces) {
    const std::size_t from = pieces.size();
    append_inline_pieces(state, inlines, pieces);
    // The first word first: the guard may glue the next word to it, and the marker test looks
    // at whether the first word stands alone.
    // A folded typographic dash alone would read as a rule; escaped, as a hyphen and a shorter
    // dash: it is written as a reference (ASCII hyphens are escaped one by one under smart).
    if (from == 0 && state.has(Extension::smart) && !pieces.empty() && pieces.front().is_word() &&
        (pieces.size() == 1 || !pieces[1].is_word())) {
        const std::string_view word = pieces.front().text();
        if (word.size() >= 2 && word.find_first_not_of('-') == std::string_view::npos) {
            pieces.front() = FillPiece::word(dash_references(word.size()));
        }
    }
    if (from == 0) {
        escape_list_marker_lookalike(pieces);
        guard_first_group(state, pieces, from);
    }
    guard_line_starts(state, pieces, from);
    // A block whose first line is one HTML tag alone is an HTML block: the tag keeps the next
    // word on its line.
    std::size_t end = from;
    std::string first;
    while (end < pieces.size() && pieces[end].is_word()) first += pieces[end++].text();
    if (end > from && end + 1 < pieces.size() && (pieces[end].is_space() || pieces[end].is_soft_break()) &&
        pieces[end + 1].is_word() && may_be_lone_html_tag(first)) {
        pieces[end] = FillPiece::fixed_word(" ");
    }
}

std::string join_pieces_on_one_line(std::span<const FillPiece> pieces) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const FillPiece& piece = pieces[i];
        if (!piece.is_word()) {
            out.push_back(' ');
            continue;
        }
        const std::string_view text = piece.text();
        const bool break_marker = text.data() == kBackslashBreak.data() || text.data() == kSpacesBreak.data();
        if (break_marker && i + 1 < pieces.size() && pieces[i + 1].is_line_break()) continue;
        out += text;
    }
    return out;
}

std::string join_pieces_unwrapped(std::span<const FillPiece> pieces) {
    std::string out;
    for (const FillPiece& piece : pieces) {
        if (piece.is_word()) {
            out += piece.text();
        } else if (piece.is_line_break()) {
            out.push_back('\n');
        } else {
            out.push_back(' ');
        }
    }
    return out;
}

bool has_visible_word(std::span<const FillPiece> pieces) noexcept {
    return std::any_of(pieces.begin(), pieces.end(), [](const FillPiece& p) { return p.is_word() && !p.text().empty(); });
}

void fill_markdown_pieces(const MarkdownState& state, std::span<const FillPiece> pieces, std::uint64_t width,
                          std::string& out, std::string_view indent) {
    const FillSettings settings = fill_settings(width, state.wrap);
    LineSink sink(out, std::string(indent));
    fill_pieces(sink, pieces, settings.width, 0, settings.preserve_soft_breaks, false, {});
}

}  // namespace markdown_detail

// --- Public conversion ---

void markdown_inlines_to_pieces(MarkdownState& state, const Inlines& inlines, FillPieces& pieces) {
    const std::size_t from = pieces.size();
    markdown_detail::append_inline_pieces(state, inlines, pieces);
    markdown_detail::guard_line_starts(state, pieces, from);
}

void markdown_inline_to_pieces(MarkdownState& state, const Inline& inline_, FillPieces& pieces) {
    convert_inline(state, inline_, pieces);
}

std::string render_markdown_inline_line(MarkdownState& state, const Inlines& inlines) {
    FillPieces pieces;
    markdown_detail::append_inline_pieces(state, inlines, pieces);
    return markdown_detail::join_pieces_on_one_line(pieces);
}

void push_wrapped_inline(MarkdownState& state, std::string_view delimiter, const Inlines& content,
                         FillPieces& pieces) {
    const markdown_detail::WrappedInline wrap = markdown_detail::open_wrapped_inline(state, delimiter, pieces);
    push_content(state, content, pieces);
    markdown_detail::close_wrapped_inline(state, wrap, content, pieces);
}

void push_bracketed_span(MarkdownState& state, const Attr& attr, const Inlines& content, FillPieces& pieces) {
    pieces.push_back(FillPiece::fixed_word("["));
    push_content(state, content, pieces);
    pieces.push_back(FillPiece::word("]{" + markdown_attribute_text(attr) + "}"));
}

void push_markdown_image(MarkdownState& state, const Attr& attr, const Inlines& description, const Target& target,
                         FillPieces& pieces) {
    if (attr_needs_html(state.extensions, attr)) {
        std::string tag = "<img src=\"";
        tag += escape_html_with_apostrophe(target.url);
        tag.push_back('"');
        tag += html_title_attribute(target.title);
        tag += render_html_attributes(attr, escape_html_with_apostrophe);
        const SmallString alt = stringify_inlines(description);
        if (!alt.empty()) {
            tag += " alt=\"";
            tag += escape_html_with_apostrophe(alt);
            tag.push_back('"');
        }
        tag += " />";
        pieces.push_back(FillPiece::word(std::move(tag)));
        return;
    }
    pieces.push_back(FillPiece::fixed_word("!["));
    push_link_text(state, description, pieces);
    std::string tail = "](";
    tail += markdown_link_destination(target);
    tail.push_back(')');
    if (!attr.empty()) tail += markdown_attribute_block(attr);
    pieces.push_back(FillPiece::word(std::move(tail)));
}

void push_math_fallback(MarkdownState& state, bool display, std::string_view tex, FillPieces& pieces) {
    if (const std::optional<Inlines> inlines = render_math_as_inlines(tex)) {
        // As one run, so that side-by-side italic letters get delimiters that keep them apart
        // ("_m_*c*", never "*m**c*").
        markdown_detail::append_inline_pieces(state, *inlines, pieces);
        return;
    }
    // TeX the math engine cannot read: the source between dollar signs, escaped as text.
    std::size_t start = 0;
    std::size_t end = tex.size();
    while (start < end) {
        const unicode::Decoded d = unicode::decode_utf8(tex, start);
        if (!unicode::is_white_space(d.code_point)) break;
        start += d.length;
    }
    while (end > start) {
        const std::optional<char32_t> c = char_before(tex, end);
        if (!c || !unicode::is_white_space(*c)) break;
        std::size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(tex[back]) & 0xC0) == 0x80) --back;
        end = back;
    }
    if (start == end) return;
    std::string text;
    if (display) {
        text = "$$";
        text += tex;
        text += "$$";
    } else {
        text = "$";
        text += tex.substr(start, end - start);
        text += "$";
    }
    pieces.push_back(FillPiece::word(escape_markdown_text(state.extensions, state.gfm_style, text)));
}

std::string escape_markdown_text(Extensions extensions, bool gfm_style, std::string_view input, bool bracket_addresses) {
    std::string folded;
    std::string_view text = input;
    const bool smart = extensions.has(Extension::smart);
    // Where typographic punctuation folds to ASCII, the ASCII characters a reader would turn
    // into it are escaped. A "\x01" before a character marks it in the folded text; text has no
    // raw U+0001 here (it is written as a reference below), so the mark is free.
    if (smart) {
        for (std::size_t i = 0; i < input.size(); ++i) {
            const char c = input[i];
            const bool dash = c == '-' && ((i + 1 < input.size() && input[i + 1] == '-') || (i > 0 && input[i - 1] == '-') ||
                                           input.substr(i + 1).starts_with("\u2013") || input.substr(i + 1).starts_with("\u2014") ||
                                           input.substr(0, i).ends_with("\u2013") || input.substr(0, i).ends_with("\u2014"));
            const bool dots = c == '.' && (input.substr(i + 1).starts_with("..") ||
                                           (i >= 2 && input[i - 1] == '.' && input[i - 2] == '.'));
            if (c == '\'' || c == '"' || dash || dots || c == '\x01') {
                if (folded.empty()) folded.assign(input.substr(0, i));
                folded.push_back('\x01');
                folded.push_back(c);
            } else if (!folded.empty()) {
                folded.push_back(c);
            }
        }
        if (!folded.empty()) text = folded;
        if (text.find("\xE2\x80") != std::string_view::npos) {
            std::string smart_folded = fold_smart_punctuation(text);
            folded = std::move(smart_folded);
            text = folded;
        }
    }
    const bool intraword = gfm_style || extensions.has(Extension::intraword_underscores);
    // Right after an address written in angle brackets, a reader sees the ">" before the text.
    std::size_t after_address = std::string_view::npos;
    const auto previous = [&](std::size_t i) -> std::optional<char32_t> {
        return i == after_address ? std::optional<char32_t>(U'>') : char_before(text, i);
    };
    // Whether the character at `i`, an escapable one, gets a backslash.
    const auto backslashed = [&](std::size_t i) {
        const char c = text[i];
        switch (c) {
            case '*':
            case '<':
            case '>':
            case '[':
            case ']':
            case '`':
                return true;
            case '_': {
                const std::optional<char32_t> prev = previous(i);
                const std::optional<char32_t> next = char_at(text, i + 1);
                return !(intraword && prev && next && is_alphanumeric(*prev) && is_alphanumeric(*next));
            }
            case '@': {
                // A reader takes "@" and a key for a citation unless a letter or digit precedes it.
                const std::optional<char32_t> prev = previous(i);
                const std::optional<char32_t> next = char_at(text, i + 1);
                return extensions.has(Extension::citations) &&
                       (!prev || unicode::is_white_space(*prev) ||
                        (!is_alphanumeric(*prev) && next && (*next == '_' || is_alphanumeric(*next))));
            }
            case '$':
                return extensions.has(Extension::tex_math_dollars);
            case '^':
                return extensions.has(Extension::superscript);
            case '|':
                return extensions.has(Extension::pipe_tables);
            case '~':
                // A single "~" around a word strikes it out too, in GitHub's reading.
                return extensions.has(Extension::subscript) || extensions.has(Extension::strikeout);
            case '!':
                return i + 1 < text.size() && text[i + 1] == '[';
            case '#': {
                const std::optional<char32_t> prev = previous(i);
                if (prev && !unicode::is_white_space(*prev)) return false;
                std::size_t run = 0;
                while (i + run < text.size() && text[i + run] == '#') ++run;
                return run <= 6 && (i + run == text.size() || text[i + run] == ' ');
            }
            case '&':
                return starts_character_reference(text, i);
            case '\\': {
                // A backslash stays single only before a letter or digit, where it escapes
                // nothing; before punctuation (an escape written here included), white space or
                // the end of the text it would read as an escape, so it is doubled.
                const std::optional<char32_t> next = char_at(text, i + 1);
                return extensions.has(Extension::raw_tex) || !next || !is_alphanumeric(*next);
            }
            default:
                return false;
        }
    };
    AddressBrackets addresses(text, backslashed);
    std::string out;
    out.reserve(text.size() + 4);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (bracket_addresses && (c == 'h' || c == 'f')) {
            if (const std::size_t end = addresses.end_at(i); end != 0) {
                out.append(text, copied, i - copied);
                out.push_back('<');
                out.append(text, i, end - i);
                out.push_back('>');
                copied = end;
                after_address = end;
                i = end - 1;
                continue;
            }
        }
        if (smart && c == '\x01') {
            out.append(text, copied, i - copied);
            if (i + 1 < text.size() && text[i + 1] == '\x01') {
                append_control_reference(out, c);
                ++i;
            } else {
                out.push_back('\\');
            }
            copied = i + 1;
            continue;
        }
        if (!kEscapable[static_cast<unsigned char>(c)]) continue;
        // A line end inside a text would end the line (or, doubled, the paragraph); a tab would
        // read back as white space between words. Other control characters neither are white
        // space nor punctuation for the delimiters beside them: written raw, they would change
        // what those open and close. (U+0000 never reaches here: readers replace it.)
        if (is_control_character(c)) {
            out.append(text, copied, i - copied);
            append_control_reference(out, c);
            copied = i + 1;
            continue;
        }
        if (!backslashed(i)) continue;
        out.append(text, copied, i - copied);
        out.push_back('\\');
        copied = i;
    }
    out.append(text, copied, text.size() - copied);
    return out;
}

}  // namespace varne
