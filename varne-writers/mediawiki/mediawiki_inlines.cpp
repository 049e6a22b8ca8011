// MediaWiki inlines and tables: spacing, markup, links, images, footnotes, text protection.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "varne-core/numbers.h"
#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-writers/common/dimensions.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/html/html_writer.h"
#include "varne-writers/mediawiki/mediawiki_writer.h"

namespace varne {

namespace {

// Sequences the wiki reads as markup anywhere in a line.
bool holds_wiki_markup(std::string_view text) {
    if (text.find_first_of("[]{}|") != std::string_view::npos) return true;
    if (!text.empty() && (text.front() == '\'' || text.back() == '\'')) return true;
    // Also an address protocol, which the wiki links on its own, and the words of its magic links
    // (in any letter case: checkers take them so).
    for (std::string_view s : {"''", "~~~", "__", "!!", "----", "://"})
        if (text.find(s) != std::string_view::npos) return true;
    for (std::string_view word : {"rfc", "isbn", "pmid"})
        for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
            if (equals_ignoring_ascii_case(text.substr(i, word.size()), word)) return true;
    // A word that starts with a known scheme and a colon ("about:blank"), which readers link.
    const auto scheme_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    };
    for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
        std::size_t start = colon;
        while (start > 0 && scheme_char(text[start - 1])) --start;
        if (start == colon || colon + 1 >= text.size() || text[colon + 1] == ' ' || text[colon + 1] == '\n') continue;
        std::string scheme(text.substr(start, colon - start));
        for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (scheme == "doi" || is_known_uri_scheme(scheme)) return true;
    }
    return false;
}

bool starts_wiki_line_markup(std::string_view text) {
    if (text.empty()) return false;
    switch (text.front()) {
        case '*': case '#': case ':': case ';': case ' ': case '=': case '!': case '|': return true;
        default: return text.starts_with("----") || text.starts_with("{|");
    }
}

// An empty nowiki after every line feed that wiki markup would follow.
std::string protect_inner_line_starts(std::string text) {
    if (text.find('\n') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\n' && starts_wiki_line_markup(std::string_view(text).substr(i + 1))) out += "<nowiki/>";
    }
    return out;
}

std::string attribute_items_for_cell(const Cell& cell, std::int32_t row_span, Alignment alignment) {
    std::vector<std::string> items;
    const Attr& attr = cell.attr;
    if (!attr.identifier.empty()) items.push_back("id=\"" + escape_html(attr.identifier.view()) + "\"");
    if (!attr.classes.empty()) {
        std::string classes;
        for (std::size_t i = 0; i < attr.classes.size(); ++i) {
            if (i > 0) classes += ' ';
            classes += attr.classes[i].view();
        }
        items.push_back("class=\"" + escape_html(classes) + "\"");
    }
    if (row_span != 1) {
        std::string s = "rowspan=\"";
        append_decimal(s, row_span);
        items.push_back(s + "\"");
    }
    if (cell.column_span != 1) {
        std::string s = "colspan=\"";
        append_decimal(s, cell.column_span);
        items.push_back(s + "\"");
    }
    switch (alignment) {
        case Alignment::Left: items.emplace_back("style=\"text-align: left;\""); break;
        case Alignment::Right: items.emplace_back("style=\"text-align: right;\""); break;
        case Alignment::Center: items.emplace_back("style=\"text-align: center;\""); break;
        case Alignment::Default: break;
    }
    for (const auto& [key, value] : attr.attributes) {
        std::string name = is_html_attribute_name(key.view()) ? std::string(key.view()) : "data-" + std::string(key.view());
        items.push_back(name + "=\"" + escape_html(value.view()) + "\"");
    }
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ' ';
        out += items[i];
    }
    return out;
}

