// Small pure text services shared by the text writers: list markers, line indentation, the
// joining of rendered blocks, the choice of a table's text form, the placement of a table row's
// cells over the columns, URI tests, and the builders that the CommonMark and Markdown writers
// share (code spans, autolinks, link destinations, code and quote blocks, raw HTML).
//
// None of these fail. Image sizes (width and height attributes) live in dimensions.h.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/block_stream.h"
#include "varne-core/numbers.h"
#include "varne-core/output_buffer.h"
#include "varne-core/table_padding.h"
#include "varne-core/text_utils.h"
#include "varne-writers/common/dimensions.h"
#include "varne-writers/common/streamed_blocks.h"
#include "varne-writers/common/text_layout.h"

namespace varne {

// --- List markers ---

// The marker of an ordered-list item: the number in the style's form ("iv", "IV", "ab", "AB" or
// decimal), then "." (Default, Period) or ")" (CloseParen), or between "(" and ")"
// (EnclosingParens).
std::string ordered_list_marker(std::int32_t number, ListNumberStyle style, ListNumberDelimiter delimiter);

// Bijective base 26: 1 "a", 26 "z", 27 "aa", 702 "zz", 703 "aaa". Numbers below 1 in decimal.
std::string alpha_list_number(std::int32_t number, bool upper);

// Subtractive roman numerals, 1 "i" to 3999 "mmmcmxcix". Numbers below 1 or above
// kMaxRomanListNumber are written in decimal.
inline constexpr std::int32_t kMaxRomanListNumber = 3999;
std::string roman_list_number(std::int32_t number, bool upper);

// --- Lines and blocks ---

// The text's lines, the first behind `first`, every further non-empty one behind `following`;
// empty further lines stay empty (no trailing blanks). An empty text gives `first` alone.
std::string indent_lines(std::string_view text, std::string_view first, std::string_view following);

// Writes lines behind a stack of indentations and produces the text that nested indent_lines
// calls would, one call per level, innermost first: a level's first line gets its `first`
// prefix (even when empty), its further lines their `following` prefix unless the line is empty
// at that level. Unlike the nested calls, which copy the whole inner text once per level, every
// line is written once, its prefixes in front of it; the work is proportional to the output plus
// the number of levels opened.
//
// Lines are joined by single line feeds; no line feed follows the last one. Prefixes must not
// hold line feeds.
class IndentedLineWriter {
public:
    explicit IndentedLineWriter(std::string& out) : out_(out) {}

    // Opens a level inside the current one, at the start of a line.
    void open(std::string_view first, std::string_view following);
    // Closes the innermost level. A level that got no line stands for the empty text, whose
    // indentation is its first prefix alone: that prefix is written as a line (none when empty).
    void close();
    // Writes one line (without line feeds) at the innermost level.
    void line(std::string_view text);
    // Writes the text's lines, split at every line feed; the empty text writes nothing.
    void text(std::string_view text);
    // Asks for an empty line in front of the next line written. At most one is pending at a
    // time: a block list asks for it before a block and drops it when the block wrote nothing
    // (a list must drop only the one it asked for, never one pending from an outer list).
    void defer_blank_line() noexcept { blank_pending_ = true; }
    void drop_blank_line() noexcept { blank_pending_ = false; }
    // Lines written so far, deferred empty lines included once written.
    std::size_t line_count() const noexcept { return lines_; }
    // Room for `lines` more lines of up to `width` bytes each behind the current prefixes: a hint
    // from a block that knows its size, so that a long one is not copied as the text grows.
    void reserve_lines(std::uint64_t lines, std::uint64_t width);
    // Levels open.
    std::size_t depth() const noexcept { return levels_.size(); }
    // From now on the text written so far moves to the end of `target` whenever it grows past a
    // few pages, and the room reserve_lines asks for is taken there: a long block (a padded
    // table, say) then stands in memory once, in its final place, instead of in the string too.
    // The string keeps the latest lines; the caller appends them to `target` when done.
    void spill_into(OutputBuffer& target) noexcept { spill_ = &target; }

private:
    struct Level {
        std::size_t first_offset;      // the first prefix: prefix_text_[first_offset, +first_size)
        std::size_t first_size;
        std::size_t following_offset;  // the following prefix, likewise
        std::size_t following_size;
        bool first_pending;
    };
    void begin_line();
    void write_prefixes(bool empty);

