// Turning the XML text of a Kate syntax definition into a SyntaxDefinition. The build does this
// once per stored definition (tools/syntax_compiler); the library loads the compiled form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "varne-highlight/definition_xml.h"
#include "varne-highlight/syntax_definition.h"

namespace varne {

// Why a definition text did not load: the XML reader's message, or no message when the text has
// no top-level "language" element.
struct SyntaxDefinitionError {
    std::optional<std::string> message;
};

std::variant<SyntaxDefinition, SyntaxDefinitionError> parse_syntax_definition(std::string_view text);

// A definition stored as the raw DEFLATE stream of its XML text, read; nothing when the stream is
// damaged, the text is not UTF-8 or it does not parse.
std::optional<SyntaxDefinition> read_stored_definition(std::string_view compressed);

// The definition described by a "language" element; never fails (absent parts take defaults).
SyntaxDefinition build_syntax_definition(const DefinitionElement& language);

// The rules among `elements`, in order; elements that are no rules are dropped with their children.
RuleList parse_rule_elements(const std::vector<DefinitionElement>& elements);
// None for an element that is no rule, or a rule without the characters it needs.
std::optional<SyntaxRule> parse_rule_element(const DefinitionElement& element);

// True only for "true", "TRUE", "True" or "1", outer white space ignored.
bool parse_bool_attribute(std::string_view text);

// The "defStyleNum" mapping: "ds" + a type name, "dsOthers" for Other; anything else is Normal.
TokenType token_type_from_style_name(std::string_view name);

}  // namespace varne
