// ODT inline content: text and spaces, styled spans, links, notes, bookmarks and references with
// the links to them, pictures (their bytes into the media bag) and formula objects.
#include <algorithm>
#include <utility>

#include "varne-core/media.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-readers/odt/odt_limits.h"
#include "varne-readers/odt/odt_reader.h"
#include "varne-readers/odt/odt_utils.h"

namespace varne {

namespace {

// The count of a space element: an unsigned decimal number, at most the per-element cap; 1 when
// it cannot be read.
std::uint64_t space_count(const XmlDomElement& element) {
    auto value = odt_attribute(element, "c");
    if (!value) return 1;
    std::string_view digits = *value;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return 1;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 1;
        n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(c - '0'), kOdtMaxSpacesPerElement);
    }
    return n;
}

void append_spaces(OdtReaderState& state, const XmlDomElement& element, Inlines& out) {
    std::uint64_t n = space_count(element);
    if (n == 0) return;
    // In code the spaces are characters of its text (its indentation, mostly), and cost a byte
    // each; in running text each is a node of its own.
    const bool code = state.in_code_line || state.code_depth > 0;
    std::uint64_t& left = code ? state.code_spaces_left : state.spaces_left;
    if (n > left) {
        n = 1;
        left = 0;
    } else {
        left -= n;
    }
    if (code) {
        out.push_back(Inline::Text{SmallString(std::string(n, ' '))});
        return;
    }
    for (std::uint64_t i = 0; i < n; ++i) out.push_back(Inline::Space{});
}

// Ruby: the base text, then the reading in parentheses (none when the reading is empty).
void append_ruby(OdtReaderState& state, const XmlDomElement& ruby, Inlines& out) {
    if (const XmlDomElement* base = odt_child(ruby, "ruby-base")) append_odt_node_inlines(state, base->children, out);
    const XmlDomElement* text = odt_child(ruby, "ruby-text");
    if (text == nullptr) return;
    Inlines reading;
    append_odt_node_inlines(state, text->children, reading);
    if (reading.empty()) return;
    out.push_back(Inline::Text{SmallString("(")});
    for (Inline& inline_ : reading) out.push_back(std::move(inline_));
    out.push_back(Inline::Text{SmallString(")")});
}

// The text alternative of a picture: its title, or else its description, as words.
Inlines picture_description(const XmlDomElement& frame) {
    std::string text;
    for (std::string_view name : {"title", "desc"}) {
        if (const XmlDomElement* element = odt_child(frame, name)) append_text_content(*element, text);
        if (!unicode::trim_white_space(text).empty()) break;
        text.clear();
    }
    Inlines words;
    odt_text_to_inlines(unicode::trim_white_space(text), words);
    for (Inline& word : words)
        if (word.is<Inline::SoftBreak>()) word = Inline::Space{};
    return words;
}

// All text below the element into `out`, spending the budget; false, with `out` unfinished, when
// the text is longer than what remains of it. Walks without recursion.
bool append_text_within(const XmlDomElement& element, std::string& out, std::uint64_t& budget) {
    bool within = true;
    visit_xml_descendants(element, [&](const XmlDomNode& node) {
        const XmlDomNode::Text* text = node.get_if<XmlDomNode::Text>();
        if (text == nullptr) return XmlVisit::Enter;
        if (text->text.size() > budget) {
            within = false;
            return XmlVisit::Stop;
        }
        budget -= text->text.size();
        out += text->text;
        return XmlVisit::Enter;
    });
    return within;
}

// The identifier form of the current header's text, worked out when a bookmark first asks.
const SmallString* current_heading_id(OdtReaderState& state) {
    if (state.current_heading == nullptr) return nullptr;
    if (!state.current_heading_id) {
        if (state.heading_text_budget == 0) return nullptr;
        std::string text;
        if (!append_text_within(*state.current_heading, text, state.heading_text_budget)) {
            state.heading_text_budget = 0;
            state.current_heading = nullptr;
            return nullptr;
        }
        state.current_heading_id = make_auto_identifier(text);
    }
    return &*state.current_heading_id;
}

void append_bookmark(OdtReaderState& state, const XmlDomElement& element, Inlines& out) {
    const std::string_view name = odt_attribute(element, "name").value_or("");
    // The header takes that bookmark's name as its identifier.
    if (state.heading_bookmark == name) return;
    const SmallString* heading_id = current_heading_id(state);
    // A bookmark named like its header marks the header itself; it still takes an identifier of
    // its own, so that no identifier appears twice.
    if (heading_id != nullptr && heading_id->view() == name)
        out.push_back(odt_anchor_span(unique_identifier(state.identifiers, "anchor", U'-')));
    else
        out.push_back(odt_anchor_span(identifier_for_name(state.bookmark_ids, state.identifiers, name, "anchor")));
}

