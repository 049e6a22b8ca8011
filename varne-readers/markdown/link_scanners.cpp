/*
 * Scans the parts of Markdown links out of raw text: character references, labels, destinations,
 * titles, the parenthesised tail of an inline link and complete reference definitions. A scanner
 * takes the text and a byte position and gives back what it matched with the position after it, or
 * nothing, so the larger scanners chain the smaller ones by position. Escapes and references stay
 * undecoded while positions matter; unescape_markdown_text runs on the pieces once their bounds
 * are known. An optional LinkScanCache carries results between calls on views of one buffer, so
 * repeated openers need not read the same stretch again. The scanning loops report the bytes they
 * pass to count_work.
 */
#include "varne-readers/markdown/link_scanners.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "varne-core/ascii.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"

namespace varne {
namespace {

// A direct scan of a bare destination gives up after this many bytes and lets the cache index
// the stretch instead; short destinations, the common case, never touch the cache's tables.
constexpr std::size_t kDirectScanBudget = 256;

// The position holds the first byte of a character.
bool starts_character(std::string_view text, std::size_t pos) noexcept {
    // The bound is tested first, so a true result also tells the caller that text[pos] may be
    // read.
    return pos < text.size() && !is_continuation_byte(text[pos]);
}

// Needs i below text.size(). A backslash as the last byte, or before anything but ASCII
// punctuation, is no escape; so a caller that steps by two after a true result never passes the
// end of the text.
bool is_escape_at(std::string_view text, std::size_t i) noexcept {
    return text[i] == '\\' && i + 1 < text.size() && is_ascii_punctuation_byte(text[i + 1]);
}

bool is_space_or_tab(char c) noexcept { return c == ' ' || c == '\t'; }

std::size_t skip_spaces_tabs(std::string_view text, std::size_t i) noexcept {
    const std::size_t from = i;
    while (i < text.size() && is_space_or_tab(text[i])) ++i;
    count_work(i - from);
    return i;
}

// Passes any number of line feeds, blank lines included, but stops at a carriage return.
std::size_t skip_spaces_tabs_lfs(std::string_view text, std::size_t i) noexcept {
    const std::size_t from = i;
    while (i < text.size() && (is_space_or_tab(text[i]) || text[i] == '\n')) ++i;
    count_work(i - from);
    return i;
}

bool is_title_opener(char c) noexcept { return c == '"' || c == '\'' || c == '('; }

char title_closer(char opener) noexcept { return opener == '(' ? ')' : opener; }

// Index of the closer's memo in the cache. Each kind needs its own, because a start inside a
// quoted stretch has a different next closer for each of the three characters.
int closer_slot(char closer) noexcept { return closer == '"' ? 0 : closer == '\'' ? 1 : 2; }

// Bytes that end a bare destination: space and below, DEL, and the C1 controls (C2 80-C2 9F).
bool is_bare_stop(std::string_view text, std::size_t i) noexcept {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c == 0x7F) return true;
    // A C1 control is reported at its lead byte, so the destination ends before the whole
    // character and is not cut in the middle of it. A C2 followed by any other byte is ordinary
    // text.
    if (c == 0xC2 && i + 1 < text.size()) {
        unsigned char d = static_cast<unsigned char>(text[i + 1]);
        return d >= 0x80 && d <= 0x9F;
    }
    return false;
}

// Binds the cache to the buffer that `text` is a view of (all views of one buffer share its end).
void bind_cache(LinkScanCache& cache, std::string_view text) {
    // The end pointer stands for the buffer: a view cut at the front keeps the memos, a different
    // end drops them. The memos are raw pointers into the text, so the buffer must stay in place
    // and unchanged between the calls that share a cache.
    const char* end = text.data() + text.size();
    if (cache.buffer_end == end) return;
    cache.reset();
    cache.buffer_end = end;
}

// Skips spaces and TABs (and LFs with `lfs`) from `i`, remembering the run in the cache.
std::size_t skip_blank_after_title(std::string_view text, std::size_t i, bool lfs, LinkScanCache* cache) {
    if (!cache) return lfs ? skip_spaces_tabs_lfs(text, i) : skip_spaces_tabs(text, i);
    bind_cache(*cache, text);
    // The two kinds of run are kept apart, since one that may cross line feeds can end later than
    // one that may not.
    LinkScanCache::BlankMemo& memo = cache->blanks[lfs ? 1 : 0];
    const char* at = text.data() + i;
    // Everything between memo.from and memo.to is blank, so a start anywhere in that range,
    // memo.to included, ends at the same place.
    if (memo.valid && memo.from <= at && at <= memo.to) return static_cast<std::size_t>(memo.to - text.data());
    std::size_t end = lfs ? skip_spaces_tabs_lfs(text, i) : skip_spaces_tabs(text, i);
    memo = {at, text.data() + end, true};
    return end;
}

// The first unescaped `closer` at or after `from`, or npos.
std::size_t find_closer_direct(std::string_view text, std::size_t from, char closer) noexcept {
    // Stopping at backslashes as well as closers lets an escaped closer be stepped over. In a\"b"
    // the search from 0 stops at the backslash at 1, goes on from 3 and returns 4.
    const char stops[2] = {'\\', closer};
    const ByteSet stop_set(std::string_view(stops, 2));
    std::size_t i = from;
    while (true) {
        const std::size_t searched_from = i;
        i = find_first_in(text, stop_set, i);
        // The extra one gives each round a cost even when the search stops on the byte it started
        // from, as in a row of backslashes.
        count_work((i == npos ? text.size() : i) - std::min(searched_from, text.size()) + 1);
        if (i == npos) return npos;
        if (text[i] == closer) return i;
        i += is_escape_at(text, i) ? 2 : 1;
    }
}

// As find_closer_direct, for a scan that starts right after an opener. Such a start is never the
// second half of an escape, so every start between an earlier start and its closer shares that
// closer.
std::size_t find_title_closer(std::string_view text, std::size_t from, char closer, LinkScanCache* cache) {
    if (!cache) return find_closer_direct(text, from, closer);
    bind_cache(*cache, text);
    LinkScanCache::CloserMemo& memo = cache->closers[closer_slot(closer)];
    const char* at = text.data() + from;
    // A null closer records that none follows memo.from up to the end of the buffer, so each later
    // start fails at once. A start before memo.from could meet an earlier closer, so it is
    // searched afresh and replaces the memo.
    if (memo.valid && memo.from <= at && (memo.closer == nullptr || at <= memo.closer)) {
        return memo.closer == nullptr ? npos : static_cast<std::size_t>(memo.closer - text.data());
    }
    std::size_t found = find_closer_direct(text, from, closer);
    memo.from = at;
    memo.closer = found == npos ? nullptr : text.data() + found;
    memo.valid = true;
    return found;
}

// Fail means that a parenthesis was still open where the destination stopped. OverBudget decides
// nothing; the caller has to find the end another way.
enum class BareStatus { Ok, Fail, OverBudget };

// `end` is the end of a destination only when the status is Ok.
struct BareScan {
    BareStatus status;
    std::size_t end;
};

// Reads a bare destination from `pos`; gives up after `budget` bytes.
BareScan scan_bare_destination(std::string_view text, std::size_t pos, std::size_t budget) noexcept {
    // Bytes that need no look: above the space, and none of DEL, the lead byte of the C1
    // controls, the backslash and the parentheses.
    static constexpr auto kPlainByte = [] {
        std::array<bool, 256> table{};
        for (unsigned c = 0x21; c < 256; ++c) table[c] = true;
        for (char c : {'\x7F', '\xC2', '\\', '(', ')'}) table[static_cast<unsigned char>(c)] = false;
        return table;
    }();
    std::size_t depth = 0;
    std::size_t i = pos;
    std::size_t steps = 0;
    // Needs pos no greater than text.size(). The budget is compared with the bytes left rather
    // than added to pos first, because npos is passed for "no budget" and the sum would wrap
    // around.
    const std::size_t limit = budget < text.size() - pos ? pos + budget : text.size();
    while (i < text.size()) {
        const std::size_t from = i;
        while (i < limit && kPlainByte[static_cast<unsigned char>(text[i])]) ++i;
        steps += i - from;
        if (i == text.size()) break;
        ++steps;
        // This test comes before the stop bytes are looked at, so a destination that ends exactly
        // at the budget is also given up: with 256, a space at pos + 256 yields OverBudget. An
        // escape may carry i one byte past the limit, hence >= and not ==.
        if (i - pos >= budget) {
            count_work(steps);
            return {BareStatus::OverBudget, i};
        }
        if (is_bare_stop(text, i)) break;
        char c = text[i];
        // Both bytes are skipped together, so an escaped parenthesis does not change the depth.
        if (is_escape_at(text, i)) {
            i += 2;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // A closing parenthesis with no partner belongs to whatever surrounds the destination.
            // In (a(b)c) a scan from 1 returns to depth 0 at 4 and stops at 6, giving a(b)c.
            if (depth == 0) break;
            --depth;
        }
        ++i;
    }
    count_work(steps);
    return {depth == 0 ? BareStatus::Ok : BareStatus::Fail, i};
}

// Indexes the stretch from `pos` to the first stop byte: its unescaped parentheses with the depth
// before each, and for each the first later parenthesis that goes below that depth. False when
// the stretch is too long for the 32-bit tables.
bool build_destination_segment(LinkScanCache& cache, std::string_view text, std::size_t pos) {
    // Cleared before any work, so that giving up below leaves no half-built tables marked as
    // usable.
    cache.segment_valid = false;
    cache.event_offsets.clear();
    cache.event_levels.clear();
    cache.event_drops.clear();
    constexpr std::size_t kMaxSegment = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    // Signed because, unlike the direct scan, indexing goes on past an unmatched closing
    // parenthesis, and the level then falls below zero.
    std::int32_t level = 0;
    std::size_t i = pos;
    while (i < text.size() && !is_bare_stop(text, i)) {
        count_work(1);
        if (i - pos >= kMaxSegment) return false;
        if (is_escape_at(text, i)) {
            i += 2;
            continue;
        }
        char c = text[i];
        if (c == '(' || c == ')') {
            // Offsets count from the start of the segment; the level stored is the one before this
            // parenthesis takes effect.
            cache.event_offsets.push_back(static_cast<std::uint32_t>(i - pos));
            cache.event_levels.push_back(level);
            level += c == '(' ? 1 : -1;
        }
        ++i;
    }
    const std::size_t n = cache.event_offsets.size();
    const auto none = static_cast<std::uint32_t>(n);
    cache.event_drops.assign(n, none);
    // Going backwards means the drops of all later events are known when an event needs them, so
    // one pass is enough. For a(b)c)d the offsets are 1, 3, 5, the levels 0, 1, 0 and the final
    // level -1; events 2 and 1 close and drop at themselves, and event 0 has partner 1, so it
    // takes the drop of event 2, at offset 5.
    for (std::size_t e = n; e-- > 0;) {
        // The level after an event is the level stored for the next one, or the final level for
        // the last. A fall means a closing parenthesis, which is its own drop.
        bool closes = e + 1 < n ? cache.event_levels[e + 1] < cache.event_levels[e]
                                : level < cache.event_levels[e];
        if (closes) {
            cache.event_drops[e] = static_cast<std::uint32_t>(e);
            continue;
        }
        // An opening parenthesis: past its partner the depth is back at this level, and the
        // first drop from there is this event's drop.
        std::uint32_t partner = e + 1 < n ? cache.event_drops[e + 1] : none;
        cache.event_drops[e] = partner == none || partner + 1 >= n ? none : cache.event_drops[partner + 1];
    }
    cache.segment_begin = text.data() + pos;
    cache.segment_stop = text.data() + i;
    cache.segment_final_level = level;
    cache.segment_valid = true;
    return true;
}

// The end of a bare destination at `pos`, or npos when its parentheses do not balance.
std::size_t bare_destination_end(std::string_view text, std::size_t pos, LinkScanCache* cache) {
    // Gives the same answer as an unlimited scan_bare_destination. Short destinations are read
    // directly; a long one is indexed once, and later starts inside that segment are answered by a
    // binary search over its parentheses.
    const char* at = text.data() + pos;
    bool in_segment = false;
    if (cache) {
        bind_cache(*cache, text);
        // A start right after a backslash could split an escape differently from the segment.
        in_segment = cache->segment_valid && at >= cache->segment_begin && at < cache->segment_stop &&
                     (at == cache->segment_begin || at[-1] != '\\');
    }
    if (!in_segment) {
        BareScan direct = scan_bare_destination(text, pos, cache ? kDirectScanBudget : npos);
        if (direct.status == BareStatus::Ok) return direct.end;
        if (direct.status == BareStatus::Fail) return npos;
        // This point is reached only with a cache: without one the budget is npos, and the scan
        // can end only in Ok or Fail. After a successful build the segment begins at pos, so the
        // lookup below starts from offset 0.
        if (!build_destination_segment(*cache, text, pos)) {
            direct = scan_bare_destination(text, pos, npos);
            return direct.status == BareStatus::Ok ? direct.end : npos;
        }
    }
    const auto offset = static_cast<std::uint32_t>(at - cache->segment_begin);
    const std::size_t n = cache->event_offsets.size();
    const std::size_t stop = static_cast<std::size_t>(cache->segment_stop - text.data());
    const std::size_t first =
        static_cast<std::size_t>(std::lower_bound(cache->event_offsets.begin(), cache->event_offsets.end(), offset) -
                                 cache->event_offsets.begin());
    // With no parenthesis between the start and the stop byte there is nothing to balance, and the
    // destination runs to the stop.
    if (first == n) return stop;
    const std::uint32_t drop = cache->event_drops[first];
    // The first parenthesis that goes below the starting depth is the unmatched one at which a
    // direct scan would stop. In a(b)c)d a start at offset 2 finds the event at 3, which drops at
    // itself, so the destination is just b.
    if (drop < n) {
        return static_cast<std::size_t>(cache->segment_begin - text.data()) + cache->event_offsets[drop];
    }
    // The depth never fell below its starting value, so it balances only if it is back at that
    // value at the stop byte; a higher level means a parenthesis was left open.
    return cache->segment_final_level == cache->event_levels[first] ? stop : npos;
}

// Title opened at `pos`, with the closer found through the cache when there is one.
std::optional<ScannedText> scan_title_at(std::string_view text, std::size_t pos, LinkScanCache* cache) {
    // The view leaves out both delimiters, and the end lies just past the closer. The search does
    // not stop at line feeds, so a title may span lines.
    if (pos >= text.size() || !is_title_opener(text[pos])) return std::nullopt;
    std::size_t closer = find_title_closer(text, pos + 1, title_closer(text[pos]), cache);
    if (closer == npos) return std::nullopt;
    return ScannedText{text.substr(pos + 1, closer - pos - 1), closer + 1};
}

// Zero, surrogates and values beyond the Unicode range become U+FFFD, so a numeric reference
// cannot put a NUL or invalid UTF-8 into the output.
void append_code_point(SmallString& out, char32_t value) {
    if (value == 0 || value > unicode::kMaxCodePoint || (value >= 0xD800 && value <= 0xDFFF)) {
        value = unicode::kReplacementCharacter;
    }
    unicode::append_utf8(out, value);
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<CharacterReference> scan_character_reference(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || text[pos] != '&') return std::nullopt;
    // The body is at most 31 characters; longer bodies with non-ASCII characters are no
    // references either, so searching 32 bytes is enough.
    std::string_view window = text.substr(pos + 1, 32);
    std::size_t semicolon = window.find(';');
    if (semicolon == npos) return std::nullopt;
    std::string_view body = window.substr(0, semicolon);
    CharacterReference ref;
    // The ampersand and the semicolon both count. For &#x41; at 0 the semicolon is at 4 of the
    // window, so the end is 6, and the digits give 4 * 16 + 1 = 65, the letter A.
    ref.end = pos + 1 + semicolon + 1;
    if (body.empty()) return std::nullopt;
    if (body[0] != '#') {
        std::optional<std::string_view> found = lookup_html_entity(body);
        if (!found) return std::nullopt;
        ref.text = *found;
        return ref;
    }
    std::uint32_t value = 0;
    if (body.size() >= 2 && (body[1] == 'x' || body[1] == 'X')) {
        std::string_view digits = body.substr(2);
        // The digit limits here and below also rule out overflow: six hexadecimal digits reach at
        // most 0xFFFFFF and seven decimal ones 9999999. Values past the last code point are still
        // references and turn into U+FFFD.
        if (digits.empty() || digits.size() > 6) return std::nullopt;
        for (char c : digits) {
            int v = hex_value(c);
            if (v < 0) return std::nullopt;
            value = value * 16 + static_cast<std::uint32_t>(v);
        }
    } else {
        std::string_view digits = body.substr(1);
        if (digits.empty() || digits.size() > 7) return std::nullopt;
        for (char c : digits) {
            if (!is_ascii_digit(c)) return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
        }
    }
    append_code_point(ref.text, static_cast<char32_t>(value));
    return ref;
}

namespace {

// The first backslash or ampersand at or after `from`, or npos; sixteen bytes at a time where
// sixteen remain.
std::size_t find_escape_start(std::string_view text, std::size_t from) noexcept {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i ampersand = _mm_set1_epi8('&');
    while (i + 16 <= text.size()) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, backslash), _mm_cmpeq_epi8(bytes, ampersand))));
        // Bit k of the mask belongs to byte k of the block, so the lowest set bit is the earliest
        // match.
        if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
        i += 16;
    }