std::string render_row(MediawikiState& state, const Row& row, const std::vector<Alignment>& alignments,
                       bool header_row, std::int32_t row_head_columns, CoveredRows& pending) {
    std::string out = "|-" + render_html_attributes(row.attr, escape_html);
    const std::size_t head_columns = static_cast<std::size_t>(std::max(row_head_columns, 0));
    for (const RowSlot& slot : place_row_cells(pending, row.cells, alignments.size())) {
        if (slot.empty()) continue;
        const Cell& cell = *slot.cell;
        const std::string_view marker = header_row || slot.column < head_columns ? "! " : "| ";
        Alignment alignment = cell.alignment;
        if (alignment == Alignment::Default && slot.column < alignments.size()) alignment = alignments[slot.column];
        const std::string a = attribute_items_for_cell(cell, slot.row_span, alignment);
        std::string k = render_mediawiki_blocks(state, cell.blocks);
        while (!k.empty() && k.back() == '\n') k.pop_back();
        out += '\n';
        if (!a.empty() && !k.empty()) {
            out += marker;
            out += a;
            out += "| ";
            out += k;
        } else if (!a.empty()) {
            out += marker;
            out += a;
            out += '|';
        } else if (!k.empty()) {
            out += marker;
            out += k;
        } else {
            out += marker.front();
        }
    }
    return out;
}

std::optional<std::uint64_t> attribute_pixels(const Attr& attr, std::string_view key) {
    for (const auto& [k, value] : attr.attributes) {
        if (k.view() != key) continue;
        std::optional<Dimension> d = parse_dimension(value.view());
        if (!d) return std::nullopt;
        if (const auto* px = std::get_if<Dimension::Pixels>(&d->value)) return px->count;
        if (const auto* len = std::get_if<Dimension::Length>(&d->value)) {
            const double v = std::floor(len->value * 96.0 * inches_per_unit(len->unit));
            if (!(v > 0)) return 0;
            if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
            return static_cast<std::uint64_t>(v);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// A class name inside an image's option list: nothing that ends or splits the link.
std::string image_class_text(std::string_view classes) {
    std::string out;
    for (const char c : classes)
        if (c != '[' && c != ']' && c != '|' && c != '{' && c != '}' && c != '<' && c != '>' &&
            static_cast<unsigned char>(c) >= 0x20)
            out += c;
    return out;
}

constexpr bool is_hex_digit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The page name a relative address names in a wiki: without one leading "/" and any leading
// "./", its "%" escapes of harmless ASCII characters undone, a "#" fragment kept apart (in which
// the characters of link syntax are escaped). None when
// the wiki would not take it as a page name: characters a title cannot hold, an escape left, a
// "." or ".." path segment, a "://" (an address of an unknown scheme), a leading ":", an HTML
// entity or more than 255 bytes.
std::optional<std::pair<std::string, std::optional<std::string>>> wiki_page_name(std::string_view url) {
    if (!url.empty() && url.front() == '/') url.remove_prefix(1);
    while (url.starts_with("./")) url.remove_prefix(2);
    std::string name;
    name.reserve(url.size());
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size() && is_hex_digit(url[i + 1]) && is_hex_digit(url[i + 2])) {
            const char c = static_cast<char>(hex_digit_value(url[i + 1]) * 16 + hex_digit_value(url[i + 2]));
            if (c >= 0x20 && c < 0x7F && std::string_view("#%<>[]{}|&").find(c) == std::string_view::npos) {
                name += c;
                i += 2;
                continue;
            }
        }
        name += url[i];
    }
    std::optional<std::string> fragment;
    if (const std::size_t hash = name.find('#'); hash != std::string::npos) {
        fragment = percent_encode(std::string_view(name).substr(hash + 1), [](unsigned char u) {
            return u < 0x20 || u == 0x7F || u == '<' || u == '>' || u == '[' || u == ']' || u == '{' || u == '|' ||
                   u == '}';
        });
        name.erase(hash);
    }
    if (name.empty()) {
        if (!fragment || fragment->empty()) return std::nullopt;
        return std::pair{std::move(name), std::move(fragment)};
    }
    if (name.size() > 255 || name.front() == ':' || name.find("://") != std::string::npos ||
        name.find("~~~") != std::string::npos)
        return std::nullopt;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto u = static_cast<unsigned char>(name[i]);
        if (u < 0x20 || u == 0x7F || std::string_view("<>[]{}|").find(name[i]) != std::string_view::npos)
            return std::nullopt;
        if (name[i] == '%' && i + 2 < name.size() && is_hex_digit(name[i + 1]) && is_hex_digit(name[i + 2]))
            return std::nullopt;
        if (name[i] == '&') {
            std::size_t j = i + 1;
            while (j < name.size() && (std::isalnum(static_cast<unsigned char>(name[j])) || name[j] == '#')) ++j;
            if (j > i + 1 && j < name.size() && name[j] == ';') return std::nullopt;
        }
    }
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string_view segment = std::string_view(name).substr(start, end - start);
        if (segment == "." || segment == "..") return std::nullopt;
        start = end + 1;
    }
    return std::pair{std::move(name), std::move(fragment)};
}

