// Inline markup: escapes, emphasis, strong emphasis, literals, interpreted text, standalone URIs,
// e-mail addresses and smart punctuation, in one left-to-right scan.
#include <string>

#include "varne-core/numbers.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/rst/inline_scanner.h"
#include "varne-readers/rst/rst_limits.h"
#include "varne-readers/smart_fold.h"

namespace varne::rst {

namespace {

// Turns text into inlines in one pass from left to right. parse_rst_inlines decodes the text for
// InlineScanner, whose run picks a rule by the character at hand; a rule either takes characters
// and returns true, or returns false so that another rule or plain text gets its turn. Plain
// characters gather in pending_ and become words, spaces and breaks in flush, which emit calls
// first so that the order is kept. Searches for an end remember their answer for later starts.
// Quoted text is parsed by a nested call, bounded by a depth count in the shared state.
bool in(char32_t c, std::u32string_view set) noexcept { return set.find(c) != std::u32string_view::npos; }

bool is_ascii_letter(char32_t c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char32_t c) noexcept { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

Inlines trim_spaces(Inlines list) {
    std::size_t first = 0;
    std::size_t last = list.size();
    auto spacey = [](const Inline& x) { return x.is<Inline::Space>() || x.is<Inline::SoftBreak>(); };
    while (first < last && spacey(list[first])) ++first;
    while (last > first && spacey(list[last - 1])) --last;
    if (first == 0 && last == list.size()) return list;
    Inlines out;
    out.reserve(last - first);
    for (std::size_t k = first; k < last; ++k) out.push_back(std::move(list[k]));
    return out;
}

// Moves the end of a standalone URI back over trailing punctuation.
std::size_t trim_rst_uri_end(std::u32string_view s, std::size_t body, std::size_t end) {
    // body is the first character after the "://", and end never goes below it; when the two meet,
    // try_uri refuses the URI.
    while (end > body) {
        const char32_t last = s[end - 1];
        if (in(last, U"!*,.:?_~\"'")) {
            --end;
            continue;
        }
        if (last == ')' || last == ']' || last == '}') {
            const char32_t open = last == ')' ? '(' : last == ']' ? '[' : '{';
            // A closing bracket is dropped only if there are more closing than opening ones of its
            // kind: "x_(y)" keeps its last bracket, "x)" loses it.
            std::size_t opens = 0;
            std::size_t closes = 0;
            for (std::size_t k = body; k < end; ++k) {
                if (s[k] == open) ++opens;
                if (s[k] == last) ++closes;
            }
            if (closes > opens) {
                --end;
                continue;
            }
            break;
        }
        if (last == ';') {
            // A ";" that ends something shaped like an entity takes all of it along: "x&lt;" is
            // cut to "x", while "x;" loses just the semicolon.
            std::size_t k = end - 1;
            while (k > body && (s[k - 1] == '#' || is_ascii_alnum(s[k - 1]))) --k;
            end = k > body && s[k - 1] == '&' ? k - 1 : end - 1;
            continue;
        }
        break;
    }
    return end;
}

}  // namespace

// The two marker values are no characters, so they are sorted out before the Unicode lookup.
bool is_rst_space(char32_t c) noexcept { return c != kStartOfText && c != kEndOfText && is_white_space(c); }

bool is_rst_alphanumeric(char32_t c) noexcept {
    return c != kStartOfText && c != kEndOfText && (is_alphabetic(c) || is_numeric(c));
}

// Whatever is neither letter, number nor white space counts here, symbols included.
bool is_rst_punctuation(char32_t c) noexcept {
    return c != kStartOfText && c != kEndOfText && !is_rst_alphanumeric(c) && !is_white_space(c);
}

bool rst_may_precede_markup(char32_t c) noexcept {
    return c == kStartOfText || is_rst_space(c) || in(c, U"\"'(-/:<[{");
}

bool rst_may_follow_reference(char32_t c) noexcept {
    return c == kEndOfText || is_rst_space(c) || in(c, U"\"'!),-./:;>?\\]}");
}

bool rst_enclosed(char32_t before, char32_t after) noexcept {
    if (after == kEndOfText) return false;
    // Only these three pairs refuse markup: "(*a*)" is still emphasis, but the same stars directly
    // between matching quotes stay plain text.
    return (before == '<' && after == '>') || (before == '\'' && after == '\'') || (before == '"' && after == '"');
}

// A run of spaces and tabs shrinks to one Space, and none is added after a Space or SoftBreak
// already ending the list, even one from an earlier call. "a  b", a line end and " c" give a,
// Space, b, SoftBreak, c.
void push_rst_text_inlines(Inlines& list, std::u32string_view text) {
    std::string word;
    auto end_word = [&] {
        if (!word.empty()) list.push_back(Inline::Text{SmallString(word)});
        word.clear();
    };
    for (char32_t c : text) {
        if (c == ' ' || c == '\t') {
            end_word();
            if (list.empty() || !(list.back().is<Inline::Space>() || list.back().is<Inline::SoftBreak>()))
                list.push_back(Inline::Space{});
        } else if (c == '\n') {
            end_word();
            list.push_back(Inline::SoftBreak{});
        } else {
            append_utf8(word, c);
        }
    }
    end_word();
}

void push_rst_text_inlines(Inlines& list, std::string_view text) { push_rst_text_inlines(list, to_u32(text)); }

Inlines trim_rst_inlines(Inlines inlines) { return trim_spaces(std::move(inlines)); }

Inlines build_rst_plain_inlines(std::u32string_view text) {
    std::u32string resolved;
    resolved.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\\' && k + 1 < text.size()) {
            if (!is_white_space(text[k + 1])) resolved.push_back(text[k + 1]);
            ++k;
            continue;
        }
        resolved.push_back(text[k]);
    }
    Inlines list;
    push_rst_text_inlines(list, resolved);
    return trim_spaces(std::move(list));
}

