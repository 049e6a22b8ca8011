// The block-node arena and the line driver of the Markdown block phase.
//
// Every re-reading of text (the pieces of a line after HTML tags or TeX environments, the lines
// a text table did not use) goes through one work loop instead of recursion, so no input can
// deepen the call stack beyond the fixed nesting of containers.

#include "varne-readers/markdown/block_arena.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "varne-core/unicode.h"
#include "varne-readers/markdown/block_lookahead.h"
#include "varne-readers/markdown/grid_tables.h"
#include "varne-readers/markdown/html_blocks.h"
#include "varne-readers/markdown/link_scanners.h"
#include "varne-readers/markdown/pipe_tables.h"
#include "varne-readers/markdown/text_tables.h"

namespace varne {

// ---------------------------------------------------------------------------------------------
// Text helpers

namespace {

std::size_t white_space_at(std::string_view text, std::size_t pos) noexcept {
    if (pos >= text.size()) return 0;
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) return unicode::is_white_space(c) ? 1 : 0;
    unicode::Decoded d = unicode::decode_utf8(text, pos);
    return unicode::is_white_space(d.code_point) ? d.length : 0;
}

}  // namespace

std::string_view trim_spaces_tabs(std::string_view text) noexcept {
    return trim_spaces_tabs_end(text.substr(std::min(text.find_first_not_of(" \t"), text.size())));
}

std::string_view trim_spaces_tabs_end(std::string_view text) noexcept {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.substr(0, end);
}

std::string_view trim_paragraph_space(std::string_view text) noexcept {
    std::size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' ||
                                   text[start] == '\n'))
        ++start;
    std::size_t end = text.size();
    while (end > start && (text[end - 1] == ' ' || (text[end - 1] >= '\t' && text[end - 1] <= '\r'))) --end;
    return text.substr(start, end - start);
}

bool is_white_text(std::string_view text) noexcept {
    return unicode::trim_white_space_start(text).empty();
}