// A link target in a wiki link: the page name (after ":" when it holds a ":", so that no
// namespace or other wiki takes it) and the fragment.
std::string wiki_link_target(const std::string& name, const std::optional<std::string>& fragment) {
    std::string out;
    if (name.find(':') != std::string::npos) out += ':';
    out += name;
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

std::string render_linked_image(MediawikiState& state, const Inline::Image& image, std::string_view link_target);

std::string render_link(MediawikiState& state, const Inline::Link& link) {
    if (state.in_link) {
        return "<span" + render_html_attributes(*link.attr, escape_html) + ">" +
               render_mediawiki_inlines(state, link.content, true) + "</span>";
    }
    const std::string_view u = link.target->url.view();
    const bool absolute = is_absolute_uri(u);
    const auto name = absolute ? std::nullopt : wiki_page_name(u);
    // An image that links somewhere: a wiki link may not stand inside another, so the file link
    // carries the target itself.
    if (link.content.size() == 1 && link.content[0].is<Inline::Image>() && (absolute || name)) {
        const std::string target = absolute ? wiki_url(u) : name->first + (name->second ? "#" + *name->second : "");
        std::string r = render_linked_image(state, link.content[0].as<Inline::Image>(), target);
        if (!r.empty()) return r;
    }
    state.in_link = true;
    const std::string r = render_mediawiki_inlines(state, link.content, false);
    state.in_link = false;
    const std::string s(stringify_inlines(link.content).view());
    // Text with markup of its own (code, emphasis) keeps it: such a link is written with its
    // text even when the text reads as the address.
    const bool plain_text = r == wiki_text(s);
    if (absolute) {
        const std::string w = wiki_url(u);
        if (plain_text && is_uri_text(u, false) && text_matches_url(s, u)) return w;
        // Double brackets take a page name: around an address they are shown as they are, so
        // every other link to an address is an external link with its text.
        return "[" + w + " " + r + "]";
    }
    if (!name) {
        // No page of the wiki: the text, and the address as text after it.
        const std::string address = wiki_text(u);
        if (r.empty() || s == u) return address;
        return r + " (" + address + ")";
    }
    const std::string v = wiki_link_target(name->first, name->second);
    if (plain_text && s == u && (v == u || (u.size() == v.size() + 1 && u.front() == '/' && u.substr(1) == v))) return "[[" + v + "]]";
    return "[[" + v + "|" + r + "]]";
}

std::string render_image(MediawikiState& state, const Inline::Image& image) {
    return render_linked_image(state, image, {});
}

// An image as a file link, with "link=" and the target when it links somewhere. An image the
// wiki holds no file for is written as its description and its address as text (not a link to
// the picture, which would add a link the document does not have).
std::string render_linked_image(MediawikiState& state, const Inline::Image& image, std::string_view link_target) {
    const std::string_view u = image.target->url.view();
    if (is_absolute_uri(u)) {
        if (!link_target.empty()) return {};
        const std::string a = render_mediawiki_inlines(state, image.content, false);
        std::string address = wiki_text(u);
        if (!address.starts_with("<nowiki>")) address = "<nowiki>" + address + "</nowiki>";
        return a.empty() ? address : a + " (" + address + ")";
    }
    const auto file = wiki_page_name(u);
    if (!file || file->first.empty()) {
        if (!link_target.empty()) return {};
        return wiki_text(u);
    }
    std::vector<std::string> parts;
    parts.push_back("File:" + file->first);
    if (!link_target.empty()) parts.push_back("link=" + std::string(link_target));
    const std::string a = render_mediawiki_inlines(state, image.content, false);
    const bool figure = image.target->title.view() == "fig:";
    if (figure) {
        parts.emplace_back("thumb");
        parts.emplace_back("none");
    } else {
        const std::optional<std::uint64_t> w = attribute_pixels(*image.attr, "width");
        const std::optional<std::uint64_t> h = attribute_pixels(*image.attr, "height");
        std::string size;
        if (w) append_decimal(size, *w);
        if (h) {
            size += 'x';
            append_decimal(size, *h);
        }
        if (w || h) parts.push_back(size + "px");
    }
    if (!image.attr->classes.empty()) {
        std::string classes;
        for (std::size_t i = 0; i < image.attr->classes.size(); ++i) {
            if (i > 0) classes += ' ';
            classes += image.attr->classes[i].view();
        }
        parts.push_back("class=" + image_class_text(classes));
    }
    if (figure) {
        if (!a.empty()) {
            parts.push_back("alt=" + a);
            parts.push_back(a);
        }
    } else if (!a.empty()) {
        parts.push_back(a);
    } else if (!image.target->title.empty()) {
        parts.push_back(wiki_text(image.target->title.view()));
    }
    std::string out = "[[";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '|';
        out += parts[i];
    }
    out += "]]";
    return out;
}

