// AsciiDoc inlines: constrained and unconstrained emphasis, macros for links and images,
// footnotes, and passthroughs for special characters.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-writers/asciidoc/asciidoc_writer.h"
#include "varne-writers/common/writer_text.h"

namespace varne {

namespace {

// A null pointer stands for "no neighbour" and gives false here, so callers may pass the ends of a
// list without checking first.
bool is_break(const Inline* x) noexcept {
    return x != nullptr && (x->is<Inline::Space>() || x->is<Inline::SoftBreak>() || x->is<Inline::LineBreak>());
}

bool is_alnum(char32_t c) noexcept {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

// The text must not be empty, since size() - 1 would wrap around; forces_unconstrained checks that
// before calling. Stepping back over UTF-8 continuation bytes finds the start of the last
// character: for "é" (C3 A9) it moves from A9 to C3 and decodes there.
char32_t last_code_point(std::string_view text) noexcept {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return unicode::decode_utf8(text, start).code_point;
}

// Tells whether the neighbour `x` touches the marks with a word character. `previous` picks the
// end that touches: the last character of the inline before, or the first of the one after. Text
// "foo" gives true and "(" gives false; a missing neighbour, a break or an empty text gives false.
// An inline other than text or a break counts as a word character, whatever it renders to.
bool forces_unconstrained(const Inline* x, bool previous) {
    if (x == nullptr || is_break(x)) return false;
    if (!x->is<Inline::Text>()) return true;
    const std::string_view t = x->as<Inline::Text>().text.view();
    if (t.empty()) return false;
    return is_alnum(previous ? last_code_point(t) : unicode::decode_utf8(t, 0).code_point);
}

void wrap_pieces(const Inlines& inlines, std::string_view open, std::string_view close, FillPieces& out) {
    // The content's pieces go straight into `out`, where they stay; the delimiters join its first
    // and last words, found from either end (a level does not move or scan what nests inside it).
    const std::size_t from = out.size();
    // Nested inlines recurse through this call, as render_inline comes back to wrap_pieces for
    // each level of marks, so the guard belongs around it.
    with_stack_guard([&] { render_asciidoc_inline_pieces(inlines, out); });
    std::size_t first = from;
    while (first < out.size() && !out[first].is_word()) ++first;
    if (first == out.size()) {
        // Content without a word (only spaces or breaks) gives the delimiters alone.
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
        out.push_back(FillPiece::word(std::string(open) + std::string(close)));
        return;
    }
    std::size_t last = out.size() - 1;
    while (!out[last].is_word()) --last;
    // With a single word, first and last are the same piece, which then takes both delimiters: "_"
    // around "a" gives "_a_". Around "a b" the pieces become "_a", a space and "b_", so the line
    // can still be filled between them.
    out[first] = FillPiece::word(std::string(open) + std::string(out[first].text()));
    out[last].append(close);
}

// The whole content as one string. Callers put it inside a single word piece, which keeps filling
// from breaking a line between, say, the two carets of a superscript.
std::string unwrapped(const Inlines& inlines) { return render_asciidoc_inline_line(inlines); }

// Inside a macro's brackets a "]" would end it.
std::string escape_brackets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == ']') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Writes the bare URL when the link's text is just that URL and nothing in it needs changing, and
// otherwise a macro with the text in brackets. The brackets join the text's first and last words,
// so a long link text can still be filled over several lines.
void render_link(const Inline::Link& link, FillPieces& out) {
    const std::string_view url = link.target->url.view();
    const SmallString text = stringify_inlines(link.content);
    const std::size_t colon = url.find(':');
    const std::string_view scheme = colon == std::string_view::npos ? std::string_view() : url.substr(0, colon);
    const bool has_scheme = !scheme.empty() && is_uri_scheme_syntax(scheme);
    // White space would end a bare URL early, so it forces the macro form. The scan decodes whole
    // characters because white space outside ASCII takes several bytes.
    bool white = false;
    for (std::size_t pos = 0; pos < url.size();) {
        const unicode::Decoded d = unicode::decode_utf8(url, pos);
        pos += d.length;
        white = white || unicode::is_white_space(d.code_point);
    }
    const std::string safe = asciidoc_url(url);
    // Comparing `safe` with `url` keeps the bare form to URLs that encoding leaves as they are, so
    // the text shown stays the same as the link's target.
    if (text_matches_url(text.view(), url) && !white && scheme != "mailto" && safe == url && has_scheme) {
        out.push_back(FillPiece::word(safe));
        return;
    }
    std::string lower;
    for (const char c : scheme) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    // These schemes start a link macro by themselves, while other targets need the "link:" prefix:
    // "notes.html" becomes "link:notes.html[text]". The comparison uses the lower-case copy, so
    // "HTTP" counts as well, but the URL is written with its own case.
    const bool known = has_scheme && (lower == "http" || lower == "https" || lower == "ftp" || lower == "irc" || lower == "mailto");
    wrap_pieces(link.content, (known ? "" : "link:") + safe + "[", "]", out);
}

// A "[role]#text#" form. The single marks only count between non-word characters: beside a
// word character before, the doubled marks are used; a word character after the closing mark
// is kept apart by an empty attribute reference (doubled marks right after a macro's opening
// bracket would take that bracket into the role).
void wrap_role(const Inlines& content, std::string_view roles, const Inline* prev, const Inline* next, FillPieces& out) {
    // `open` already ends in one "#", so each branch adds only what is missing. With ".underline",
    // empty content gives "[.underline]##", a word character before gives "[.underline]##b##", and
    // only a word character after gives "[.underline]#b#{empty}".
    const std::string open = "[" + std::string(roles) + "]#";
    if (content.empty()) {
        out.push_back(FillPiece::word(open + "#"));
    } else if (forces_unconstrained(prev, true)) {
        wrap_pieces(content, open + "#", "##", out);
    } else {
        wrap_pieces(content, open, forces_unconstrained(next, false) ? "#{empty}" : "#", out);
    }
}

// Builds the role list with the identifier first: identifier "x" with classes "a" and "b" gives
// "#x .a .b". Each value is put on one line first, since a line end inside the brackets would
// break the form.
void render_span(const Inline::Span& span, const Inline* prev, const Inline* next, FillPieces& out) {
    std::string roles;
    const Attr& a = *span.attr;
    if (!a.identifier.empty()) roles = "#" + asciidoc_line_value(a.identifier.view());
    for (const SmallString& c : a.classes) {
        if (!roles.empty()) roles.push_back(' ');
        roles += "." + asciidoc_line_value(c.view());
    }
    // Without an identifier or classes there is nothing to put in brackets, so the content is
    // written with no marks and any other attributes are left out.
    if (roles.empty()) {
        render_asciidoc_inline_pieces(span.content, out);
    } else if (span.content.empty() && a.classes.empty() && is_asciidoc_anchor_id(asciidoc_line_value(a.identifier.view()))) {
        // An empty span marks a place: an inline anchor, which no marks around nothing would give.
        out.push_back(FillPiece::word("[[" + asciidoc_line_value(a.identifier.view()) + "]]"));
    } else {
        wrap_role(span.content, roles, prev, next, out);
    }
}

// Writes one inline as fill pieces. `prev` and `next` are its siblings and matter only to forms
// whose marks depend on what touches them. The switch has no default, so a kind without a case of
// its own would write nothing.
void render_inline(const Inline& x, const Inline* prev, const Inline* next, FillPieces& out) {
    switch (x.kind()) {
        case Inline::Kind::Text: out.push_back(FillPiece::word(escape_asciidoc_text(x.as<Inline::Text>().text.view()))); break;
        case Inline::Kind::Emphasis:
        case Inline::Kind::Strong: {
            // One delimiter serves both ends, so a word character on either side doubles both:
            // Text "un" followed by Strong "real" gives "un**real**".
            const bool doubled = forces_unconstrained(prev, true) || forces_unconstrained(next, false);
            const std::string d = x.is<Inline::Emphasis>() ? (doubled ? "__" : "_") : (doubled ? "**" : "*");
            wrap_pieces(*x.content(), d, d, out);
            break;
        }
        case Inline::Kind::Underline: wrap_role(*x.content(), ".underline", prev, next, out); break;
        case Inline::Kind::Strikeout: wrap_role(*x.content(), "line-through", prev, next, out); break;
        case Inline::Kind::SmallCaps: wrap_role(*x.content(), "smallcaps", prev, next, out); break;
        case Inline::Kind::Superscript: out.push_back(FillPiece::word("^" + unwrapped(*x.content()) + "^")); break;
        case Inline::Kind::Subscript: out.push_back(FillPiece::word("~" + unwrapped(*x.content()) + "~")); break;
        case Inline::Kind::Quoted:
            if (x.as<Inline::Quoted>().kind == QuoteKind::Double) {
                wrap_pieces(*x.content(), "\"`", "`\"", out);
            } else {
                wrap_pieces(*x.content(), "'`", "`'", out);
            }
            break;
        case Inline::Kind::Citations: render_asciidoc_inline_pieces(x.as<Inline::Citations>().content, out); break;
        case Inline::Kind::Code: {
            // Single backticks only count between non-word characters (two code spans side by
            // side would show their backticks): beside a word or another inline they are doubled,
            // except beside strong emphasis, whose asterisks already stand apart.
            const auto doubles = [](const Inline* n, bool previous) {
                // A null neighbour makes forces_unconstrained return false, so the test after it
                // never follows a null pointer.
                return forces_unconstrained(n, previous) && !n->is<Inline::Strong>();
            };
            const std::string_view mark = doubles(prev, true) || doubles(next, false) ? "``" : "`";
            // The text is escaped even inside backticks, because other marks still count there:
            // "a*b" is written as "a++*++b" between the backticks.
            out.push_back(FillPiece::word(std::string(mark) + escape_asciidoc_text(asciidoc_line_value(x.as<Inline::Code>().text.view())) +
                                          std::string(mark)));
            break;
        }
        case Inline::Kind::Space: out.push_back(FillPiece::space()); break;
        case Inline::Kind::SoftBreak: out.push_back(FillPiece::soft_break()); break;
        case Inline::Kind::LineBreak:
            // AsciiDoc reads " +" as a hard break only at the end of a line, so the line break
            // piece has to follow it directly.
            out.push_back(FillPiece::fixed_word(" +"));
            out.push_back(FillPiece::line_break());
            break;
        case Inline::Kind::Math:
            // TeX gets no AsciiDoc escaping except for "]": "x[1]" gives "latexmath:[x[1\]]".
            // Display math is written this way too when it gets here; render_paragraph takes out
            // only the display formulas at the top level of a paragraph.
            out.push_back(FillPiece::word("latexmath:[" + escape_brackets(asciidoc_line_value(x.as<Inline::Math>().text.view())) + "]"));
            break;
        case Inline::Kind::Raw: {
            const Inline::Raw& raw = x.as<Inline::Raw>();
            std::string text = raw_text_for_format(raw.format.view(), raw.text.view(), "asciidoc", RawTrim::OneLineFeed);
            // An empty result adds no piece, so no empty word ends up between the neighbours.
            if (!text.empty()) out.push_back(FillPiece::word(std::move(text)));
            break;
        }
        case Inline::Kind::Link: render_link(x.as<Inline::Link>(), out); break;
        case Inline::Kind::Image: {
            const Inline::Image& img = x.as<Inline::Image>();
            out.push_back(FillPiece::word("image:" + asciidoc_url(img.target->url.view()) + "[" +
                                          render_asciidoc_image_attributes(*img.attr, *img.target, unwrapped(img.content)) +
                                          "]"));
            break;
        }
        case Inline::Kind::Note: {
            const Blocks& blocks = x.as<Inline::Note>().blocks.get();
            // The footnote macro is inline and holds a single run of text, so only a note made of
            // one plain block or paragraph fits; any other note is replaced by a fixed marker.
            if (blocks.size() == 1 && (blocks[0].is<Block::Plain>() || blocks[0].is<Block::Paragraph>())) {
                const Inlines& c = blocks[0].is<Block::Plain>() ? blocks[0].as<Block::Plain>().content
                                                                : blocks[0].as<Block::Paragraph>().content;
                out.push_back(FillPiece::word("footnote:[" + escape_brackets(asciidoc_line_value(unwrapped(c))) + "]"));
            } else {
                out.push_back(FillPiece::fixed_word("[multiblock footnote omitted]"));
            }
            break;
        }
        case Inline::Kind::Span: render_span(x.as<Inline::Span>(), prev, next, out); break;
    }
}

// The plus sign is not listed because these characters are wrapped in "++", where a plus would run
// into the marks; escape_asciidoc_text writes it as "{plus}" instead.
bool is_special(char c) noexcept {
    switch (c) {
        case '#': case '*': case '<': case '>': case '[': case '\\': case ']': case '_': case '`': case '{': case '|':
            return true;
        default:
            return false;
    }
}

std::string format_percent(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    std::string s(buf, end);
    // Whole numbers get a decimal: 50 becomes "50.0", while 33.5 stays as it is. The test for "e"
    // is needed because to_chars picks the shortest form: 100000 comes out as "1e+05", where ".0"
    // would spoil the number.
    if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15 && s.find('.') == std::string::npos &&
        s.find('e') == std::string::npos) {
        s += ".0";
    }
    return s;
}

}  // namespace