std::string rst_percent_encode_url(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    for (std::size_t i = 0; i < url.size();) {
        const Decoded d = decode_utf8(url, i);
        // "%" is not in the set, so sequences that are already encoded are not encoded twice.
        // Characters beyond ASCII pass through unless they are white space.
        const bool encode = is_white_space(d.code_point) || (d.code_point < 0x80 && in(d.code_point, U"\"`<>[]^{|}"));
        if (encode) {
            for (std::size_t b = i; b < i + d.length; ++b) append_percent_encoded(out, static_cast<unsigned char>(url[b]));
        } else {
            out.append(url.substr(i, d.length));
        }
        i += d.length;
    }
    return out;
}

// The depth count sits in the shared state, so it also covers nested calls such as the one
// try_smart makes. At the limit the text is split into words and its markup is left unread.
Inlines parse_rst_inlines(RstState& state, std::string_view text) {
    RstShared& shared = *state.shared;
    if (shared.inline_depth >= kMaxInlineDepth) {
        Inlines plain;
        push_rst_text_inlines(plain, text);
        return plain;
    }
    ++shared.inline_depth;
    // The scanner holds only a view of chars, so chars must live until run has returned.
    const std::u32string chars = to_u32(text);
    Inlines result = InlineScanner(state, chars).run();
    --shared.inline_depth;
    return result;
}

Inlines parse_rst_trimmed_inlines(RstState& state, std::string_view text) {
    return trim_spaces(parse_rst_inlines(state, text));
}

