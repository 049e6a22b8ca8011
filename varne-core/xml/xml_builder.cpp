// XML element builders, serializers and escapes.
#include "varne-core/xml/xml_builder.h"

#include <algorithm>
#include <cstddef>

#include "varne-core/xml/xml_release.h"

namespace varne {

// Builds element trees in memory and turns them into XML text appended to a caller's string. The
// add functions take an element by value, append to it and return it, so calls can be chained; the
// push functions change an element in place. Serializing walks the tree with a vector of frames
// instead of recursion, sending names and raw markup through unchanged and texts and attribute
// values through one escaping routine whose mode picks the rules. Compact output serves both
// element families through one template, while the indented form exists for the general family
// alone.
XmlElement::~XmlElement() { xml_detail::release_children<XmlElement>(children); }

MathXmlElement::~MathXmlElement() { xml_detail::release_children<MathXmlElement>(children); }

namespace {

using namespace std::string_view_literals;

// Ends in a line feed, so the root element of a document starts on the second line.
constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"sv;

enum class EscapeMode { Text, Attribute, MathAttribute };

// What the escape makes of one character: unchanged, replaced by a reference, or dropped (replaced
// by nothing) when XML does not allow it.
struct Replacement {
    // Empty with `replaced` set means the character is dropped; empty without it means the
    // character is kept, so the flag decides, not the text.
    std::string_view text;
    bool replaced = false;
};

// Expects an ASCII byte; append_escaped handles the bytes from 0x80 up itself. The views returned
// point at literals, so they stay valid.
Replacement ascii_replacement(unsigned char c, EscapeMode mode) {
    const bool attribute = mode == EscapeMode::Attribute;
    switch (c) {
    case '&': return {"&amp;"sv, true};
    case '<': return {"&lt;"sv, true};
    case '>': return mode == EscapeMode::MathAttribute ? Replacement{} : Replacement{"&gt;"sv, true};
    case '"': return mode == EscapeMode::Text ? Replacement{} : Replacement{"&quot;"sv, true};
    // XML parsers turn a literal tab or line break in an attribute value into a space; a character
    // reference survives that step.
    case '\t': return attribute ? Replacement{"&#9;"sv, true} : Replacement{};
    case '\n': return attribute ? Replacement{"&#10;"sv, true} : Replacement{};
    case '\r': return attribute ? Replacement{"&#13;"sv, true} : Replacement{};
    // Tab, line feed and carriage return were handled above, so the controls dropped here are the
    // others, such as 0x01. 0x7F is kept.
    default: return c < 0x20 ? Replacement{{}, true} : Replacement{};
    }
}

// Appends the text with the escapes of `mode`; runs of unchanged bytes are copied in one piece.
// U+FFFE and U+FFFF (EF BF BE, EF BF BF) are the only characters at or above U+0080 that XML
// excludes and valid UTF-8 can hold.
void append_escaped(std::string_view text, std::string& out, EscapeMode mode) {
    const std::size_t n = text.size();
    // Start of the bytes not yet copied. For "a&b" the loop stops at index 1, appends "a" and
    // "&amp;" and sets run to 2; the last append adds "b".
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        Replacement r;
        std::size_t length = 1;
        if (c < 0x80) {
            r = ascii_replacement(c, mode);
        } else if (c == 0xEF && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                   (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
            // The text stays empty, so all three bytes vanish from the output. The mask 0xFE lets
            // one comparison match both BE and BF.
            r.replaced = true;
            length = 3;
        }
        if (!r.replaced) {
            // Multi-byte characters are passed one byte at a time; none of their bytes is below
            // 0x80, so none can be mistaken for an ASCII character to escape.
            ++i;
            continue;
        }
        out.append(text.substr(run, i - run));
        out.append(r.text);
        i += length;
        run = i;
    }
    // With run equal to the size, as for empty text or a replaced last character, this appends
    // nothing.
    out.append(text.substr(run));
}

void write_end_tag(std::string_view name, std::string& out) {
    out += "</"sv;
    out += name;
    out += '>';
}

// "<", the name and each attribute with its value through `escape`, in double quotes.
template <class Element>
void write_start_tag_with(const Element& element, std::string& out, void (*escape)(std::string_view, std::string&)) {
    out += '<';
    out += element.name;
    for (const auto& [name, value] : element.attributes) {
        out += ' ';
        out += name;
        out += "=\""sv;
        escape(value, out);
        out += '"';
    }
}

// These overloads, like those of write_leaf, let write_compact pick the escapes from the element
// type.
void write_start_tag(const XmlElement& e, std::string& out) { write_xml_start_tag(e, out); }
void write_start_tag(const MathXmlElement& e, std::string& out) {
    write_start_tag_with(e, out, escape_math_xml_attribute);
}

void write_leaf(const XmlNode& node, std::string& out) {
    // An element node matches neither branch and writes nothing; write_compact handles elements
    // before it gets here.
    if (const auto* text = node.get_if<XmlNode::Text>()) escape_xml_text(text->text, out);
    else if (const auto* raw = node.get_if<XmlNode::Raw>()) out += raw->markup;
}

void write_leaf(const MathXmlNode& node, std::string& out) {
    if (const auto* text = node.get_if<MathXmlNode::Text>()) escape_math_xml_text(text->text, out);
}

// The compact form of both element families, walked with an explicit stack.
template <class Element>
void write_compact(const Element& root, std::string& out) {
    struct Frame {
        // Points into the tree being written, which must not change during the walk.
        const Element* element;
        std::size_t next;
    };
    write_start_tag(root, out);
    if (root.children.empty()) {
        out += " />"sv;
        return;
    }
    out += '>';
    std::vector<Frame> stack{{&root, 0}};
    while (!stack.empty()) {
        // A push or pop may invalidate this reference, so it is not used after either. `child`
        // below refers to the tree, not the stack, and stays valid.
        Frame& top = stack.back();
        if (top.next == top.element->children.size()) {
            write_end_tag(top.element->name, out);
            stack.pop_back();
            continue;
        }
        // The index advances before the child is written, so the walk resumes at the next sibling
        // once a nested element is popped.
        const auto& child = top.element->children[top.next++];
        if (const auto* e = std::get_if<Element>(&child.value)) {
            write_start_tag(*e, out);
            // A childless element gets no frame, so the end tag above is written only for elements
            // opened with ">". An "a" holding an empty "b" and the text "t" gives "<a><b />t</a>".
            if (e->children.empty()) {
                out += " />"sv;
            } else {
                out += '>';
                stack.push_back({e, 0});
            }
        } else {
            write_leaf(child, out);
        }
    }
}

// Widening before the multiplication keeps a large depth from wrapping in unsigned arithmetic.
void indent(std::string& out, unsigned depth) { out.append(std::size_t{2} * depth, ' '); }

// Writes the indented opening of an element at `depth`. Returns true when its children still
// have to be written on lines of their own; otherwise the element is complete.
bool open_pretty(const XmlElement& element, std::string& out, unsigned depth) {
    indent(out, depth);
    write_xml_start_tag(element, out);
    if (element.children.empty()) {
        out += " />"sv;
        return false;
    }
    // Line breaks and indents between children would become part of the content, so an element
    // with only texts stays on one line. A single raw or element child is enough to split it.
    const bool texts_only = std::all_of(element.children.begin(), element.children.end(),
                                        [](const XmlNode& child) { return child.is<XmlNode::Text>(); });
    if (texts_only) {
        out += '>';
        for (const XmlNode& child : element.children) escape_xml_text(child.get_if<XmlNode::Text>()->text, out);
        write_end_tag(element.name, out);
        return false;
    }
    out += ">\n"sv;
    return true;
}

}  // namespace

// --- Building ---

XmlElement create_xml_element(std::string_view name) { return XmlElement(std::string(name)); }

// Pass the element with std::move to avoid copying its whole subtree; the returned parameter is
// moved out.
XmlElement add_xml_attribute(XmlElement element, std::string_view name, std::string_view value) {
    element.attributes.emplace_back(std::string(name), std::string(value));
    return element;
}

XmlElement add_xml_text(XmlElement element, std::string_view text) {
    element.children.emplace_back(XmlNode::Text{std::string(text)});
    return element;
}

XmlElement add_xml_child(XmlElement element, XmlElement child) {
    element.children.emplace_back(std::move(child));
    return element;
}

void push_xml_child(XmlElement& element, XmlNode node) { element.children.push_back(std::move(node)); }

// The markup is neither escaped nor checked, so the caller must supply text that is well-formed
// where it lands.
void push_xml_raw(XmlElement& element, std::string_view markup) {
    element.children.emplace_back(XmlNode::Raw{std::string(markup)});
}

// Searches from the back. Adding children later may move the stored ones and leave the returned
// view dangling.
std::optional<std::string_view> last_xml_child_name(const XmlElement& element) {
    for (auto it = element.children.rbegin(); it != element.children.rend(); ++it) {
        if (const auto* e = it->get_if<XmlElement>()) return std::string_view(e->name);
    }
    return std::nullopt;
}

// --- Serializing ---

void write_xml_start_tag(const XmlElement& element, std::string& out) {
    write_start_tag_with(element, out, escape_xml_attribute);
}

void write_xml_element(const XmlElement& element, std::string& out) { write_compact(element, out); }

void write_xml_element_pretty(const XmlElement& root, std::string& out, unsigned depth) {
    struct Frame {
        const XmlElement* element;
        std::size_t next;
        unsigned depth;
    };
    std::vector<Frame> stack;
    // A root that is complete on one line pushes no frame, and the loop below does not run.
    if (open_pretty(root, out, depth)) stack.push_back({&root, 0, depth});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.element->children.size()) {
            indent(out, top.depth);
            write_end_tag(top.element->name, out);
            stack.pop_back();
            // Every child line ends with a line feed; the outermost element's does not.
            if (!stack.empty()) out += '\n';
            continue;
        }
        const XmlNode& child = top.element->children[top.next++];
        const unsigned child_depth = top.depth + 1;
        if (const auto* e = child.get_if<XmlElement>()) {
            if (open_pretty(*e, out, child_depth)) {
                stack.push_back({e, 0, child_depth});
                // Skips the line feed below: open_pretty already wrote one after ">", and the next
                // follows the end tag. An "a" holding a "b" with text "t" gives "<a>", then "
                // <b>t</b>", then "</a>", each on its own line.
                continue;
            }
        } else if (const auto* text = child.get_if<XmlNode::Text>()) {
            indent(out, child_depth);
            escape_xml_text(text->text, out);
        } else if (const auto* raw = child.get_if<XmlNode::Raw>()) {
            // Only the first line of the markup is indented; line breaks inside it are copied as
            // they are.
            indent(out, child_depth);
            out += raw->markup;
        }
        out += '\n';
    }
}