    std::string& out_;
    std::vector<Level> levels_;
    // Every open level's prefixes, stored in the order the levels were opened.
    std::string prefix_text_;
    // The following prefixes of the levels whose first line is written, outermost first. Those
    // levels form the bottom of the stack: opening adds a pending level on top, and writing a
    // line settles every pending level at once.
    std::string settled_prefix_;
    std::size_t settled_levels_ = 0;
    std::size_t lines_ = 0;
    bool blank_pending_ = false;
    OutputBuffer* spill_ = nullptr;
};

// A rendered block: whether it was rendered from a Block::Plain, and its text (empty: the block
// wrote nothing).
using BlockText = std::pair<bool, std::string>;

// The non-empty texts in order, separated by blank lines.
std::string join_block_texts(std::vector<BlockText> items);

// The leading text, then the texts joined with blank lines (empty ones included), with every
// trailing line feed removed. Writers place their collected notes after the body with it.
std::string join_rendered_blocks(std::string body, const std::vector<std::string>& notes);
// Ends a text written into a buffer as join_rendered_blocks ends it.
void append_rendered_notes(OutputBuffer& out, const std::vector<std::string>& notes);

// Typographic quotes, dashes and the ellipsis as their ASCII spellings, the forms a reader with
// `smart` turns back into them.
std::string fold_smart_punctuation(std::string_view text);

// The inlines of caption blocks one after the other with a line break between blocks, or nothing
// when a block is neither Plain nor Paragraph (no blocks give an empty list).
std::optional<Inlines> caption_inlines(const Blocks& blocks);

// The text of blocks nested too deep for a writer to lay out, piece by piece in document order:
// the plain texts of their paragraphs, headings, lines, terms, cells, captions and code (less one
// trailing line feed), no markup, no empty piece. The blocks of a note follow the text that holds
// the note, so notes within notes come in too. Walks work lists, not the stack.
void for_each_flat_text(std::span<const Block> blocks, const std::function<void(std::string_view)>& on_text);

// The pieces of for_each_flat_text separated by blank lines.
std::string flat_blocks_text(std::span<const Block> blocks);

// --- Tables ---

// The text form a table needs in the Markdown and plain-text writers.
enum class TableForm : std::uint8_t { Simple = 0, Multiline = 1, Grid = 2 };

// Grid when the table has a foot row, a spanning cell, or a cell with more than one block or
// with a block that is neither Plain nor Paragraph; else Multiline when a cell's block holds a
// hard line break at its top level or a column has a positive relative width; else Simple.
TableForm classify_table_form(const Table& table);

// The same decision made a row at a time, for a table whose rows arrive after it: give it the
// table (its foot and column widths), then every row.
class TableFormScan {
public:
    explicit TableFormScan(const Table& table) noexcept;
    void add(const Row& row) noexcept;
    // Whether a row so far makes it a grid table: later rows change nothing.
    bool grid() const noexcept { return grid_; }
    TableForm form() const noexcept;

private:
    bool grid_ = false;
    bool line_break_ = false;
    bool relative_width_ = false;
};

// One slot of a placed row: a cell over the columns it takes, or a run of columns that one cell
// of an earlier row still covers.
struct RowSlot {
    const Cell* cell = nullptr;  // points into the row handed to place_row_cells; null for a covered run
    std::size_t column = 0;      // the first column of the slot
    std::size_t span = 1;        // the columns it takes: the cell's column span as cut, or the run's width
    // For a cell, its row span (1 at least), or where the table's padding did not reach as far as
    // its section's rows (see CoveredRows), 1 and the rows below that it covers; 1 for a run.
    std::int32_t row_span = 1;