void append_cross_reference(OdtReaderState& state, const XmlDomElement& element, bool to_bookmark, Inlines& out) {
    const std::string_view name = odt_attribute(element, "ref-name").value_or("");
    SmallString identifier = to_bookmark ? identifier_for_name(state.bookmark_ids, state.identifiers, name, "anchor")
                                         : identifier_for_name(state.reference_ids, state.identifiers, name, name);
    SmallString url("#");
    url += identifier.view();
    out.push_back(Inline::Link{{}, convert_odt_node_inlines(state, element.children), Box<Target>(Target{std::move(url), {}})});
}

template <class Wrapper>
Inlines wrap(Inlines content) {
    Inlines out;
    out.push_back(Wrapper{std::move(content)});
    return out;
}

void append_span(OdtReaderState& state, const XmlDomElement& element, Inlines& out) {
    const OdtTextStyle* style = nullptr;
    if (auto name = odt_attribute(element, "style-name")) {
        auto found = state.text_styles.find(*name);
        if (found != state.text_styles.end()) style = &found->second;
    }
    // Inside a code span only the plain text counts, so formatting below it is not built.
    if (state.code_depth > 0) {
        append_odt_node_inlines(state, element.children, out);
        return;
    }
    if (style != nullptr && style->code) {
        Inlines content;
        ++state.code_depth;
        append_odt_node_inlines(state, element.children, content);
        --state.code_depth;
        out.push_back(Inline::Code{{}, SmallString(odt_plain_text(content))});
        return;
    }
    Inlines content = convert_odt_node_inlines(state, element.children);
    if (style != nullptr) {
        if (style->strikeout) content = wrap<Inline::Strikeout>(std::move(content));
        if (style->bold) content = wrap<Inline::Strong>(std::move(content));
        if (style->emphasis) content = wrap<Inline::Emphasis>(std::move(content));
        if (style->position == OdtTextPosition::Superscript) content = wrap<Inline::Superscript>(std::move(content));
        if (style->position == OdtTextPosition::Subscript) content = wrap<Inline::Subscript>(std::move(content));
    }
    for (Inline& inline_ : content) out.push_back(std::move(inline_));
}

// The entry name of a formula object's content from the object's address: "./Object 1/" reads
// "Object 1/content.xml".
std::string formula_entry_name(std::string_view href) {
    while (href.starts_with("./")) href.remove_prefix(2);
    while (href.ends_with("/")) href.remove_suffix(1);
    std::string name(href);
    name += "/content.xml";
    return name;
}

std::optional<std::string> formula_object_tex(OdtReaderState& state, std::string_view href) {
    std::string name = formula_entry_name(href);
    if (auto cached = state.formula_objects.find(name); cached != state.formula_objects.end()) return cached->second;
    std::optional<std::string> tex;
    if (const std::optional<std::string_view> entry = state.parts.find(name)) {
        bool complete = false;
        std::optional<XmlDomElement> root = parse_xml_dom(*entry, kOfficeXmlMaxDepth, XmlDomFilter{}, &complete);
        if (!complete && !state.damaged_part) state.damaged_part = odt_part_not_well_formed(name);
        if (root && complete) {
            const XmlDomElement* math =
                odt_local_name(root->name) == "math" ? &*root : find_descendant_by_local_name(*root, "math");
            if (math != nullptr) tex = odt_math_to_tex(*math, state.table_padding);
        }
    }
    state.formula_objects.emplace(std::move(name), tex);
    return tex;
}

std::optional<std::string> formula_tex(OdtReaderState& state, const XmlDomElement& frame) {
    const XmlDomElement* object = odt_child(frame, "object");
    if (object == nullptr) return std::nullopt;
    if (const XmlDomElement* math = find_descendant_by_local_name(*object, "math"))
        return odt_math_to_tex(*math, state.table_padding);
    if (auto href = odt_attribute(*object, "href")) return formula_object_tex(state, *href);
    return std::nullopt;
}

void append_frame(OdtReaderState& state, const XmlDomElement& frame, Inlines& out) {
    if (frame.children.empty()) return;
    // Text directly in a frame comes from a damaged part or from content that the XML parser
    // moved up past its depth cap: it is kept in the line.
    for (const XmlDomNode& node : frame.children)
        if (const XmlDomNode::Text* text = node.get_if<XmlDomNode::Text>())
            if (!unicode::trim_white_space(text->text).empty()) odt_text_to_inlines(text->text, out);
    if (std::optional<std::string> tex = formula_tex(state, frame)) {
        // A formula anchored as a character stands in the line of text; one anchored to the
        // paragraph (or elsewhere) stands apart from it.
        const MathKind kind = odt_attribute(frame, "anchor-type") == "as-char" ? MathKind::Inline : MathKind::Display;
        out.push_back(Inline::Math{kind, SmallString(*tex)});
        return;
    }
    if (odt_child(frame, "image") != nullptr) {
        if (std::optional<Inline> image =
                convert_odt_frame_image(state.parts, state.media, frame, picture_description(frame), SmallString()))
            out.push_back(std::move(*image));
        return;
    }
    if (const XmlDomElement* text_box = odt_child(frame, "text-box")) {
        if (std::optional<OdtTextBoxFigure> found = find_odt_text_box_figure(state, *text_box)) {
            if (std::optional<Inline> image = convert_odt_frame_image(state.parts, state.media, *found->frame,
                                                                      std::move(found->caption), SmallString("fig:")))
                out.push_back(std::move(*image));
            return;
        }
        // A box of text: its blocks follow the paragraph that anchors the frame.
        for (Block& block : convert_odt_block_content(state, *text_box, 1, std::nullopt, false))
            state.anchored_blocks.push_back(std::move(block));
    }
}

}  // namespace

