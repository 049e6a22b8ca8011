// Element classes, attributes and the small CSS lookup of the HTML conversion.
#include <algorithm>
#include <array>
#include <charconv>

#include "varne-core/ascii.h"
#include "varne-core/unicode.h"
#include "varne-core/text_utils.h"
#include "varne-readers/html/html_convert.h"

namespace varne {

namespace {

// Names that count as blocks without having an HtmlBlockKind. The array size must match the number
// of names: with fewer, the rest would be empty strings and an empty name would match.
constexpr std::array<std::string_view, 25> kFurtherBlockNames = {
    "dir",     "map",     "nav",     "svg",     "form",     "audio",    "video",    "button",   "canvas",
    "center",  "footer",  "hgroup",  "iframe",  "object",   "output",   "article",  "address",  "caption",
    "details", "summary", "colgroup", "fieldset", "noscript", "progress", "figcaption",
};



// Calls fn with each piece of the text between runs of Unicode white space.
template <class F>
void for_each_word(std::string_view text, F&& fn) {
    // `word_start` is valid only while `in_word` is set. The scan moves by whole code points, so a
    // piece never begins or ends inside a UTF-8 sequence.
    std::size_t i = 0;
    std::size_t word_start = 0;
    bool in_word = false;
    while (i < text.size()) {
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        const bool space = unicode::is_white_space(d.code_point) && !(d.code_point == unicode::kReplacementCharacter);
        if (space) {
            if (in_word) fn(text.substr(word_start, i - word_start));
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            word_start = i;
        }
        i += d.length;
    }
    // The last word has no white space after it to end it, so it is passed on here.
    if (in_word) fn(text.substr(word_start));
}

// Escapes the quotation mark because the callers put the value in double quotes; a single
// quotation mark can stay as it is.
void append_escaped_attribute_value(SmallString& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
            case '"': out.append("&quot;"); break;
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            default: out.push_back(c);
        }
    }
}

}  // namespace

// Names are compared exactly, so they must come in lower case. An element without a kind here can
// still be a block through is_html_block_name, which convert_element_node asks second.
std::optional<HtmlBlockKind> html_block_kind(std::string_view name) noexcept {
    using K = HtmlBlockKind::Kind;
    // Covers "h1" to "h6", the digit giving the level: "h3" is level 3. "hr" has the same length
    // but fails the digit test and is matched further down.
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
        return HtmlBlockKind{K::Heading, name[1] - '0', false};
    }
    if (name == "p") return HtmlBlockKind{K::Paragraph};
    if (name == "ul" || name == "menu") return HtmlBlockKind{K::BulletList};
    if (name == "ol") return HtmlBlockKind{K::OrderedList};
    if (name == "blockquote") return HtmlBlockKind{K::BlockQuote};
    if (name == "pre") return HtmlBlockKind{K::Pre};
    if (name == "hr") return HtmlBlockKind{K::Rule};
    if (name == "div") return HtmlBlockKind{K::Division, 0, false};
    // The last field marks the element as sectioning, which makes convert_division add its name to
    // the classes and keeps it from being read as a line block.
    if (name == "aside" || name == "header" || name == "section") return HtmlBlockKind{K::Division, 0, true};
    if (name == "dl") return HtmlBlockKind{K::DefinitionList};
    if (name == "table") return HtmlBlockKind{K::Table};
    if (name == "figure") return HtmlBlockKind{K::Figure};
    return std::nullopt;
}

bool is_html_block_name(std::string_view name) noexcept {
    return std::find(kFurtherBlockNames.begin(), kFurtherBlockNames.end(), name) != kFurtherBlockNames.end();
}

// Several names share a kind where the result is the same. For "var" and "samp" the second field
// carries a word that tells them apart from plain code.
std::optional<HtmlInlineKind> html_inline_kind(std::string_view name) noexcept {
    using K = HtmlInlineKind::Kind;
    if (name == "i" || name == "em") return HtmlInlineKind{K::Emphasis, {}};
    if (name == "b" || name == "strong") return HtmlInlineKind{K::Strong, {}};
    if (name == "s" || name == "del" || name == "strike") return HtmlInlineKind{K::Strikeout, {}};
    if (name == "u" || name == "ins") return HtmlInlineKind{K::Underline, {}};
    if (name == "sup") return HtmlInlineKind{K::Superscript, {}};
    if (name == "sub") return HtmlInlineKind{K::Subscript, {}};
    if (name == "q") return HtmlInlineKind{K::Quoted, {}};
    if (name == "br") return HtmlInlineKind{K::LineBreak, {}};
    if (name == "span") return HtmlInlineKind{K::Span, {}};
    if (name == "bdo") return HtmlInlineKind{K::Bdo, {}};
    if (name == "kbd" || name == "dfn" || name == "mark" || name == "abbr" || name == "small") {
        return HtmlInlineKind{K::ClassSpan, {}};
    }
    if (name == "tt" || name == "code") return HtmlInlineKind{K::Code, {}};
    if (name == "var") return HtmlInlineKind{K::Code, "variable"};
    if (name == "samp") return HtmlInlineKind{K::Code, "sample"};
    if (name == "a") return HtmlInlineKind{K::Link, {}};
    if (name == "img") return HtmlInlineKind{K::Image, {}};
    // Style and script are listed as inline for the cases that convert_element_node does not take
    // as blocks: a style inside running text and a script that holds a formula.
    if (name == "style") return HtmlInlineKind{K::Style, {}};
    if (name == "script") return HtmlInlineKind{K::Script, {}};
    if (name == "input") return HtmlInlineKind{K::Input, {}};
    return std::nullopt;
}

