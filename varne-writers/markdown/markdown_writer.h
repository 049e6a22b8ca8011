// The Markdown writer: a document tree as Markdown whose syntax an extension set selects (fenced
// or indented code, fenced or HTML divisions, TeX or Unicode math, and so on). It is the writer
// behind the output name `gfm`, and it writes the Markdown cells of notebooks, the notes of OPML
// outlines and the values of the YAML metadata block.
//
// Blocks render to texts without a trailing line feed; the empty text means that a block wrote
// nothing, and a block list drops it without a separator. Inlines turn into fill pieces that the
// shared filler places at the line width. What the set cannot express is written as raw HTML
// (tables, figures, divisions, some inline kinds) or dropped (raw content of other formats).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/extensions.h"
#include "varne-core/options.h"
#include "varne-writers/common/text_layout.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/writer.h"

namespace varne {

// The `gfm` output default: the set of the `gfm` writer and of the inner Markdown entries.
inline constexpr Extensions kGfmDefaultExtensions = extensions_of({
    Extension::strikeout, Extension::pipe_tables, Extension::footnotes, Extension::task_lists,
    Extension::autolink_bare_uris, Extension::tex_math_dollars, Extension::raw_html,
    Extension::gfm_auto_identifiers, Extension::emoji, Extension::alerts, Extension::backtick_code_blocks,
    Extension::tex_math_gfm});

// The `markdown` output default: notebook cells and OPML notes.
inline constexpr Extensions kMarkdownDefaultExtensions = extensions_of({
    Extension::smart, Extension::strikeout, Extension::superscript, Extension::subscript,
    Extension::pipe_tables, Extension::footnotes, Extension::task_lists, Extension::tex_math_dollars,
    Extension::fenced_divs, Extension::bracketed_spans, Extension::raw_html, Extension::header_attributes,
    Extension::fenced_code_attributes, Extension::inline_code_attributes, Extension::link_attributes,
    Extension::definition_lists, Extension::grid_tables, Extension::multiline_tables, Extension::simple_tables,
    Extension::table_captions, Extension::line_blocks, Extension::fancy_lists, Extension::example_lists,
    Extension::startnum, Extension::yaml_metadata_block, Extension::varne_title_block,
    Extension::auto_identifiers, Extension::implicit_header_references, Extension::implicit_figures,
    Extension::raw_attribute, Extension::inline_notes, Extension::native_divs, Extension::native_spans,
    Extension::markdown_in_html_blocks, Extension::raw_tex, Extension::citations, Extension::table_attributes,
    Extension::blank_before_blockquote, Extension::blank_before_header, Extension::fenced_code_blocks,
    Extension::backtick_code_blocks, Extension::escaped_line_breaks, Extension::intraword_underscores,
    Extension::all_symbols_escapable, Extension::space_in_atx_header});

namespace markdown_detail {

inline constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

// Rendered block text kept as a chain of lines instead of one string, so that a container adds
// its indentation or quote marker to every line of its content without copying the content: a
// line's prefixes are a shared chain of links, outermost first. Joining two texts links their
// line chains. Each nesting level therefore costs time in the number of lines it touches, never
// in the bytes below it, and a deep tree renders in time proportional to its output.
struct LineStore {
    struct Line {
        std::size_t chunk = 0;   // index into chunks
        std::size_t offset = 0;  // byte range of the line's own text in its chunk
        std::size_t length = 0;
        std::size_t prefix = kNoIndex;  // outermost prefix link, or none
        std::size_t next = kNoIndex;    // next line of the same text, or none
    };
    struct PrefixLink {
        std::size_t text = 0;            // index into prefixes
        std::size_t inner = kNoIndex;    // the next prefix inwards, or none
    };
    std::vector<std::string> chunks;
    std::vector<Line> lines;
    std::vector<PrefixLink> links;
    std::vector<std::string> prefixes;
    std::size_t quote_prefix = kNoIndex;        // "> ", made on first use
    std::size_t empty_quote_prefix = kNoIndex;  // ">"
};

// The lines of one rendered text, in order; no lines is the empty text.
struct LineRange {
    std::size_t head = kNoIndex;
    std::size_t tail = kNoIndex;

