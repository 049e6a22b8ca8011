// HTML text to inlines: words and white space, TeX math delimiters and smart punctuation, and
// the merging pushes through which the HTML inline conversion appends.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/html/html_convert.h"
#include "varne-readers/smart_fold.h"

namespace varne {

namespace {

// Only these five characters separate words, so a no-break space stays inside its word. None of
// them occurs within a multi-byte UTF-8 sequence, which lets callers test single bytes.
constexpr bool is_html_white_space(char32_t c) noexcept {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

void append_code_point(std::string& out, char32_t c) { unicode::append_utf8(out, c); }

// A text split for TeX math: one entry per character, or a marker for a math piece whose TeX
// and kind are kept aside.
struct Segments {
    // Code points end at 0x10FFFF, so the top bit is free to mark a math piece, and the remaining
    // bits are its index in `math`. An item must be tested with is_math before it is used as a
    // character.
    static constexpr char32_t kMathBit = 0x80000000u;
    std::vector<char32_t> items;
    std::vector<std::pair<MathKind, SmallString>> math;

    std::size_t size() const noexcept { return items.size(); }
    bool is_math(std::size_t i) const noexcept { return (items[i] & kMathBit) != 0; }
    const std::pair<MathKind, SmallString>& math_at(std::size_t i) const { return math[items[i] & ~kMathBit]; }
    bool is_char(std::size_t i, char32_t c) const noexcept { return items[i] == c; }
};

// From here on positions count characters, not bytes. The byte length is an upper bound for the
// reservation, as each character takes at least one byte.
std::vector<char32_t> decode_characters(std::string_view text) {
    std::vector<char32_t> chars;
    chars.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        chars.push_back(d.code_point);
        i += d.length;
    }
    count_work(text.size());
    return chars;
}

// Stands for "no closer" in the tables, whose positions are kept as 32-bit numbers.
constexpr std::uint32_t kNone = UINT32_MAX;

// For each start position k, the first closer reached by a scan from k: a backslash steps over
// itself and the character after it (when `skip_escapes`), and `is_closer(q)` ends the scan.
template <class IsCloser>
std::vector<std::uint32_t> next_closers(const std::vector<char32_t>& c, bool skip_escapes, IsCloser&& is_closer) {
    const std::size_t n = c.size();
    // The two extra entries stay kNone, so the steps to k + 1 and k + 2 need no special case at
    // the end of the text.
    std::vector<std::uint32_t> next(n + 2, kNone);
    // Filled from the back, each entry follows from one already known, so the table costs linear
    // time however many openers ask it. In a\$b$ with escapes, entry 1 takes over entry 3, so a
    // scan from 0 finds the dollar at 4 and not the escaped one at 2.
    for (std::size_t k = n; k-- > 0;) {
        if (is_closer(k)) {
            next[k] = static_cast<std::uint32_t>(k);
        } else if (skip_escapes && c[k] == '\\') {
            next[k] = next[k + 2 <= n ? k + 2 : n];
        } else {
            next[k] = next[k + 1];
        }
    }
    count_work(n);
    return next;
}

// Splits the characters into plain ones and math pieces in one pass. An opener without a valid
// closer stays as text. run() may move the characters out, so an object serves for a single run.
class MathSplitter {
public:
    MathSplitter(const Extensions& e, std::vector<char32_t> chars) : c_(std::move(chars)) {
        dollars_ = e.has(Extension::tex_math_dollars);
        single_ = e.has(Extension::tex_math_single_backslash);
        double_ = e.has(Extension::tex_math_double_backslash);
    }

