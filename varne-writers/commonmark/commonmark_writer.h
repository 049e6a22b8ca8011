// The CommonMark writer: a document tree as CommonMark text.
//
// Everything CommonMark can express is written natively; tables, figures and the inline kinds it
// lacks (underline, strikeout, scripts, small caps, spans, links and images with attributes) are
// written as HTML, divisions as "div" tags around ordinary Markdown. Notes become "[n]" labels
// with their texts after the body (varne-writers/common/notes.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/options.h"
#include "varne-writers/common/text_layout.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/writer.h"

namespace varne {

// The writer's state for one document.
struct CommonMarkState {
    // Element n-1 holds the text of note n; the writer entry places them after the body.
    std::vector<std::string> notes;
    // Spans of the inline list currently being turned into pieces: an HTML link or image placed
    // as one unit by the filler. Every block that converts inlines sets the current list aside
    // and restores it afterwards.
    std::vector<UnbreakableSpan> spans;
    // The top-level width; notes are laid out at it.
    std::uint64_t columns = 72;
    // Set while the content of a link written as an HTML "a" element is converted (HTML has no
    // nested links).
    bool in_html_link = false;
    // The delimiter character ("*" or "_") of the emphasis whose content is being converted; 0
    // outside emphasis.
    char emphasis_delimiter = 0;
    // The delimiter pairs of the piece list being built.
    EmphasisPairs emphasis;
    WrapMode wrap = WrapMode::Auto;
    // Emoji spans are written as ":name:" shortcodes.
    bool emoji = false;
};

// --- Blocks ---

// Renders and joins a block list at the given width. `continues_line` is passed to the blocks
// until one of them produces text: the first block of a list item or block quote continues the
// line the marker began. The result has no trailing line feed.
std::string render_commonmark_blocks(CommonMarkState& state, const Blocks& blocks, std::uint64_t width,
                                     bool continues_line);

// Renders one block; the empty text means the block writes nothing.
std::string render_commonmark_block(CommonMarkState& state, const Block& block, std::uint64_t width,
                                    bool continues_line);

// --- Inlines ---

// Appends the fill pieces of an inline list. Only the first inline receives `line_start` (the
// text begins a line of output). Appends spans to state.spans and notes to state.notes.
void commonmark_inlines_to_pieces(CommonMarkState& state, const Inlines& inlines, FillPieces& pieces,
                                  bool line_start);
void commonmark_inline_to_pieces(CommonMarkState& state, const Inline& inline_, FillPieces& pieces,
                                 bool line_start);

// One line, unfilled, for headings and line-block lines: spaces and breaks become single spaces.
std::string render_commonmark_inlines_flat(CommonMarkState& state, const Inlines& inlines, bool line_start);

// `delimiter`, the content, `delimiter`; nothing for empty content.
void push_delimited_inline(CommonMarkState& state, std::string_view delimiter, const Inlines& content,
                           FillPieces& pieces);
// "<tag>", the content, "</tag>"; nothing for empty content. `tag` must outlive the pieces
// (a string literal).
void push_html_tag_inline(CommonMarkState& state, std::string_view tag, const Inlines& content,
                          FillPieces& pieces);

// A formula: its Unicode rendering when the math engine gives one, else the TeX between "$" or
// "$$" markers, escaped like any text; nothing for a blank formula.
void push_commonmark_math(CommonMarkState& state, bool display, std::string_view tex, FillPieces& pieces);

// Text escaped so that a CommonMark reader reads it back as the same text. With `line_start`
// the text begins a line, so what would read as a list marker or heading there is escaped too.
std::string escape_commonmark_text(std::string_view text, bool line_start);

// --- Writer entry ---

// The document's blocks at the options' width (72 when unset), the notes after them.
Result<std::string> write_commonmark(const Document& document, const WriterOptions& options);

// The `commonmark` output format's operation table.
extern const Writer kCommonmarkWriterTable;

}  // namespace varne