bool contains_white_space(std::string_view text) noexcept {
    for (std::size_t pos = 0; pos < text.size();) {
        if (white_space_at(text, pos) != 0) return true;
        unsigned char c = static_cast<unsigned char>(text[pos]);
        pos += c < 0x80 ? 1 : std::max<std::size_t>(1, unicode::decode_utf8(text, pos).length);
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Arena

namespace {

// A line added to a block rarely holds a line feed: memchr skips it in wide steps.
std::size_t count_line_feeds(std::string_view text) noexcept {
    std::size_t count = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (found == nullptr) break;
        ++count;
        p = static_cast<const char*>(found) + 1;
    }
    return count;
}

bool valid_index(const BlockNodeStore& arena, std::size_t index) noexcept {
    return index < arena.size();
}

}  // namespace

namespace {

// The parent's depth plus one, checked.
inline std::uint64_t child_depth(const BlockNodeStore& arena, std::size_t parent) {
    if (!valid_index(arena, parent)) throw std::logic_error("block node parent outside the arena");
    const std::uint64_t parent_depth = arena[parent].depth;
    if (parent_depth == UINT64_MAX) throw std::overflow_error("block node depth overflow");
    return parent_depth + 1;
}

}  // namespace

std::size_t append_block_node(BlockParserState& state, std::size_t parent, BlockNode&& node) {
    auto& arena = state.arena;
    node.depth = child_depth(arena, parent);
    node.parent = parent;
    node.line_count = count_line_feeds(node.content);
    arena.push_back(std::move(node));
    const std::size_t index = arena.size() - 1;
    arena[parent].children.push_back(index);
    return index;
}

std::size_t append_block_node(BlockParserState& state, std::size_t parent, BlockNodeKind kind) {
    auto& arena = state.arena;
    const std::uint64_t depth = child_depth(arena, parent);
    BlockNode& node = arena.emplace_back(kind);
    node.depth = depth;
    node.parent = parent;
    const std::size_t index = arena.size() - 1;
    arena[parent].children.push_back(index);
    return index;
}

std::size_t close_to_insertion_point(BlockParserState& state, std::size_t start, BlockNodeKind kind) {
    auto& arena = state.arena;
    std::size_t index = valid_index(arena, start) ? start : 0;
    for (;;) {
        const BlockNodeKind here = arena[index].kind;
        const bool fits =
            kind == BlockNodeKind::ListItem ? here == BlockNodeKind::List : is_container_kind(here);
        if (fits || index == 0) return index;
        close_node(state, index);
        index = arena[index].parent;
    }
}

std::size_t deepest_open_node(const BlockNodeStore& arena, std::size_t index) {
    if (!valid_index(arena, index)) return 0;
    // Nodes never move: each level is looked up once.
    const BlockNode* node = &arena[index];
    for (;;) {
        const auto& children = node->children;
        if (children.empty()) return index;
        const BlockNode& last = arena[children.back()];
        if (!last.open) return index;
        index = children.back();
        node = &last;
    }
}

std::vector<std::size_t> node_path_to_root(const BlockNodeStore& arena, std::size_t index) {
    std::vector<std::size_t> path;
    if (!valid_index(arena, index)) return path;
    for (;;) {
        path.push_back(index);
        if (index == 0) break;
        index = arena[index].parent;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<std::size_t> lookahead_path(const BlockParserState& state, std::size_t container,
                                        LineList following) {
    std::vector<std::size_t> path = node_path_to_root(state.arena, container);
    if (!state.lookahead || following.empty()) return path;
    const auto& bases = state.lookahead->batch_containers;
    const auto base = bases.find(following.data() + following.size());
    if (base == bases.end()) return path;
    // As when such a line is read: its container, or the nearest open one above it, and every
    // container above count as matched.
    std::size_t p = valid_index(state.arena, base->second) ? base->second : 0;
    while (p != 0 && !state.arena[p].open) p = state.arena[p].parent;
    if (const auto at = std::find(path.begin(), path.end(), p); at != path.end())
        path.erase(path.begin(), at + 1);
    return path;
}

void append_node_text(BlockNodeStore& arena, std::size_t index, std::string_view text) {
    if (!valid_index(arena, index)) return;
    arena[index].content.append(text);
    arena[index].line_count += count_line_feeds(text);
}

void append_rest_of_line(BlockNodeStore& arena, std::size_t index, const LineCursor& cursor) {
    if (!valid_index(arena, index)) return;
    BlockNode& node = arena[index];
    std::string_view rest = rest_of_line(cursor);
    // A line of the text itself, read to its end and followed by LF there, whose bytes go on
    // from where the node's text stops (or start it): the text is viewed, not copied.
    const char* const line_end = cursor.text.data() + cursor.text.size();
    const char* const start = rest.empty() ? line_end : rest.data();
    const std::string_view viewed = arena.viewed_text;
    if ((!rest.empty() || cursor.offset >= cursor.text.size()) && start >= viewed.data() &&
        line_end < viewed.data() + viewed.size() && *line_end == '\n') {
        if (node.content.empty()) {
            node.content = SmallString::viewing(std::string_view(start, static_cast<std::size_t>(line_end - start) + 1));
            node.line_count += 1;
            return;
        }
        if (node.content.is_view() && node.content.data() + node.content.size() == start) {
            node.content = SmallString::viewing(std::string_view(
                node.content.data(), node.content.size() + static_cast<std::size_t>(line_end - start) + 1));
            node.line_count += 1;
            return;
        }
    }
    // The first line gets just its room: most paragraphs and headings are one line long, and
    // the texts of a long document are held until the inline phase takes them. Later lines leave
    // room for about one more such line at each growth.
    if (const std::size_t wanted = node.content.size() + rest.size() + 1; wanted > node.content.capacity())
        node.content.reserve(node.content.empty() ? wanted : wanted + rest.size());
    node.content.append(rest);
    node.content.push_back('\n');
    node.line_count += 1;  // a line holds no LF: lines are cut at them
}

void set_node_content(BlockNodeStore& arena, std::size_t index, std::string text) {
    if (!valid_index(arena, index)) return;
    arena[index].line_count = count_line_feeds(text);
    arena[index].content = std::move(text);
}

// ---------------------------------------------------------------------------------------------
// Text tables: what parse_text_table will decide is followed line by line, so that a table is
// finished as soon as further lines can no longer change that decision. The lines after it are
// then read as the ordinary lines they are, instead of being collected and read again, which
// would make a run of dashed lines cost time quadratic in its length.

struct TextTableTracker {
    enum class Multi : std::uint8_t { Header, Body, Accepted, Refused };
    enum class Simple : std::uint8_t { Pending, Accepted, Refused };

    std::size_t lines = 0;
    bool first_dashed = false;
    bool last_nonblank_dashed = false;
    Multi multi = Multi::Refused;
    bool multi_row_open = false;
    bool multi_rows = false;
    Simple simple = Simple::Refused;
    std::size_t simple_rows = 0;

    void add(std::string_view line, Extensions extensions) {
        const bool blank = is_white_text(line);
        const bool dashed = !blank && is_dash_line(line);
        const std::size_t j = lines++;
        if (!blank) last_nonblank_dashed = dashed;
        if (j == 0) {
            first_dashed = dashed;
            multi = extensions.has(Extension::multiline_tables) && dashed ? Multi::Header : Multi::Refused;
            simple = extensions.has(Extension::simple_tables) ? Simple::Pending : Simple::Refused;
            return;
        }
        switch (multi) {
            case Multi::Header:
                if (j == 1) {
                    if (dashed)
                        multi = Multi::Refused;  // the body would start with its closing line
                    else if (blank)
                        multi = Multi::Body;
                } else if (dashed) {
                    multi = Multi::Body;
                    multi_row_open = false;
                    multi_rows = false;
                } else if (blank) {
                    // A blank line before the header's end: no header, the lines so far are a row.
                    multi = Multi::Body;
                    multi_row_open = false;
                    multi_rows = true;
                }
                break;
            case Multi::Body:
                if (dashed)
                    multi = (multi_rows || multi_row_open) ? Multi::Accepted : Multi::Refused;
                else if (blank) {
                    if (multi_row_open) multi_rows = true;
                    multi_row_open = false;
                } else {
                    multi_row_open = true;
                }
                break;
            default:
                break;
        }
        if (simple == Simple::Pending) {
            if (first_dashed) {
                if (blank)
                    simple = Simple::Refused;
                else if (dashed)
                    simple = simple_rows > 0 ? Simple::Accepted : Simple::Refused;
                else
                    ++simple_rows;
            } else if (j == 1) {
                if (!dashed) simple = Simple::Refused;
            } else if (blank) {
                simple = Simple::Refused;
            } else if (dashed) {
                simple = simple_rows > 0 ? Simple::Accepted : Simple::Refused;
            } else {
                ++simple_rows;
            }
        }
    }

    bool settled() const noexcept {
        if (multi == Multi::Accepted) return true;
        if (multi == Multi::Header || multi == Multi::Body) return false;
        return simple != Simple::Pending;
    }
};

namespace {

std::map<std::size_t, TextTableTracker>& trackers(BlockParserState& state) {
    if (!state.text_tables) state.text_tables = std::make_shared<std::map<std::size_t, TextTableTracker>>();
    return *state.text_tables;
}

// The lines of a text, cut at LF, without the empty piece after a final LF.
std::vector<std::string_view> split_content_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

std::string join_lines(std::span<const std::string_view> lines) {
    std::size_t size = 0;
    for (auto line : lines) size += line.size() + 1;
    std::string text;
    text.reserve(size);
    for (auto line : lines) {
        text.append(line);
        text.push_back('\n');
    }
    return text;
}

bool is_thematic_dash_line(std::string_view line) {
    std::string_view trimmed = unicode::trim_white_space(line);
    if (trimmed.empty()) return false;
    std::size_t dashes = 0;
    for (char c : line) {
        if (c == '-')
            ++dashes;
        else if (c != ' ')
            return false;
    }
    return dashes >= 3;
}

// A refused table's first line: a thematic break when it is a line of at least three dashes,
// a one-line paragraph otherwise.
void make_refused_first_line(BlockNodeStore& arena, std::size_t index, std::string_view first) {
    BlockNode& node = arena[index];
    node.payload = std::monostate{};
    if (is_thematic_dash_line(first)) {
        node.kind = BlockNodeKind::ThematicBreak;
        node.content.clear();
        node.line_count = 0;
    } else {
        node.kind = BlockNodeKind::Paragraph;
        std::string text(first);
        text.push_back('\n');
        set_node_content(arena, index, std::move(text));
    }
}

}  // namespace

void track_text_table(BlockParserState& state, std::size_t index) {
    TextTableTracker tracker;
    for (std::string_view line : split_content_lines(state.arena[index].content))
        tracker.add(line, state.extensions);
    trackers(state)[index] = tracker;
}

// ---------------------------------------------------------------------------------------------
// The work loop

struct LineTask {
    enum class Kind : std::uint8_t { Line, Resume, CloseElement };
    Kind kind = Kind::Line;
    std::string_view text;
    LineList following;
    bool source_line = false;
    std::uint64_t line_number = 0;
    // A piece or a re-read line is read inside this container (the containers above it count as
    // matched); the document's own lines have none.
    std::optional<std::size_t> container;
    // Resume: the state of a line whose reading a finished text table interrupted.
    LineCursor cursor;
    bool all_matched = true;
    std::size_t last_matched = 0;
    bool blank = false;
    // CloseElement: an HTML element container closed at its closing tag.
    std::size_t element = 0;
    std::string_view closing_text;
    bool text_before_blank = true;
};

struct BlockDriver {
    std::vector<LineTask> tasks;     // a stack: the next task is at the back
    std::vector<LineTask> deferred;  // pieces of the current task, in text order
    std::vector<std::unique_ptr<std::pair<std::string, std::vector<std::string_view>>>> buffers;
    LineTask line;  // a document line read while nothing is pending
    bool running = false;
};

namespace {

[[gnu::noinline]] BlockDriver& make_driver(BlockParserState& state) {
    state.driver = std::make_shared<BlockDriver>();
    return *state.driver;
}

// Made on first use; every line asks for it.
inline BlockDriver& driver(BlockParserState& state) {
    if (state.driver) [[likely]]
        return *state.driver;
    return make_driver(state);
}

void push_deferred(BlockDriver& d) {
    for (auto it = d.deferred.rbegin(); it != d.deferred.rend(); ++it) d.tasks.push_back(std::move(*it));
    d.deferred.clear();
}

// Queues `lines` (views into a buffer the driver keeps) to be read one after the other inside
// `container`, each with the later ones as its following lines.
void queue_lines(BlockParserState& state, std::string text, std::size_t container) {
    BlockDriver& d = driver(state);
    auto buffer = std::make_unique<std::pair<std::string, std::vector<std::string_view>>>();
    buffer->first = std::move(text);
    buffer->second = split_content_lines(buffer->first);
    const auto& lines = buffer->second;
    for (std::size_t i = lines.size(); i-- > 0;) {
        LineTask task;
        task.text = lines[i];
        task.following = LineList(lines).subspan(i + 1);
        task.container = container;
        d.tasks.push_back(task);
    }
    if (!lines.empty() && state.lookahead)
        state.lookahead->batch_containers[lines.data() + lines.size()] = container;
    d.buffers.push_back(std::move(buffer));
}

// finish_text_table: the node's lines go to parse_text_table; the lines it does not use are read
// again inside the node's container.
void finish_text_table(BlockParserState& state, std::size_t index) {
    auto& arena = state.arena;
    if (!valid_index(arena, index) || arena[index].kind != BlockNodeKind::TextTable) return;
    trackers(state).erase(index);
    const SmallString content = std::move(arena[index].content);
    arena[index].content.clear();
    const std::vector<std::string_view> lines = split_content_lines(content);
    // Only the lines the table takes count here: its rows are read again when it is converted.
    TablePaddingAllowance no_padding(0);
    std::optional<TextTable> table = parse_text_table(lines, state.extensions, no_padding);
    std::size_t used = 0;
    if (table) {
        used = std::min<std::size_t>(std::max<std::size_t>(table->lines_used, 1), lines.size());
        set_node_content(arena, index, join_lines(std::span(lines).first(used)));
    } else {
        used = lines.empty() ? 0 : 1;
        make_refused_first_line(arena, index, lines.empty() ? std::string_view() : lines.front());
    }
    arena[index].open = false;
    if (used < lines.size())
        queue_lines(state, join_lines(std::span(lines).subspan(used)), arena[index].parent);
}

// A text table that is the deepest open block below `container`, which is about to close: it is
// finished, the lines it does not use are read as blocks inside their container, and `again`
// (the task that closes the container) runs after them. False when there is no such table.
bool finish_text_table_before(BlockParserState& state, std::size_t container, LineTask again) {
    const std::size_t t = deepest_open_node(state.arena, container);
    if (t == container || state.arena[t].kind != BlockNodeKind::TextTable) return false;
    driver(state).tasks.push_back(std::move(again));
    finish_text_table(state, t);
    return true;
}

}  // namespace

void close_text_table_node(BlockParserState& state, std::size_t index) {
    auto& arena = state.arena;
    // A text table that loses its container before it could be finished: the table takes what it
    // can, and the lines it does not use stay as a paragraph after it.
    trackers(state).erase(index);
    const SmallString content = std::move(arena[index].content);
    const std::vector<std::string_view> lines = split_content_lines(content);
    // Only the lines the table takes count here: its rows are read again when it is converted.
    TablePaddingAllowance no_padding(0);
    std::optional<TextTable> table = parse_text_table(lines, state.extensions, no_padding);
    std::size_t used;
    if (table) {
        used = std::min<std::size_t>(std::max<std::size_t>(table->lines_used, 1), lines.size());
        set_node_content(arena, index, join_lines(std::span(lines).first(used)));
    } else {
        used = lines.empty() ? 0 : 1;
        make_refused_first_line(arena, index, lines.empty() ? std::string_view() : lines.front());
    }
    arena[index].open = false;
    std::span<const std::string_view> rest = std::span(lines).subspan(used);
    while (!rest.empty() && is_white_text(rest.back())) rest = rest.first(rest.size() - 1);
    if (!rest.empty()) {
        BlockNode paragraph(BlockNodeKind::Paragraph);
        paragraph.content = join_lines(rest);
        paragraph.open = false;
        append_block_node(state, arena[index].parent, std::move(paragraph));
    }
}

void close_open_below(BlockParserState& state, std::size_t index) {
    auto& arena = state.arena;
    if (!valid_index(arena, index)) return;
    std::vector<std::size_t> chain;
    for (std::size_t at = index;;) {
        const auto& children = arena[at].children;
        if (children.empty() || !arena[children.back()].open) break;
        at = children.back();
        chain.push_back(at);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) close_node(state, *it);
}

namespace {

// Closes every node from `from` up to, not including, `stop`.
void close_up_to(BlockParserState& state, std::size_t from, std::size_t stop) {
    auto& arena = state.arena;
    std::size_t at = from;
    while (valid_index(arena, at) && at != stop) {
        close_node(state, at);
        if (at == 0) break;
        at = arena[at].parent;
    }
}

}  // namespace

void defer_piece(BlockParserState& state, std::string_view text, std::size_t container) {
    LineTask task;
    task.text = text;
    task.container = container;
    driver(state).deferred.push_back(task);
}

// ---------------------------------------------------------------------------------------------
// Continuations

namespace {

enum class ContinuationResult : std::uint8_t { Matched = 0, Consumed = 1, NotMatched = 2 };

// Consumes spaces and tabs until the cursor reaches column `target` (a tab may carry it past).
void skip_indentation_to(LineCursor& cursor, std::uint64_t target) {
    while (cursor.column < target && cursor.offset < cursor.text.size()) {
        const char c = cursor.text[cursor.offset];
        if (c != ' ' && c != '\t') break;
        cursor.column = next_column(cursor.column, c);
        ++cursor.offset;
    }
}

ContinuationResult match_indented_continuation(const BlockNodeStore& arena, std::size_t index,
                                               std::uint64_t required, bool definition, LineCursor& cursor) {
    if (is_blank_text(rest_of_line(cursor))) {
        if (!definition && arena[index].children.empty()) return ContinuationResult::NotMatched;
        // The item's indentation, or all of a shorter one, is not part of what the line holds
        // (a blank line in indented or fenced code in the item).
        const std::uint64_t target = cursor.column + std::min(measure_indent(cursor), required);
        skip_indentation_to(cursor, target);
        return ContinuationResult::Matched;
    }
    if (measure_indent(cursor) < required) return ContinuationResult::NotMatched;
    skip_indentation_to(cursor, cursor.column + required);
    return ContinuationResult::Matched;
}

// Whether the rest holds, after fewer than 4 columns of indentation and its leading spaces, a run
// of `fence` at least `length` long followed only by spaces and tabs.
bool is_closing_fence(LineCursor cursor, char fence, std::uint64_t length) {
    if (measure_indent(cursor) >= 4) return false;
    std::string_view rest = rest_of_line(cursor);
    std::size_t i = 0;
    while (i < rest.size() && rest[i] == ' ') ++i;
    std::size_t run = 0;
    while (i < rest.size() && rest[i] == fence) ++i, ++run;
    return run >= length && run > 0 && is_blank_text(rest.substr(i));
}

ContinuationResult match_continuation(BlockParserState& state, std::size_t index, LineCursor& cursor) {
    auto& arena = state.arena;
    if (!valid_index(arena, index)) return ContinuationResult::NotMatched;
    switch (arena[index].kind) {
        case BlockNodeKind::Root:
        case BlockNodeKind::List:
        case BlockNodeKind::DefinitionList:
        case BlockNodeKind::DefinitionEntry:
        case BlockNodeKind::HtmlElement:
            return ContinuationResult::Matched;
        case BlockNodeKind::BlockQuote: {
            LineCursor saved = cursor;
            std::size_t spaces = 0;
            while (spaces < 3 && cursor.offset < cursor.text.size() && cursor.text[cursor.offset] == ' ') {
                advance_cursor_bytes(cursor, 1);
                ++spaces;
            }
            if (cursor.offset >= cursor.text.size() || cursor.text[cursor.offset] != '>') {
                cursor = saved;
                return ContinuationResult::NotMatched;
            }
            advance_cursor_bytes(cursor, 1);
            if (cursor.offset < cursor.text.size() &&
                (cursor.text[cursor.offset] == ' ' || cursor.text[cursor.offset] == '\t'))
                advance_cursor_bytes(cursor, 1);
            return ContinuationResult::Matched;
        }
        case BlockNodeKind::ListItem:
            return match_indented_continuation(
                arena, index, arena[index].info<ListItemNodeInfo>().content_indent, false, cursor);
        case BlockNodeKind::Definition:
            return match_indented_continuation(
                arena, index, arena[index].info<DefinitionNodeInfo>().content_indent, true, cursor);
        case BlockNodeKind::FootnoteDefinition:
            if (is_blank_text(rest_of_line(cursor)))
                return arena[index].children.empty() ? ContinuationResult::NotMatched
                                                     : ContinuationResult::Matched;
            if (measure_indent(cursor) < 4) return ContinuationResult::NotMatched;
            advance_columns(cursor, 4);
            return ContinuationResult::Matched;
        case BlockNodeKind::FencedDiv: {
            const std::uint64_t target = cursor.column + arena[index].info<FencedDivNodeInfo>().indentation;
            while (cursor.column < target && cursor.offset < cursor.text.size()) {
                char c = cursor.text[cursor.offset];
                if (c != ' ' && c != '\t') break;
                cursor.column = next_column(cursor.column, c);
                ++cursor.offset;
            }
            return ContinuationResult::Matched;
        }
        case BlockNodeKind::IndentedCode: {
            if (!is_blank_text(rest_of_line(cursor))) {
                if (measure_indent(cursor) < 4) return ContinuationResult::NotMatched;
                advance_columns(cursor, 4);
            } else {
                advance_columns_within(cursor, cursor.column + 4);
            }
            append_rest_of_line(arena, index, cursor);
            return ContinuationResult::Consumed;
        }
        case BlockNodeKind::FencedCode: {
            const FencedCodeNodeInfo& info = arena[index].info<FencedCodeNodeInfo>();
            if (is_closing_fence(cursor, static_cast<char>(info.fence_char), info.fence_length)) {
                arena[index].open = false;
                return ContinuationResult::Consumed;
            }
            advance_columns_within(cursor, cursor.column + info.indentation);
            append_rest_of_line(arena, index, cursor);
            return ContinuationResult::Consumed;
        }
        case BlockNodeKind::HtmlBlock: {
            const std::uint8_t type = arena[index].info<HtmlBlockNodeInfo>().block_type;
            std::string_view rest = rest_of_line(cursor);
            // A blank line ends these blocks and stays a blank line of the container: it can make
            // a list loose.
            if ((type == 6 || type == 7) && is_blank_text(rest)) return ContinuationResult::NotMatched;
            append_rest_of_line(arena, index, cursor);
            if (html_block_end_condition(type, rest)) arena[index].open = false;
            return ContinuationResult::Consumed;
        }
        case BlockNodeKind::RawHtmlBlock: {
            std::string_view rest = rest_of_line(cursor);
            RawHtmlNodeInfo& info = arena[index].info<RawHtmlNodeInfo>();
            ElementEnd end = state.lookahead->element_ends.find(rest, info.tag_name, info.open_depth);
            if (end.found) {
                append_node_text(arena, index, rest.substr(0, end.end));
                arena[index].info<RawHtmlNodeInfo>().open_depth = 0;
                arena[index].open = false;
                std::string_view after = rest.substr(end.end);
                if (!is_white_text(after)) defer_piece(state, after, arena[index].parent);
            } else {
                append_rest_of_line(arena, index, cursor);
                info.open_depth = end.depth;
            }
            return ContinuationResult::Consumed;
        }
        default:
            return ContinuationResult::NotMatched;
    }
}

}  // namespace

std::optional<std::string_view> scan_tex_environment_begin(std::string_view text, std::string_view keyword) {
    if (text.size() < keyword.size() + 1 || text[0] != '\\' || text.substr(1, keyword.size()) != keyword)
        return std::nullopt;
    std::size_t pos = 1 + keyword.size();
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos >= text.size() || text[pos] != '{') return std::nullopt;
    std::size_t close = text.find('}', pos + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return text.substr(pos + 1, close - pos - 1);
}

void continue_tex_environment(BlockParserState& state, std::size_t index, std::string_view text) {
    auto& arena = state.arena;
    if (!valid_index(arena, index) || arena[index].kind != BlockNodeKind::TexEnvironment) return;
    TexEnvironmentNodeInfo& info = arena[index].info<TexEnvironmentNodeInfo>();
    std::uint64_t depth = info.nesting_depth;
    // The first "}" at or after a position only moves forward as the backslashes do, so one
    // pointer serves every "\begin{" and "\end{" of the line.
    std::size_t next_brace = 0;
    auto name_at = [&](std::size_t at,
                       std::string_view keyword) -> std::optional<std::pair<std::string_view, std::size_t>> {
        if (text.size() - at < keyword.size() + 1 || text.substr(at + 1, keyword.size()) != keyword)
            return std::nullopt;
        std::size_t pos = at + 1 + keyword.size();
        while (pos < text.size() && text[pos] == ' ') ++pos;
        if (pos >= text.size() || text[pos] != '{') return std::nullopt;
        if (next_brace != std::string_view::npos && next_brace <= pos) next_brace = text.find('}', pos + 1);
        if (next_brace == std::string_view::npos) return std::nullopt;
        return std::pair{text.substr(pos + 1, next_brace - pos - 1), next_brace};
    };
    std::optional<std::size_t> end;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') continue;
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            ++i;
            continue;
        }
        if (auto begin = name_at(i, "begin"); begin && begin->first == info.name) {
            ++depth;
        } else if (auto close = name_at(i, "end"); close && close->first == info.name) {
            if (depth > 1) {
                --depth;
            } else {
                end = close->second;
                break;
            }
        }
    }
    if (end) {
        append_node_text(arena, index, text.substr(0, *end + 1));
        arena[index].info<TexEnvironmentNodeInfo>().nesting_depth = 0;
        arena[index].open = false;
        std::string_view remainder = text.substr(*end + 1);
        // A remainder of spaces alone is no line: read as one it would count as a blank line.
        if (!is_blank_text(remainder)) defer_piece(state, remainder, arena[index].parent);
        return;
    }
    append_node_text(arena, index, text);
    append_node_text(arena, index, "\n");
    arena[index].info<TexEnvironmentNodeInfo>().nesting_depth = depth;
}

// ---------------------------------------------------------------------------------------------
// Link definitions, setext headings

namespace {

// Takes link reference definitions (and, when allowed, abbreviation lines) off the start of the
// text, recording them when `record` is set; the bytes consumed.
std::size_t take_definitions(BlockParserState& state, LinkDefinitionMap& into, std::string_view text,
                             bool allow_abbreviations, bool record) {
    LinkScanCache cache;
    std::string_view rest = text;
    for (;;) {
        if (auto definition = parse_link_reference_definition(rest, state.markdown_family, &cache)) {
            std::string_view after = definition->rest;
            if (record) record_link_definition(into, std::move(*definition));
            if (after.size() >= rest.size()) break;  // no progress: stop rather than loop
            rest = after;
            continue;
        }
        if (allow_abbreviations && state.has(Extension::abbreviations)) {
            if (auto after = skip_abbreviation_definition(rest); after && after->size() < rest.size()) {
                rest = *after;
                continue;
            }
        }
        break;
    }
    return text.size() - rest.size();
}

void make_setext_heading(BlockNodeStore& arena, std::size_t index, std::uint32_t level) {
    BlockNode& node = arena[index];
    node.kind = BlockNodeKind::Heading;
    node.payload = HeadingNodeInfo{level};
    node.open = false;
    set_node_content(arena, index, std::string(trim_paragraph_space(node.content)));
}

bool starts_like_definition(std::string_view content) {
    std::size_t i = 0;
    while (i < 3 && i < content.size() && content[i] == ' ') ++i;
    return i < content.size() && content[i] == '[';
}

// The extended dialect's setext test: after the definitions at its start, the paragraph holds
// one line. Definitions can only be at the start when the first line opens with "["; a long
// paragraph that failed the test is tested again only once it has doubled, since each failed
// underline becomes one more line of it.
bool is_single_line_after_definitions(BlockParserState& state, std::size_t index) {
    BlockNode& node = state.arena[index];
    std::string_view content = node.content;
    if (!starts_like_definition(content)) return unicode::trim_white_space_end(content).find('\n') == std::string_view::npos;
    constexpr std::size_t kExactBelow = 4096;
    if (node.setext_probe_size >= kExactBelow && content.size() < 2 * node.setext_probe_size) return false;
    std::size_t consumed = take_definitions(state, state.link_definitions, content, false, false);
    bool single = unicode::trim_white_space_end(content.substr(consumed)).find('\n') == std::string_view::npos;
    if (!single) node.setext_probe_size = content.size();
    return single;
}

bool is_grid_border_first_line(std::string_view content) {
    std::size_t lf = content.find('\n');
    std::string_view first = content.substr(0, lf == std::string_view::npos ? content.size() : lf);
    return is_grid_border_line(strip_grid_line(first), false);
}

void first_lines(std::string_view content, std::size_t n, std::string_view* out) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t lf = content.find('\n', start);
        std::string_view line =
            content.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out[i] = line;
        if (lf == std::string_view::npos) {
            start = content.size();
        } else {
            start = lf + 1;
        }
    }
}

