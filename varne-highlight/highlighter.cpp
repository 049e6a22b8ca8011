// The context-stack tokenizer: runs the rules of the context on top of the stack over each line,
// applies their context switches and types every consumed piece by the definition's item datas.
#include "varne-highlight/highlighter.h"

#include <algorithm>
#include <limits>

#include "varne-core/unicode.h"
#include "varne-core/utf8.h"
#include "varne-core/work_meter.h"
#include "varne-highlight/highlight_engine.h"

namespace varne {

namespace {

// Stands in for a fallthrough switch that says "stay", which run_line treats as leaving the
// context by one level. It has no target, so resolve_cached is not reached through it.
const ContextSwitch kPopOne{1, std::nullopt};

// UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for them alone.
// In "é" (C3 A9) offset 0 is a boundary and offset 1 is not. Offsets at or past the end count as
// boundaries, so a match that reaches the end of the line passes.
bool on_char_boundary(std::string_view text, std::size_t offset) noexcept {
    return offset >= text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// The last character of a non-empty, well-formed text.
char32_t last_char(std::string_view text) noexcept {
    // An empty text would wrap this index around, so the caller checks for one first. For the
    // bytes 61 C3 A9 ("aé") the index steps back from 2 to 1, and the decode there gives U+00E9.
    std::size_t i = text.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return unicode::decode_utf8(text, i).code_point;
}

// The code with every ill-formed byte replaced by U+FFFD: the matchers and the pattern engine
// work on well-formed text only.
std::string well_formed_copy(std::string_view code) {
    std::string out;
    // U+FFFD takes three bytes, so each repaired byte grows the text by two; the 16 spare bytes
    // cover eight repairs before the string has to grow.
    out.reserve(code.size() + 16);
    for (std::size_t i = 0; i < code.size();) {
        auto d = unicode::decode_utf8(code, i);
        // A U+FFFD that really stands in the source decodes to the same code point but with length
        // 3, and is copied as it is. Only length 1 marks an ill-formed byte.
        if (d.code_point == unicode::kReplacementCharacter && d.length == 1)
            unicode::append_utf8(out, unicode::kReplacementCharacter);
        else
            out.append(code, i, d.length);
        i += d.length;
    }
    return out;
}

// The cache key is the address of the reference, not its contents, so `ref` must be an object that
// stays in place inside a definition, not a temporary copy. A failed resolution is stored too, as
// an empty optional, and is not tried again.
const std::optional<ResolvedContext>& resolve_cached(HighlightState& state, const ContextRef& ref,
                                                     const SyntaxDefinition& definition) {
    auto& resolutions = state.registry->resolutions;
    auto it = resolutions.find(&ref);
    if (it == resolutions.end()) it = resolutions.emplace(&ref, resolve_context_ref(*state.registry, ref, definition)).first;
    return it->second;
}

// The index can lie out of range: the bottom entry and a reference to a bare language both use
// context 0 without checking that the definition has one. Callers have to handle the null result.
const SyntaxContext* context_of(const ContextStackEntry& entry) noexcept {
    const auto& contexts = entry.definition->contexts;
    return entry.context_index < contexts.size() ? &contexts[entry.context_index] : nullptr;
}

// The unit of text that an unmatched position consumes: a run of spaces, a run of word characters
// when the position holds an ASCII letter or digit ("_" ends it), or one character.
RuleMatch default_unit(std::string_view line, std::size_t position) {
    auto first = unicode::decode_utf8(line, position);
    char32_t c = first.code_point;
    if (c == U' ') {
        // Only U+0020 forms a run here; a tab falls through to the single-character case below.
        std::size_t end = position;
        while (end < line.size() && line[end] == ' ') ++end;
        return {end - position, end - position};
    }
    // Setting bit 0x20 folds ASCII capitals onto small letters, so one range test covers both
    // cases.
    bool ascii_alnum = c < 0x80 && ((c >= U'0' && c <= U'9') || ((c | 0x20) >= U'a' && (c | 0x20) <= U'z'));
    if (!ascii_alnum) return {first.length, 1};
    // "foo_bar" is consumed in three steps: "foo" (3 bytes, 3 characters), then "_" alone, because
    // it is not alphanumeric, then "bar". Bytes and characters are counted apart because the
    // position is in bytes and the column in characters.
    std::size_t end = position;
    std::size_t chars = 0;
    while (end < line.size()) {
        auto d = unicode::decode_utf8(line, end);
        if (d.code_point == U'_' || !is_word_char(d.code_point)) break;
        end += d.length;
        ++chars;
    }
    return {end - position, chars};
}

void add_span(std::vector<TokenSpan>& spans, std::size_t begin, std::size_t end, TokenType type) {
    if (begin < end) spans.push_back({begin, end, type});
}

// Drops empty pieces and joins neighbours of one type into one token.
HighlightLine make_tokens(std::string_view line, const std::vector<TokenSpan>& spans) {
    // Works in two passes: the first counts the runs so that the vector is reserved at its exact
    // size, the second builds them. The spans must be in source order, since texts are appended as
    // they come. For example (0,2,Keyword), (2,3,Keyword), (3,5,Normal) gives two tokens of 3 and
    // 2 bytes.
    HighlightLine tokens;
    std::size_t count = 0;
    bool open = false;
    TokenType last = TokenType::Normal;
    for (const TokenSpan& span : spans) {
        if (span.begin >= span.end) continue;
        if (!open || span.type != last) ++count;
        open = true;
        last = span.type;
    }
    tokens.reserve(count);
    std::size_t i = 0;
    while (i < spans.size()) {
        if (spans[i].begin >= spans[i].end) {
            ++i;
            continue;
        }
        const TokenType type = spans[i].type;
        std::size_t last = i + 1;
        std::size_t length = spans[i].end - spans[i].begin;
        // Finds the end of the run and its total length before copying. Empty spans are stepped
        // over, so one lying between two spans of the same type does not split the token. This
        // `last` is an index and hides the outer variable of that name.
        for (; last < spans.size() && (spans[last].begin >= spans[last].end || spans[last].type == type); ++last)
            if (spans[last].begin < spans[last].end) length += spans[last].end - spans[last].begin;
        std::string text;
        text.reserve(length);
        for (; i < last; ++i)
            if (spans[i].begin < spans[i].end) text.append(line, spans[i].begin, spans[i].end - spans[i].begin);
        tokens.push_back({std::move(text), type});
    }
    return tokens;
}

// Used for lines reached after the steps ran out; an empty line still yields no tokens.
HighlightLine plain_line(std::string_view line) {
    HighlightLine tokens;
    if (!line.empty()) tokens.push_back({std::string(line), TokenType::Normal});
    return tokens;
}

// Reads state.line, so that has to be set first. The count is in characters, to be comparable with
// state.column in try_rule. On a blank line it covers the whole line and line_has_text stays
// false, which keeps first_non_space rules from matching there.
void measure_line_start(HighlightState& state) {
    state.line_has_text = false;
    state.leading_spaces = 0;
    for (std::size_t i = 0; i < state.line.size();) {
        auto d = unicode::decode_utf8(state.line, i);
        if (!unicode::is_white_space(d.code_point)) {
            state.line_has_text = true;
            break;
        }
        ++state.leading_spaces;
        i += d.length;
    }
    count_work(state.leading_spaces + 1);
}

void run_line_end_switches(HighlightState& state) {
    // One round per stack entry plus one is enough to unwind a chain of popping contexts, and it
    // bounds contexts whose line-end switches keep pushing one another.
    const std::size_t rounds = state.stack.size() + 1;
    for (std::size_t round = 0; round < rounds && !state.out_of_steps(); ++round) {
        state.spend(1);
        // Pointer and index are copied out because the switch below may pop this entry or
        // reallocate the stack.
        const SyntaxDefinition* definition = state.stack.back().definition;
        const std::size_t index = state.stack.back().context_index;
        if (index >= definition->contexts.size()) return;
        const ContextSwitch& change = definition->contexts[index].line_end_context;
        if (change.is_stay()) return;
        apply_context_switch(state, change, *definition);
        // The switch led back to the same context, as a pop at the bottom of the stack does, so
        // another round would only repeat it.
        if (state.stack.back().definition == definition && state.stack.back().context_index == index) return;
    }
}

// Tokenizes one line into `spans`; false when the block's steps ran out on it (the rest of the
// line is then one Normal piece).
bool run_line(HighlightState& state, std::string_view line, std::vector<TokenSpan>& spans) {
    state.line = line;
    state.position = 0;
    // At the start of a line the preceding character counts as a line feed. The context stack, in
    // contrast, carries over from the line before.
    state.previous_char = U'\n';
    state.range_ends.clear();

    {
        const ContextStackEntry& top = state.stack.back();
        const SyntaxContext* context = context_of(top);
        if (!context) {
            add_span(spans, 0, line.size(), TokenType::Normal);
            return true;
        }
        // The switches of the context the line starts in.
        const SyntaxDefinition& definition = *top.definition;
        // These references point into the definition, not into the stack, so they stay valid when
        // a switch pushes or pops entries. `top` does not have that guarantee and must not be used
        // after the first switch.
        const ContextSwitch& line_begin = context->line_begin_context;
        const std::optional<ContextSwitch>& line_empty = context->line_empty_context;
        // A continued line goes on counting columns and keeps the leading-space measure of the
        // line before it. The flag is used up here, so it holds for one line only.
        if (state.continuation) {
            state.continuation = false;
        } else {
            state.column = 0;
            measure_line_start(state);
            apply_context_switch(state, line_begin, definition);
        }
        if (!line.empty())
            apply_context_switch(state, line_begin, definition);
        else if (line_empty)
            apply_context_switch(state, *line_empty, definition);
    }

    // An iteration need not consume text: a look-ahead match or a fallthrough may only change the
    // stack. The iteration limit and the step budget are what end such loops. An empty line skips
    // the loop and gets just its line-start and line-end switches.
    for (std::uint64_t iteration = 1; state.position < line.size(); ++iteration) {
        if (state.out_of_steps()) {
            add_span(spans, state.position, line.size(), TokenType::Normal);
            return false;
        }
        state.spend(1);
        const SyntaxDefinition& definition = *state.stack.back().definition;
        const SyntaxContext* context = context_of(state.stack.back());
        if (!context) {
            add_span(spans, state.position, line.size(), TokenType::Normal);
            break;
        }
        bool matched = false;
        // The first rule that matches wins, so rule order matters. After a match the scan starts
        // again with the rules of whatever context is then on top.
        for (const SyntaxRule& rule : context->rules) {
            RuleResult result = try_rule(state, rule, definition, context->attribute, 0);
            if (result.outcome == RuleOutcome::NoMatch) continue;
            if (result.outcome == RuleOutcome::MatchedToken)
                add_span(spans, result.token.begin, result.token.end, result.token.type);
            matched = true;
            break;
        }
        if (!matched) {
            // Falling through consumes nothing; the next iteration tries the same position in the
            // new context.
            if (context->fallthrough) {
                const ContextSwitch& change =
                    context->fallthrough_context.is_stay() ? kPopOne : context->fallthrough_context;
                apply_context_switch(state, change, definition);
            } else {
                RuleMatch unit = default_unit(line, state.position);
                std::size_t begin = state.position;
                take_matched_text(state, unit.bytes, unit.chars);
                add_span(spans, begin, state.position, item_data_type(definition, context->attribute));
            }
        }
        if (state.position >= line.size()) break;
        // The limit gives the rest of the line one type, that of the context now on top, and the
        // line-end switches still run.
        if (iteration == kMaxRuleLoopIterations) {
            const SyntaxContext* top = context_of(state.stack.back());
            TokenType type =
                top ? item_data_type(*state.stack.back().definition, top->attribute) : TokenType::Normal;
            add_span(spans, state.position, line.size(), type);
            state.position = line.size();
            break;
        }
    }
    // The budget can also run out on the piece that completes the line. The spans then cover the
    // line, but its line-end switches are skipped.
    if (state.out_of_steps()) return false;

    // A continued line leaves its context on the stack, so the next line resumes in it.
    if (!state.continuation) run_line_end_switches(state);
    return true;
}

}  // namespace

// The budget stops at zero instead of wrapping around, which for an unsigned counter would turn an
// overspent budget into a huge one.
void HighlightState::spend(std::uint64_t steps) noexcept {
    count_work(steps);
    steps_left = steps >= steps_left ? 0 : steps_left - steps;
}

// An attribute that the definition does not list is typed Normal rather than treated as an error.
TokenType item_data_type(const SyntaxDefinition& definition, std::string_view attribute) {
    auto it = definition.item_datas.find(attribute);
    return it == definition.item_datas.end() ? TokenType::Normal : it->second;
}

// The returned text is clamped to the line, and is empty if either end would split a character.
// The position still advances by the full byte count, so it may pass the end of the line; run_line
// therefore compares with >=. An empty text leaves previous_char alone.
std::string_view take_matched_text(HighlightState& state, std::size_t bytes, std::size_t chars) {
    const std::string_view line = state.line;
    const std::size_t begin = std::min(state.position, line.size());
    const std::size_t end = std::min(begin + bytes, line.size());
    std::string_view text;
    if (on_char_boundary(line, begin) && on_char_boundary(line, end)) text = line.substr(begin, end - begin);
    if (bytes != 0 && !text.empty()) state.previous_char = last_char(text);
    state.position += bytes;
    state.column += chars;
    return text;
}

std::optional<ResolvedContext> resolve_context_ref(SyntaxRegistry& registry, const ContextRef& ref,
                                                   const SyntaxDefinition& definition) {
    auto find_named = [](const SyntaxDefinition& in, std::string_view name) -> std::optional<ResolvedContext> {
        const auto& contexts = in.contexts;
        for (std::size_t i = 0; i < contexts.size(); ++i)
            if (contexts[i].name == name) return ResolvedContext{&in, i};
        return std::nullopt;
    };
    // Without a language the name is looked up in the definition that holds the reference, which
    // for an included rule may differ from the one on top of the stack.
    if (!ref.language) return find_named(definition, ref.context ? std::string_view(*ref.context) : std::string_view());
    // The registry keeps what it found for the rest of the conversion.
    const DefinitionPtr target = find_language(registry, *ref.language);
    if (!target) return std::nullopt;
    // A language alone means its first context. Whether that exists is left to the code that uses
    // the index.
    if (!ref.context) return ResolvedContext{target.get(), 0};
    return find_named(*target, *ref.context);
}

// Pops come first, then the push, and the bottom entry stays however many pops are asked for: with
// three entries, five pops leave one. If the target cannot be resolved the pops still stand. The
// result is true only when a context was pushed, which try_rule needs to place the captures.
bool apply_context_switch(HighlightState& state, const ContextSwitch& change, const SyntaxDefinition& definition) {
    std::uint64_t pops = change.pops;
    while (pops > 0 && state.stack.size() > 1) {
        state.stack.pop_back();
        --pops;
    }
    if (!change.target) return false;
    const auto& resolved = resolve_cached(state, *change.target, definition);
    if (!resolved) return false;
    state.stack.push_back(ContextStackEntry{{}, resolved->definition, resolved->context_index});
    return true;
}

RuleResult try_rule(HighlightState& state, const SyntaxRule& rule, const SyntaxDefinition& definition,
                    std::string_view attribute, std::size_t depth) {
    // Running out of steps looks like a failed match; run_line notices the empty budget on its
    // next iteration.
    if (state.out_of_steps()) return {};
    state.spend(1);
    if (rule.column && *rule.column != state.column) return {};
    // Holds only at the first character that is not white space: in "  #if" that is column 2.
    if (rule.first_non_space && !(state.line_has_text && state.leading_spaces == state.column)) return {};

    if (rule.kind == RuleKind::IncludeRules) {
        // Contexts may include themselves or one another; the depth limit ends such cycles.
        if (depth > kMaxIncludeDepth) return {};
        const auto& resolved = resolve_cached(state, rule.include_target, definition);
        if (!resolved || resolved->context_index >= resolved->definition->contexts.size()) return {};
        // The registry keeps the definition alive, and its resolutions do not move.
        const SyntaxDefinition& target = *resolved->definition;
        const SyntaxContext& context = target.contexts[resolved->context_index];
        for (const SyntaxRule& included : context.rules) {
            // An included rule runs with its own definition and its own context's attribute, so
            // its names resolve where it was written.
            RuleResult result = try_rule(state, included, target, context.attribute, depth + 1);
            if (result.outcome == RuleOutcome::NoMatch) continue;
            // The including context's attribute replaces only Normal. If it maps to Comment, a
            // Normal token becomes Comment while a Keyword token stays Keyword.
            if (rule.include_attrib && result.outcome == RuleOutcome::MatchedToken &&
                result.token.type == TokenType::Normal)
                result.token.type = item_data_type(definition, attribute);
            return result;
        }
        return {};
    }

    // Saved before any text is taken, so that a look-ahead rule can be undone below.
    const std::size_t saved_position = state.position;
    const std::uint64_t saved_column = state.column;
    const char32_t saved_previous = state.previous_char;
    state.last_captures.clear();
    std::optional<RuleMatch> match = match_rule(state, rule, definition);
    if (!match) return {};
    // An empty regular expression match counts as no match, since it would switch contexts without
    // consuming anything. Look-ahead rules are exempt because they consume nothing by design.
    if (match->bytes == 0 && !rule.look_ahead && rule.kind == RuleKind::RegExpr) return {};

    TokenSpan token;
    token.begin = state.position;
    std::string_view text = take_matched_text(state, match->bytes, match->chars);
    token.end = token.begin + text.size();

    // Children are tried right after the parent's text, and the first match ends the search. It
    // only lengthens the token, while the type comes from the parent: a parent at 0–3 and a child
    // at 3–5 give one token 0–5. The child's own context switch has already been applied by then.
    for (const SyntaxRule& child : rule.children) {
        RuleResult result = try_rule(state, child, definition, attribute, depth);
        if (result.outcome == RuleOutcome::NoMatch) continue;
        if (result.outcome == RuleOutcome::MatchedToken) token.end = std::max(token.end, result.token.end);
        break;
    }
    token.type = rule.attribute ? item_data_type(definition, *rule.attribute) : item_data_type(definition, attribute);

    RuleResult result;
    // Look-ahead rewinds the text position but not the stack: the switch below still happens, and
    // the new context reads the same text again. No token is reported, as that would emit the text
    // twice.
    if (rule.look_ahead) {
        state.position = saved_position;
        state.column = saved_column;
        state.previous_char = saved_previous;
        result.outcome = RuleOutcome::Matched;
    } else if (token.end > token.begin) {
        result.outcome = RuleOutcome::MatchedToken;
        result.token = token;
    } else {
        result.outcome = RuleOutcome::Matched;
    }

    // The groups go to the context the rule enters. A rule that stays (or only pops) leaves the
    // captures of the context it returns to alone: overwriting them would lose, for instance, the
    // delimiter that a raw string or a bracketed comment waits for whenever a rule with groups
    // matches inside it.
    const bool pushed = apply_context_switch(state, rule.context, definition);
    if (!state.last_captures.empty()) {
        // The entry was just pushed with empty captures, so the swap hands the groups over without
        // copying them.
        if (pushed) std::swap(state.stack.back().captures, state.last_captures);
        state.last_captures.clear();
    }
    return result;
}

HighlightedLines highlight_with_definition(SyntaxRegistry& registry, const DefinitionPtr& definition,
                                           std::string_view code) {
    // Declared outside the condition because `code` becomes a view into it and is read until the
    // end of the function.
    std::string repaired;
    if (!is_valid_utf8(code)) {
        repaired = well_formed_copy(code);
        code = repaired;
    }

    // The engine's caches are keyed by the addresses of this definition's rules.
    registry.in_use.insert(definition);
    HighlightState state(registry);
    const std::uint64_t size = code.size();
    // The budget grows linearly with the code and is shared by all its lines. The division tests
    // for overflow beforehand, so a huge input gets the maximum instead of a small wrapped value.
    state.steps_left = size > (std::numeric_limits<std::uint64_t>::max() - kBlockStepBase) / kBlockStepsPerByte
                           ? std::numeric_limits<std::uint64_t>::max()
                           : kBlockStepBase + kBlockStepsPerByte * size;
    // The definition's first context is the bottom of the stack. Since apply_context_switch keeps
    // this entry, the calls to stack.back() have something to read.
    state.stack.push_back(ContextStackEntry{{}, definition.get(), 0});

    HighlightedLines lines;
    lines.reserve(static_cast<std::size_t>(std::count(code.begin(), code.end(), '\n')) + 1);
    std::vector<TokenSpan> spans;
    std::size_t start = 0;
    // A final line feed does not open another line: "a\n" gives one line, "a\n\nb" gives three
    // with an empty one in the middle, and empty code gives none.
    while (start < code.size()) {
        std::size_t newline = code.find('\n', start);
        std::size_t end = newline == std::string_view::npos ? code.size() : newline;
        std::string_view line = code.substr(start, end - start);
        // Once the budget is gone the remaining lines are still emitted, as plain text, so the
        // line count does not depend on it.
        if (state.out_of_steps()) {
            lines.push_back(plain_line(line));
        } else {
            // run_line appends to the vector, so the spans of the line before must go; clearing
            // keeps the capacity for reuse.
            spans.clear();
            run_line(state, line, spans);
            lines.push_back(make_tokens(line, spans));
        }
        if (newline == std::string_view::npos) break;
        start = newline + 1;
    }
    return lines;
}

// An empty optional means the language is unknown, which differs from the empty list of lines that
// empty code produces.
std::optional<HighlightedLines> highlight_code(SyntaxRegistry& registry, std::string_view language,
                                               std::string_view code) {
    DefinitionPtr definition = find_syntax(registry, language);
    if (!definition) return std::nullopt;
    return highlight_with_definition(registry, definition, code);
}

}  // namespace varne
