// The block parser's arena of block nodes and the operations that the block-phase sources share:
// the line driver, the block starts, list items, HTML blocks and the conversion to records.
// Internal to the block phase; other code uses block_parser.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/box.h"
#include "varne-core/extensions.h"
#include "varne-core/node_list.h"
#include "varne-core/small_string.h"
#include "varne-core/tree_arena.h"
#include "varne-readers/markdown/block_parser.h"
#include "varne-readers/markdown/line_cursor.h"
#include "varne-readers/table_padding.h"

namespace varne {

enum class BlockNodeKind : std::uint8_t {
    Root = 0,
    BlockQuote = 1,
    List = 2,
    ListItem = 3,
    FootnoteDefinition = 4,
    FencedDiv = 5,
    Paragraph = 6,
    LineBlock = 7,
    DefinitionList = 8,
    DefinitionEntry = 9,
    Definition = 10,
    Heading = 11,
    IndentedCode = 12,
    FencedCode = 13,
    HtmlBlock = 14,
    RawHtmlBlock = 15,
    HtmlElement = 16,
    TexEnvironment = 17,
    ThematicBreak = 18,
    TextTable = 19,
};

// Payloads of the kinds that carry one; the other kinds hold std::monostate.
struct ListNodeInfo {
    std::uint32_t start = 1;
    std::uint8_t marker_char = 0;
    ListNumberStyle style = ListNumberStyle::Default;
    ListNumberDelimiter delimiter = ListNumberDelimiter::Default;
    bool is_bullet = true;
};
struct ListItemNodeInfo {
    std::optional<SmallString> example_label;
    std::uint64_t content_indent = 0;
};
struct FootnoteNodeInfo {
    SmallString label;  // normalised
};
struct FencedDivNodeInfo {
    Box<Attr> attributes;
    std::uint64_t fence_length = 0;  // colons
    std::uint64_t indentation = 0;   // columns
};
struct DefinitionEntryNodeInfo {
    SmallString term;
    bool tight = true;
};
struct DefinitionNodeInfo {
    std::uint64_t content_indent = 0;
};
struct HeadingNodeInfo {
    std::uint32_t level = 1;
};
struct FencedCodeNodeInfo {
    SmallString info;  // trimmed and unescaped
    std::uint64_t fence_length = 0;
    std::uint64_t indentation = 0;
    std::uint8_t fence_char = '`';
};
struct HtmlBlockNodeInfo {
    std::uint8_t block_type = 1;  // 1 to 7
};
struct RawHtmlNodeInfo {
    SmallString tag_name;
    std::uint64_t open_depth = 0;
};
struct HtmlElementData {
    SmallString tag_name;
    Attr attributes;
    SmallString opening_text;
    SmallString closing_text;
    bool native_div = false;
    bool last_paragraph_plain = false;
};
struct HtmlElementNodeInfo {
    Box<HtmlElementData> data;
};
struct TexEnvironmentNodeInfo {
    SmallString name;
    std::uint64_t nesting_depth = 0;
};

using BlockNodePayload =
    std::variant<std::monostate, ListNodeInfo, ListItemNodeInfo, FootnoteNodeInfo, FencedDivNodeInfo,
                 DefinitionEntryNodeInfo, DefinitionNodeInfo, HeadingNodeInfo, FencedCodeNodeInfo,
                 HtmlBlockNodeInfo, RawHtmlNodeInfo, HtmlElementNodeInfo, TexEnvironmentNodeInfo>;

// The one-byte fields come last, so that a node fills 128 bytes and the store finds it by shifts.
struct BlockNode {
    NodeList<std::size_t> children;
    SmallString content;  // leaf text, each line followed by LF
    BlockNodePayload payload;
    std::size_t parent = 0;
    std::uint64_t first_line_indent = 0;
    std::uint64_t depth = 0;
    std::size_t line_count = 0;         // LFs in content
    std::size_t setext_probe_size = 0;  // content size at the last failed single-line test
    BlockNodeKind kind = BlockNodeKind::Root;
    bool open = true;
    bool plain = false;
    bool blank_after = false;
    bool pipe_table = false;