// When `line` is a delimiter row under the last line of the open paragraph `index` (of two lines
// or more), ends the paragraph before that line and starts a pipe table with it, returning the
// table's node; SIZE_MAX otherwise.
std::size_t split_table_from_paragraph(BlockParserState& state, std::size_t index, std::string_view line) {
    if (line.find('|') == std::string_view::npos || line.find('-') == std::string_view::npos) return SIZE_MAX;
    auto& arena = state.arena;
    std::string_view content = arena[index].content.view();
    if (content.empty() || content.back() != '\n') return SIZE_MAX;
    const std::size_t before = content.rfind('\n', content.size() - 2);
    if (before == std::string_view::npos) return SIZE_MAX;
    std::string_view header = content.substr(before + 1, content.size() - before - 2);
    if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
    if (!is_pipe_table_start(unicode::trim_white_space_end(header), line, false)) return SIZE_MAX;
    const std::string header_line(content.substr(before + 1));
    arena[index].content.truncate(before + 1);
    arena[index].line_count -= 1;
    close_node(state, index);
    const std::size_t table = append_block_node(state, arena[index].parent, BlockNodeKind::Paragraph);
    append_node_text(arena, table, header_line);
    arena[table].pipe_table = true;
    arena[table].pipe_start_state = 1;
    return table;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The line driver

namespace {

// `tip`, when not SIZE_MAX, is the deepest open node of the document (for a blank line, the
// deepest open node below x), known to the caller.
void add_text_line(BlockParserState& state, std::size_t x, bool started, bool blank,
                   const LineCursor& cursor, std::size_t tip = SIZE_MAX) {
    auto& arena = state.arena;
    if (blank) {
        const std::size_t d = tip != SIZE_MAX ? tip : deepest_open_node(arena, x);
        if (arena[d].kind == BlockNodeKind::Paragraph) close_node(state, d);
        return;
    }
    if (started) {
        std::size_t d = deepest_open_node(arena, x);
        switch (arena[d].kind) {
            case BlockNodeKind::LineBlock:
            case BlockNodeKind::Heading:
            case BlockNodeKind::IndentedCode:
            case BlockNodeKind::FencedCode:
            case BlockNodeKind::HtmlBlock:
            case BlockNodeKind::RawHtmlBlock:
            case BlockNodeKind::ThematicBreak:
            case BlockNodeKind::TextTable:
                return;
            case BlockNodeKind::Paragraph:
                if (arena[d].content.empty()) arena[d].first_line_indent = cursor.indent;
                append_rest_of_line(arena, d, cursor);
                return;
            default: {
                // Blank means spaces and tabs: a no-break space alone behind a marker is text.
                if (is_blank_text(rest_of_line(cursor))) return;
                const std::size_t p = append_block_node(state, d, BlockNodeKind::Paragraph);
                arena[p].first_line_indent = cursor.indent;
                append_rest_of_line(arena, p, cursor);
                return;
            }
        }
    }
    std::size_t d = tip != SIZE_MAX ? tip : deepest_open_node(arena, 0);
    if (arena[d].kind == BlockNodeKind::Paragraph) {
        if (state.markdown_family) {
            append_rest_of_line(arena, d, cursor);
            return;
        }
        // A continuation line loses all its indentation, four columns or more included (less
        // never reaches here): code spans and math across the line end read the same whatever
        // the line was indented by.
        LineCursor unindented = cursor;
        const std::string_view rest = rest_of_line(cursor);
        unindented.offset += std::min(rest.find_first_not_of(" \t"), rest.size());
        append_rest_of_line(arena, d, unindented);
        return;
    }
    std::size_t p = valid_index(arena, x) ? x : 0;
    while (p != 0 && !is_container_kind(arena[p].kind)) {
        close_node(state, p);
        p = arena[p].parent;
    }
    const std::size_t index = append_block_node(state, p, BlockNodeKind::Paragraph);
    arena[index].first_line_indent = cursor.indent;
    append_rest_of_line(arena, index, cursor);
}

std::size_t last_open_child(const BlockNodeStore& arena, std::size_t index) {
    const auto& children = arena[index].children;
    if (children.empty() || !arena[children.back()].open) return SIZE_MAX;
    return children.back();
}

bool is_colon_fence(std::string_view text, std::size_t* colons) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i > 3) return false;
    std::size_t start = i;
    while (i < text.size() && text[i] == ':') ++i;
    *colons = i - start;
    return *colons >= 3 && is_white_text(text.substr(i));
}

