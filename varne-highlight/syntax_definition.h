// The model of one Kate syntax definition: header, keyword lists, item datas, contexts and rules.
//
// A definition is built once by the loader and then shared read-only, by every conversion and
// thread of the process; what the engine learns while using it (compiled patterns, merged keyword
// lists, delimiter sets) lives in the conversion's registry. Everything that names another
// context, list or language is kept by name and resolved by the engine.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "varne-highlight/definition_memory.h"
#include "varne-highlight/highlight_token.h"

namespace varne {

// A reference to a context by name. Without `language` it names a context of the definition that
// holds it, and `context` is then present (possibly empty). With `language` it names a context of
// that language; no `context` means that language's initial context.
struct ContextRef {
    std::optional<std::string> context;
    std::optional<std::string> language;

    bool operator==(const ContextRef&) const = default;
};

// What to do to the context stack: pop `pops` entries (never the last one), then push `target`
// when there is one. No pops and no target is a stay.
struct ContextSwitch {
    std::uint64_t pops = 0;  // saturates instead of wrapping
    std::optional<ContextRef> target;

    bool is_stay() const noexcept { return pops == 0 && !target; }
    bool operator==(const ContextSwitch&) const = default;
};

// The rule elements; the value is the element's position in this list.
enum class RuleKind : std::uint8_t {
    DetectChar = 0,
    Detect2Chars = 1,
    AnyChar = 2,
    StringDetect = 3,
    WordDetect = 4,
    RegExpr = 5,
    Keyword = 6,  // the element "keyword"
    Int = 7,
    Float = 8,
    HlCOct = 9,
    HlCHex = 10,
    HlCStringChar = 11,
    HlCChar = 12,
    RangeDetect = 13,
    DetectSpaces = 14,
    DetectIdentifier = 15,
    LineContinue = 16,
    IncludeRules = 17,
};

struct SyntaxRule {
    RuleKind kind = RuleKind::DetectChar;
    char32_t character = 0;   // first character of "char"
    char32_t character1 = 0;  // first character of "char1"
    std::string text;         // "String": literal, character set, pattern or keyword-list name
    bool minimal = false;
    ContextRef include_target{std::string(), std::nullopt};  // IncludeRules only
    bool include_attrib = false;
    std::optional<std::string> attribute;  // an item data name
    ContextSwitch context;
    bool insensitive = false;
    bool look_ahead = false;
    bool first_non_space = false;
    std::optional<std::uint64_t> column;
    bool dynamic = false;
    std::vector<SyntaxRule, DefinitionAllocator<SyntaxRule>> children;
};

using RuleList = std::vector<SyntaxRule, DefinitionAllocator<SyntaxRule>>;

struct SyntaxContext {
    std::string name;
    std::string attribute;  // an item data name
    RuleList rules;
    ContextSwitch line_end_context;
    ContextSwitch line_begin_context;
    ContextSwitch fallthrough_context;
    std::optional<ContextSwitch> line_empty_context;  // absent differs from a stay
    bool fallthrough = false;
    bool dynamic = false;
};

// An `include` inside a keyword `list`: the words of `included_list` of `language` are merged
// into `list` when a keyword rule first uses it.
struct KeywordListInclude {
    std::string list;
    std::string included_list;  // empty when the include names only a language
    std::string language;       // this definition's own name for an include without "##"

    bool operator==(const KeywordListInclude&) const = default;
};

struct SyntaxDefinition {
    std::string name;
    std::string section;
    std::vector<std::string> extensions;
    std::int64_t priority = 0;
    bool hidden = false;
    // Keys compare byte by byte; a later entry of the same name replaces an earlier one.
    std::map<std::string, std::vector<std::string>, std::less<>> keyword_lists;
    std::vector<KeywordListInclude> list_includes;
    std::map<std::string, TokenType, std::less<>> item_datas;
    std::vector<SyntaxContext, DefinitionAllocator<SyntaxContext>> contexts;
    bool case_sensitive = true;
    std::string weak_deliminator;
    std::string additional_deliminator;
};

}  // namespace varne