    // Remembered answers about a paragraph's first lines, which no later line changes; they keep
    // the per-line table tests from rescanning a long paragraph.
    std::uint8_t grid_state = 0;        // 0 unknown, 1 first line is a grid border, 2 no grid table
    std::uint8_t pipe_start_state = 0;  // 0 unknown, 1 first two lines start a pipe table, 2 not

    BlockNode() = default;
    BlockNode(BlockNodeKind k) : kind(k) {}
    BlockNode(BlockNodeKind k, BlockNodePayload p) : payload(std::move(p)), kind(k) {}

    // Checked access to the payload of the node's kind: the wrong kind is an internal failure.
    template <class T>
    T& info() {
        return std::get<T>(payload);
    }
    template <class T>
    const T& info() const {
        return std::get<T>(payload);
    }
};

// The nodes of one block phase, addressed by index. Storage grows in chunks that never move, so
// a large document never holds an old and a new copy of its nodes at once. A small first chunk
// keeps short documents (table cells, metadata values) cheap; the others are of one size, so
// that finding a node is a subtraction, a shift and a mask.
class BlockNodeStore {
public:
    BlockNodeStore() = default;
    BlockNodeStore(const BlockNodeStore&) = delete;
    BlockNodeStore& operator=(const BlockNodeStore&) = delete;
    ~BlockNodeStore() {
        for (std::size_t c = 0; c < chunks_.size(); ++c) {
            const std::size_t first = c == 0 ? 0 : kFirst + (c - 1) * kChunk;
            const std::size_t capacity = c == 0 ? kFirst : kChunk;
            const std::size_t count = size_ > first ? std::min(size_ - first, capacity) : 0;
            if (chunks_[c] == nullptr) continue;  // released early
            for (std::size_t i = 0; i < count; ++i) chunks_[c][i].~BlockNode();
            free_chunk(c);
        }
    }

    std::size_t size() const noexcept { return size_; }

    // The text that node texts may view instead of copying (see append_rest_of_line); empty
    // when they copy every line.
    std::string_view viewed_text;

    // Ends the nodes below `index` (the first node, the root, excepted) in whole chunks, and gives
    // their memory back for the chunks still to come: the caller is done with them and never
    // reads them again. Nodes of a chunk that `index` falls in stay.
    void release_below(std::size_t index) noexcept {
        for (std::size_t c = released_ + 1; c < chunks_.size(); ++c) {
            const std::size_t end = kFirst + c * kChunk;  // past the chunk's last node
            if (end > index || end > size_) break;
            for (std::size_t i = 0; i < kChunk; ++i) chunks_[c][i].~BlockNode();
            free_chunk(c);
            chunks_[c] = nullptr;
            released_ = c;
        }
    }

    BlockNode& operator[](std::size_t index) noexcept { return at_slot(index); }
    const BlockNode& operator[](std::size_t index) const noexcept {
        return const_cast<BlockNodeStore*>(this)->at_slot(index);
    }

    template <class... Args>
    BlockNode& emplace_back(Args&&... args) {
        const std::size_t capacity = chunks_.empty() ? 0 : kFirst + (chunks_.size() - 1) * kChunk;
        if (size_ == capacity) {
            chunks_.reserve(chunks_.size() + 1);
            from_chunks_.reserve(chunks_.size() + 1);
            bases_.reserve(chunks_.size() + 1);
            // Past the first few nodes, whole tree-arena chunks: large pages, and handed to the
            // tree's arena when the store ends, instead of fresh small pages for each.
            void* memory = chunks_.empty() ? nullptr : TreeArena::take_chunk_memory();
            from_chunks_.push_back(memory != nullptr);
            if (memory == nullptr)
                memory = ::operator new((chunks_.empty() ? kFirst : kChunk) * sizeof(BlockNode));
            chunks_.push_back(static_cast<BlockNode*>(memory));
            // The first chunk's base is where a whole chunk ending with its kFirst nodes would start.
            const std::size_t skipped = bases_.empty() ? kChunk - kFirst : 0;
            bases_.push_back(reinterpret_cast<std::uintptr_t>(memory) - skipped * sizeof(BlockNode));
        }
        BlockNode* slot = &at_slot(size_);
        ::new (static_cast<void*>(slot)) BlockNode(std::forward<Args>(args)...);
        ++size_;
        return *slot;
    }
    void push_back(BlockNode&& node) { emplace_back(std::move(node)); }

private:
    static constexpr std::size_t kFirst = 32;
    // As many nodes as a tree-arena chunk holds: a power of two while a node is one.
    static constexpr std::size_t kChunk = TreeArena::kChunkSize / sizeof(BlockNode);