std::size_t InlineScanner::find_end(EndString which, std::size_t from) {
    Memo& memo = memo_[which];
    // A hit at 9 found from 4 is also the first hit for each start from 4 to 9, and a failure from
    // 4 holds for later starts too. For a start outside that range the search runs anew.
    if (memo.from != std::string::npos && from >= memo.from && (memo.found == std::string::npos || from <= memo.found))
        return memo.found;
    std::size_t found = std::string::npos;
    // A backquote after an odd run of backslashes is escaped and ends no interpreted text (inline
    // literals know no escapes). The run before the start counts too.
    std::size_t slashes = 0;
    for (std::size_t k = from; k > 0 && s_[k - 1] == '\\'; --k) ++slashes;
    for (std::size_t k = from; k < s_.size(); ++k) {
        const char32_t c = s_[k];
        if (c == '\\') {
            ++slashes;
            continue;
        }
        const bool escaped = slashes % 2 == 1;
        slashes = 0;
        const bool hit = which == kBackquote      ? c == '`' && !escaped
                         : which == kTwoBackquotes ? c == '`' && k + 1 < s_.size() && s_[k + 1] == '`'
                         : which == kBracket       ? c == ']'
                                                   : c == '|';
        if (hit) {
            found = k;
            break;
        }
    }
    count_work(found == std::string::npos ? s_.size() - std::min(from, s_.size()) : found - from);
    memo = {from, found};
    return found;
}

void InlineScanner::flush() {
    if (!pending_.empty()) push_rst_text_inlines(result_, pending_);
    pending_.clear();
}

void InlineScanner::emit(Inline inline_) {
    flush();
    result_.push_back(std::move(inline_));
}

Inlines InlineScanner::run() {
    constexpr std::size_t kPendingFlush = 4096;
    std::size_t i = 0;
    while (i < s_.size()) {
        const char32_t c = s_[i];
        // One character is the default step. A rule may return true without setting next, as
        // try_smart does for a closing quote, and try_interpreted compares against this value.
        std::size_t next = i + 1;
        bool taken = false;
        switch (c) {
            case '_': taken = try_internal_target(i, next) || try_simple_reference(i, next); break;
            case '\\':
                // The escaped character goes straight into pending_, so it cannot open markup;
                // escaped white space is dropped with its backslash.
                if (i + 1 < s_.size()) {
                    if (!is_white_space(s_[i + 1])) pending_.push_back(s_[i + 1]);
                    next = i + 2;
                } else {
                    pending_.push_back('\\');
                }
                taken = true;
                break;
            case '*':
                // After a refused "**" the second star cannot open emphasis, because a star is not
                // among the characters that may precede markup.
                taken = at(i + 1) == '*' ? try_strong(i, next) : try_emphasis(i, next);
                break;
            case ':': taken = try_role_prefix(i, next); break;
            case '[': taken = try_note_reference(i, next); break;
            case '`': taken = at(i + 1) == '`' ? try_literal(i, next) : try_interpreted(i, next); break;
            case '|': taken = try_substitution(i, next); break;
            default: break;
        }
        // These also get a character whose own rule above refused it: an underscore, for instance,
        // can still begin an e-mail address.
        if (!taken) taken = try_uri(i, next) || try_email(i, next) || try_smart(i, next);
        if (!taken) {
            pending_.push_back(c);
            next = i + 1;
            // Text ends its words at a line end: a long run of it is made inlines a line at a
            // time rather than held whole.
            if (c == '\n' && pending_.size() >= kPendingFlush) flush();
        }
        i = next;
    }
    flush();
    // A long paragraph, done growing, gives back the room it grew into: the heap shrinks its
    // block where it stands.
    if ((result_.capacity() - result_.size()) * sizeof(Inline) >= (std::size_t{1} << 20)) result_.shrink_to_fit();
    // The move empties the member, so a scanner is good for a single run.
    return std::move(result_);
}

