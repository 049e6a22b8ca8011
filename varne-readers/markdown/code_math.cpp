// Constructs whose content is taken literally: code spans (with raw and code attributes), TeX
// math between dollar signs or backslash delimiters, and raw TeX commands. Each either pushes one
// finished element and moves the parser past it, or declines and leaves the parser untouched.
//
// Every search for a closing delimiter goes through a per-text memory of its last answer: a
// thousand unclosed "$x" or "\(" in one paragraph would otherwise each read to the end of it.
#include <algorithm>
#include <optional>
#include <string_view>

#include "varne-core/ascii.h"
#include "varne-core/unicode.h"
#include "varne-readers/markdown/inline_parser.h"

namespace varne {

void build_code_span_index(InlineParser& parser) {
    CodeSpanIndex& index = parser.code_span_index;
    if (index.built) return;
    index.built = true;
    std::string_view text = parser.text;
    count_work(text.size());
    std::size_t i = 0;
    bool sorted = true;
    // A text with code holds a few runs: room for them at once rather than growth by one.
    index.runs.reserve(8);
    while ((i = text.find('`', i)) != std::string_view::npos) {
        const std::size_t start = i;
        while (i < text.size() && text[i] == '`') ++i;
        const std::uint64_t length = i - start;
        sorted = sorted && (index.runs.empty() || index.runs.back().first <= length);
        index.runs.emplace_back(length, start);
    }
    if (!sorted) std::sort(index.runs.begin(), index.runs.end());
}

std::optional<std::uint64_t> next_code_run(const CodeSpanIndex& index, std::uint64_t length, std::uint64_t from) {
    const auto it = std::lower_bound(index.runs.begin(), index.runs.end(), std::pair<std::uint64_t, std::uint64_t>{length, from});
    if (it == index.runs.end() || it->first != length) return std::nullopt;
    return it->second;
}

namespace {

// The code spans of the text (see CodeSpanIndex::spans), built on first use.
const NodeList<std::pair<std::uint64_t, std::uint64_t>>& code_spans_of(InlineParser& parser) {
    build_code_span_index(parser);
    CodeSpanIndex& index = parser.code_span_index;
    if (index.spans_built) return index.spans;
    index.spans_built = true;
    std::string_view text = parser.text;
    std::size_t i = 0;
    std::size_t outside = 0;  // where the text outside the spans found so far begins
    while ((i = text.find('`', i)) != std::string_view::npos) {
        std::size_t start = i;
        while (i < text.size() && text[i] == '`') ++i;
        // A backslash before the run (outside code) escapes its first backtick.
        std::size_t backslashes = 0;
        while (start - backslashes > outside && text[start - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 1) ++start;
        if (start == i) continue;
        const auto closer = next_code_run(index, i - start, i);
        if (!closer) continue;
        i = static_cast<std::size_t>(*closer) + (i - start);
        index.spans.emplace_back(start, i);
        outside = i;
    }
    return index.spans;
}

}  // namespace

namespace {

// Slots of the look-ahead memory, one per kind of search.
enum : std::size_t {
    kSlotInlineDollar = 0,
    kSlotDisplayDollar = 1,
    kSlotSingleParen = 2,
    kSlotSingleBracket = 3,
    kSlotDoubleParen = 4,
    kSlotDoubleBracket = 5,
};

bool is_space_or_tab(char c) noexcept { return c == ' ' || c == '\t'; }

bool is_white(std::optional<char32_t> c) noexcept { return c && unicode::is_white_space(*c); }

// --- finders (see find_forward_memoized) ---

// The first "$" that a backslash does not skip.
std::optional<std::size_t> find_inline_dollar(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size();) {
        const char c = text[i];
        if (c == '$') return i;
        i += c == '\\' ? 2 : 1;
    }
    return std::nullopt;
}

std::optional<std::size_t> find_substring(std::string_view text, std::size_t from, std::string_view needle) {
    if (from > text.size()) return std::nullopt;
    const std::size_t found = text.find(needle, from);
    if (found == std::string_view::npos) return std::nullopt;
    return found;
}

std::optional<std::size_t> find_dollar_pair(std::string_view text, std::size_t from) {
    return find_substring(text, from, "$$");
}

// A backslash followed by the closer; a backslash that begins none skips the character after it.
template <char Closer>
std::optional<std::size_t> find_single_closer(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size();) {
        if (text[i] != '\\') {
            ++i;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == Closer) return i;
        i += 2;
    }
    return std::nullopt;
}

std::optional<std::size_t> find_double_paren(std::string_view text, std::size_t from) {
    return find_substring(text, from, "\\\\)");
}

std::optional<std::size_t> find_double_bracket(std::string_view text, std::size_t from) {
    return find_substring(text, from, "\\\\]");
}

// The first closer that `find` finds at or after `from` outside every code span: code spans bind
// tighter than math, so a "$$" or "$" written inside one closes nothing, and the search goes on
// after it. The answer holds for every later search that starts between `from` and it (the
// finders' own memory holds the same way), so it is remembered too.
std::optional<std::size_t> find_closer_outside_code(InlineParser& parser, std::size_t slot, std::size_t from,
                                                    ForwardFinder find, CodeSpanIndex::Search& memo) {
    const auto& spans = code_spans_of(parser);
    if (memo.valid && from >= memo.from && (!memo.found || from <= *memo.found)) return memo.found;
    std::optional<std::size_t> found;
    std::size_t q = from;
    while ((found = find_forward_memoized(parser, slot, q, find))) {
        const auto after = std::upper_bound(spans.begin(), spans.end(), *found,
                                            [](std::size_t pos, const auto& span) { return pos < span.first; });
        if (after == spans.begin() || std::prev(after)->second <= *found) break;
        q = static_cast<std::size_t>(std::prev(after)->second);
    }
    memo.valid = true;
    memo.from = from;
    memo.found = found;
    return found;
}

void push_math(InlineParser& parser, MathKind kind, std::string_view content) {
    push_pending_inline(parser, Inline(Inline::Math{kind, SmallString(content)}));
}

// "{=format}" at parser.pos: the format name and the position after "}".
std::optional<std::pair<std::string_view, std::size_t>> raw_attribute(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || text[pos] != '{') return std::nullopt;
    std::size_t i = pos + 1;
    while (i < text.size() && is_space_or_tab(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') return std::nullopt;
    const std::size_t name_start = ++i;
    while (i < text.size() && (is_ascii_letter(text[i]) || is_ascii_digit(text[i]) || text[i] == '-' || text[i] == '_'))
        ++i;
    if (i == name_start) return std::nullopt;
    std::string_view name = text.substr(name_start, i - name_start);
    while (i < text.size() && is_space_or_tab(text[i])) ++i;
    if (i >= text.size() || text[i] != '}') return std::nullopt;
    return std::pair<std::string_view, std::size_t>{name, i + 1};
}

}  // namespace

SmallString normalize_code_span(std::string_view content, bool markdown_family) {
    if (content.find('\n') == std::string_view::npos) {
        // Most spans lie on one line: trimmed where they stand, and copied once.
        if (markdown_family) return SmallString(unicode::trim_white_space(content));
        if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
            content.find_first_not_of(' ') != std::string_view::npos)
            return SmallString(content.substr(1, content.size() - 2));
        return SmallString(content);
    }
    SmallString out(content);
    std::replace(out.begin(), out.end(), '\n', ' ');
    std::string_view view = out.view();
    if (markdown_family) {
        std::string_view trimmed = unicode::trim_white_space(view);
        if (trimmed.size() != view.size()) return SmallString(trimmed);
    } else if (view.size() >= 2 && view.front() == ' ' && view.back() == ' ' &&
               view.find_first_not_of(' ') != std::string_view::npos) {
        return SmallString(view.substr(1, view.size() - 2));
    }
    return out;
}

