// Bracketed citation groups, "[see @doe, p. 33; also @roe]": one Inline::Citations whose
// citations each have a key, a prefix and a suffix, tried by the bracket closer after every link,
// reference and span form has failed. Also the citation key scanner that in-text citations share.
//
// Prefixes and suffixes are parsed again as inlines of their own. A group inside a prefix is
// then parsed again inside that parse, so nested groups would double the work with every level,
// and even one level re-reads everything below it. Two limits keep the whole within a small
// multiple of one plain parse:
// - a prefix or suffix is parsed as a citation part (at depth kCitationPartDepth or more), and a
//   group inside a citation part is formed only when its own prefixes and suffixes are empty:
//   "[see [@a] and @b]" keeps its inner group, "[see [@a, p. 1] and @b]" keeps "[@a, p. 1]"
//   as text in the prefix;
// - each attempt is charged the length of its bracket content, and three times more for what
//   stands inside brackets nested in it, against the parser's match_budget (the bracket
//   matcher's budget, 8 x length + 64), and may only go ahead while no more than the first
//   length + 64 bytes of that budget are spent (length, in a nested parse): disjoint groups never
//   come near that, groups nested in one another soon do.
// A group over a limit stays literal brackets.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/unicode.h"
#include "varne-readers/markdown/inline_parser.h"

namespace varne {

namespace {

// The depth at which prefixes and suffixes are parsed, whatever the depth of their group: parses
// this deep are citation parts. Half the nesting limit leaves room for inline notes on both sides.
constexpr std::uint32_t kCitationPartDepth = kMaxInlineNesting / 2;

bool is_white(char32_t c) noexcept { return unicode::is_white_space(c); }

bool is_key_character(std::optional<char32_t> c) noexcept { return c && (*c == U'_' || is_inline_alphanumeric(*c)); }

// Content inside nested brackets is charged this many times more: a prefix or suffix holding
// bracket pairs is what costs a second parse the most, and what real groups hardly ever hold.
constexpr std::uint64_t kNestedContentWeight = 3;

// Charges `bytes` of a group attempt; false, charging nothing, when they would take what has been
// spent of match_budget, by groups, bracket matching and TeX environments together, past the
// share groups may use.
bool charge_attempt(InlineParser& parser, std::uint64_t bytes) noexcept {
    const std::uint64_t length = parser.text.size();
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t initial = length > (kMax - 64) / 8 ? kMax : 8 * length + 64;
    const std::uint64_t allowance = parser.depth == 0 ? length + 64 : length;
    const std::uint64_t floor = initial - std::min(initial, allowance);
    if (parser.match_budget < floor || parser.match_budget - floor < bytes) return false;
    parser.match_budget -= bytes;
    count_work(bytes);
    return true;
}

// Steps over the constructs inside which ";" and "@" do not count: brackets (tracked in
// `depth`), backslash escapes and code spans. Works on bracket content ending at `end` in the
// parser's text; nothing when the character at `s` starts none of them.
class NestedScanner {
public:
    NestedScanner(InlineParser& parser, std::size_t end) : parser_(parser), text_(parser.text), end_(end) {}

    std::optional<std::size_t> step(std::size_t s, std::uint64_t& depth) {
        if (s >= end_ || (static_cast<unsigned char>(text_[s]) & 0xC0) == 0x80) return std::nullopt;
        switch (text_[s]) {
        case '[':
            ++depth;
            return s + 1;
        case ']':
            if (depth > 0) --depth;
            return s + 1;
        case '\\':
            if (s + 1 >= end_) return s + 1;
            return s + 1 + unicode::decode_utf8(text_.substr(0, end_), s + 1).length;
        case '`':
            return after_code(s);
        default:
            return std::nullopt;
        }
    }

private:
    // A run of n backticks ends at the next run of exactly n inside the content (found through
    // the parser's index of runs, so that unmatched runs of many lengths cost no rescans).
    std::size_t after_code(std::size_t s) {
        std::size_t run_end = s;
        while (run_end < end_ && text_[run_end] == '`') ++run_end;
        if (run_end == end_) return end_;
        const std::uint64_t n = run_end - s;
        build_code_span_index(parser_);
        const auto closer = next_code_run(parser_.code_span_index, n, run_end);
        if (closer && *closer + n <= end_) return static_cast<std::size_t>(*closer + n);
        return run_end;
    }