std::string render_math(const Inline::Math& math) {
    const std::string_view tex = math.text.view();
    // TeX holding "</math" would end the element early: it is written as escaped code instead.
    if (holds_closing_tag(tex, "math")) return "<code>" + wiki_text(tex) + "</code>";
    std::string out = "<math display=\"";
    out += math.kind == MathKind::Inline ? "inline" : "block";
    out += "\">";
    out += tex;
    out += "</math>";
    return out;
}

// In a heading an "=" of the text is written as a character reference: the wiki takes the first
// "=" after the opening run for the closing one, and the heading would end there.
std::string heading_safe(const MediawikiState& state, std::string text) {
    if (!state.in_heading || text.find('=') == std::string::npos) return text;
    std::string out;
    for (const char c : text) {
        if (c == '=') out += "&#61;";
        else out += c;
    }
    return out;
}

std::string render_inline(MediawikiState& state, const Inline& inline_) {
    auto wrap = [&](std::string_view open, const Inlines& content, std::string_view close) {
        std::string text = render_mediawiki_inlines(state, content, true);
        std::string out(open);
        out += text;
        out += close;
        return out;
    };
    switch (inline_.kind()) {
        case Inline::Kind::Text: {
            const std::string_view t = inline_.as<Inline::Text>().text.view();
            std::string out = heading_safe(state, wiki_text(t));
            if (state.in_term && !out.starts_with("<nowiki>")) {
                std::string replaced;
                for (const char c : out) {
                    if (c == ':') replaced += "<nowiki>:</nowiki>";
                    else replaced += c;
                }
                return replaced;
            }
            return out;
        }
        // Emphasis and strong text are written in place around their content
        // (append_mediawiki_inlines): they never come here.
        case Inline::Kind::Emphasis:
        case Inline::Kind::Strong: return {};
        case Inline::Kind::Underline: return wrap("<u>", inline_.as<Inline::Underline>().content, "</u>");
        case Inline::Kind::Strikeout: return wrap("<s>", inline_.as<Inline::Strikeout>().content, "</s>");
        case Inline::Kind::Superscript: return wrap("<sup>", inline_.as<Inline::Superscript>().content, "</sup>");
        case Inline::Kind::Subscript: return wrap("<sub>", inline_.as<Inline::Subscript>().content, "</sub>");
        case Inline::Kind::SmallCaps:
            return render_mediawiki_inlines(state, inline_.as<Inline::SmallCaps>().content, false);
        case Inline::Kind::Quoted: {
            const auto& q = inline_.as<Inline::Quoted>();
            return q.kind == QuoteKind::Single ? wrap("\u2018", q.content, "\u2019") : wrap("\u201c", q.content, "\u201d");
        }
        case Inline::Kind::Citations:
            return render_mediawiki_inlines(state, inline_.as<Inline::Citations>().content, false);
        case Inline::Kind::Code:
            return "<code>" + heading_safe(state, wiki_text(inline_.as<Inline::Code>().text.view())) +
                   "</code>";
        case Inline::Kind::Space:
        case Inline::Kind::SoftBreak:
            return {};
        case Inline::Kind::LineBreak:
            // A line feed would end a heading, list item or definition line early.
            return state.single_line ? "<br />" : "<br />\n";
        case Inline::Kind::Math:
            return render_math(inline_.as<Inline::Math>());
        case Inline::Kind::Raw: {
            const auto& raw = inline_.as<Inline::Raw>();
            const std::string_view f = raw.format.view();
            if (f == "html") return wiki_html(raw.text.view());
            return f == "mediawiki" ? std::string(raw.text.view()) : std::string();
        }
        case Inline::Kind::Link:
            return render_link(state, inline_.as<Inline::Link>());
        case Inline::Kind::Image:
            return render_image(state, inline_.as<Inline::Image>());
        case Inline::Kind::Note: {
            state.has_notes = true;
            std::string body = render_mediawiki_blocks(state, inline_.as<Inline::Note>().blocks.get());
            while (!body.empty() && body.back() == '\n') body.pop_back();
            return "<ref>" + body + "</ref>";
        }
        case Inline::Kind::Span: {
            const auto& span = inline_.as<Inline::Span>();
            return "<span" + render_html_attributes(*span.attr, escape_html) + ">" +
                   render_mediawiki_inlines(state, span.content, true) + "</span>";
        }
    }
    return {};
}

}  // namespace

