// Turning the inline parser's pending items into the final inline list: delimiters paired first,
// then texts merged and split at spaces, breaks converted, left-over delimiters made literal.
#include <algorithm>
#include <bit>
#include <iterator>
#include <string>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "varne-core/text_utils.h"
#include "varne-readers/markdown/inline_parser.h"

namespace varne {
namespace {


constexpr ByteSet kSpaceOrTabBytes(" \t");

void append_delimiter_text(std::string& out, char ch, std::uint64_t count) {
    if (ch == '"') {
        for (std::uint64_t i = 0; i < count; ++i) out.append("\xE2\x80\x9C");
    } else if (ch == '\'') {
        for (std::uint64_t i = 0; i < count; ++i) out.append("\xE2\x80\x99");
    } else {
        out.append(count, ch);
    }
}

// Consecutive texts are joined before they are split at spaces. A run made of one text item is
// split where it stands; only a run of several is copied together.
class TextRun {
public:
    void add(std::string_view text) {
        if (text.empty()) return;
        if (buffer_.empty() && single_.empty()) {
            single_ = text;
            return;
        }
        if (!single_.empty()) {
            buffer_.assign(single_);
            single_ = {};
        }
        buffer_.append(text);
    }
    std::string& buffer() {
        if (!single_.empty()) {
            buffer_.assign(single_);
            single_ = {};
        }
        return buffer_;
    }
    void flush(Inlines& out) {
        if (!single_.empty()) {
            split_text_at_spaces(out, single_);
            single_ = {};
        } else if (!buffer_.empty()) {
            split_text_at_spaces(out, buffer_);
            buffer_.clear();
        }
    }

private:
    std::string_view single_;
    std::string buffer_;
};

// The items of [first, last) appended to `out`: texts, and the runs left over between them,
// joined and split at spaces. The items are moved from.
void append_pending_range(PendingItems& items, std::size_t first, std::size_t last, Inlines& out) {
    TextRun run;
    for (std::size_t i = first; i < last; ++i) {
        PendingItem& item = items[i];
        if (const auto* empty = item.get_if<PendingItem::Empty>()) {
            if (empty->skip_to > i + 1) i = std::min(empty->skip_to, last) - 1;
            continue;
        }
        if (auto* text = item.get_if<PendingItem::Text>()) {
            run.add(text->str());
        } else if (auto* value = item.get_if<PendingItem::Inline>()) {
            run.flush(out);
            out.push_back(std::move(value->value()));
        } else if (item.is<PendingItem::SoftBreak>()) {
            run.flush(out);
            out.emplace_back(Inline::SoftBreak{});
        } else if (item.is<PendingItem::LineBreak>()) {
            run.flush(out);
            out.emplace_back(Inline::LineBreak{});
        } else if (auto* delimiter = item.get_if<PendingItem::Delimiter>()) {
            std::string& buffer = run.buffer();
            if (delimiter->is_image) buffer.push_back('!');
            append_delimiter_text(buffer, delimiter->ch, delimiter->count);
        }
    }
    run.flush(out);
}

}  // namespace

Inlines take_exact(Inlines& list) {
    // A list this large lies in pages of its own, where the room past its end costs address
    // space until it is written: the whole list is handed over, since an exact copy would hold
    // every element twice at once.
    constexpr std::size_t kWholeListBytes = std::size_t{1} << 20;
    if (list.capacity() * sizeof(Inline) >= kWholeListBytes) return std::exchange(list, Inlines());
    Inlines exact;
    list.move_elements_to(exact);
    return exact;
}


Inlines finish_pending_items(PendingItems items, const Extensions& extensions, bool markdown_family) {
    return finish_pending_range(items, 0, extensions, markdown_family);
}

void finish_pending_into(PendingItems& items, const Extensions& extensions, bool markdown_family, Inlines& out) {
    bool pairs = false;
    bool marks = false;
    for (const PendingItem& item : items) {
        if (const auto* d = item.get_if<PendingItem::Delimiter>()) {
            pairs = pairs || d->can_open;
            marks = marks || d->ch == '=';
        }
    }
    if (pairs && marks && extensions.has(Extension::mark)) {
        Inlines finished = finish_pending_range(items, 0, extensions, markdown_family);
        for (Inline& element : finished) out.push_back(std::move(element));
        items.clear();
        return;
    }
    // Without an opener nothing pairs, and every run is literal text.
    if (pairs) process_emphasis_range(items, 0, extensions, markdown_family);
    append_pending_range(items, 0, items.size(), out);
    items.clear();
}

Inlines finish_pending_range(PendingItems& items, std::size_t first, const Extensions& extensions,
                             bool markdown_family) {
    first = std::min(first, items.size());
    if (extensions.has(Extension::mark)) {
        // The mark pass rebuilds its list; most lists hold no "=" run at all.
        for (std::size_t i = first; i < items.size(); ++i) {
            const auto* d = items[i].get_if<PendingItem::Delimiter>();
            if (d && d->ch == '=') {
                PendingItems tail(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(first)),
                                  std::make_move_iterator(items.end()));
                items.resize(first);
                apply_mark_pairs(tail, extensions, markdown_family);
                process_emphasis(tail, extensions, markdown_family);
                return pending_items_to_inlines(tail);
            }
        }
    }
    process_emphasis_range(items, first, extensions, markdown_family);
    Inlines out = pending_range_to_inlines(items, first, items.size());
    items.resize(first);
    return out;
}

