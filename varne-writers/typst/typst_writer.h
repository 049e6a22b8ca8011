// The Typst writer: blocks, inline pieces and their line filling, escaping, labels, images and
// tables, as Typst markup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/node_list.h"
#include "varne-core/options.h"
#include "varne-core/small_string.h"
#include "varne-writers/writer.h"

namespace varne {

// One element of rendered inline content.
struct TypstPiece {
    enum class Kind : std::uint8_t {
        Text,       // escaped document text; gets a backslash where it would begin a list or heading
        Markup,     // ready markup, never escaped again
        Space,      // a breakable space
        SoftBreak,  // a source line end: a space, or a line end when soft breaks are preserved
        LineBreak,  // a hard line break, written " \ "
    };
    Kind kind = Kind::Text;
    // Set on a Text or Markup piece that continues the piece before it as one word (an opening
    // or closing call glued to the content it wraps): no break between them, and their widths
    // count together when a line is filled.
    bool glued = false;
    SmallString text;  // a short one in place: a paragraph holds a piece per word and per space

    bool is_word() const noexcept { return kind == Kind::Text || kind == Kind::Markup; }
};
template <>
struct moves_by_bytes<TypstPiece> : std::true_type {};

using TypstPieces = NodeList<TypstPiece>;

// What every rendering call carries: the line settings, the labels of the document that an
// internal link may jump to (each identifier written as a label, with its count), and whether
// citations are written as references to their keys. Typst resolves such a reference only
// against a bibliography, so without one a citation is written as the text it was written as.
struct TypstContext {
    std::uint32_t columns = 72;
    WrapMode wrap = WrapMode::Auto;
    bool smart = false;
    const std::unordered_map<std::string, std::uint32_t>* labels = nullptr;
    bool citation_keys = false;
    // Set when an internal link looks for its label: the text then depends on the labels of
    // the whole document.
    bool* internal_link_seen = nullptr;
    // What spans of cells may cover in the rows below them, for all the tables of the document;
    // without it each table has the allowance of a document to itself.
    TablePaddingAllowance* table_padding = nullptr;
};

// --- Blocks ---

// The blocks as Typst markup; the labels an internal link may jump to are those of these blocks.
// Citations are written as their text unless `citation_keys`.
std::string render_typst_blocks(const Blocks& blocks, std::uint32_t columns, WrapMode wrap, bool smart);
std::string render_typst_blocks(const Blocks& blocks, std::uint32_t columns, WrapMode wrap, bool smart,
                                bool citation_keys);
std::string render_typst_blocks(const Blocks& blocks, const TypstContext& context);
// One block; the empty text: the block contributes nothing.
std::string render_typst_block(const Block& block, const TypstContext& context);

// The text written after each element that carries an identifier, keyed like typst_label_key,
// counted over the blocks.
std::unordered_map<std::string, std::uint32_t> collect_typst_labels(const Blocks& blocks);
// Counts the labels of the blocks into `labels`.
void collect_typst_labels(const Blocks& blocks, std::unordered_map<std::string, std::uint32_t>& labels);

// --- Inlines ---

TypstPieces render_typst_inlines(const Inlines& inlines, const TypstContext& context);
void render_typst_inlines_into(TypstPieces& out, const Inlines& inlines, const TypstContext& context);

// Fills the pieces into lines of at most `width` columns (the last word may reach past the width
// by `reserve`, the room something after the text needs). Continuation lines count from
// `continuation_column` but are not indented.
std::string fill_typst_pieces(const TypstPieces& pieces, std::uint64_t width, std::uint64_t start_column,
                              std::uint64_t continuation_column, bool preserve_soft_breaks,
                              std::uint64_t reserve);

// The inlines filled as a paragraph: fill_typst_pieces of their pieces at the context's width,
// from column 0, without a reserve.
std::string fill_typst_inlines(const Inlines& inlines, const TypstContext& context);

// The inlines on one line.
std::string render_typst_inline_text(const Inlines& inlines, const TypstContext& context);

// The fill width of a context: unlimited unless wrapping is Auto, else the columns (at least 1).
std::uint64_t typst_fill_width(const TypstContext& context);

// --- Escaping, labels, lengths, images ---

std::string escape_typst_text(std::string_view text, bool after_space, bool first_inline, bool smart);
// A backslash before a text that would begin a list item, term or heading at a line start:
// "+", "-", "/", "=", or digits followed by a period.
std::string escape_typst_line_start(std::string_view text);
// A backslash before every double quote and backslash.
std::string escape_typst_string(std::string_view text);

// The identifier as the key of its label: its white-space separated words joined by single
// spaces.
std::string typst_label_key(std::string_view identifier);
// The label for an identifier: "<id>" when Typst's label syntax takes every character (ASCII
// letters, digits, "-", ".", ":", "_"), else a #label call with it as a string; none for an empty
// identifier.
std::optional<std::string> typst_label(std::string_view identifier);

std::string typst_length(std::string_view value);
// "image(...)" with the file, height, width and alternative text.
std::string render_typst_image(const Attr& attr, const Inlines& alt, std::string_view url);
// Typst reads images from files only: a URL with a scheme ("https:", "data:") is a link.
bool is_remote_typst_image(std::string_view url);

// --- Tables ---

std::string render_typst_table(const Table& table, const TypstContext& context);

// --- Writer ---

Result<std::string> write_typst(const Document& document, const WriterOptions& options);
// write_typst for blocks that come from a stream, each destroyed once written (a block with an
// internal link is kept and written at the end, when every label is known).
Result<OutputBuffer> write_typst_streamed(BlockStream& blocks, const WriterOptions& options);
extern const Writer kTypstWriterTable;

}  // namespace varne