#endif
    for (; i < text.size(); ++i) {
        if (text[i] == '\\' || text[i] == '&') return i;
    }
    return npos;
}

}  // namespace

SmallString unescape_markdown_text(std::string_view text) {
    SmallString out;
    // Everything before `copied` has been dealt with. Plain text from there to the next
    // replacement is appended in one piece, so a\*b&amp; is built from a, *, b and &.
    std::size_t copied = 0;
    std::size_t i = find_escape_start(text, 0);
    if (i == npos) return SmallString(text);
    out.reserve(text.size());
    while (i != npos) {
        if (text[i] == '\\') {
            if (is_escape_at(text, i)) {
                out.append(text.substr(copied, i - copied));
                out.push_back(text[i + 1]);
                // The search resumes after the escaped character, so that character is never read
                // again as the start of something: \&amp; becomes the literal text &amp; and is
                // not decoded further.
                copied = i + 2;
                i = find_escape_start(text, copied);
                continue;
            }
        } else if (auto ref = scan_character_reference(text, i)) {
            out.append(text.substr(copied, i - copied));
            out.append(ref->text);
            copied = ref->end;
            i = find_escape_start(text, copied);
            continue;
        }
        // A backslash that escapes nothing, or an ampersand that starts no reference, stays as
        // written: `copied` does not move, so the byte goes out with the next plain stretch.
        i = find_escape_start(text, i + 1);
    }
    out.append(text.substr(copied));
    return out;
}

