// Character sequences of the MediaWiki reader and the per-sequence lookups that make repeated
// forward searches (closing tags, brackets, braces, ">" outside quotes) cost constant time.
#include <algorithm>
#include <limits>

#include "varne-core/work_meter.h"
#include "varne-readers/mediawiki/mediawiki_reader.h"

namespace varne::mediawiki {

namespace {

// UTF-8 is decoded into code points so that the reader can index its text by character, and
// CharIndex answers "where is the next or matching X from here" over such a view. The first
// question of a kind scans the whole view once and stores its answers by marked position; later
// ones only look them up. An index over a slice of an already indexed text builds no tables: it
// shifts the question into the root's coordinates, asks there, and drops an answer that runs past
// the slice. Link punctuation and paired braces also depend on a map of protected elements, which
// is built on first need.
constexpr std::uint32_t kNone32 = std::numeric_limits<std::uint32_t>::max();

// Tables hold 32-bit positions to stay small, with the largest value meaning "none", so indexed
// text must be shorter than that value.
std::size_t widen(std::uint32_t v) noexcept { return v == kNone32 ? kNotFound : v; }

}  // namespace

bool is_alnum(char32_t c) noexcept {
    if (c < 0x80) return is_ascii_alnum(c);
    return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

// The byte count is an upper bound on the code points, so the reserve is enough: "é" takes two
// bytes and gives one. The loop advances by the decoded length, which therefore has to be at least
// 1.
Chars to_chars(std::string_view text) {
    Chars out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        out.push_back(d.code_point);
        i += d.length;
    }
    return out;
}

void append_chars(SmallString& out, CharView chars) {
    for (char32_t c : chars) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            unicode::append_utf8(out, c);
        }
    }
}

SmallString chars_to_text(CharView chars) {
    SmallString out;
    append_chars(out, chars);
    return out;
}

// The result is a view into the same storage, not a copy, so it can still be recognised as a slice
// of an indexed text. All-space input gives an empty view, because the second loop stops at b.
CharView trim(CharView chars) noexcept {
    std::size_t b = 0;
    std::size_t e = chars.size();
    while (b < e && is_space(chars[b])) ++b;
    while (e > b && is_space(chars[e - 1])) --e;
    return chars.substr(b, e - b);
}

bool is_blank(CharView chars) noexcept {
    return std::all_of(chars.begin(), chars.end(), [](char32_t c) { return is_space(c); });
}

// The line feed itself is excluded: in "ab\ncd" the answer is 2 from 0 and 5, the size, from 3.
std::size_t line_end(CharView chars, std::size_t from) noexcept {
    const std::size_t lf = chars.find(U'\n', from);
    return lf == CharView::npos ? chars.size() : lf;
}

// --- CharIndex ---

CharIndex::CharIndex(CharView chars, CharIndex* root) noexcept : chars_(chars) {
    if (root == nullptr || chars.empty()) return;
    const CharView outer = root->chars_;
    // Only a view that points into the root's own storage may share its tables; equal text held
    // elsewhere keeps no root and builds its own. The root is kept by pointer, so it has to
    // outlive this index.
    if (chars.data() >= outer.data() && chars.data() + chars.size() <= outer.data() + outer.size()) {
        root_ = root;
        offset_ = static_cast<std::size_t>(chars.data() - outer.data());
    }
}

// The width is the length of the match, which must fit in the slice whole. With offset 10 and size
// 5, a root answer of 14 becomes 4 at width 1, but is not found at width 2, since 16 passes the
// end at 15.
std::size_t CharIndex::from_root(std::size_t answer, std::size_t width) const noexcept {
    if (answer == kNotFound || answer + width > offset_ + chars_.size()) return kNotFound;
    return answer - offset_;
}

const MarkedAnswers& CharIndex::next_table(int which) {
    MarkedAnswers& table = next_[which];
    if (table.built()) return table;
    const std::size_t n = chars_.size();
    count_work(n);
    const CharView chars = chars_;
    // The punctuation of links stands outside protected elements.
    const std::vector<bool>& hidden = which == 1 || which == 2 || which == 3 ? protected_positions() : no_positions_;
    // An empty map means that no element is protected, so it must be tested before indexing.
    const auto shown = [&](std::size_t p) { return hidden.empty() || !hidden[p]; };
    switch (which) {
    case 0: table.mark(n, [&](std::size_t p) { return chars[p] == '>'; }); break;
    case 1: table.mark(n, [&](std::size_t p) { return chars[p] == ']' && shown(p); }); break;
    case 2: table.mark(n, [&](std::size_t p) { return chars[p] == '|' && shown(p); }); break;
    case 3:
        // Both brackets must be shown, and the test of p + 1 keeps the last position from reading
        // past the end. In "]]]" positions 0 and 1 are both marked.
        table.mark(n, [&](std::size_t p) { return chars[p] == ']' && p + 1 < n && chars[p + 1] == ']' && shown(p) && shown(p + 1); });
        break;
    default: table.mark(n, [&](std::size_t p) { return is_space(chars[p]); }); break;
    }
    return table;
}

