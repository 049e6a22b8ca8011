// The per-conversion syntax registry: finds the stored definition a language name selects, loads
// it on first use, and keeps the engine's caches so that they live and die with the conversion.
#pragma once

#include <bitset>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "varne-highlight/syntax_definition.h"

namespace varne {

// A compiled regular expression of a RegExpr rule, and the merged words of a keyword list; both
// are defined by the highlighting engine.
class CompiledPattern;
class KeywordSet;
class MatchScratch;

// What the engine caches for one rule, on first use: the compiled pattern (`pattern_filled` once
// compilation was tried; the pattern stays null when it did not compile and the rule is then
// inert) and the keyword set.
struct RuleCaches {
    bool pattern_filled = false;
    std::shared_ptr<CompiledPattern> pattern;
    std::shared_ptr<const KeywordSet> keywords;
};

// What a context reference resolves to.
struct ResolvedContext {
    const SyntaxDefinition* definition = nullptr;  // one the registry keeps alive
    std::size_t context_index = 0;
};

// The state of one conversion's highlighting. Created empty; entries are only ever added. A null
// definition in a lookup cache is a remembered miss. One conversion uses it from one thread.
class SyntaxRegistry {
public:
    using DefinitionPtr = std::shared_ptr<const SyntaxDefinition>;

    // Record index → loaded definition (the empty definition for a record that failed to load).
    std::map<std::size_t, DefinitionPtr> loaded;
    // Query exactly as passed to find_syntax → result.
    std::map<std::string, DefinitionPtr, std::less<>> lookups;
    // Language text exactly as written in a reference → result of find_language.
    std::map<std::string, DefinitionPtr, std::less<>> language_lookups;
    // (pattern text, insensitive, minimal) → compiled pattern, null when it did not compile.
    std::map<std::tuple<std::string, bool, bool>, std::shared_ptr<CompiledPattern>> dynamic_patterns;
    // Definition name → keyword-list name → merged keyword set.
    std::map<std::string, std::map<std::string, std::shared_ptr<const KeywordSet>, std::less<>>, std::less<>>
        keyword_sets;

    // The engine's caches, by the address of the rule or definition they belong to. The
    // definitions are shared by the whole process and never change, so these live here: every
    // conversion starts from the same state, and threads share nothing they write. An address
    // stays a key only while its definition is alive, which `in_use` ensures for definitions the
    // registry did not load itself.
    std::unordered_map<const SyntaxRule*, RuleCaches> rule_caches;
    std::unordered_map<const SyntaxDefinition*, std::bitset<128>> delimiter_sets;
    std::unordered_set<DefinitionPtr> in_use;
    // Context references already resolved, by the reference's address. A reference always belongs
    // to the same definition and the registry answers the same way within a conversion, so the
    // answer cannot change.
    std::unordered_map<const ContextRef*, std::optional<ResolvedContext>> resolutions;
    // The PCRE2 match data and limits the searches share; made by the first search.
    std::shared_ptr<MatchScratch> match_scratch;
};

// The definition that a code block's language name selects (by display name, identifier, or
// file-name pattern); null when none. Results are cached under the query as passed.
SyntaxRegistry::DefinitionPtr find_syntax(SyntaxRegistry& registry, std::string_view query);

// Whether find_syntax gives a definition (it runs find_syntax, so it also loads it).
bool is_language_supported(SyntaxRegistry& registry, std::string_view name);

// The definition that the language part of a context reference or keyword-list include names:
// by display name or identifier only; null when none.
SyntaxRegistry::DefinitionPtr find_language(SyntaxRegistry& registry, std::string_view language);

// The definition of record `index`, decoded on first use. Never null: a record that cannot be
// inflated or decoded, and an index past the table, give an empty definition.
SyntaxRegistry::DefinitionPtr load_syntax_record(SyntaxRegistry& registry, std::size_t index);

// Whether the definition is a record decoded for the whole process (by load_syntax_record), which
// stays alive and unchanged until the process ends.
bool is_kept_record(const SyntaxDefinition& definition);

// A record's definition (raw DEFLATE of its compiled form) decoded. Never null: a damaged stream
// and bytes that are no complete compiled definition give the empty definition.
SyntaxRegistry::DefinitionPtr decode_compiled_definition(std::string_view compressed);

// The first record whose lower-cased display name, or whose identifier, equals `lowered`.
SyntaxRegistry::DefinitionPtr find_syntax_by_name(SyntaxRegistry& registry, std::string_view lowered);
SyntaxRegistry::DefinitionPtr find_syntax_by_id(SyntaxRegistry& registry, std::string_view lowered);

// Byte-wise, case-sensitive match where '*' stands for any run of bytes; no other wildcard.
bool match_file_pattern(std::string_view pattern, std::string_view text);

}  // namespace varne