// Builds the key by which labels are compared: white space is trimmed and collapsed and case is
// folded, so "  Foo \n BAR " gives "foo bar". Backslash escapes are kept as written. A label of
// white space alone gives an empty string, which parse_link_reference_definition refuses.
SmallString normalize_link_label(std::string_view label) {
    SmallString out;
    bool pending_space = false;
    std::size_t i = 0;
    while (i < label.size()) {
        unsigned char b = static_cast<unsigned char>(label[i]);
        char32_t cp;
        std::size_t length;
        if (b < 0x80) {
            cp = b;
            length = 1;
        } else {
            unicode::Decoded d = unicode::decode_utf8(label, i);
            cp = d.code_point;
            length = d.length;
        }
        i += length;
        if (unicode::is_white_space(cp)) {
            pending_space = true;
            continue;
        }
        // The space is written only when another character follows, which drops trailing white
        // space; the test for an empty output drops leading white space.
        if (pending_space && !out.empty()) out.push_back(' ');
        pending_space = false;
        if (b < 0x80) {
            out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + ('a' - 'A')) : static_cast<char>(b));
        } else {
            unicode::append_case_fold(out, cp);
        }
    }
    return out;
}

std::optional<ScannedText> scan_link_title(std::string_view text, std::size_t pos, LinkScanCache* cache) {
    return scan_title_at(text, pos, cache);
}