const std::vector<bool>& CharIndex::protected_positions() {
    if (protected_built_) return protected_;
    // Set before the scan, so that a request arriving while skip_protected_element runs returns at
    // once instead of starting the scan again.
    protected_built_ = true;
    const std::size_t n = chars_.size();
    for (std::size_t i = chars_.find(U'<'); i < n; i = chars_.find(U'<', i + 1)) {
        count_work(1);
        const std::optional<std::size_t> end = skip_protected_element(*this, i);
        if (!end) continue;
        // Allocated at the first protected element only; text without one keeps the vector empty.
        if (protected_.empty()) protected_.assign(n, false);
        std::fill(protected_.begin() + static_cast<std::ptrdiff_t>(i), protected_.begin() + static_cast<std::ptrdiff_t>(*end), true);
        count_work(*end - i);
        // The loop searches from i + 1, so scanning resumes exactly at the end of the element and
        // a "<" inside it is not examined. This relies on the end lying beyond i.
        i = *end - 1;
    }
    return protected_;
}

std::size_t CharIndex::next_gt(std::size_t from) {
    if (root_ != nullptr) return from < chars_.size() ? from_root(root_->next_gt(offset_ + from), 1) : kNotFound;
    if (from >= chars_.size()) return kNotFound;
    return widen(next_table(0).at(from));
}

std::size_t CharIndex::next_bracket_close(std::size_t from) {
    if (root_ != nullptr) return from < chars_.size() ? from_root(root_->next_bracket_close(offset_ + from), 1) : kNotFound;
    if (from >= chars_.size()) return kNotFound;
    return widen(next_table(1).at(from));
}

std::size_t CharIndex::next_pipe(std::size_t from) {
    if (root_ != nullptr) return from < chars_.size() ? from_root(root_->next_pipe(offset_ + from), 1) : kNotFound;
    if (from >= chars_.size()) return kNotFound;
    return widen(next_table(2).at(from));
}

std::size_t CharIndex::next_double_bracket_close(std::size_t from) {
    // The match is two characters wide, so a pair cut in half by the end of the slice is not
    // reported.
    if (root_ != nullptr) return from < chars_.size() ? from_root(root_->next_double_bracket_close(offset_ + from), 2) : kNotFound;
    if (from >= chars_.size()) return kNotFound;
    return widen(next_table(3).at(from));
}

std::size_t CharIndex::next_space(std::size_t from) {
    if (root_ != nullptr) return from < chars_.size() ? from_root(root_->next_space(offset_ + from), 1) : kNotFound;
    if (from >= chars_.size()) return kNotFound;
    return widen(next_table(4).at(from));
}

// Finds the ">" that ends a tag, passing over any inside quotes. The scan is taken to begin
// outside quotes at the given position, so a quote found there counts as an opening one.
std::size_t CharIndex::tag_gt(std::size_t from) {
    if (root_ != nullptr) return from < chars_.size() ? from_root(root_->tag_gt(offset_ + from), 1) : kNotFound;
    const std::size_t n = chars_.size();
    if (from >= n) return kNotFound;
    if (!tag_gt_.built()) {
        count_work(n);
        const CharView chars = chars_;
        tag_gt_.mark(n, [&](std::size_t p) { return chars[p] == '>' || chars[p] == '"' || chars[p] == '\''; });
        // From a quote the answer is the one after the same quote that closes it (none when
        // nothing does); elsewhere it is the next ">".
        std::vector<std::uint32_t>& answers = tag_gt_.answers();
        std::uint32_t next_double = kNone32;  // ranks of the next quotes
        std::uint32_t next_single = kNone32;
        // Going right to left means that every answer to the right is final. In a="x>y"> the marks
        // are 2, 4, 6 and 7: the quote at 6 has no partner and gets none, while the quote at 2
        // pairs with it and takes the answer after it, 7.
        for (std::uint32_t k = tag_gt_.count(); k-- > 0;) {
            const std::uint32_t p = answers[k];
            const char32_t c = chars[p];
            if (c == '>') continue;
            const std::uint32_t q = c == '"' ? next_double : next_single;
            // q + 1 may be one past the last mark, so that slot has to exist and hold kNone32.
            answers[k] = q == kNone32 ? kNone32 : answers[q + 1];
            (c == '"' ? next_double : next_single) = k;
        }
    }
    return widen(tag_gt_.at(from));
}