// Writes the start tag, the text of the children and the end tag as one string, for elements whose
// content is kept as source and not converted. The end tag is written whether or not the source
// had one.
SmallString render_html_element_source(const HtmlElement& element) {
    // Values are escaped as in any start tag we write: the source goes out as raw HTML, and a
    // quotation mark in a value must not end the attribute.
    SmallString out;
    out.push_back('<');
    out.append(element.name.view());
    for (const HtmlAttribute& a : element.attributes) {
        out.push_back(' ');
        out.append(a.first.view());
        out.append("=\"");
        append_escaped_attribute_value(out, a.second.view());
        out.push_back('"');
    }
    out.push_back('>');
    append_html_text_content(element.children, out);
    out.append("</");
    out.append(element.name.view());
    out.push_back('>');
    return out;
}

SmallString render_html_start_tag(const HtmlElement& element) {
    SmallString out;
    out.push_back('<');
    out.append(element.name.view());
    for (const HtmlAttribute& a : element.attributes) {
        out.push_back(' ');
        out.append(a.first.view());
        // An empty value is written as the bare name, so `disabled` and `disabled=""` both come
        // out as `disabled`. render_html_element_source writes the empty quotes instead.
        if (!a.second.empty()) {
            out.append("=\"");
            append_escaped_attribute_value(out, a.second.view());
            out.push_back('"');
        }
    }
    out.push_back('>');
    return out;
}

SmallString render_html_end_tag(std::string_view name) {
    SmallString out("</");
    out.append(name);
    out.push_back('>');
    return out;
}

// For "color: red; font-variant: small-caps" and the property "font-variant" the result is
// "small-caps". The first declaration of the property is the one returned. The result is a view
// into `declarations`, so it is valid only as long as that text is.
std::optional<std::string_view> css_property_value(std::string_view declarations, std::string_view property) {
    std::size_t start = 0;
    // The last piece has no semicolon, so `semi` is set to the end and `start` then passes the
    // size, which ends the loop. `start` equal to the size is still allowed and gives an empty
    // piece without a colon.
    while (start <= declarations.size()) {
        std::size_t semi = declarations.find(';', start);
        if (semi == std::string_view::npos) semi = declarations.size();
        const std::string_view piece = declarations.substr(start, semi - start);
        const std::size_t colon = piece.find(':');
        if (colon != std::string_view::npos &&
            equals_ignoring_ascii_case(unicode::trim_white_space(piece.substr(0, colon)), property)) {
            return unicode::trim_white_space(piece.substr(colon + 1));
        }
        start = semi + 1;
    }
    return std::nullopt;
}

// Splits a list of attributes into identifier, classes and key/value pairs, the last in source
// order. Names in `skip` are left out and are compared as written, before a "data-" prefix is
// removed.
Attr html_attr(const HtmlAttributes& attributes, std::initializer_list<std::string_view> skip) {
    Attr attr;
    for (const HtmlAttribute& a : attributes) {
        const std::string_view name = a.first.view();
        if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
        if (name == "id") {
            attr.identifier = a.second;
        } else if (name == "class") {
            // If the attribute occurs twice the last one counts, as it does for the identifier
            // above; other repeated names are all kept.
            attr.classes.clear();
            for_each_word(a.second.view(), [&](std::string_view word) { attr.classes.emplace_back(word); });
        } else {
            std::string_view key = name;
            // "data-line" is stored as "line". A "data-id" becomes the key "id" among the pairs
            // and does not set the identifier, because the names were tested before the prefix was
            // removed.
            if (key.starts_with("data-")) key.remove_prefix(5);
            attr.attributes.emplace_back(SmallString(key), a.second);
        }
    }
    return attr;
}

bool is_html_checkbox(const HtmlElement& element) noexcept {
    if (element.name != "input") return false;
    const SmallString* type = find_html_attribute(element.attributes, "type");
    return type != nullptr && equals_ignoring_ascii_case(type->view(), "checkbox");
}

// Two signs are accepted: the word "smallcaps" in the class, matched whole and with its case, or a
// font-variant of "small-caps" in the style, where case does not matter. The style is read only
// when the class does not settle it.
bool is_html_small_caps(const HtmlAttributes& attributes) noexcept {
    for (const HtmlAttribute& a : attributes) {
        if (a.first != "class") continue;
        bool found = false;
        for_each_word(a.second.view(), [&](std::string_view word) { found = found || word == "smallcaps"; });
        if (found) return true;
    }
    const SmallString* style = find_html_attribute(attributes, "style");
    if (style == nullptr) return false;
    const std::optional<std::string_view> variant = css_property_value(style->view(), "font-variant");
    return variant && equals_ignoring_ascii_case(*variant, "small-caps");
}

// "math/tex" gives inline math and "math/tex; mode=display" gives display math, in any case of
// letters. No value means that the script is not math, and convert_element_node then treats it as
// an ordinary script.
std::optional<MathKind> html_script_math_kind(const HtmlAttributes& attributes) noexcept {
    const SmallString* type = find_html_attribute(attributes, "type");
    if (type == nullptr) return std::nullopt;
    std::string lower;
    lower.reserve(type->size());
    for (char c : type->view()) lower.push_back(ascii_lower(c));
    if (!std::string_view(lower).starts_with("math/tex")) return std::nullopt;
    return lower.find("mode=display") != std::string::npos ? MathKind::Display : MathKind::Inline;
}

// A signed 32-bit decimal number, trimmed of white space, with an optional sign.
std::optional<std::int32_t> parse_html_int32(std::string_view text) {
    text = unicode::trim_white_space(text);
    // std::from_chars reads a minus sign but not a plus sign, so the plus is removed by hand. A
    // second sign after it is refused, as "+-5" would otherwise be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int32_t value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must take up the whole text, so "12px" gives no value, and neither does
    // "2147483648", which is one more than 32 bits can hold with a sign.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace varne