std::size_t leading_spaces(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    return i;
}

// Steps 12 to 14 of a line: block starts, then blank-line bookkeeping or paragraph text.
void finish_line(BlockParserState& state, LineTask& task) {
    auto& cursor = task.cursor;
    const std::size_t last_matched = task.last_matched;
    if (!task.blank) {
        std::size_t x = last_matched;
        bool started = false;
        const std::size_t d = deepest_open_node(state.arena, last_matched);
        while (state.arena[x].depth <= 127) {
            measure_indent(cursor);
            if (!started && cursor.indent < 4) {
                // A line that begins with a word starts nothing: its indentation is passed over
                // as try_block_start would, without the rest of that call.
                std::size_t at = cursor.offset;
                while (at < cursor.text.size() && (cursor.text[at] == ' ' || cursor.text[at] == '\t')) ++at;
                if (at < cursor.text.size() &&
                    word_starts_no_block(state, static_cast<unsigned char>(cursor.text[at]),
                                         state.arena[d].kind == BlockNodeKind::Paragraph)) {
                    cursor.column += cursor.indent;
                    cursor.offset = at;
                    break;
                }
            }
            BlockStart start = try_block_start(state, x, cursor, task.following, task.source_line,
                                               task.line_number, started ? SIZE_MAX : d);
            if (!start.started) break;
            started = true;
            x = start.node;
            if (!is_matched_kind(state.arena[x].kind) || is_blank_text(rest_of_line(cursor))) break;
        }
        if (task.all_matched) {
            // A document line that every open container took and that started nothing: the deepest
            // open node below the last container is the document's.
            const bool tip_known = !started && !task.container;
            add_text_line(state, x, started, false, cursor, tip_known ? d : SIZE_MAX);
        } else if (started) {
            close_up_to(state, d, last_matched);
            add_text_line(state, x, true, false, cursor);
        } else if (state.arena[d].kind == BlockNodeKind::Paragraph) {
            add_text_line(state, x, false, false, cursor);
        } else {
            close_up_to(state, d, last_matched);
            add_text_line(state, x, false, false, cursor);
        }
        return;
    }
    auto& arena = state.arena;
    const std::size_t d = deepest_open_node(arena, last_matched);
    std::size_t b;
    if (task.all_matched) {
        b = d;
        for (;;) {
            const auto& children = arena[b].children;
            if (children.empty() || arena[children.back()].open) break;
            b = children.back();
            if (arena[b].kind != BlockNodeKind::List && arena[b].kind != BlockNodeKind::ListItem) break;
        }
    } else {
        const auto& children = arena[last_matched].children;
        b = children.empty() ? last_matched : children.back();
    }
    if (!(arena[b].kind == BlockNodeKind::FencedDiv && arena[b].open)) arena[b].blank_after = true;
    if (!task.all_matched) close_up_to(state, d, last_matched);
    add_text_line(state, last_matched, false, true, cursor, task.all_matched ? d : SIZE_MAX);
}