bool InlineScanner::try_emphasis(std::size_t i, std::size_t& next) {
    if (!rst_may_precede_markup(before(i)) || i + 1 >= s_.size() || is_white_space(s_[i + 1])) return false;
    // Once a search has reached the end of the text without a closing star, later starts are
    // refused at once instead of scanning again.
    if (emphasis_fails_from_ != std::string::npos && i + 1 >= emphasis_fails_from_) return false;
    Inlines content;
    std::u32string group;
    std::size_t j = i + 1;
    while (true) {
        if (j >= s_.size()) {
            count_work(j - i);
            emphasis_fails_from_ = i + 1;
            return false;
        }
        const char32_t c = s_[j];
        // The backslash stays with its character, so an escaped star does not close and
        // build_rst_plain_inlines can resolve the pair later. The step of 2 may land one past the
        // end, which the test at the top of the loop covers.
        if (c == '\\') {
            group.push_back(c);
            if (j + 1 < s_.size()) group.push_back(s_[j + 1]);
            j += 2;
            continue;
        }
        if (c == '*') {
            std::size_t run = j;
            while (run < s_.size() && s_[run] == '*') ++run;
            // A single star closes whatever follows it. A longer run closes at the end of the text
            // or before white space, and gives up only its first star: "*a**" is an emphasised a
            // and a plain star.
            if (run >= s_.size() || run - j == 1 || is_white_space(s_[run])) break;
            for (Inline& x : build_rst_plain_inlines(group)) content.push_back(std::move(x));
            group.clear();
            j = run;
            continue;
        }
        group.push_back(c);
        ++j;
    }
    count_work(j - i);
    if (rst_enclosed(before(i), at(j + 1))) return false;
    for (Inline& x : build_rst_plain_inlines(group)) content.push_back(std::move(x));
    emit(Inline::Emphasis{std::move(content)});
    next = j + 1;
    return true;
}

bool InlineScanner::try_strong(std::size_t i, std::size_t& next) {
    if (!rst_may_precede_markup(before(i)) || i + 2 >= s_.size() || is_white_space(s_[i + 2])) return false;
    // Works as in try_emphasis, but with a mark of its own, since a missing "**" says nothing
    // about a single star.
    if (strong_fails_from_ != std::string::npos && i + 2 >= strong_fails_from_) return false;
    std::u32string text;
    std::size_t j = i + 2;
    for (;; ++j) {
        if (j >= s_.size()) {
            count_work(j - i);
            strong_fails_from_ = i + 2;
            return false;
        }
        if (s_[j] == '\\') {
            text.push_back(s_[j]);
            if (j + 1 < s_.size()) text.push_back(s_[j + 1]);
            // Together with the loop's own step this passes the escaped character, so an escaped
            // star cannot be part of the closing pair.
            ++j;
            continue;
        }
        if (s_[j] == '*' && at(j + 1) == '*') break;
        text.push_back(s_[j]);
    }
    count_work(j - i);
    const std::size_t end = j + 2;
    if (rst_enclosed(before(i), at(end))) return false;
    emit(Inline::Strong{build_rst_plain_inlines(text)});
    next = end;
    return true;
}

// Unlike try_interpreted, this puts no condition on the character before. Backslashes are copied
// as they stand, line ends become spaces and the ends are trimmed.
bool InlineScanner::try_literal(std::size_t i, std::size_t& next) {
    const std::size_t close = find_end(kTwoBackquotes, i + 2);
    if (close == std::string::npos) return false;
    std::u32string text(s_.substr(i + 2, close - i - 2));
    for (char32_t& c : text)
        if (c == '\n') c = ' ';
    emit(Inline::Code{{}, SmallString(trim(to_utf8(text)))});
    next = close + 2;
    return true;
}

// For ":sub:`2`" with k at 0 the result is "sub" and 5, the position after the second colon. An
// empty name, as in "::", gives nothing.
std::optional<std::pair<std::string, std::size_t>> InlineScanner::role_marker(std::size_t k) const {
    if (at(k) != ':' || k + 1 >= s_.size()) return std::nullopt;
    std::size_t j = k + 1;
    while (j < s_.size() && (is_rst_alphanumeric(s_[j]) || in(s_[j], U"+-._"))) ++j;
    if (j >= s_.size() || s_[j] != ':' || j == k + 1) return std::nullopt;
    return std::pair<std::string, std::size_t>{to_utf8(s_.substr(k + 1, j - k - 1)), j + 1};
}