    bool empty() const noexcept { return cell == nullptr; }
    std::size_t end() const noexcept { return column + span; }
};

// The cells of earlier rows of a table section that still cover columns of the rows below them,
// each a run of adjacent columns, so that a row costs what it places and the runs it passes
// rather than the width of the table.
//
// What the runs cost is paid up front: a cell spanning rows takes from `padding` one unit for
// every further row it covers (as many as are left in the section), which the table's own cells
// and the document's allowance pay for; a cell that finds less reaches only as far down as it
// got. A row visits each run that covers it once, so a table's rows together cost no more than
// its own cells plus what it took, however many cells span how many rows.
class CoveredRows {
public:
    // `rows`: the rows of the section, all of which will be placed in order.
    CoveredRows(TablePadding& padding, std::uint64_t rows) noexcept : padding_(&padding), rows_left_(rows) {}

private:
    friend std::vector<RowSlot> place_row_cells(CoveredRows& covered, std::span<const Cell> cells,
                                                std::size_t column_count, std::vector<std::size_t>* free_runs,
                                                std::size_t grid_columns);
    struct Run {
        std::size_t start = 0;
        std::size_t end = 0;
        std::uint64_t rows = 0;  // the rows still to be placed that it covers, from the next one
    };
    std::vector<Run> runs_;  // in column order, disjoint
    TablePadding* padding_;
    std::uint64_t rows_left_;
};

// The cells of all the rows of a table: what its own cells give its padding.
std::uint64_t table_cell_count(const Table& table) noexcept;
// The rows of a table, all sections together.
std::uint64_t table_row_count(const Table& table) noexcept;

// Lays one row's cells out over the columns of a table section, and updates `covered` for the
// next row. Returns the slots of the row in column order: each cell at the first column that no
// earlier cell covers, and the runs covered from above before it, between its cells and right
// after the last one.
//
// Column spans are cut to the columns left in the table (`column_count`, the number of column
// specifications); a cell that starts at or beyond the last column takes one column, so that a
// row whose cells are pushed past the columns by the cells above keeps them all (the writers
// widen the grid to the end of the last slot: slots_end). Row spans below 2 and column spans
// below 1 count as 1. A cell reaching over columns that a cell above covers takes them over.
//
// With `free_runs`, it is replaced with the columns the row leaves free after its slots, as runs
// of adjacent columns in order: those up to `column_count` that no cell of an earlier row covers.
// A reader that fills rows column by column needs them written as empty cells, or the next row's
// cells move up into this one. The runs reach `grid_columns` instead when that is more (a grid
// widened past the column specifications for cells beyond them).
std::vector<RowSlot> place_row_cells(CoveredRows& covered, std::span<const Cell> cells, std::size_t column_count,
                                     std::vector<std::size_t>* free_runs = nullptr, std::size_t grid_columns = 0);

// Where the slots of a placed row end: the column after its last slot. A writer that widens its
// grid to the rows places them twice, the first time to measure with the table's padding marked
// and restored after (TablePadding::mark), so that both placements take the same.
inline std::size_t slots_end(std::span<const RowSlot> slots) noexcept { return slots.empty() ? 0 : slots.back().end(); }

// --- Payload texts ---

// The text with line ends and other control characters as spaces: a value that must stay on its
// line (an identifier, a class, an option value, inline TeX or code).
std::string single_line_text(std::string_view text);

// The URL with controls, spaces and every character of `also` (ASCII) percent-encoded.
std::string percent_encode_url(std::string_view url, std::string_view also);

// --- Raw content ---

// What raw_text_for_format does to trailing line feeds.
enum class RawTrim : std::uint8_t { Keep = 0, OneLineFeed = 1, AllLineFeeds = 2 };

// The raw text when the format name equals `wanted` ignoring ASCII case, with trailing line
// feeds handled as `trim` says; the empty text otherwise.
std::string raw_text_for_format(std::string_view format, std::string_view text, std::string_view wanted,
                                RawTrim trim);

// Raw content of this format is HTML: "html", "html4" or "html5" (case matters).
constexpr bool is_html_raw_format(std::string_view format) noexcept {
    return format == "html" || format == "html4" || format == "html5";
}

// --- Inlines ---

// Whether a hard line break stands in the list or in the content of any inline within it (notes
// not included). Walks without recursion.
bool holds_line_break(std::span<const Inline> inlines);

// --- URI tests ---

// An ASCII letter followed by ASCII letters, digits, "+", "-" or ".".
bool is_uri_scheme_syntax(std::string_view text) noexcept;

// Membership, ignoring ASCII case, in the table of 273 URI schemes that output may write as
// autolinks. (The reader side has its own, different table: is_known_uri_scheme.)
bool is_known_output_uri_scheme(std::string_view scheme) noexcept;
std::span<const std::string_view> known_output_uri_schemes() noexcept;

// True when the text equals the URL, or equals the URL once its "%XX" escapes are decoded (the
// decoded bytes being valid UTF-8). A "%" without two hexadecimal digits gives false.
bool text_matches_url(std::string_view text, std::string_view url) noexcept;

// The text with its "%XX" escapes decoded, when that gives valid UTF-8; the text itself
// otherwise. A "%" without two hexadecimal digits stays as it is.
std::string percent_decoded_utf8(std::string_view text);

// True when every character is an ASCII letter or digit, one of !#$&'()*+,-./:;=?@_~, a "%"
// followed by two hexadecimal digits, or (when allowed) a non-ASCII character. The empty text
// gives true.
bool is_uri_text(std::string_view text, bool allow_non_ascii) noexcept;

// A ":" whose scheme before it is a known output scheme, and the whole text is URI text with
// non-ASCII characters allowed.
bool is_known_scheme_uri(std::string_view text) noexcept;

// The text with every byte that `encode` picks written as "%" and two upper-case hex digits.
template <class Pick>
std::string percent_encode(std::string_view text, Pick encode) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (encode(u))
            append_percent_encoded(out, u);
        else
            out.push_back(c);
    }
    return out;
}

