// The DOCX reader's state, its records and the stages that share them: the package, the body and
// its paragraphs, runs, tables, the inline and block builders and the small services over the
// XML tree that all of them lean on. Office Math has a header of its own (omml.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/media_bag.h"
#include "varne-core/note_budget.h"
#include "varne-core/options.h"
#include "varne-core/xml/xml_parser.h"
#include "varne-core/zip/zip_reader.h"
#include "varne-readers/heading_ids.h"

namespace varne {

// --- Run properties and formats ---

// The eight formatting flags of a run, in this order everywhere.
enum class RunFlag : std::uint8_t { Bold, Italic, Underline, Strike, Superscript, Subscript, SmallCaps, Highlight };
inline constexpr std::size_t kRunFlagCount = 8;

enum class RunProp : std::uint8_t { Off = 0, On = 1, Unset = 2 };

// What one rPr element says about each flag: on, off, or nothing (the inherited value stays).
struct RunProps {
    std::array<RunProp, kRunFlagCount> values{RunProp::Unset, RunProp::Unset, RunProp::Unset, RunProp::Unset,
                                              RunProp::Unset, RunProp::Unset, RunProp::Unset, RunProp::Unset};
    RunProp operator[](RunFlag f) const noexcept { return values[static_cast<std::size_t>(f)]; }
    bool operator==(const RunProps&) const = default;
};

// The formatting key of a piece of inline content.
struct RunFormat {
    std::vector<SmallString> custom_styles;  // character styles kept as custom-style spans
    std::array<bool, kRunFlagCount> flags{};

    bool has(RunFlag f) const noexcept { return flags[static_cast<std::size_t>(f)]; }
    void set(RunFlag f, bool on) noexcept { flags[static_cast<std::size_t>(f)] = on; }
    bool operator==(const RunFormat&) const = default;
};

// --- Package records ---

struct DocxStyle {
    SmallString name;
    std::string compared_name;  // trimmed and lower-cased, as style names are compared
    std::optional<std::string> based_on;
    std::optional<std::int32_t> num_id;
    std::optional<std::int32_t> num_level;
    RunProps run;
};

struct DocxListLevel {
    std::int32_t start = 1;
    std::optional<ListNumberStyle> style;  // none: a bullet level
    ListNumberDelimiter delimiter = ListNumberDelimiter::Period;
    // A bullet level whose text is white space: its paragraphs go on the list item before them.
    bool blank = false;
    // A bullet level whose mark is a check box (U+2610 or U+2612): its items are task items,
    // the box opening their text.
    std::string box;
    // The left indentation the level gives its paragraphs, when it states one.
    std::optional<std::int32_t> left;
};

using DocxListLevels = std::map<std::int32_t, DocxListLevel>;

// A numbering instance: the levels of its abstract numbering, and the starts it overrides.
struct DocxNumbering {
    const DocxListLevels* levels = nullptr;                              // held by the reader's state
    std::vector<std::pair<std::int32_t, std::int32_t>> start_overrides;  // level, start; the last one counts

    // The level with its start; nothing when the abstract numbering has no such level.
    std::optional<DocxListLevel> level(std::int32_t number) const {
        const auto found = levels->find(number);
        if (found == levels->end()) return std::nullopt;
        DocxListLevel out = found->second;
        for (const auto& [overridden, start] : start_overrides)
            if (overridden == number) out.start = start;
        return out;
    }
};

// The list of task items in a row, whatever numbering each item has.
inline constexpr std::uint32_t kDocxTaskListId = UINT32_MAX;

struct DocxRelationship {
    std::string target;  // as written
    bool external = false;
};

using DocxRelationships = std::map<std::string, DocxRelationship, std::less<>>;
// Note identifier -> a copy of the note's element.
using DocxNoteMap = std::map<std::string, XmlDomElement, std::less<>>;

// A part whose content the body converter reads: the relationships its references name, and
// the folder its relative targets start from.
struct DocxPartContext {
    DocxRelationships relationships;
    std::string folder = "word/";
};

// The notes of one notes part, with the part's own relationships.
struct DocxNotesPart {
    DocxNoteMap notes;
    DocxPartContext part;
};

// A note already converted at one nesting depth: every further reference shares its blocks and
// charges its size again.
struct DocxConvertedNote {
    SharedBlocks blocks;
    std::uint64_t nodes = 0;  // the note and everything below it, nested notes included
};

struct StyledInline;

// One per conversion; lives on the worker thread for one convert_docx_package call.
struct DocxReaderState {
    DocxReaderState(ZipParts parts_, MediaBag& media_, const ReaderOptions& options);
    DocxReaderState(const DocxReaderState&) = delete;
    DocxReaderState& operator=(const DocxReaderState&) = delete;

    // The bytes of the named part, or nothing when the package has none that decodes.
    std::optional<std::string_view> find_part(std::string_view name) const { return parts.find(name); }
    // The first part read that is there but is no complete XML document (cut short, say): it
    // fails the package, as what it holds would otherwise be lost without a word.
    std::optional<ConvertError> damaged_part;

