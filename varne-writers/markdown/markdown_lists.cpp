// The Markdown writer's lists: bullet, task, ordered and definition lists, tight or loose.
#include <algorithm>
#include <limits>
#include <utility>

#include "varne-writers/common/writer_text.h"
#include "varne-writers/markdown/markdown_internal.h"

namespace varne {

using markdown_detail::LineRange;

namespace {

constexpr std::string_view kUncheckedBox = "\u2610";
constexpr std::string_view kCheckedBox = "\u2612";

// Items joined by a line feed (tight) or a blank line (loose).
LineRange join_items(MarkdownState& state, std::vector<LineRange>& items, bool tight) {
    LineRange out;
    bool first = true;
    for (LineRange& item : items) {
        if (item.empty()) continue;
        if (!first && !tight) markdown_detail::append_lines(state.store, out, markdown_detail::empty_lines(state.store, 1));
        markdown_detail::append_lines(state.store, out, item);
        first = false;
    }
    return out;
}

// A loose list of one item holding one paragraph would read back tight: with nothing after the
// paragraph no blank line falls inside the list. In the extended dialect an empty comment below
// it, after a blank line, keeps the list loose (the comment is the writers' separator).
void keep_one_item_loose(MarkdownState& state, const std::vector<Blocks>& items, bool tight, LineRange& item,
                         std::string_view indent) {
    if (tight || state.gfm_style || !state.has(Extension::raw_html) || items.size() != 1 || items.front().size() != 1 ||
        !items.front().front().is<Block::Paragraph>() || item.empty()) {
        return;
    }
    LineRange comment = markdown_detail::text_lines(state.store, "<!-- -->");
    markdown_detail::indent_range(state.store, comment, indent, indent);
    markdown_detail::append_lines(state.store, item, markdown_detail::empty_lines(state.store, 1));
    markdown_detail::append_lines(state.store, item, comment);
}

std::size_t code_points(std::string_view text) noexcept {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Whether a hard break follows a task item's check box, with more text after it.
bool break_after_task_box(const Blocks& item) noexcept {
    const Inlines& content = *markdown_detail::paragraph_content(item.front());
    return content.size() > 2 && content[1].is<Inline::LineBreak>();
}

// How many inlines a task item's check box takes at the start of its first block: the box, and
// the space or hard break after it.
std::size_t task_box_inlines(const Blocks& item) noexcept {
    const Inlines& content = *markdown_detail::paragraph_content(item.front());
    if (content.size() > 1 && content[1].is<Inline::Space>()) return 2;
    return break_after_task_box(item) ? 2 : 1;
}

LineRange task_item_lines(MarkdownState& state, const Blocks& item, std::uint64_t width,
                          markdown_detail::BlockPlace place, char bullet) {
    const bool checked = task_box_state(item) == TaskBox::Checked;
    LineRange text = markdown_detail::blocks_lines(state, item, minus(width, 2), task_box_inlines(item), place);
    // A hard break right after the box takes the two-space form on a line of its own: a
    // backslash there would make the box text.
    const bool hard_break = break_after_task_box(item);
    if (hard_break) {
        LineRange lines = markdown_detail::empty_lines(state.store, 1);
        markdown_detail::append_lines(state.store, lines, text);
        text = lines;
    }
    const char marker[] = {bullet, ' ', '[', checked ? 'x' : ' ', ']', ' ', hard_break ? ' ' : '\0', '\0'};
    markdown_detail::indent_range(state.store, text, marker, "  ");
    return text;
}

// The marker that a reader numbers on its own: "#" for a list without a number style, "@" for
// an example list (numbered on from the example lists before it).
std::string numbering_list_marker(char sign, ListNumberDelimiter delimiter) {
    switch (delimiter) {
        case ListNumberDelimiter::CloseParen:
            return std::string{sign, ')'};
        case ListNumberDelimiter::EnclosingParens:
            return std::string{'(', sign, ')'};
        default:
            return std::string{sign, '.'};
    }
}

std::string one_line_term(MarkdownState& state, const Inlines& term) {
    FillPieces pieces;
    // A term stands at the start of its line.
    markdown_detail::line_start_pieces(state, term, pieces);
    return markdown_detail::join_pieces_on_one_line(pieces);
}

// The blocks of a definition. A Plain is followed by the next block after a line feed, which
// would join a paragraph after it to its text: there the two are parted by a blank line, which in
// a definition makes nothing loose.
LineRange definition_body_lines(MarkdownState& state, const Blocks& blocks, std::uint64_t width) {
    LineRange out;
    std::size_t begin = 0;
    for (std::size_t i = 1; i <= blocks.size(); ++i) {
        if (i < blocks.size() &&
            !(blocks[i - 1].is<Block::Plain>() && markdown_detail::paragraph_content(blocks[i]) != nullptr)) {
            continue;
        }
        LineRange part = markdown_detail::blocks_lines(state, std::span<const Block>(blocks).subspan(begin, i - begin), width);
        begin = i;
        if (part.empty()) continue;
        if (!out.empty()) markdown_detail::append_lines(state.store, out, markdown_detail::empty_lines(state.store, 1));
        markdown_detail::append_lines(state.store, out, part);
    }
    return out;
}

}  // namespace

TaskBox task_box_state(const Blocks& item) {
    if (item.empty()) return TaskBox::None;
    const Inlines* content = markdown_detail::paragraph_content(item.front());
    if (content == nullptr || content->empty()) return TaskBox::None;
    const auto* text = content->front().get_if<Inline::Text>();
    if (text == nullptr) return TaskBox::None;
    if (text->text == kUncheckedBox) return TaskBox::Unchecked;
    if (text->text == kCheckedBox) return TaskBox::Checked;
    return TaskBox::None;
}

namespace markdown_detail {

bool is_list(const Block& b) noexcept { return b.is<Block::BulletList>() || b.is<Block::OrderedList>(); }

bool ends_on_its_line(const Block& b) noexcept {
    return b.is<Block::Header>() || b.is<Block::CodeBlock>() || b.is<Block::HorizontalRule>();
}

bool is_loose_list(const std::vector<Blocks>& items) noexcept {
    return std::any_of(items.begin(), items.end(), [](const Blocks& item) {
        return std::any_of(item.begin(), item.end(), [](const Block& b) { return b.is<Block::Paragraph>(); });
    });
}

OrderedListForm ordered_list_form(const MarkdownState& state, const Block::OrderedList& list, bool other_delimiter) {
    const ListAttributes& attributes = list.list_attributes;
    OrderedListForm form;
    form.start = attributes.start;
    if (state.has(Extension::fancy_lists)) {
        form.style = attributes.style;
        form.delimiter = attributes.delimiter;
        if (!state.gfm_style && !state.has(Extension::startnum)) form.start = 1;
    } else if (state.gfm_style) {
        if (attributes.delimiter != ListNumberDelimiter::Default && attributes.delimiter != ListNumberDelimiter::Period) {
            form.delimiter = ListNumberDelimiter::CloseParen;
        }
    } else if (!state.has(Extension::startnum)) {
        form.start = 1;
    }
    if (other_delimiter) {
        const bool period = form.delimiter == ListNumberDelimiter::Default || form.delimiter == ListNumberDelimiter::Period;
        form.delimiter = period ? ListNumberDelimiter::CloseParen : ListNumberDelimiter::Period;
    }
    return form;
}

LineRange list_item_lines(MarkdownState& state, std::span<const Block> blocks, std::uint64_t width,
                          std::string_view marker, std::string_view indent, std::size_t first_skip,
                          BlockPlace place) {
    const char bullet = marker.empty() ? 0 : marker.front();
    if (blocks.size() == 1) {
        if (const Inlines* content = paragraph_content(blocks.front())) {
            FillPieces pieces;
            line_start_pieces(state, std::span<const Inline>(*content).subspan(std::min(first_skip, content->size())),
                              pieces);
            std::string text(marker);
            fill_markdown_pieces(state, pieces, width, text, indent);
            const std::string_view first_line = std::string_view(text).substr(0, text.find('\n')).substr(marker.size());
            if (completes_rule_behind_bullet(first_line, bullet)) text.insert(marker.size(), 1, '\\');
            return text_lines(state.store, std::move(text));
        }
    }
    // A rule that opens the item goes on the marker's line, in the character the marker is not
    // made of ("- ---" would be one rule). On a line of its own below the marker it would leave
    // the item starting with a blank line, which cannot interrupt a paragraph.
    BlockForm first;
    first.rule = marker.starts_with('*') ? '-' : '*';
    // Behind a marker padded by more than one space, an indented code block would start at the
    // wrong column and keep a space too many.
    const std::size_t marker_end = marker.find_last_not_of(' ') + 1;
    first.no_indented_code = marker.size() > marker_end + 1;
    // Nor where its first line would make a rule of the bullet ("-     --").
    if (const auto* code = blocks.empty() ? nullptr : blocks.front().get_if<Block::CodeBlock>()) {
        const std::string_view text = code->text;
        const std::string_view line = text.substr(0, text.find('\n'));
        first.no_indented_code = first.no_indented_code ||
                                 completes_rule_behind_bullet(line.substr(std::min(line.find_first_not_of(" \t"), line.size())), bullet);
    }
    // A list opening the item takes the other bullet ("- - -" would be a rule).
    if (bullet == '-') first.bullet = '*';
    // An indented table behind the marker moves the item's content to the table's column, where
    // the blocks after it do not stand: a pipe table is not indented.
    first.pipe_table = blocks.size() > 1;
    LineRange body = blocks_lines(state, blocks, width, first_skip, place, first);
    if (!body.empty() && is_indented_raw_html(blocks.front())) {
        lead_with_empty_line(state.store, body);
        // Below a marker alone on its line the content begins one column after the marker.
        indent = indent.substr(0, std::min(indent.size(), marker_end + 1));
    } else if (!blocks.empty() && (paragraph_content(blocks.front()) || blocks.front().is<Block::LineBlock>())) {
        escape_rule_behind_bullet(state.store, body, bullet);
    }
    indent_range(state.store, body, marker, indent);
    return body;
}

LineRange bullet_list_lines(MarkdownState& state, const Block::BulletList& list, std::uint64_t width, char bullet) {
    if (list.items.empty()) return {};
    const bool tight = !is_loose_list(list.items);
    const char marker[] = {bullet, ' ', '\0'};
    const BlockPlace place = tight ? BlockPlace::TightItem : BlockPlace::LooseItem;
    std::vector<LineRange> items;
    items.reserve(list.items.size());
    // Task items and plain items may share a list.
    const bool tasks = state.has(Extension::task_lists);
    for (const Blocks& item : list.items) {
        if (tasks && task_box_state(item) != TaskBox::None) {
            items.push_back(task_item_lines(state, item, width, place, bullet));
        } else {
            items.push_back(list_item_lines(state, item, minus(width, 2), marker, "  ", 0, place));
        }
    }
    keep_one_item_loose(state, list.items, tight, items.front(), "  ");
    return join_items(state, items, tight);
}

LineRange ordered_list_lines(MarkdownState& state, const Block::OrderedList& list, std::uint64_t width,
                             bool other_delimiter) {
    if (list.items.empty()) return {};
    const auto [style, delimiter, start] = ordered_list_form(state, list, other_delimiter);
    const bool tight = !is_loose_list(list.items);
    const BlockPlace place = tight ? BlockPlace::TightItem : BlockPlace::LooseItem;
    std::vector<LineRange> items;
    items.reserve(list.items.size());
    std::string padded;
    std::string indent;
    // A list without a number style is numbered by "#", which reads back as one; an example
    // list by "@".
    const bool hashes = style == ListNumberStyle::Default && start == 1 && state.has(Extension::fancy_lists);
    const bool examples =
        style == ListNumberStyle::Example && state.has(Extension::fancy_lists) && state.has(Extension::example_lists);
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        // Numbers stop at the largest 32-bit value instead of wrapping around.
        constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
        const std::int64_t wanted = static_cast<std::int64_t>(start) + static_cast<std::int64_t>(std::min<std::size_t>(i, kMax));
        const auto number = static_cast<std::int32_t>(std::min(wanted, kMax));
        const std::string marker = hashes     ? numbering_list_marker('#', delimiter)
                                   : examples ? numbering_list_marker('@', delimiter)
                                              : ordered_list_marker(number, style, delimiter);
        const std::size_t length = code_points(marker);
        const std::size_t w = std::max<std::size_t>(length, 3) + 1;
        padded = marker;
        padded.append(w - length, ' ');
        indent.assign(w, ' ');
        items.push_back(list_item_lines(state, list.items[i], minus(width, w), padded, indent, 0, place));
    }
    keep_one_item_loose(state, list.items, tight, items.front(), indent);
    return join_items(state, items, tight);
}

LineRange definition_list_lines(MarkdownState& state, const Block::DefinitionList& list, std::uint64_t width) {
    LineRange out;
    bool first_item = true;
    for (const DefinitionItem& item : list.items) {
        LineRange text;
        if (state.has(Extension::definition_lists)) {
            // A reader makes every paragraph of a tight item a Plain and of a loose one a Paragraph.
            const bool tight = std::none_of(item.definitions.begin(), item.definitions.end(), [](const Blocks& d) {
                return std::any_of(d.begin(), d.end(), [](const Block& b) { return b.is<Block::Paragraph>(); });
            });
            text = text_lines(state.store, one_line_term(state, item.term));
            if (!tight) append_lines(state.store, text, empty_lines(state.store, 1));
            bool first = true;
            for (const Blocks& definition : item.definitions) {
                LineRange body = definition_body_lines(state, definition, minus(width, 2));
                indent_range(state.store, body, ": ", "  ");
                if (!first && !tight) append_lines(state.store, text, empty_lines(state.store, 1));
                append_lines(state.store, text, body);
                first = false;
            }
        } else {
            text = text_lines(state.store, one_line_term(state, item.term) + "  ");
            bool first = true;
            for (const Blocks& definition : item.definitions) {
                LineRange body = blocks_lines(state, definition, width);
                if (body.empty()) continue;
                if (!first) append_lines(state.store, text, empty_lines(state.store, 1));
                append_lines(state.store, text, body);
                first = false;
            }
        }
        if (!first_item) append_lines(state.store, out, empty_lines(state.store, 1));
        append_lines(state.store, out, text);
        first_item = false;
    }
    return out;
}

}  // namespace markdown_detail

// --- Text forms ---

std::string render_markdown_bullet_list(MarkdownState& state, const Block::BulletList& list, std::uint64_t width) {
    return markdown_detail::flatten_lines(state.store, markdown_detail::bullet_list_lines(state, list, width));
}

std::string render_markdown_ordered_list(MarkdownState& state, const Block::OrderedList& list,
                                         std::uint64_t width) {
    return markdown_detail::flatten_lines(state.store, markdown_detail::ordered_list_lines(state, list, width));
}

std::string render_markdown_definition_list(MarkdownState& state, const Block::DefinitionList& list,
                                            std::uint64_t width) {
    return markdown_detail::flatten_lines(state.store, markdown_detail::definition_list_lines(state, list, width));
}

std::string render_markdown_list_item(MarkdownState& state, const Blocks& blocks, std::uint64_t width,
                                      std::string_view marker, std::string_view indent) {
    return markdown_detail::flatten_lines(state.store,
                                          markdown_detail::list_item_lines(state, blocks, width, marker, indent));
}

}  // namespace varne
