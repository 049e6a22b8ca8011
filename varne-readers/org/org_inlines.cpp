// The Org inline parser: emphasis, code, scripts, entities and LaTeX fragments, math, breaks,
// dashes, quotes, targets, plain and angle links, export snippets, and the bracket constructs
// (links, footnote references, citations).
#include <algorithm>
#include <array>
#include <string>

#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-readers/org/org_reader.h"

namespace varne::org {

namespace {

using unicode::is_white_space;

bool is_ascii_alpha(char32_t c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) noexcept { return c >= '0' && c <= '9'; }

// ASCII is settled by the two range tests, so "_" is not alphanumeric here; from 0x80 up the
// Unicode tables decide, which makes an accented letter count as part of a word when callers look
// at a neighbouring character.
bool is_alnum(char32_t c) noexcept {
    if (c < 0x80) return is_ascii_alpha(c) || is_ascii_digit(c);
    return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

bool is_one_of(char32_t c, std::u32string_view set) noexcept { return set.find(c) != std::u32string_view::npos; }

// White space, and the zero-width space: Org's escape, which Emacs counts as a blank wherever it
// looks for one beside markup.
bool is_org_blank(char32_t c) noexcept { return is_white_space(c) || c == 0x200B; }

bool is_emphasis_post_char(std::optional<char32_t> c) noexcept {
    if (!c) return true;
    return is_org_blank(*c) || is_one_of(*c, U"!\"'),-.:;?[}");
}

// Turns the UTF-8 text into one array element per code point, so the parser can index, look back
// and look ahead by character. Every offset in InlineParser is therefore a code point index, not a
// byte offset.
std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        out.push_back(d.code_point);
        i += d.length;
    }
    return out;
}

void append_chars(std::string& out, std::u32string_view chars) {
    for (char32_t c : chars) unicode::append_utf8(out, c);
}

SmallString encode(std::u32string_view chars) {
    std::string out;
    append_chars(out, chars);
    return SmallString(out);
}

// Text pieces split at white space, one Space between neighbours, no empty pieces.
Inlines words_to_inlines(std::u32string_view chars) {
    Inlines out;
    std::size_t i = 0;
    while (i < chars.size()) {
        while (i < chars.size() && is_white_space(chars[i])) ++i;
        // Trailing white space brings the scan to the end with no word left; going on would push
        // an empty Text.
        if (i == chars.size()) break;
        std::size_t j = i;
        while (j < chars.size() && !is_white_space(chars[j])) ++j;
        // The Space goes in front of the second and later words, so white space at either edge
        // leaves nothing: " a  b " gives Text "a", Space, Text "b".
        if (!out.empty()) out.push_back(Inline::Space{});
        out.push_back(Inline::Text{encode(chars.substr(i, j - i))});
        i = j;
    }
    return out;
}

std::u32string_view trim_chars(std::u32string_view s) {
    while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
    return s;
}

std::u32string_view trim_chars_end(std::u32string_view s) {
    while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
    return s;
}

bool starts_with(std::u32string_view s, std::size_t at, std::u32string_view prefix) {
    // The size test has to come first, since substr throws when the position lies past the end. A
    // position equal to the size is fine and gives an empty view.
    return s.size() >= at && s.substr(at).starts_with(prefix);
}

struct EntityEntry {
    std::string_view name;
    std::string_view value;
};

// The names a backslash turns into a character. Most give what the HTML entity of the same name
// gives; the exceptions carry their own value here.
constexpr std::array<EntityEntry, 157> kEntities = {{
    {"alpha", ""}, {"beta", ""}, {"gamma", ""}, {"delta", ""}, {"epsilon", "\u03F5"}, {"zeta", ""},
    {"eta", ""}, {"theta", ""}, {"iota", ""}, {"kappa", ""}, {"lambda", ""}, {"mu", ""}, {"nu", ""},
    {"xi", ""}, {"omicron", ""}, {"pi", ""}, {"rho", ""}, {"sigma", ""}, {"tau", ""}, {"upsilon", ""},
    {"phi", ""}, {"chi", ""}, {"psi", ""}, {"omega", ""},
    {"Alpha", ""}, {"Beta", ""}, {"Gamma", ""}, {"Delta", ""}, {"Epsilon", ""}, {"Zeta", ""},
    {"Eta", ""}, {"Theta", ""}, {"Iota", ""}, {"Kappa", ""}, {"Lambda", ""}, {"Mu", ""}, {"Nu", ""},
    {"Xi", ""}, {"Omicron", ""}, {"Pi", ""}, {"Rho", ""}, {"Sigma", ""}, {"Tau", ""}, {"Upsilon", ""},
    {"Phi", ""}, {"Chi", ""}, {"Psi", ""}, {"Omega", ""},
    {"sigmaf", ""}, {"varpi", "\u03D6"}, {"varphi", "\u03D5"}, {"vartheta", "\u03D1"},
    {"larr", ""}, {"uarr", ""}, {"rarr", ""}, {"darr", ""}, {"harr", ""}, {"lArr", ""}, {"uArr", ""},
    {"rArr", ""}, {"dArr", ""}, {"hArr", ""}, {"Leftarrow", "\u21D0"}, {"Rightarrow", "\u21D2"},
    {"Leftrightarrow", "\u21D4"},
    {"le", ""}, {"ge", ""}, {"lt", ""}, {"gt", ""}, {"ne", ""}, {"pm", ""}, {"plusmn", ""}, {"mp", ""},
    {"ni", ""}, {"isin", ""}, {"notin", ""}, {"or", ""}, {"ang", ""}, {"cap", ""}, {"cup", ""},
    {"int", ""}, {"sum", ""}, {"prod", ""}, {"sim", ""}, {"cong", ""}, {"asymp", ""}, {"equiv", ""},
    {"prop", ""}, {"perp", ""}, {"sub", ""}, {"sup", ""}, {"sube", ""}, {"supe", ""}, {"empty", "\u2205"},
    {"exist", ""}, {"forall", ""}, {"infin", ""}, {"nabla", ""}, {"partial", ""}, {"radic", ""},
    {"minus", ""}, {"times", ""}, {"div", ""}, {"oplus", ""}, {"otimes", ""}, {"lowast", ""},
    {"there4", ""}, {"cdot", "\u22C5"}, {"sdot", ""}, {"middot", ""}, {"prime", ""}, {"Prime", ""},
    {"deg", ""},
    {"auml", ""}, {"euml", ""}, {"iuml", ""}, {"ouml", ""}, {"uuml", ""}, {"aacute", ""}, {"eacute", ""},
    {"iacute", ""}, {"oacute", ""}, {"uacute", ""}, {"ntilde", ""}, {"ccedil", ""}, {"szlig", ""},
    {"amp", ""}, {"nbsp", ""}, {"shy", ""}, {"ndash", ""}, {"mdash", ""}, {"dots", "\u2026"},
    {"hellip", ""}, {"bull", ""}, {"lsquo", ""}, {"rsquo", ""}, {"ldquo", ""}, {"rdquo", ""},
    {"laquo", ""}, {"raquo", ""}, {"dagger", ""}, {"Dagger", ""}, {"permil", ""}, {"para", ""},
    {"sect", ""}, {"copy", ""}, {"reg", ""}, {"trade", ""}, {"cent", ""}, {"pound", ""}, {"yen", ""},
    {"euro", ""}, {"sup2", ""}, {"sup3", ""}, {"frac12", ""}, {"frac14", ""}, {"frac34", ""},
}};

struct Span32 {
    std::size_t begin;
    std::size_t end;
};

// A single pass from left to right. step() handles the construct at one index and returns the
// index to go on from; plain characters gather in text_, and finished nodes go to out_. Helpers
// that return an optional give nullopt before pushing anything to this parser, so step() can still
// fall back to a literal character; keep that rule in new helpers. Nested parsers share the same
// OrgState, so its limits apply to the whole document rather than to one level.
class InlineParser {
public:
    // `in_link`: the text is (inside) a link's description, where Org reads no further links.
    InlineParser(std::u32string_view chars, OrgState& state, bool in_link = false)
        : chars_(chars), state_(state), in_link_(in_link) {}

