// HTML elements to inlines: formatting, spans, breaks, scripts holding TeX, checkboxes, MathML,
// raw HTML and comments; links, images and note references; code elements.
#include <utility>

#include "varne-core/numbers.h"
#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/html/html_convert.h"
#include "varne-readers/mathml/mathml_to_tex.h"

namespace varne {

namespace {

// Expects one of the seven formatting kinds that convert_element sends through convert_formatting.
// Quoted has no case of its own and is made by the default, so a kind added to that group without
// a case here would come out as a double quotation.
Inline make_formatting(HtmlInlineKind::Kind kind, Inlines content) {
    using K = HtmlInlineKind::Kind;
    switch (kind) {
        case K::Emphasis: return Inline::Emphasis{std::move(content)};
        case K::Strong: return Inline::Strong{std::move(content)};
        case K::Strikeout: return Inline::Strikeout{std::move(content)};
        case K::Underline: return Inline::Underline{std::move(content)};
        case K::Superscript: return Inline::Superscript{std::move(content)};
        case K::Subscript: return Inline::Subscript{std::move(content)};
        default: return Inline::Quoted{QuoteKind::Double, std::move(content)};
    }
}

// Appends a formatting inline, merging its content into a preceding inline of the same kind
// (quotations stay apart).
void push_formatting_inline(Inlines& out, Inline node) {
    // Only the inline directly before is looked at, so a space between two elements keeps them
    // apart. Two adjacent "b" elements holding x and y give one Strong with both contents in
    // order, while two adjacent quotations stay two, since joining them would lose a pair of quote
    // marks.
    if (!out.empty() && !node.is<Inline::Quoted>() && out.back().kind() == node.kind()) {
        Inlines* last = out.back().content();
        Inlines* mine = node.content();
        if (last != nullptr && mine != nullptr) {
            for (Inline& i : *mine) last->push_back(std::move(i));
            return;
        }
    }
    out.push_back(std::move(node));
}

// Moves white space at the edges of the content outside the formatting: an "em" holding a space, b
// and a space gives Space, Emphasis of b, Space.
void convert_formatting(HtmlConvertState& state, Inlines& out, const HtmlElement& e, HtmlInlineKind::Kind kind) {
    Inlines content = convert_html_inline_children(state, e);
    std::optional<Inline> leading;
    std::optional<Inline> trailing;
    // The edge inlines are copied, not moved, because content is still read afterwards: with a
    // single inline, front and back are the same object, and the trim must still recognise it as a
    // space.
    if (!content.empty() && is_space_like(content.front())) leading = content.front();
    if (!content.empty() && is_space_like(content.back())) trailing = content.back();
    content = trim_inline_spaces(std::move(content));
    // The leading space has to go out before the formatting, both for reading order and because it
    // then becomes the last inline in out: a "b" holding x followed by a "b" holding a space and y
    // gives Strong, Space, Strong, with no merge.
    if (leading) push_html_inline(out, std::move(*leading));
    push_formatting_inline(out, make_formatting(kind, std::move(content)));
    if (trailing) push_html_inline(out, std::move(*trailing));
}

// An element without a kind: raw tags around its children when raw HTML is allowed and the
// name is not block-level, else its children alone.
void convert_unknown_element(HtmlConvertState& state, Inlines& out, const HtmlElement& e) {
    // The test is html_block_kind alone, so a name that only is_html_block_name knows still gets
    // raw tags here.
    if (state.raw_html_allowed() && !html_block_kind(e.name.view())) {
        // An end tag that closed nothing has no start tag to write and no content, so it goes out
        // alone.
        if (e.stray_end_tag) {
            out.push_back(Inline::Raw{"html", render_html_end_tag(e.name.view())});
            return;
        }
        out.push_back(Inline::Raw{"html", render_html_start_tag(e)});
        if (e.void_element) return;
        // Children go straight into out between the two raw tags, as siblings and not inside a
        // node, so their content is still converted as usual.
        for (const HtmlNode& child : e.children) convert_html_inline_node(state, out, child);
        // An end tag is written only where the source had one; an element closed implicitly stays
        // open in the output too.
        if (e.explicitly_closed) out.push_back(Inline::Raw{"html", render_html_end_tag(e.name.view())});
        return;
    }
    for (const HtmlNode& child : e.children) convert_html_inline_node(state, out, child);
}

// The padding allowance belongs to the state and is passed on by reference, so all formulas of a
// document draw on the same one.
void convert_math_element(HtmlConvertState& state, Inlines& out, const HtmlElement& e) {
    SmallString tex = html_math_to_tex(e, state.table_padding);
    // A formula that gives no TeX leaves nothing in the output, not even the text of its children.
    if (tex.empty()) return;
    const SmallString* display = find_html_attribute(e.attributes, "display");
    // Only the exact value "block" makes display math; a missing attribute or another value gives
    // inline math.
    const MathKind kind = (display != nullptr && *display == "block") ? MathKind::Display : MathKind::Inline;
    out.push_back(Inline::Math{kind, std::move(tex)});
}

void convert_element(HtmlConvertState& state, Inlines& out, const HtmlElement& e) {
    using K = HtmlInlineKind::Kind;
    // This must come before the lookup by name, which would otherwise decide what happens to
    // "math". With raw HTML off, the element takes that ordinary route.
    if (e.name == "math" && state.raw_html_allowed()) {
        convert_math_element(state, out, e);
        return;
    }
    const std::optional<HtmlInlineKind> kind = html_inline_kind(e.name.view());
    if (!kind) {
        convert_unknown_element(state, out, e);
        return;
    }
    switch (kind->kind) {
        case K::Emphasis:
        case K::Strong:
        case K::Strikeout:
        case K::Underline:
        case K::Superscript:
        case K::Subscript:
        case K::Quoted:
            convert_formatting(state, out, e, kind->kind);
            return;
        case K::LineBreak:
            out.push_back(Inline::LineBreak{});
            return;
        case K::Span: {
            Inlines content = convert_html_inline_children(state, e);
            // Without native_spans the wrapper and its attributes are dropped and the content
            // joins the surrounding inlines. With it, a small-caps span becomes SmallCaps, which
            // carries no attributes.
            if (!state.extensions.has(Extension::native_spans)) {
                for (Inline& i : content) out.push_back(std::move(i));
            } else if (is_html_small_caps(e.attributes)) {
                out.push_back(Inline::SmallCaps{std::move(content)});
            } else {
                out.push_back(Inline::Span{html_attr(e.attributes), std::move(content)});
            }
            return;
        }
        case K::Bdo: {
            Inlines content = convert_html_inline_children(state, e);
            // Only "dir" is kept, other attributes are dropped, and this does not depend on
            // native_spans. Without "dir" the element has nothing to record, so its content is
            // spliced in unwrapped.
            if (const SmallString* dir = find_html_attribute(e.attributes, "dir")) {
                Attr attr;
                attr.attributes.emplace_back("dir", *dir);
                out.push_back(Inline::Span{std::move(attr), std::move(content)});
            } else {
                for (Inline& i : content) out.push_back(std::move(i));
            }
            return;
        }
        case K::ClassSpan: {
            Attr attr = html_attr(e.attributes);
            // The element name goes in front of the classes from the source: an element named n
            // with class k gets n, k.
            attr.classes.insert(attr.classes.begin(), e.name);
            out.push_back(Inline::Span{std::move(attr), convert_html_inline_children(state, e)});
            return;
        }
        case K::Code:
            convert_html_code_element(state, out, e, kind->code_class);
            return;
        case K::Link:
            convert_html_anchor(state, out, e);
            return;
        case K::Image:
            out.push_back(convert_html_image(e.attributes));
            return;
        case K::Style:
            // A style sheet goes out only as raw HTML, and only where raw HTML may.
            if (state.raw_html_allowed()) out.push_back(Inline::Raw{"html", render_html_element_source(e)});
            return;
        case K::Script:
            // A script whose attributes name no math kind is dropped with its content. The TeX is
            // gathered as plain text content and skips convert_html_text, so the text extensions
            // do not act on it.
            if (const std::optional<MathKind> math = html_script_math_kind(e.attributes)) {
                SmallString tex;
                append_html_text_content(e.children, tex);
                out.push_back(Inline::Math{*math, std::move(tex)});
            }
            return;
        case K::Input:
            // An input that is no checkbox, or that stands outside a list item, produces nothing.
            if (is_html_checkbox(e) && state.in_list_item) {
                // The presence of "checked" decides, not its value: checked="false" still gives
                // the ticked box.
                const bool checked = find_html_attribute(e.attributes, "checked") != nullptr;
                out.push_back(Inline::Text{checked ? "\u2612" : "\u2610"});
                out.push_back(Inline::Space{});
            }
            return;
    }
}

// Rebuilds converted code content: runs of text become code inlines carrying the code's
// attributes; formatting, links and spans keep their structure around them.
void build_code_inlines(Inlines& out, Inlines& converted, const Attr& attr) {
    // Holds the text of the current run until something other than text or a space ends it. Text
    // a, Space, Emphasis of b becomes a Code of "a " followed by an Emphasis holding a Code of
    // "b".
    SmallString buffer;
    auto flush = [&] {
        // Skipping an empty buffer avoids empty code inlines at the start, at the end and between
        // two neighbouring structures.
        if (buffer.empty()) return;
        out.push_back(Inline::Code{attr, std::move(buffer)});
        buffer = SmallString();
    };
    for (Inline& i : converted) {
        count_work(1);
        if (const auto* t = i.get_if<Inline::Text>()) {
            buffer.append(t->text.view());
            continue;
        }
        // A SoftBreak counts as a space here, so a line feed in the source does not split the run.
        if (is_space_like(i)) {
            buffer.push_back(' ');
            continue;
        }
        switch (i.kind()) {
            case Inline::Kind::Emphasis:
            case Inline::Kind::Underline:
            case Inline::Kind::Strong:
            case Inline::Kind::Strikeout:
            case Inline::Kind::Superscript:
            case Inline::Kind::Subscript:
            case Inline::Kind::SmallCaps:
            case Inline::Kind::Link:
            case Inline::Kind::Span: {
                // The pending run must go out before the structure, or the text ahead of it would
                // end up behind it.
                flush();
                Inlines rebuilt;
                // The inner list is rebuilt into a separate one, since the call reads the old
                // content while it writes the new.
                build_code_inlines(rebuilt, *i.content(), attr);
                *i.content() = std::move(rebuilt);
                out.push_back(std::move(i));
                break;
            }
            // Everything else, such as math, raw HTML, images, line breaks and code from a nested
            // code element, passes through unchanged and splits the run.
            default:
                flush();
                out.push_back(std::move(i));
        }
    }
    // Text after the last structure is still in the buffer and would be lost without this.
    flush();
}

}  // namespace

void convert_html_inline_node(HtmlConvertState& state, Inlines& out, const HtmlNode& node) {
    count_work(1);
    if (const HtmlNode::Text* t = node.text()) {
        convert_html_text(state, out, t->text.view());
        return;
    }
    if (const HtmlNode::Comment* c = node.comment()) {
        if (state.raw_html_allowed()) out.push_back(Inline::Raw{"html", c->text});
        return;
    }
    // A node is a text, a comment or an element; the first two have returned above, so the pointer
    // is not null here.
    const HtmlElement& e = *node.element();
    // Nested elements recurse through this call once per level, which is why the stack guard
    // stands here.
    with_stack_guard([&] { convert_element(state, out, e); });
}

Inlines convert_html_inline_children(HtmlConvertState& state, const HtmlElement& element) {
    Inlines out;
    for (const HtmlNode& child : element.children) convert_html_inline_node(state, out, child);
    return out;
}

SmallString html_math_to_tex(const HtmlElement& math, TablePaddingAllowance& padding) {
    return SmallString(mathml_children_to_tex(math, padding));
}

// --- Links, images, note references ---

void convert_html_anchor(HtmlConvertState& state, Inlines& out, const HtmlElement& anchor) {
    const SmallString* role = find_html_attribute(anchor.attributes, "role");
    const SmallString* href = find_html_attribute(anchor.attributes, "href");
    if (role != nullptr && *role == "doc-noteref" && href != nullptr && href->starts_with("#") &&
        (state.notes.contains(href->view().substr(1)) || find_html_attribute(anchor.attributes, "epub:type") == nullptr)) {
        // A reference typed for EPUB that names no end note stays a link: its note is an EPUB
        // note division, which the EPUB reader moves to it.
        const std::string_view id = href->view().substr(1);
        // read_html registers a note only after converting it, so a note that refers to itself, or
        // to one converted later, finds no entry here. It gets an empty Note, or a link if typed
        // for EPUB, and never recurses.
        auto it = state.notes.find(id);
        if (it == state.notes.end()) {
            out.push_back(Inline::Note{});
        } else if (state.note_budget.charge(it->second.nodes + 1)) {
            out.push_back(Inline::Note{it->second.blocks});
        }
        return;
    }
    Inlines content = convert_html_inline_children(state, anchor);
    std::optional<Inline> leading;
    std::optional<Inline> trailing;
    // Unlike in convert_formatting, the space is removed at once, so content that is a single
    // space counts as leading only and the test of the back sees an empty list.
    if (!content.empty() && is_space_like(content.front())) {
        leading = std::move(content.front());
        content.erase(content.begin());
    }
    if (!content.empty() && is_space_like(content.back())) {
        trailing = std::move(content.back());
        content.pop_back();
    }
    if (leading) out.push_back(std::move(*leading));
    out.push_back(build_html_link(anchor.attributes, std::move(content)));
    if (trailing) out.push_back(std::move(*trailing));
}

Inline build_html_link(const HtmlAttributes& attributes, Inlines content) {
    Attr attr = html_attr(attributes, {"href", "title", "name"});
    // An "id" wins over "name"; the latter serves only when there is no identifier, and is not
    // kept as an attribute in either case.
    if (attr.identifier.empty()) {
        if (const SmallString* name = find_html_attribute(attributes, "name")) attr.identifier = *name;
    }
    const SmallString* href = find_html_attribute(attributes, "href");
    // An anchor without "href" is a mere target and becomes a Span, losing its title. An empty
    // "href" still gives a Link.
    if (href == nullptr) return Inline::Span{std::move(attr), std::move(content)};
    const SmallString* title = find_html_attribute(attributes, "title");
    return Inline::Link{std::move(attr), std::move(content),
                        Target{escape_link_url(href->view()), title != nullptr ? *title : SmallString()}};
}

Inline convert_html_image(const HtmlAttributes& attributes) {
    const SmallString* src = find_html_attribute(attributes, "src");
    const SmallString* title = find_html_attribute(attributes, "title");
    const SmallString* alt = find_html_attribute(attributes, "alt");
    Inlines description;
    // The description comes from push_html_text, which takes no state, so TeX math and other
    // extensions do not apply to "alt".
    if (alt != nullptr) push_html_text(description, alt->view());
    return Inline::Image{html_attr(attributes, {"src", "title", "alt"}), std::move(description),
                         Target{escape_link_url(src != nullptr ? src->view() : std::string_view()),
                                title != nullptr ? *title : SmallString()}};
}

// Escapes only white space and the characters listed below; a percent sign is left alone, so a URL
// that is already encoded is not encoded twice. For example, "a b%20c" becomes "a%20b%20c".
SmallString escape_link_url(std::string_view url) {
    SmallString out;
    out.reserve(url.size());
    std::size_t i = 0;
    while (i < url.size()) {
        const unicode::Decoded d = unicode::decode_utf8(url, i);
        const char32_t c = d.code_point;
        const bool escape = (unicode::is_white_space(c) && !(c == unicode::kReplacementCharacter)) || c == '"' ||
                            c == '<' || c == '>' || c == '[' || c == ']' || c == '^' || c == '`' || c == '{' ||
                            c == '|' || c == '}';
        if (escape) {
            // Escaping goes byte by byte, so a white space character of three UTF-8 bytes gives
            // three escapes.
            for (std::size_t k = i; k < i + d.length; ++k) append_percent_encoded(out, static_cast<unsigned char>(url[k]));
        } else {
            out.append(url.substr(i, d.length));
        }
        i += d.length;
    }
    return out;
}

// --- Code ---

void convert_html_code_element(HtmlConvertState& state, Inlines& out, const HtmlElement& element,
                               std::string_view code_class) {
    Attr attr = html_attr(element.attributes);
    // The fixed class replaces all classes from the source: a "var" with class x ends up with
    // "variable" alone.
    if (!code_class.empty()) attr.classes.assign(1, SmallString(code_class));
    bool has_element_child = false;
    for (const HtmlNode& child : element.children) has_element_child = has_element_child || child.element() != nullptr;
    // Code text is never given smart punctuation, so only TeX math needs the converted path.
    if (!has_element_child && !has_math(state.extensions)) {
        SmallString text;
        // Declared outside the loop over children so that a run of white space continues across a
        // comment: "a ", a comment and " b" give "a b". It starts false, so one leading space is
        // kept.
        bool space = false;
        for (const HtmlNode& child : element.children) {
            const HtmlNode::Text* t = child.text();
            if (t == nullptr) continue;
            for (char c : t->text.view()) {
                if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
                    if (!space) text.push_back(' ');
                    space = true;
                } else {
                    text.push_back(c);
                    space = false;
                }
            }
        }
        // An empty element still gives an empty Code here, whereas build_code_inlines emits none
        // for empty text.
        out.push_back(Inline::Code{std::move(attr), std::move(text)});
        return;
    }
    // The old value is restored rather than set to false, so that a code element nested in another
    // does not end the code state for the rest of the outer one.
    const bool was_in_code = state.in_code;
    state.in_code = true;
    Inlines converted;
    for (const HtmlNode& child : element.children) convert_html_inline_node(state, converted, child);
    state.in_code = was_in_code;
    build_code_inlines(out, converted, attr);
}

}  // namespace varne