void CharIndex::build_pair_close(MarkedAnswers& table, char32_t open, char32_t close) {
    const std::size_t n = chars_.size();
    count_work(n);
    const CharView chars = chars_;
    const std::vector<bool>& hidden = protected_positions();
    // Overlapping pairs are all marked, since which of them count depends on where the scan
    // starts; the lookups step two characters past a pair, so none is used twice.
    table.mark(n, [&](std::size_t p) {
        return p + 1 < n && ((chars[p] == close && chars[p + 1] == close) || (chars[p] == open && chars[p + 1] == open)) &&
               (hidden.empty() || (!hidden[p] && !hidden[p + 1]));
    });
    // At an opening pair the answer is the one after the pair that closes it; every position
    // asked about lies after the marked one being answered, so its answer is known already.
    std::vector<std::uint32_t>& answers = table.answers();
    const auto answer_from = [&](std::size_t from) { return from < n ? answers[table.rank_from(from)] : kNone32; };
    for (std::uint32_t k = table.count(); k-- > 0;) {
        const std::uint32_t p = answers[k];
        if (chars[p] == close) continue;
        // q closes the pair opened at p, and the scan then goes on behind q. In {{a{{b}}c}} the
        // pair at 3 closes at 6 and so answers 9; a question from 2, just inside the outer pair,
        // therefore gives 9.
        const std::uint32_t q = answer_from(std::size_t{p} + 2);
        answers[k] = q == kNone32 ? kNone32 : answer_from(std::size_t{q} + 2);
    }
}

// Ask from just behind the opening pair: the answer is the first "}}" not used up by a pair opened
// after that point.
std::size_t CharIndex::brace_close(std::size_t from) {
    if (root_ != nullptr) return from < chars_.size() ? from_root(root_->brace_close(offset_ + from), 2) : kNotFound;
    if (from >= chars_.size()) return kNotFound;
    if (!brace_close_.built()) build_pair_close(brace_close_, '{', '}');
    return widen(brace_close_.at(from));
}

std::size_t CharIndex::bracket_close(std::size_t from) {
    if (root_ != nullptr) return from < chars_.size() ? from_root(root_->bracket_close(offset_ + from), 2) : kNotFound;
    if (from >= chars_.size()) return kNotFound;
    if (!bracket_close_.built()) build_pair_close(bracket_close_, '[', ']');
    return widen(bracket_close_.at(from));
}

void CharIndex::build_tag_events() {
    tag_events_built_ = true;
    const std::size_t n = chars_.size();
    count_work(n);
    std::string name;
    for (std::size_t i = chars_.find(U'<'); i < n; i = chars_.find(U'<', i + 1)) {
        std::size_t j = i + 1;
        const bool closing = j < n && chars_[j] == '/';
        if (closing) ++j;
        std::size_t k = j;
        while (k < n && is_ascii_alnum(chars_[k])) ++k;
        count_work(k - i);
        // A name must be followed by a space, ">" or "/" within the text, so "<b" at the very end
        // and "<b-x>" record nothing.
        if (k == j || k >= n) continue;
        const char32_t after = chars_[k];
        if (!is_space(after) && after != '>' && after != '/') continue;
        name.clear();
        for (std::size_t m = j; m < k; ++m) name.push_back(static_cast<char>(ascii_lower(chars_[m])));
        TagEvents& events = tag_events_[name];
        // Positions are appended in ascending order, which the binary search in closing_tag
        // depends on.
        events.positions.push_back(static_cast<std::uint32_t>(i));
        events.closing.push_back(closing);
    }
}

// Returns the matching closing tag as a half-open range: {1, 5} for "b" in "x</b>y" from 0. Names
// are stored in lower case, so the caller must pass a lower-case one, and start has to lie behind
// the opening tag being closed.
std::optional<std::pair<std::size_t, std::size_t>> CharIndex::closing_tag(std::size_t start, std::string_view name) {
    if (root_ != nullptr) {
        if (start >= chars_.size()) return std::nullopt;
        const auto found = root_->closing_tag(offset_ + start, name);
        if (!found || found->second > offset_ + chars_.size()) return std::nullopt;
        return std::pair{found->first - offset_, found->second - offset_};
    }
    if (start >= chars_.size()) return std::nullopt;
    if (!tag_events_built_) build_tag_events();
    const auto found = tag_events_.find(name);
    if (found == tag_events_.end()) return std::nullopt;
    TagEvents& events = found->second;
    const std::size_t m = events.positions.size();
    if (!events.matched) {
        // match[k]: the closing event that ends a scan begun at event k at depth 0.
        events.matched = true;
        // The extra last entry stays "none", so k + 1, inner + 1 and a start behind the last event
        // need no bounds check.
        events.match.assign(m + 1, kNone32);
        count_work(m);
        for (std::size_t k = m; k-- > 0;) {
            if (events.closing[k]) {
                events.match[k] = static_cast<std::uint32_t>(k);
                continue;
            }
            const std::uint32_t inner = events.match[k + 1];
            // An opening event first skips to its own close, then takes the answer behind it. For
            // <b><b></b></b>, events 0 to 3, event 1 closes at 2 and answers 3, while event 0
            // closes at 3 and finds nothing further.
            events.match[k] = inner == kNone32 ? kNone32 : events.match[inner + 1];
        }
    }
    const auto it = std::lower_bound(events.positions.begin(), events.positions.end(), start);
    const std::uint32_t e = events.match[static_cast<std::size_t>(it - events.positions.begin())];
    if (e == kNone32) return std::nullopt;
    const std::size_t lt = events.positions[e];
    const std::size_t gt = next_gt(lt);
    // A closing tag with no ">" after it counts as no match.
    if (gt == kNotFound) return std::nullopt;
    return std::pair{lt, gt + 1};
}

}  // namespace varne::mediawiki
