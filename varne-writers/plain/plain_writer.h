// The plain-text writer (output `plain`): the document as readable text without markup.
// Paragraphs are filled to the line width, lists get "- " and number markers, block quotes and
// code are indented, tables become simple, multiline or grid text tables, and notes become
// numbered labels whose texts follow the body.
//
// Blocks render to texts without a trailing line feed; the empty text means that a block wrote
// nothing and takes no place in the output. Inlines turn into fill pieces that the shared filler
// places at the line width.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/options.h"
#include "varne-core/stack_runner.h"
#include "varne-writers/common/text_layout.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/writer.h"

namespace varne {

// The writer's state for one document.
struct PlainWriterState {
    // Element n-1 holds the text of note n; the entry places them after the body.
    std::vector<std::string> notes;
    // The top-level width; notes are laid out at it.
    std::uint64_t columns = 72;
    // Typographic characters written in ASCII, straight quotes for quoted inlines.
    bool smart = false;
    WrapMode wrap = WrapMode::Auto;
    // Set while the cells of a grid table are being measured (varne-writers/common/grid_tables.h).
    bool measuring_grid_cell = false;
    // Block and inline lists entered and not yet left (see with_plain_stack_guard).
    std::uint32_t depth = 0;
    // While an image's content is converted, the plain text of that content (as stringify_inlines
    // gives it) accumulates here, that of the outermost image first, so that every nested image
    // finds its own as a range of this text instead of walking its content again.
    std::string image_text;
    bool collecting_image_text = false;
    // What cells spanning rows may cover in the rows below them, for all the grid tables.
    TablePaddingAllowance table_padding{kTablePaddingAllowance};
};

// --- Stack guard ---

// Block and inline lists nested deeper than this are written as their flat text. Every level
// costs stack, and every kPlainStackSegment bytes of it a new segment, so a hostile tree could
// otherwise take memory without bound.
inline constexpr std::uint32_t kPlainMaxNesting = 10000;
inline constexpr std::size_t kPlainStackSegment = 32 * kMiB;

// Runs fn one nesting level deeper, on a new stack segment when less than kStackRedZone bytes of
// the current one remain. Returns false without running fn when the level would pass
// kPlainMaxNesting.
template <class F>
bool with_plain_stack_guard(PlainWriterState& state, F&& fn) {
    return with_nesting_guard(state.depth, kPlainMaxNesting, kStackRedZone, kPlainStackSegment, std::forward<F>(fn));
}

// --- Writer entry ---

// The document's blocks at the options' width (72 when unset), the notes after them; no trailing
// line feed. Never fails.
Result<std::string> write_plain(const Document& document, const WriterOptions& options);

// The `plain` output format's operation table.
extern const Writer kPlainWriterTable;

// --- Blocks ---

// Blocks are written line by line behind the indentation of the blocks that contain them, so
// that nesting never copies the text inside it; the render_ forms return the text on its own.

// Writes a block list at the given width, blank lines between the blocks that write something.
// `first` says that the first block that writes something continues a line its container has
// begun (a list marker, an indentation).
void write_plain_blocks(PlainWriterState& state, IndentedLineWriter& out, std::span<const Block> blocks,
                        std::uint64_t width, bool first);
std::string render_plain_blocks(PlainWriterState& state, const Blocks& blocks, std::uint64_t width, bool first);
// Renders one block; the empty text means the block writes nothing.
std::string render_plain_block(PlainWriterState& state, const Block& block, std::uint64_t width, bool first);
// The body of a list item or a definition: loose items as a block list, tight ones with their
// blocks on consecutive lines.
void write_plain_item_blocks(PlainWriterState& state, IndentedLineWriter& out, const Blocks& blocks,
                             std::uint64_t width, bool loose);
std::string render_plain_item_blocks(PlainWriterState& state, const Blocks& blocks, std::uint64_t width, bool loose);

// --- Tables ---

// The three padded forms; nothing for a table too large to pad (padded_layout_fits in
// text_tables.h), which the writer writes as a pipe table without padding instead.
// One line per row; cells written on one line, leading spaces dropped.
std::optional<std::string> render_simple_table(PlainWriterState& state, const Table& table);
// Cells filled to their column width; rows separated by empty lines.
std::optional<std::string> render_multiline_table(PlainWriterState& state, const Table& table,
                                                  std::uint64_t available_width);
// Cells of any blocks in boxes, spans included.
std::optional<std::string> render_plain_grid_table(PlainWriterState& state, const Table& table, std::uint64_t width);

// --- Inlines ---

// Appends the fill pieces of an inline list, or of one inline.
void plain_inlines_to_pieces(PlainWriterState& state, const Inlines& inlines, FillPieces& pieces);
void plain_inline_to_pieces(PlainWriterState& state, const Inline& inline_, FillPieces& pieces);

// The pieces joined without filling: words as they are, a space for each space and soft break,
// `line_break` for each hard break.
std::string pieces_to_text(std::span<const FillPiece> pieces, char line_break);

// The text in superscript (or subscript) characters, or nothing when some character has no such
// form. White space stays as it is.
std::optional<std::string> map_to_script_characters(std::string_view text, bool subscript);

// Whether a raw block or inline of this format is written: "plain", in any ASCII case.
bool is_plain_format(std::string_view format) noexcept;

// A note's first paragraph: the inlines filled at the width with the state's wrap mode, the first
// line starting at `start_column` (after the note's label), the others at column 0.
std::string fill_note_paragraph_plain(PlainWriterState& state, const Inlines& inlines, std::uint64_t width,
                                      std::uint64_t start_column);

}  // namespace varne