// A bare destination may come back empty, for instance when pos is at a space or a closing
// parenthesis; a caller that needs one must check for it. The angle form may hold spaces but
// neither a line feed nor an unescaped <, and its view leaves out the brackets.
std::optional<ScannedText> scan_link_destination(std::string_view text, std::size_t pos) {
    if (!starts_character(text, pos)) return std::nullopt;
    if (text[pos] == '<') {
        std::size_t i = pos + 1;
        while (i < text.size()) {
            count_work(1);
            char c = text[i];
            if (is_escape_at(text, i)) {
                i += 2;
                continue;
            }
            if (c == '>') return ScannedText{text.substr(pos + 1, i - pos - 1), i + 1};
            if (c == '\n' || c == '<') return std::nullopt;
            ++i;
        }
        return std::nullopt;
    }
    BareScan scan = scan_bare_destination(text, pos, npos);
    if (scan.status != BareStatus::Ok) return std::nullopt;
    return ScannedText{text.substr(pos, scan.end - pos), scan.end};
}

// `pos` is the opening parenthesis after the link text. For (/u "t") the destination ends at 3,
// the title covers 5 to 6, the closing parenthesis is at 7 and the returned end is 8.
std::optional<InlineLinkTail> scan_inline_link_tail(std::string_view text, std::size_t pos, LinkScanCache* cache) {
    if (pos >= text.size() || text[pos] != '(') return std::nullopt;
    std::size_t start = skip_spaces_tabs_lfs(text, pos + 1);
    if (start >= text.size()) return std::nullopt;

    std::string_view destination;
    std::size_t after;
    if (text[start] == '<') {
        auto angle = scan_link_destination(text, start);
        if (!angle) return std::nullopt;
        destination = angle->text;
        after = angle->end;
    } else {
        // For () the scan stops at once on the closing parenthesis, so the destination is empty
        // and the link still valid.
        std::size_t end = bare_destination_end(text, start, cache);
        if (end == npos) return std::nullopt;
        destination = text.substr(start, end - start);
        after = end;
    }

    std::string_view title;
    std::size_t i = skip_spaces_tabs_lfs(text, after);
    if (i < text.size() && is_title_opener(text[i])) {
        auto t = scan_title_at(text, i, cache);
        // An opener with no closer fails the whole tail; there is no second reading without the
        // title.
        if (!t) return std::nullopt;
        title = t->text;
        i = skip_blank_after_title(text, t->end, true, cache);
    }
    if (i >= text.size() || text[i] != ')') return std::nullopt;
    const std::size_t end = i + 1;
    return InlineLinkTail{unescape_markdown_text(destination), unescape_markdown_text(title), end};
}

