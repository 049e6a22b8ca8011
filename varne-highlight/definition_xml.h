// Reading the XML text of a syntax definition into a plain element tree.
//
// The reader is deliberately lenient where the definition format needs it (the first of repeated
// attributes wins, malformed attributes and unknown references are kept or skipped, elements
// left open at the end are dropped) and strict only where the markup itself is broken.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varne {

struct DefinitionElement {
    std::string name;  // as written, a namespace prefix included
    std::string text;  // character data and CDATA directly inside, concatenated, untrimmed
    std::vector<DefinitionElement> children;
    std::map<std::string, std::string, std::less<>> attributes;  // the first of repeated names
};

// The tokenizer's description of why the text could not be read.
struct DefinitionXmlError {
    std::string message;
};

// The top-level elements of a definition text (valid UTF-8), after expanding the entities the
// text declares with "<!ENTITY" and resolving references.
std::variant<std::vector<DefinitionElement>, DefinitionXmlError> read_definition_elements(std::string_view text);

// "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and numeric references of Unicode scalar values are
// replaced; every other '&' stays as written.
std::string resolve_xml_references(std::string_view text);

}  // namespace varne