void convert_odt_inline_content(OdtReaderState& state, const XmlDomElement& element, Inlines& out) {
    const std::string_view name = odt_local_name(element.name);
    if (name == "span") {
        append_span(state, element, out);
    } else if (name == "a") {
        out.push_back(convert_odt_link(state, element));
    } else if (name == "note") {
        Blocks blocks;
        if (const XmlDomElement* body = odt_child(element, "note-body"))
            blocks = convert_odt_block_content(state, *body, 1, std::nullopt, false);
        out.push_back(Inline::Note{std::move(blocks)});
    } else if (name == "s") {
        append_spaces(state, element, out);
    } else if (name == "tab") {
        out.push_back(Inline::Space{});
    } else if (name == "line-break") {
        out.push_back(Inline::LineBreak{});
    } else if (name == "frame") {
        append_frame(state, element, out);
    } else if (name == "ruby") {
        append_ruby(state, element, out);
    } else if (name == "bookmark" || name == "bookmark-start") {
        append_bookmark(state, element, out);
    } else if (name == "reference-mark-start") {
        const std::string_view mark = odt_attribute(element, "name").value_or("");
        out.push_back(odt_anchor_span(identifier_for_name(state.reference_ids, state.identifiers, mark, mark)));
    } else if (name == "bookmark-ref" || name == "reference-ref") {
        append_cross_reference(state, element, name == "bookmark-ref", out);
    } else if (name == "annotation" || name == "bookmark-end" || name == "reference-mark" ||
               name == "reference-mark-end" || name == "annotation-start" || name == "annotation-end" ||
               name == "soft-page-break") {
        // Comments and the ends of marked ranges leave no trace.
    } else {
        // Fields, changed or hidden text and the like: their text in place. Appended directly so
        // that deeply nested wrappers do not copy their content once per level.
        append_odt_node_inlines(state, element.children, out);
    }
}

Inline convert_odt_link(OdtReaderState& state, const XmlDomElement& element) {
    // The writer of the package puts "../" before paths next to the document, as the document
    // itself sits one level below the package root: that step is taken back.
    std::string_view href = odt_attribute(element, "href").value_or("");
    if (href.starts_with("../") && is_document_relative_path(href.substr(3))) href.remove_prefix(3);
    Target target{SmallString(href),
                  SmallString(odt_attribute(element, "title").value_or(""))};
    return Inline::Link{{}, convert_odt_node_inlines(state, element.children), Box<Target>(std::move(target))};
}

void append_odt_node_inlines(OdtReaderState& state, std::span<const XmlDomNode> nodes, Inlines& out) {
    for (const XmlDomNode& node : nodes) {
        if (const XmlDomElement* element = node.get_if<XmlDomElement>())
            convert_odt_inline_content(state, *element, out);
        else
            odt_text_to_inlines(node.get_if<XmlDomNode::Text>()->text, out);
    }
}

Inlines convert_odt_node_inlines(OdtReaderState& state, std::span<const XmlDomNode> nodes) {
    Inlines out;
    append_odt_node_inlines(state, nodes, out);
    regroup_format_wrappers(out);
    merge_adjacent_texts(out);
    return out;
}

std::optional<Inline> convert_odt_frame_image(const ZipParts& parts, MediaBag& media, const XmlDomElement& frame,
                                              Inlines alternative, SmallString title) {
    const XmlDomElement* image = odt_child(frame, "image");
    if (image == nullptr) return std::nullopt;
    const std::string_view url = odt_attribute(*image, "href").value_or("");
    if (!url.empty() && media.find(url) == media.end()) {
        if (const std::optional<std::string_view> entry = parts.find(url)) {
            MediaItem item{Bytes(entry->begin(), entry->end()), std::nullopt};
            if (auto mime = image_mime_from_path(url)) item.mime_type = SmallString(*mime);
            media.emplace(SmallString(url), std::move(item));
        }
    }
    Attr attr;
    if (auto width = odt_attribute(frame, "width")) attr.attributes.emplace_back("width", SmallString(*width));
    if (auto height = odt_attribute(frame, "height")) attr.attributes.emplace_back("height", SmallString(*height));
    return Inline::Image{Box<Attr>(std::move(attr)), std::move(alternative), Box<Target>(Target{SmallString(url), std::move(title)})};
}

}  // namespace varne