// Steps 1 to 11 of a line, then finish_line.
void read_line(BlockParserState& state, LineTask& task) {
    auto& arena = state.arena;
    task.cursor = LineCursor(task.text);
    LineCursor& cursor = task.cursor;
    BlockDriver& drv = driver(state);

    // 1. Container matching.
    std::size_t c = 0;
    bool all_matched = true;
    std::vector<std::pair<std::size_t, std::string_view>> matched_divs;
    if (task.container) {
        std::size_t p = valid_index(arena, *task.container) ? *task.container : 0;
        while (p != 0 && !arena[p].open) p = arena[p].parent;
        for (std::size_t node : node_path_to_root(arena, p))
            if (arena[node].kind == BlockNodeKind::FencedDiv)
                matched_divs.emplace_back(node, rest_of_line(cursor));
        c = p;
    }
    // Nodes never move: each level is looked up once.
    const BlockNode* container_node = &arena[c];
    for (;;) {
        const auto& children = container_node->children;
        if (children.empty()) break;
        const std::size_t k = children.back();
        const BlockNode& child = arena[k];
        if (!child.open || !is_matched_kind(child.kind)) break;
        std::string_view copied = rest_of_line(cursor);
        ContinuationResult result = match_continuation(state, k, cursor);
        if (result == ContinuationResult::Matched) {
            if (child.kind == BlockNodeKind::FencedDiv) matched_divs.emplace_back(k, copied);
            c = k;
            container_node = &child;
            continue;
        }
        if (result == ContinuationResult::Consumed) return;
        all_matched = false;
        break;
    }
    const std::size_t last_matched = c;

    // A text table whose container this line leaves ends before it: the lines the table does not
    // use are read again inside that container (as at the end of the text), then this line.
    if (!all_matched) {
        const std::size_t t = deepest_open_node(arena, last_matched);
        if (arena[t].kind == BlockNodeKind::TextTable) {
            LineTask again = task;
            again.kind = LineTask::Kind::Line;
            drv.tasks.push_back(std::move(again));
            finish_text_table(state, t);
            return;
        }
    }

    // 2. Closing colons of a fenced div.
    if (state.has(Extension::fenced_divs) && !matched_divs.empty()) {
        std::size_t at = deepest_open_node(arena, 0);
        while (at != 0 && arena[at].kind != BlockNodeKind::FencedDiv) at = arena[at].parent;
        std::size_t colons = 0;
        if (arena[at].kind == BlockNodeKind::FencedDiv && at == matched_divs.back().first &&
            is_colon_fence(matched_divs.back().second, &colons)) {
            for (auto it = matched_divs.rbegin(); it != matched_divs.rend(); ++it) {
                if (leading_spaces(it->second) > 3) break;
                const BlockNode& div = arena[it->first];
                if (div.kind == BlockNodeKind::FencedDiv &&
                    div.info<FencedDivNodeInfo>().fence_length <= colons) {
                    LineTask again = task;
                    again.kind = LineTask::Kind::Line;
                    if (finish_text_table_before(state, it->first, std::move(again))) return;
                    close_open_below(state, it->first);
                    close_node(state, it->first);
                    return;
                }
            }
        }
    }

    // 3. Closing tag of an HTML element container.
    if (state.has(Extension::native_divs) || state.has(Extension::markdown_in_html_blocks)) {
        const std::size_t deepest = deepest_open_node(arena, 0);
        std::size_t e = deepest;
        while (e != 0 && arena[e].kind != BlockNodeKind::HtmlElement) e = arena[e].parent;
        std::string_view rest = rest_of_line(cursor);
        const std::size_t spaces = leading_spaces(rest);
        // A line indented further can still not be code when it continues a paragraph or, not
        // continuing indented code, begins with a tag (then it is markup, see the block starts):
        // such a line is read for the closing tag too.
        if (arena[e].kind == BlockNodeKind::HtmlElement && rest.size() > spaces &&
            (spaces <= 3 || arena[deepest].kind == BlockNodeKind::Paragraph ||
             (arena[deepest].kind != BlockNodeKind::IndentedCode && begins_with_html_tag(rest)))) {
            std::string_view text = rest.substr(spaces);
            const SmallString& name = arena[e].info<HtmlElementNodeInfo>().data->tag_name;
            for (std::size_t at = text.find("</"); at != std::string_view::npos;
                 at = text.find("</", at + 1)) {
                std::optional<std::size_t> end = match_closing_tag(text, at, name);
                if (!end) continue;
                std::string_view before = text.substr(0, at);
                std::string_view after = text.substr(*end);
                const bool before_blank = is_blank_text(before);
                // Read in text order: the text before the tag, the closing, the text after it.
                if (!before_blank) {
                    LineTask piece;
                    piece.text = before;
                    piece.container = e;
                    drv.deferred.push_back(piece);
                }
                LineTask close;
                close.kind = LineTask::Kind::CloseElement;
                close.element = e;
                close.closing_text = text.substr(at, *end - at);
                close.text_before_blank = before_blank;
                drv.deferred.push_back(close);
                if (!is_blank_text(after)) {
                    LineTask piece;
                    piece.text = after;
                    piece.container = arena[e].parent;
                    drv.deferred.push_back(piece);
                }
                return;
            }
        }
    }

    // The last open child of the last matched container, as steps 4 to 11 read it. They may close
    // it or end the line, but none adds a child, so it is looked up once.
    const std::size_t tail = all_matched ? last_open_child(arena, last_matched) : SIZE_MAX;
    const BlockNode* const tail_node = tail != SIZE_MAX ? &arena[tail] : nullptr;
    auto open_tail = [tail, tail_node]() { return tail_node != nullptr && tail_node->open ? tail : SIZE_MAX; };

    // 4. Leaf continuation.
    if (all_matched) {
        const std::size_t l = open_tail();
        if (l != SIZE_MAX) {
            switch (arena[l].kind) {
                case BlockNodeKind::TexEnvironment:
                    continue_tex_environment(state, l, rest_of_line(cursor));
                    return;
                case BlockNodeKind::IndentedCode:
                case BlockNodeKind::FencedCode:
                case BlockNodeKind::HtmlBlock:
                case BlockNodeKind::RawHtmlBlock:
                    if (match_continuation(state, l, cursor) == ContinuationResult::Consumed) return;
                    close_node(state, l);
                    break;
                default:
                    break;
            }
        }
    }

    // 5. Blank?
    const bool blank = is_blank_text(rest_of_line(cursor));

    // 6. A refused opening fence keeps its closing line out of the block starts.
    if (state.pending_fence) {
        const std::size_t d = deepest_open_node(arena, last_matched);
        if (all_matched && !blank && arena[d].kind == BlockNodeKind::Paragraph) {
            const PendingFence& fence = *state.pending_fence;
            if (is_closing_fence(cursor, static_cast<char>(fence.fence_char), fence.run_length))
                state.pending_fence.reset();
            add_text_line(state, last_matched, false, false, cursor);
            return;
        }
        state.pending_fence.reset();
    }

    // 7. Setext underline.
    if (all_matched && !blank) {
        const std::size_t l = open_tail();
        if (l != SIZE_MAX && arena[l].kind == BlockNodeKind::Paragraph && measure_indent(cursor) < 4) {
            if (std::optional<std::uint32_t> level = scan_setext_underline(cursor);
                level && (!state.markdown_family || is_single_line_after_definitions(state, l))) {
                std::string_view content = arena[l].content;
                std::size_t defs_only = take_definitions(state, state.link_definitions, content, false, false);
                const bool has_text = !unicode::trim_white_space(content.substr(defs_only)).empty();
                std::size_t consumed =
                    take_definitions(state, state.link_definitions, content, arena[l].first_line_indent == 0, true);
                set_node_content(arena, l, std::string(content.substr(consumed)));
                if (has_text) {
                    make_setext_heading(arena, l, *level);
                    return;
                }
                close_node(state, l);
            }
        }
    }

    // 8. Grid-table rows.
    bool skip_pipe_rows = false;
    if (state.has(Extension::grid_tables) && all_matched) {
        const std::size_t l = open_tail();
        if (l != SIZE_MAX && arena[l].kind == BlockNodeKind::Paragraph) {
            BlockNode& node = arena[l];
            if (node.grid_state == 0) node.grid_state = is_grid_border_first_line(node.content) ? 1 : 2;
            if (node.grid_state == 1) {
                if (blank) {
                    skip_pipe_rows = true;
                } else {
                    std::string_view rest = rest_of_line(cursor);
                    std::string_view r = strip_grid_line(rest);
                    if ((!r.empty() && r.front() == '|') || is_grid_border_line(r, true)) {
                        append_node_text(arena, l, rest.substr(leading_spaces(rest)));
                        append_node_text(arena, l, "\n");
                        return;
                    }
                    if (parse_grid_table(node.content)) {
                        close_node(state, l);
                    } else {
                        // This line joins the paragraph or starts another block; either way the
                        // paragraph can no longer become a grid table.
                        node.grid_state = 2;
                    }
                }
            }
        }
    }

    // 9. Pipe-table rows.
    if (!skip_pipe_rows && state.has(Extension::pipe_tables) && all_matched && !blank) {
        const std::size_t l = open_tail();
        if (l != SIZE_MAX && arena[l].kind == BlockNodeKind::LineBlock) {
            BlockNode& node = arena[l];
            std::string_view content = node.content;
            if (node.line_count == 1 && content.size() > 1 && content.back() == '\n') {
                std::string_view line = unicode::trim_white_space_end(content.substr(0, content.size() - 1));
                if (is_pipe_table_start(line, rest_of_line(cursor), state.markdown_family)) {
                    node.kind = BlockNodeKind::Paragraph;
                    node.payload = std::monostate{};
                    node.pipe_table = true;
                    append_rest_of_line(arena, l, cursor);
                    return;
                }
            }
        } else if (l != SIZE_MAX && arena[l].kind == BlockNodeKind::Paragraph) {
            BlockNode& node = arena[l];
            if (!node.pipe_table && node.pipe_start_state == 0 && node.line_count >= 2) {
                std::string_view two[2];
                first_lines(node.content, 2, two);
                node.pipe_start_state = is_pipe_table_start(two[0], two[1], state.markdown_family) ? 1 : 2;
            }
            if (node.pipe_table || node.pipe_start_state == 1) {
                if (pipe_row_continues_table(split_pipe_row(rest_of_line(cursor), state.markdown_family))) {
                    node.pipe_table = true;
                    append_rest_of_line(arena, l, cursor);
                    return;
                }
                close_node(state, l);
            } else if (!state.markdown_family && node.line_count >= 2) {
                // In CommonMark a table may interrupt a paragraph: a delimiter row under its
                // last line makes that line the table's header, and the lines above stay the
                // paragraph.
                if (const std::size_t table = split_table_from_paragraph(state, l, rest_of_line(cursor));
                    table != SIZE_MAX) {
                    append_rest_of_line(arena, table, cursor);
                    return;
                }
            }
        }
    }

    // 10. Line-block lines.
    if (state.has(Extension::line_blocks) && all_matched) {
        const std::size_t l = open_tail();
        if (l != SIZE_MAX && arena[l].kind == BlockNodeKind::LineBlock) {
            std::string_view r = rest_of_line(cursor);
            if (r.empty()) {
                close_node(state, l);
            } else if (r == "|" || r.starts_with("| ")) {
                append_rest_of_line(arena, l, cursor);
                return;
            } else if (r.front() == ' ') {
                std::string_view content = arena[l].content;
                while (!content.empty() && content.back() == '\n') content.remove_suffix(1);
                std::size_t lf = content.rfind('\n');
                std::string_view last = lf == std::string_view::npos ? content : content.substr(lf + 1);
                if (!last.empty() && last.front() == '|' && is_white_text(last.substr(1))) {
                    close_node(state, l);
                } else {
                    append_rest_of_line(arena, l, cursor);
                    return;
                }
            } else {
                close_node(state, l);
            }
        }
    }

    // 11. Text-table lines.
    if ((state.has(Extension::simple_tables) || state.has(Extension::multiline_tables)) && all_matched) {
        const std::size_t l = open_tail();
        if (l != SIZE_MAX && arena[l].kind == BlockNodeKind::TextTable) {
            TextTableTracker& tracker = trackers(state)[l];
            if (!blank) {
                append_rest_of_line(arena, l, cursor);
                tracker.add(rest_of_line(cursor), state.extensions);
                if (tracker.settled()) finish_text_table(state, l);
                return;
            }
            if (tracker.first_dashed && !tracker.last_nonblank_dashed) {
                append_node_text(arena, l, "\n");
                tracker.add({}, state.extensions);
                if (tracker.settled()) finish_text_table(state, l);
                return;
            }
            // The table ends here; the lines it leaves are read before the rest of this line.
            LineTask resume = task;
            resume.kind = LineTask::Kind::Resume;
            resume.all_matched = all_matched;
            resume.last_matched = last_matched;
            resume.blank = blank;
            drv.tasks.push_back(resume);
            finish_text_table(state, l);
            return;
        }
        if (l != SIZE_MAX && arena[l].kind == BlockNodeKind::Paragraph && !blank) {
            BlockNode& node = arena[l];
            std::string_view rest = rest_of_line(cursor);
            if (node.line_count == 1 && node.content.size() > 1 && node.content.back() == '\n' &&
                is_dash_line(rest)) {
                std::string content(node.first_line_indent, ' ');
                content.append(node.content);
                content.append(rest);
                content.push_back('\n');
                node.kind = BlockNodeKind::TextTable;
                node.payload = std::monostate{};
                set_node_content(arena, l, std::move(content));
                track_text_table(state, l);
                if (trackers(state)[l].settled()) finish_text_table(state, l);
                return;
            }
        }
    }

    task.all_matched = all_matched;
    task.last_matched = last_matched;
    task.blank = blank;
    finish_line(state, task);
}

