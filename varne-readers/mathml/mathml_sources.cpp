// The two trees the MathML converter reads: the HTML element tree and the reader-side XML tree.
#include <utility>

#include "varne-core/xml/xml_parser.h"
#include "varne-readers/html/html_tree.h"
#include "varne-readers/mathml/mathml_to_tex.h"

namespace varne {

namespace {

// Node carries no type, so these casts are unchecked: a node may only be given back to the kind of
// source that produced it.
const HtmlElement& html(MathmlSource::Node node) { return *static_cast<const HtmlElement*>(node); }
const XmlDomElement& xml(MathmlSource::Node node) { return *static_cast<const XmlDomElement*>(node); }

// Drops a namespace prefix, so "mml:mi" and "mi" both give "mi".
std::string_view after_last_colon(std::string_view name) noexcept {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Walks the children lists below an element with an explicit stack, calling on_text for each
// text; false once more than max_nodes nodes have been visited.
template <class Children, class Visit>
bool walk_texts(const Children& top, std::size_t max_nodes, Visit&& visit) {
    // Each stack entry is a children list and the index of the next child to visit. Keeping this
    // on the heap means that deep trees do not use up the call stack. The pointers refer into the
    // tree, which must not change during the walk.
    std::vector<std::pair<const Children*, std::size_t>> stack{{&top, 0}};
    std::size_t visited = 0;
    while (!stack.empty()) {
        auto& [list, index] = stack.back();
        if (index == list->size()) {
            stack.pop_back();
            continue;
        }
        // Elements count as well as texts. Exactly max_nodes nodes still succeed; the next one
        // stops the walk.
        if (++visited > max_nodes) return false;
        // The index must advance before emplace_back, which may move the stack's storage and leave
        // list and index dangling. The node lives in the tree and is not affected.
        const auto& node = (*list)[index++];
        if (const Children* inner = visit(node)) stack.emplace_back(inner, 0);
    }
    return true;
}

}  // namespace

std::string_view HtmlMathmlSource::local_name(Node node) const { return html(node).name.view(); }

// Appends to out without clearing it and skips text between the elements.
void HtmlMathmlSource::element_children(Node node, std::vector<Node>& out) const {
    for (const HtmlNode& child : html(node).children) {
        if (const HtmlElement* e = child.element()) out.push_back(e);
    }
}

// Texts are joined in document order. On false, out keeps what was gathered before the cap, so a
// caller must check the result before taking it as the whole text.
bool HtmlMathmlSource::append_text_content(Node node, std::string& out, std::size_t max_nodes) const {
    return walk_texts(html(node).children, max_nodes, [&](const HtmlNode& child) -> const HtmlNodes* {
        if (const HtmlNode::Text* t = child.text()) out.append(t->text.view());
        if (const HtmlElement* e = child.element()) return &e->children;
        return nullptr;
    });
}

// The view points into the tree and lives no longer than the attribute it came from.
std::optional<std::string_view> HtmlMathmlSource::attribute(Node node, std::string_view key) const {
    if (const SmallString* value = find_html_attribute(html(node).attributes, key)) return value->view();
    return std::nullopt;
}

std::string_view XmlMathmlSource::local_name(Node node) const { return after_last_colon(xml(node).name); }

void XmlMathmlSource::element_children(Node node, std::vector<Node>& out) const {
    for (const XmlDomNode& child : xml(node).children) {
        if (const XmlDomElement* e = child.get_if<XmlDomElement>()) out.push_back(e);
    }
}

bool XmlMathmlSource::append_text_content(Node node, std::string& out, std::size_t max_nodes) const {
    return walk_texts(xml(node).children, max_nodes, [&](const XmlDomNode& child) -> const std::vector<XmlDomNode>* {
        if (const XmlDomNode::Text* t = child.get_if<XmlDomNode::Text>()) out += t->text;
        if (const XmlDomElement* e = child.get_if<XmlDomElement>()) return &e->children;
        return nullptr;
    });
}

// Prefixes are ignored here as for element names, so if two attributes differ only in their
// prefix, the first one in the list wins.
std::optional<std::string_view> XmlMathmlSource::attribute(Node node, std::string_view key) const {
    for (const auto& [name, value] : xml(node).attributes) {
        if (after_last_colon(name) == key) return std::string_view(value);
    }
    return std::nullopt;
}

// Only the children are handed on, not the "math" element itself. The allowance is passed by
// reference, so a caller can use one across several formulas.
std::string mathml_children_to_tex(const HtmlElement& math, TablePaddingAllowance& padding) {
    const HtmlMathmlSource source;
    std::vector<MathmlSource::Node> children;
    source.element_children(&math, children);
    return mathml_to_tex(source, children, padding);
}

// Differs from the HTML overload only in the source, which must match the tree because the nodes
// lose their type.
std::string mathml_children_to_tex(const XmlDomElement& math, TablePaddingAllowance& padding) {
    const XmlMathmlSource source;
    std::vector<MathmlSource::Node> children;
    source.element_children(&math, children);
    return mathml_to_tex(source, children, padding);
}

}  // namespace varne
