// Turning the inline parser's pending items into the final inline list: delimiters paired first,
// then texts merged and split at spaces, breaks converted, left-over delimiters made literal.
#include <algorithm>
#include <iterator>
#include <string>

#include "varne-readers/commonmark/inline_parser.h"

namespace varne {
namespace {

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

}  // namespace

Inlines finish_pending_items(PendingItems items, const Extensions& extensions, bool markdown_family) {
    return finish_pending_range(items, 0, extensions, markdown_family);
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
    Inlines out;
    last = std::min(last, items.size());
    if (first >= last) return out;
    // No reserve by the range: it may span many slots that earlier pairs emptied.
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
            out.push_back(std::move(value->value));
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
    // The moved-from items stay where they are: the mark below makes every later walk jump them.
    // The texts read above are not moved: items[first] may be one of them, so it is marked last.
    run.flush(out);
    items[first] = PendingItem::Empty{last};
    return out;
}

void delimiter_item_to_text(PendingItems& items, std::size_t index) {
    if (index >= items.size()) return;
    const auto* delimiter = items[index].get_if<PendingItem::Delimiter>();
    if (!delimiter) return;
    const char ch = delimiter->ch;
    if (std::string_view("\"'*=^_~").find(ch) == std::string_view::npos || ch == '\0') return;
    std::string text;
    append_delimiter_text(text, ch, delimiter->count);
    items[index] = PendingItem::Text{std::move(text)};
}

void split_text_at_spaces(Inlines& out, std::string_view text) {
    // One reservation for all the pieces (a word and a space per space run at most), growing
    // geometrically so that many short texts in one list do not reallocate each time.
    std::size_t pieces = 1;
    for (std::size_t k = 1; k < text.size(); ++k) pieces += (text[k] == ' ' && text[k - 1] != ' ') ? 2 : 0;
    if (out.capacity() < out.size() + pieces) out.reserve(std::max(out.size() + pieces, 2 * out.capacity()));
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            while (i < text.size() && text[i] == ' ') ++i;
            out.emplace_back(Inline::Space{});
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        out.emplace_back(Inline::Text{SmallString(text.substr(start, i - start))});
    }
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
            if (text.find_first_of(" \t") != std::string_view::npos) return true;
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