// --- Markdown-family text builders ---
// None of these escapes Markdown text: each receives text that is already escaped or that is
// meant to be written verbatim.

// The code between backtick fences one longer than its longest backtick run, padded with a
// space on each side when it holds a backtick; no code gives "` `".
std::string code_span(std::string_view code);

// Two emphases (or two strong emphases) side by side would join into one run of asterisks
// ("*a**b*") and read back as one. Says whether inlines[i] is written with underscores: the
// second of such a pair where an underscore can close there, else the first where one can open
// there. `previous_underscored`: inlines[i - 1] was.
bool underscore_delimiters(std::span<const Inline> inlines, std::size_t i, bool previous_underscored) noexcept;

// An emphasis (or strong emphasis) first or last inside the delimiters of another would join
// their run ("*" "*a*" "*" reads as "**a**"): the delimiter character inlines[i] takes there,
// the other one than `enclosing` ("*" or "_"; 0: not inside delimiters), where an underscore
// can open and close beside its neighbours. 0 when no character is forced.
char nested_emphasis_delimiter(std::span<const Inline> inlines, std::size_t i, char enclosing) noexcept;

// An emphasis (or strong emphasis) whose first or last inline is one that cannot take "_" there
// (a letter or digit beside it): inlines[i] takes "_" itself, so that the inner one keeps "*" and
// the runs stay apart ("_*a*b_"). `enclosing` as for nested_emphasis_delimiter.
bool underscore_for_nested(std::span<const Inline> inlines, std::size_t i, char enclosing) noexcept;