namespace {

// The start of the run of exactly `length` backticks that closes a span opened by the run ending
// at `from`, or nothing. A text with a few spans is searched directly, each search from its
// opener to its closer; once direct searches have read as many bytes as the text holds, the
// index of every run answers, so that many openers without closers stay linear.
std::optional<std::uint64_t> find_code_closer(InlineParser& parser, std::size_t length, std::size_t from) {
    CodeSpanIndex& index = parser.code_span_index;
    std::string_view text = parser.text;
    if (!index.built && index.direct_scanned < text.size()) {
        std::size_t i = from;
        std::optional<std::uint64_t> closer;
        while (i < text.size()) {
            const std::size_t run = text.find('`', i);
            if (run == std::string_view::npos) {
                i = text.size();
                break;
            }
            std::size_t end = run + 1;
            while (end < text.size() && text[end] == '`') ++end;
            i = end;
            if (end - run == length) {
                closer = run;
                break;
            }
        }
        count_work(i - from);
        index.direct_scanned += i - from;
        return closer;
    }
    build_code_span_index(parser);
    return next_code_run(index, length, from);
}

}  // namespace

void parse_code_span(InlineParser& parser) {
    std::string_view text = parser.text;
    const std::size_t start = parser.pos;
    std::size_t p = start;
    while (p < text.size() && text[p] == '`') ++p;
    count_work(p - start);
    const std::size_t n = p - start;
    parser.pos = p;

    const std::optional<std::uint64_t> closer = find_code_closer(parser, n, p);
    if (!closer) {
        push_pending_text(parser, text.substr(start, n));
        return;
    }
    std::string_view content = text.substr(p, *closer - p);
    parser.pos = *closer + n;
    const bool markdown_family = parser.context.markdown_family != 0;

    if (has(parser, Extension::raw_attribute)) {
        if (auto format = raw_attribute(text, parser.pos)) {
            push_pending_inline(parser, Inline(Inline::Raw{SmallString(format->first),
                                                           normalize_code_span(content, markdown_family)}));
            parser.pos = format->second;
            return;
        }
    }
    Attr attr;
    if (has(parser, Extension::inline_code_attributes) || has(parser, Extension::attributes)) {
        if (auto attributes = parse_trailing_attributes(parser)) {
            attr = std::move(attributes->first);
            parser.pos = attributes->second;
        }
    }
    push_pending_inline(parser,
                        Inline(Inline::Code{Box<Attr>(std::move(attr)), normalize_code_span(content, markdown_family)}));
}