std::string asciidoc_line_value(std::string_view text) { return single_line_text(text); }

// Decides between "[[id]]" and other ways of writing an identifier, both for spans and for the
// writer's anchor lines. Digits, "-" and "." count only after the first character: "fig-1.a"
// passes, while "1fig" and an empty identifier do not.
bool is_asciidoc_anchor_id(std::string_view id) {
    bool simple = !id.empty();
    for (std::size_t i = 0; i < id.size() && simple;) {
        const unicode::Decoded d = unicode::decode_utf8(id, i);
        const char32_t c = d.code_point;
        const bool start = unicode::is_letter(c) || c == '_' || c == ':';
        simple = i == 0 ? start : start || unicode::is_numeric(c) || c == '-' || c == '.';
        i += d.length;
    }
    return simple;
}

// Brackets are named for encoding because a raw one in a macro's target would be taken for the
// start or end of its bracketed part.
std::string asciidoc_url(std::string_view url) { return percent_encode_url(url, "[]\""); }

// Escapes text for use in a paragraph: "a*b+c" becomes "a++*++b{plus}c". Working byte by byte is
// sound for UTF-8, as the bytes of a longer character never equal an ASCII one. Line ends become
// spaces so that the text stays one word piece on one line.
std::string escape_asciidoc_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '+') {
            out += "{plus}";
            ++i;
        } else if (is_special(c)) {
            // A run of special characters shares one passthrough: "[[x" becomes "++[[++x".
            // Wrapping each alone would put "++++" between them.
            std::size_t j = i;
            while (j < text.size() && is_special(text[j])) ++j;
            out += "++";
            out.append(text.substr(i, j - i));
            out += "++";
            i = j;
        } else {
            out.push_back(c == '\n' || c == '\r' ? ' ' : c);
            ++i;
        }
    }
    return out;
}

