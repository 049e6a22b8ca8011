// The HTML writer: a block list as an HTML body fragment in one of three dialects (HTML 5 and the
// XHTML of EPUB 3 and EPUB 2), and the escapers and attribute writers that other writers share.
//
// The renderers do not decide where lines break: they append to an HtmlOutput (html_output.h) and
// mark where a line may break; the output fills the lines for the wrap mode as it goes, so the
// text is written once, in its final form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/block_stream.h"
#include "varne-core/options.h"
#include "varne-core/output_buffer.h"
#include "varne-core/stack_runner.h"
#include "varne-writers/html/html_output.h"
#include "varne-writers/writer.h"

namespace varne {

// --- Dialects and render state ---

enum class HtmlFlavor : std::uint8_t { Html5 = 0, Epub3 = 1, Epub2 = 2 };

// Where the notes of one render call stand among the notes of the whole document, when the
// document is rendered in several calls (a Markdown document with blocks written as HTML, the
// body and the metadata values of a standalone HTML document). The call numbers its notes from
// `taken` + 1 and leaves `taken` at the last number it gave. Ids of notes, references and the
// notes section get `id_prefix` in front; a section whose first note is not note 1 also gets
// "-" and that number after "footnotes", so that every call's section has an id of its own,
// and its list starts at that number. A call that writes highlighted code (the classes the
// highlighting CSS styles) sets `highlighted_code`.
struct HtmlNoteNumbering {
    std::uint64_t taken = 0;
    std::string_view id_prefix;
    bool highlighted_code = false;
};

// Per-call state of the renderers; lives for one render_html_blocks (or render_xhtml_inlines)
// call, so code blocks are numbered from 1 in every call, and notes too unless the call
// continues a numbering (HtmlNoteNumbering).
struct HtmlRenderState {
    // Rendered note entries in the order of their numbers, filled like the output they go into:
    // entry n-1 belongs to note note_offset + n. A note's slot is taken before its content is
    // rendered, so a note inside a note gets the next number.
    std::vector<OutputBuffer> notes;
    // Note numbers taken by earlier render calls of the same document.
    std::uint64_t note_offset = 0;
    // Put before the ids "fn<n>", "fnref<n>" and "footnotes" (see HtmlNoteNumbering).
    std::string_view note_id_prefix;
    // Code blocks met so far; incremented before each code block is written.
    std::uint64_t code_block_count = 0;
    // Absent: no code is highlighted.
    std::shared_ptr<SyntaxRegistry> highlighter;
    // Set once highlighted code has been written.
    bool highlighted_code = false;
    // Set while the content of a link is written (HTML has no nested links).
    bool in_link = false;
    // Math is written without its TeX delimiters.
    bool math_without_delimiters = false;
    HtmlFlavor flavor = HtmlFlavor::Html5;
    // Nested block and inline lists entered through the stack guard right now.
    std::uint32_t depth = 0;
    // A frame address on the current stack from which on a nesting level surely has its red zone
    // left, so that the guard needs no look at the stack's bounds there; zero when not known yet
    // (at the start, and on a new stack segment).
    std::uintptr_t stack_floor = 0;
};

// --- Markers of the working-text form (HtmlOutput::working) ---

// A space that may become a line break; written before every attribute and for spaces.
inline constexpr char kHtmlBreak = '\x00';
// The first character of an escape pair: a document character U+0000..U+0003 is written as
// this prefix followed by "0", U+0001, "2" or "3".
inline constexpr char kHtmlEscapePrefix = '\x01';
// A line break of the source document.
inline constexpr char kHtmlSoftBreak = '\x02';
// Ends the width measurement of the word before it; writes nothing.
inline constexpr char kHtmlMeasureStop = '\x03';

// --- Stack guard ---

// The renderers continue on a new stack segment of kHtmlStackSegment bytes once less than
// kHtmlStackRedZone bytes remain.
inline constexpr std::size_t kHtmlStackRedZone = 0x20000;
inline constexpr std::size_t kHtmlStackSegment = 32 * kMiB;
// Nested lists deeper than this are not rendered as markup: their text is written flat (see
// render_html_block_list and render_html_inline_list). Every level costs a stack frame chain
// and every 32 MiB of them a new segment, so a hostile tree could otherwise take memory
// without bound.
inline constexpr std::uint32_t kHtmlMaxNesting = 10000;

namespace html_detail {

// Runs fn one nesting level deeper on this stack.
template <class F>
bool run_html_level(HtmlRenderState& state, F& fn) {
    ++state.depth;
    struct Leave {
        std::uint32_t& depth;
        ~Leave() { --depth; }
    } leave{state.depth};
    fn();
    return true;
}

// The guard's look at the stack's bounds: notes the floor of the current stack when the level
// runs on it, and clears it for the levels on a new segment.
template <class F>
bool guard_with_bounds(HtmlRenderState& state, std::uintptr_t here, F& fn) {
    if (state.depth >= kHtmlMaxNesting) return false;
    const std::optional<std::size_t> left = remaining_stack();
    if (left && *left >= kHtmlStackRedZone) {
        // Here less `left` is where the stack ends for remaining_stack, seen from a frame a
        // little deeper than this one: the margin keeps the floor above every such difference.
        constexpr std::uintptr_t kMargin = 4096;
        state.stack_floor = here - *left + kHtmlStackRedZone + kMargin;
        return run_html_level(state, fn);
    }
    struct Restore {
        HtmlRenderState& state;
        std::uintptr_t floor;
        ~Restore() { state.stack_floor = floor; }
    } restore{state, state.stack_floor};
    state.stack_floor = 0;
    return with_nesting_guard(state.depth, kHtmlMaxNesting, kHtmlStackRedZone, kHtmlStackSegment, fn);
}

}  // namespace html_detail

// Runs fn one nesting level deeper, on a new stack segment when the current one runs low.
// Returns false without running fn when the level would pass kHtmlMaxNesting.
template <class F>
bool with_html_stack_guard(HtmlRenderState& state, F&& fn) {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // Well above the floor of this stack, the level surely has its red zone.
    if (here >= state.stack_floor && state.stack_floor != 0 && state.depth < kHtmlMaxNesting)
        return html_detail::run_html_level(state, fn);
    return html_detail::guard_with_bounds(state, here, fn);
}

// --- Entry and walks ---

// The blocks as HTML in the dialect, filled for the wrap mode and columns, with the notes
// section after them; no trailing line feed. Never fails.
std::string render_html_blocks(const Blocks& blocks, HtmlFlavor flavor, WrapMode wrap, std::uint64_t columns,
                               bool math_without_delimiters, std::shared_ptr<SyntaxRegistry> highlighter);
// The same, for one part of a document rendered in several calls: the notes continue `numbering`.
std::string render_html_blocks(const Blocks& blocks, HtmlFlavor flavor, WrapMode wrap, std::uint64_t columns,
                               bool math_without_delimiters, std::shared_ptr<SyntaxRegistry> highlighter,
                               HtmlNoteNumbering& numbering);

// Renders the blocks and the notes section into `out` (whose wrap mode and width apply), the
// notes continuing `numbering`; the caller finishes the output. The overload for a list the
// caller gives up destroys each top-level block once it is written, so the tree shrinks as the
// output grows.
void render_html_document(HtmlOutput& out, const Blocks& blocks, HtmlFlavor flavor, bool math_without_delimiters,
                          std::shared_ptr<SyntaxRegistry> highlighter, HtmlNoteNumbering& numbering);
void render_html_document(HtmlOutput& out, Blocks&& blocks, HtmlFlavor flavor, bool math_without_delimiters,
                          std::shared_ptr<SyntaxRegistry> highlighter, HtmlNoteNumbering& numbering);

// The same for blocks that come from a stream: each is destroyed once written, so only one
// source block's blocks exist at a time.
void render_html_document(HtmlOutput& out, BlockStream& stream, HtmlFlavor flavor,
                          bool math_without_delimiters, std::shared_ptr<SyntaxRegistry> highlighter,
                          HtmlNoteNumbering& numbering);

// Appends a block list, one "\n" between blocks that wrote something.
void render_html_block_list(HtmlRenderState& state, HtmlOutput& out, const Blocks& blocks);

// Appends each inline in order, with no separator.
void render_html_inline_list(HtmlRenderState& state, HtmlOutput& out, const Inlines& inlines);

// Appends one block; may append nothing (an empty paragraph, raw content of another format).
void render_html_block(HtmlRenderState& state, HtmlOutput& out, const Block& block);

// Appends one inline.
void render_html_inlines(HtmlRenderState& state, HtmlOutput& out, const Inline& inline_);

// The "li" elements of an ordered or bullet list, joined by "\n".
void render_html_list_items(HtmlRenderState& state, HtmlOutput& out, const std::vector<Blocks>& items);

// The classes in order without those equal to "section".
std::vector<SmallString> classes_without_section(const std::vector<SmallString>& classes);

// The pairs, in order, whose key passes is_epub2_attribute_name.
std::vector<std::pair<SmallString, SmallString>> legacy_key_values(
    const std::vector<std::pair<SmallString, SmallString>>& pairs);

// --- Escaping into the output ---

// Appends text with "&", "<", ">" as entities, the double quote as "&quot;" when `quotes` is set
// and the apostrophe as "&#39;" when `apostrophes` is set (HtmlOutput::escaped).
void write_html_escaped(HtmlOutput& out, std::string_view text, bool quotes, bool apostrophes);

// --- Attributes in the output (BP: a break, HtmlOutput::brk) ---

using HtmlKeyValues = std::vector<std::pair<SmallString, SmallString>>;

// BP + id="identifier" when the identifier is not empty.
void write_html_id(HtmlOutput& out, std::string_view identifier);
// BP + class="..." with the non-empty classes joined by one space, when there is one and the
// start tag has no class attribute yet (an element that writes one puts the classes in it).
void write_html_classes(HtmlOutput& out, const std::vector<SmallString>& classes);
// Inside a class attribute the element writes itself: " " + the value of each non-empty "class"
// pair, when the dialect writes class pairs (not EPUB 2). The pairs written after it leave the
// class pairs out, as they leave out every name the start tag already carries.
void write_html_class_pairs(HtmlOutput& out, const HtmlKeyValues& pairs, HtmlFlavor flavor);
// An Attr: identifier, classes, key/value pairs (class-first order: classes, pairs,
// identifier). A "class" pair that the dialect writes joins the class attribute, so the element
// gets one class attribute. An element writes no attribute twice: a pair named like one the
// start tag already carries, like one the element writes after it (`owned`, e.g. "title"), or
// like the identifier, is left out, and of repeated pairs of one name the first is written; the
// identifier is left out when the tag already has an id.
void write_html_attr(HtmlOutput& out, const Attr& attr, bool class_first, HtmlFlavor flavor,
                     std::span<const std::string_view> owned = {});
// The key/value pairs as the dialect allows them, each after BP: in HTML 5 and EPUB 3 a key
// that is not a known attribute name gets "data-"; EPUB 2 keeps only its allow-list. Empty keys
// and names that are not valid attribute names are skipped. Repeated "class" and repeated
// "style" pairs are merged into one attribute each, written where the first one stands; of other
// repeated names the first pair is written. Names the start tag already carries are left out.
void write_html_key_values(HtmlOutput& out, const HtmlKeyValues& pairs, HtmlFlavor flavor);
// Appends BP + title="..." for a non-empty title; nothing otherwise. (The title attribute of
// the HTML writer; the Markdown writers' html_title_attribute of writer_text.h writes no break.)
void write_html_title(HtmlOutput& out, std::string_view title);
// Raw content as it goes into HTML: for the formats "html", "html4" and "html5" the text as it
// is; nothing for every other format.
void write_html_raw(HtmlOutput& out, std::string_view format, std::string_view text);

// Whether a name may stand as an attribute name in both HTML and XHTML output: an XML name
// without a namespace prefix (a letter or "_" first, then letters, digits, "-", ".", "_"), or
// one of the prefixed names "xml:lang" and "epub:type".
bool is_valid_attribute_name(std::string_view name) noexcept;
// Whether the text is an XML name without a namespace prefix, as XHTML 1.1 wants of an "id".
bool is_unprefixed_xml_name(std::string_view text) noexcept;
// Whether the character may stand in such a name; with `start`, as its first character.
bool is_unprefixed_xml_name_char(char32_t c, bool start) noexcept;

// --- Plain escapers and attributes for other writers (no breaks) ---

// "&", "<", ">" and the double quote as entities; everything else unchanged.
std::string escape_html(std::string_view text);
// The same, and the apostrophe as "&#39;".
std::string escape_html_with_apostrophe(std::string_view text);
using HtmlEscaper = std::string (*)(std::string_view text);
// "data-" and "aria-" names, "xmlns", "xml:lang", "epub:type" and the known HTML attribute names
// (case-sensitive).
bool is_html_attribute_name(std::string_view name) noexcept;
// "dir", "lang", "style", "title", "align" and names of two or more bytes that begin with "on".
bool is_epub2_attribute_name(std::string_view name) noexcept;
// Whether XHTML 1.1, the language of EPUB 2 pages, has the presentation attribute (align,
// width or height) on the element; true for every other key.
bool xhtml11_takes(std::string_view key, std::string_view element) noexcept;
// The attribute text of a start tag, each attribute after one space: id, class, then the pairs
// (a key that is not a known attribute name gets "data-"); values through the escaper.
std::string render_html_attributes(const Attr& attr, HtmlEscaper escaper);

// A block list as the CommonMark and Markdown writers write what their syntax cannot express:
// HTML 5 filled for the calling writer's wrap mode at 72 columns, math with its TeX delimiters,
// no highlighting, and the notes in a notes section after the blocks.
//
// The notes continue the calling writer's numbering: `notes` is its note list (entry n-1 holds
// the text of note n), and each note of the blocks takes the next number and leaves an empty
// entry there, so that the writer's later notes number on after it. The writer drops those
// entries when it writes its note texts (written_note_texts). The ids carry the prefix "html-":
// a reader that takes the HTML over as it is and numbers the Markdown notes of the document
// again gives those the plain ids.
std::string render_html_fallback_blocks(const Blocks& blocks, WrapMode wrap, std::vector<std::string>& notes);

// The note texts of a writer that used render_html_fallback_blocks, without the entries that the
// HTML notes left empty.
std::vector<std::string> written_note_texts(std::vector<std::string> notes);

// --- Widths and XHTML inline texts ---

// Columns one character takes in the line filling.
unsigned html_char_width(char32_t c) noexcept;
// The inlines as one line of XHTML for EPUB titles and labels (EPUB 3 dialect when `epub3`,
// else EPUB 2); notes leave only their references.
std::string render_xhtml_inlines(const Inlines& inlines, bool epub3);
// The text without characters that XML 1.0 does not allow.
std::string strip_invalid_xml_chars(std::string text);

// --- Writer entry ---

// The html and html5 writers' write: the document's blocks in HTML 5.
Result<std::string> write_html(const Document& document, const WriterOptions& options);
// The same into a buffer the caller takes over, reserved from options.output_size_hint; the
// document's top-level blocks are released as they are written.
Result<OutputBuffer> write_html_owned(Document&& document, const WriterOptions& options);
// The same for a document whose blocks come from a stream.
Result<OutputBuffer> write_html_streamed(BlockStream& blocks, const WriterOptions& options);

// The `html` and `html5` output formats' operation table.
extern const Writer kHtmlWriterTable;

}  // namespace varne