// The delimiter character of inlines[i], an emphasis or strong emphasis: whether it is written
// with "_" rather than "*", the character a neighbouring delimiter forces (see
// nested_emphasis_delimiter) coming first, then underscore_delimiters and underscore_for_nested.
bool takes_underscore_delimiters(std::span<const Inline> inlines, std::size_t i, char enclosing,
                                 bool previous_underscored) noexcept;

// width - n, or 0 when n is larger.
inline std::uint64_t minus(std::uint64_t width, std::uint64_t n) noexcept {
    return width > n ? width - n : 0;
}

// The text without the one line feed it may end with.
inline std::string_view without_one_trailing_line_feed(std::string_view text) noexcept {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

// Keeps emphasis delimiters opening and closing where text meets them. `boundary` is the first
// piece of inlines[i] and the piece before it the last of inlines[i - 1] (both wrote pieces). A
// delimiter run opens only with no white space after it and, before punctuation, white space or
// punctuation before it (closing the mirror image; "_" also needs that on its outer side): where
// a letter of the neighbouring text breaks this, that letter is written as a character reference.
// A first or last character of white space that is not a space (a no-break space) inside the
// delimiters is written the same way.
void mend_emphasis_boundary(std::span<const Inline> inlines, std::size_t i, FillPieces& pieces, std::size_t boundary);
// The same for the inside of an emphasis whose content wrote pieces[first, last].
void mend_emphasis_inside(const Inlines& content, FillPieces& pieces, std::size_t first, std::size_t last);

// An emphasis or strong emphasis written between two delimiter pieces ("*", "**", "_" or "__"):
// the indexes of its opening and closing piece.
struct DelimiterPair {
    std::size_t open = 0;
    std::size_t close = 0;
};

// The delimiter pairs of the piece list being built. The conversion call that begins a piece
// list owns it: it sets the enclosing list's pairs aside, and settles and restores them when it
// ends (a note or a citation converted in the middle of a paragraph builds a list of its own).
struct EmphasisPairs {
    const FillPieces* pieces = nullptr;
    std::vector<DelimiterPair> pairs;
};

// How the reader of the written text pairs delimiter runs: the markdown dialect's acceptance
// rules, and whether "_" follows the rule of "*" inside words.
struct EmphasisRules {
    bool markdown_family = false;
    bool underscore_as_asterisk = false;
};

// Delimiter runs pair by the reader's algorithm (closers left to right, each with the nearest
// acceptable opener, the rule of three, runs of one character joining): where that would pair
// the written delimiters otherwise than `pairs` says, pairs switch between "*" and "_" and a
// letter of text beside a delimiter is written as a character reference, so that every
// delimiter opens or closes where it stands and none joins another. Left as it was where no
// such choice reads back right. `pairs` are listed in the order of their opening pieces.
void settle_emphasis(FillPieces& pieces, std::span<const DelimiterPair> pairs, EmphasisRules rules);

// Whether the block is raw HTML holding nothing but an empty comment ("<!-- -->"), the
// separator the Markdown-family writers put between blocks that would otherwise join.
bool is_empty_comment(const Block& block) noexcept;

// The text with every line after the first that begins, behind less than four columns, with an
// ASCII punctuation character or a digit indented to four columns: written verbatim inside a
// paragraph (math, raw HTML), such a line could start a block (a list, a heading, a quote, an
// HTML block, a setext underline), and indented it cannot. A CommonMark reader drops the
// indentation again; the extended dialect keeps it, and there only lines that could interrupt its
// paragraphs are indented (a backtick fence, HTML, a definition, a setext underline, a list item).
std::string indent_line_starts(std::string_view text, bool markdown_family = false);

// Control characters written in Markdown text as character references: U+0001 to U+001F and
// U+007F (U+0000 has no valid reference; readers replace it).
constexpr bool is_control_character(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x01 && u < 0x20) || u == 0x7F;
}
// Appends "&#n;" for such a character.
void append_control_reference(std::string& out, char c);

