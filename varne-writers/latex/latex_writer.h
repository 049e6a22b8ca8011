// The LaTeX writer: a block list as a LaTeX body (no preamble; the standalone template supplies
// the packages and definitions the body relies on: \tightlist, \varnebounded, soul, array,
// calc, multirow, svg, fancyvrb, listings and the highlighting macros).
//
// Inlines become fill pieces (text_layout.h) whose words are finished LaTeX; blocks are written
// into a LatexSink, which indents the lines of list items as they are written, so that nested
// content is written once and not copied once per level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/options.h"
#include "varne-core/stack_runner.h"
#include "varne-highlight/highlight_token.h"
#include "varne-writers/common/grid_tables.h"
#include "varne-writers/common/text_layout.h"
#include "varne-writers/writer.h"

namespace varne {

class SyntaxRegistry;

// --- Render state ---

// The inner lines of the multi-line note bodies of one render call. A note's \footnote word keeps
// the first and the last line of its body (what filling measures) and, in place of the lines
// between, a marker line (0xFF, the index, 0xFF: a byte that UTF-8 text never holds) that
// expand_latex_notes replaces by those lines, with the indentation the marker line received.
// Each level of notes inside notes then costs its own lines, not copies of everything inside it.
struct LatexNoteBodies {
    std::vector<std::string> inner_lines;  // each line ends with a line feed
};

// Block and inline lists nested deeper than this are written as their flat text. LaTeX itself
// stops far earlier (six levels of lists and quotes, 255 groups); the cap bounds the stack, the
// time and the indentation a hostile tree can cost.
inline constexpr std::uint32_t kLatexMaxNesting = 1000;
inline constexpr std::size_t kLatexStackSegment = 32 * kMiB;

// The settings every rendering call carries, passed by value; a nested call gets a copy in
// which at most `columns` and `list_depth` differ. `nesting` points at the one counter of the
// whole render call.
struct LatexRenderState {
    std::uint64_t columns = 72;     // line width for filling
    std::uint64_t list_depth = 0;   // enclosing ordered lists: selects the enumerate counter
    std::uint64_t item_indent = 2;  // columns (and spaces) each list item and note body takes
    WrapMode wrap = WrapMode::Auto;
    bool smart = false;             // typographic characters as TeX ligatures
    SyntaxRegistry* highlighter = nullptr;  // absent: no code is highlighted
    bool listings = false;          // code as listings
    bool in_table_cell = false;     // inside a table cell: tables are tabulars, not longtables
    std::uint32_t* nesting = nullptr;       // lists entered and not yet left; null: unguarded
    // What cells spanning rows may cover in the rows below them, for all the tables of the
    // document; null: each table has the allowance of a document to itself.
    TablePaddingAllowance* table_padding = nullptr;
    // Where multi-line note bodies keep their inner lines; null: note bodies are written whole.
    LatexNoteBodies* note_bodies = nullptr;

    // The state of the content of a list item or note: `item_indent` fewer columns (never below 0).
    LatexRenderState narrowed() const noexcept {
        LatexRenderState s = *this;
        s.columns = columns > item_indent ? columns - item_indent : 0;
        return s;
    }
};

// --- Output ---

// The text being written, with the indentation of the list items around the current block:
// every line that receives text gets `indent` spaces first; empty lines stay empty.
class LatexSink {
public:
    explicit LatexSink(std::string& out) : out_(out) {}

    // Appends text; line feeds in it start new lines that are indented in turn.
    void put(std::string_view text);
    void put(char c) { put(std::string_view(&c, 1)); }

    std::size_t size() const noexcept { return out_.size(); }
    // Returns to an earlier size (and to the line start state of that point).
    struct Mark {
        std::size_t size;
        bool at_line_start;
        bool skip_indent;
    };
    Mark mark() const noexcept { return {out_.size(), at_line_start_, skip_indent_}; }
    void rewind(const Mark& m) {
        out_.resize(m.size);
        at_line_start_ = m.at_line_start;
        skip_indent_ = m.skip_indent;
    }

