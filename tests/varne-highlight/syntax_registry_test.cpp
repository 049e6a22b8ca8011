#include "varne-highlight/syntax_registry.h"

#include "varne-highlight/highlight_engine.h"
#include "varne-highlight/syntax_binary.h"
#include "varne-highlight/syntax_parse.h"
#include "varne-highlight/syntax_records.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace varne {
namespace {

// The record a definition came from, found by its index in the loaded cache; "" for none.
std::string record_name_of(const SyntaxRegistry& registry, const SyntaxRegistry::DefinitionPtr& definition) {
    if (!definition) return "(none)";
    for (const auto& [index, loaded] : registry.loaded)
        if (loaded == definition) return std::string(syntax_records()[index].name);
    return "(not from a record)";
}

std::string find(SyntaxRegistry& registry, std::string_view query) {
    return record_name_of(registry, find_syntax(registry, query));
}

std::string deflate_raw(std::string_view text) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zs, text.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST(SyntaxRegistry, EveryRecordLoadsAndMatchesItsHeader) {
    const auto records = syntax_records();
    ASSERT_EQ(records.size(), 164u);
    ASSERT_EQ(syntax_sources().size(), records.size());
    std::set<std::string_view> ids;
    SyntaxRegistry registry;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const SyntaxRecord& record = records[i];
        SCOPED_TRACE(std::string(record.name));
        EXPECT_TRUE(ids.insert(record.id).second) << "repeated id " << record.id;
        const SyntaxRegistry::DefinitionPtr definition = load_syntax_record(registry, i);
        ASSERT_NE(definition, nullptr);
        // A definition that failed to load would be the empty one, without name or contexts.
        EXPECT_EQ(definition->name, record.name);
        EXPECT_FALSE(definition->contexts.empty());
        EXPECT_EQ(definition->extensions, std::vector<std::string>(record.file_patterns.begin(), record.file_patterns.end()));
        EXPECT_EQ(definition->priority, record.priority);
        EXPECT_EQ(definition->hidden, record.hidden);

        // The compiled form is exactly what the record's XML text parses to.
        const SyntaxRecord& source = syntax_sources()[i];
        EXPECT_EQ(source.name, record.name);
        EXPECT_EQ(source.id, record.id);
        EXPECT_TRUE(std::equal(source.file_patterns.begin(), source.file_patterns.end(),
                               record.file_patterns.begin(), record.file_patterns.end()));
        EXPECT_EQ(source.priority, record.priority);
        EXPECT_EQ(source.hidden, record.hidden);
        const std::optional<SyntaxDefinition> parsed = read_stored_definition(source.definition);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(encode_syntax_definition(*definition), encode_syntax_definition(*parsed));
    }
}

TEST(SyntaxRegistry, FindSyntax) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        // Display name (any case), then identifier.
        {"Python", "Python"}, {"python", "Python"}, {"PYTHON", "Python"},
        {"cpp", "C++"}, {"C++", "C++"}, {"csharp", "C#"}, {"CSharp", "C#"}, {"cs", "C#"},
        {"php", "PHP/PHP"}, {"PHP/PHP", "PHP/PHP"}, {"doxygenlua", "DoxygenLua"}, {"Makefile", "Makefile"},
        {"fortranfixed", "Fortran (Fixed Format)"}, {"fortranfree", "Fortran (Free Format)"},
        {"default", "Default"}, {"tlaplus", "TLA+"}, {"typst", "Typst"}, {"gdscript", "Godot"},
        // "fortran" is looked up as "for", which matches nothing.
        {"fortran", "(none)"},
        // File patterns need the whole name; the highest priority wins, ties go to the later record.
        {"py", "(none)"}, {"sh", "(none)"}, {"js", "(none)"}, {"h", "(none)"}, {"txt", "(none)"},
        {"a.py", "Python"}, {"a.h", "C++"}, {"a.m", "Objective-C"}, {"a.sh", "Zsh"}, {"a.sql", "SQL"},
        {"a.s", "R Script"}, {"a.ini", "INI Files"}, {"a.html", "HTML"}, {"a.C", "C"},
        {"a.gleam", "Gleam"}, {"a.odin", "Odin"}, {"a.typ", "Typst"}, {"a.tla", "TLA+"}, {"a.gpr", "GPRBuild"},
        // Hidden records take no part in the pattern search; upper-case patterns never match.
        {"a.txt", "(none)"}, {"CMakeLists.txt", "(none)"}, {"", "(none)"},
    };
    SyntaxRegistry registry;
    for (const auto& [query, expected] : cases) EXPECT_EQ(find(registry, query), expected) << query;
    EXPECT_TRUE(is_language_supported(registry, "Rust"));
    EXPECT_FALSE(is_language_supported(registry, "no such language"));
}