// Tells apart why a title does not fill the rest of its line, because callers differ on it: after
// NoTitle or Unusable the text may still be read as a destination, while Rejected ends the whole
// definition. So "a"b is Unusable, but (a)b and "a" b are Rejected. When Found, the end is at the
// line feed or the end of the text, not past it.
TitleToLineEnd scan_title_to_line_end(std::string_view text, std::size_t pos, LinkScanCache* cache) {
    TitleToLineEnd result;
    if (pos >= text.size() || !is_title_opener(text[pos])) return result;  // NoTitle
    const bool quoted = text[pos] != '(';
    auto title = scan_title_at(text, pos, cache);
    if (!title) {
        result.outcome = TitleLineOutcome::Unusable;
        return result;
    }
    std::size_t i = title->end;
    if (i < text.size() && !is_space_or_tab(text[i]) && text[i] != '\n') {
        result.outcome = quoted ? TitleLineOutcome::Unusable : TitleLineOutcome::Rejected;
        return result;
    }
    i = skip_blank_after_title(text, i, false, cache);
    if (i < text.size() && text[i] != '\n') {
        result.outcome = TitleLineOutcome::Rejected;
        return result;
    }
    result.outcome = TitleLineOutcome::Found;
    result.title = title->text;
    result.end = i;
    return result;
}

