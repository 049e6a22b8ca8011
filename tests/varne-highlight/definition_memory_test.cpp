#include "varne-highlight/definition_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "varne-highlight/syntax_definition.h"
#include "varne-highlight/syntax_registry.h"
#include "varne-highlight/syntax_records.h"

namespace varne {
namespace {

// Lists made in a scope come from the pool and may be given back at any time (a no-op); lists
// made outside it, also after a scope ended, are ordinary heap blocks (the sanitizer build checks
// that each goes back the way it came).
TEST(DefinitionMemory, ScopesDecideWhereListsComeFrom) {
    std::vector<RuleList> pooled;
    {
        const DefinitionMemoryScope scope;
        {
            const DefinitionMemoryScope nested;
        }
        for (std::size_t n : {1u, 3u, 50u, 700u}) {
            RuleList rules(n);
            rules.back().text = "last";
            pooled.push_back(std::move(rules));
        }
        // Larger than the pool serves: from the heap even inside a scope.
        RuleList huge(5000);
        huge.back().text = "still usable";
        EXPECT_EQ(huge.back().text, "still usable");
    }
    std::set<const SyntaxRule*> starts;
    for (const RuleList& rules : pooled) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(rules.data()) % 16, 0u);
        EXPECT_EQ(rules.back().text, "last");
        EXPECT_TRUE(starts.insert(rules.data()).second);
    }
    RuleList after(10);
    after.push_back(SyntaxRule{});
    pooled.clear();  // pool blocks given back after the scope ended
    EXPECT_EQ(after.size(), 11u);
}

// Threads decoding records at once each get whole, equal definitions.
TEST(DefinitionMemory, ThreadsDecodingAtOnceGetEqualDefinitions) {
    const std::size_t count = std::min<std::size_t>(syntax_records().size(), 40);
    std::vector<std::vector<std::size_t>> rule_counts(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < rule_counts.size(); ++t) {
        threads.emplace_back([&, t] {
            SyntaxRegistry registry;
            for (std::size_t i = 0; i < count; ++i) {
                const auto definition = load_syntax_record(registry, (i + 7 * t) % count);
                std::size_t rules = 0;
                for (const SyntaxContext& context : definition->contexts) rules += context.rules.size();
                rule_counts[t].push_back(rules);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 1; t < rule_counts.size(); ++t)
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(rule_counts[t][i], rule_counts[0][(i + 7 * t) % count]) << t << " " << i;
}

}  // namespace
}  // namespace varne