TEST(SyntaxRegistry, LookupsAreCachedUnderTheQueryAsPassed) {
    SyntaxRegistry registry;
    const auto python = find_syntax(registry, "Python");
    EXPECT_EQ(find_syntax(registry, "python"), python);  // one definition per record
    EXPECT_EQ(registry.loaded.size(), 1u);
    EXPECT_TRUE(registry.lookups.contains("Python") && registry.lookups.contains("python"));

    // Misses are remembered, and the cache is consulted before any table scan.
    EXPECT_EQ(find_syntax(registry, "nothing"), nullptr);
    ASSERT_TRUE(registry.lookups.contains("nothing"));
    registry.lookups["nothing"] = python;
    EXPECT_EQ(find_syntax(registry, "nothing"), python);

    // The redirections cache the inner query as well.
    find_syntax(registry, "csharp");
    EXPECT_TRUE(registry.lookups.contains("cs") && registry.lookups.contains("csharp"));
}

// A record's keyword sets depend on the stored definitions alone: conversions share them. A
// definition that is no kept record (here a copy of one) gets sets of its own, with the same words.
TEST(SyntaxRegistry, KeywordSetsOfRecordsAreSharedByConversions) {
    SyntaxRegistry first;
    SyntaxRegistry second;
    const auto python = find_syntax(first, "python");
    ASSERT_NE(python, nullptr);
    EXPECT_EQ(find_syntax(second, "python"), python);
    EXPECT_TRUE(is_kept_record(*python));
    auto first_keyword_rule = [](const SyntaxDefinition& definition) -> const SyntaxRule* {
        for (const SyntaxContext& context : definition.contexts)
            for (const SyntaxRule& rule : context.rules)
                if (rule.kind == RuleKind::Keyword) return &rule;
        return nullptr;
    };
    const SyntaxRule* keyword_rule = first_keyword_rule(*python);
    ASSERT_NE(keyword_rule, nullptr);
    const auto shared = keyword_set_for(first, *keyword_rule, *python);
    ASSERT_NE(shared, nullptr);
    EXPECT_FALSE(shared->words.empty());
    EXPECT_EQ(keyword_set_for(second, *keyword_rule, *python), shared);

    const auto copy = std::make_shared<const SyntaxDefinition>(*python);
    EXPECT_FALSE(is_kept_record(*copy));
    const SyntaxRule* copied_rule = first_keyword_rule(*copy);
    ASSERT_NE(copied_rule, nullptr);
    SyntaxRegistry third;
    third.in_use.insert(copy);
    const auto own = keyword_set_for(third, *copied_rule, *copy);
    EXPECT_NE(own, shared);
    EXPECT_EQ(own->words, shared->words);
}

