// Character sequences of the MediaWiki reader and the per-sequence lookups that make repeated
// forward searches (closing tags, brackets, braces, ">" outside quotes) cost constant time.
#include <algorithm>
#include <limits>

#include "varne-core/work_meter.h"
#include "varne-readers/mediawiki/mediawiki_reader.h"

namespace varne::mediawiki {

namespace {

constexpr std::uint32_t kNone32 = std::numeric_limits<std::uint32_t>::max();

std::size_t widen(std::uint32_t v) noexcept { return v == kNone32 ? kNotFound : v; }

}  // namespace

bool is_alnum(char32_t c) noexcept {
    if (c < 0x80) return is_ascii_alnum(c);
    return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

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

std::size_t line_end(CharView chars, std::size_t from) noexcept {
    const std::size_t lf = chars.find(U'\n', from);
    return lf == CharView::npos ? chars.size() : lf;
}

// --- CharIndex ---

CharIndex::CharIndex(CharView chars, CharIndex* root) noexcept : chars_(chars) {
    if (root == nullptr || chars.empty()) return;
    const CharView outer = root->chars_;
    if (chars.data() >= outer.data() && chars.data() + chars.size() <= outer.data() + outer.size()) {
        root_ = root;
        offset_ = static_cast<std::size_t>(chars.data() - outer.data());
    }
}

std::size_t CharIndex::from_root(std::size_t answer, std::size_t width) const noexcept {
    if (answer == kNotFound || answer + width > offset_ + chars_.size()) return kNotFound;
    return answer - offset_;
}

std::vector<std::uint32_t>& CharIndex::next_table(int which) {
    std::vector<std::uint32_t>& table = next_[which];
    if (next_built_[which]) return table;
    next_built_[which] = true;
    const std::size_t n = chars_.size();
    table.assign(n + 1, kNone32);
    count_work(n);
    for (std::size_t p = n; p-- > 0;) {
        const char32_t c = chars_[p];
        bool hit = false;
        switch (which) {
        case 0: hit = c == '>'; break;
        case 1: hit = c == ']'; break;
        case 2: hit = c == '|'; break;
        case 3: hit = c == ']' && p + 1 < n && chars_[p + 1] == ']'; break;
        default: hit = is_space(c); break;
        }
        table[p] = hit ? static_cast<std::uint32_t>(p) : table[p + 1];
    }
    return table;
}

std::size_t CharIndex::next_gt(std::size_t from) {
    if (root_ != nullptr) return from < chars_.size() ? from_root(root_->next_gt(offset_ + from), 1) : kNotFound;
    if (from >= chars_.size()) return kNotFound;
    return widen(next_table(0)[from]);
}

std::size_t CharIndex::next_bracket_close(std::size_t from) {
    if (root_ != nullptr) return from < chars_.size() ? from_root(root_->next_bracket_close(offset_ + from), 1) : kNotFound;
    if (from >= chars_.size()) return kNotFound;
    return widen(next_table(1)[from]);
}

std::size_t CharIndex::next_pipe(std::size_t from) {
    if (root_ != nullptr) return from < chars_.size() ? from_root(root_->next_pipe(offset_ + from), 1) : kNotFound;
    if (from >= chars_.size()) return kNotFound;
    return widen(next_table(2)[from]);
}

std::size_t CharIndex::next_double_bracket_close(std::size_t from) {
    if (root_ != nullptr) return from < chars_.size() ? from_root(root_->next_double_bracket_close(offset_ + from), 2) : kNotFound;
    if (from >= chars_.size()) return kNotFound;
    return widen(next_table(3)[from]);
}

std::size_t CharIndex::next_space(std::size_t from) {
    if (root_ != nullptr) return from < chars_.size() ? from_root(root_->next_space(offset_ + from), 1) : kNotFound;
    if (from >= chars_.size()) return kNotFound;
    return widen(next_table(4)[from]);
}

std::size_t CharIndex::tag_gt(std::size_t from) {
    if (root_ != nullptr) return from < chars_.size() ? from_root(root_->tag_gt(offset_ + from), 1) : kNotFound;
    const std::size_t n = chars_.size();
    if (from >= n) return kNotFound;
    if (tag_gt_.empty()) {
        tag_gt_.assign(n + 1, kNone32);
        count_work(n);
        std::uint32_t next_double = kNone32;
        std::uint32_t next_single = kNone32;
        for (std::size_t p = n; p-- > 0;) {
            const char32_t c = chars_[p];
            std::uint32_t r = tag_gt_[p + 1];
            if (c == '>') {
                r = static_cast<std::uint32_t>(p);
            } else if (c == '"' || c == '\'') {
                const std::uint32_t q = c == '"' ? next_double : next_single;
                r = q == kNone32 ? kNone32 : tag_gt_[q + 1];
            }
            tag_gt_[p] = r;
            if (c == '"') next_double = static_cast<std::uint32_t>(p);
            if (c == '\'') next_single = static_cast<std::uint32_t>(p);
        }
    }
    return widen(tag_gt_[from]);
}

void CharIndex::build_pair_close(std::vector<std::uint32_t>& table, char32_t open, char32_t close) {
    const std::size_t n = chars_.size();
    table.assign(n + 1, kNone32);
    count_work(n);
    for (std::size_t p = n; p-- > 0;) {
        std::uint32_t r = table[p + 1];
        if (p + 1 < n && chars_[p] == close && chars_[p + 1] == close) {
            r = static_cast<std::uint32_t>(p);
        } else if (p + 1 < n && chars_[p] == open && chars_[p + 1] == open) {
            const std::uint32_t q = table[p + 2];
            r = q == kNone32 ? kNone32 : table[q + 2];
        }
        table[p] = r;
    }
}

std::size_t CharIndex::brace_close(std::size_t from) {
    if (root_ != nullptr) return from < chars_.size() ? from_root(root_->brace_close(offset_ + from), 2) : kNotFound;
    if (from >= chars_.size()) return kNotFound;
    if (brace_close_.empty()) build_pair_close(brace_close_, '{', '}');
    return widen(brace_close_[from]);
}

std::size_t CharIndex::bracket_close(std::size_t from) {
    if (root_ != nullptr) return from < chars_.size() ? from_root(root_->bracket_close(offset_ + from), 2) : kNotFound;
    if (from >= chars_.size()) return kNotFound;
    if (bracket_close_.empty()) build_pair_close(bracket_close_, '[', ']');
    return widen(bracket_close_[from]);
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
        if (k == j || k >= n) continue;
        const char32_t after = chars_[k];
        if (!is_space(after) && after != '>' && after != '/') continue;
        name.clear();
        for (std::size_t m = j; m < k; ++m) name.push_back(static_cast<char>(ascii_lower(chars_[m])));
        TagEvents& events = tag_events_[name];
        events.positions.push_back(static_cast<std::uint32_t>(i));
        events.closing.push_back(closing);
    }
}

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
        events.match.assign(m + 1, kNone32);
        count_work(m);
        for (std::size_t k = m; k-- > 0;) {
            if (events.closing[k]) {
                events.match[k] = static_cast<std::uint32_t>(k);
                continue;
            }
            const std::uint32_t inner = events.match[k + 1];
            events.match[k] = inner == kNone32 ? kNone32 : events.match[inner + 1];
        }
    }
    const auto it = std::lower_bound(events.positions.begin(), events.positions.end(), start);
    const std::uint32_t e = events.match[static_cast<std::size_t>(it - events.positions.begin())];
    if (e == kNone32) return std::nullopt;
    const std::size_t lt = events.positions[e];
    const std::size_t gt = next_gt(lt);
    if (gt == kNotFound) return std::nullopt;
    return std::pair{lt, gt + 1};
}

}  // namespace varne::mediawiki