void close_element(BlockParserState& state, const LineTask& task) {
    auto& arena = state.arena;
    const std::size_t e = task.element;
    if (!valid_index(arena, e) || arena[e].kind != BlockNodeKind::HtmlElement) return;
    if (finish_text_table_before(state, e, task)) return;
    HtmlElementData& data = *arena[e].info<HtmlElementNodeInfo>().data;
    const bool plain = data.native_div ? !task.text_before_blank
                                       : arena[deepest_open_node(arena, e)].kind == BlockNodeKind::Paragraph;
    close_open_below(state, e);
    HtmlElementData& element = *arena[e].info<HtmlElementNodeInfo>().data;
    element.closing_text = task.closing_text;
    element.last_paragraph_plain = plain;
    arena[e].open = false;
}

void run_tasks(BlockParserState& state) {
    BlockDriver& d = driver(state);
    if (d.running) return;
    d.running = true;
    try {
        while (!d.tasks.empty()) {
            LineTask task = std::move(d.tasks.back());
            d.tasks.pop_back();
            switch (task.kind) {
                case LineTask::Kind::Line:
                    read_line(state, task);
                    break;
                case LineTask::Kind::Resume:
                    finish_line(state, task);
                    break;
                case LineTask::Kind::CloseElement:
                    close_element(state, task);
                    break;
            }
            push_deferred(d);
        }
    } catch (...) {
        d.running = false;
        throw;
    }
    d.running = false;
    if (!d.buffers.empty() && state.lookahead) {
        state.lookahead->batch_fence_segments.clear();
        state.lookahead->batch_element_segments.clear();
        state.lookahead->batch_containers.clear();
    }
    d.buffers.clear();
}

}  // namespace