    // The loop ends because each step returns an index greater than the one it was given. The last
    // flush() is needed for text that no later node pushed out. The result is moved away, so a
    // parser is good for one run.
    Inlines run() {
        std::size_t i = 0;
        while (i < chars_.size()) i = step(i);
        flush();
        return std::move(out_);
    }

private:
    // Lookahead that may run off the end: the nullopt is passed straight to is_emphasis_post_char,
    // which accepts it.
    std::optional<char32_t> at(std::size_t i) const noexcept {
        if (i < chars_.size()) return chars_[i];
        return std::nullopt;
    }
    bool is(std::size_t i, char32_t c) const noexcept { return i < chars_.size() && chars_[i] == c; }

    // Turns the gathered run into one Text node, so neighbouring literals, dashes and entities end
    // up together. With nothing gathered it adds no node.
    void flush() {
        if (text_.empty()) return;
        out_.push_back(Inline::Text{SmallString(text_)});
        text_.clear();
    }
    void push(Inline x) {
        // Text gathered so far comes before the new node in the source, so it has to reach out_
        // first.
        flush();
        out_.push_back(std::move(x));
    }
    // The common fallback: the character joins the pending text and parsing resumes right after
    // it, so the rest of a failed construct is read afresh.
    std::size_t literal(std::size_t i) {
        unicode::append_utf8(text_, chars_[i]);
        return i + 1;
    }

    // A nested parse of chars [b, e): one level of the nesting counter.
    Inlines nested(std::size_t b, std::size_t e) { return nested(chars_.substr(b, e - b)); }
    Inlines nested(std::u32string_view sub, bool link_description = false) {
        // The level lasts until the nested run has returned. It does not refuse by itself: callers
        // ask can_nest() first and choose their own fallback. The nested parser sees only its
        // slice, so the slice's edges count as the start and end of text.
        NestingLevel level(state_);
        return InlineParser(sub, state_, in_link_ || link_description).run();
    }