    Segments run() {
        Segments out;
        out.items.reserve(c_.size());
        if (!dollars_ && !single_ && !double_) {
            out.items = std::move(c_);
            return out;
        }
        // The closer tables must exist before the pass, since dollar() and match() look up their
        // closers there.
        prepare();
        const std::size_t n = c_.size();
        std::size_t p = 0;
        while (p < n) {
            const char32_t ch = c_[p];
            if (ch == '$' && dollars_) {
                // Both helpers return the position after what they consumed, which is always
                // beyond p, so the loop moves forward even when no math is found.
                p = dollar(p, out);
            } else if (ch == '\\' && (single_ || double_)) {
                p = backslash(p, out);
            } else {
                out.items.push_back(ch);
                ++p;
            }
        }
        return out;
    }

private:
    void prepare() {
        const std::size_t n = c_.size();
        // Reads past the end give 0, which equals no delimiter, so the closer tests can look ahead
        // freely.
        auto at = [&](std::size_t k) { return k < n ? c_[k] : char32_t{0}; };
        if (dollars_) {
            // A backslash protects a dollar within inline math, so $a\$b$ is one formula. Display
            // math ends at the first double dollar, whatever stands before it.
            inline_dollar_ = next_closers(c_, true, [&](std::size_t k) { return c_[k] == '$'; });
            display_dollar_ = next_closers(c_, false, [&](std::size_t k) { return c_[k] == '$' && at(k + 1) == '$'; });
        }
        if (double_) {
            double_paren_ = next_closers(c_, false, [&](std::size_t k) {
                return c_[k] == '\\' && at(k + 1) == '\\' && at(k + 2) == ')';
            });
            double_bracket_ = next_closers(c_, false, [&](std::size_t k) {
                return c_[k] == '\\' && at(k + 1) == '\\' && at(k + 2) == ']';
            });
        }
    }

    void push_math(Segments& out, MathKind kind, std::size_t from, std::size_t to) {
        SmallString tex;
        for (std::size_t k = from; k < to; ++k) unicode::append_utf8(tex, c_[k]);
        push_math_text(out, kind, std::move(tex));
    }

    static void push_math_text(Segments& out, MathKind kind, SmallString tex) {
        // The marker takes the size of `math` before the piece is added, which is the index the
        // piece is about to get.
        out.items.push_back(Segments::kMathBit | static_cast<char32_t>(out.math.size()));
        out.math.emplace_back(kind, std::move(tex));
    }

    std::size_t dollar(std::size_t p, Segments& out) {
        const std::size_t n = c_.size();
        if (p + 1 >= n) {
            out.items.push_back('$');
            return p + 1;
        }
        if (c_[p + 1] == '$') {
            // Without a closing pair only one dollar becomes text, and the second is tried again
            // as an opener: $$x$ gives a plain dollar followed by the inline formula x.
            if (p + 2 < n) {
                const std::uint32_t q = display_dollar_[p + 2];
                if (q != kNone) {
                    push_math(out, MathKind::Display, p + 2, q);
                    return q + 2;
                }
            }
            out.items.push_back('$');
            return p + 1;
        }
        // An inline opener must touch its formula, so a dollar before white space is plain text.
        if (unicode::is_white_space(c_[p + 1])) {
            out.items.push_back('$');
            return p + 1;
        }
        const std::uint32_t q = inline_dollar_[p + 1];
        // The closer must follow a character that is not white space and must not precede a digit,
        // which keeps prices as text: in $20,$30 the second dollar stands before a 3. Only the
        // nearest closer is considered. Since c_[p + 1] is no dollar here, q - 1 lies inside the
        // formula.
        if (q != kNone && !unicode::is_white_space(c_[q - 1]) && !(q + 1 < n && c_[q + 1] >= '0' && c_[q + 1] <= '9')) {
            push_math(out, MathKind::Inline, p + 1, q);
            return q + 1;
        }
        out.items.push_back('$');
        return p + 1;
    }

    std::size_t backslash(std::size_t p, Segments& out) {
        // The double form is tried first. If it fails, this backslash ends up as text, and the
        // next one may still open the single form.
        if (double_ && p + 1 < c_.size() && c_[p + 1] == '\\') {
            if (std::size_t next = match(p, 2, out); next != 0) return next;
        }
        if (single_) {
            if (std::size_t next = match(p, 1, out); next != 0) return next;
        }
        out.items.push_back('\\');
        return p + 1;
    }

