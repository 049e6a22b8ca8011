// Appending literal text and finished inlines to the inline parser's pending items.
#include "varne-readers/commonmark/inline_state.h"

#include "varne-core/unicode.h"

namespace varne {
namespace {

// The pointer refers into the pending list, so it must not be used after another item is appended.
PendingItem::Text* last_pending_text(InlineParser& parser) noexcept {
    if (parser.pending.empty()) return nullptr;
    return parser.pending.back().get_if<PendingItem::Text>();
}

}  // namespace

void push_pending_text(InlineParser& parser, std::string_view text) {
    if (PendingItem::Text* last = last_pending_text(parser)) {
        // Text that starts exactly where a borrowed slice ends only widens the view: a slice of
        // bytes 0 to 2 followed by bytes 2 to 5 becomes 0 to 5 without copying.
        if (last->borrowed && last->view.data() + last->view.size() == text.data()) {
            last->view = std::string_view(last->view.data(), last->view.size() + text.size());
        } else {
            last->own().append(text);
        }
        return;
    }
    const std::string_view source = parser.text;
    // Only text lying inside the parser's source may be kept as a slice. Other text may sit in a
    // temporary buffer, so it is copied, as is empty text.
    if (!text.empty() && text.data() >= source.data() && text.data() + text.size() <= source.data() + source.size()) {
        parser.pending.emplace_back(PendingItem::Text::slice(text));
    } else {
        parser.pending.emplace_back(PendingItem::Text{std::string(text)});
    }
}

void push_pending_char(InlineParser& parser, char32_t character) {
    PendingItem::Text* last = last_pending_text(parser);
    if (!last) {
        parser.pending.emplace_back(PendingItem::Text{});
        last = &parser.pending.back().as<PendingItem::Text>();
    }
    std::string& text = last->own();
    if (character < 0x80) {
        text.push_back(static_cast<char>(character));
    } else {
        unicode::append_utf8(text, character);
    }
}

// Text pushed after this starts a new item, because the last one is no longer text.
void push_pending_inline(InlineParser& parser, Inline value) {
    parser.pending.emplace_back(PendingItem::Inline{std::move(value)});
}

}  // namespace varne