    std::size_t step(std::size_t i);
    std::size_t bare_url(std::size_t i);
    std::optional<std::size_t> find_emphasis_closer(std::size_t i, char32_t marker);
    std::optional<std::size_t> parse_script(std::size_t i, bool superscript);
    std::optional<std::size_t> quoted(std::size_t i, char32_t q);
    std::size_t dollar(std::size_t i);
    std::size_t backslash(std::size_t i);
    std::size_t angle(std::size_t i);
    std::size_t snippet(std::size_t i);
    std::optional<std::size_t> bracket(std::size_t i);
    std::optional<std::size_t> bracket_link(std::size_t i);
    std::optional<std::size_t> matching_bracket(std::size_t i);
    std::optional<std::size_t> footnote(std::size_t i);
    std::optional<std::size_t> citation(std::size_t i);

    std::u32string_view chars_;
    OrgState& state_;
    // Handed down to all deeper levels, so emphasis inside a description cannot bring links back.
    // It turns off bare URLs, angle links and bracket links; targets, footnotes and citations are
    // still read.
    bool in_link_ = false;
    // UTF-8 text not yet in out_; appending here directly is right for plain characters, while
    // nodes must go through push().
    std::string text_;
    Inlines out_;
};

std::size_t InlineParser::step(std::size_t i) {
    count_work(1);
    const char32_t c = chars_[i];
    if ((c == 'h' || c == 'f') && !in_link_ && (i == 0 || !is_alnum(chars_[i - 1]))) {
        if (const std::size_t n = bare_url(i); n != i) return n;
    }
    switch (c) {
        case ' ':
        case '\t': {
            std::size_t j = i;
            while (j < chars_.size() && (chars_[j] == ' ' || chars_[j] == '\t')) ++j;
            push(Inline::Space{});
            return j;
        }
        case '\n':
            push(Inline::SoftBreak{});
            return i + 1;
        case '*':
        case '/':
        case '+':
        case '_': {
            // At the nesting limit the marker becomes literal and its content is parsed at this
            // level instead, so no text is lost.
            if (auto j = find_emphasis_closer(i, c); j && state_.can_nest()) {
                Inlines content = nested(i + 1, *j);
                if (c == '*') push(Inline::Strong{std::move(content)});
                else if (c == '/') push(Inline::Emphasis{std::move(content)});
                else if (c == '+') push(Inline::Strikeout{std::move(content)});
                else push(Inline::Underline{std::move(content)});
                return *j + 1;
            }
            // An underscore that opens no underline may still be a subscript. In "a_1" the "a"
            // before it rules out underline, and parse_script() takes the "1".
            if (c == '_') {
                if (auto n = parse_script(i, false)) return *n;
            }
            return literal(i);
        }
        case '^':
            if (auto n = parse_script(i, true)) return *n;
            return literal(i);
        case '=':
        case '~': {
            if (auto j = find_emphasis_closer(i, c)) {
                std::string code;
                // Code is one string with no nested parse, so markup inside stays as typed; a line
                // end within it becomes a space.
                for (std::size_t k = i + 1; k < *j; ++k) unicode::append_utf8(code, chars_[k] == '\n' ? U' ' : chars_[k]);
                Attr attr;
                // The class is what keeps "=x=" distinguishable from "~x~" in the result, as both
                // become Code.
                if (c == '=') attr.classes.push_back(SmallString("verbatim"));
                push(Inline::Code{std::move(attr), SmallString(code)});
                return *j + 1;
            }
            return literal(i);
        }
        case '-':
            if (is(i + 1, '-')) {
                // Three hyphens are tried before two, or "---" would come out as an en dash and a
                // hyphen. Longer runs are cut from the left: "-----" gives an em dash, then an en
                // dash.
                if (is(i + 2, '-')) {
                    text_ += "\u2014";
                    return i + 3;
                }
                text_ += "\u2013";
                return i + 2;
            }
            return literal(i);
        case '.':
            if (is(i + 1, '.') && is(i + 2, '.')) {
                text_ += "\u2026";
                return i + 3;
            }
            return literal(i);
        case '\'':
            // After a letter or digit a single quote is an apostrophe, as in "don't", and cannot
            // open a quotation. The closing quote of a matched pair does not get here, because
            // quoted() has already stepped over it.
            if (state_.options.extensions.has(Extension::smart) && i > 0 && is_alnum(chars_[i - 1])) {
                text_ += "\u2019";
                return i + 1;
            }
            [[fallthrough]];
        case '"':
            if (state_.options.extensions.has(Extension::smart)) {
                if (auto n = quoted(i, c)) return *n;
            }
            return literal(i);
        case '$':
            return dollar(i);
        case '\\':
            return backslash(i);
        case '<':
            return angle(i);
        case '@':
            return snippet(i);
        case '[':
            if (auto n = bracket(i)) return *n;
            return literal(i);
        default:
            return literal(i);
    }
}

// Returns i itself when no scheme starts here; otherwise pushes a link whose text is its own
// address and returns the index after it.
std::size_t InlineParser::bare_url(std::size_t i) {
    std::size_t prefix = 0;
    for (std::u32string_view scheme : {std::u32string_view(U"ftp://"), std::u32string_view(U"https://"),
                                       std::u32string_view(U"http://")}) {
        if (starts_with(chars_, i, scheme)) {
            prefix = scheme.size();
            break;
        }
    }
    if (prefix == 0) return i;
    std::size_t end = i;
    while (end < chars_.size() && !is_white_space(chars_[end]) && !is_one_of(chars_[end], U"()<>[]")) ++end;
    while (end - i > prefix && is_one_of(chars_[end - 1], U"!\"',.:;?")) --end;
    const SmallString url = encode(chars_.substr(i, end - i));
    push(make_org_link(url, Inlines{Inline::Text{url}}));
    return end;
}

// Returns the index of the closing marker without pushing anything. The opener must stand at the
// start, after a blank or after one of a few opening characters, and must touch its content, so
// "2*3*4" has no emphasis. In "*a b* c" the result is 4. The first marker that qualifies wins,
// even if it lies inside some other construct.
std::optional<std::size_t> InlineParser::find_emphasis_closer(std::size_t i, char32_t marker) {
    if (i > 0) {
        const char32_t prev = chars_[i - 1];
        if (!is_org_blank(prev) && !is_one_of(prev, U"\"'(-{")) return std::nullopt;
    }
    if (i + 1 >= chars_.size() || is_org_blank(chars_[i + 1])) return std::nullopt;
    bool seen_line_end = false;
    for (std::size_t k = i + 1; k < chars_.size(); ++k) {
        // Each character looked at is charged to the shared state. Without a limit, a long text
        // full of unclosed openers would rescan its remainder for every one of them. A refusal is
        // treated like a missing closer.
        if (!state_.scan_step()) return std::nullopt;
        const char32_t c = chars_[k];
        if (c == '\n') {
            // Emphasis may cross one line end; a second one ends the search.
            if (seen_line_end) return std::nullopt;
            seen_line_end = true;
            continue;
        }
        // The test against i + 1 refuses empty content, and the one on the character before
        // refuses a marker that follows a blank.
        if (c == marker && k > i + 1 && !is_org_blank(chars_[k - 1]) && is_emphasis_post_char(at(k + 1))) return k;
    }
    return std::nullopt;
}

std::optional<std::size_t> InlineParser::parse_script(std::size_t i, bool superscript) {
    // A script needs something to attach to. The underscore test keeps the second "_" of "a__b"
    // from starting a subscript when the first has failed.
    if (i == 0 || is_org_blank(chars_[i - 1]) || chars_[i - 1] == '_') return std::nullopt;
    auto wrap = [&](Inlines content) {
        if (superscript) push(Inline::Superscript{std::move(content)});
        else push(Inline::Subscript{std::move(content)});
    };
    if (is(i + 1, '{')) {
        if (!state_.can_nest()) return std::nullopt;
        // The scan starts on the opening brace itself, so the count is 1 before any "}" can be
        // met. Inner pairs are skipped: "x_{a{b}}" has the content "a{b}". The group must close on
        // the same line.
        int open = 0;
        for (std::size_t k = i + 1; k < chars_.size(); ++k) {
            if (!state_.scan_step()) return std::nullopt;
            const char32_t c = chars_[k];
            if (c == '\n') return std::nullopt;
            if (c == '{') ++open;
            if (c == '}' && --open == 0) {
                wrap(nested(i + 2, k));
                return k + 1;
            }
        }
        return std::nullopt;
    }
    std::size_t start = i + 1;
    std::size_t j = start;
    // A sign is kept as part of the script but does not count as content, so "x^+" alone is no
    // script.
    if (is(j, '+') || is(j, '-')) ++j;
    const std::size_t run = j;
    std::size_t end = j;
    while (end < chars_.size() && (is_alnum(chars_[end]) || is_one_of(chars_[end], U",.\\"))) ++end;
    while (end > run && !is_alnum(chars_[end - 1])) --end;
    if (end == run) return std::nullopt;
    wrap(Inlines{Inline::Text{encode(chars_.substr(start, end - start))}});
    return end;
}

// Finds the matching quote on the same line and parses what lies between. The closer must not
// follow white space and must meet the same following-character test as emphasis. Unlike emphasis,
// empty content is accepted, so two adjacent quotes before a blank give an empty Quoted.
std::optional<std::size_t> InlineParser::quoted(std::size_t i, char32_t q) {
    if (i + 1 >= chars_.size() || is_white_space(chars_[i + 1]) || !state_.can_nest()) return std::nullopt;
    for (std::size_t k = i + 1; k < chars_.size(); ++k) {
        if (!state_.scan_step()) return std::nullopt;
        if (chars_[k] == '\n') return std::nullopt;
        if (chars_[k] == q && !is_white_space(chars_[k - 1]) && is_emphasis_post_char(at(k + 1))) {
            push(Inline::Quoted{q == '"' ? QuoteKind::Double : QuoteKind::Single, nested(i + 1, k)});
            return k + 1;
        }
    }
    return std::nullopt;
}

std::size_t InlineParser::dollar(std::size_t i) {
    if (is(i + 1, '$')) {
        // Display math may cross line ends, and its content is taken as is. If it is never closed,
        // only the first "$" becomes text here.
        for (std::size_t k = i + 2; k + 1 < chars_.size(); ++k) {
            if (!state_.scan_step()) break;
            if (chars_[k] == '$' && chars_[k + 1] == '$') {
                push(Inline::Math{MathKind::Display, encode(chars_.substr(i + 2, k - i - 2))});
                return k + 2;
            }
        }
        return literal(i);
    }
    // The test for "$" stops the second dollar of an unclosed "$$" from opening inline math; the
    // test for a letter or digit does the same for a dollar that ends a word.
    if (i > 0 && (is_alnum(chars_[i - 1]) || chars_[i - 1] == '$')) return literal(i);
    if (i + 1 >= chars_.size() || is_white_space(chars_[i + 1])) return literal(i);
    for (std::size_t k = i + 1; k < chars_.size(); ++k) {
        if (!state_.scan_step()) break;
        const char32_t c = chars_[k];
        if (c == '\n') break;
        // These conditions keep prices out: in "$5 and $10" the second dollar follows a space, so
        // it closes nothing and both stay text. A dollar followed by a letter or digit is passed
        // over and the search goes on.
        if (c == '$' && !is_white_space(chars_[k - 1]) && !(k + 1 < chars_.size() && is_alnum(chars_[k + 1]))) {
            push(Inline::Math{MathKind::Inline, encode(chars_.substr(i + 1, k - i - 1))});
            return k + 1;
        }
    }
    return literal(i);
}

std::size_t InlineParser::backslash(std::size_t i) {
    if (i + 1 >= chars_.size()) return literal(i);
    const char32_t next = chars_[i + 1];
    if (next == '\\') {
        push(Inline::LineBreak{});
        // Blanks and one line end after the break are swallowed; otherwise the newline would add a
        // SoftBreak right behind the LineBreak.
        std::size_t j = i + 2;
        while (j < chars_.size() && (chars_[j] == ' ' || chars_[j] == '\t')) ++j;
        if (is(j, '\n')) ++j;
        return j;
    }
    if (next == '(' || next == '[') {
        // The closer must be of the same kind as the opener, and the content may cross lines.
        // Without a closer only the backslash becomes text, and the bracket after it is read again
        // on its own.
        const char32_t close = next == '(' ? U')' : U']';
        for (std::size_t k = i + 2; k + 1 < chars_.size(); ++k) {
            if (!state_.scan_step()) break;
            if (chars_[k] == '\\' && chars_[k + 1] == close) {
                push(Inline::Math{next == '(' ? MathKind::Inline : MathKind::Display,
                                  encode(chars_.substr(i + 2, k - i - 2))});
                return k + 2;
            }
        }
        return literal(i);
    }
    if (is_ascii_alpha(next)) {
        std::size_t end = i + 1;
        while (end < chars_.size() && is_ascii_alpha(chars_[end])) ++end;
        std::string name;
        append_chars(name, chars_.substr(i + 1, end - i - 1));
        // A few entity names end in digits ("sup2", "frac34", "there4"); the letters alone
        // would never reach them.
        if (end < chars_.size() && is_ascii_digit(chars_[end])) {
            std::size_t digits = end;
            while (digits < chars_.size() && is_ascii_digit(chars_[digits])) ++digits;
            std::string longer = name;
            append_chars(longer, chars_.substr(end, digits - end));
            // The digits are taken all together or not at all, and only if the longer name is
            // known. "\frac12" becomes the entity "frac12", while "\alpha2" gives the entity
            // "alpha" followed by the text "2".
            if (org_entity(longer)) {
                name = std::move(longer);
                end = digits;
            }
        }
        std::size_t after = end;
        // An empty pair of braces marks where the name ends and is dropped. It lets "\alpha{}s" be
        // an entity followed by "s", where "\alphas" would be read as one longer name.
        if (is(end, '{') && is(end + 1, '}')) after = end + 2;
        if (auto value = org_entity(name)) {
            text_ += *value;
        } else {
            // An unknown name is passed on as raw LaTeX, backslash and name only. What follows it
            // is parsed as ordinary text.
            push(Inline::Raw{SmallString("latex"), SmallString("\\" + name)});
        }
        return after;
    }
    return literal(i);
}

std::size_t InlineParser::angle(std::size_t i) {
    if (is(i + 1, '<')) {
        for (std::size_t k = i + 2; k < chars_.size(); ++k) {
            if (!state_.scan_step()) break;
            const char32_t c = chars_[k];
            if (c == '\n' || c == '<') break;
            if (c == '>') {
                // The name must not be empty, and both closing brackets must stand together. Names
                // may hold spaces but no line end and no angle bracket.
                if (k > i + 2 && is(k + 1, '>')) {
                    Attr attr;
                    attr.identifier = encode(chars_.substr(i + 2, k - i - 2));
                    push(Inline::Span{std::move(attr), Inlines{}});
                    // The target itself shows nothing, so the blanks after it are dropped; the
                    // space before it already separates the words.
                    std::size_t j = k + 2;
                    while (j < chars_.size() && (chars_[j] == ' ' || chars_[j] == '\t')) ++j;
                    return j;
                }
                break;
            }
        }
        return literal(i);
    }
    if (in_link_) return literal(i);
    for (std::size_t k = i + 1; k < chars_.size(); ++k) {
        if (!state_.scan_step()) break;
        const char32_t c = chars_[k];
        // The text may hold no white space, so the first one (a line end among them) ends it.
        if (is_white_space(c)) break;
        if (c != '>') continue;
        const std::u32string_view inner = chars_.substr(i + 1, k - i - 1);
        // Accepted if "://" occurs anywhere, or if everything before the first colon could be a
        // scheme, as in "<mailto:me>". A tag such as "<b>" has no colon and stays text.
        bool ok = inner.find(U"://") != std::u32string_view::npos;
        if (!ok) {
            const std::size_t colon = inner.find(U':');
            if (colon != std::u32string_view::npos && colon > 0) {
                ok = std::all_of(inner.begin(), inner.begin() + static_cast<std::ptrdiff_t>(colon), [](char32_t s) {
                    return is_ascii_alpha(s) || is_ascii_digit(s) || s == '+' || s == '-' || s == '.';
                });
            }
        }
        if (!ok) break;
        const SmallString url = encode(inner);
        push(make_org_link(url, Inlines{Inline::Text{url}}));
        return k + 1;
    }
    return literal(i);
}

// Reads "@@name:value@@" into Raw. In "@@html:<b>@@" the name ends at index 6, the value "<b>"
// runs from 7 to 9, and 12 is returned. The name must not be empty; the value may be, and may
// cross lines. It is not parsed.
std::size_t InlineParser::snippet(std::size_t i) {
    if (!is(i + 1, '@')) return literal(i);
    std::size_t j = i + 2;
    while (j < chars_.size() && (is_ascii_alpha(chars_[j]) || is_ascii_digit(chars_[j]) || chars_[j] == '-')) ++j;
    if (j == i + 2 || !is(j, ':')) return literal(i);
    for (std::size_t k = j + 1; k + 1 < chars_.size(); ++k) {
        if (!state_.scan_step()) break;
        if (chars_[k] == '@' && chars_[k + 1] == '@') {
            push(Inline::Raw{encode(chars_.substr(i + 2, j - i - 2)), encode(chars_.substr(j + 1, k - j - 1))});
            return k + 2;
        }
    }
    return literal(i);
}

// --- Bracket constructs ---

std::optional<std::size_t> InlineParser::bracket(std::size_t i) {
    if (i + 1 >= chars_.size()) return std::nullopt;
    if (chars_[i + 1] == '[') return in_link_ ? std::nullopt : bracket_link(i);
    if (starts_with(chars_, i + 1, U"fn:")) return footnote(i);
    // With the extension off, a citation is not recognised and its opening bracket becomes plain
    // text.
    if (state_.options.extensions.has(Extension::citations) &&
        (starts_with(chars_, i + 1, U"cite:") || starts_with(chars_, i + 1, U"cite/"))) {
        return citation(i);
    }
    return std::nullopt;
}

// Judges by the ending alone, ignoring ASCII case: "A.PNG" counts, "a.png?x=1" does not.
bool is_image_url(std::string_view url) {
    if (url.size() <= 3) return false;
    std::string lower(url);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view ext : {".png", ".jpg", ".jpeg", ".gif", ".svg", ".bmp", ".webp", ".tiff"}) {
        if (lower.ends_with(ext)) return true;
    }
    return false;
}