std::string escape_wiki_text(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t' && c != '\n') continue;
        kept += c;
    }
    return escape_html(kept);
}

std::string wiki_text(std::string_view text) {
    std::string escaped = escape_wiki_text(text);
    if (holds_wiki_markup(escaped)) {
        // Inside nowiki only its own end tag counts, and "<" is already "&lt;".
        escaped = "<nowiki>" + escaped + "</nowiki>";
    }
    return protect_inner_line_starts(std::move(escaped));
}

std::string protect_wiki_line_start(std::string text) {
    if (!starts_wiki_line_markup(text)) return text;
    return "<nowiki></nowiki>" + text;
}

namespace {

// The HTML elements a wiki page may hold; the wiki shows any other tag as text.
constexpr std::string_view kWikiHtmlTags[] = {
    "abbr", "b", "bdi", "bdo", "big", "blockquote", "br", "caption", "center", "cite", "code", "data", "dd",
    "del", "dfn", "div", "dl", "dt", "em", "font", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "i", "ins", "kbd",
    "li", "mark", "ol", "p", "pre", "q", "rb", "rp", "rt", "rtc", "ruby", "s", "samp", "small", "span", "strike",
    "strong", "sub", "sup", "table", "td", "th", "time", "tr", "tt", "u", "ul", "var", "wbr",
};

bool is_wiki_html_tag(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return std::find(std::begin(kWikiHtmlTags), std::end(kWikiHtmlTags), lower) != std::end(kWikiHtmlTags);
}

constexpr bool is_tag_name_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Whether the text at `i` opens ("<pre") or closes ("</pre") a pre element: 1, -1, or 0.
int pre_tag_at(std::string_view text, std::size_t i) {
    const bool closing = text.substr(i, 2) == "</";
    const std::size_t name = i + (closing ? 2 : 1);
    if (name + 3 >= text.size() || !equals_ignoring_ascii_case(text.substr(name, 3), "pre")) return 0;
    const char after = text[name + 3];
    if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\n') return 0;
    return closing ? -1 : 1;
}

// The lines of HTML in wiki text after the first: outside pre elements, their leading blanks
// (which HTML ignores and the wiki takes for preformatted text) are dropped and a line that would
// start wiki markup gets an empty nowiki in front.
std::string protect_html_lines(std::string html) {
    if (html.find('\n') == std::string::npos) return html;
    std::string out;
    out.reserve(html.size() + 16);
    bool in_pre = false;
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '<') {
            if (const int tag = pre_tag_at(html, i)) in_pre = tag > 0;
        }
        out += html[i];
        if (html[i] != '\n' || in_pre) continue;
        std::size_t j = i + 1;
        while (j < html.size() && (html[j] == ' ' || html[j] == '\t')) ++j;
        i = j - 1;
        if (starts_wiki_line_markup(std::string_view(html).substr(j))) out += "<nowiki/>";
    }
    return out;
}

}  // namespace