    std::size_t indent = 0;
    // The current line takes no indentation (it continues a line begun elsewhere).
    void continue_line() noexcept { skip_indent_ = true; }

private:
    std::string& out_;
    bool at_line_start_ = true;
    bool skip_indent_ = false;
};

// The text with every note marker replaced by the lines it stands for, each non-empty one
// indented by the spaces before the marker (markers inside them likewise, to any depth).
std::string expand_latex_notes(std::string text, const LatexNoteBodies& bodies);

// --- Blocks ---

// The blocks in order, a blank line between blocks that wrote something.
std::string render_latex_blocks(const Blocks& blocks, const LatexRenderState& state);
void write_latex_blocks(LatexSink& out, std::span<const Block> blocks, const LatexRenderState& state);
// One block; the empty text: the block contributes nothing.
std::string render_latex_block(const Block& block, const LatexRenderState& state);
void write_latex_block(LatexSink& out, const Block& block, const LatexRenderState& state);
// One inline list as a filled paragraph.
std::string render_latex_paragraph(const Inlines& inlines, const LatexRenderState& state);
// Pieces flattened without wrapping: words, a space for each space and soft break, LF for each
// hard break.
std::string join_pieces_unwrapped(std::span<const FillPiece> pieces);
// Fills pieces by the writer's fill rule (width from `columns` under WrapMode::Auto only).
std::string fill_latex_pieces(std::span<const FillPiece> pieces, const LatexRenderState& state);

// Headings: a sectioning command for levels 1 to 5, a paragraph otherwise.
void write_latex_heading(LatexSink& out, const Block::Header& header, const LatexRenderState& state);
// Whether the inline is or holds an image, a note or a span with an identifier.
bool contains_note_image_or_anchor(const Inline& inline_);

// Lists.
void write_latex_bullet_list(LatexSink& out, const Block::BulletList& list, const LatexRenderState& state);
void write_latex_ordered_list(LatexSink& out, const Block::OrderedList& list, const LatexRenderState& state);
void write_latex_definition_list(LatexSink& out, const Block::DefinitionList& list, const LatexRenderState& state);
// One item: "\item", then its blocks indented by `item_indent` spaces.
void write_latex_list_item(LatexSink& out, const Blocks& blocks, const LatexRenderState& state);

// --- Tables ---

// The column layout of one table.
struct LatexColumnLayout {
    std::size_t column_count = 0;
    std::vector<Alignment> alignments;
    std::vector<double> widths;
    bool has_widths = false;
    bool p_columns = false;
};

// Whether a cell needs a paragraph column: several blocks, a block that is no Plain or
// Paragraph, or a hard line break at the top level of its one paragraph.
bool cell_is_multiline(const Cell& cell);
// The layout of the table's columns: those of its specifications, and `columns` in all when more
// (cells pushed past them), the others of default alignment and width.
LatexColumnLayout latex_column_layout(const Table& table, std::size_t columns = 0);
// The table as a longtable environment; inside a table cell, as a tabular (a longtable cannot
// nest).
std::string render_latex_table(const Table& table, const LatexRenderState& state);
// "\toprule\noalign{}", the head lines and "\midrule\noalign{}" when there are any, the marker.
std::string latex_table_head_block(const std::vector<std::string>& head_lines, std::string_view marker);
// Each row of one row group as the text of a longtable row. The columns between cells that cells
// above cover are empty entries, as far as `padding` pays for them, then one empty
// \multicolumn per run.
std::vector<std::string> render_latex_table_rows(std::span<const Row* const> rows,
                                                 const std::vector<std::vector<GridCellPlacement>>& placements,
                                                 const LatexRenderState& state, const LatexColumnLayout& layout,
                                                 bool is_head, TablePadding& padding);
// Appends the text to the last piece when it is a word, else pushes a new word.
void append_to_last_word(FillPieces& pieces, std::string_view text);

// --- Inlines ---

// Context of an inline rendering besides the state.
struct LatexInlineContext {
    bool in_heading = false;                 // the content of a heading
    bool in_underline_or_strikeout = false;  // inside "\ul{" or "\st{"
    bool in_link = false;                    // the text of a link
};

void render_latex_inlines(const Inlines& inlines, FillPieces& pieces, const LatexRenderState& state,
                          LatexInlineContext context);
void render_latex_inline(const Inline& inline_, FillPieces& pieces, const LatexRenderState& state,
                         LatexInlineContext context);
// "\protect\hypertarget{label}{}".
std::string latex_hypertarget_anchor(std::string_view identifier);
// "\protect\phantomsection\label{label}".
std::string latex_phantom_label(std::string_view identifier);

// An image size: a percentage, or a finished length such as "2.5cm".
struct LatexDimension {
    struct Percent {
        double value;
        bool operator==(const Percent&) const = default;
    };
    struct Length {
        std::string text;
        bool operator==(const Length&) const = default;
    };
    std::variant<Percent, Length> value;
    bool operator==(const LatexDimension&) const = default;
};
std::optional<LatexDimension> parse_latex_dimension(std::string_view text);
std::string latex_dimension_text(const LatexDimension& dimension, std::string_view base);

// --- Escaping ---

// Document text (code false) or inline code (code true) as LaTeX text; `ligatures` writes
// typographic characters as TeX input ligatures.
std::string escape_latex_text(std::string_view text, bool code, bool ligatures);
void append_latex_text(std::string& out, std::string_view text, bool code, bool ligatures);
// The control word and the separator that the next character needs.
void append_latex_control_word(std::string& out, std::string_view word, std::optional<char32_t> next, bool code);
// A URL as the argument of \href, \url and \nolinkurl.
std::string escape_latex_url(std::string_view url);
void append_latex_percent_escape(char32_t c, std::string& out);
// The name of a local picture file as the argument of the graphics commands: the address with
// its "%XX" escapes decoded, in a form TeX reads back as that name.
std::string latex_file_name(std::string_view url);
// An identifier as a label name: letters, digits and "+-.:;=_" kept, every other character
// "ux" and its code point in hexadecimal.
std::string latex_label_text(std::string_view identifier);
// The label an internal link "#fragment" points at: the fragment percent-decoded (where that
// gives UTF-8), then as latex_label_text, so that it matches the label of the identifier.
std::string latex_fragment_label(std::string_view fragment);

// --- Code ---

// A "Shaded" environment when there is a highlighter and the block has a class; none otherwise.
std::optional<std::string> render_highlighted_latex_code(const Attr& attr, std::string_view text,
                                                         SyntaxRegistry* highlighter);
// A verbatim environment of the given name, or a listing when `listings` is set.
std::string render_latex_code_block(const Attr& attr, std::string_view text, bool listings,
                                    std::string_view environment);
void render_latex_highlight_token(std::string& out, const HighlightToken& token);
// The listings language a code class names; none for other names.
std::optional<std::string_view> listings_language_name(std::string_view class_name);
// Inline code as one word: highlighted, as a listing, or in \texttt.
std::string render_latex_inline_code(const Attr& attr, std::string_view text, const LatexRenderState& state);

// --- Writer entry ---

Result<std::string> write_latex(const Document& document, const WriterOptions& options);
// write_latex for blocks that come from a stream, each destroyed once written.
Result<OutputBuffer> write_latex_streamed(BlockStream& blocks, const WriterOptions& options);
// The state the writer entry builds from the options (nesting counter not set).
LatexRenderState latex_render_state(const WriterOptions& options);

extern const Writer kLatexWriterTable;

}  // namespace varne
