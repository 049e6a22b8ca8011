// Org inlines: markup spans as single words, links, images, citations and footnotes.
#include <algorithm>
#include <charconv>

#include "varne-core/text_utils.h"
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

std::string replace_typographic(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view rest = text.substr(i);
        if (rest.substr(0, 3) == "\u2013") {
            out += "--";
            i += 2;
        } else if (rest.substr(0, 3) == "\u2014") {
            out += "---";
            i += 2;
        } else if (rest.substr(0, 3) == "\u2026") {
            out += "...";
            i += 2;
        } else if (text[i] == '\n' || text[i] == '\r') {
            out.push_back(' ');
        } else if (text[i] == '[' && (rest.substr(0, 2) == "[[" || rest.substr(0, 4) == "[fn:")) {
            // Text that would open a link or a footnote reference.
            out += "[\u200B";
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

std::string wrapped_line(OrgState& state, std::string_view open, const Inlines& content, std::string_view close) {
    std::string out(open);
    out += render_org_inline_line(state, content);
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

std::string verbatim(std::string_view text) { return "=" + org_line_value(text) + "="; }

std::string render_link(OrgState& state, const Inline::Link& link) {
    const Inlines& content = link.content;
    const std::string_view url = link.target->url.view();
    if (!is_followed_scheme(url)) {
        const std::string text = render_org_inline_line(state, content);
        if (text.empty() || text_matches_url(stringify_inlines(content).view(), url)) return verbatim(url);
        return text + " (" + verbatim(url) + ")";
    }
    if (url.size() > 1 && url.front() == '#') {
        // An internal link: to a heading's custom id; to a target or name by its text; and to
        // nothing in this document, only its text (Org refuses to export a link that leads nowhere).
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
            const std::string text = render_org_inline_line(state, content);
            return text.empty() ? verbatim(url) : text;
        }
    }
    if (content.size() == 1 && content[0].is<Inline::Image>() &&
        is_followed_scheme(content[0].as<Inline::Image>().target->url.view())) {
        // The image as a plain link: in brackets its "]]" would end the outer link's description.
        return "[[" + org_link_target(url) + "][" + org_link_target(content[0].as<Inline::Image>().target->url.view()) +
               "]]";
    }
    const SmallString text = stringify_inlines(content);
    if (text_matches_url(text.view(), url)) return "[[" + org_link_target(text.view()) + "]]";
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
    const std::string body =
        render_org_block_list(state, blocks, state.columns > indent ? state.columns - indent : 0, false, true);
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
    // Brackets end the link; a backslash before one would escape it.
    for (std::size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        if (c == '[' || c == ']') {
            path.push_back('\\');
        } else if (c == '\\' && (i + 1 == url.size() || url[i + 1] == '[' || url[i + 1] == ']' || url[i + 1] == '\\')) {
            path.push_back('\\');
        }
        const auto u = static_cast<unsigned char>(c);
        path.push_back(u < 0x20 || u == 0x7F ? ' ' : c);
    }
    return path;
}

std::string render_org_inline_line(OrgState& state, const Inlines& inlines) {
    FillPieces pieces;
    for (const Inline& x : inlines) render_org_inline(state, x, pieces);
    std::string out;
    for (const FillPiece& p : pieces) {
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

void render_org_inline(OrgState& state, const Inline& x, FillPieces& out) {
    switch (x.kind()) {
        case Inline::Kind::Text: out.push_back(FillPiece::word(replace_typographic(x.as<Inline::Text>().text.view()))); break;
        case Inline::Kind::Emphasis: out.push_back(FillPiece::word(wrapped_line(state, "/", *x.content(), "/"))); break;
        case Inline::Kind::Underline: out.push_back(FillPiece::word(wrapped_line(state, "_", *x.content(), "_"))); break;
        case Inline::Kind::Strong: out.push_back(FillPiece::word(wrapped_line(state, "*", *x.content(), "*"))); break;
        case Inline::Kind::Strikeout: out.push_back(FillPiece::word(wrapped_line(state, "+", *x.content(), "+"))); break;
        case Inline::Kind::Superscript:
            out.push_back(FillPiece::word(wrapped_line(state, "^{", *x.content(), "}")));
            break;
        case Inline::Kind::Subscript: out.push_back(FillPiece::word(wrapped_line(state, "_{", *x.content(), "}"))); break;
        case Inline::Kind::SmallCaps:
        case Inline::Kind::Span:
            for (const Inline& y : *x.content()) render_org_inline(state, y, out);
            break;
        case Inline::Kind::Quoted: {
            const Inline::Quoted& q = x.as<Inline::Quoted>();
            const bool dbl = q.kind == QuoteKind::Double;
            out.push_back(FillPiece::fixed_word(state.smart ? (dbl ? "\"" : "'") : (dbl ? "\u201C" : "\u2018")));
            for (const Inline& y : q.content) render_org_inline(state, y, out);
            out.push_back(FillPiece::fixed_word(state.smart ? (dbl ? "\"" : "'") : (dbl ? "\u201D" : "\u2019")));
            break;
        }
        case Inline::Kind::Citations:
            if (!state.citations) {
                for (const Inline& y : x.as<Inline::Citations>().content) render_org_inline(state, y, out);
            } else {
                out.push_back(FillPiece::word(render_citations(state, x.as<Inline::Citations>())));
            }
            break;
        case Inline::Kind::Code:
            out.push_back(FillPiece::word("=" + org_line_value(x.as<Inline::Code>().text.view()) + "="));
            break;
        case Inline::Kind::Space: out.push_back(FillPiece::space()); break;
        case Inline::Kind::SoftBreak: out.push_back(FillPiece::soft_break()); break;
        case Inline::Kind::LineBreak:
            out.push_back(FillPiece::fixed_word("\\\\"));
            out.push_back(FillPiece::line_break());
            break;
        case Inline::Kind::Math: {
            const Inline::Math& m = x.as<Inline::Math>();
            const bool display = m.kind == MathKind::Display;
            out.push_back(FillPiece::word((display ? "\\[" : "\\(") + org_line_value(m.text.view()) + (display ? "\\]" : "\\)")));
            break;
        }
        case Inline::Kind::Raw: {
            const Inline::Raw& raw = x.as<Inline::Raw>();
            const std::string format = lower_ascii_text(raw.format.view());
            if (format == "org" || format == "latex" || format == "tex") out.push_back(FillPiece::word(std::string(raw.text.view())));
            break;
        }
        case Inline::Kind::Link: out.push_back(FillPiece::word(render_link(state, x.as<Inline::Link>()))); break;
        case Inline::Kind::Image: {
            const std::string_view url = x.as<Inline::Image>().target->url.view();
            out.push_back(FillPiece::word(is_followed_scheme(url) ? "[[" + org_link_target(url) + "]]" : verbatim(url)));
            break;
        }
        case Inline::Kind::Note: out.push_back(FillPiece::word(render_note(state, x.as<Inline::Note>().blocks.get()))); break;
    }
}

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
