// XML element trees built in memory by the writers of XML output (package parts, math) and their
// serializers: compact or indented two spaces per level, with the text and attribute escapes.
//
// Names are written exactly as stored; text and attribute values are escaped, and characters
// that XML 1.0 does not allow are dropped. Serializing, like releasing a tree, uses an explicit
// work list, so trees of any depth are safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace varne {

class XmlNode;

// A general-purpose element; the name may carry a prefix ("w:p").
struct XmlElement {
    std::string name;
    // In insertion order; duplicates are not detected.
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<XmlNode> children;

    XmlElement() = default;
    // Defined below XmlNode: a constructor may destroy the children, whose type must be complete.
    explicit XmlElement(std::string element_name);
    XmlElement(const XmlElement&) = default;
    XmlElement(XmlElement&&) noexcept = default;
    XmlElement& operator=(const XmlElement&) = default;
    XmlElement& operator=(XmlElement&&) noexcept = default;
    ~XmlElement();
};

// A child of an XmlElement: an element, a text (escaped when written) or ready-made markup
// (written verbatim).
class XmlNode {
public:
    using Element = XmlElement;
    struct Text { std::string text; };
    struct Raw { std::string markup; };

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, XmlNode>>>
    XmlNode(T&& payload) : value(std::forward<T>(payload)) {}

    template <class T> bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T> T* get_if() noexcept { return std::get_if<T>(&value); }
    template <class T> const T* get_if() const noexcept { return std::get_if<T>(&value); }

    std::variant<Element, Text, Raw> value;
};

inline XmlElement::XmlElement(std::string element_name) : name(std::move(element_name)) {}

class MathXmlNode;

// An element of the math renderers. Element and attribute names are fixed program texts with
// static storage (Office Math and MathML names); they are never copied or freed.
struct MathXmlElement {
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string>> attributes;
    std::vector<MathXmlNode> children;

    explicit MathXmlElement(std::string_view fixed_name);  // defined below MathXmlNode
    MathXmlElement(const MathXmlElement&) = default;
    MathXmlElement(MathXmlElement&&) noexcept = default;
    MathXmlElement& operator=(const MathXmlElement&) = default;
    MathXmlElement& operator=(MathXmlElement&&) noexcept = default;
    ~MathXmlElement();
};

class MathXmlNode {
public:
    using Element = MathXmlElement;
    struct Text { std::string text; };

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, MathXmlNode>>>
    MathXmlNode(T&& payload) : value(std::forward<T>(payload)) {}

    template <class T> bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T> T* get_if() noexcept { return std::get_if<T>(&value); }
    template <class T> const T* get_if() const noexcept { return std::get_if<T>(&value); }

    std::variant<Element, Text> value;
};

inline MathXmlElement::MathXmlElement(std::string_view fixed_name) : name(fixed_name) {}

// --- Building XmlElement ---

XmlElement create_xml_element(std::string_view name);
XmlElement add_xml_attribute(XmlElement element, std::string_view name, std::string_view value);
XmlElement add_xml_text(XmlElement element, std::string_view text);
XmlElement add_xml_child(XmlElement element, XmlElement child);
void push_xml_child(XmlElement& element, XmlNode node);
void push_xml_raw(XmlElement& element, std::string_view markup);
// The name of the last child that is an element (later text and raw children are skipped);
// nothing when no child is an element. The view points into the element.
std::optional<std::string_view> last_xml_child_name(const XmlElement& element);

// --- Serializing XmlElement ---

// Compact form: no white space is added; an element without children closes as "<name />".
void write_xml_element(const XmlElement& element, std::string& out);
// Indented form, two spaces per level starting at `depth`. An element whose children are all
// texts stays on one line; otherwise every child gets a line of its own. No line feed at the end.
void write_xml_element_pretty(const XmlElement& element, std::string& out, unsigned depth);
// "<", the name and the attributes with escaped values; the caller adds ">" or " />".
void write_xml_start_tag(const XmlElement& element, std::string& out);
// The XML declaration, a line feed and the compact form, with no line feed at the end.
std::string serialize_xml_document(const XmlElement& element);
// The XML declaration, a line feed and the indented form, ending in a line feed.
std::string serialize_xml_document_pretty(const XmlElement& element);

// --- MathXmlElement ---

MathXmlElement add_math_val_owned(MathXmlElement element, std::string value);
MathXmlElement add_math_val(MathXmlElement element, std::string_view value);
MathXmlElement add_math_attribute(MathXmlElement element, std::string_view fixed_name, std::string_view value);
MathXmlElement add_math_text(MathXmlElement element, std::string_view text);
MathXmlElement add_math_child(MathXmlElement element, MathXmlElement child);
// Compact form with the math escapes (">" stays as is in attribute values, tabs and line breaks
// stay in attribute values).
void write_math_xml_element(const MathXmlElement& element, std::string& out);

// --- Escaping ---

// Text content: "&", "<" and ">" become references.
void escape_xml_text(std::string_view text, std::string& out);
// Attribute values: also the quotation mark, tab, line feed and carriage return.
void escape_xml_attribute(std::string_view text, std::string& out);
// Math text: as escape_xml_text.
void escape_math_xml_text(std::string_view text, std::string& out);
// Math attribute values: "&", "<" and the quotation mark only.
void escape_math_xml_attribute(std::string_view text, std::string& out);

// The characters XML 1.0 allows: tab, line feed, carriage return, U+0020 to U+D7FF, U+E000 to
// U+FFFD and U+10000 and above. All four escapes drop every other character.
constexpr bool is_xml_char(char32_t c) noexcept {
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           c >= 0x10000;
}

}  // namespace varne