bool InlineScanner::try_interpreted(std::size_t i, std::size_t& next) {
    if (!rst_may_precede_markup(before(i))) return false;
    const std::size_t close = find_end(kBackquote, i + 1);
    if (close == std::string::npos) return false;
    const std::u32string_view text = s_.substr(i + 1, close - i - 1);
    const std::size_t a = close + 1;
    if (at(a) == ':') {
        // A colon that starts no role marker falls through to the default role, so in "`x`: y" the
        // colon remains as text.
        if (std::optional<std::pair<std::string, std::size_t>> role = role_marker(a)) {
            if (rst_enclosed(before(i), at(role->second))) return false;
            emit(apply_rst_role(state_, role->first, text));
            next = role->second;
            return true;
        }
    } else if (at(a) == '_') {
        phrase_reference(text, a, next);
        // phrase_reference must leave next alone when it refuses: a value other than i + 1 is the
        // only sign that it took the text.
        return next != i + 1;
    }
    if (rst_enclosed(before(i), at(a))) return false;
    emit(apply_rst_role(state_, state_.default_role, text));
    next = a;
    return true;
}

bool InlineScanner::try_role_prefix(std::size_t i, std::size_t& next) {
    if (!rst_may_precede_markup(before(i))) return false;
    const std::optional<std::pair<std::string, std::size_t>> role = role_marker(i);
    if (!role || at(role->second) != '`') return false;
    // The search starts after the opening backquote, which has to follow the second colon
    // directly.
    const std::size_t close = find_end(kBackquote, role->second + 1);
    if (close == std::string::npos) return false;
    emit(apply_rst_role(state_, role->first, s_.substr(role->second + 1, close - role->second - 1)));
    next = close + 1;
    return true;
}

bool InlineScanner::try_uri(std::size_t i, std::size_t& next) {
    const char32_t p = before(i);
    if (!(p == kStartOfText || is_rst_space(p) || p == '(' || p == '[' || p == '{') || !is_ascii_letter(s_[i]))
        return false;
    std::size_t k = i;
    while (k < s_.size() && (is_ascii_alnum(s_[k]) || s_[k] == '+' || s_[k] == '-' || s_[k] == '.')) ++k;
    if (at(k) != ':' || at(k + 1) != '/' || at(k + 2) != '/') return false;
    // The scheme is compared in lower case, so capitals are accepted; the link text keeps them as
    // written, and only the target is percent-encoded.
    if (!is_known_uri_scheme(lower_ascii(to_utf8(s_.substr(i, k - i))))) return false;
    const std::size_t body = k + 3;
    std::size_t end = body;
    while (end < s_.size() && !is_white_space(s_[end]) && s_[end] != '<' && s_[end] != '>') ++end;
    end = trim_rst_uri_end(s_, body, end);
    if (end <= body) return false;
    const std::string uri = to_utf8(s_.substr(i, end - i));
    Inlines content;
    content.push_back(Inline::Text{SmallString(uri)});
    emit(Inline::Link{{}, std::move(content), Box<Target>(Target{SmallString(rst_percent_encode_url(uri)), {}})});
    next = end;
    return true;
}

bool InlineScanner::try_email(std::size_t i, std::size_t& next) {
    const char32_t p = before(i);
    if (!(p == kStartOfText || is_rst_space(p) || p == '(' || p == '[' || p == '{')) return false;
    std::size_t k = i;
    while (k < s_.size() && (is_ascii_alnum(s_[k]) || in(s_[k], U"'`!#$%&*+-./=?^_{|}~"))) ++k;
    if (k == i || at(k) != '@' || !is_ascii_alnum(at(k + 1))) return false;
    std::size_t end = k + 1;
    std::size_t labels = 0;
    // Set when a dot directly follows the first label after the "@"; without one there is no link.
    // A dot with nothing usable behind it counts too, yet stays outside the link.
    bool first_dotted = false;
    while (true) {
        std::size_t j = end;
        while (j < s_.size() && (is_ascii_alnum(s_[j]) || s_[j] == '-')) ++j;
        // Hyphens ending a label are left out of the address, and such a label is its last.
        std::size_t label_end = j;
        while (label_end > end && s_[label_end - 1] == '-') --label_end;
        ++labels;
        if (label_end == j && at(j) == '.' && is_ascii_alnum(at(j + 1))) {
            if (labels == 1) first_dotted = true;
            end = j + 1;
            continue;
        }
        if (labels == 1 && label_end == j && at(j) == '.') first_dotted = true;
        end = label_end;
        break;
    }
    if (!first_dotted) return false;
    const std::string address = to_utf8(s_.substr(i, end - i));
    Inlines content;
    content.push_back(Inline::Text{SmallString(address)});
    emit(Inline::Link{{}, std::move(content), Box<Target>(Target{SmallString("mailto:" + address), {}})});
    next = end;
    return true;
}