    InlineParser& parser_;
    std::string_view text_;
    std::size_t end_;
};

std::size_t next_character(std::string_view text, std::size_t pos) noexcept {
    return pos + unicode::decode_utf8(text, pos).length;
}

struct Segment {
    std::size_t begin;
    std::size_t end;
};

struct Cited {
    std::string_view prefix;  // trimmed; ends before "@", or before the "-" that suppresses the author
    std::string_view key;
    std::string_view suffix;  // from the key to the segment's end, trimmed at its end only
    bool suppress_author;
};

bool all_white(std::string_view text) noexcept { return unicode::trim_white_space_start(text).empty(); }

// Calls `visit` with every segment of the content [begin, end) in order (segments end at each
// ";" outside nested constructs) while it returns true; false when one did not. Counts into
// `nested_bytes`, when given, the bytes that stand inside nested brackets.
template <class Visit>
bool for_each_segment(std::string_view text, NestedScanner& scanner, std::size_t begin, std::size_t end,
                      std::uint64_t* nested_bytes, Visit&& visit) {
    std::uint64_t depth = 0;
    std::size_t segment_begin = begin;
    std::size_t i = begin;
    while (i < end) {
        const std::uint64_t depth_here = depth;
        std::size_t next = i;
        if (auto stepped = scanner.step(i, depth)) {
            next = *stepped;
        } else {
            if (text[i] == ';' && depth == 0) {
                if (!visit(Segment{segment_begin, i})) return false;
                segment_begin = i + 1;
            }
            next = next_character(text, i);
        }
        if (nested_bytes && depth_here > 0) *nested_bytes += next - i;
        i = next;
    }
    return visit(Segment{segment_begin, end});
}

// The key of one segment, or nothing.
std::optional<Cited> find_key(InlineParser& parser, NestedScanner& scanner, Segment segment) {
    std::string_view text = parser.text;
    std::uint64_t depth = 0;
    std::size_t i = segment.begin;
    while (i < segment.end) {
        if (auto next = scanner.step(i, depth)) {
            i = *next;
            continue;
        }
        if (depth == 0 && text[i] == '@') {
            if (auto key = scan_citation_key(text, i + 1); key && key->second <= segment.end) {
                std::size_t prefix_end = i;
                bool suppress_author = false;
                if (i > segment.begin && text[i - 1] == '-') {
                    const std::size_t dash = i - 1;
                    const std::optional<char32_t> before = character_before(text, dash);
                    if (dash == segment.begin || (before && is_white(*before))) {
                        suppress_author = true;
                        prefix_end = dash;
                    }
                }
                std::string_view prefix = text.substr(segment.begin, prefix_end - segment.begin);
                std::string_view suffix = text.substr(key->second, segment.end - key->second);
                return Cited{unicode::trim_white_space_end(unicode::trim_white_space_start(prefix)), key->first, unicode::trim_white_space_end(suffix),
                             suppress_author};
            }
        }
        i = next_character(text, i);
    }
    return std::nullopt;
}

// "[" + content + "]" as written: runs of white space become spaces (soft breaks when they hold a
// line feed), everything else text.
Inlines spell_group(std::string_view source) {
    Inlines out;
    std::size_t i = 0;
    while (i < source.size()) {
        const std::size_t start = i;
        const bool white = is_white(unicode::decode_utf8(source, i).code_point);
        bool line_feed = false;
        while (i < source.size()) {
            const unicode::Decoded d = unicode::decode_utf8(source, i);
            if (is_white(d.code_point) != white) break;
            line_feed = line_feed || d.code_point == U'\n';
            i += d.length;
        }
        if (!white) {
            out.emplace_back(Inline::Text{SmallString(source.substr(start, i - start))});
        } else if (line_feed) {
            out.emplace_back(Inline::SoftBreak{});
        } else {
            out.emplace_back(Inline::Space{});
        }
    }
    return out;
}

bool has_trigger(const InlineParser& parser, std::string_view part) noexcept {
    for (char c : part) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 128 && parser.triggers[b]) return true;
    }
    return false;
}

// What the parse of a part without a single trigger character gives: most prefixes and
// suffixes are words and punctuation ("see", ", p. 33"), and a whole parser for each would
// make a paragraph of citations several times dearer to read. Such a parse collects the part as
// one text, which finishing splits at its spaces, and only the bare-link pass can change that.
Inlines plain_part(const InlineParser& parser, std::string_view part) {
    InlineScratch inlines;
    const std::uint64_t hints_before = bare_address_hints();
    split_text_at_spaces(*inlines, part);
    if (parser.extensions.has(Extension::autolink_bare_uris) && bare_address_hints() != hints_before) {
        link_bare_uris(*inlines, parser.context.markdown_family != 0);
    }
    return take_exact(*inlines);
}

std::int32_t read_counter(const InlineContext& context) noexcept {
    return context.citation_counter ? *context.citation_counter : 0;
}

void set_counter(const InlineContext& context, std::int32_t value) noexcept {
    if (context.citation_counter) *context.citation_counter = value;
}

}  // namespace