// The path of a bracket link as Org reads it: a run of backslashes before a bracket or at the
// end stands for half as many, and escapes the bracket when it is odd; other backslashes stay.
SmallString unescape_link_path(std::u32string_view path) {
    std::string out;
    for (std::size_t k = 0; k < path.size();) {
        if (path[k] != '\\') {
            unicode::append_utf8(out, path[k++]);
            continue;
        }
        std::size_t run = k;
        while (run < path.size() && path[run] == '\\') ++run;
        const bool halved = run == path.size() || path[run] == '[' || path[run] == ']';
        // Three backslashes before "]" give one, as 3 / 2 is 1, and the bracket itself is copied
        // on the next turn. A run before any other character, as in "C:\dir", is copied unchanged.
        out.append(halved ? (run - k) / 2 : run - k, '\\');
        k = run;
    }
    return SmallString(out);
}

// A link description that is only the address of a picture: Org shows the picture as the link.
std::optional<SmallString> description_image(std::u32string_view description) {
    const std::u32string_view d = trim_chars(description);
    if (d.empty() || std::any_of(d.begin(), d.end(), [](char32_t c) { return is_white_space(c); })) return std::nullopt;
    const bool file = d.starts_with(U"file:");
    // A bare file name such as "pic.png" is not enough: without one of these prefixes the
    // description is parsed as text.
    if (!file && !d.starts_with(U"http://") && !d.starts_with(U"https://") && !d.starts_with(U"ftp://")) {
        return std::nullopt;
    }
    SmallString url = encode(file ? d.substr(5) : d);
    if (!is_image_url(url.view())) return std::nullopt;
    return url;
}

