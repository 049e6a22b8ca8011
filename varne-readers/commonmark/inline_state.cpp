// Appending literal text and finished inlines to the inline parser's pending items.
#include "varne-readers/commonmark/inline_state.h"

#include "varne-core/unicode.h"

namespace varne {
namespace {

std::string* last_pending_text(InlineParser& parser) noexcept {
    if (parser.pending.empty()) return nullptr;
    auto* text = parser.pending.back().get_if<PendingItem::Text>();
    return text ? &text->text : nullptr;
}

}  // namespace

void push_pending_text(InlineParser& parser, std::string_view text) {
    if (std::string* last = last_pending_text(parser)) {
        last->append(text);
        return;
    }
    parser.pending.emplace_back(PendingItem::Text{std::string(text)});
}

void push_pending_char(InlineParser& parser, char32_t character) {
    std::string* last = last_pending_text(parser);
    if (!last) {
        parser.pending.emplace_back(PendingItem::Text{});
        last = &parser.pending.back().as<PendingItem::Text>().text;
    }
    if (character < 0x80) {
        last->push_back(static_cast<char>(character));
    } else {
        unicode::append_utf8(*last, character);
    }
}

void push_pending_inline(InlineParser& parser, Inline value) {
    parser.pending.emplace_back(PendingItem::Inline{std::move(value)});
}

}  // namespace varne