    bool empty() const noexcept { return head == kNoIndex; }
};

}  // namespace markdown_detail

// The writer's state for one entry call.
struct MarkdownState {
    // Element n-1 holds the text of note n; the entry places them after the body.
    std::vector<std::string> notes;
    Extensions extensions;
    // On for the `gfm` writer and the inner Markdown entries: hard breaks as a backslash, ")"
    // list delimiters and list starts kept, divisions as HTML, "_" inside words left alone.
    bool gfm_style = false;
    // The top-level width; notes are laid out at it.
    std::uint64_t columns = 72;
    // Set while the content of a link written as an HTML "a" element is converted (HTML has no
    // nested links, so a link inside it becomes a span).
    bool in_html_link = false;
    // Set while the text of a link or an image description is converted: no autolink goes there.
    bool in_link_text = false;
    // The delimiter character ("*" or "_") of the emphasis whose content is being converted; 0
    // outside emphasis.
    char emphasis_delimiter = 0;
    // The delimiter pairs of the piece list being built.
    EmphasisPairs emphasis;
    WrapMode wrap = WrapMode::Auto;
    // Set while the cells of a grid table are being measured (varne-writers/common/grid_tables.h).
    bool measuring_grid_cell = false;
    // Storage of the rendered lines of this call.
    markdown_detail::LineStore store;
    // What cells spanning rows may cover in the rows below them, for all the grid tables.
    TablePaddingAllowance table_padding{kTablePaddingAllowance};