namespace {

// process_block_line, inlined into the loop over the document's lines.
[[gnu::always_inline]] inline void read_block_line(BlockParserState& state, std::string_view line, LineList following,
                                                   bool source_line, std::uint64_t line_number) {
    BlockDriver& d = driver(state);
    if (d.running || !d.tasks.empty()) {
        LineTask task;
        task.text = line;
        task.following = following;
        task.source_line = source_line;
        task.line_number = line_number;
        d.tasks.push_back(task);
        run_tasks(state);
        return;
    }
    // Nothing is pending (the usual case): the line is read in place, then whatever it queued.
    // The driver's one task serves every such line; read_line sets the rest of it before use.
    LineTask& task = d.line;
    task.kind = LineTask::Kind::Line;
    task.text = line;
    task.following = following;
    task.source_line = source_line;
    task.line_number = line_number;
    task.container.reset();
    d.running = true;
    try {
        read_line(state, task);
    } catch (...) {
        d.running = false;
        throw;
    }
    d.running = false;
    if (!d.deferred.empty()) push_deferred(d);
    if (!d.tasks.empty() || !d.buffers.empty()) run_tasks(state);
}

}  // namespace

void process_block_line(BlockParserState& state, std::string_view line, LineList following, bool source_line,
                        std::uint64_t line_number) {
    read_block_line(state, line, following, source_line, line_number);
}

