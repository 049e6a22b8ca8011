// The OPML reader: a lenient element parser that never fails, the outline conversion and the
// typographic punctuation of outline texts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"

namespace varne {

// One parsed element. Children are indices into the document's element list.
struct OpmlElement {
    std::string name;
    // A later attribute of the same name replaces the earlier one; the element's own character
    // data, decoded, is stored under "__text" when not empty.
    std::map<std::string, std::string, std::less<>> attributes;
    std::vector<std::uint32_t> children;
};

struct OpmlDocument {
    std::vector<OpmlElement> elements;
    std::vector<std::uint32_t> top_level;
};

// Parses without recursion and without failing: unterminated markup ends at the end of the
// input, and end tags close the innermost open element whatever their name.
OpmlDocument parse_opml(std::string_view text);

// Character references and the five predefined entities; anything else stays as written.
std::string decode_opml_entities(std::string_view text);

// Each white-space run becomes a Space (a SoftBreak when it holds a line feed or carriage return),
// each other run a Text; nothing is trimmed.
Inlines plain_text_inlines(std::string_view text);

// Dashes, ellipses and quotation marks for an outline text; code keeps its text as written.
Inlines smarten_inlines(Inlines inlines);

}  // namespace varne
