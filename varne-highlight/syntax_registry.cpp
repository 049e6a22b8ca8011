// Looking up stored syntax definitions by name, identifier or file name, and loading them.
#include "varne-highlight/syntax_registry.h"

#include <map>
#include <mutex>
#include <unordered_set>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "varne-core/tree_arena.h"
#include "varne-core/unicode.h"
#include "varne-core/utf8.h"
#include "varne-highlight/definition_memory.h"
#include "varne-highlight/syntax_binary.h"
#include "varne-highlight/syntax_records.h"

namespace varne {

namespace {

std::string lowercase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    unicode::append_lowercase_text(out, text);
    return out;
}

std::optional<std::size_t> record_by_name(std::string_view lowered) {
    // The records' names lower-cased, once for the process.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const SyntaxRecord& record : syntax_records()) out.push_back(lowercase(record.name));
        return out;
    }();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == lowered) return i;
    return std::nullopt;
}

std::optional<std::size_t> record_by_id(std::string_view lowered) {
    const auto records = syntax_records();
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].id == lowered) return i;
    return std::nullopt;
}

std::optional<std::size_t> record_by_file_pattern(std::string_view lowered) {
    const auto records = syntax_records();
    std::optional<std::size_t> candidate;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const SyntaxRecord& record = records[i];
        if (record.hidden) continue;
        bool matches = false;
        for (const std::string_view pattern : record.file_patterns) {
            if (match_file_pattern(pattern, lowered)) {
                matches = true;
                break;
            }
        }
        // Among equal priorities the later record wins.
        if (matches && (!candidate || record.priority >= records[*candidate].priority)) candidate = i;
    }
    return candidate;
}

struct DecodedRecords {
    std::mutex mutex;
    std::map<std::size_t, SyntaxRegistry::DefinitionPtr> by_index;
    std::unordered_set<const SyntaxDefinition*> kept;  // the definitions of by_index
};

DecodedRecords& decoded_records() {
    static DecodedRecords records;
    return records;
}

// Record `index` as decoded, shared by every registry and thread of the process. Decoding costs
// far more than most conversions, so each record is decoded once. A definition never changes once
// decoded: what the engine learns as it searches (how often each pattern was searched, and the
// JIT-compiled copies of those searched often) lives in each conversion's registry, so no
// conversion's output depends on an earlier one.
SyntaxRegistry::DefinitionPtr decoded_record(std::size_t index) {
    DecodedRecords& decoded = decoded_records();
    {
        std::lock_guard<std::mutex> lock(decoded.mutex);
        if (const auto it = decoded.by_index.find(index); it != decoded.by_index.end()) return it->second;
    }
    // Decoded outside the lock: threads that race here decode twice, and the first entry stays.
    const TreeArenaScope process_wide(nullptr);  // the record outlives this conversion
    const DefinitionMemoryScope pooled;          // and the process keeps it for good
    SyntaxRegistry::DefinitionPtr definition = decode_compiled_definition(syntax_records()[index].definition);
    std::lock_guard<std::mutex> lock(decoded.mutex);
    const auto [it, added] = decoded.by_index.emplace(index, std::move(definition));
    if (added) decoded.kept.insert(it->second.get());
    return it->second;
}

SyntaxRegistry::DefinitionPtr load_index(SyntaxRegistry& registry, std::optional<std::size_t> index) {
    return index ? load_syntax_record(registry, *index) : nullptr;
}

}  // namespace

bool match_file_pattern(std::string_view pattern, std::string_view text) {
    // Iterative glob with one remembered '*': the last star may absorb more text, which covers
    // every way the earlier stars could have matched, so the result equals trying each suffix.
    std::size_t p = 0;
    std::size_t t = 0;
    std::optional<std::size_t> star;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star) {
            p = *star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

SyntaxRegistry::DefinitionPtr decode_compiled_definition(std::string_view compressed) {
    if (std::optional<std::string> bytes = inflate_raw(compressed, kMaxCompiledDefinitionBytes)) {
        if (std::optional<SyntaxDefinition> loaded = decode_syntax_definition(*bytes))
            return std::make_shared<const SyntaxDefinition>(std::move(*loaded));
    }
    // A record that cannot be loaded still counts as found: it highlights nothing.
    return std::make_shared<const SyntaxDefinition>();
}

bool is_kept_record(const SyntaxDefinition& definition) {
    DecodedRecords& decoded = decoded_records();
    std::lock_guard<std::mutex> lock(decoded.mutex);
    return decoded.kept.count(&definition) != 0;
}

SyntaxRegistry::DefinitionPtr load_syntax_record(SyntaxRegistry& registry, std::size_t index) {
    if (const auto it = registry.loaded.find(index); it != registry.loaded.end()) return it->second;
    const auto records = syntax_records();
    SyntaxRegistry::DefinitionPtr definition =
        index < records.size() ? decoded_record(index) : std::make_shared<const SyntaxDefinition>();
    registry.loaded.emplace(index, definition);
    return definition;
}

SyntaxRegistry::DefinitionPtr find_syntax_by_name(SyntaxRegistry& registry, std::string_view lowered) {
    return load_index(registry, record_by_name(lowered));
}

SyntaxRegistry::DefinitionPtr find_syntax_by_id(SyntaxRegistry& registry, std::string_view lowered) {
    return load_index(registry, record_by_id(lowered));
}

SyntaxRegistry::DefinitionPtr find_syntax(SyntaxRegistry& registry, std::string_view query) {
    if (const auto it = registry.lookups.find(query); it != registry.lookups.end()) return it->second;
    const std::string lowered = lowercase(query);
    SyntaxRegistry::DefinitionPtr result;
    if (lowered == "fortran") {
        result = find_syntax(registry, "for");
    } else if (lowered == "csharp") {
        result = find_syntax(registry, "cs");
    } else if (auto index = record_by_name(lowered)) {
        result = load_syntax_record(registry, *index);
    } else if (auto by_id = record_by_id(lowered)) {
        result = load_syntax_record(registry, *by_id);
    } else {
        result = load_index(registry, record_by_file_pattern(lowered));
    }
    registry.lookups.emplace(std::string(query), result);
    return result;
}

bool is_language_supported(SyntaxRegistry& registry, std::string_view name) {
    return find_syntax(registry, name) != nullptr;
}

SyntaxRegistry::DefinitionPtr find_language(SyntaxRegistry& registry, std::string_view language) {
    if (const auto it = registry.language_lookups.find(language); it != registry.language_lookups.end())
        return it->second;
    const std::string lowered = lowercase(language);
    SyntaxRegistry::DefinitionPtr result;
    if (auto index = record_by_name(lowered))
        result = load_syntax_record(registry, *index);
    else if (auto by_id = record_by_id(lowered))
        result = load_syntax_record(registry, *by_id);
    registry.language_lookups.emplace(std::string(language), result);
    return result;
}

}  // namespace varne