std::optional<std::size_t> InlineParser::bracket_link(std::size_t i) {
    // The path runs to the first "]" that no odd run of backslashes escapes, and holds no "[".
    const std::size_t n = chars_.size();
    std::size_t k = i + 2;
    while (k < n) {
        if (!state_.scan_step()) return std::nullopt;
        const char32_t c = chars_[k];
        if (c == '\\') {
            std::size_t run = k;
            while (run < n && chars_[run] == '\\') ++run;
            // After an odd run the bracket is escaped and skipped with it. After an even run k
            // stops on the bracket, which the tests below then judge as a real one.
            k = run < n && (chars_[run] == '[' || chars_[run] == ']') && (run - k) % 2 == 1 ? run + 1 : run;
            continue;
        }
        if (c == '[') return std::nullopt;
        if (c == ']') break;
        ++k;
    }
    // Covers both a path that is never closed and one with nothing after its "]", as well as the
    // empty path.
    if (k + 1 >= n || k == i + 2) return std::nullopt;
    const std::u32string_view target = chars_.substr(i + 2, k - i - 2);
    std::optional<std::u32string_view> description;
    std::size_t end = k + 2;
    if (chars_[k + 1] == '[') {
        // The description runs to the first "]]" after at least one character.
        std::size_t close = k + 3;
        for (; close + 1 < n; ++close) {
            if (!state_.scan_step()) return std::nullopt;
            if (chars_[close] == ']' && chars_[close + 1] == ']') break;
        }
        if (close + 1 >= n) return std::nullopt;
        description = chars_.substr(k + 2, close - k - 2);
        end = close + 2;
    } else if (chars_[k + 1] != ']') {
        return std::nullopt;
    }
    const SmallString path = unescape_link_path(target);
    std::string_view url = path.view();
    if (url.starts_with("file:")) url.remove_prefix(5);
    const SmallString url_text(url);
    if (description) {
        // A description cannot hold "]]": the zero-width space that keeps two "]" apart there (or
        // a last "]" from the link's own end) is Org's escape, not text.
        std::u32string unescaped;
        for (std::size_t d = 0; d < description->size(); ++d) {
            const char32_t c = (*description)[d];
            // With U+200B between them, two "]" come out adjacent. The same character anywhere
            // else in the description is kept as text.
            const bool escape = c == 0x200B && d > 0 && (*description)[d - 1] == ']' &&
                                (d + 1 == description->size() || (*description)[d + 1] == ']');
            if (!escape) unescaped.push_back(c);
        }
        Inlines content;
        if (std::optional<SmallString> image = description_image(unescaped)) {
            content.push_back(Inline::Image{Attr{}, Inlines{}, Target{std::move(*image), SmallString()}});
        } else if (state_.can_nest()) {
            // The nested parser only views unescaped, which must outlive this call; the nodes it
            // returns hold their own encoded text.
            content = nested(unescaped, true);
        } else {
            // At the nesting limit the description is kept as one piece of text, with its markup
            // unread.
            content.push_back(Inline::Text{encode(unescaped)});
        }
        push(make_org_link(url_text, std::move(content)));
    } else if (is_image_url(url_text)) {
        push(Inline::Image{Attr{}, Inlines{}, Target{url_text, SmallString()}});
    } else {
        // The text shown is the full path, the target the shortened one: "[[file:a.txt]]" reads
        // "file:a.txt" but points to "a.txt".
        push(make_org_link(url_text, Inlines{Inline::Text{path}}));
    }
    return end;
}