TEST(SyntaxRegistry, FindLanguageUsesNamesAndIdsOnly) {
    SyntaxRegistry registry;
    EXPECT_EQ(record_name_of(registry, find_language(registry, "Doxygen")), "Doxygen");
    EXPECT_EQ(record_name_of(registry, find_language(registry, "isocpp")), "ISO C++");
    EXPECT_EQ(find_language(registry, "a.py"), nullptr);   // no pattern search
    EXPECT_EQ(find_language(registry, "csharp"), nullptr);  // no redirection
    EXPECT_TRUE(registry.language_lookups.contains("csharp"));
    EXPECT_TRUE(registry.lookups.empty());
}

TEST(SyntaxRegistry, RecordsThatDoNotLoadGiveTheEmptyDefinition) {
    SyntaxRegistry registry;
    const auto past_end = load_syntax_record(registry, 164);
    ASSERT_NE(past_end, nullptr);
    EXPECT_TRUE(past_end->contexts.empty());
    EXPECT_EQ(load_syntax_record(registry, 164), past_end);

    SyntaxDefinition named;
    named.name = "G";
    const std::string good = deflate_raw(encode_syntax_definition(named));
    EXPECT_EQ(decode_compiled_definition(good)->name, "G");
    const std::string compiled = encode_syntax_definition(named);
    const std::string bad_streams[] = {
        "",                                                    // no stream at all
        good.substr(0, good.size() / 2),                       // truncated
        std::string("\xff\xff\xff\xff", 4),                    // not DEFLATE
        deflate_raw("<language name=\"G\"/>"),                 // XML, not the compiled form
        deflate_raw(compiled.substr(0, compiled.size() - 1)),  // cut short
        deflate_raw(compiled + "x"),                           // bytes left over
    };
    for (const std::string& stream : bad_streams) {
        const auto definition = decode_compiled_definition(stream);
        ASSERT_NE(definition, nullptr);
        EXPECT_TRUE(definition->name.empty() && definition->contexts.empty());
    }
}

TEST(SyntaxRegistry, StoredXmlTexts) {
    const std::string good = deflate_raw("<language name=\"G\"><highlighting><contexts><context/></contexts></highlighting></language>");
    const auto loaded = read_stored_definition(good);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->name, "G");
    EXPECT_EQ(loaded->contexts.size(), 1u);
    const std::string bad_streams[] = {
        "",                                        // no stream at all
        good.substr(0, good.size() / 2),           // truncated
        std::string("\xff\xff\xff\xff", 4),        // not DEFLATE
        deflate_raw("<language name=\"\xff\"/>"),  // not UTF-8
        deflate_raw("<language name=\"x\">"),      // no complete language element
        deflate_raw("<language></x>"),             // a reader error
    };
    for (const std::string& stream : bad_streams) EXPECT_FALSE(read_stored_definition(stream));
}

TEST(SyntaxRegistry, FilePatterns) {
    const std::tuple<std::string_view, std::string_view, bool> cases[] = {
        {"", "", true},           {"", "a", false},          {"*", "", true},
        {"*.py", "a.py", true},   {"*.py", "py", false},     {"*.py", ".py", true},
        {"*.py", "a.pyc", false}, {"a*b*c", "aXbYc", true},  {"a*b*c", "abc", true},
        {"a*b*c", "acb", false},  {"**", "x", true},         {"a**", "a", true},
        {"*a", "aaa", true},      {"*ab*ab", "abab", true},  {"*ab*ab", "aab", false},
        {"?.c", "a.c", false},    {"?.c", "?.c", true},      {"[ab].c", "a.c", false},
        {"CMakeLists.txt", "cmakelists.txt", false},
    };
    for (const auto& [pattern, text, expected] : cases)
        EXPECT_EQ(match_file_pattern(pattern, text), expected) << pattern << " / " << text;
}

TEST(SyntaxRegistry, FilePatternMatchingStaysLinearOnManyStars) {
    // Trying every suffix at every star would be exponential in the number of stars.
    const std::string pattern = std::string(40, '*') + "b";
    const std::string text(100000, 'a');
    EXPECT_FALSE(match_file_pattern(pattern, text));
}

}  // namespace
}  // namespace varne