    bool has(Extension e) const noexcept { return extensions.has(e); }
};

// --- Entries ---

// Markdown text of the blocks with the notes after them; no trailing line feed.
std::string render_markdown(const Blocks& blocks, Extensions extensions, bool gfm_style, std::uint32_t columns,
                            WrapMode wrap);
// As render_markdown, with the options' extension set (the given default when the options carry
// none), width (72 when unset) and wrap mode.
std::string render_markdown_with_options(std::span<const Block> blocks, const WriterOptions& options,
                                         Extensions default_extensions, bool gfm_style);

// The text render_markdown_with_options writes for a block list, from the list's blocks given one
// at a time: each is let go once the next one that writes something has been written after it.
class MarkdownTextWriter {
public:
    MarkdownTextWriter(const WriterOptions& options, Extensions default_extensions, bool gfm_style);
    MarkdownTextWriter(const MarkdownTextWriter&) = delete;
    MarkdownTextWriter& operator=(const MarkdownTextWriter&) = delete;
    ~MarkdownTextWriter();
    void add(Block&& block);
    // The bytes written so far.
    std::size_t size() const noexcept;
    // The text, with the notes after it.
    std::string finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The `gfm` writer's write operation.
Result<std::string> write_markdown(const Document& document, const WriterOptions& options);

// The fragment operations of the inner Markdown writer (the one that renders metadata values):
// the `gfm` default set, gfm style, trailing line feeds removed.
Result<std::string> write_inner_markdown_blocks(const Blocks& blocks, const WriterOptions& options);
Result<std::string> write_inner_markdown_inlines(const Inlines& inlines, const WriterOptions& options);
bool inner_markdown_false();
bool inner_markdown_true();
std::optional<std::string_view> inner_markdown_default_template();

// The title block of the Markdown writers: the metadata as a YAML block, rendered through the
// inner Markdown writer; nothing for empty metadata.
Result<std::optional<std::string>> markdown_title_block(const Document& document, const WriterOptions& options);

// The `gfm` output format's operation table.
extern const Writer kMarkdownWriterTable;
// The inner Markdown writer: the answers of `gfm`, no title block.
extern const Writer kInnerMarkdownWriterTable;

// --- Blocks ---

// Renders and joins a block list at the given width (the columns left after the indentation of
// the enclosing blocks).
std::string render_markdown_blocks(MarkdownState& state, const Blocks& blocks, std::uint64_t width);
// Renders one block; the empty text means the block writes nothing.
std::string render_markdown_block(MarkdownState& state, const Block& block, std::uint64_t width);

// The length of a code fence of `c` for the text: 3, or one more than the longest run of `c`
// that opens a line (behind at most three spaces, where a reader would take it for a fence).
std::size_t fence_length(std::string_view text, char c);

// Escapes a first word that would read as a list marker or a thematic break at a line start
// ("-", "+", "12.", "3)", "---").
void escape_list_marker_lookalike(FillPieces& pieces);

// True when `link_attributes` is not in the set and the Attr is not empty.
bool attr_needs_html(Extensions extensions, const Attr& attr);

// "#id .class key=\"value\"" (backslashes and double quotes in values escaped); the empty text
// for an Attr with nothing to write.
std::string markdown_attribute_text(const Attr& attr);
// "{", the attribute text, "}".
std::string markdown_attribute_block(const Attr& attr);
// The attribute block, or nothing for an Attr without identifier, class or pair.
std::optional<std::string> table_attribute_block(const Attr& attr);

// --- Tables ---

// A table in the form the set allows, with its caption: with any of `grid_tables`,
// `multiline_tables` and `simple_tables`, the simple, multiline or grid form that the table's
// content needs (nothing for a table without columns); else with `pipe_tables` a pipe table;
// else HTML. `width` is the width left to the block.
// `pipe_preferred`: a table of one-line cells takes the pipe form where available (a line of text
// right below ends it, where it would run on into a simple table).
std::string render_markdown_table(MarkdownState& state, const Table& table, std::uint64_t width,
                                  bool pipe_preferred = false);
// A pipe table, or HTML for a table that a pipe table cannot hold (spans, block content, hard
// breaks, more than one head row). Rows of a few cells in a table of many columns end after
// their last cell with text when padding them would outgrow padded_layout_fits.
std::string render_pipe_table(MarkdownState& state, const Table& table, std::uint64_t width);
// The text forms, without caption; nothing for a table too large to pad (padded_layout_fits in
// text_tables.h), which render_markdown_table writes as a pipe table without padding or as HTML.
// A multiline table with a head opens with the rule of its columns' dashes, where a reader takes
// its columns from.
std::optional<std::string> render_simple_table(MarkdownState& state, const Table& table);
std::optional<std::string> render_multiline_table(MarkdownState& state, const Table& table,
                                                  std::uint64_t available_width);
std::optional<std::string> render_markdown_grid_table(MarkdownState& state, const Table& table, std::uint64_t width);
// The table as HTML with no blank line in it (one HTML block where Markdown reads it); its notes
// take numbers in the writer's note list (render_html_fallback_blocks).
std::string render_table_as_html(WrapMode wrap, const Table& table, std::vector<std::string>& notes);

// --- Inlines ---

// Appends the fill pieces of an inline list. Words that would start a list item, a thematic
// break or a setext underline when the filler puts them at a line start are kept on the line of
// the word before them (or escaped after a hard break).
void markdown_inlines_to_pieces(MarkdownState& state, const Inlines& inlines, FillPieces& pieces);
// Appends the fill pieces of one inline.
void markdown_inline_to_pieces(MarkdownState& state, const Inline& inline_, FillPieces& pieces);
// The inlines on one line: words unchanged, every space and break one space.
std::string render_markdown_inline_line(MarkdownState& state, const Inlines& inlines);

// `delimiter`, the content, `delimiter`; nothing when the content writes nothing.
void push_wrapped_inline(MarkdownState& state, std::string_view delimiter, const Inlines& content,
                         FillPieces& pieces);
// "[", the content, "]{attributes}".
void push_bracketed_span(MarkdownState& state, const Attr& attr, const Inlines& content, FillPieces& pieces);
// An image: Markdown syntax, or an HTML "img" element when the set cannot carry its attributes.
void push_markdown_image(MarkdownState& state, const Attr& attr, const Inlines& description, const Target& target,
                         FillPieces& pieces);
// A formula the set has no syntax for: its Unicode rendering when the math engine gives one,
// else the TeX between dollar signs as escaped text; nothing for a blank formula.
void push_math_fallback(MarkdownState& state, bool display, std::string_view tex, FillPieces& pieces);

// The text escaped so that it reads back as the same text under the set. With
// `bracket_addresses`, a web address that a reader of bare addresses would take an escape into
// is written in angle brackets.
std::string escape_markdown_text(Extensions extensions, bool gfm_style, std::string_view text,
                                 bool bracket_addresses = false);

// --- Lists ---

std::string render_markdown_bullet_list(MarkdownState& state, const Block::BulletList& list, std::uint64_t width);
std::string render_markdown_ordered_list(MarkdownState& state, const Block::OrderedList& list,
                                         std::uint64_t width);
std::string render_markdown_definition_list(MarkdownState& state, const Block::DefinitionList& list,
                                            std::uint64_t width);
// One list item: the marker on its first line, every further non-empty line behind `indent`.
std::string render_markdown_list_item(MarkdownState& state, const Blocks& blocks, std::uint64_t width,
                                      std::string_view marker, std::string_view indent);

enum class TaskBox : std::uint8_t { None = 0, Unchecked = 1, Checked = 2 };
// Whether an item starts with a check box ("☐" or "☒" as its first inline).
TaskBox task_box_state(const Blocks& item);

// --- YAML metadata block ---

// The metadata as a YAML block between "---" lines (no line feed after the closing one), values
// rendered through the writer's write_inlines and write_blocks; nothing for empty metadata. A
// failure of the value rendering is returned unchanged.
Result<std::optional<std::string>> render_yaml_metadata(const Writer& writer, const Metadata& meta,
                                                        const WriterOptions& options);

// A one-line text as a YAML scalar: plain, or double-quoted when YAML would read it as something
// else.
std::string yaml_scalar(std::string_view text);

}  // namespace varne