// ---------------------------------------------------------------------------------------------
// The whole phase

namespace {

void build_fence_closer_indexes(BlockParserState& state, std::span<const std::string_view> lines) {
    for (std::size_t n = 0; n < lines.size(); ++n) {
        std::string_view line = lines[n];
        std::uint64_t column = 0;
        std::size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            column = next_column(column, line[i++]);
        if (column > 3) continue;
        i = leading_spaces(line);
        if (i >= line.size() || (line[i] != '`' && line[i] != '~')) continue;
        const char fence = line[i];
        std::size_t run = 0;
        while (i < line.size() && line[i] == fence) ++i, ++run;
        if (run < 3 || !is_blank_text(line.substr(i))) continue;
        (fence == '`' ? state.backtick_closers : state.tilde_closers).push_back({n, run});
    }
}

// From this many lines on, the top-level list of records is made large at once.
constexpr std::size_t kManyLines = std::size_t{1} << 16;

// The records of the top-level blocks settled so far, and what settling them gathered.
struct TopLevelRecords {
    ParsedBlockResult result;
    // Definitions taken off the start of paragraphs, kept apart from those a setext underline
    // takes while lines are read: those come first.
    LinkDefinitionMap paragraph_definitions;
    std::int32_t example_counter = 0;
    std::size_t settled_below = 0;  // nodes from 1 up to here are settled and released
    std::size_t next_attempt = 64;  // top-level blocks at which retire_top_level_blocks runs
};

// Turns the top-level blocks `blocks` into records, the nodes from records.settled_below up to
// `end` being theirs: link definitions at the start of paragraphs, footnotes, example numbers,
// then the records, in document order.
void settle_top_level_blocks(BlockParserState& state, TopLevelRecords& records, std::span<const std::size_t> blocks,
                             std::size_t end) {
    for (std::size_t i = records.settled_below; i < end; ++i) {
        if (state.arena[i].kind != BlockNodeKind::Paragraph) continue;
        std::string_view content = state.arena[i].content;
        // A definition begins with "[" (an abbreviation with "*["), after at most three spaces.
        if (const std::size_t first = std::min(content.find_first_not_of(' '), content.size());
            first > 3 || first == content.size() || (content[first] != '[' && content[first] != '*'))
            continue;
        std::size_t consumed = take_definitions(state, records.paragraph_definitions, content,
                                                state.arena[i].first_line_indent == 0, true);
        if (consumed > 0) set_node_content(state.arena, i, std::string(content.substr(consumed)));
    }
    for (std::size_t i = records.settled_below; i < end; ++i) {
        if (state.arena[i].kind != BlockNodeKind::FootnoteDefinition) continue;
        records.result.footnote_definitions[state.arena[i].info<FootnoteNodeInfo>().label] =
            convert_block_nodes(state, i);
    }
    // Only that extension makes example lists.
    if (state.has(Extension::example_lists))
        for (std::size_t block : blocks)
            number_example_lists(state, block, records.example_counter, records.result.example_labels);
    for (std::size_t block : blocks) append_converted_child(state, block, records.result.blocks);
}

// The top-level blocks before the last two are settled: no later line reaches back past the
// last two (a definition takes up the paragraph before it and the list before that). They become
// records now, and the chunks of their nodes serve the nodes still to come, so that a long
// document's nodes never all exist at once. Waits for a moment when no re-read lines are pending
// and no text table is left to finish among them.
void retire_top_level_blocks(BlockParserState& state, TopLevelRecords& records) {
    auto& arena = state.arena;
    auto& children = arena[0].children;
    // The next try once as many top-level blocks again have come, so that the tries cost
    // constant time per block even when they find nothing to settle.
    records.next_attempt = children.size() + std::max<std::size_t>(64, children.size());
    const BlockDriver& d = driver(state);
    if (!d.tasks.empty() || !d.deferred.empty() || !d.buffers.empty()) return;
    // A block's open flag may stay set after a later one took its place; only the last ones are
    // still read.
    if (children.size() <= 2) return;
    const std::size_t count = children.size() - 2;
    const std::size_t end = children[count];
    if (state.text_tables)
        for (const auto& [index, tracker] : *state.text_tables)
            if (index < end) return;
    for (std::size_t i = records.settled_below; i < end; ++i)
        if (arena[i].kind == BlockNodeKind::TextTable && arena[i].open) return;

    settle_top_level_blocks(state, records, std::span<const std::size_t>(children.data(), count), end);
    const std::size_t kept = children.size() - count;
    for (std::size_t k = 0; k < kept; ++k) children[k] = children[count + k];
    while (children.size() > kept) children.pop_back();
    records.settled_below = end;
    records.next_attempt = kept + 64;
    arena.release_below(end);
}

}  // namespace

ParsedBlockResult parse_markdown_blocks(std::string_view text, const ReaderOptions& options,
                                        bool markdown_family, bool records_view_text) {
    BlockParserState state;
    state.arena.emplace_back(BlockNodeKind::Root);
    if (records_view_text) state.arena.viewed_text = text;
    state.extensions = options.extensions;
    state.markdown_family = markdown_family;
    state.table_padding = TablePaddingAllowance(text.size());
    state.lookahead = std::make_shared<BlockLookahead>();

    const SourceLines source(text);
    const SourceLines::Lines& lines = source.lines();
    state.lookahead->document_end = lines.data() + lines.size();
    if (markdown_family) {
        build_fence_closer_indexes(state, lines);
        auto suffix_max = [](const std::vector<FenceCloser>& closers, std::vector<std::uint64_t>& out) {
            out.assign(closers.size(), 0);
            std::uint64_t best = 0;
            for (std::size_t i = closers.size(); i-- > 0;)
                out[i] = best = std::max(best, closers[i].run_length);
        };
        suffix_max(state.backtick_closers, state.lookahead->backtick_suffix_max);
        suffix_max(state.tilde_closers, state.lookahead->tilde_suffix_max);
    }

    TopLevelRecords records;
    // Room for a record every other line, which few documents reach: a long list of records is
    // mapped as it is written to, so room never written to costs no memory, where growing the
    // list would copy it and touch twice its size.
    if (lines.size() >= kManyLines) records.result.blocks.reserve(lines.size() / 2);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        read_block_line(state, lines[n], LineList(lines).subspan(n + 1), true, n);
        if (state.arena[0].children.size() >= records.next_attempt) retire_top_level_blocks(state, records);
    }

    // Text tables still open at the end of the text.
    // Finishing one may open others, always further on in the arena.
    if (state.has(Extension::simple_tables) || state.has(Extension::multiline_tables)) {
        for (std::size_t i = records.settled_below; i < state.arena.size(); ++i) {
            if (state.arena[i].kind != BlockNodeKind::TextTable || !state.arena[i].open) continue;
            finish_text_table(state, i);
            run_tasks(state);
        }
    }

    const auto& children = state.arena[0].children;
    records.result.blocks.reserve(records.result.blocks.size() + children.size());
    settle_top_level_blocks(state, records, std::span<const std::size_t>(children.data(), children.size()), state.arena.size());
    ParsedBlockResult& result = records.result;
    attach_table_captions(result.blocks, state.extensions);
    for (auto& [label, blocks] : result.footnote_definitions) attach_table_captions(blocks, state.extensions);
    // The definitions found while reading lines come first, as the first of a label wins.
    for (auto& [label, definition] : records.paragraph_definitions)
        state.link_definitions.try_emplace(label, std::move(definition));
    result.link_definitions = std::move(state.link_definitions);
    return std::move(result);
}

}  // namespace varne
