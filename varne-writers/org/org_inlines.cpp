// Org inlines: markup spans as single words, links, images, citations and footnotes.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/org/org_writer.h"

namespace varne {

namespace {

std::string lower_ascii_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The text with dashes and the ellipsis written as Org's special strings. Hyphens and full stops
// of the text itself that would run into one ("--", "...") get a zero-width space between them.
std::string replace_typographic(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto apart = [&](char c, std::string_view run) {
        if (out.ends_with(run)) out += "\u200B";
        out.push_back(c);
    };
    const auto special = [&](std::string_view s) {
        if (out.ends_with(s.front())) out += "\u200B";
        out += s;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view rest = text.substr(i);
        if (rest.substr(0, 3) == "\u2013") {
            special("--");
            i += 2;
        } else if (rest.substr(0, 3) == "\u2014") {
            special("---");
            i += 2;
        } else if (rest.substr(0, 3) == "\u2026") {
            special("...");
            i += 2;
        } else if (text[i] == '-') {
            apart('-', "-");
        } else if (text[i] == '.') {
            apart('.', "..");
        } else if (text[i] == '\n' || text[i] == '\r') {
            out.push_back(' ');
        } else if (text[i] == '[' && (rest.substr(0, 2) == "[[" || rest.substr(0, 4) == "[fn:")) {
            // Text that would open a link or a footnote reference.
            out += "[\u200B";
        } else if ((text[i] == '{' && rest.substr(0, 3) == "{{{") || (text[i] == '@' && rest.substr(0, 2) == "@@")) {
            // Text that would open a macro call or an export snippet.
            out.push_back(text[i]);
            out += "\u200B";
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// A link description may not hold "]]", which would end the link: a "]" that another "]" (or
// the link's own end) follows gets a zero-width space after it.
std::string link_description(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        if (text[i] == ']' && (i + 1 == text.size() || text[i + 1] == ']')) out += "\u200B";
    }
    return out;
}

// A span between markers: its content is one line in which no character closes the span early.
std::string wrapped_line(OrgState& state, std::string_view open, const Inlines& content, std::string_view close) {
    std::string out(open);
    const bool marked = open.size() == 1;
    if (marked) state.enclosing_markers.push_back(open.front());
    out += render_org_inline_line(state, content);
    if (marked) state.enclosing_markers.pop_back();
    out += close;
    return out;
}

bool has_scheme(std::string_view url) noexcept {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// A scheme Org follows as a plain web or file link. Any other scheme is an unknown link type to
// Org (a search that fails on export) or one that runs code when followed (elisp, shell).
bool is_followed_scheme(std::string_view url) {
    if (!has_scheme(url)) return true;
    const std::string scheme = lower_ascii_text(url.substr(0, url.find(':')));
    static constexpr std::string_view kSchemes[] = {"doi", "file", "ftp", "http", "https", "irc", "mailto", "news"};
    return std::find(std::begin(kSchemes), std::end(kSchemes), scheme) != std::end(kSchemes);
}

std::string render_link(OrgState& state, const Inline::Link& link) {
    const Inlines& content = link.content;
    const std::string_view url = link.target->url.view();
    if (!is_followed_scheme(url)) {
        const std::string text = render_org_inline_line(state, content);
        if (text.empty() || text_matches_url(stringify_inlines(content).view(), url)) return org_verbatim(url);
        return text + " (" + org_verbatim(url) + ")";
    }
    if (url.size() > 1 && url.front() == '#') {
        // An internal link: to a heading's custom id; to a target or name by its text; and to
        // nothing in this document, its text and its address as text (Org refuses to export a
        // link that leads nowhere).
        const std::string id(url.substr(1));
        if (!state.custom_ids.contains(id)) {
            if (state.target_ids.contains(id)) {
                std::string name;
                for (const char c : org_line_value(id)) {
                    if (c == '[' || c == ']' || c == '\\') name.push_back('\\');
                    name.push_back(c);
                }
                return "[[" + name + "][" + link_description(render_org_inline_line(state, content)) + "]]";
            }
            // The address stays, as text after the link's own.
            const std::string text = render_org_inline_line(state, content);
            return text.empty() ? org_verbatim(url) : text + " (" + org_verbatim(url) + ")";
        }
    }
    if (content.size() == 1 && content[0].is<Inline::Image>() &&
        is_followed_scheme(content[0].as<Inline::Image>().target->url.view())) {
        // The image as a plain link: in brackets its "]]" would end the outer link's description.
        return "[[" + org_link_target(url) + "][" + org_link_target(content[0].as<Inline::Image>().target->url.view()) +
               "]]";
    }
    // The address alone when the text is the address; text with markup of its own (code, say)
    // keeps it in a description.
    const SmallString text = stringify_inlines(content);
    const bool plain = std::all_of(content.begin(), content.end(), [](const Inline& x) {
        return x.is<Inline::Text>() || x.is<Inline::Space>() || x.is<Inline::SoftBreak>();
    });
    if (plain && text_matches_url(text.view(), url)) return "[[" + org_link_target(text.view()) + "]]";
    return "[[" + org_link_target(url) + "][" + link_description(render_org_inline_line(state, content)) + "]]";
}

std::string render_citations(OrgState& state, const Inline::Citations& group) {
    std::string out = "[cite";
    if (!group.citations.empty()) {
        switch (group.citations[0].mode) {
            case CitationMode::InText: out += "/t"; break;
            case CitationMode::NoAuthor: out += "/na"; break;
            case CitationMode::Normal: break;
        }
    }
    out.push_back(':');
    bool first = true;
    for (const Citation& c : group.citations) {
        if (!first) out += "; ";
        first = false;
        const std::string prefix = render_org_inline_line(state, c.prefix);
        if (!prefix.empty()) out += prefix + " ";
        out += "@";
        out += org_line_value(c.id.view());
        std::string suffix = render_org_inline_line(state, c.suffix);
        if (!suffix.empty() && suffix.front() == ',') suffix.erase(0, 1);
        out += suffix;
    }
    out.push_back(']');
    return org_line_value(out);
}

std::string render_note(OrgState& state, const Blocks& blocks) {
    state.notes.emplace_back();
    const std::size_t n = state.notes.size();
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)ec;
    const std::string label = "[fn:" + std::string(digits, end) + "]";
    const std::uint64_t indent = label.size() + 1;
    // A note's text stands on its own, outside the link its reference is in.
    const std::size_t link_depth = std::exchange(state.link_depth, 0);
    const std::string body =
        render_org_block_list(state, blocks, state.columns > indent ? state.columns - indent : 0, false, true);
    state.link_depth = link_depth;
    // A body that starts on the line after the label leaves no space after it.
    const bool own_line = !body.empty() && body.front() == '\n';
    state.notes[n - 1] =
        body.empty() ? label : indent_lines(body, own_line ? label : label + " ", std::string(indent, ' '));
    return label;
}

}  // namespace

std::string org_line_value(std::string_view text) { return single_line_text(text); }

namespace {

// Org reads a path whose only "%" escapes are "%20", "%25", "%5B" and "%5D" as written in its
// obsolete escaping syntax: such a path is written with spaces and brackets instead (the
// brackets escaped below), and "%25" as "%" unless two hexadecimal digits follow it.
std::string undo_obsolete_escapes(std::string_view url) {
    static constexpr std::string_view kObsolete[] = {"20", "25", "5B", "5D"};
    const auto is_hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    bool any = false;
    for (std::size_t i = url.find('%'); i != std::string_view::npos; i = url.find('%', i + 1)) {
        const std::string_view code = url.substr(i + 1, 2);
        if (std::find(std::begin(kObsolete), std::end(kObsolete), code) == std::end(kObsolete)) return std::string(url);
        any = true;
    }
    if (!any) return std::string(url);
    std::string out;
    for (std::size_t i = 0; i < url.size(); ++i) {
        const std::string_view code = url.substr(i + 1, 2);
        if (url[i] != '%') {
            out.push_back(url[i]);
        } else if (code == "20") {
            out.push_back(' ');
            i += 2;
        } else if (code == "5B" || code == "5D") {
            out.push_back(code == "5B" ? '[' : ']');
            i += 2;
        } else if (i + 4 < url.size() && is_hex(url[i + 3]) && is_hex(url[i + 4])) {
            out.append(url.substr(i, 3));
            i += 2;
        } else {
            out.push_back('%');
            i += 2;
        }
    }
    return out;
}

}  // namespace

std::string org_link_target(std::string_view raw_url) {
    if (raw_url.empty()) return {};
    const std::string decoded = undo_obsolete_escapes(raw_url);
    const std::string_view url = decoded;
    std::string path;
    const bool relative = url.front() == '#' || url.front() == '/' || url.substr(0, 2) == "./" || url.substr(0, 3) == "../";
    if (!relative && !has_scheme(url)) path = "file:";
    // Brackets end the link and take a backslash; Org halves a run of backslashes before a
    // bracket or at the end, so such a run is written twice as long. Other backslashes stay.
    for (std::size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        if (c == '\\') {
            std::size_t run = i;
            while (run < url.size() && url[run] == '\\') ++run;
            const bool doubled = run == url.size() || url[run] == '[' || url[run] == ']';
            path.append((run - i) * (doubled ? 2 : 1), '\\');
            i = run - 1;
            continue;
        }
        if (c == '[' || c == ']') path.push_back('\\');
        const auto u = static_cast<unsigned char>(c);
        path.push_back(u < 0x20 || u == 0x7F ? ' ' : c);
    }
    return path;
}

namespace {

// --- Emphasis contexts ---
//
// Org reads a marker ("*", "/", "_", "+", "=", "~") as the start of a span when the character
// before it is a blank, one of -('"{ or the line start, and the character after it is no blank;
// and as the end of a span when the character before it is no blank and the character after it
// is a blank, one of -.,:!?;'")}[ or the line end. Emacs counts the zero-width space as a blank
// (it is Org's own escape); so does our reader.

constexpr char32_t kZeroWidthSpace = 0x200B;

bool is_org_blank(char32_t c) noexcept { return unicode::is_white_space(c) || c == kZeroWidthSpace; }

bool is_org_marker(char32_t c) noexcept {
    return c == '*' || c == '/' || c == '_' || c == '+' || c == '=' || c == '~';
}

bool may_precede_span(char32_t c) noexcept {
    return is_org_blank(c) || c == '-' || c == '(' || c == '\'' || c == '"' || c == '{';
}

// After a closing marker, as both our reader and Emacs take it.
bool ends_span_surely(char32_t c) noexcept {
    return is_org_blank(c) || std::u32string_view(U"-.,:!?;'\")}[").find(c) != std::u32string_view::npos;
}

// After a closing marker, as either of them may take it (Emacs also ends a span before "\").
bool may_end_span(char32_t c) noexcept { return ends_span_surely(c) || c == '\\'; }

// What a word is to the protection: document text, which may take zero-width spaces; a span
// written between markers; or other markup written whole.
enum class OrgWordRole : std::uint8_t { Text, Marked, Other };

struct OrgRun {
    FillPieces pieces;
    std::vector<OrgWordRole> roles;  // one per piece

    void add(FillPiece piece, OrgWordRole role) {
        pieces.push_back(std::move(piece));
        roles.push_back(role);
    }
};

void render_org_inline(OrgState& state, const Inline& x, OrgRun& run);

// One character of a run, with the piece it belongs to.
struct RunChar {
    char32_t c;
    std::uint32_t piece;
    bool text;  // a character of document text
};

// Zero-width spaces where the run's text would read as markup: between a marked span and a
// character beside it that would keep Org from taking its markers; after a marker in the text
// that would open a span closed later; before and after a marker in the text that would close an
// enclosing span (`enclosing`: the markers of the spans the run stands in). The words that take
// one are rewritten; every other piece stays as it is.
void protect_run_markup(OrgRun& run, std::string_view enclosing) {
    // Most runs hold no marked span and no marker, caret or backslash in their text: they are
    // left as they are without a table of their characters.
    const auto needed = [&] {
        for (std::size_t i = 0; i < run.pieces.size(); ++i) {
            if (run.roles[i] == OrgWordRole::Marked) return true;
            if (run.roles[i] != OrgWordRole::Text || !run.pieces[i].is_word()) continue;
            for (const char c : run.pieces[i].text()) {
                if (is_org_marker(static_cast<unsigned char>(c)) || c == '^' || c == '\\') return true;
            }
        }
        return false;
    };
    if (!needed()) return;
    std::vector<RunChar> chars;
    for (std::size_t i = 0; i < run.pieces.size(); ++i) {
        const FillPiece& piece = run.pieces[i];
        const auto index = static_cast<std::uint32_t>(i);
        if (!piece.is_word()) {
            chars.push_back(RunChar{piece.is_line_break() ? U'\n' : U' ', index, false});
            continue;
        }
        const bool text = run.roles[i] == OrgWordRole::Text;
        const std::string_view t = piece.text();
        for (std::size_t k = 0; k < t.size();) {
            const unicode::Decoded d = unicode::decode_utf8(t, k);
            chars.push_back(RunChar{d.code_point, index, text});
            k += d.length;
        }
    }
    std::vector<bool> changed(run.pieces.size(), false);
    std::vector<RunChar> out;
    out.reserve(chars.size() + 8);
    auto insert_space = [&](std::uint32_t piece) {
        out.push_back(RunChar{kZeroWidthSpace, piece, false});
        changed[piece] = true;
    };

    // Marked spans: the character before the opening marker and the one after the closing one.
    for (std::size_t p = 0; p < chars.size();) {
        const std::uint32_t piece = chars[p].piece;
        std::size_t e = p;
        while (e < chars.size() && chars[e].piece == piece) ++e;
        const bool marked = run.roles[piece] == OrgWordRole::Marked;
        if (marked && is_org_marker(chars[p].c) && !out.empty() && !may_precede_span(out.back().c)) insert_space(piece);
        out.insert(out.end(), chars.begin() + static_cast<std::ptrdiff_t>(p), chars.begin() + static_cast<std::ptrdiff_t>(e));
        if (marked && is_org_marker(chars[e - 1].c) && e < chars.size() && !ends_span_surely(chars[e].c)) {
            insert_space(piece);
        }
        p = e;
    }
    chars.swap(out);

    // A sub- or superscript ("_" or "^" after anything but a blank, before a word, "{" or "*"),
    // and a backslash before a letter, a backslash, "(" or "[" (an entity, a TeX command, a line
    // break, math) in the text: a space before the one, after the other. Not in an address,
    // which Org reads as a link first.
    std::vector<bool> address(chars.size(), false);
    for (std::size_t p = 0; p + 2 < chars.size(); ++p) {
        if (chars[p].c != ':' || chars[p + 1].c != '/' || chars[p + 2].c != '/') continue;
        std::size_t b = p;
        while (b > 0 && chars[b - 1].c < 0x80 && std::isalpha(static_cast<int>(chars[b - 1].c))) --b;
        std::size_t e = p;
        while (e < chars.size() && !is_org_blank(chars[e].c)) ++e;
        std::fill(address.begin() + static_cast<std::ptrdiff_t>(b), address.begin() + static_cast<std::ptrdiff_t>(e), true);
        p = e;
    }
    const auto is_word_char = [](char32_t c) { return c < 0x80 ? std::isalnum(static_cast<int>(c)) != 0 : unicode::is_alphabetic(c); };
    out.clear();
    for (std::size_t p = 0; p < chars.size(); ++p) {
        const RunChar& rc = chars[p];
        const char32_t next = p + 1 < chars.size() ? chars[p + 1].c : U' ';
        const char32_t after = p + 2 < chars.size() ? chars[p + 2].c : U' ';
        if (rc.text && !address[p] && (rc.c == '_' || rc.c == '^') && !out.empty() && !is_org_blank(out.back().c) &&
            (is_word_char(next) || next == '{' || next == '*' || ((next == '+' || next == '-') && is_word_char(after)))) {
            insert_space(rc.piece);
        }
        out.push_back(rc);
        if (rc.text && !address[p] && rc.c == '\\' &&
            ((next < 0x80 && std::isalpha(static_cast<int>(next))) || next == '\\' || next == '(' || next == '[')) {
            insert_space(rc.piece);
        }
    }
    chars.swap(out);

    // The text's markers. A space put in changes what the characters beside it are, so the walk
    // is repeated until it changes nothing (in practice once or twice).
    const bool inside = !enclosing.empty();
    for (int pass = 0; pass < 4; ++pass) {
        // The last place each marker could close a span at.
        std::array<std::size_t, 128> last_closer;
        last_closer.fill(0);
        for (std::size_t q = 1; q < chars.size(); ++q) {
            const char32_t c = chars[q].c;
            if (!is_org_marker(c) || is_org_blank(chars[q - 1].c)) continue;
            if (q + 1 < chars.size() ? may_end_span(chars[q + 1].c) : !inside) last_closer[c] = q;
        }
        out.clear();
        bool any = false;
        for (std::size_t p = 0; p < chars.size(); ++p) {
            const RunChar& rc = chars[p];
            if (!rc.text || !is_org_marker(rc.c)) {
                out.push_back(rc);
                continue;
            }
            // Before and after it: a blank at either end of the run.
            const char32_t prev = out.empty() ? U' ' : out.back().c;
            const bool has_next = p + 1 < chars.size();
            const char32_t next = has_next ? chars[p + 1].c : U' ';
            const bool opens = may_precede_span(prev) && !is_org_blank(next);
            const bool closes = !out.empty() && !is_org_blank(prev) && (has_next ? may_end_span(next) : !inside);
            const bool risky = (opens && last_closer[rc.c] >= p + 2) ||
                               (closes && enclosing.find(static_cast<char>(rc.c)) != std::string_view::npos);
            if (!risky) {
                out.push_back(rc);
                continue;
            }
            any = true;
            if (!is_org_blank(prev)) insert_space(rc.piece);
            out.push_back(rc);
            if (!is_org_blank(next)) insert_space(rc.piece);
        }
        chars.swap(out);
        if (!any) break;
    }

    for (std::size_t p = 0; p < chars.size();) {
        const std::uint32_t piece = chars[p].piece;
        std::string word;
        for (; p < chars.size() && chars[p].piece == piece; ++p) unicode::append_utf8(word, chars[p].c);
        if (changed[piece]) run.pieces[piece] = FillPiece::word(std::move(word));
    }
}

OrgRun render_run(OrgState& state, const Inlines& inlines) {
    OrgRun run;
    for (const Inline& x : inlines) render_org_inline(state, x, run);
    protect_run_markup(run, state.enclosing_markers);
    return run;
}

}  // namespace

std::string org_verbatim(std::string_view text) {
    const std::string line = org_line_value(text);
    std::u32string chars;
    for (std::size_t k = 0; k < line.size();) {
        const unicode::Decoded d = unicode::decode_utf8(line, k);
        chars.push_back(d.code_point);
        k += d.length;
    }
    // Blanks at either end would keep Org from reading the markers: they stand outside them.
    std::size_t begin = 0;
    std::size_t end = chars.size();
    while (begin < end && is_org_blank(chars[begin])) ++begin;
    while (end > begin && is_org_blank(chars[end - 1])) --end;
    // Markers around nothing are text: code of blanks alone is its blanks.
    if (begin == end) return line;
    const auto closes_early = [&](char32_t marker) {
        for (std::size_t q = begin + 1; q + 1 < end; ++q) {
            if (chars[q] == marker && !is_org_blank(chars[q - 1]) && may_end_span(chars[q + 1])) return true;
        }
        return false;
    };
    const char marker = closes_early('=') && !closes_early('~') ? '~' : '=';
    std::string out;
    for (std::size_t k = 0; k < begin; ++k) unicode::append_utf8(out, chars[k]);
    out.push_back(marker);
    for (std::size_t k = begin; k < end; ++k) unicode::append_utf8(out, chars[k]);
    out.push_back(marker);
    for (std::size_t k = end; k < chars.size(); ++k) unicode::append_utf8(out, chars[k]);
    return out;
}

void render_org_inlines(OrgState& state, const Inlines& inlines, FillPieces& out) {
    OrgRun run = render_run(state, inlines);
    if (out.empty()) {
        out = std::move(run.pieces);
    } else {
        for (FillPiece& p : run.pieces) out.push_back(std::move(p));
    }
}

std::string render_org_inline_line(OrgState& state, const Inlines& inlines) {
    const OrgRun run = render_run(state, inlines);
    std::string out;
    for (const FillPiece& p : run.pieces) {
        if (p.is_word()) {
            out += p.text();
        } else if (p.is_line_break()) {
            out.push_back('\n');
        } else {
            out.push_back(' ');
        }
    }
    return out;
}

namespace {

void render_org_inline_here(OrgState& state, const Inline& x, OrgRun& out);

// Inlines nest as deep as the input has them: each level runs on a stack with room left.
void render_org_inline(OrgState& state, const Inline& x, OrgRun& out) {
    with_stack_guard([&] { render_org_inline_here(state, x, out); });
}

// A link inside the text of another: Org reads no link there, so its text stays in the outer
// one's, followed by its address in parentheses unless the text is the address.
void render_link_in_link(OrgState& state, const Inline::Link& link, OrgRun& out) {
    const Inlines& content = link.content;
    const std::string_view url = link.target->url.view();
    const bool plain = std::all_of(content.begin(), content.end(), [](const Inline& x) {
        return x.is<Inline::Text>() || x.is<Inline::Space>() || x.is<Inline::SoftBreak>();
    });
    const std::size_t before = out.pieces.size();
    for (const Inline& y : content) render_org_inline(state, y, out);
    if (plain && text_matches_url(stringify_inlines(content).view(), url)) return;
    if (out.pieces.size() == before) {
        out.add(FillPiece::word(org_verbatim(url)), OrgWordRole::Other);
        return;
    }
    out.add(FillPiece::space(), OrgWordRole::Other);
    out.add(FillPiece::word("(" + org_verbatim(url) + ")"), OrgWordRole::Other);
}

void render_org_inline_here(OrgState& state, const Inline& x, OrgRun& out) {
    const auto marked = [&](std::string text) { out.add(FillPiece::word(std::move(text)), OrgWordRole::Marked); };
    const auto other = [&](std::string text) { out.add(FillPiece::word(std::move(text)), OrgWordRole::Other); };
    switch (x.kind()) {
        case Inline::Kind::Text:
            out.add(FillPiece::word(replace_typographic(x.as<Inline::Text>().text.view())), OrgWordRole::Text);
            break;
        case Inline::Kind::Emphasis:
        case Inline::Kind::Underline:
        case Inline::Kind::Strong:
        case Inline::Kind::Strikeout: {
            const char marker = x.is<Inline::Emphasis>() ? '/' : x.is<Inline::Underline>() ? '_' : x.is<Inline::Strong>() ? '*' : '+';
            if (state.enclosing_markers.find(marker) != std::string::npos) {
                // Org cannot hold a span inside one of its own kind: its text stays, in the outer one.
                for (const Inline& y : *x.content()) render_org_inline(state, y, out);
                break;
            }
            const char open[2] = {marker, '\0'};
            marked(wrapped_line(state, open, *x.content(), open));
            break;
        }
        case Inline::Kind::Superscript: other(wrapped_line(state, "^{", *x.content(), "}")); break;
        case Inline::Kind::Subscript: other(wrapped_line(state, "_{", *x.content(), "}")); break;
        case Inline::Kind::SmallCaps:
        case Inline::Kind::Span:
            for (const Inline& y : *x.content()) render_org_inline(state, y, out);
            break;
        case Inline::Kind::Quoted: {
            const Inline::Quoted& q = x.as<Inline::Quoted>();
            const bool dbl = q.kind == QuoteKind::Double;
            out.add(FillPiece::fixed_word(state.smart ? (dbl ? "\"" : "'") : (dbl ? "\u201C" : "\u2018")), OrgWordRole::Text);
            for (const Inline& y : q.content) render_org_inline(state, y, out);
            out.add(FillPiece::fixed_word(state.smart ? (dbl ? "\"" : "'") : (dbl ? "\u201D" : "\u2019")), OrgWordRole::Text);
            break;
        }
        case Inline::Kind::Citations:
            if (!state.citations) {
                for (const Inline& y : x.as<Inline::Citations>().content) render_org_inline(state, y, out);
            } else {
                other(render_citations(state, x.as<Inline::Citations>()));
            }
            break;
        case Inline::Kind::Code: marked(org_verbatim(x.as<Inline::Code>().text.view())); break;
        case Inline::Kind::Space: out.add(FillPiece::space(), OrgWordRole::Other); break;
        case Inline::Kind::SoftBreak: out.add(FillPiece::soft_break(), OrgWordRole::Other); break;
        case Inline::Kind::LineBreak:
            out.add(FillPiece::fixed_word("\\\\"), OrgWordRole::Other);
            out.add(FillPiece::line_break(), OrgWordRole::Other);
            break;
        case Inline::Kind::Math: {
            const Inline::Math& m = x.as<Inline::Math>();
            const bool display = m.kind == MathKind::Display;
            other((display ? "\\[" : "\\(") + org_line_value(m.text.view()) + (display ? "\\]" : "\\)"));
            break;
        }
        case Inline::Kind::Raw: {
            const Inline::Raw& raw = x.as<Inline::Raw>();
            const std::string format = lower_ascii_text(raw.format.view());
            if (format == "org" || format == "latex" || format == "tex") other(std::string(raw.text.view()));
            break;
        }
        case Inline::Kind::Link: {
            const Inline::Link& link = x.as<Inline::Link>();
            if (state.link_depth > 0) {
                render_link_in_link(state, link, out);
                break;
            }
            ++state.link_depth;
            std::string text = render_link(state, link);
            --state.link_depth;
            other(std::move(text));
            break;
        }
        case Inline::Kind::Image: {
            const std::string_view url = x.as<Inline::Image>().target->url.view();
            if (is_followed_scheme(url)) {
                other("[[" + org_link_target(url) + "]]");
            } else {
                marked(org_verbatim(url));
            }
            break;
        }
        case Inline::Kind::Note: other(render_note(state, x.as<Inline::Note>().blocks.get())); break;
    }
}

}  // namespace

bool org_line_needs_protection(std::string_view s) noexcept {
    if (s.empty()) return false;
    auto at = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
    auto blank = [&](std::size_t i) { return at(i) == ' ' || at(i) == '\t' || at(i) == '\0'; };
    std::size_t i = 0;
    switch (s[0]) {
        case '*':
            while (at(i) == '*') ++i;
            return blank(i);
        case '#': return at(1) == '+' || blank(1);
        case '|':
        case ':': return true;
        case '+': return blank(1);
        case '-':
            if (blank(1)) return true;
            while (at(i) == '-') ++i;
            return i >= 5;
        case '[': return s.substr(0, 4) == "[fn:";
        case '\\': return s.substr(0, 7) == "\\begin{";
        default: break;
    }
    // Digits, or a single ASCII letter, then "." or ")": an ordered item to the reader.
    while (at(i) >= '0' && at(i) <= '9') ++i;
    if (i == 0 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) i = 1;
    return i > 0 && (at(i) == '.' || at(i) == ')') && blank(i + 1);
}

std::string protect_org_lines(std::string text, bool first_line) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t start = 0;
    bool first = true;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        const std::string_view line(text.data() + start, nl - start);
        if ((!first || first_line) && org_line_needs_protection(line)) out += "\u200B";
        out += line;
        if (nl < text.size()) out.push_back('\n');
        first = false;
        start = nl + 1;
    }
    return out;
}

}  // namespace varne