bool InlineScanner::try_smart(std::size_t i, std::size_t& next) {
    if (!state_.extensions.has(Extension::smart)) return false;
    const char32_t c = s_[i];
    if (c == '-') {
        std::size_t k = i;
        while (k < s_.size() && s_[k] == '-') ++k;
        const std::size_t run = k - i;
        // 5 hyphens give an em dash and an en dash, 4 an em dash and a hyphen, and a single one
        // stays a hyphen.
        pending_.append(run / 3, U'\u2014');
        if (run % 3 == 1) pending_.push_back('-');
        if (run % 3 == 2) pending_.push_back(U'\u2013');
        next = k;
        return true;
    }
    if (c == '.') {
        std::size_t k = i;
        while (k < s_.size() && s_[k] == '.') ++k;
        const std::u32string dots = to_u32(fold_dots_to_ellipses(k - i).view());
        pending_.append(dots);
        next = k;
        return true;
    }
    if (c != '"' && c != '\'') return false;
    const char32_t p = before(i);
    const char32_t n = at(i + 1);
    // An opening quote needs something other than white space after it. If that is punctuation,
    // the quote must also stand at the start or after white space or punctuation. A quote that
    // cannot open is written as a closing one.
    const bool can_open = n != kEndOfText && !is_white_space(n) &&
                          (!is_rst_punctuation(n) || p == kStartOfText || is_rst_space(p) || is_rst_punctuation(p));
    const bool apostrophe = c == '\'';
    if (!can_open) {
        pending_.push_back(apostrophe ? U'\u2019' : U'\u201D');
        return true;
    }
    // Settles the apostrophe in "don't" before any search for a partner.
    if (apostrophe && is_rst_alphanumeric(p)) {
        pending_.push_back(U'\u2019');
        return true;
    }
    Memo& memo = quote_memo_[apostrophe ? 1 : 0];
    std::size_t found = std::string::npos;
    // The reuse rule is that of find_end; it holds because whether a quote can close does not
    // depend on where the opening one stood.
    if (memo.from != std::string::npos && i + 1 >= memo.from && (memo.found == std::string::npos || i + 1 <= memo.found)) {
        found = memo.found;
    } else {
        for (std::size_t j = i + 1; j < s_.size(); ++j) {
            if (s_[j] == '\\') {
                ++j;
                continue;
            }
            if (s_[j] != c) continue;
            const char32_t b = s_[j - 1];
            if (is_white_space(b)) continue;
            const char32_t after = at(j + 1);
            if (is_rst_punctuation(b) && !(after == kEndOfText || is_rst_space(after) || is_rst_punctuation(after)))
                continue;
            // Keeps the apostrophe of a word such as "don't" from ending the single quotes around
            // it.
            if (apostrophe && is_rst_alphanumeric(after)) continue;
            found = j;
            break;
        }
        count_work((found == std::string::npos ? s_.size() : found) - i);
        memo = {i + 1, found};
    }
    if (found == std::string::npos) {
        // No partner was found: a single quote becomes an apostrophe, as in "'tis", and a double
        // one still becomes an opening quote.
        pending_.push_back(apostrophe ? U'\u2019' : U'\u201C');
        return true;
    }
    const std::string inner = to_utf8(s_.substr(i + 1, found - i - 1));
    // The inner text is parsed as a text of its own, so its first character counts as standing at
    // the start, where markup may open.
    emit(Inline::Quoted{apostrophe ? QuoteKind::Single : QuoteKind::Double, parse_rst_trimmed_inlines(state_, inner)});
    next = found + 1;
    return true;
}

}  // namespace varne::rst
