// The TeX of a formula object's MathML. Every formula goes through odt_math_to_tex alone.
//
// This reading keeps the formula's words rather than its layout: a TeX annotation, when the
// MathML carries one, is taken as it stands; otherwise the text of the formula's token elements
// is joined, with TeX's special characters escaped, so that it always reads back as valid math.
#include <string_view>
#include <vector>

#include "varne-core/unicode.h"
#include "varne-readers/odt/odt_reader.h"
#include "varne-readers/tex_math_escape.h"

namespace varne {

namespace {

bool is_tex_encoding(std::string_view encoding) {
    std::string lower;
    unicode::append_lowercase_text(lower, unicode::trim_white_space(encoding));
    return lower == "application/x-tex" || lower == "text/x-tex" || lower == "application/x-latex" ||
           lower == "tex" || lower == "latex";
}

// The first TeX annotation below the element, walked without recursion.
const XmlDomElement* find_tex_annotation(const XmlDomElement& math) {
    std::vector<std::pair<const XmlDomElement*, std::size_t>> stack{{&math, 0}};
    while (!stack.empty()) {
        auto& [current, index] = stack.back();
        if (index == current->children.size()) {
            stack.pop_back();
            continue;
        }
        const XmlDomElement* child = current->children[index++].get_if<XmlDomElement>();
        if (child == nullptr) continue;
        if (odt_local_name(child->name) == "annotation") {
            if (auto encoding = odt_attribute(*child, "encoding"); encoding && is_tex_encoding(*encoding)) return child;
            continue;
        }
        stack.emplace_back(child, 0);
    }
    return nullptr;
}

// The escaped text of the formula, annotations left out.
void append_formula_text(const XmlDomElement& math, std::string& out) {
    std::vector<std::pair<const XmlDomElement*, std::size_t>> stack{{&math, 0}};
    while (!stack.empty()) {
        auto& [current, index] = stack.back();
        if (index == current->children.size()) {
            stack.pop_back();
            continue;
        }
        const XmlDomNode& node = current->children[index++];
        if (const XmlDomElement* child = node.get_if<XmlDomElement>()) {
            const std::string_view name = odt_local_name(child->name);
            if (name != "annotation" && name != "annotation-xml") stack.emplace_back(child, 0);
        } else {
            append_tex_math_escaped(node.get_if<XmlDomNode::Text>()->text, out);
        }
    }
}

}  // namespace

std::optional<std::string> odt_math_to_tex(const XmlDomElement& math) {
    std::string tex;
    if (const XmlDomElement* annotation = find_tex_annotation(math)) {
        append_text_content(*annotation, tex);
    } else {
        append_formula_text(math, tex);
    }
    std::string_view trimmed = unicode::trim_white_space(tex);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace varne
