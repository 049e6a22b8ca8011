// The working parts of the line tokenizer and of its rules, shared by the engine, the rule
// matchers and their tests. Not used outside varne-highlight.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "varne-highlight/highlight_token.h"
#include "varne-highlight/syntax_definition.h"
#include "varne-highlight/syntax_registry.h"

namespace varne {

using DefinitionPtr = std::shared_ptr<const SyntaxDefinition>;

// Limits of the tokenizer. The first three bound the work of one line or one search; the block
// budget bounds the sum, since each of those alone still allows work that grows with the product
// of line length, rule count and search cost.
inline constexpr std::uint64_t kMaxRuleLoopIterations = 100'000;  // per line
inline constexpr std::size_t kMaxIncludeDepth = 99;               // deeper includes match nothing
inline constexpr std::uint64_t kRegexBacktrackLimit = 1'000'000;  // per pattern search
// The steps one code block may take: a fixed allowance plus an amount per byte of code, far above
// what real code of the stored languages needs (a few hundred steps per byte at most, on minified
// scripts). A step is one rule attempt, one unit of backtracking in a pattern search, or one byte
// that a search may scan. When the steps run out, the rest of the current line and every later
// line come out as one Normal token each.
inline constexpr std::uint64_t kBlockStepBase = 4'000'000;
inline constexpr std::uint64_t kBlockStepsPerByte = 4'096;

// The merged words of a keyword list (with the lists it includes), lower-cased when the list is
// case-insensitive.
class KeywordSet {
public:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    std::unordered_set<std::string, Hash, std::equal_to<>> words;
    bool case_sensitive = true;
    // For each first byte, bit n set when a word of n bytes (63 for longer ones) starts with it:
    // most words of code are no keyword, and this turns them away without hashing them.
    std::array<std::uint64_t, 256> lengths_by_first_byte{};

    void add(std::string word) {
        if (word.empty()) return;
        lengths_by_first_byte[static_cast<unsigned char>(word[0])] |= std::uint64_t{1} << std::min<std::size_t>(word.size(), 63);
        words.insert(std::move(word));
    }
    bool contains(std::string_view word) const {
        if (word.empty() ||
            !(lengths_by_first_byte[static_cast<unsigned char>(word[0])] >> std::min<std::size_t>(word.size(), 63) & 1))
            return false;
        return words.find(word) != words.end();
    }
};

struct ContextStackEntry {
    std::vector<std::string> captures;  // what dynamic rules of this context substitute; group 0 first
    // Kept alive by the conversion's registry. A plain pointer: the definitions are shared by the
    // process, and a shared handle per push would have every converting thread write to the same
    // reference count.
    const SyntaxDefinition* definition = nullptr;
    std::size_t context_index = 0;
};

// A piece of the current line, by byte offsets.
struct TokenSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    TokenType type = TokenType::Normal;
};

// A match of one rule at the current position, counted from there.
struct RuleMatch {
    std::size_t bytes = 0;
    std::size_t chars = 0;
};

// The working state of one highlight_code call.
struct HighlightState {
    explicit HighlightState(SyntaxRegistry& r) : registry(&r) {}

    bool line_has_text = false;
    std::uint64_t leading_spaces = 0;  // white-space characters before the first other one
    std::vector<ContextStackEntry> stack;  // top last; never empty while a line runs
    std::vector<std::string> last_captures;
    SyntaxRegistry* registry;
    std::string_view line;  // without its line feed; valid UTF-8
    std::size_t position = 0;
    std::uint64_t column = 0;
    char32_t previous_char = U'\n';
    bool continuation = false;

    // Steps left for this code block; 0 means the work ran out.
    std::uint64_t steps_left = kBlockStepBase;

    // Where the first character c at or after `from` lies (npos: nowhere), for RangeDetect; kept per
    // line so that repeated openers without a closer do not rescan the rest of the line each time.
    struct RangeEnd {
        char32_t character = 0;
        std::size_t from = 0;
        std::size_t found = 0;
    };
    std::vector<RangeEnd> range_ends;

    // Scratch texts reused by the matchers so that matching allocates nothing per character.
    std::string scratch_a;
    std::string scratch_b;
    std::string scratch_dynamic;  // a dynamic rule's text after substitution

    bool out_of_steps() const noexcept { return steps_left == 0; }
    void spend(std::uint64_t steps) noexcept;
};