    // The backslash form with `count` backslashes at p; the position after it, or 0 for none.
    std::size_t match(std::size_t p, std::size_t count, Segments& out) {
        const std::size_t n = c_.size();
        // Returning 0 can mean "no match" because a real match ends well past the start of the
        // text.
        if (p + count >= n) return 0;
        const char32_t open = c_[p + count];
        if (open != '(' && open != '[') return 0;
        const std::size_t start = p + count + 1;
        if (start >= n) return 0;
        const bool display = open == '[';
        std::uint32_t q;
        if (count == 1) {
            q = scan_single(start, display ? ']' : ')');
        } else {
            q = (display ? double_bracket_ : double_paren_)[start];
        }
        // An empty formula is refused, so \(\) stays as text.
        if (q == kNone || q == start) return 0;
        SmallString tex;
        for (std::size_t k = start; k < q; ++k) unicode::append_utf8(tex, c_[k]);
        // Inline TeX loses the white space at its ends; display TeX keeps it.
        if (!display) tex = SmallString(unicode::trim_white_space(tex.view()));
        push_math_text(out, display ? MathKind::Display : MathKind::Inline, std::move(tex));
        // Steps over the closer, which is `count` backslashes and one bracket. In \(x+1\) the
        // closer is found at 5, and 5 + 1 + 1 = 7 is the length of the text.
        return q + count + 1;
    }

    // The single-backslash scan from `start`: stepping over every backslash pair until a
    // backslash directly followed by the closer.
    std::uint32_t scan_single(std::size_t start, char32_t closer) {
        std::vector<std::uint32_t>& table = closer == ')' ? single_scan_paren_ : single_scan_bracket_;
        // Each table is built at the first request for its closer and then reused, so many openers
        // cost one linear pass. Once built it has at least two entries, so an empty table means
        // "not built yet".
        if (table.empty()) {
            const std::size_t n = c_.size();
            table.assign(n + 2, kNone);
            for (std::size_t k = n; k-- > 0;) {
                if (c_[k] == '\\') {
                    // A backslash before anything but the closer takes the next character with it.
                    // From the start of a\\)b\) the scan steps over the pair at 1 and 2 and finds
                    // the closer at 5.
                    table[k] = (k + 1 < n && c_[k + 1] == closer) ? static_cast<std::uint32_t>(k)
                                                                  : table[k + 2 <= n ? k + 2 : n];
                } else {
                    table[k] = table[k + 1];
                }
            }
            count_work(n);
        }
        return table[start];
    }

    std::vector<char32_t> c_;
    bool dollars_ = false;
    bool single_ = false;
    bool double_ = false;
    std::vector<std::uint32_t> inline_dollar_, display_dollar_;
    std::vector<std::uint32_t> single_scan_paren_, single_scan_bracket_;
    std::vector<std::uint32_t> double_paren_, double_bracket_;
};

// Smart punctuation over a segment list, with the closers of every position found in advance
// so that each quotation mark costs constant time.
class SmartWalker {
public:
    // Keeps a reference to the segments, which must outlive the walker. The tables have one entry
    // more than there are items, so that closer() can ask for i + 1 at the last item.
    explicit SmartWalker(const Segments& s) : s_(s) {
        const std::size_t n = s.size();
        next_double_.assign(n + 1, kNone);
        next_single_.assign(n + 1, kNone);
        for (std::size_t k = n; k-- > 0;) {
            next_double_[k] = s.is_char(k, '"') ? static_cast<std::uint32_t>(k) : next_double_[k + 1];
            next_single_[k] = closes_single(k) ? static_cast<std::uint32_t>(k) : next_single_[k + 1];
        }
        count_work(n);
    }

    // A mark can open at the start, after math, or after white space, a quotation mark, hyphen,
    // period or backslash, provided that something other than white space follows. The mark in
    // "don't" comes after a letter and so cannot open.
    bool can_open(std::size_t i) const noexcept {
        bool before = i == 0;
        if (!before) {
            if (s_.is_math(i - 1)) {
                before = true;
            } else {
                const char32_t b = s_.items[i - 1];
                before = unicode::is_white_space(b) || b == '"' || b == '\'' || b == '-' || b == '.' || b == '\\' ||
                         b == 0x2018 || b == 0x2019 || b == 0x201C || b == 0x201D;
            }
        }
        if (!before || i + 1 >= s_.size()) return false;
        return s_.is_math(i + 1) || !unicode::is_white_space(s_.items[i + 1]);
    }