std::optional<std::pair<std::string_view, std::size_t>> scan_citation_key(std::string_view text, std::size_t pos) {
    if (!is_key_character(character_at(text, pos))) return std::nullopt;
    std::size_t end = next_character(text, pos);
    while (end < text.size()) {
        const std::optional<char32_t> c = character_at(text, end);
        if (is_key_character(c)) {
            end = next_character(text, end);
            continue;
        }
        const char b = text[end];
        if ((b == '-' || b == '.' || b == '/' || b == ':') && is_key_character(character_at(text, end + 1))) {
            end = next_character(text, end + 1);
            continue;
        }
        break;
    }
    return std::pair<std::string_view, std::size_t>{text.substr(pos, end - pos), end};
}

bool parse_bracketed_citation(InlineParser& parser, std::size_t opener) {
    if (opener >= parser.pending.size() || parser.pos == 0) return false;
    const auto* bracket = parser.pending[opener].get_if<PendingItem::Delimiter>();
    if (!bracket || bracket->ch != '[') return false;
    std::string_view text = parser.text;
    const std::size_t begin = static_cast<std::size_t>(bracket->end);
    const std::size_t end = parser.pos - 1;  // the "]"
    if (end >= text.size() || text[end] != ']' || begin > end || begin == 0) return false;
    if (!charge_attempt(parser, end - begin)) return false;
    std::string_view content = text.substr(begin, end - begin);
    if (content.find('@') == std::string_view::npos) return false;

    // Three walks over the content, so that nothing is stored between them: the segments (each
    // must hold more than white space), their keys (each must have one), and the citations.
    NestedScanner scanner(parser, end);
    std::uint64_t nested_bytes = 0;
    const bool filled = for_each_segment(text, scanner, begin, end, &nested_bytes, [&](Segment segment) {
        return !all_white(text.substr(segment.begin, segment.end - segment.begin));
    });
    if (!charge_attempt(parser, kNestedContentWeight * nested_bytes) || !filled) return false;

    // In-text citations read inside the brackets are discarded with their items; numbering starts
    // again from where it stood at the "[".
    const std::int32_t mark = static_cast<std::int32_t>(
        std::min<std::uint32_t>(bracket->citation_mark, std::numeric_limits<std::int32_t>::max()));
    const bool image = bracket->is_image;
    set_counter(parser.context, mark);
    advance_citation_counter(parser.context);
    const std::int32_t counter_at_start = read_counter(parser.context);

    // Every key first, so that a segment without one fails the group before anything is parsed.
    std::size_t count = 0;
    bool has_parts = false;
    const bool keyed = for_each_segment(text, scanner, begin, end, nullptr, [&](Segment segment) {
        const std::optional<Cited> found = find_key(parser, scanner, segment);
        if (!found) return false;
        ++count;
        has_parts = has_parts || !found->prefix.empty() || !found->suffix.empty();
        return true;
    });
    if (!keyed || (has_parts && parser.depth >= kCitationPartDepth)) return false;

    // A stand-in for this parser that puts the parses of the parts at kCitationPartDepth or deeper.
    std::optional<InlineParser> part_parent;
    auto parse_part = [&](std::string_view part) -> std::optional<Inlines> {
        if (part.empty()) return Inlines{};
        if (!has_trigger(parser, part)) return plain_part(parser, part);
        if (!part_parent) {
            part_parent.emplace();
            part_parent->references = parser.references;
            part_parent->context = parser.context;
            part_parent->extensions = parser.extensions;
            part_parent->depth = std::max(parser.depth, kCitationPartDepth - 1);
        }
        return parse_nested_inlines(*part_parent, part);
    };
    std::vector<Citation> citations;
    citations.reserve(count);
    const bool parsed = for_each_segment(text, scanner, begin, end, nullptr, [&](Segment segment) {
        const Cited c = *find_key(parser, scanner, segment);
        std::optional<Inlines> prefix_inlines = parse_part(c.prefix);
        std::optional<Inlines> suffix_inlines = prefix_inlines ? parse_part(c.suffix) : std::nullopt;
        if (!suffix_inlines) return false;
        Citation citation;
        citation.id = SmallString(c.key);
        citation.prefix = std::move(*prefix_inlines);
        citation.suffix = std::move(*suffix_inlines);
        citation.mode = c.suppress_author ? CitationMode::NoAuthor : CitationMode::Normal;
        citations.push_back(std::move(citation));
        return true;
    });
    if (!parsed) {
        set_counter(parser.context, counter_at_start);
        return false;
    }
    const std::int32_t note_number = read_counter(parser.context);
    for (Citation& citation : citations) citation.note_number = note_number;

    Inlines spelled = spell_group(text.substr(begin - 1, end - begin + 2));
    take_pending_from(parser, opener);
    if (image) push_pending_text(parser, "!");
    push_pending_inline(parser, Inline(Inline::Citations{std::move(citations), std::move(spelled)}));
    return true;
}

}  // namespace varne