// Reads what may follow a destination: a title on the same line or the next, or nothing. The end
// returned is at a line feed or the end of the text. pos may equal text.size(), for a definition
// that ends with its destination.
std::optional<ScannedText> scan_definition_title(std::string_view text, std::size_t pos, LinkScanCache* cache) {
    if (pos > text.size() || (pos < text.size() && is_continuation_byte(text[pos]))) return std::nullopt;
    std::size_t i = skip_spaces_tabs(text, pos);
    if (i < text.size() && text[i] == '\n') i = skip_spaces_tabs(text, i + 1);
    // At least one blank or line feed must separate the title from the destination, hence i > pos.
    if (i > pos && i < text.size() && is_title_opener(text[i])) {
        if (auto title = scan_title_at(text, i, cache)) {
            std::size_t after = skip_blank_after_title(text, title->end, false, cache);
            if (after == text.size() || text[after] == '\n') return ScannedText{title->text, after};
        }
    }
    // Without a usable title the definition still stands if the destination's own line is
    // finished. With "t" x on the next line the result is an empty title ending at the first line
    // feed, and that next line is left unread; on the same line it fails.
    i = skip_spaces_tabs(text, pos);
    if (i == text.size() || text[i] == '\n') return ScannedText{std::string_view(), i};
    return std::nullopt;
}