Inlines pending_items_to_inlines(PendingItems& items) { return pending_range_to_inlines(items, 0, items.size()); }

Inlines pending_range_to_inlines(PendingItems& items, std::size_t first, std::size_t last) {
    last = std::min(last, items.size());
    if (first >= last) return Inlines();
    InlineScratch out;
    append_pending_range(items, first, last, *out);
    // The moved-from items stay where they are: the mark below makes every later walk jump them.
    // The texts read above are not moved: items[first] may be one of them, so it is marked last.
    items[first] = PendingItem::Empty{last};
    return take_exact(*out);
}

void delimiter_item_to_text(PendingItems& items, std::size_t index) {
    if (index >= items.size()) return;
    const auto* delimiter = items[index].get_if<PendingItem::Delimiter>();
    if (!delimiter) return;
    const char ch = delimiter->ch;
    if (std::string_view("\"'*=^_~").find(ch) == std::string_view::npos || ch == '\0') return;
    std::string text;
    append_delimiter_text(text, ch, delimiter->count);
    items[index] = PendingItem::Text{text};
}

namespace {

// Bytes that split_text_at_spaces stops at: the space, and the bytes that may make a word an
// address ("@", ":" of "://", "." of "www.").
constexpr ByteSet kWordStops(" @:.");

// At a stop byte other than the space inside [start, end): whether the word holds an address
// sign there.
bool address_sign_at(const char* start, const char* p, const char* end) noexcept {
    switch (*p) {
    case '@': return true;
    case ':': return end - p >= 3 && p[1] == '/' && p[2] == '/';
    default: return p - start >= 3 && p[-3] == 'w' && p[-2] == 'w' && p[-1] == 'w';
    }
}

#if defined(__SSE2__)
// One bit per byte of the sixteen at p that split_text_at_spaces stops at (see kWordStops).
unsigned word_stop_mask(const char* p) noexcept {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('@'))),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(':')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// The first byte of [p, end) that split_text_at_spaces stops at (see kWordStops), or end; the
// text being split begins at `begin`. Sixteen bytes are tested at a time, the last ones of a
// text of sixteen bytes or more as the text's last sixteen.
const char* next_word_stop(const char* const begin, const char* p, const char* const end) noexcept {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const unsigned mask = word_stop_mask(p);
        if (mask != 0) return p + std::countr_zero(mask);
        p += 16;
    }
    if (p < end && end - begin >= 16) {
        const unsigned mask = word_stop_mask(end - 16) >> (16 - (end - p));
        return mask != 0 ? p + std::countr_zero(mask) : end;
    }
#else
    (void)begin;
#endif
    // Every byte above '@' (letters, and all bytes of multi-byte characters) goes on at one
    // comparison; the others are looked up.
    while (p < end && (static_cast<unsigned char>(*p) > '@' || !kWordStops.contains(*p))) ++p;
    return p;
}

}  // namespace

void split_text_at_spaces(Inlines& out, std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    // A long text gets its room in one step: growing step by step would hold the list twice at
    // its last move, and a text of short words gives many times its length in inlines.
    if (text.size() >= (std::size_t{64} << 10)) {
        std::size_t runs = 0;
        for (const char* q = p; q < end; ++q) runs += *q == ' ' && (q == p || q[-1] != ' ');
        const std::size_t needed = out.size() + 2 * runs + 1;  // a word after every space run
        if (needed > out.capacity() && needed <= Inlines::max_size()) {
            const std::size_t grown =
                std::min<std::size_t>(Inlines::max_size(), out.capacity() + out.capacity() / 2);
            out.reserve(std::max(needed, grown));
        }
    }
    while (p < end) {
        if (*p == ' ') {
            while (p < end && *p == ' ') ++p;
            out.emplace_back(Inline::Space{});
            continue;
        }
        const char* const start = p;
        bool hint = false;
        for (;;) {
            p = next_word_stop(text.data(), p, end);
            if (p == end || *p == ' ') break;
            hint = hint || address_sign_at(start, p, end);
            ++p;
        }
        if (hint) ++inline_detail::address_hints;
        out.emplace_back(Inline::Text{SmallString(std::string_view(start, static_cast<std::size_t>(p - start)))});
    }
}

bool may_hold_bare_address(std::string_view text) noexcept {
    const char* const start = text.data();
    const char* const end = start + text.size();
    for (const char* p = start; p < end; ++p) {
        if (*p != ' ' && kWordStops.contains(*p) && address_sign_at(start, p, end)) return true;
    }
    return false;
}

bool contains_white_space(const Inline& value) {
    // A work list rather than recursion: the tree's depth is the input's.
    std::vector<const Inline*> work{&value};
    while (!work.empty()) {
        const Inline* current = work.back();
        work.pop_back();
        switch (current->kind()) {
        case Inline::Kind::Text: {
            std::string_view text = current->as<Inline::Text>().text;
            if (find_first_in(text, kSpaceOrTabBytes) != std::string_view::npos) return true;
            break;
        }
        case Inline::Kind::Space:
        case Inline::Kind::SoftBreak:
        case Inline::Kind::LineBreak:
            return true;
        case Inline::Kind::Code:
        case Inline::Kind::Math:
        case Inline::Kind::Raw:
        case Inline::Kind::Note:
            break;
        default:
            if (const Inlines* content = current->content()) {
                for (const Inline& child : *content) work.push_back(&child);
            }
            break;
        }
    }
    return false;
}

}  // namespace varne