    // Node `index` is node index - kFirst + kChunk counted from the first base, in whole chunks.
    BlockNode& at_slot(std::size_t index) noexcept {
        const std::size_t position = index + (kChunk - kFirst);
        const std::uintptr_t base = bases_[position / kChunk];
        return *reinterpret_cast<BlockNode*>(base + position % kChunk * sizeof(BlockNode));
    }

    void free_chunk(std::size_t c) noexcept {
        if (c == 0 || !from_chunks_[c])
            ::operator delete(static_cast<void*>(chunks_[c]));
        else
            TreeArena::release_chunk_memory(chunks_[c]);
    }

    std::vector<BlockNode*> chunks_;
    std::vector<std::uintptr_t> bases_;  // per chunk, as at_slot reads them
    std::vector<bool> from_chunks_;  // per chunk: taken from the tree arena's chunks
    std::size_t size_ = 0;
    std::size_t released_ = 0;  // chunks 1 to released_ are given back
};

struct PendingFence {
    SmallString info;
    std::uint64_t run_length = 0;
    std::uint64_t indentation = 0;
    std::uint8_t fence_char = '`';
};

struct FenceCloser {
    std::uint64_t line = 0;
    std::uint64_t run_length = 0;
};

struct BlockLookahead;
struct BlockDriver;
struct TextTableTracker;

struct BlockParserState {
    BlockNodeStore arena;
    std::vector<FenceCloser> backtick_closers;
    std::vector<FenceCloser> tilde_closers;
    std::optional<PendingFence> pending_fence;
    LinkDefinitionMap link_definitions;
    Extensions extensions;
    bool markdown_family = false;
    // What padding short rows of pipe and text tables may add beyond their own cells.
    TablePaddingAllowance table_padding{kTablePaddingAllowance};

    // Look-ahead memories, the driver's pending work and the open text tables' progress.
    std::shared_ptr<BlockLookahead> lookahead;
    std::shared_ptr<BlockDriver> driver;
    std::shared_ptr<std::map<std::size_t, TextTableTracker>> text_tables;

