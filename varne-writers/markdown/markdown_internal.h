// What the Markdown writer's sources share among themselves: the line store operations and the
// renderers that work on line ranges rather than strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/freed_memory.h"
#include "varne-core/output_buffer.h"
#include "varne-writers/markdown/markdown_writer.h"

namespace varne::markdown_detail {

// --- Line store ---

// The lines of a text (split at every line feed); the empty text gives no lines.
LineRange text_lines(LineStore& store, std::string text);
// `count` empty lines.
LineRange empty_lines(LineStore& store, std::size_t count);
// Appends the lines of `more` after those of `range` (text: range, a line feed, more).
void append_lines(LineStore& store, LineRange& range, LineRange more);
// Puts `first` before the first line and `following` before every further non-empty line. A
// range without lines becomes the one line `first`.
void indent_range(LineStore& store, LineRange& range, std::string_view first, std::string_view following);
// "> " before every non-empty line, ">" for empty ones; no lines become "> ".
void quote_range(LineStore& store, LineRange& range);
// The text: every line with its prefixes, joined by line feeds.
std::string flatten_lines(const LineStore& store, LineRange range);
// `separate_first` puts a line feed before the first line too (the range follows earlier text).
void append_flattened(const LineStore& store, LineRange range, std::string& out, bool separate_first = false);
// Writes ranges one after another into a buffer as flatten_lines writes them joined into one
// range, so that a writer can empty its store after each top-level block.
class LineStreamOutput {
public:
    explicit LineStreamOutput(OutputBuffer& out) noexcept : out_(out) {}
    void write(const LineStore& store, LineRange range);

private:
    OutputBuffer& out_;
    bool any_line_ = false;  // a line feed goes before the next line
};
// Empties the store: every range taken from it before is gone.
void clear_line_store(LineStore& store);
// Hands top-level blocks one at a time to a writer's block list joiner (`LineRange add(const
// Block&)`, which looks back at the last block that wrote something, and
// `previous_moved_to(const Block&)`). A block that wrote nothing is released at once; the last one
// that wrote something is kept for the next one's separator, the one before it released.
template <class Joiner>
class TopLevelFeed {
public:
    explicit TopLevelFeed(Joiner& joiner) noexcept : joiner_(joiner) {}
    // The block's lines in the joiner's store.
    LineRange add(Block&& block) {
        const LineRange added = joiner_.add(block);
        if (added.empty()) {
            const Block released = std::move(block);
        } else {
            previous_.emplace(std::move(block));
            joiner_.previous_moved_to(*previous_);
        }
        return added;
    }
    void release_previous() noexcept { previous_.reset(); }

private:
    Joiner& joiner_;
    std::optional<Block> previous_;
};
// Writes the top-level blocks of a stream through a TopLevelFeed. Each block's lines go to `out`
// as soon as it is joined and the store is emptied. `on_start` is called once, when `out` first
// holds a byte.
template <class Joiner, class OnStart>
void write_top_level_blocks(Joiner& joiner, LineStore& store, OutputBuffer& out, BlockStream& stream,
                            OnStart&& on_start) {
    LineStreamOutput lines(out);
    TopLevelFeed<Joiner> feed(joiner);
    bool started = false;
    FreedMemoryPacer pacer;
    Blocks batch;
    while (stream.next(batch)) {
        for (Block& block : batch) {
            const LineRange added = feed.add(std::move(block));
            if (!added.empty()) lines.write(store, added);
            clear_line_store(store);
            if (!started && !out.empty()) {
                started = true;
                on_start(out);
            }
            pacer.output_at(out.size());
        }
        batch.clear();
    }
}

// The longest run of `c` at the very start of a line (prefixes included).
std::size_t max_leading_run(const LineStore& store, LineRange range, char c);
// Whether a line, behind a bullet made of `bullet`, would complete a thematic break ("- --").
bool completes_rule_behind_bullet(std::string_view line, char bullet) noexcept;
// Escapes the first character of the range's first line when completes_rule_behind_bullet.
void escape_rule_behind_bullet(LineStore& store, LineRange range, char bullet);
// Appends `text` to the own text of the range's last line.
void append_to_last_line(LineStore& store, LineRange range, std::string_view text);
// Puts an empty line before the range (the marker of a list item then stands alone on its line).
void lead_with_empty_line(LineStore& store, LineRange& range);

// --- Blocks ---

// Where a block list stands: anywhere but in a list item, or as the blocks of an item of a loose
// or a tight list.
enum class BlockPlace : std::uint8_t { Outside, LooseItem, TightItem };

// How a block is written where it stands.
struct BlockForm {
    // The block follows a paragraph line with only a line feed between them.
    bool after_text = false;
    // An indented code block would not stand on its own here: it is fenced when fences are
    // available.
    bool no_indented_code = false;
    // The bullet of a bullet list: adjacent lists in a list item alternate "-" and "*".
    char bullet = '-';
    // An ordered list writes a delimiter other than its own: it follows one with the same.
    bool other_delimiter = false;
    // The character of a rule; 0: hyphens, or asterisks after a paragraph line.
    char rule = 0;
    // A table of one-line cells is a pipe table: text follows it on the next line.
    bool pipe_table = false;
};

// A block's lines.
LineRange block_lines(MarkdownState& state, const Block& block, std::uint64_t width, const BlockForm& form);
// A block list's lines, joined by the separators of the block list. `first_skip` inlines are left
// out of the first block when it is a Plain or Paragraph (a task item's check box); `first`
// gives the rule character, the bullet and `no_indented_code` of the first block (a block on a
// list marker's line).
LineRange blocks_lines(MarkdownState& state, std::span<const Block> blocks, std::uint64_t width,
                       std::size_t first_skip = 0, BlockPlace place = BlockPlace::Outside, const BlockForm& first = {});
// A Plain or Paragraph block's content filled at the width; no lines when it yields no word.
LineRange paragraph_lines(MarkdownState& state, std::span<const Inline> content, std::uint64_t width);

// The content of a Plain or Paragraph block, or null for other kinds.
const Inlines* paragraph_content(const Block& block) noexcept;
// Whether a written block may end with a paragraph that a following line would continue
// lazily: true for paragraphs and what is written like one, and for a list, quote or division
// whose last block does so. Line blocks count unless written with bars (`bar_line_blocks`).
bool ends_in_open_paragraph(const Block& block, bool bar_line_blocks = false) noexcept;
// Raw HTML whose text opens with a space: behind a list marker the space would join the marker,
// after a list it could indent the block into the list's last item.
bool is_indented_raw_html(const Block& block) noexcept;

// --- Lists ---

LineRange bullet_list_lines(MarkdownState& state, const Block::BulletList& list, std::uint64_t width,
                            char bullet = '-');
LineRange ordered_list_lines(MarkdownState& state, const Block::OrderedList& list, std::uint64_t width,
                             bool other_delimiter = false);
LineRange definition_list_lines(MarkdownState& state, const Block::DefinitionList& list, std::uint64_t width);
LineRange list_item_lines(MarkdownState& state, std::span<const Block> blocks, std::uint64_t width,
                          std::string_view marker, std::string_view indent, std::size_t first_skip = 0,
                          BlockPlace place = BlockPlace::Outside);
// Loose when some item holds a paragraph of its own: a reader makes every paragraph of a loose
// list a Paragraph and of a tight one a Plain, whatever the other blocks are.
bool is_loose_list(const std::vector<Blocks>& items) noexcept;
bool is_list(const Block& b) noexcept;
// Blocks that end on their own last line, so that any block may follow on the next one.
bool ends_on_its_line(const Block& b) noexcept;

// The number form, delimiter and first number an ordered list is written with.
struct OrderedListForm {
    ListNumberStyle style = ListNumberStyle::Decimal;
    ListNumberDelimiter delimiter = ListNumberDelimiter::Period;
    std::int32_t start = 1;
};
OrderedListForm ordered_list_form(const MarkdownState& state, const Block::OrderedList& list, bool other_delimiter);

// --- Inlines ---

// An inline between delimiters whose opening delimiter is written and whose content is being
// rendered: what closing it needs.
struct WrappedInline {
    std::string_view delimiter;
    std::size_t before;  // the opening delimiter's piece
    std::size_t slot;    // its entry among the delimiter pairs, when recorded
    bool recorded;
    char enclosing;      // the delimiter of the emphasis around it
};
// Writes the opening delimiter; close_wrapped_inline writes the closing one after the content, or
// takes the opening one back when the content wrote nothing.
WrappedInline open_wrapped_inline(MarkdownState& state, std::string_view delimiter, FillPieces& pieces);
void close_wrapped_inline(MarkdownState& state, const WrappedInline& wrap, const Inlines& content, FillPieces& pieces);
// The pieces of an inline list with no line-start guard (one-line renderings, nested content).
void append_inline_pieces(MarkdownState& state, std::span<const Inline> inlines, FillPieces& pieces);
// Keeps words that would open a block at a line start off line starts: the breakable space before
// such a word becomes part of the word group before it; after a forced line break the word is
// escaped instead. Looks at the pieces from `from` on.
void guard_line_starts(const MarkdownState& state, FillPieces& pieces, std::size_t from);
// The pieces of a text that begins a line: its first word escaped where it would read as a
// list marker or a thematic break, and the rest guarded by guard_line_starts.
void line_start_pieces(MarkdownState& state, std::span<const Inline> inlines, FillPieces& pieces);
// Pieces joined on one line: words unchanged, spaces and breaks one space each; the hard-break
// marker before a line break is left out (a backslash before a space is no break).
std::string join_pieces_on_one_line(std::span<const FillPiece> pieces);
// Words unchanged, spaces and soft breaks one space, hard breaks a line feed.
std::string join_pieces_unwrapped(std::span<const FillPiece> pieces);
// The hard line break form: a backslash, or two spaces.
std::string_view hard_break_form(const MarkdownState& state) noexcept;
// True when some piece is a word with text.
bool has_visible_word(std::span<const FillPiece> pieces) noexcept;
// Fills the pieces behind a first line already begun in `out` (a list marker or nothing),
// further lines behind `indent`, with the width and soft-break handling of the wrap mode.
void fill_markdown_pieces(const MarkdownState& state, std::span<const FillPiece> pieces, std::uint64_t width,
                          std::string& out, std::string_view indent);

}  // namespace varne::markdown_detail
