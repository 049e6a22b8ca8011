// MathML to TeX math source: one converter for every tree that holds MathML. A reader hands over
// the element children of its "math" element through a MathmlSource, the four node operations
// of its own tree, and wraps the returned text in math of the kind it chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "varne-readers/table_padding.h"

namespace varne {

struct HtmlElement;
struct XmlDomElement;

// The node operations the converter reads a tree through. Nodes are the tree's own elements,
// passed as opaque pointers; the converter only reads them.
class MathmlSource {
public:
    using Node = const void*;

    // The name every rule compares with.
    virtual std::string_view local_name(Node node) const = 0;
    // Appends the child elements, in document order.
    virtual void element_children(Node node, std::vector<Node>& out) const = 0;
    // Appends the text of every text node below the element, in document order. With a limit,
    // stops once more than that many nodes have been visited and returns false.
    virtual bool append_text_content(Node node, std::string& out, std::size_t max_nodes = SIZE_MAX) const = 0;
    // The value of the first attribute whose name matches the key.
    virtual std::optional<std::string_view> attribute(Node node, std::string_view key) const = 0;

protected:
    ~MathmlSource() = default;
};

// The HTML tree: names as the tree holds them (lower-case), attribute names compared exactly.
class HtmlMathmlSource final : public MathmlSource {
public:
    std::string_view local_name(Node node) const override;
    void element_children(Node node, std::vector<Node>& out) const override;
    bool append_text_content(Node node, std::string& out, std::size_t max_nodes = SIZE_MAX) const override;
    std::optional<std::string_view> attribute(Node node, std::string_view key) const override;
};

// The reader-side XML tree: element and attribute names compared by their part after the last
// ":", so "m:mi" is read as "mi".
class XmlMathmlSource final : public MathmlSource {
public:
    std::string_view local_name(Node node) const override;
    void element_children(Node node, std::vector<Node>& out) const override;
    bool append_text_content(Node node, std::string& out, std::size_t max_nodes = SIZE_MAX) const override;
    std::optional<std::string_view> attribute(Node node, std::string_view key) const override;
};

// The TeX of a list of elements (the element children of a "math" element), trimmed; a final
// odd run of backslashes gets a space so that it cannot act on what follows the formula. A
// matrix's short rows are filled with empty cells as far as the document's `padding` reaches.
std::string mathml_to_tex(const MathmlSource& source, std::span<const MathmlSource::Node> elements,
                          TablePaddingAllowance& padding);

// The TeX of the element children of a "math" element of either tree.
std::string mathml_children_to_tex(const HtmlElement& math, TablePaddingAllowance& padding);
std::string mathml_children_to_tex(const XmlDomElement& math, TablePaddingAllowance& padding);

// Text for the braces of "\text{...}": TeX's special characters escaped.
std::string escape_tex_text(std::string_view text);

}  // namespace varne
