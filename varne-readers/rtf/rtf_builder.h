// The RTF document builder: collects characters, spaces, breaks and finished inlines with the
// character formatting they were read under, and turns them into paragraphs, headers, code
// blocks, nested lists and tables when the token loop marks the end of a paragraph, a cell, a row
// or the destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-readers/rtf/rtf_limits.h"
#include "varne-readers/table_padding.h"

namespace varne {

// The character formatting that travels with every piece.
struct CharFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    bool superscript = false;
    bool subscript = false;
    bool small_caps = false;
    bool all_caps = false;
    bool hidden = false;
    bool monospace = false;

    bool operator==(const CharFormat&) const = default;
};

// The seven flags that each wrap their content in an inline.
bool same_wrappers(const CharFormat& a, const CharFormat& b) noexcept;

// One element collected for a paragraph, with the format it was added under.
struct RtfPiece {
    // Inlines: a finished run of inlines in the default format, handed over whole (a field's
    // result), so that results nested in results are not moved again at every level.
    enum class Kind : std::uint8_t { Inline, Text, Space, LineBreak, Inlines };
    Kind kind = Kind::Text;
    CharFormat format;
    SmallString text;                    // Kind::Text, never empty
    std::optional<Inline> inline_value;  // Kind::Inline
    varne::Inlines inlines;              // Kind::Inlines, never empty
};

using RtfPieces = std::vector<RtfPiece>;

// An open span of a paragraph: the root (no identifier) or a bookmark.
struct SpanFrame {
    RtfPieces pieces;
    std::optional<SmallString> identifier;
};

// One level of a list definition; no style means a bullet level.
struct ListLevelFormat {
    std::int32_t start = 1;
    std::optional<ListNumberStyle> style;
    // The left indent the level's paragraphs are given, when the definition names one.
    std::optional<std::int32_t> left_indent;

    bool operator==(const ListLevelFormat&) const = default;
};

// The levels of a list definition, shared by every paragraph that selects the list.
using ListLevels = std::shared_ptr<const std::vector<ListLevelFormat>>;

struct ListParagraph {
    Block block;
    std::int32_t list_id = 0;
    std::int32_t list_level = 0;
    std::int32_t start = 1;
    std::optional<ListNumberStyle> style;
    // A paragraph without a list mark, indented like an open item's text: more of that item.
    bool continuation = false;
    // How far (in twips) a list paragraph stands right of where its level's definition puts it:
    // whole quote steps of it put the list in block quotes.
    std::int64_t quote_indent = 0;
};

// An item still open for continuation paragraphs: the last list paragraph of its level on the
// way from the outermost list in.
struct OpenListItem {
    std::int32_t list_id = 0;
    std::int32_t list_level = 0;
    std::int32_t left_indent = 0;
};

struct RtfBuilder {
    Blocks blocks;
    std::vector<SpanFrame> frames;
    SmallString text;
    CharFormat run_format;
    bool pending_space = false;
    CharFormat space_format;
    bool paragraph_has_content = false;
    // Bookmark starts past the nesting cap in the current paragraph, whose ends are ignored.
    std::uint32_t unopened_bookmarks = 0;

    std::optional<std::int32_t> outline_level;
    bool in_table = false;
    Blocks cell_blocks;
    std::vector<Cell> cells;
    std::vector<Row> rows;
    std::size_t cell_definitions = 0;
    std::size_t max_columns = 0;
    // The row being defined repeats as a header (\trhdr); leading such rows of the table.
    bool row_header = false;
    std::size_t head_rows = 0;
    // The document's allowance for filling short rows (see table_padding.h).
    TablePaddingAllowance* table_padding = nullptr;

    bool in_list = false;
    std::int32_t list_id = 0;
    std::int32_t list_level = 0;
    ListLevels list_levels;
    std::vector<ListParagraph> list_paragraphs;
    std::vector<OpenListItem> open_items;
    // The paragraph's left indent in twips.
    std::int32_t left_indent = 0;
    // The paragraph is in the style of block quotes. Empty, it marks where a quote starts after
    // a list (see end_paragraph).
    bool quote_style = false;
    // An empty paragraph outside lists and tables was met at this many quote steps: the next
    // block quote joins the one before it only that deep (two quotes apart stay two).
    std::optional<std::int64_t> quote_break;
};

RtfBuilder new_rtf_builder(TablePaddingAllowance& table_padding);

// --- Adding material ---

void push_rtf_char(RtfBuilder& builder, char32_t c, const CharFormat& format);
// Adds each character of a valid UTF-8 text as push_rtf_char does.
void push_rtf_text(RtfBuilder& builder, std::string_view text, const CharFormat& format);
// One pending space however many follow; in monospace text each space is a character.
void note_space(RtfBuilder& builder, const CharFormat& format);
void push_line_break(RtfBuilder& builder, const CharFormat& format);
void push_inline(RtfBuilder& builder, Inline inline_value, const CharFormat& format);
// Appends a finished run of inlines as one piece, inside the wrappers of the given format (its
// other flags are not used); nothing when empty.
void push_inlines(RtfBuilder& builder, Inlines values, const CharFormat& format = CharFormat{});
void emit_pending_space(RtfBuilder& builder);
void flush_text_run(RtfBuilder& builder);
void open_span_frame(RtfBuilder& builder, SmallString identifier);
// Adds the frame's content as a span to the frame now on top; false when it held nothing.
bool close_span_frame(RtfBuilder& builder, SpanFrame frame);

// --- Ending structures ---

// The step of left indentation, in twips, that makes a paragraph a block quote one level deeper.
inline constexpr std::int32_t kRtfQuoteIndent = 720;

// `mark_in_code`: the paragraph mark itself is in a monospace font, as the mark of a paragraph
// set in code is; a paragraph that only holds code runs, with its mark in another font, is a
// paragraph of inline code. Ends without a mark (a cell, the destination) count as in code.
void end_paragraph(RtfBuilder& builder, bool mark_in_code = true);
void end_table_cell(RtfBuilder& builder);
void end_table_row(RtfBuilder& builder);
void finish_table(RtfBuilder& builder);
void flush_list_paragraphs(RtfBuilder& builder);
Blocks finish_rtf_builder(RtfBuilder& builder);
// Appends a block; a block quote right after a block quote joins it (and so, level by level,
// do the quotes inside them, at most `levels` deep), as a quote written one indented paragraph
// at a time reads back.
void append_merging_quotes(Blocks& blocks, Block block, std::int64_t levels = kRtfMaxQuoteDepth);

// --- Conversions ---

RtfPieces take_paragraph_pieces(RtfBuilder& builder);
Inlines pieces_to_inlines(RtfPieces pieces);

// The wrapping kinds in their fixed nesting order, outermost first.
enum class RtfFormatKind : std::uint8_t { Bold, Italic, Strikeout, Subscript, Superscript, SmallCaps, Underline };

struct RtfFormatFrame {
    RtfFormatKind kind;
    Inlines content;
};

// Joins a run of monospace pieces into one code inline appended to `pieces`; empties the run.
void flush_rtf_code_run(RtfPieces& run, RtfPieces& pieces);
// Closes open frames, innermost first, until `depth` remain; each becomes its wrapping inline
// inside the frame below it, or in `output` when none is left.
void close_rtf_format_frames(std::vector<RtfFormatFrame>& frames, Inlines& output, std::size_t depth);

}  // namespace varne
