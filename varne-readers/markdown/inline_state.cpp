// Appending literal text and finished inlines to the inline parser's pending items.
#include "varne-readers/markdown/inline_state.h"

#include <algorithm>

#include "varne-core/unicode.h"

namespace varne {
namespace {

PendingItem::Text* last_pending_text(InlineParser& parser) noexcept {
    if (parser.pending.empty()) return nullptr;
    return parser.pending.back().get_if<PendingItem::Text>();
}

}  // namespace

void push_pending_text(InlineParser& parser, std::string_view text) {
    if (PendingItem::Text* last = last_pending_text(parser)) {
        if (last->borrowed() && last->view.data() + last->view.size() == text.data()) {
            last->view = std::string_view(last->view.data(), last->view.size() + text.size());
        } else {
            last->own().append(text);
        }
        return;
    }
    const std::string_view source = parser.text;
    if (!text.empty() && text.data() >= source.data() && text.data() + text.size() <= source.data() + source.size()) {
        parser.pending.emplace_back(PendingItem::Text::slice(text));
    } else {
        parser.pending.emplace_back(PendingItem::Text{text});
    }
}

void push_pending_char(InlineParser& parser, char32_t character) {
    PendingItem::Text* last = last_pending_text(parser);
    if (!last) {
        parser.pending.emplace_back(PendingItem::Text{});
        last = &parser.pending.back().as<PendingItem::Text>();
    }
    SmallString& text = last->own();
    if (character < 0x80) {
        text.push_back(static_cast<char>(character));
    } else {
        unicode::append_utf8(text, character);
    }
}

void push_pending_inline(InlineParser& parser, Inline value) {
    settle_pending_items(parser);
    // With nothing pending and nothing able to pair or take it into a link, the inline is
    // finished where it stands, as the next settling would finish it.
    if (parser.out && parser.pending.empty() && parser.live_openers == 0 && parser.bracket_stack.empty()) {
        parser.out->push_back(std::move(value));
        return;
    }
    parser.pending.emplace_back(PendingItem::Inline(std::move(value)));
}

void settle_pending_items(InlineParser& parser) {
    // With no opener pending, no run in the items can pair with anything (a closer looks back for
    // an opener), and no bracket can take them into a link. The item about to be pushed ends the
    // text run, so the last text is complete.
    if (!parser.out || parser.live_openers != 0 || !parser.bracket_stack.empty() || parser.pending.empty()) return;
    // A long list grows in place (its elements move by their bytes), so it is never held twice.
    finish_pending_into(parser.pending, parser.extensions, parser.context.markdown_family != 0, *parser.out);
}

void truncate_pending(InlineParser& parser, std::size_t from) {
    if (from < parser.pending.size()) {
        const auto* opener = parser.pending[from].get_if<PendingItem::Delimiter>();
        if (opener && opener->ch == '[') {
            parser.live_openers = opener->openers_before;
        } else {
            std::size_t live = 0;
            for (std::size_t i = 0; i < from; ++i) {
                const auto* d = parser.pending[i].get_if<PendingItem::Delimiter>();
                if (d && d->ch != '[' && d->can_open) ++live;
            }
            parser.live_openers = live;
        }
        parser.pending.erase(parser.pending.begin() + static_cast<std::ptrdiff_t>(from), parser.pending.end());
    }
    while (!parser.bracket_stack.empty() && parser.bracket_stack.back() >= from) parser.bracket_stack.pop_back();
    parser.inactive_below = std::min(parser.inactive_below, parser.bracket_stack.size());
}

}  // namespace varne
