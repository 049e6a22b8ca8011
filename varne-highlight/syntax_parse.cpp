// Building a SyntaxDefinition from the element tree of its XML text.
#include "varne-highlight/syntax_parse.h"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "varne-core/unicode.h"
#include "varne-core/utf8.h"
#include "varne-highlight/grammar.h"
#include "varne-highlight/syntax_binary.h"

namespace varne {

namespace {

// Builds a SyntaxDefinition from XML text. read_definition_elements yields an element tree, the
// first top-level "language" element goes to build_syntax_definition, and the helpers turn
// attributes and children into keyword lists, item datas, contexts and rules. Reading is lenient:
// missing attributes fall back to defaults, and a rule element that is unknown or lacks a required
// character is dropped without an error. parse_syntax_definition reports just two failures, an
// error from the tree reader and a missing "language" element. read_stored_definition puts
// inflating and a UTF-8 check in front of the same path.
const std::string* attribute(const DefinitionElement& element, std::string_view name) {
    const auto it = element.attributes.find(name);
    return it == element.attributes.end() ? nullptr : &it->second;
}

// Treats a missing attribute like an empty one; callers that must tell the two apart use
// attribute() and test the pointer.
std::string attribute_or_empty(const DefinitionElement& element, std::string_view name) {
    const std::string* value = attribute(element, name);
    return value ? *value : std::string();
}

// The absent default applies only when the attribute is missing. A value that is present but not
// recognised is false even if the default is true, so casesensitive="yes" gives false.
bool bool_attribute(const DefinitionElement& element, std::string_view name, bool absent = false) {
    const std::string* value = attribute(element, name);
    return value ? parse_bool_attribute(*value) : absent;
}

// Looks at direct children only and returns the first match, so a second section of the same name
// is ignored. The pointer refers into element and lives no longer than it does.
const DefinitionElement* first_child(const DefinitionElement& element, std::string_view name) {
    for (const DefinitionElement& child : element.children)
        if (child.name == name) return &child;
    return nullptr;
}

// Decimal digits only, accumulated with an overflow check against `limit`.
std::optional<std::uint64_t> parse_digits(std::string_view digits, std::uint64_t limit) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests value * 10 + digit > limit without computing it, since that could overflow. With a
        // limit of 255 and value 25, digit 5 passes (250 / 10 is 25) and digit 6 is refused (249 /
        // 10 is 24). The limit must be at least 9, or the subtraction could wrap.
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Optional '+' or '-', then digits, within the signed 64-bit range; 0 otherwise.
std::int64_t parse_priority(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one further than the positive one, so 9223372036854775808 is
    // accepted only after a minus sign.
    const auto magnitude = parse_digits(text, negative ? kMax + 1 : kMax);
    if (!magnitude) return 0;
    if (!negative) return static_cast<std::int64_t>(*magnitude);
    // That extra magnitude does not fit a positive int64_t, so it cannot be cast and negated like
    // the others.
    return *magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(*magnitude);
}

// Optional '+', then digits, within the unsigned 64-bit range.
std::optional<std::uint64_t> parse_column(std::string_view text) {
    // A minus sign is left in place and then refused as a non-digit; "+5" gives 5.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    return parse_digits(text, std::numeric_limits<std::uint64_t>::max());
}

std::vector<std::string> split_extensions(std::string_view text) {
    std::vector<std::string> out;
    while (true) {
        const std::size_t semi = text.find(';');
        // Without a semicolon left, semi is npos and substr takes the whole rest. Empty pieces are
        // dropped, so "*.c; *.h;" gives "*.c" and "*.h" only.
        const std::string_view piece = unicode::trim_white_space(text.substr(0, semi));
        if (!piece.empty()) out.emplace_back(piece);
        // This must come before the remove_prefix: npos + 1 wraps to 0, so the text would never
        // shrink and the loop would not end.
        if (semi == std::string_view::npos) break;
        text.remove_prefix(semi + 1);
    }
    return out;
}

// The first character of a non-empty value.
std::optional<char32_t> first_character(const std::string* value) {
    if (!value || value->empty()) return std::nullopt;
    return unicode::decode_utf8(*value, 0).code_point;
}

// Pairs an XML element name with the kind of rule it creates.
struct RuleName {
    std::string_view element;
    RuleKind kind;
};

// Names are compared exactly, including case; "keyword" is the one entry spelled differently from
// its enumerator. A new RuleKind needs an entry here, a larger array size and a case in
// parse_rule_element.
constexpr std::array<RuleName, 18> kRuleNames = {{
    {"DetectChar", RuleKind::DetectChar},
    {"Detect2Chars", RuleKind::Detect2Chars},
    {"AnyChar", RuleKind::AnyChar},
    {"StringDetect", RuleKind::StringDetect},
    {"WordDetect", RuleKind::WordDetect},
    {"RegExpr", RuleKind::RegExpr},
    {"keyword", RuleKind::Keyword},
    {"Int", RuleKind::Int},
    {"Float", RuleKind::Float},
    {"HlCOct", RuleKind::HlCOct},
    {"HlCHex", RuleKind::HlCHex},
    {"HlCStringChar", RuleKind::HlCStringChar},
    {"HlCChar", RuleKind::HlCChar},
    {"RangeDetect", RuleKind::RangeDetect},
    {"DetectSpaces", RuleKind::DetectSpaces},
    {"DetectIdentifier", RuleKind::DetectIdentifier},
    {"LineContinue", RuleKind::LineContinue},
    {"IncludeRules", RuleKind::IncludeRules},
}};

// Collects the words locally and stores them once the list is complete. A later list of the same
// name replaces the earlier words, while the includes of both stay in list_includes.
void read_keyword_list(const DefinitionElement& list, SyntaxDefinition& definition) {
    std::string list_name = attribute_or_empty(list, "name");
    std::vector<std::string> words;
    for (const DefinitionElement& child : list.children) {
        if (child.name == "item") {
            words.emplace_back(unicode::trim_white_space(child.text));
        } else if (child.name == "include") {
            const ContextRef ref = parse_context_ref(unicode::trim_white_space(child.text));
            KeywordListInclude include;
            include.list = list_name;
            if (ref.language) {
                // A reference may name only a language; the empty list name then records that.
                include.included_list = ref.context.value_or(std::string());
                include.language = *ref.language;
            } else {
                // Dereferenced without a test because a ContextRef without a language has its
                // context present, even if empty.
                include.included_list = *ref.context;
                include.language = definition.name;
            }
            definition.list_includes.push_back(std::move(include));
        }
    }
    // list_name may be moved away only here, after the loop, since each include copies it.
    definition.keyword_lists.insert_or_assign(std::move(list_name), std::move(words));
}

SyntaxContext read_context(const DefinitionElement& element) {
    SyntaxContext context;
    context.name = attribute_or_empty(element, "name");
    context.attribute = attribute_or_empty(element, "attribute");
    // A missing attribute leaves the default ContextSwitch, which is a stay.
    if (const std::string* v = attribute(element, "lineEndContext")) context.line_end_context = parse_context_switch(*v);
    if (const std::string* v = attribute(element, "lineBeginContext"))
        context.line_begin_context = parse_context_switch(*v);
    if (const std::string* v = attribute(element, "fallthroughContext"))
        context.fallthrough_context = parse_context_switch(*v);
    // Assigned only when the attribute exists, so the optional stays empty otherwise; an explicit
    // stay is a different value.
    if (const std::string* v = attribute(element, "lineEmptyContext"))
        context.line_empty_context = parse_context_switch(*v);
    // A fall-through context that does something turns fall-through on by itself.
    context.fallthrough = bool_attribute(element, "fallthrough") || !context.fallthrough_context.is_stay();
    context.dynamic = bool_attribute(element, "dynamic");
    context.rules = parse_rule_elements(element.children);
    return context;
}

}  // namespace

// Accepts just these four spellings, after trimming; anything else, such as "yes" or "tRUE", is
// false.
bool parse_bool_attribute(std::string_view text) {
    const std::string_view t = unicode::trim_white_space(text);
    return t == "true" || t == "TRUE" || t == "True" || t == "1";
}

TokenType token_type_from_style_name(std::string_view name) {
    // Handled before the table lookup because the style name has a plural "s" that the token type
    // name lacks.
    if (name == "dsOthers") return TokenType::Other;
    if (!name.starts_with("ds")) return TokenType::Normal;
    // The rest of the name is searched in kTokenTypeNames and the index found is cast to
    // TokenType, so that table must keep the order of the enumerators. An unknown rest falls back
    // to Normal.
    const std::string_view type = name.substr(2);
    // "Normal" maps to Normal anyway; "Other" is only reachable as "dsOthers".
    for (std::size_t i = 1; i + 1 < kTokenTypeCount; ++i)
        if (kTokenTypeNames[i] == type) return static_cast<TokenType>(i);
    return TokenType::Normal;
}

// Returns nothing for an unknown element name or a missing required character. Its child elements
// are then lost with it, because they are read only near the end.
std::optional<SyntaxRule> parse_rule_element(const DefinitionElement& element) {
    std::optional<RuleKind> kind;
    for (const RuleName& rule_name : kRuleNames)
        if (rule_name.element == element.name) kind = rule_name.kind;
    if (!kind) return std::nullopt;

    SyntaxRule rule;
    rule.kind = *kind;
    rule.insensitive = bool_attribute(element, "insensitive");
    const std::optional<char32_t> c0 = first_character(attribute(element, "char"));
    const std::optional<char32_t> c1 = first_character(attribute(element, "char1"));
    // Sets only the fields that belong to the kind; the others keep their SyntaxRule defaults. All
    // kinds are listed and there is no default label, so a compiler can warn when a new one is not
    // handled.
    switch (*kind) {
    case RuleKind::DetectChar:
        if (!c0) return std::nullopt;
        rule.character = *c0;
        break;
    case RuleKind::Detect2Chars:
    case RuleKind::RangeDetect:
        // Both characters are required; with one missing or empty the rule is dropped rather than
        // kept with a zero character.
        if (!c0 || !c1) return std::nullopt;
        rule.character = *c0;
        rule.character1 = *c1;
        break;
    case RuleKind::LineContinue:
        // Unlike the kinds above, a missing character does not drop the rule: the backslash stands
        // in.
        rule.character = c0.value_or(U'\\');
        break;
    case RuleKind::AnyChar:
    case RuleKind::StringDetect:
    case RuleKind::WordDetect:
    case RuleKind::Keyword:
        rule.text = attribute_or_empty(element, "String");
        break;
    case RuleKind::RegExpr:
        rule.text = attribute_or_empty(element, "String");
        rule.minimal = bool_attribute(element, "minimal");
        break;
    case RuleKind::IncludeRules:
        // A missing "context" attribute is parsed as an empty reference rather than dropping the
        // rule.
        rule.include_target = parse_context_ref(attribute_or_empty(element, "context"));
        rule.include_attrib = bool_attribute(element, "includeAttrib");
        break;
    case RuleKind::Int:
    case RuleKind::Float:
    case RuleKind::HlCOct:
    case RuleKind::HlCHex:
    case RuleKind::HlCStringChar:
    case RuleKind::HlCChar:
    case RuleKind::DetectSpaces:
    case RuleKind::DetectIdentifier:
        break;
    }
    if (const std::string* v = attribute(element, "attribute")) rule.attribute = *v;
    // Runs for every kind, so the "context" attribute of an IncludeRules element is read twice: as
    // its include target above and as a context switch here.
    if (const std::string* v = attribute(element, "context")) rule.context = parse_context_switch(*v);
    rule.look_ahead = bool_attribute(element, "lookAhead");
    rule.first_non_space = bool_attribute(element, "firstNonSpace");
    // A value that is not a valid number leaves column empty, the same as no attribute at all.
    if (const std::string* v = attribute(element, "column")) rule.column = parse_column(*v);
    rule.dynamic = bool_attribute(element, "dynamic");
    // Mutual recursion with parse_rule_elements: the nesting of the rules follows that of the XML
    // elements.
    rule.children = parse_rule_elements(element.children);
    return rule;
}

// Keeps document order and skips elements that yield no rule. Serves both the rules of a context
// and the child rules of a rule.
RuleList parse_rule_elements(const std::vector<DefinitionElement>& elements) {
    RuleList rules;
    for (const DefinitionElement& element : elements)
        if (std::optional<SyntaxRule> rule = parse_rule_element(element)) rules.push_back(std::move(*rule));
    return rules;
}

SyntaxDefinition build_syntax_definition(const DefinitionElement& language) {
    SyntaxDefinition definition;
    // Must be set before the lists are read: read_keyword_list copies this name into includes that
    // give no language.
    definition.name = attribute_or_empty(language, "name");
    definition.section = attribute_or_empty(language, "section");
    if (const std::string* v = attribute(language, "extensions")) definition.extensions = split_extensions(*v);
    if (const std::string* v = attribute(language, "priority")) definition.priority = parse_priority(*v);
    definition.hidden = bool_attribute(language, "hidden");

    if (const DefinitionElement* highlighting = first_child(language, "highlighting")) {
        // Every "list" directly under "highlighting" is read, whereas only the first "itemDatas"
        // and the first "contexts" element count.
        for (const DefinitionElement& child : highlighting->children)
            if (child.name == "list") read_keyword_list(child, definition);
        if (const DefinitionElement* item_datas = first_child(*highlighting, "itemDatas")) {
            for (const DefinitionElement& item : item_datas->children) {
                if (item.name != "itemData") continue;
                const std::string* style = attribute(item, "defStyleNum");
                // A repeated item name takes the style of its last entry, and an item without
                // "defStyleNum" becomes Normal.
                definition.item_datas.insert_or_assign(
                    attribute_or_empty(item, "name"),
                    style ? token_type_from_style_name(*style) : TokenType::Normal);
            }
        }
        if (const DefinitionElement* contexts = first_child(*highlighting, "contexts")) {
            for (const DefinitionElement& child : contexts->children)
                if (child.name == "context") definition.contexts.push_back(read_context(child));
        }
    }

    if (const DefinitionElement* general = first_child(language, "general")) {
        if (const DefinitionElement* keywords = first_child(*general, "keywords")) {
            // Passes true for a missing attribute, which matches the member's own default when
            // "general" or "keywords" is missing altogether.
            definition.case_sensitive = bool_attribute(*keywords, "casesensitive", true);
            definition.weak_deliminator = attribute_or_empty(*keywords, "weakDeliminator");
            definition.additional_deliminator = attribute_or_empty(*keywords, "additionalDeliminator");
        }
    }
    return definition;
}

std::variant<SyntaxDefinition, SyntaxDefinitionError> parse_syntax_definition(std::string_view text) {
    auto read = read_definition_elements(text);
    if (auto* error = std::get_if<DefinitionXmlError>(&read)) return SyntaxDefinitionError{std::move(error->message)};
    const auto& elements = std::get<std::vector<DefinitionElement>>(read);
    for (const DefinitionElement& element : elements)
        if (element.name == "language") return build_syntax_definition(element);
    // The empty message tells this case, XML that was read but holds no top-level "language"
    // element, apart from an error of the tree reader, which brings its message along.
    return SyntaxDefinitionError{std::nullopt};
}

// Folds every failure into an empty result: a caller cannot tell a damaged stream from ill-formed
// text, unreadable XML or a missing "language" element.
std::optional<SyntaxDefinition> read_stored_definition(std::string_view compressed) {
    // The build refuses definitions over 4 MiB of XML; the limit only stops a damaged stream.
    constexpr std::size_t kMaxDefinitionText = std::size_t{64} << 20;
    std::optional<std::string> text = inflate_raw(compressed, kMaxDefinitionText);
    // A stream can inflate without error and still hold ill-formed UTF-8, so the text is checked
    // separately before it is parsed.
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    auto parsed = parse_syntax_definition(*text);
    if (auto* loaded = std::get_if<SyntaxDefinition>(&parsed)) return std::move(*loaded);
    return std::nullopt;
}

}  // namespace varne
