// The rule kinds of the tokenizer: literal, character, number and escape matchers, keyword lists
// with their delimiters, dynamic rules, and regular expressions on PCRE2.
//
// Patterns are compiled with PCRE2_UTF and PCRE2_UCP: "\w", "\d", "\s", "\b" and the POSIX classes
// follow Unicode properties, so "\w" takes letters and digits of every script as the word
// boundaries of the other rule kinds do. The subject of a search is the rest of the line, so "^"
// and "\A" match at the current position and look-behind sees nothing before it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-highlight/highlight_engine.h"
#include "varne-highlight/process_cache.h"

namespace varne {

// A fixed rule's pattern, compiled once for the process, and its JIT-compiled copy, made when a
// conversion first asks for it. Both are only read by searches, so threads share them.
class SharedPattern {
public:
    explicit SharedPattern(pcre2_code* code) : code(code) {}
    SharedPattern(const SharedPattern&) = delete;
    SharedPattern& operator=(const SharedPattern&) = delete;
    ~SharedPattern() {
        if (jit != code) pcre2_code_free(jit);
        pcre2_code_free(code);
    }

    // The JIT-compiled copy; the plain code when no copy could be made. The interpreter serves
    // whatever mode fails to compile.
    pcre2_code* jit_code() {
        std::call_once(jit_once, [this] {
            jit = pcre2_code_copy(code);
            if (jit == nullptr) {
                jit = code;
                return;
            }
            pcre2_jit_compile(jit, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD);
        });
        return jit;
    }

    pcre2_code* const code;

private:
    std::once_flag jit_once;
    pcre2_code* jit = nullptr;
};

// A compiled rule pattern, as one conversion searches with it: its own code, or the process's
// shared one. The JIT code takes over once this conversion has searched the pattern often enough
// to repay compiling it, counted per conversion, and not before, even when the process already
// has it: the JIT counts the backtracking limits differently from the interpreter, so which one a
// search runs on must not depend on other conversions.
class CompiledPattern {
public:
    explicit CompiledPattern(pcre2_code* own) : code(own), own_(own) { count_captures(); }
    explicit CompiledPattern(std::shared_ptr<SharedPattern> shared) : code(shared->code), shared_(std::move(shared)) {
        count_captures();
    }
    CompiledPattern(const CompiledPattern&) = delete;
    CompiledPattern& operator=(const CompiledPattern&) = delete;
    ~CompiledPattern() { pcre2_code_free(own_); }

    // Counts a search; from the jit_after-th on, `code` is the JIT-compiled one.
    void count_search(std::uint32_t jit_after) {
        if (jit_tried || ++searches < jit_after) return;
        jit_tried = true;
        if (shared_) {
            code = shared_->jit_code();
        } else {
            pcre2_jit_compile(own_, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD);
        }
    }

    pcre2_code* code;
    std::uint32_t capture_count = 0;

private:
    void count_captures() { pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &capture_count); }

    pcre2_code* own_ = nullptr;
    std::shared_ptr<SharedPattern> shared_;
    std::uint32_t searches = 0;
    bool jit_tried = false;
};

namespace {
// Memory a single search may use for backtracking (KiB).
constexpr std::uint32_t kRegexHeapLimitKiB = 32 * 1024;
}  // namespace

// The match data and limits that all of a conversion's searches share (one search runs at a time):
// the interpreter keeps its backtracking frames in the match data, so they are allocated once
// rather than once per pattern.
class MatchScratch {
public:
    MatchScratch() : context(pcre2_match_context_create(nullptr)) {
        if (!context) return;
        pcre2_set_heap_limit(context, kRegexHeapLimitKiB);
        pcre2_set_depth_limit(context, static_cast<std::uint32_t>(kRegexBacktrackLimit));
    }
    MatchScratch(const MatchScratch&) = delete;
    MatchScratch& operator=(const MatchScratch&) = delete;
    ~MatchScratch() {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
    }

    // Match data with room for `pairs` offset pairs; null when it cannot be allocated.
    pcre2_match_data* data_for(std::uint32_t pairs) {
        if (data && pairs <= capacity) return data;
        pcre2_match_data_free(data);
        data = pcre2_match_data_create(pairs, nullptr);
        capacity = data ? pairs : 0;
        return data;
    }