std::string wiki_html(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t next_close = 0;  // the first ">" at or after the scan position, or npos
    for (std::size_t i = 0; i < html.size();) {
        const std::size_t lt = html.find('<', i);
        // Text between tags is text to the wiki too: its wiki markup stays text.
        const std::string_view text = html.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i);
        if (holds_wiki_markup(text)) {
            out += "<nowiki>";
            out += text;
            out += "</nowiki>";
        } else {
            out += text;
        }
        if (lt == std::string_view::npos) break;
        i = lt;
        if (html.substr(i).starts_with("<!--")) {
            const std::size_t end = html.find("-->", i + 4);
            if (end != std::string_view::npos) {
                out.append(html.substr(i, end + 3 - i));
                i = end + 3;
                continue;
            }
        }
        std::size_t name = i + 1;
        if (name < html.size() && html[name] == '/') ++name;
        std::size_t name_end = name;
        while (name_end < html.size() && is_tag_name_char(html[name_end])) ++name_end;
        if (next_close != std::string_view::npos && next_close < name_end) next_close = html.find('>', name_end);
        const bool letter = name < html.size() && ((html[name] >= 'a' && html[name] <= 'z') || (html[name] >= 'A' && html[name] <= 'Z'));
        const bool declaration = name == i + 1 && name < html.size() && (html[name] == '!' || html[name] == '?');
        if ((!letter && !declaration) || next_close == std::string_view::npos) {
            out += "&lt;";
            ++i;
            continue;
        }
        if (letter && is_wiki_html_tag(html.substr(name, name_end - name))) out.append(html.substr(i, next_close + 1 - i));
        i = next_close + 1;
    }
    return protect_html_lines(std::move(out));
}

std::string wiki_url(std::string_view url) {
    return percent_encode(url, [](unsigned char u) {
        return u <= 0x20 || u == 0x7F || u == '"' || u == '\'' || u == '<' || u == '>' || u == '[' || u == ']' ||
               u == '{' || u == '|' || u == '}';
    });
}

bool is_absolute_uri(std::string_view url) {
    for (std::size_t i = 0; i < url.size();) {
        const unicode::Decoded d = unicode::decode_utf8(url, i);
        if (unicode::is_white_space(d.code_point)) return false;
        i += d.length;
    }
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view scheme = url.substr(0, colon);
    return is_uri_scheme_syntax(scheme) && is_known_output_uri_scheme(scheme);
}