namespace {

struct DestinationAndTitle {
    SmallString destination;  // as written, except that backslash-space became a space
    std::string_view title;
    std::size_t end;
};

// The extended dialect's destination: it may hold spaces (each run kept as one space) and ends
// at the line end or where a title that fills the rest of the line begins.
std::optional<DestinationAndTitle> scan_spaced_destination(std::string_view text, std::size_t pos,
                                                           LinkScanCache* cache) {
    // For my  file.png "T" the first run is followed by no title and becomes one space, and the
    // second is followed by a title that reaches the line end, giving my file.png and T.
    DestinationAndTitle out{SmallString(), std::string_view(), 0};
    std::size_t depth = 0;
    std::size_t i = pos;
    while (true) {
        count_work(1);
        if (i == text.size() || text[i] == '\n') {
            auto title = scan_definition_title(text, i, cache);
            if (!title) return std::nullopt;
            out.title = title->text;
            out.end = title->end;
            return out;
        }
        char c = text[i];
        if (is_space_or_tab(c)) {
            std::size_t run_end = skip_spaces_tabs(text, i);
            // Trailing blanks are not added to the destination. The title scan starts from them
            // and may go on to the next line.
            if (run_end == text.size() || text[run_end] == '\n') {
                auto title = scan_definition_title(text, i, cache);
                if (!title) return std::nullopt;
                out.title = title->text;
                out.end = title->end;
                return out;
            }
            // Inside open parentheses a quote is part of the destination, so no title is looked
            // for there.
            if (depth == 0) {
                TitleToLineEnd title = scan_title_to_line_end(text, run_end, cache);
                if (title.outcome == TitleLineOutcome::Found) {
                    out.title = title.title;
                    out.end = title.end;
                    return out;
                }
                if (title.outcome == TitleLineOutcome::Rejected) return std::nullopt;
            }
            out.destination.push_back(' ');
            i = run_end;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // An unmatched closing parenthesis is an ordinary character here; the test keeps the
            // unsigned depth from wrapping around.
            if (depth > 0) --depth;
        } else if (c == '\\' && i + 1 < text.size() && is_space_or_tab(text[i + 1])) {
            // Has to be resolved here, since is_escape_at covers only punctuation and the later
            // unescaping would leave the backslash in.
            out.destination.push_back(' ');
            i += 2;
            continue;
        } else if (is_escape_at(text, i)) {
            // Kept with its backslash, because the caller unescapes the whole destination
            // afterwards; decoding it here would have it decoded twice.
            out.destination.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        out.destination.push_back(c);
        ++i;
    }
}

}  // namespace

// Parses one definition at the very start of `text`, and on success also returns the text after
// it, so that a caller can go on from there. With markdown_family the destination may hold spaces
// or be absent before a title; without it the strict scanner is used.
std::optional<LinkReferenceDefinition> parse_link_reference_definition(std::string_view text, bool markdown_family,
                                                                       LinkScanCache* cache) {
    std::size_t i = 0;
    while (i < 3 && i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || text[i] != '[') return std::nullopt;

    const std::size_t label_start = i + 1;
    std::size_t j = label_start;
    while (true) {
        count_work(1);
        if (j >= text.size()) return std::nullopt;
        if (is_escape_at(text, j)) {
            j += 2;
            continue;
        }
        if (text[j] == ']') break;
        // An unescaped opening bracket inside the label rules the definition out.
        if (text[j] == '[') return std::nullopt;
        ++j;
    }
    std::string_view label = text.substr(label_start, j - label_start);
    ++j;
    if (j >= text.size() || text[j] != ':') return std::nullopt;
    j = skip_spaces_tabs(text, j + 1);
    // The destination may stand on the line after the colon, but a second line feed means a blank
    // line, which ends the attempt.
    if (j < text.size() && text[j] == '\n') {
        j = skip_spaces_tabs(text, j + 1);
        if (j < text.size() && text[j] == '\n') return std::nullopt;
    }

    SmallString destination;
    std::string_view title;
    std::size_t end;
    if (!markdown_family || (j < text.size() && text[j] == '<')) {
        auto dest = scan_link_destination(text, j);
        if (!dest) return std::nullopt;
        // An empty destination must be written as <>. Indexing text[j] is in range, because
        // scan_link_destination returns nothing for a position at the end.
        if (text[j] != '<' && dest->text.empty()) return std::nullopt;
        auto t = scan_definition_title(text, dest->end, cache);
        if (!t) return std::nullopt;
        destination = unescape_markdown_text(dest->text);
        title = t->text;
        end = t->end;
    } else {
        // A title is tried first, so [a]: "T" gets an empty destination and the title T. An
        // Unusable or missing title falls through, and the same text is read as a destination.
        TitleToLineEnd first = scan_title_to_line_end(text, j, cache);
        if (first.outcome == TitleLineOutcome::Rejected) return std::nullopt;
        if (first.outcome == TitleLineOutcome::Found) {
            title = first.title;
            end = first.end;
        } else {
            auto spaced = scan_spaced_destination(text, j, cache);
            if (!spaced) return std::nullopt;
            destination = unescape_markdown_text(spaced->destination);
            title = spaced->title;
            end = spaced->end;
        }
    }
    // The title scanners stop at the line feed; stepping over it makes the remaining text begin on
    // the next line.
    if (end < text.size() && text[end] == '\n') ++end;

    SmallString normalized = normalize_link_label(label);
    if (normalized.empty()) return std::nullopt;
    return LinkReferenceDefinition{std::move(normalized), std::move(destination), unescape_markdown_text(title),
                                   text.substr(end)};
}

// The first definition of a label wins: for a label already present the map is left unchanged and
// the result is false. The label must already be normalized, as parse_link_reference_definition
// leaves it.
bool record_link_definition(LinkDefinitionMap& map, LinkReferenceDefinition definition) {
    return map.try_emplace(std::move(definition.label),
                           LinkDefinition{std::move(definition.destination), std::move(definition.title)})
        .second;
}

// Returns the text after a line such as *[HTML]: words, or nothing if `text` does not begin with
// one. Brackets in the label may nest, as in *[a[b]]: x, but backslashes have no special meaning
// and the label must close on its first line.
std::optional<std::string_view> skip_abbreviation_definition(std::string_view text) {
    if (text.size() < 2 || text[0] != '*' || text[1] != '[') return std::nullopt;
    std::size_t depth = 1;
    std::size_t i = 2;
    while (true) {
        if (i >= text.size() || text[i] == '\n') return std::nullopt;
        if (text[i] == '[') {
            // The depth is lowered only when the character is a closing bracket, since the &&
            // below tests that first.
            ++depth;
        } else if (text[i] == ']' && --depth == 0) {
            break;
        }
        ++i;
    }
    ++i;
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    std::size_t line_end = text.find('\n', i);
    // An empty view at the end of the text, so its pointer still belongs to the same buffer.
    if (line_end == npos) return text.substr(text.size());
    return text.substr(line_end + 1);
}

// Encodes only the listed bytes, so a space becomes %20. The percent sign is not among them, which
// leaves sequences that are already encoded as they are, and bytes above ASCII pass through
// unchanged.
std::string percent_encode_url(std::string_view text) {
    static constexpr ByteSet kEncoded("\t\n\f\r \"<>[]^`{|}");
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t i = find_first_in(text, kEncoded);
    if (i == npos) return std::string(text);
    // Each encoded byte adds two to the length, so the extra room covers eight of them before the
    // string has to grow.
    out.reserve(text.size() + 16);
    std::size_t copied = 0;
    while (i != npos) {
        out.append(text.substr(copied, i - copied));
        unsigned char c = static_cast<unsigned char>(text[i]);
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
        copied = i + 1;
        i = find_first_in(text, kEncoded, copied);
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace varne