// --- The engine -------------------------------------------------------------------------------

// Changes the stack as the switch says: pops (never the last entry), then a push of the resolved
// target when it resolves. True when it pushed.
bool apply_context_switch(HighlightState& state, const ContextSwitch& change, const SyntaxDefinition& definition);

// The context a reference names, seen from the definition that holds it; nothing when it names none.
std::optional<ResolvedContext> resolve_context_ref(SyntaxRegistry& registry, const ContextRef& ref,
                                                   const SyntaxDefinition& definition);

enum class RuleOutcome : std::uint8_t { NoMatch, Matched, MatchedToken };

struct RuleResult {
    RuleOutcome outcome = RuleOutcome::NoMatch;
    TokenSpan token;  // set for MatchedToken
};

// One rule at the current position, with its children, its context switch and the hand-over of
// its captures to the context the switch pushes.
RuleResult try_rule(HighlightState& state, const SyntaxRule& rule, const SyntaxDefinition& definition,
                    std::string_view attribute, std::size_t depth);

// The next `bytes` bytes of the line (empty when either end is inside a character), advancing the
// position by them and the column by `chars`.
std::string_view take_matched_text(HighlightState& state, std::size_t bytes, std::size_t chars);

// The token type that the definition's item datas give `attribute`; Normal when it has none.
TokenType item_data_type(const SyntaxDefinition& definition, std::string_view attribute);

// Highlights `code` with `definition` as the initial definition (context 0).
HighlightedLines highlight_with_definition(SyntaxRegistry& registry, const DefinitionPtr& definition,
                                           std::string_view code);

// --- The rules --------------------------------------------------------------------------------

// The kinds other than IncludeRules: the extent of a match at the current position. May replace
// `last_captures` (RegExpr with groups) and set `continuation` (LineContinue); never moves the
// position.
std::optional<RuleMatch> match_rule(HighlightState& state, const SyntaxRule& rule, const SyntaxDefinition& definition);

// "(?i)" when insensitive, "(?U)" when minimal, then "\A(?:" pattern ")"; null when it does not
// compile.
std::shared_ptr<CompiledPattern> compile_rule_pattern(std::string_view pattern, bool insensitive, bool minimal);

// As compile_rule_pattern, the code (and its JIT-compiled copy, once a conversion has searched the
// pattern often enough) made once for the whole process and shared; for the patterns of fixed
// rules.
std::shared_ptr<CompiledPattern> shared_rule_pattern(std::string_view pattern, bool insensitive, bool minimal);

// Searches `pattern` anchored at the start of `subject`, spending the state's steps. Gives the
// length of the match and, when the pattern has groups, puts every group into `last_captures`.
std::optional<std::size_t> search_pattern(HighlightState& state, CompiledPattern& pattern, std::string_view subject);

const std::shared_ptr<const KeywordSet>& keyword_set_for(SyntaxRegistry& registry, const SyntaxRule& rule,
                                                         const SyntaxDefinition& definition);

// The definition's ASCII delimiter set, built on first use and kept in the registry.
const std::bitset<128>& delimiter_set(SyntaxRegistry& registry, const SyntaxDefinition& definition);
bool is_delimiter_above_ascii(const SyntaxDefinition& definition, char32_t c);
// Whether `c` is a delimiter of `definition`, whose ASCII delimiter set is `ascii`.
inline bool is_delimiter(const std::bitset<128>& ascii, const SyntaxDefinition& definition, char32_t c) {
    return c >= 128 ? is_delimiter_above_ascii(definition, c) : ascii[c];
}

// The length of a C escape (backslash and what follows) at the start of `text`.
std::optional<std::size_t> match_c_escape(std::string_view text);
// An optional "-", "0", "x" or "X", hexadecimal digits.
std::optional<std::size_t> match_hex_literal(std::string_view text);
// An optional "-", "0", octal digits.
std::optional<std::size_t> match_octal_literal(std::string_view text);

// `c` itself unless it is a decimal digit N; then the first character of capture N, or nothing.
std::optional<char32_t> capture_char(const std::vector<std::string>& captures, char32_t c);

// A letter, digit or other character that is Unicode alphabetic or numeric, or "_".
bool is_word_char(char32_t c) noexcept;

}  // namespace varne