    // The partner of an opening mark at i before `end`, or kNone.
    std::uint32_t closer(std::size_t i, std::size_t end, char32_t mark) const noexcept {
        const std::uint32_t q = (mark == '"' ? next_double_ : next_single_)[i + 1];
        // The table gives the nearest closer in the whole text; one at or past `end` lies outside
        // the quotation being walked and does not count.
        return (q != kNone && q < end) ? q : kNone;
    }

    // A quotation is converted by a nested call on the range between its marks. That range holds
    // no closer of the same mark, because the nearest one was taken, so quotations nest at most
    // two deep.
    void to_inlines(std::size_t start, std::size_t end, Inlines& result) const {
        std::string pending;
        // Gathered text must be written out before a math piece or a quotation is added, or the
        // order would be lost. Gathering also lets smart_dashes_and_dots see neighbouring
        // characters together.
        auto flush = [&] {
            if (pending.empty()) return;
            push_html_text(result, smart_dashes_and_dots(pending));
            pending.clear();
        };
        end = std::min(end, s_.size());
        for (std::size_t i = start; i < end; ++i) {
            count_work(1);
            if (s_.is_math(i)) {
                flush();
                const auto& m = s_.math_at(i);
                result.push_back(Inline::Math{m.first, m.second});
                continue;
            }
            const char32_t ch = s_.items[i];
            if (ch == '"' || ch == '\'') {
                const bool open = can_open(i);
                const std::uint32_t q = open ? closer(i, end, ch) : kNone;
                if (q != kNone) {
                    flush();
                    Inlines inner;
                    to_inlines(i + 1, q, inner);
                    result.push_back(Inline::Quoted{ch == '"' ? QuoteKind::Double : QuoteKind::Single, std::move(inner)});
                    // The loop's increment then passes the closing mark, so the nested call and
                    // this one never handle the same item twice.
                    i = q;
                    continue;
                }
                // A mark without a partner becomes a single character. A double one curls by
                // whether it could open; a single one always becomes the apostrophe U+2019, which
                // suits both "don't" and "'tis".
                append_code_point(pending, ch == '"' ? (open ? 0x201C : 0x201D) : 0x2019);
                continue;
            }
            append_code_point(pending, ch);
        }
        flush();
    }

private:
    // A single mark closes unless a letter or digit follows. In 'don't' the inner mark stands
    // before a t, so the quotation runs on to the last one.
    bool closes_single(std::size_t k) const noexcept {
        if (!s_.is_char(k, '\'')) return false;
        if (k + 1 >= s_.size() || s_.is_math(k + 1)) return true;
        const char32_t a = s_.items[k + 1];
        const bool word = (a < 0x80 && ((a >= '0' && a <= '9') || (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z'))) ||
                          unicode::is_alphabetic(a) || unicode::is_numeric(a);
        return !word;
    }

    const Segments& s_;
    std::vector<std::uint32_t> next_double_, next_single_;
};

// Moves `pending` into `buffer` with every run of white space as one space, and no space after a
// buffer that already ends in one.
void collapse_into_text(std::string& pending, SmallString& buffer) {
    if (pending.empty()) return;
    // Looking at the end of the buffer carries the state over from earlier text, while an empty
    // buffer still takes a leading space.
    bool space = !buffer.empty() && buffer.back() == ' ';
    for (char c : pending) {
        if (is_html_white_space(static_cast<unsigned char>(c))) {
            if (!space) buffer.push_back(' ');
            space = true;
        } else {
            buffer.push_back(c);
            space = false;
        }
    }
    pending.clear();
}

}  // namespace

// Extends a Text at the end of the list instead of adding another, so "foo" and "bar" pushed in
// turn give one Text. The word is not split, so any spaces in it stay in the text.
void push_html_word(Inlines& out, std::string_view word) {
    if (!out.empty()) {
        if (auto* t = out.back().get_if<Inline::Text>()) {
            t->text.append(word);
            return;
        }
    }
    out.push_back(Inline::Text{SmallString(word)});
}

// Neighbouring white space makes a single inline, in which a line break outweighs a space: a Space
// becomes a SoftBreak when a line feed follows, and a SoftBreak stays what it is.
void push_html_space(Inlines& out, bool line_feed) {
    if (!out.empty()) {
        Inline& last = out.back();
        if (last.is<Inline::Space>()) {
            if (line_feed) last = Inline(Inline::SoftBreak{});
            return;
        }
        if (last.is<Inline::SoftBreak>()) return;
    }
    if (line_feed) {
        out.push_back(Inline::SoftBreak{});
    } else {
        out.push_back(Inline::Space{});
    }
}

// Cuts the text into alternating runs of white space and words, so "a b" with a line feed before
// "c" gives a, Space, b, SoftBreak, c. Both inner loops take at least one character, so i always
// advances.
void push_html_text(Inlines& out, std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    count_work(n);
    while (i < n) {
        std::size_t j = i;
        if (is_html_white_space(static_cast<unsigned char>(text[i]))) {
            bool line_feed = false;
            while (j < n && is_html_white_space(static_cast<unsigned char>(text[j]))) {
                // One line feed anywhere in the run makes the whole run a SoftBreak; a carriage
                // return alone does not.
                line_feed = line_feed || text[j] == '\n';
                ++j;
            }
            push_html_space(out, line_feed);
        } else {
            while (j < n && !is_html_white_space(static_cast<unsigned char>(text[j]))) ++j;
            push_html_word(out, text.substr(i, j - i));
        }
        i = j;
    }
}

// For inlines that are already built: text and white space join what stands at the end of `out`,
// as if they had come from one text. Everything else is appended unchanged.
void push_html_inline(Inlines& out, Inline node) {
    if (auto* t = node.get_if<Inline::Text>()) {
        push_html_word(out, t->text.view());
    } else if (node.is<Inline::Space>()) {
        if (out.empty() || !is_space_like(out.back())) out.push_back(std::move(node));
    } else if (node.is<Inline::SoftBreak>()) {
        push_html_space(out, true);
    } else {
        out.push_back(std::move(node));
    }
}

void convert_html_text(const HtmlConvertState& state, Inlines& out, std::string_view text) {
    const bool math = has_math(state.extensions);
    // Code text stays as written: smart punctuation applies outside code only.
    const bool smart = state.extensions.has(Extension::smart) && !state.in_code;
    // With neither math nor smart punctuation there is nothing to look up by character, so the
    // text is cut up directly from its bytes.
    if (!math && !smart) {
        push_html_text(out, text);
        return;
    }
    const Segments segments = MathSplitter(state.extensions, decode_characters(text)).run();
    if (smart) {
        Inlines converted;
        SmartWalker(segments).to_inlines(0, segments.size(), converted);
        // Pushing one by one, instead of appending the list, merges the first word or space with
        // the end of `out`.
        for (Inline& i : converted) push_html_inline(out, std::move(i));
        return;
    }
    std::string pending;
    if (!state.in_code) {
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (!segments.is_math(i)) {
                append_code_point(pending, segments.items[i]);
                continue;
            }
            // The text before a formula goes out first, so that the order is kept.
            if (!pending.empty()) push_html_text(out, pending);
            pending.clear();
            const auto& m = segments.math_at(i);
            out.push_back(Inline::Math{m.first, m.second});
        }
        if (!pending.empty()) push_html_text(out, pending);
        return;
    }
    // In code: flat text with white space collapsed, and math.
    SmallString buffer;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!segments.is_math(i)) {
            append_code_point(pending, segments.items[i]);
            continue;
        }
        collapse_into_text(pending, buffer);
        // The buffer is pushed as one word with its spaces inside, so code yields Text and Math
        // but no Space or SoftBreak.
        if (!buffer.empty()) push_html_word(out, buffer.view());
        buffer.clear();
        const auto& m = segments.math_at(i);
        out.push_back(Inline::Math{m.first, m.second});
    }
    // Text after the last formula, or all of it when there was none, is still waiting here.
    collapse_into_text(pending, buffer);
    if (!buffer.empty()) push_html_word(out, buffer.view());
}

}  // namespace varne