// Returns the index of the "]" that pairs with the "[" at i. There must be a "[" at i: the count
// is unsigned and starts at 0, so an earlier "]" would wrap it. Line ends do not stop the search,
// and every bracket counts, whatever construct it belongs to.
std::optional<std::size_t> InlineParser::matching_bracket(std::size_t i) {
    std::size_t open = 0;
    for (std::size_t k = i; k < chars_.size(); ++k) {
        if (!state_.scan_step()) return std::nullopt;
        if (chars_[k] == '[') ++open;
        else if (chars_[k] == ']' && --open == 0) return k;
    }
    return std::nullopt;
}

std::optional<std::size_t> InlineParser::footnote(std::size_t i) {
    const auto close = matching_bracket(i);
    if (!close) return std::nullopt;
    const std::u32string_view body = chars_.substr(i + 4, *close - i - 4);
    // The first colon separates a label from an inline definition, so "[fn:1:text]" and
    // "[fn::text]" both give a note holding "text". The label plays no further part here. Without
    // a colon the body is a reference to a definition elsewhere.
    if (const std::size_t colon = body.find(U':'); colon != std::u32string_view::npos) {
        const std::u32string_view text = trim_chars(body.substr(colon + 1));
        Inlines content;
        if (state_.can_nest()) content = nested(text);
        else content.push_back(Inline::Text{encode(text)});
        push(Inline::Note{Blocks{Block::Paragraph{std::move(content)}}});
        return *close + 1;
    }
    std::string label;
    append_chars(label, body);
    // Stays empty when there is no note table, the label is unknown or the budget refuses the
    // charge. The Note is pushed all the same, so the reference does not turn into literal text.
    SharedBlocks copy;
    if (state_.notes != nullptr) {
        if (auto it = state_.notes->find(label); it != state_.notes->end()) {
            // Each reference is an independent copy of the definition (copy-on-write); what it
            // inserts counts against the document's budget of copied nodes.
            if (state_.note_budget.charge(it->second.nodes)) copy = it->second.blocks;
        }
    }
    push(Inline::Note{std::move(copy)});
    return *close + 1;
}