// Neighbours come from the same list only, so the first and last inlines of nested content see
// null there and not what stands outside their parent.
void render_asciidoc_inline_pieces(const Inlines& inlines, FillPieces& out) {
    for (std::size_t i = 0; i < inlines.size(); ++i) {
        render_inline(inlines[i], i > 0 ? &inlines[i - 1] : nullptr, i + 1 < inlines.size() ? &inlines[i + 1] : nullptr,
                      out);
    }
}

std::string render_asciidoc_inline_line(const Inlines& inlines) {
    FillPieces pieces;
    render_asciidoc_inline_pieces(inlines, pieces);
    std::string out;
    LineSink sink(out);
    // Without a width limit, filling adds no line ends of its own, and soft breaks are not kept as
    // such. A hard break may still leave one, which is why the footnote, image text and heading
    // code put the result through asciidoc_line_value.
    fill_pieces(sink, pieces, kUnlimitedWidth, 0, false, false, {});
    return out;
}

std::string render_asciidoc_image_attributes(const Attr& attr, const Target& target, std::string_view alt) {
    std::string out;
    if (!alt.empty()) {
        out = escape_brackets(asciidoc_line_value(alt));
    } else {
        // Without a description, the file name stands in for it, less its path and last extension:
        // "img/cat.photo.png" gives "cat.photo". The path goes first, since in "v1.2/cat" the last
        // dot belongs to the folder.
        std::string_view url = target.url.view();
        const std::size_t slash = url.find_last_of("/\\");
        if (slash != std::string_view::npos) url.remove_prefix(slash + 1);
        const std::size_t dot = url.rfind('.');
        if (dot != std::string_view::npos) url = url.substr(0, dot);
        out = escape_brackets(asciidoc_line_value(url));
    }
    // A comma or a quote in the first item would start another attribute.
    if (out.find_first_of(",\"=") != std::string::npos) {
        std::string quoted = "\"";
        for (const char c : out) {
            if (c == '"') quoted.push_back('\\');
            quoted.push_back(c);
        }
        out = quoted + "\"";
    }
    if (!target.title.empty()) {
        std::string title;
        for (const char c : asciidoc_line_value(target.title.view())) {
            if (c == '"') title.push_back('\\');
            title.push_back(c);
        }
        out += ",title=\"" + escape_brackets(title) + "\"";
    }
    // The pointers tell a missing attribute from one with an empty value, and the null checks in
    // the loop make the first of several equal keys count.
    const std::string_view* width = nullptr;
    const std::string_view* height = nullptr;
    std::string_view w;
    std::string_view h;
    for (const auto& [k, v] : attr.attributes) {
        if (width == nullptr && k.view() == "width") {
            w = v.view();
            width = &w;
        }
        if (height == nullptr && k.view() == "height") {
            h = v.view();
            height = &h;
        }
    }
    // Keeps the number at the start and drops the unit: "300px" gives "300".
    const auto leading_number = [](std::string_view v) {
        std::size_t n = 0;
        while (n < v.size() && ((v[n] >= '0' && v[n] <= '9') || v[n] == '+' || v[n] == '-' || v[n] == '.')) ++n;
        return std::string(v.substr(0, n));
    };
    if (width != nullptr) {
        const std::string_view v = *width;
        if (!v.empty() && v.back() == '%') {
            const std::string num(v.substr(0, v.size() - 1));
            double d = 0;
            const auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), d);
            // The whole text before "%" must be a number: "50%" gives ",scaledwidth=50.0%" and
            // returns, while "5x%" stops at the "x" and goes on to the plain width as "5".
            if (ec == std::errc() && ptr == num.data() + num.size() && !num.empty()) {
                out += ",scaledwidth=" + format_percent(d) + "%";
                return out;
            }
        }
        out += ",width=" + leading_number(v);
    } else if (height != nullptr) {
        // Height is written only when there is no width attribute; with both, the width alone sets
        // the size.
        out += ",height=" + leading_number(*height);
    }
    return out;
}

}  // namespace varne