// Whether "<" text ">" reads back as an e-mail autolink: a local part of ASCII letters, digits
// and the punctuation of e-mail addresses, "@", and dot-separated host name labels.
bool is_email_autolink_address(std::string_view text) noexcept;

// "<url>" when the link can be written as an autolink: the content is one Text that matches the
// URL (known scheme, URI text), or the URL is "mailto:" followed by the text ("<text>", only
// when the text is an address that reads back as an e-mail autolink).
std::optional<std::string> autolink_text(const Inlines& content, const Target& target);

// ":name:" for the span a reader makes of an emoji shortcode: the class "emoji" alone, the
// attribute data-emoji alone with a name of ASCII letters, digits, "+", "-" and "_", and one
// text inside. None for any other span.
std::optional<std::string> emoji_shortcode(const Attr& attr, const Inlines& content);

// What goes between "](" and ")": the URL, then a space and the title in double quotes when
// there is a title. Both are made safe to read back as the same destination and title, and
// never to end the link early: in the URL, spaces, controls, "<" and ">" are percent-encoded,
// and parentheses (when unbalanced) and a backslash that would read as an escape are
// backslash-escaped; in the title, double quotes and such backslashes are backslash-escaped and
// each line end becomes a space (a line break inside the title could end the paragraph).
std::string markdown_link_destination(const Target& target);

// "" for an empty title, else ` title="…"` with the title HTML-escaped (apostrophe included).
std::string html_title_attribute(std::string_view title);

// Whether code (less one trailing line feed) reads back unchanged from an indented code block: it
// is not empty and neither its first nor its last line is blank, since a reader drops those.
bool has_indented_code_form(std::string_view code) noexcept;

// An indented code block: trailing line feeds dropped, four spaces before every non-empty line.
// Empty (or line-feed-only) code gives the empty text.
std::string indent_code_block(std::string_view code);

// "> " before every non-empty line, ">" alone on empty ones; the empty text gives "> ".
std::string quote_block_lines(std::string_view text);

// Raw HTML kept together as one CommonMark HTML block: one trailing line feed is removed, and
// unless the block is of a kind that runs to a closing marker standing on its last line or
// missing altogether (script, pre, style, textarea, comments, processing instructions,
// declarations, CDATA), every "\n\n" becomes "\n&#10;".
std::string raw_html_block_text(std::string_view html);

// Appends an HTML tag (or other raw HTML) as fill pieces: one word when not breakable; when
// breakable, words split at spaces outside double quotes, with a Space piece for every such
// space (two spaces give two Space pieces; empty words are not pushed).
void push_html_tag_pieces(FillPieces& pieces, std::string_view html, bool breakable);

// Whether HTML at the start of a line opens an HTML block there, even in the middle of a
// paragraph: a comment, a declaration, CDATA or a processing instruction ("<!", "<?"), or an
// opening or closing tag of script, pre, style, textarea or a block-level element. Errs on the
// side of yes (a longer name that begins with such a name counts).
bool starts_html_block(std::string_view html) noexcept;

// Whether raw HTML written as a block ends that HTML block on its own last line, so that any
// block may follow on the next one without a blank line: a comment, processing instruction,
// declaration or CDATA section, or a script, pre, style or textarea element, whose end marker
// stands on the last line.
bool html_block_ends_on_its_line(std::string_view html) noexcept;

// Whether the HTML may be one complete opening or closing tag, which opens an HTML block when it
// stands alone on the first line of a block (not inside a paragraph, which it cannot
// interrupt). Errs on the side of yes: "<" or "</", a letter, no further "<", and ">" at the end.
bool may_be_lone_html_tag(std::string_view html) noexcept;

}  // namespace varne