namespace {

// Appends the inlines to `out`, which may already hold text before them (the content of an
// enclosing emphasis): what they write is judged from `base` on, as if it stood alone.
// Emphasis and strong text write their content into `out` in place, so a level nested in another
// does not copy the text of everything inside it.
void append_mediawiki_inlines(MediawikiState& state, const Inlines& inlines, bool nested, std::string& out) {
    const std::size_t base = out.size();
    bool pending_space = false;
    bool emitted = false;
    for (const Inline& i : inlines) {
        if (i.is<Inline::SoftBreak>() && state.wrap == WrapMode::Preserve && !state.single_line) {
            if (out.size() > base) out += '\n';
            pending_space = false;
            continue;
        }
        if (i.is<Inline::SoftBreak>() || i.is<Inline::Space>()) {
            pending_space = true;
            continue;
        }
        const bool space = pending_space && (emitted || nested);
        const bool after_line_feed = out.size() > base && out.back() == '\n';
        if (i.is<Inline::Emphasis>() || i.is<Inline::Strong>()) {
            const std::string_view delimiter = i.is<Inline::Emphasis>() ? "''" : "'''";
            const std::size_t mark = out.size();
            // A line this inline begins must not start wiki markup: only a leading space would.
            if (after_line_feed && space) out += "<nowiki/>";
            if (space) out += ' ';
            out += delimiter;
            const std::size_t content = out.size();
            with_stack_guard([&] { append_mediawiki_inlines(state, *i.content(), true, out); });
            // Apostrophes around nothing would stand alone, or pair with the next ones.
            if (out.size() == content) {
                out.resize(mark);
                continue;
            }
            out += delimiter;
            emitted = true;
            pending_space = false;
            continue;
        }
        std::string r = render_inline(state, i);
        if (r.empty()) continue;
        std::string piece;
        if (space) piece += ' ';
        if ((i.is<Inline::Link>() || i.is<Inline::Image>()) && out.size() > base && out.back() == '[') piece += "<nowiki/>";
        piece += r;
        // A line that this inline begins (after a line break) must not start wiki markup.
        if (after_line_feed && starts_wiki_line_markup(piece)) out += "<nowiki/>";
        out += piece;
        emitted = true;
        pending_space = false;
    }
    if (pending_space && nested && emitted) out += ' ';
}

}  // namespace

std::string render_mediawiki_inlines(MediawikiState& state, const Inlines& inlines, bool nested) {
    std::string out;
    append_mediawiki_inlines(state, inlines, nested, out);
    return out;
}

std::string render_mediawiki_table(MediawikiState& state, const Table& table) {
    Attr attr = table.attr;
    attr.classes.insert(attr.classes.begin(), SmallString("wikitable"));
    std::string out = "{|" + render_html_attributes(attr, escape_html);
    if (!table.caption.blocks.empty()) {
        std::string k = render_mediawiki_blocks(state, table.caption.blocks);
        while (!k.empty() && k.back() == '\n') k.pop_back();
        out += "\n|+ ";
        out += k;
    }
    std::vector<Alignment> alignments;
    alignments.reserve(table.column_specs.size());
    for (const ColumnSpec& spec : table.column_specs) alignments.push_back(spec.alignment);
    TablePadding padding(state.table_padding, table_cell_count(table));
    auto section = [&](const std::vector<Row>& rows, bool header, std::int32_t row_heads) {
        CoveredRows pending(padding, rows.size());
        for (const Row& row : rows) {
            out += '\n';
            out += render_row(state, row, alignments, header, row_heads, pending);
        }
    };
    section(table.head.rows, true, 0);
    for (const TableBody& body : table.bodies) {
        section(body.head_rows, true, 0);
        section(body.body_rows, false, body.row_head_columns);
    }
    section(table.foot.rows, true, 0);
    out += "\n|}";
    return out;
}

}  // namespace varne