// The in-text names must match in full, while the no-author ones match as prefixes: "noauthor/x"
// is NoAuthor, but "text/x" falls through to Normal.
CitationMode citation_mode(std::u32string_view style) {
    if (style == U"t" || style == U"text" || style == U"author") return CitationMode::InText;
    if ((style.size() >= 2 && style.starts_with(U"na")) ||
        (style.size() >= 8 && (style.starts_with(U"noauthor") || style.starts_with(U"suppress")))) {
        return CitationMode::NoAuthor;
    }
    return CitationMode::Normal;
}

// The first character outside this set ends the key and begins the suffix: "@doe99, p. 5" has the
// key "doe99" and the suffix ", p. 5".
bool is_citation_key_char(char32_t c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || is_one_of(c, U"-./:_");
}

std::optional<std::size_t> InlineParser::citation(std::size_t i) {
    const auto close = matching_bracket(i);
    if (!close) return std::nullopt;
    // The source with its brackets is kept as plain words beside the parsed citations.
    const std::u32string_view raw = chars_.substr(i, *close - i + 1);
    std::u32string_view body = chars_.substr(i + 1, *close - i - 1);
    CitationMode mode = CitationMode::Normal;
    if (body.starts_with(U"cite:")) {
        body.remove_prefix(5);
    } else {
        // "cite/" is five characters long, like "cite:", and bracket() has made sure that one of
        // the two is there. The style then runs to the next colon; without one this is no
        // citation.
        body.remove_prefix(5);
        const std::size_t colon = body.find(U':');
        if (colon == std::u32string_view::npos) return std::nullopt;
        mode = citation_mode(body.substr(0, colon));
        body.remove_prefix(colon + 1);
    }
    // At the nesting limit an affix keeps its words but its markup is not read.
    auto affix = [&](std::u32string_view text) {
        if (state_.can_nest()) return nested(text);
        return words_to_inlines(text);
    };
    NodeList<Citation> citations;
    std::optional<std::u32string> common_prefix;
    std::optional<std::u32string_view> common_suffix;
    std::size_t from = 0;
    while (true) {
        const std::size_t semi = body.find(U';', from);
        const std::u32string_view part = body.substr(from, semi == std::u32string_view::npos ? semi : semi - from);
        const std::size_t at_sign = part.find(U'@');
        if (at_sign == std::u32string_view::npos) {
            // A part without "@" is a common affix: before the first key it is a prefix for the
            // whole list, after it a suffix. In "[cite:see;@a;@b;also]" these are "see" and
            // "also".
            if (citations.empty()) common_prefix = std::u32string(part);
            else common_suffix = part;
        } else {
            std::u32string prefix(part.substr(0, at_sign));
            std::size_t key_end = at_sign + 1;
            while (key_end < part.size() && is_citation_key_char(part[key_end])) ++key_end;
            const std::u32string_view key = part.substr(at_sign + 1, key_end - at_sign - 1);
            const std::u32string_view suffix = part.substr(key_end);
            if (common_prefix) {
                // The common prefix is merged into the first citation with its semicolon put back,
                // then cleared so that later citations do not repeat it.
                prefix = *common_prefix + U";" + prefix;
                common_prefix.reset();
            }
            Citation citation;
            citation.id = encode(key);
            citation.prefix = affix(trim_chars(prefix));
            // Only the end is trimmed, because a blank at the start is what separates the suffix
            // from the key.
            citation.suffix = affix(trim_chars_end(suffix));
            // The style applies to the first citation; the others are Normal.
            citation.mode = citations.empty() ? mode : CitationMode::Normal;
            citations.push_back(std::move(citation));
        }
        // The test comes after the part is handled, so the last part, which has no semicolon
        // behind it, is still read.
        if (semi == std::u32string_view::npos) break;
        from = semi + 1;
    }
    if (citations.empty()) return std::nullopt;
    if (common_suffix) {
        // The common suffix joins the last citation's own suffix, with a semicolon between them if
        // there is one. The reference stays valid because nothing is added to citations any more.
        Inlines& suffix = citations.back().suffix;
        if (!suffix.empty()) suffix.push_back(Inline::Text{SmallString(";")});
        for (Inline& x : affix(trim_chars(*common_suffix))) suffix.push_back(std::move(x));
    }
    push(Inline::Citations{std::move(citations), words_to_inlines(raw)});
    return *close + 1;
}

}  // namespace

// The table decides which names count, and case matters: "dagger" and "Dagger" are separate
// entries. A name not listed gives nullopt without asking the HTML lookup, and backslash() then
// turns it into raw LaTeX.
std::optional<std::string_view> org_entity(std::string_view name) noexcept {
    for (const EntityEntry& e : kEntities) {
        if (e.name != name) continue;
        if (!e.value.empty()) return e.value;
        return lookup_html_entity(name);
    }
    return std::nullopt;
}

Inline make_org_link(std::string_view url, Inlines content) {
    return Inline::Link{Attr{}, std::move(content), Target{SmallString(url), SmallString()}};
}

Inlines parse_org_inlines(std::string_view text, OrgState& state) {
    // The parser and its nested parsers hold views into this string, so it has to live until run()
    // has returned.
    const std::u32string chars = decode(text);
    return InlineParser(chars, state).run();
}

}  // namespace varne::org