    std::vector<Inlines> authors;
    std::vector<Inlines> abstract;
    // The package's parts: already inflated, or inflated as they are first looked up.
    ZipParts parts;
    MediaBag& media;
    std::map<std::string, DocxStyle, std::less<>> styles;
    // Abstract numberings by id, and the numbering instances over them: an instance shares its
    // abstract numbering's levels, since a document may hold thousands of instances of a few.
    std::map<std::string, DocxListLevels, std::less<>> abstract_numbering;
    std::map<std::int32_t, DocxNumbering> numbering;
    DocxPartContext document;
    DocxNotesPart footnotes;
    DocxNotesPart endnotes;
    // The part being converted: the main document, or the notes part of the note being read.
    const DocxPartContext* part = &document;
    HeadingIdRegistry identifiers;
    Metadata meta;
    std::uint64_t note_depth = 0;
    bool gfm_identifiers = false;
    bool ascii_identifiers = false;
    bool styles_extension = false;
    bool keep_empty_paragraphs = false;
    bool in_front_matter = true;
    // The number given to the last item of each (numId, level) in the block sequence being
    // converted; every sequence (body, cell, note, content control) starts with none.
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> list_counters;
    NoteCopyBudget note_budget;
    // Bookmarks started since the last paragraph or table, which the next paragraph holds.
    std::vector<std::string> pending_bookmarks;
    // Bookmark name -> the identifier of the heading it marks, where the two differ.
    std::map<std::string, std::string, std::less<>> bookmark_targets;
    // (endnote?, id, depth) -> the converted note.
    std::map<std::tuple<bool, std::string, std::uint64_t>, DocxConvertedNote, std::less<>> converted_notes;
    // Empty between paragraphs: the list a paragraph's pieces gather in, so that each paragraph
    // grows in the storage of those before it.
    std::vector<StyledInline> spare_pieces;
    // The content of the text boxes met in the paragraph being converted (its txbxContent
    // elements), whose blocks follow the paragraph.
    std::vector<const XmlDomElement*> text_boxes;
};

// --- Inline builder ---

struct StyledInline {
    RunFormat format;
    Inline inline_;
};

// One open complex field.
struct FieldContext {
    bool in_result = false;
    std::size_t result_start = 0;
    std::string instruction;
};

struct DocxInlineBuilder {
    std::vector<StyledInline> items;
    std::string pending_text;
    RunFormat text_format;
    std::vector<FieldContext> fields;
    std::optional<RunFormat> pending_space;
    // A space met before any content, which the builder drops: a link's builder hands it on to
    // stand before the link.
    std::optional<RunFormat> leading_space;
    bool has_content = false;
};

// One formatting layer of a piece; for Style, the custom style's name.
struct FormatWrapper {
    enum class Kind : std::uint8_t { Style, Emphasis, Strong, Highlight, SmallCaps, Strikeout, Superscript, Subscript, Underline };
    Kind kind;
    SmallString name;
    bool operator==(const FormatWrapper&) const = default;
};

struct WrappedInline {
    std::vector<FormatWrapper> wrappers;
    Inline inline_;
};

void add_docx_text(DocxInlineBuilder& builder, const RunFormat& format, std::string_view text);
void add_docx_space(DocxInlineBuilder& builder, const RunFormat& format);
void add_docx_inline(DocxInlineBuilder& builder, RunFormat format, Inline inline_);
void add_docx_line_break(DocxInlineBuilder& builder, const RunFormat& format);
void begin_docx_field(DocxInlineBuilder& builder);
void separate_docx_field(DocxInlineBuilder& builder);
void end_docx_field(DocxInlineBuilder& builder);
// Appends to the instruction of the innermost open field; dropped when none is open.
void add_docx_field_instruction(DocxInlineBuilder& builder, std::string_view text);
void flush_docx_text(DocxInlineBuilder& builder);
// The builder's pieces as inlines; its list of them ends empty, keeping its storage.
Inlines finish_docx_inlines(DocxInlineBuilder&& builder);
Inlines build_docx_inlines(std::vector<StyledInline> items);
// The formatting that all of a link's content shares, taken off the pieces, for the link itself
// to carry (so that bold around a link stays one Strong); underline is dropped from the pieces.
RunFormat take_docx_link_format(std::vector<StyledInline>& items);
// The field instruction split into its words, and the link it makes (none for other fields).
std::vector<std::string> split_field_instruction(std::string_view instruction);
std::optional<std::string> field_link_target(const std::vector<std::string>& tokens);
Attr custom_style_attr(std::string_view name);

// --- Block builder ---

struct DocxListItem {
    Block block;
    std::uint32_t list_id = 0;
    std::int32_t level = 0;
    std::optional<ListAttributes> list_attributes;  // none: a bullet item
    // A further paragraph of the item before it (a level without mark), not an item of its own.
    bool continuation = false;
};

struct DocxBlockBuilder {
    Blocks blocks;
    std::vector<DocxListItem> list_items;
    // How many list items were ever added: tells whether a paragraph became one.
    std::uint64_t list_items_added = 0;
    // The waiting list items stand in a block quote: the list they make goes into the quote.
    bool list_quoted = false;
    Blocks quote_blocks;
    std::vector<std::string> code_lines;
    std::optional<Blocks> pending_caption;
    // What a caption paragraph right now may attach to: 0 nothing, 1 the last block (a
    // paragraph holding an image), 2 the last block (a table), 3 the last block (a figure
    // without a caption).
    std::uint8_t caption_target = 0;
};

void add_docx_block(DocxBlockBuilder& builder, Block block);
void add_docx_quote_block(DocxBlockBuilder& builder, Block block);
// Makes the waiting list items lists: into the waiting block quote when they stand in one.
void flush_docx_list(DocxBlockBuilder& builder);
void flush_docx_quote(DocxBlockBuilder& builder);
void flush_docx_code(DocxBlockBuilder& builder);
void flush_docx_caption(DocxBlockBuilder& builder);
// Closes every group in order (lists, quote, code, caption) and gives the blocks.
Blocks finish_docx_blocks(DocxBlockBuilder&& builder);
// One list from the front of the items at `next`, which it advances past the items taken.
Block build_docx_list(std::vector<DocxListItem>& items, std::size_t& next, std::size_t depth);

// --- Small services over the XML tree ---

// The local name: the part after the last ":".
std::string_view docx_local_name(std::string_view name) noexcept;
const XmlDomElement* docx_child(const XmlDomElement& element, std::string_view local_name);
std::optional<std::string_view> docx_attribute(const XmlDomElement& element, std::string_view local_name);

Attr docx_drawing_size_attr(const XmlDomElement& drawing);
SmallString emu_to_inches(std::int64_t emu);
void collect_docx_notes(const std::vector<XmlDomNode>& children, std::string_view note_name, DocxNoteMap& notes);
RunProps read_docx_run_props(const std::vector<XmlDomNode>& children);
// For names the caller trimmed and lower-cased.
std::optional<std::int32_t> docx_heading_level(std::string_view name);
bool is_known_docx_style(std::string_view name);
// The part a relationship target names, resolved against the folder of the part holding the
// relationship: "/" starts at the package root, "." and ".." segments are followed (never above
// the root). A target containing ":/" is an address and stays as written.
std::string resolve_docx_target(std::string_view target, std::string_view base);
void append_docx_plain_text(const XmlDomElement& element, std::string& out);
std::string docx_plain_text(const XmlDomElement& element);
std::optional<std::int32_t> parse_docx_int(std::string_view text);
// The left indentation that paragraph properties (a pPr) state in their ind ("left", or "start"),
// none when they state none.
std::optional<std::int32_t> docx_left_indent(const XmlDomElement* properties);
// A hexadecimal character code (a sym element's char) that names a Unicode scalar value.
std::optional<char32_t> parse_docx_char_code(std::string_view text);
// A style name as compared: trimmed and lower-cased.
std::string compared_style_name(std::string_view name);

struct DocxRawCell {
    Blocks blocks;
    std::uint32_t grid_span = 1;
    Alignment alignment = Alignment::Default;
};
struct DocxCellMark {
    bool emitted = true;
    std::int32_t row_span = 1;
};
std::vector<Cell> make_docx_cells(std::vector<DocxRawCell> raw, std::span<const DocxCellMark> marks);
std::vector<std::int32_t> docx_grid_widths(const XmlDomElement* grid);

// --- Converters ---

// Reads the package's parts, converts the body and assembles the metadata. Never fails itself;
// the read ends in an error only when copied notes pass the document's budget.
Result<Document> convert_docx_package(DocxReaderState& state);
Blocks convert_docx_body(DocxReaderState& state, const XmlDomElement& container);
// The same over children handed over one at a time, as a streamed parse gives them.
class DocxBodyConverter {
public:
    explicit DocxBodyConverter(DocxReaderState& state);
    DocxBodyConverter(const DocxBodyConverter&) = delete;
    DocxBodyConverter& operator=(const DocxBodyConverter&) = delete;
    void add(const XmlDomElement& child);
    Blocks finish() &&;

private:
    void add_text_boxes(std::span<const XmlDomElement* const> boxes, bool in_list_item);

    DocxReaderState& state_;
    DocxBlockBuilder builder_;
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> saved_counters_;
};
void convert_docx_paragraph(DocxReaderState& state, const XmlDomElement& paragraph, DocxBlockBuilder& builder);
void convert_docx_run(DocxReaderState& state, const XmlDomElement& element, DocxInlineBuilder& builder, unsigned depth);
std::optional<Inline> convert_docx_note_reference(DocxReaderState& state, const XmlDomElement& reference, bool is_endnote);
std::optional<Block> convert_docx_table(DocxReaderState& state, const XmlDomElement& table);
// A table in the style named Figure Table (the frame a figure is set in) as a figure without
// caption, holding its cells' content; nothing for any other table.
std::optional<Block> convert_docx_figure_table(DocxReaderState& state, const XmlDomElement& table);

// The styles from the paragraph's or run's style to its farthest ancestor, at most
// kDocxMaxStyleChain of them; a style missing from the map ends the chain.
std::vector<const DocxStyle*> docx_style_chain(const DocxReaderState& state, std::string_view style_id);

}  // namespace varne