    bool has(Extension e) const noexcept { return extensions.has(e); }
};

// The following lines of the document, as views into the text.
using LineList = std::span<const std::string_view>;

static_assert(static_cast<unsigned>(BlockNodeKind::TextTable) < 32, "a kind is a bit of a 32-bit set");
constexpr std::uint32_t kind_bit(BlockNodeKind k) noexcept {
    return std::uint32_t{1} << static_cast<unsigned>(k);
}

// Nodes that may hold paragraphs and other blocks directly.
constexpr bool is_container_kind(BlockNodeKind k) noexcept {
    constexpr std::uint32_t kContainers =
        kind_bit(BlockNodeKind::Root) | kind_bit(BlockNodeKind::BlockQuote) | kind_bit(BlockNodeKind::ListItem) |
        kind_bit(BlockNodeKind::FootnoteDefinition) | kind_bit(BlockNodeKind::FencedDiv) |
        kind_bit(BlockNodeKind::Definition) | kind_bit(BlockNodeKind::HtmlElement);
    return (kContainers & kind_bit(k)) != 0;
}

// Nodes the driver matches line by line.
constexpr bool is_matched_kind(BlockNodeKind k) noexcept {
    constexpr std::uint32_t kOthers = kind_bit(BlockNodeKind::List) | kind_bit(BlockNodeKind::DefinitionList) |
                                      kind_bit(BlockNodeKind::DefinitionEntry);
    return is_container_kind(k) || (kOthers & kind_bit(k)) != 0;
}

// --- Arena (block_parser.cpp) ---
std::size_t append_block_node(BlockParserState& state, std::size_t parent, BlockNode&& node);
// A node of `kind` without payload or text, made in place.
std::size_t append_block_node(BlockParserState& state, std::size_t parent, BlockNodeKind kind);
// The same with the payload `info` (one of the node infos above), moved into place.
template <class Info>
std::size_t append_block_node(BlockParserState& state, std::size_t parent, BlockNodeKind kind, Info&& info) {
    const std::size_t index = append_block_node(state, parent, kind);
    state.arena[index].payload.template emplace<std::decay_t<Info>>(std::forward<Info>(info));
    return index;
}
// Closes nodes from `start` upwards until one that may hold a node of `kind`; returns it.
std::size_t close_to_insertion_point(BlockParserState& state, std::size_t start, BlockNodeKind kind);
// Follows open last children from `index`.
std::size_t deepest_open_node(const BlockNodeStore& arena, std::size_t index);
std::vector<std::size_t> node_path_to_root(const BlockNodeStore& arena, std::size_t index);
// The containers, from the root down to `container`, whose prefixes the lines `following` still
// hold: all of them for the document's lines, those below the container read inside for lines
// read again.
std::vector<std::size_t> lookahead_path(const BlockParserState& state, std::size_t container,
                                        LineList following);
void append_rest_of_line(BlockNodeStore& arena, std::size_t index, const LineCursor& cursor);
void append_node_text(BlockNodeStore& arena, std::size_t index, std::string_view text);
void set_node_content(BlockNodeStore& arena, std::size_t index, std::string text);
// close_node for an open text table.
void close_text_table_node(BlockParserState& state, std::size_t index);
// Clears `open`. An open text table closed this way is settled on the spot (its unused lines
// kept as a paragraph after it), so that no line it collected is lost.
inline void close_node(BlockParserState& state, std::size_t index) {
    if (index >= state.arena.size()) return;
    BlockNode& node = state.arena[index];
    if (!node.open) return;
    if (node.kind == BlockNodeKind::TextTable) return close_text_table_node(state, index);
    node.open = false;
}
// Closes every open node below `index` (not `index` itself).
void close_open_below(BlockParserState& state, std::size_t index);
// Starts following the lines of a text-table node just created with its first line(s).
void track_text_table(BlockParserState& state, std::size_t index);

// --- Line driver (block_parser.cpp) ---
// Reads one line; `following` are the later lines of the same list of lines (the document's
// or a re-read batch), empty for a piece of a line read as a line of its own.
void process_block_line(BlockParserState& state, std::string_view line, LineList following, bool source_line,
                        std::uint64_t line_number);
// Queues a piece of the current line to be read as a line of its own inside `container`, once
// the current line is done. Pieces are read by the driver's work loop, never by recursion.
void defer_piece(BlockParserState& state, std::string_view text, std::size_t container);
// Appends a line of a TeX environment; at the matching end the node is closed and the rest of
// the text queued as a piece.
void continue_tex_environment(BlockParserState& state, std::size_t index, std::string_view text);

// --- Block starts (block_starts.cpp) ---
struct BlockStart {
    bool started = false;
    std::size_t node = 0;
};
// Whether a text that begins with the byte `first` (after less than four columns of indentation)
// starts no block: most lines begin with a word, and a letter or a byte of a multibyte character
// starts none unless letters can be list markers (fancy lists, or the markers that split an open
// paragraph).
inline bool word_starts_no_block(const BlockParserState& state, unsigned char first, bool paragraph_open) noexcept {
    const bool word = first >= 0x80 || static_cast<unsigned>((first | 0x20) - 'a') < 26u;
    return word && !state.has(Extension::fancy_lists) &&
           !(paragraph_open && state.has(Extension::lists_without_preceding_blankline));
}
// `tip` is open_tip(arena, container) when the caller knows it, else SIZE_MAX.
BlockStart try_block_start(BlockParserState& state, std::size_t container, LineCursor& cursor,
                           LineList following, bool source_line, std::uint64_t line_number,
                           std::size_t tip = SIZE_MAX);
bool match_continuation_path(const BlockNodeStore& arena, std::span<const std::size_t> path,
                             LineCursor& cursor);
// "\" keyword, spaces, "{" name "}" at the start of `text`: the name.
std::optional<std::string_view> scan_tex_environment_begin(std::string_view text, std::string_view keyword);
// The open tip of a container: its last open child, followed down.
inline std::size_t open_tip(const BlockNodeStore& arena, std::size_t container) {
    return deepest_open_node(arena, container);
}

// --- List items (list_items.cpp) ---
struct ListMarker {
    std::optional<SmallString> label;
    std::uint64_t width = 0;
    std::uint32_t start = 1;
    bool is_bullet = true;
    bool single_letter = false;
    bool auto_number = false;
    bool empty = false;
    ListNumberDelimiter delimiter = ListNumberDelimiter::Default;
    ListNumberStyle style = ListNumberStyle::Default;
    std::uint8_t marker_char = 0;
};
struct OrderedNumber {
    std::uint32_t value = 0;
    ListNumberStyle style = ListNumberStyle::Decimal;
    std::size_t length = 0;
};
std::optional<ListMarker> scan_list_marker(const LineCursor& cursor, bool fancy, bool example,
                                           bool hash_without_fancy);
std::optional<OrderedNumber> scan_ordered_number(std::string_view text, std::size_t pos);
// The label after "@" (possibly empty) and its length in bytes.
std::pair<std::string_view, std::size_t> scan_example_label(std::string_view text, std::size_t pos);
bool list_style_accepts_marker(ListNumberStyle list_style, const ListMarker& marker);
std::optional<std::size_t> try_list_item_start(BlockParserState& state, std::size_t container,
                                               std::uint64_t indentation, LineCursor& cursor);

// --- Conversion (convert_blocks.cpp) ---
ParsedBlock::List convert_block_nodes(BlockParserState& state, std::size_t index);
std::optional<ParsedBlock> convert_block_node(BlockParserState& state, std::size_t index);
void make_last_paragraph_plain(ParsedBlock::List& blocks);
// Appends what one child gives: its record, or the flattened tags and content of an HTML element
// that is no division.
void append_converted_child(BlockParserState& state, std::size_t child, ParsedBlock::List& out);
void attach_table_captions(ParsedBlock::List& blocks, Extensions extensions);
bool attach_table_caption(ParsedBlock::List& blocks, std::size_t index, std::string_view caption,
                          Extensions extensions);
Attr code_block_attributes(std::string_view info, Extensions extensions);
std::optional<SmallString> parse_raw_attribute(std::string_view info);

// --- Alerts and examples (alerts_examples.cpp) ---
std::optional<ParsedBlock> convert_alert(BlockParserState& state, std::size_t index);
void number_example_lists(BlockParserState& state, std::size_t index, std::int32_t& counter,
                          ExampleLabelMap& labels);

// --- Small text helpers shared by the block-phase sources ---
// Removes spaces and tabs only.
std::string_view trim_spaces_tabs(std::string_view text) noexcept;
std::string_view trim_spaces_tabs_end(std::string_view text) noexcept;
// The text of a paragraph or heading without the spaces, tabs and line ends around it (and the
// vertical tabs and form feeds after it). Other white space, such as a no-break space, is text.
std::string_view trim_paragraph_space(std::string_view text) noexcept;
// True when a line's text after its indentation is a thematic break: three or more of one of
// "*", "-", "_", with spaces and tabs anywhere between.
bool is_thematic_break(std::string_view rest);
// True when the text is empty or holds only Unicode White_Space.
bool is_white_text(std::string_view text) noexcept;
bool contains_white_space(std::string_view text) noexcept;

}  // namespace varne