bool parse_dollar_math(InlineParser& parser) {
    std::string_view text = parser.text;
    const std::size_t pos = parser.pos;
    if (pos >= text.size() || text[pos] != '$') return false;

    if (pos + 1 < text.size() && text[pos + 1] == '$') {
        const auto close = find_closer_outside_code(parser, kSlotDisplayDollar, pos + 2, find_dollar_pair,
                                                    parser.code_span_index.display_closer);
        if (!close) return false;
        push_math(parser, MathKind::Display, text.substr(pos + 2, *close - pos - 2));
        parser.pos = *close + 2;
        return true;
    }

    const std::optional<char32_t> next = character_at(text, pos + 1);
    if (!next || unicode::is_white_space(*next)) return false;
    const auto close = find_closer_outside_code(parser, kSlotInlineDollar, pos + 1, find_inline_dollar,
                                                parser.code_span_index.inline_closer);
    if (!close) return false;
    // A closer after white space, or before a digit, is more likely a price than a formula.
    if (is_white(character_before(text, *close))) return false;
    if (*close + 1 < text.size() && is_ascii_digit(text[*close + 1])) return false;
    push_math(parser, MathKind::Inline, text.substr(pos + 1, *close - pos - 1));
    parser.pos = *close + 1;
    return true;
}

bool parse_backslash_math(InlineParser& parser, int backslashes) {
    if (backslashes != 1 && backslashes != 2) return false;
    std::string_view text = parser.text;
    const std::size_t n = static_cast<std::size_t>(backslashes);
    const std::size_t p = parser.pos + n;
    if (p >= text.size()) return false;
    const bool display = text[p] == '[';
    if (!display && text[p] != '(') return false;

    std::optional<std::size_t> close;
    if (n == 1) {
        close = display ? find_forward_memoized(parser, kSlotSingleBracket, p + 1, find_single_closer<']'>)
                        : find_forward_memoized(parser, kSlotSingleParen, p + 1, find_single_closer<')'>);
    } else {
        close = display ? find_forward_memoized(parser, kSlotDoubleBracket, p + 1, find_double_bracket)
                        : find_forward_memoized(parser, kSlotDoubleParen, p + 1, find_double_paren);
    }
    if (!close || *close == p + 1) return false;
    std::string_view content = text.substr(p + 1, *close - p - 1);
    if (!display) content = unicode::trim_white_space(content);
    push_math(parser, display ? MathKind::Display : MathKind::Inline, content);
    parser.pos = *close + n + 1;
    return true;
}

bool parse_raw_tex_command(InlineParser& parser) {
    std::string_view text = parser.text;
    const std::size_t start = parser.pos;
    const std::size_t name_start = start + 1;
    if (name_start >= text.size() || text[start] != '\\' || !is_ascii_letter(text[name_start])) return false;
    std::size_t e = name_start;
    bool has_digit = false;
    while (e < text.size() && (is_ascii_letter(text[e]) || is_ascii_digit(text[e]))) {
        has_digit = has_digit || is_ascii_digit(text[e]);
        ++e;
    }
    std::string_view name = text.substr(name_start, e - name_start);
    if (name == "end") return false;
    if (name == "begin") return parse_tex_environment(parser, e);

    bool took_argument = false;
    while (e < text.size() && (text[e] == '[' || text[e] == '{')) {
        const char open = text[e];
        const auto after = find_matching_bracket(parser, e, open, open == '[' ? ']' : '}');
        if (!after) {
            if (open == '{') return false;
            break;
        }
        e = *after;
        took_argument = true;
    }
    if (!took_argument && !has_digit) {
        while (e < text.size() && is_space_or_tab(text[e])) ++e;
    }
    push_pending_inline(parser, Inline(Inline::Raw{SmallString("tex"), SmallString(text.substr(start, e - start))}));
    parser.pos = e;
    return true;
}

}  // namespace varne