std::string serialize_xml_document(const XmlElement& element) {
    std::string out(kXmlDeclaration);
    write_xml_element(element, out);
    return out;
}

std::string serialize_xml_document_pretty(const XmlElement& element) {
    std::string out(kXmlDeclaration);
    write_xml_element_pretty(element, out, 0);
    // The indented writer leaves its last line open, so the document's closing line feed is added
    // here.
    out += '\n';
    return out;
}

// --- MathXmlElement ---

MathXmlElement add_math_val_owned(MathXmlElement element, std::string value) {
    // The name is stored as a view, which the literal's static storage allows; the value is moved
    // in.
    element.attributes.emplace_back("m:val"sv, std::move(value));
    return element;
}

MathXmlElement add_math_val(MathXmlElement element, std::string_view value) {
    return add_math_val_owned(std::move(element), std::string(value));
}

MathXmlElement add_math_attribute(MathXmlElement element, std::string_view fixed_name, std::string_view value) {
    // Only the value is copied. The characters behind `fixed_name` must outlive the element and
    // every copy of it.
    element.attributes.emplace_back(fixed_name, std::string(value));
    return element;
}

MathXmlElement add_math_text(MathXmlElement element, std::string_view text) {
    element.children.emplace_back(MathXmlNode::Text{std::string(text)});
    return element;
}

MathXmlElement add_math_child(MathXmlElement element, MathXmlElement child) {
    element.children.emplace_back(std::move(child));
    return element;
}

void write_math_xml_element(const MathXmlElement& element, std::string& out) { write_compact(element, out); }

// --- Escaping ---

void escape_xml_text(std::string_view text, std::string& out) { append_escaped(text, out, EscapeMode::Text); }

void escape_xml_attribute(std::string_view text, std::string& out) {
    append_escaped(text, out, EscapeMode::Attribute);
}

void escape_math_xml_text(std::string_view text, std::string& out) { append_escaped(text, out, EscapeMode::Text); }

void escape_math_xml_attribute(std::string_view text, std::string& out) {
    append_escaped(text, out, EscapeMode::MathAttribute);
}

}  // namespace varne
