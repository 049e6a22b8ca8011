// The forgiving XML parser of the packaged-format readers (DOCX, ODT and EPUB parts) and the
// queries over the element tree it builds.
//
// The parser never fails and never validates: malformed input yields the best tree the scanning
// rules give. It reads no document type definition, loads nothing external, resolves no
// namespaces and knows only the five predefined entities and character references, so no
// reference expands to more text than it replaces. Nesting is capped by the caller's depth
// limit, and neither parsing nor releasing the tree recurses.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace varne {

class XmlDomNode;

using XmlAttributes = std::vector<std::pair<std::string, std::string>>;

struct XmlDomElement {
    // As written, prefix included ("w:p"); empty when the name bytes are not valid UTF-8.
    std::string name;
    // In source order, names as written (namespace declarations included), values with their
    // references decoded; duplicates all stay.
    XmlAttributes attributes;
    std::vector<XmlDomNode> children;

    XmlDomElement() = default;
    XmlDomElement(const XmlDomElement&) = default;
    XmlDomElement(XmlDomElement&&) noexcept = default;
    XmlDomElement& operator=(const XmlDomElement&) = default;
    XmlDomElement& operator=(XmlDomElement&&) noexcept = default;
    ~XmlDomElement();

private:
    void release_children() noexcept;
};

// A child of an element: an element or a text. Texts are character data with references
// decoded, or CDATA content verbatim; nothing is trimmed or merged.
class XmlDomNode {
public:
    using Element = XmlDomElement;
    struct Text { std::string text; };

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, XmlDomNode>>>
    XmlDomNode(T&& payload) : value(std::forward<T>(payload)) {}

    template <class T> bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T> T* get_if() noexcept { return std::get_if<T>(&value); }
    template <class T> const T* get_if() const noexcept { return std::get_if<T>(&value); }

    std::variant<Element, Text> value;
};

// Most elements a parse destroys have no children (those moved from, and the leaves); only a
// list that holds some is walked.
inline XmlDomElement::~XmlDomElement() {
    if (!children.empty()) release_children();
}

// Nesting limits the readers pass to parse_xml_dom.
inline constexpr std::size_t kOfficeXmlMaxDepth = 3072;  // ODT and DOCX parts
inline constexpr std::size_t kEpubXmlMaxDepth = 256;     // EPUB container and package documents

// The document element: the first element at the top level; nothing when the input holds no
// element. `max_depth` counts the open elements plus one: an element that would open at that
// depth is kept without children, and its content goes to the element around it.
std::optional<XmlDomElement> parse_xml_dom(std::string_view bytes, std::size_t max_depth);

// What a reader needs of a document, so that the rest is scanned but not stored.
struct XmlDomFilter {
    // Character data and CDATA sections; false drops every text.
    bool keep_text = true;
    // Whether an element is kept, called as it starts with its depth (1 for a top-level element),
    // the local name of the element around it (empty at the top level) and its own local name.
    // A dropped element goes with everything inside it; the elements after it nest as they would
    // have. Null keeps every element.
    bool (*keep_element)(std::size_t depth, std::string_view parent, std::string_view name) = nullptr;
};

// The same tree without what the filter drops. The parse itself never fails; `complete`, when
// given, tells whether the input held all of what was asked for: whether the document element
// (for stream_xml_children: the element whose children are handed over, when there is one) ended
// before the input did. A document cut short, or one that never closes its document element (an
// end tag missing inside it), is not complete; neither is an input without any element.
std::optional<XmlDomElement> parse_xml_dom(std::string_view bytes, std::size_t max_depth, const XmlDomFilter& filter,
                                           bool* complete = nullptr);

// Whether parse_xml_dom finds an element in the input; only scans up to the first one.
bool xml_has_element(std::string_view bytes);

// Parses as parse_xml_dom does, but hands each child element of the element that
// find_descendant_by_local_name(document element, local_name) would find to `take` as soon as
// it is complete, in order, and keeps none of them; the parse ends where that element ends.
// Texts directly in that element are dropped. Whether there was such an element.
bool stream_xml_children(std::string_view bytes, std::size_t max_depth, std::string_view local_name,
                         const std::function<void(const XmlDomElement&)>& take, bool* complete = nullptr);

// Parses as parse_xml_dom(bytes, max_depth, filter) does, but hands each child element of the
// document element to `take` as soon as it is complete, in order, and keeps none of them. Texts
// directly in the document element are dropped. Whether the input holds an element.
bool stream_xml_document_children(std::string_view bytes, std::size_t max_depth, const XmlDomFilter& filter,
                                  const std::function<void(const XmlDomElement&)>& take, bool* complete = nullptr);

// Replaces "&lt;", "&gt;", "&amp;", "&quot;", "&apos;" and decimal or hexadecimal character
// references of Unicode scalar values; any other "&" stays as written.
std::string decode_xml_entities(std::string_view text);

// The bytes [start, end) as a view, when the range lies inside `bytes` and is valid UTF-8.
std::optional<std::string_view> slice_as_utf8(std::string_view bytes, std::size_t start, std::size_t end);

// Queries by local name (the part after the last ":"), case-sensitive. Found elements and values
// point into the tree.

// The first element below `element` in document order (a child before its own descendants and
// before its later siblings); `element` itself is not tested. Null when there is none.
const XmlDomElement* find_descendant_by_local_name(const XmlDomElement& element, std::string_view local_name);
// The first direct child element with that local name, or null.
const XmlDomElement* find_child_by_local_name(const std::vector<XmlDomNode>& children, std::string_view local_name);
// The value of the first attribute with that local name.
std::optional<std::string_view> get_attribute_local(const XmlAttributes& attributes, std::string_view local_name);
// The value of the first attribute named exactly `qualified_name`, else of the first one with
// the local name `local_name`.
std::optional<std::string_view> get_attribute_qualified(const XmlAttributes& attributes, std::string_view qualified_name,
                                                        std::string_view local_name);
// Appends every text below the element, at any depth, in document order, with nothing between.
void append_text_content(const XmlDomElement& element, std::string& buffer);

// What a visit of the nodes below an element does after one node: goes on into it (when it is an
// element) and on past it, goes on past it without entering it, or stops there.
enum class XmlVisit { Enter, Skip, Stop };

// Visits every node below `element` in document order (a child before its own descendants and
// before its later siblings) with an explicit stack, as `visit(node)` says. Returns the node it
// stopped at when that is an element; null otherwise.
template <class Visit>
const XmlDomElement* visit_xml_descendants(const XmlDomElement& element, Visit&& visit) {
    struct Frame {
        const XmlDomElement* element;
        std::size_t next;
    };
    std::vector<Frame> stack{{&element, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.element->children.size()) {
            stack.pop_back();
            continue;
        }
        const XmlDomNode& child = top.element->children[top.next++];
        const auto* e = child.get_if<XmlDomElement>();
        const XmlVisit next = visit(child);
        if (next == XmlVisit::Stop) return e;
        if (next == XmlVisit::Enter && e && !e->children.empty()) stack.push_back({e, 0});
    }
    return nullptr;
}

}  // namespace varne
