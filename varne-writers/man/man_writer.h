// The man writer (output `man`): roff source for the man macro package. Sections with ".SH" and
// ".SS", paragraphs with ".PP", lists as tagged and indented paragraphs, tables for tbl, code
// between ".EX" and ".EE", and the notes in a closing NOTES section.
//
// Inlines become a flat list of pieces (words, spaces, request lines, indented blocks) that are
// either filled into lines with roff's sentence-end convention or joined unfilled. Text never
// reaches the start of an output line unprotected: every line a word group or a code line starts
// gets "\&" before a leading "." or "'", text holds no line feed, and link targets are
// percent-encoded, so nothing of the document can become a request. Only raw man content is
// written as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/node_list.h"
#include "varne-core/options.h"
#include "varne-core/small_string.h"
#include "varne-writers/writer.h"

namespace varne {

// The longest run without a break point in a table cell when the table's width is unknown.
inline constexpr std::uint64_t kUnbrokenCellRun = 16;

// The state of one write_man call.
struct ManState {
    // Rendered note bodies; note n is entry n-1. A note takes its slot before its blocks are
    // rendered, so a note inside a note gets the next number.
    std::vector<std::string> notes;
    std::uint64_t columns = 72;
    // Anything but Auto makes the fill width unlimited.
    WrapMode wrap = WrapMode::Auto;
    // Table cells being rendered: tbl text blocks take no link macros.
    std::uint32_t table_cells = 0;
    // Text on a macro's own line being rendered (a heading, a ".TP" tag): a request line would
    // end it early, so links, line breaks and display math stay in the text.
    std::uint32_t line_scope = 0;
    // The text of a link being rendered: link macros do not nest, so a link or image inside it
    // (a badge picture in a link) shows its text only.
    std::uint32_t link_text = 0;
    // The longest run of a word without a break point in the cells of the current table.
    std::uint64_t cell_run = kUnbrokenCellRun;
    // How far (in ens) the blocks being rendered stand right of a section's text: list items,
    // definitions and block quotes move it. Tables are fitted into the rest of the line.
    std::uint64_t indent = 0;
    // What the cells of tables may cover beyond their own, in the rows below a cell spanning rows
    // and in the empty entries tbl takes for spanned and covered columns.
    TablePaddingAllowance table_padding{kTablePaddingAllowance};
};

// The current font of running text.
struct ManFontFlags {
    bool bold = false;
    bool italic = false;
    bool code = false;
};

// One element of running text.
struct ManPiece {
    enum class Kind : std::uint8_t {
        Word = 0,           // escaped text, never broken
        Space = 1,          // a place where a line may break
        RequestLines = 2,   // request lines that stand on lines of their own
        IndentedBlock = 3,  // text between ".RS" and ".RE"
    };
    Kind kind = Kind::Space;
    // A paragraph holds a piece per word and per space: a short text stays in place, and a
    // word's display width is measured where it is filled.
    SmallString text;
};
template <>
struct moves_by_bytes<ManPiece> : std::true_type {};

using ManPieces = NodeList<ManPiece>;

// --- Writer entry ---

// The document's blocks, then ".SH NOTES" with the notes; no trailing line feed. Never fails.
Result<std::string> write_man(const Document& document, const WriterOptions& options);
// write_man for blocks that come from a stream, each destroyed once written.
Result<OutputBuffer> write_man_streamed(BlockStream& blocks, const WriterOptions& options);

// The `man` output format's operation table.
extern const Writer kManWriterTable;

// --- Blocks ---

// Blocks joined by single line feeds; a paragraph right after a header has no ".PP". With
// `after_heading` the first block counts as following a header.
std::string render_man_blocks(ManState& state, const Blocks& blocks);
std::string render_man_blocks(ManState& state, const Blocks& blocks, bool after_heading);
// One block; `suppress` drops a paragraph's ".PP".
std::string render_man_block(ManState& state, const Block& block, bool suppress);

// --- Inlines ---

// Appends the pieces of one inline (or of a list) in the font `flags`.
void render_man_inline(ManState& state, const Inline& inline_, ManFontFlags flags, ManPieces& pieces);
void render_man_inline_list(ManState& state, const Inlines& inlines, ManFontFlags flags, ManPieces& pieces);
// The inlines joined without filling (headers, terms, line-block lines).
std::string join_man_inlines(ManState& state, const Inlines& inlines);
// The inlines filled at the state's width with sentence ends on lines of their own.
std::string fill_man_inlines(ManState& state, const Inlines& inlines);
std::string fill_man_pieces(const ManPieces& pieces, std::uint64_t columns, bool sentence_ends, WrapMode wrap);

// --- Text ---

// What a text is: running text, or code (and addresses and TeX source), whose characters are kept
// as they are where running text takes a plainer form.
enum class ManEscape : std::uint8_t { Text, Code };
// Roff text: the characters that roff reads as syntax or as special glyphs become escapes; a line
// feed becomes a space and the other control characters but tab are dropped. An ellipsis is
// three full stops in running text and "\[u2026]" in code.
std::string escape_man_text(std::string_view text, ManEscape mode = ManEscape::Text);
// Text as it stands between the double quotes of a macro argument: as given but for backslashes
// and double quotes (escaped) and line ends and other control characters (spaces).
std::string man_quoted_argument(std::string_view text);
// "\&" before a text that begins with "." or "'".
std::string protect_man_line_start(std::string_view text);
// Display width of escaped text: "\&" and "\:" count 0, "\(xx", "\[name]" and "\x" count 1.
std::uint64_t man_text_width(std::string_view text);
// The width one text line prints: as man_text_width, but font changes and "\c" print nothing.
std::uint64_t man_printed_width(std::string_view line);

// Escaped text with "\:" (a break point that prints nothing) after each punctuation character
// that ends at least 4 columns of the word, and after every `run` columns without one; text no
// wider than `run` is returned unchanged.
std::string with_cell_break_points(std::string escaped, std::uint64_t run);
// The `run` for the cells of a table of that many columns: tbl sets each cell's text block to
// the line's share of one column in columns + 1, and an unbreakable word longer than that
// widens its column until the table runs past the line.
std::uint64_t cell_break_run(std::size_t columns) noexcept;
// "R", "B", "I", "BI", or with code "CR", "CB", "CI" (code in bold italic is "CB": mandoc knows
// no "CBI").
std::string_view man_font_name(ManFontFlags flags);

struct ManLinkMacros {
    std::string_view open;   // "UR" or "MT"
    std::string_view close;  // "UE" or "ME"
    std::string target;      // the address (after "mailto:" for MT), not yet escaped
};
// The link macros for a URL with a known scheme; none for relative links and unknown schemes.
std::optional<ManLinkMacros> man_link_macros(std::string_view url);
// A link target as it stands on a ".UR"/".MT" line: backslashes as "\(rs", controls, spaces and
// double quotes percent-encoded, so the target is one argument on one line.
std::string man_link_target(std::string_view target);

}  // namespace varne