    pcre2_match_context* context;

private:
    pcre2_match_data* data = nullptr;
    std::uint32_t capacity = 0;
};

namespace {

// Searches before a pattern is JIT-compiled: compiling costs about as much as a few hundred
// interpreted searches of a typical rule pattern.
constexpr std::uint32_t kJitAfterSearches = 256;
// A search first runs under a small backtracking limit and is repeated under four times larger
// ones only when it hits it; each attempt is charged its limit. So the steps a block is charged
// bound the work its searches actually did (also for searches that end just under the final
// limit) and exceed it at most about fourfold, and the repeats add at most a third to the work.
constexpr std::uint64_t kSearchStages[] = {64, 256, 1'024, 4'096, 16'384, 65'536, 262'144, kRegexBacktrackLimit};

// A search first sees this many bytes of the rest of the line, in partial mode; only a search that
// runs into the end of what it sees is repeated on four times as much. So a search is charged for
// the text it may scan, and a pattern that scans the whole rest of the line at every position of a
// long line runs out of steps instead of taking time quadratic in the line.
constexpr std::size_t kFirstSearchWindow = 64;

// The default delimiters: space, line feed, tab and .():!+,-<=>%&*/;?[]^{|}~\ .
constexpr std::string_view kDefaultDelimiters = " \n\t.():!+,-<=>%&*/;?[]^{|}~\\";

// `wanted` bytes of `subject`, or all of it, extended to the end of a character.
std::size_t window_end(std::string_view subject, std::size_t wanted) {
    if (wanted >= subject.size()) return subject.size();
    while (wanted < subject.size() && (static_cast<unsigned char>(subject[wanted]) & 0xC0) == 0x80) ++wanted;
    return wanted;
}

std::string_view rest_of_line(const HighlightState& state) {
    return state.line.substr(std::min(state.position, state.line.size()));
}

char32_t current_char(const HighlightState& state) {
    std::string_view rest = rest_of_line(state);
    return rest.empty() ? U'\n' : unicode::decode_utf8(rest, 0).code_point;
}

bool word_boundary(char32_t a, char32_t b) noexcept {
    return is_word_char(a) != is_word_char(b);
}

bool is_ascii_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}
bool is_hex_digit(char c) noexcept {
    return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
bool is_octal_digit(char c) noexcept {
    return c >= '0' && c <= '7';
}

std::size_t count_chars(std::string_view text) noexcept {
    std::size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

bool char_in_text(char32_t c, std::string_view text) {
    if (c < 0x80) return text.find(static_cast<char>(c)) != std::string_view::npos;
    char encoded[4];
    std::size_t n = 0;
    if (c < 0x800) {
        encoded[n++] = static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        encoded[n++] = static_cast<char>(0xE0 | (c >> 12));
        encoded[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
        encoded[n++] = static_cast<char>(0xF0 | (c >> 18));
        encoded[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        encoded[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    encoded[n++] = static_cast<char>(0x80 | (c & 0x3F));
    return text.find(std::string_view(encoded, n)) != std::string_view::npos;
}

void append_lowercased(std::string& out, std::string_view text) { unicode::append_lowercase_text(out, text); }

// "%N" replaced by capture N (escaped for a pattern when `for_pattern`); see the rules for "%".
void substitute_captures(std::string& out, std::string_view text, const std::vector<std::string>& captures,
                         bool for_pattern) {
    constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}";
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '%' || i + 1 >= text.size() || !is_ascii_digit(text[i + 1])) {
            out.push_back(c);
            continue;
        }
        std::size_t n = static_cast<std::size_t>(text[i + 1] - '0');
        ++i;
        if (n >= captures.size()) continue;
        for (char k : captures[n]) {
            if (for_pattern && kSpecial.find(k) != std::string_view::npos) out.push_back('\\');
            out.push_back(k);
        }
    }
}

std::optional<RuleMatch> match_literal(HighlightState& state, std::string_view text, bool insensitive) {
    if (text.empty()) return std::nullopt;
    std::string_view rest = rest_of_line(state);
    if (!insensitive) {
        if (rest.substr(0, text.size()) != text) return std::nullopt;
        return RuleMatch{text.size(), count_chars(text)};
    }
    const std::size_t wanted = count_chars(text);
    std::size_t taken_bytes = 0;
    std::size_t taken_chars = 0;
    while (taken_chars < wanted && taken_bytes < rest.size()) {
        taken_bytes += unicode::decode_utf8(rest, taken_bytes).length;
        ++taken_chars;
    }
    state.scratch_a.clear();
    state.scratch_b.clear();
    append_lowercased(state.scratch_a, rest.substr(0, taken_bytes));
    append_lowercased(state.scratch_b, text);
    if (state.scratch_a != state.scratch_b) return std::nullopt;
    return RuleMatch{taken_bytes, taken_chars};
}

std::optional<std::size_t> match_decimal(std::string_view text) {
    std::size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    std::size_t digits = i;
    while (digits < text.size() && is_ascii_digit(text[digits])) ++digits;
    if (digits == i) return std::nullopt;
    return digits;
}

std::optional<std::size_t> match_float(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t int_digits = 0;
    while (i < text.size() && is_ascii_digit(text[i])) ++i, ++int_digits;
    bool point = false;
    std::size_t fraction_digits = 0;
    if (i < text.size() && text[i] == '.') {
        point = true;
        ++i;
        while (i < text.size() && is_ascii_digit(text[i])) ++i, ++fraction_digits;
    }
    bool exponent = false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        std::size_t k = j;
        while (k < text.size() && is_ascii_digit(text[k])) ++k;
        if (k > j) {
            exponent = true;
            i = k;
        }
    }
    bool ok = int_digits == 0 ? point && fraction_digits > 0
                              : (exponent && !point) || (point && (!exponent || fraction_digits > 0));
    if (!ok) return std::nullopt;
    if (i < text.size() && text[i] == '.') return std::nullopt;
    return i;
}

std::optional<RuleMatch> match_number(HighlightState& state, RuleKind kind) {
    if (!word_boundary(state.previous_char, current_char(state))) return std::nullopt;
    std::string_view rest = rest_of_line(state);
    std::optional<std::size_t> length;
    switch (kind) {
        case RuleKind::HlCHex: length = match_hex_literal(rest); break;
        case RuleKind::HlCOct: length = match_octal_literal(rest); break;
        case RuleKind::Int:
            length = match_hex_literal(rest);
            if (!length) length = match_octal_literal(rest);
            if (!length) length = match_decimal(rest);
            break;
        default: length = match_float(rest); break;
    }
    if (!length) return std::nullopt;
    return RuleMatch{*length, *length};  // ASCII only
}

// Where the first `c` at or after `from` lies in the line, npos when nowhere. Remembers the last
// answer per character: the position only moves forward, so an answer at or after a later start
// still holds, and "nowhere" holds for every later start.
std::size_t find_in_line(HighlightState& state, char32_t c, std::size_t from) {
    constexpr std::size_t npos = std::string_view::npos;
    HighlightState::RangeEnd* entry = nullptr;
    for (auto& candidate : state.range_ends)
        if (candidate.character == c) entry = &candidate;
    if (entry && from >= entry->from && (entry->found == npos || entry->found >= from)) return entry->found;
    if (!entry) entry = &state.range_ends.emplace_back();
    entry->character = c;
    entry->from = from;
    entry->found = npos;
    for (std::size_t i = from; i < state.line.size();) {
        auto d = unicode::decode_utf8(state.line, i);
        if (d.code_point == c) {
            entry->found = i;
            break;
        }
        i += d.length;
    }
    count_work(1);
    return entry->found;
}

std::optional<RuleMatch> match_regex(HighlightState& state, const SyntaxRule& rule) {
    std::string_view rest = rest_of_line(state);
    if (rule.text.size() >= 2 && rule.text[0] == '\\' && rule.text[1] == 'b' &&
        !word_boundary(state.previous_char, current_char(state)))
        return std::nullopt;

    CompiledPattern* pattern = nullptr;
    if (!rule.dynamic) {
        RuleCaches& cached = state.registry->rule_caches[&rule];
        if (!cached.pattern_filled) {
            cached.pattern = shared_rule_pattern(rule.text, rule.insensitive, rule.minimal);
            cached.pattern_filled = true;
        }
        pattern = cached.pattern.get();
    } else {
        const auto& captures = state.stack.back().captures;
        substitute_captures(state.scratch_dynamic, rule.text, captures, true);
        auto key = std::make_tuple(state.scratch_dynamic, rule.insensitive, rule.minimal);
        auto& patterns = state.registry->dynamic_patterns;
        auto it = patterns.find(key);
        if (it == patterns.end())
            it = patterns.emplace(std::move(key), compile_rule_pattern(state.scratch_dynamic, rule.insensitive, rule.minimal))
                     .first;
        pattern = it->second.get();
    }
    if (!pattern) return std::nullopt;
    auto length = search_pattern(state, *pattern, rest);
    if (!length) return std::nullopt;
    return RuleMatch{*length, count_chars(rest.substr(0, *length))};
}

std::optional<RuleMatch> match_keyword(HighlightState& state, const SyntaxRule& rule, const SyntaxDefinition& definition) {
    const std::bitset<128>& ascii_delimiters = delimiter_set(*state.registry, definition);
    if (!is_delimiter(ascii_delimiters, definition, state.previous_char)) return std::nullopt;
    std::string_view rest = rest_of_line(state);
    std::size_t end = 0;
    std::size_t chars = 0;
    while (end < rest.size()) {
        auto byte = static_cast<unsigned char>(rest[end]);
        if (byte < 0x80) {
            if (ascii_delimiters[byte]) break;
            ++end;
        } else {
            auto d = unicode::decode_utf8(rest, end);
            if (is_delimiter(ascii_delimiters, definition, d.code_point)) break;
            end += d.length;
        }
        ++chars;
    }
    if (end == 0) return std::nullopt;
    std::string_view word = rest.substr(0, end);
    const auto& set = keyword_set_for(*state.registry, rule, definition);
    if (set->case_sensitive) {
        if (!set->contains(word)) return std::nullopt;
    } else {
        state.scratch_a.clear();
        append_lowercased(state.scratch_a, word);
        if (!set->contains(state.scratch_a)) return std::nullopt;
    }
    return RuleMatch{end, chars};
}

void collect_keyword_words(SyntaxRegistry& registry, const SyntaxDefinition& definition, std::string_view list,
                           bool case_sensitive, KeywordSet& out,
                           std::set<std::pair<std::string, std::string>, std::less<>>& visited) {
    if (!visited.emplace(definition.name, std::string(list)).second) return;
    auto found = definition.keyword_lists.find(list);
    if (found != definition.keyword_lists.end()) {
        for (const std::string& word : found->second) {
            if (word.empty()) continue;
            if (case_sensitive) {
                out.add(word);
            } else {
                std::string lowered;
                append_lowercased(lowered, word);
                out.add(std::move(lowered));
            }
        }
    }
    for (const KeywordListInclude& include : definition.list_includes) {
        if (include.list != list) continue;
        if (include.language == definition.name) {
            collect_keyword_words(registry, definition, include.included_list, case_sensitive, out, visited);
        } else if (auto other = find_language(registry, include.language)) {
            collect_keyword_words(registry, *other, include.included_list, case_sensitive, out, visited);
        }
    }
}

}  // namespace

bool is_word_char(char32_t c) noexcept {
    if (c < 0x80)
        return c == U'_' || (c >= U'0' && c <= U'9') || ((c | 0x20) >= U'a' && (c | 0x20) <= U'z');
    return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

std::optional<char32_t> capture_char(const std::vector<std::string>& captures, char32_t c) {
    if (c < U'0' || c > U'9') return c;
    std::size_t n = c - U'0';
    if (n >= captures.size() || captures[n].empty()) return std::nullopt;
    return unicode::decode_utf8(captures[n], 0).code_point;
}

std::optional<std::size_t> match_c_escape(std::string_view text) {
    if (text.size() < 2 || text[0] != '\\') return std::nullopt;
    char c = text[1];
    if (c == '0') {
        std::size_t i = 2;
        while (i < text.size() && is_octal_digit(text[i])) ++i;
        return i;
    }
    if (c == 'x' || c == 'X') {
        std::size_t i = 2;
        while (i < text.size() && is_hex_digit(text[i])) ++i;
        if (i == 2) return std::nullopt;
        return i;
    }
    constexpr std::string_view kSimple = "abefnrtv\"'?\\";
    if (kSimple.find(c) != std::string_view::npos) return 2;
    return std::nullopt;
}

std::optional<std::size_t> match_hex_literal(std::string_view text) {
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    if (i + 1 >= text.size() || text[i] != '0' || (text[i + 1] != 'x' && text[i + 1] != 'X')) return std::nullopt;
    std::size_t start = i + 2;
    std::size_t end = start;
    while (end < text.size() && is_hex_digit(text[end])) ++end;
    if (end == start) return std::nullopt;
    return end;
}

std::optional<std::size_t> match_octal_literal(std::string_view text) {
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    if (i >= text.size() || text[i] != '0') return std::nullopt;
    std::size_t start = i + 1;
    std::size_t end = start;
    while (end < text.size() && is_octal_digit(text[end])) ++end;
    if (end == start) return std::nullopt;
    return end;
}

const std::bitset<128>& delimiter_set(SyntaxRegistry& registry, const SyntaxDefinition& definition) {
    const auto [it, added] = registry.delimiter_sets.try_emplace(&definition);
    if (added) {
        std::bitset<128>& set = it->second;
        for (char32_t c = 0; c < 128; ++c) {
            char k = static_cast<char>(c);
            bool weak = definition.weak_deliminator.find(k) != std::string::npos;
            bool listed = definition.additional_deliminator.find(k) != std::string::npos ||
                          kDefaultDelimiters.find(k) != std::string_view::npos;
            set[c] = !weak && listed;
        }
    }
    return it->second;
}

bool is_delimiter_above_ascii(const SyntaxDefinition& definition, char32_t c) {
    return !char_in_text(c, definition.weak_deliminator) && char_in_text(c, definition.additional_deliminator);
}

namespace {

// The keyword sets of the records the process keeps. A set depends on nothing but the stored
// definitions (its own and those whose lists it includes, which are records too), so every
// conversion would build the same one: it is built once and shared.
ProcessCache<std::pair<const SyntaxDefinition*, std::string>, std::shared_ptr<const KeywordSet>>& kept_keyword_sets() {
    static ProcessCache<std::pair<const SyntaxDefinition*, std::string>, std::shared_ptr<const KeywordSet>> sets;
    return sets;
}

std::shared_ptr<const KeywordSet> build_keyword_set(SyntaxRegistry& registry, const SyntaxDefinition& definition,
                                                    std::string_view list) {
    auto set = std::make_shared<KeywordSet>();
    set->case_sensitive = definition.case_sensitive;
    std::set<std::pair<std::string, std::string>, std::less<>> visited;
    collect_keyword_words(registry, definition, list, definition.case_sensitive, *set, visited);
    return set;
}

}  // namespace

const std::shared_ptr<const KeywordSet>& keyword_set_for(SyntaxRegistry& registry, const SyntaxRule& rule,
                                                         const SyntaxDefinition& definition) {
    std::shared_ptr<const KeywordSet>& cached = registry.rule_caches[&rule].keywords;
    if (cached) return cached;
    auto& by_list = registry.keyword_sets[definition.name];
    auto found = by_list.find(rule.text);
    if (found == by_list.end()) {
        auto build = [&] { return build_keyword_set(registry, definition, rule.text); };
        found = by_list
                    .emplace(rule.text, is_kept_record(definition)
                                            ? kept_keyword_sets().get({&definition, rule.text}, build)
                                            : build())
                    .first;
    }
    cached = found->second;
    return cached;
}

namespace {

pcre2_code* compile_code(std::string_view pattern, bool insensitive, bool minimal) {
    std::string full;
    full.reserve(pattern.size() + 16);
    if (insensitive) full += "(?i)";
    if (minimal) full += "(?U)";
    full += "\\A(?:";
    full += pattern;
    full += ')';
    int error = 0;
    PCRE2_SIZE offset = 0;
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(full.data()), full.size(),
                         PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED, &error, &offset, nullptr);
}

// The patterns of the definitions' fixed rules, compiled once for the process (null when a pattern
// does not compile). The rules of the stored definitions hold a bounded set of patterns; patterns
// filled in from a match are compiled per conversion instead.
ProcessCache<std::tuple<std::string, bool, bool>, std::shared_ptr<SharedPattern>>& shared_patterns() {
    static ProcessCache<std::tuple<std::string, bool, bool>, std::shared_ptr<SharedPattern>> patterns;
    return patterns;
}

}  // namespace

std::shared_ptr<CompiledPattern> compile_rule_pattern(std::string_view pattern, bool insensitive, bool minimal) {
    pcre2_code* code = compile_code(pattern, insensitive, minimal);
    if (!code) return nullptr;
    return std::make_shared<CompiledPattern>(code);
}

std::shared_ptr<CompiledPattern> shared_rule_pattern(std::string_view pattern, bool insensitive, bool minimal) {
    std::shared_ptr<SharedPattern> shared =
        shared_patterns().get(std::make_tuple(std::string(pattern), insensitive, minimal), [&] {
            pcre2_code* code = compile_code(pattern, insensitive, minimal);
            return code ? std::make_shared<SharedPattern>(code) : nullptr;
        });
    if (!shared) return nullptr;
    return std::make_shared<CompiledPattern>(std::move(shared));
}

std::optional<std::size_t> search_pattern(HighlightState& state, CompiledPattern& pattern, std::string_view subject) {
    pattern.count_search(kJitAfterSearches);
    if (!state.registry->match_scratch) state.registry->match_scratch = std::make_shared<MatchScratch>();
    MatchScratch& scratch = *state.registry->match_scratch;
    pcre2_match_data* match_data = scratch.data_for(pattern.capture_count + 1);
    if (!match_data || !scratch.context) return std::nullopt;
    const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data());
    std::size_t stage = 0;
    std::size_t window = window_end(subject, kFirstSearchWindow);
    int rc = PCRE2_ERROR_MATCHLIMIT;
    for (;;) {
        if (state.out_of_steps()) return std::nullopt;
        const std::uint64_t limit = std::min(kSearchStages[stage], state.steps_left);
        const bool partial = window < subject.size();
        pcre2_set_match_limit(scratch.context, static_cast<std::uint32_t>(limit));
        std::uint32_t options = PCRE2_NO_UTF_CHECK | (partial ? PCRE2_PARTIAL_HARD : 0);
        rc = pcre2_match(pattern.code, data, window, 0, options, match_data, scratch.context);
        // The JIT's own stack is small; a pattern that needs more runs in the interpreter, whose
        // frames live on the heap under the heap limit.
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
            rc = pcre2_match(pattern.code, data, window, 0, options | PCRE2_NO_JIT, match_data, scratch.context);
        state.spend(limit + window);
        if (rc == PCRE2_ERROR_MATCHLIMIT) {
            if (limit < kSearchStages[stage] || ++stage == std::size(kSearchStages)) return std::nullopt;
        } else if (rc == PCRE2_ERROR_PARTIAL) {
            window = window_end(subject, window * 4);
        } else {
            break;
        }
    }
    if (rc <= 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data);
    if (ovector[0] != 0 || ovector[1] < ovector[0] || ovector[1] > window) return std::nullopt;
    if (pattern.capture_count > 0) {
        state.last_captures.resize(pattern.capture_count + 1);
        for (std::uint32_t g = 0; g <= pattern.capture_count; ++g) {
            std::string& capture = state.last_captures[g];
            PCRE2_SIZE begin = ovector[2 * g];
            PCRE2_SIZE end = ovector[2 * g + 1];
            if (begin == PCRE2_UNSET || end < begin || end > window)
                capture.clear();
            else
                capture.assign(subject.data() + begin, end - begin);
        }
    }
    return ovector[1];
}

std::optional<RuleMatch> match_rule(HighlightState& state, const SyntaxRule& rule, const SyntaxDefinition& definition) {
    std::string_view rest = rest_of_line(state);
    const auto& captures = state.stack.back().captures;
    switch (rule.kind) {
        case RuleKind::DetectChar: {
            if (rest.empty()) return std::nullopt;
            auto wanted = rule.dynamic ? capture_char(captures, rule.character) : std::optional<char32_t>(rule.character);
            if (!wanted) return std::nullopt;
            auto d = unicode::decode_utf8(rest, 0);
            if (d.code_point != *wanted) return std::nullopt;
            return RuleMatch{d.length, 1};
        }
        case RuleKind::Detect2Chars: {
            auto first = rule.dynamic ? capture_char(captures, rule.character) : std::optional<char32_t>(rule.character);
            auto second =
                rule.dynamic ? capture_char(captures, rule.character1) : std::optional<char32_t>(rule.character1);
            if (!first || !second || rest.empty()) return std::nullopt;
            auto a = unicode::decode_utf8(rest, 0);
            if (a.code_point != *first || a.length >= rest.size()) return std::nullopt;
            auto b = unicode::decode_utf8(rest, a.length);
            if (b.code_point != *second) return std::nullopt;
            return RuleMatch{a.length + b.length, 2};
        }
        case RuleKind::AnyChar: {
            if (rest.empty()) return std::nullopt;
            auto d = unicode::decode_utf8(rest, 0);
            if (!char_in_text(d.code_point, rule.text)) return std::nullopt;
            return RuleMatch{d.length, 1};
        }
        case RuleKind::StringDetect: {
            if (!rule.dynamic) return match_literal(state, rule.text, rule.insensitive);
            substitute_captures(state.scratch_dynamic, rule.text, captures, false);
            return match_literal(state, state.scratch_dynamic, rule.insensitive);
        }
        case RuleKind::WordDetect: {
            auto match = match_literal(state, rule.text, rule.insensitive);
            if (!match) return std::nullopt;
            std::string_view matched = rest.substr(0, match->bytes);
            if (!word_boundary(state.previous_char, unicode::decode_utf8(matched, 0).code_point)) return std::nullopt;
            std::size_t last = matched.size() - 1;
            while (last > 0 && (static_cast<unsigned char>(matched[last]) & 0xC0) == 0x80) --last;
            char32_t after = match->bytes < rest.size() ? unicode::decode_utf8(rest, match->bytes).code_point : U'\n';
            if (!word_boundary(unicode::decode_utf8(matched, last).code_point, after)) return std::nullopt;
            return match;
        }
        case RuleKind::RegExpr: return match_regex(state, rule);
        case RuleKind::Keyword: return match_keyword(state, rule, definition);
        case RuleKind::Int:
        case RuleKind::Float:
        case RuleKind::HlCOct:
        case RuleKind::HlCHex: return match_number(state, rule.kind);
        case RuleKind::HlCStringChar: {
            auto length = match_c_escape(rest);
            if (!length) return std::nullopt;
            return RuleMatch{*length, *length};
        }
        case RuleKind::HlCChar: {
            if (rest.size() < 3 || rest[0] != '\'') return std::nullopt;
            std::size_t i = 1;
            std::size_t chars = 1;
            if (auto escape = match_c_escape(rest.substr(1))) {
                i += *escape;
                chars += *escape;
            } else {
                auto d = unicode::decode_utf8(rest, 1);
                if (d.code_point == U'\'' || d.code_point == U'\\') return std::nullopt;
                i += d.length;
                chars += 1;
            }
            if (i >= rest.size() || rest[i] != '\'') return std::nullopt;
            return RuleMatch{i + 1, chars + 1};
        }
        case RuleKind::RangeDetect: {
            if (rest.empty()) return std::nullopt;
            auto open = unicode::decode_utf8(rest, 0);
            if (open.code_point != rule.character) return std::nullopt;
            std::size_t close = find_in_line(state, rule.character1, state.position + open.length);
            if (close == std::string_view::npos) return std::nullopt;
            std::size_t end = close + unicode::decode_utf8(state.line, close).length;
            std::size_t bytes = end - state.position;
            return RuleMatch{bytes, count_chars(rest.substr(0, bytes))};
        }
        case RuleKind::DetectSpaces: {
            std::size_t i = 0;
            while (i < rest.size() &&
                   (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\n' || rest[i] == '\f' || rest[i] == '\r'))
                ++i;
            if (i == 0) return std::nullopt;
            return RuleMatch{i, i};
        }
        case RuleKind::DetectIdentifier: {
            auto ident_start = [](char c) { return c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); };
            if (rest.empty() || !ident_start(rest[0])) return std::nullopt;
            std::size_t i = 1;
            while (i < rest.size() && (ident_start(rest[i]) || is_ascii_digit(rest[i]))) ++i;
            return RuleMatch{i, i};
        }
        case RuleKind::LineContinue: {
            if (rest.empty()) return std::nullopt;
            auto d = unicode::decode_utf8(rest, 0);
            if (d.code_point != rule.character || d.length != rest.size()) return std::nullopt;
            state.continuation = true;
            return RuleMatch{d.length, 1};
        }
        case RuleKind::IncludeRules: return std::nullopt;  // resolved by the engine
    }
    return std::nullopt;
}

}  // namespace varne
