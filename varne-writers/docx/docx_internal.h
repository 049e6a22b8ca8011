// The DOCX writer's shared state and the renderers its files share: blocks, runs, tables,
// lists, code, images, the numbering registry and the package parts.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/media_bag.h"
#include "varne-core/options.h"
#include "varne-core/xml/xml_builder.h"
#include "varne-writers/common/package_common.h"

namespace varne {

class ZipEntryStream;

// --- Element helpers ---

using XmlAttributeList = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// An element with attributes in the order given.
inline XmlElement xml_el(std::string_view name, XmlAttributeList attributes = {}) {
    XmlElement element{std::string(name)};
    element.attributes.reserve(attributes.size());
    for (const auto& [key, value] : attributes) element.attributes.emplace_back(std::string(key), std::string(value));
    return element;
}
inline XmlElement& xml_add(XmlElement& parent, XmlElement child) {
    parent.children.emplace_back(std::move(child));
    return *parent.children.back().get_if<XmlElement>();
}
inline void xml_add_text(XmlElement& parent, std::string_view text) {
    parent.children.emplace_back(XmlNode::Text{std::string(text)});
}
// An element holding one text child (written with start and end tags also when empty).
inline XmlElement xml_text_el(std::string_view name, std::string_view text) {
    XmlElement element = xml_el(name);
    xml_add_text(element, text);
    return element;
}
// An element with one w:val attribute.
inline XmlElement xml_val(std::string_view name, std::string_view value) { return xml_el(name, {{"w:val", value}}); }

// --- Registry records ---

enum class DocxListKind : std::uint8_t { Bullet = 0, Task = 1, Ordered = 2 };

struct DocxAbstractNumbering {
    std::uint32_t id = 0;
    DocxListKind kind = DocxListKind::Bullet;
    std::uint8_t detail = 0;     // Task: 1 ticked; Ordered: the ListNumberStyle
    std::uint8_t delimiter = 0;  // Ordered: the ListNumberDelimiter
    std::int32_t start = 0;      // Ordered: the list's start
};

struct DocxNumInstance {
    std::uint32_t abstract_id = 0;
    std::uint32_t restart = 0;
    std::int32_t start = 0;
};

struct DocxNote {
    std::uint32_t id = 0;
    Blocks blocks;
};

struct DocxComment {
    std::string id;
    Inlines content;
    std::optional<std::string> author;
    std::optional<std::string> date;
    std::optional<std::string> initials;
};

struct DocxMediaItem {
    std::string name;
    std::string mime_type;
    std::shared_ptr<const Bytes> data;
    std::uint32_t relationship_id = 0;
};

// A style that the document names through a "custom-style" attribute.
struct DocxCustomStyle {
    std::string name;
    bool paragraph = false;  // else a character style
};

// Continuation paragraphs of list items (numbered like their list, without a number).
inline constexpr std::uint32_t kContinuationNumId = 1000;
// Levels the numbering definitions define (0 to 8); deeper lists are written at level 8.
inline constexpr std::uint32_t kDocxMaxListLevel = 8;
// The left indentation the numbering gives a list level, and the hanging part its mark takes,
// in twentieths of a point.
inline constexpr std::uint32_t docx_level_indent(std::uint32_t level) { return 720 * (level + 1); }
inline constexpr std::uint32_t kDocxListHanging = 360;
// How far a block quote indents its content: the indentation of its paragraph style.
inline constexpr std::uint32_t kDocxQuoteIndent = 720;
// Block and inline containers deeper than this are written as their plain text: every level
// costs stack frames, and a hostile tree could otherwise nest without bound.
inline constexpr std::uint32_t kDocxMaxNesting = 2000;

// The state of one DOCX write.
struct DocxContext {
    std::vector<std::pair<std::int32_t, std::uint32_t>> open_section_bookmarks;
    std::vector<DocxNumInstance> num_instances;
    std::vector<DocxAbstractNumbering> abstract_numberings;
    std::vector<DocxNote> notes;
    std::vector<DocxComment> comments;
    std::vector<DocxMediaItem> media;
    std::shared_ptr<const MediaBag> media_bag;
    std::map<std::string, std::uint32_t, std::less<>> hyperlinks;
    std::shared_ptr<SyntaxRegistry> highlighter;
    std::uint32_t next_bookmark_id = 1;
    std::uint32_t next_relationship_id = 9;
    std::uint32_t next_insertion_id = 1;
    std::uint32_t next_deletion_id = 1;
    std::uint32_t figure_count = 0;
    std::uint32_t table_count = 0;
    bool empty_paragraphs = false;
    bool native_numbering = false;
    bool after_paragraph = false;
    // How far the block quotes around the blocks being written indent them; lists written there
    // carry it on top of their levels' own indentation.
    std::uint32_t quote_indent = 0;
    // What cells spanning rows may cover in the rows below them, for all the tables.
    TablePaddingAllowance table_padding{kTablePaddingAllowance};

    // One media part per distinct image address: address to its relationship number.
    std::map<std::string, std::uint32_t, std::less<>> media_by_url;
    // Comment ids: each comment gets a fresh number; a comment-end finds the number of the
    // latest open comment with its id. Ends without a start write nothing.
    std::map<std::string, std::uint32_t, std::less<>> open_comments;
    std::uint32_t next_comment_number = 0;
    // Set while a comment's own content is written: comments do not nest.
    bool in_comment = false;
    // Set while a link's content is written: a link holds no other.
    bool in_link = false;
    // Set while the footnotes' own content is written. The comments of a note stand at its
    // reference mark in the running text (see render_note_reference): inside the note their spans
    // write nothing.
    bool in_note = false;
    // Nested block and inline lists entered right now (see kDocxMaxNesting).
    std::uint32_t depth = 0;
    // Custom styles by style id, the first use deciding name and type; the styles part defines
    // them.
    std::map<std::string, DocxCustomStyle, std::less<>> custom_styles;
    // Comments started and not ended yet, by their number: each is closed at the end of the
    // paragraph where it started.
    std::set<std::uint32_t> unclosed_comments;
    // Internal links whose target has a bookmark name of another form: bookmark name -> the
    // identifier linked to. A link whose bookmark the document lacks keeps that identifier.
    std::map<std::string, std::string, std::less<>> link_anchors;
    // The bookmark names the parts start (collected once they are built).
    std::set<std::string, std::less<>> bookmark_names;
};

// Notes the custom style `name` (a paragraph or a character style) for the styles part.
void register_custom_style(DocxContext& context, std::string_view name, bool paragraph);

// Adds one to a counter that stops at its largest value.
inline std::uint32_t saturating_next(std::uint32_t& counter) noexcept {
    const std::uint32_t value = counter;
    if (counter != UINT32_MAX) ++counter;
    return value;
}

std::string u32_text(std::uint64_t value);
std::string i64_text(std::int64_t value);

// --- Package roots and parts ---

XmlElement create_docx_part_root(std::string_view name);
// A raw child that marks where a part's children go when they are written apart.
inline constexpr std::string_view kDocxFrameMark = "\x01";
// The text of a part before and after its kDocxFrameMark, from the serializer itself.
std::pair<std::string, std::string> docx_part_frame(const XmlElement& root);
// Once every part's elements are built and their bookmarks collected: closes each comment still
// open at the end of the paragraph where it started, separates code blocks in a row, gives the
// paragraph after a table some space above it, and turns a link to a bookmark that no part has
// into a link to its identifier.
void finish_docx_part(XmlElement& root, DocxContext& context);
// Adds the names of the bookmarks the part starts that links may have to find to the context.
void collect_docx_bookmarks(const XmlElement& root, DocxContext& context);

// The document part, written as its body grows. Each child of the body is finished as
// finish_docx_part would finish it, written out and released as soon as the blocks that make it
// are rendered, so that the part is never held whole, neither as elements nor as text. A child
// where something may still change once the whole document is known (a link to a bookmark whose
// name differs from its target, the start of a comment not yet ended) stays elements until then,
// and the text after it waits behind it.
class DocxDocumentStream {
public:
    // Text that waits, kept compressed in pieces (quickly: it is inflated once, when it goes out).
    class ParkedText {
    public:
        void park(std::string_view text);
        void write_to(ZipEntryStream& out) const;

    private:
        std::vector<std::pair<std::size_t, std::string>> pieces_;  // size and compressed bytes
    };

    explicit DocxDocumentStream(ZipEntryStream& out);
    // Finishes, writes and removes the children of `body`, which are complete.
    void take_body_children(XmlElement& body, DocxContext& context);
    // Once every part's elements are built and their bookmarks collected: completes the children
    // that wait and ends the part.
    void finish(DocxContext& context);

private:
    struct Waiting {
        XmlNode node;
        std::vector<std::string> anchors;     // bookmarks not started yet that its links name
        std::vector<std::uint32_t> comments;  // comments it starts that have not ended yet
        ParkedText text_after;                // the children after it, up to the next that waits
    };
    void place(XmlNode node, DocxContext& context);
    void hand_on_text();
    void release_settled(const DocxContext& context);

    ZipEntryStream& out_;
    std::string suffix_;        // the part's text after the body's children
    std::string text_;          // written, not yet handed to the entry or parked
    std::deque<Waiting> held_;  // the children that wait, in order
    bool after_code_ = false;     // the last child other than a bookmark is a code block
    bool after_bordered_table_ = false;
};

// Hands each top-level block of a body to `render`, in order. A block need not outlive its call:
// a source that owns its blocks may release each once it has been rendered.
using DocxBodyBlocks = std::function<void(const std::function<void(const Block&)>& render)>;

// Renders a body, its title block from `meta` first, into `out`, which still waits for finish.
void build_document_part(const Metadata& meta, const DocxBodyBlocks& blocks, DocxContext& context,
                         DocxDocumentStream& out);
std::vector<XmlElement> build_comment_elements(DocxContext& context);
// The footnote elements of the notes from index `from` on, also of notes added meanwhile.
std::vector<XmlElement> build_footnote_elements(DocxContext& context, std::size_t from);
std::string build_footnotes_part(std::vector<XmlElement> footnotes);
std::string build_comments_part(std::vector<XmlElement> comments);
std::string build_highlighted_styles_part(const HighlightTheme& theme);
// The styles part: the stored styles; with highlighting, the token styles (from the theme, and
// plain ones for the kinds it leaves out); then the custom styles whose ids nothing above takes.
std::string build_styles_part(const HighlightTheme* theme, bool highlighted,
                              const std::map<std::string, DocxCustomStyle, std::less<>>& custom_styles);
std::string_view stored_styles_part();
std::string_view stored_settings_part();
std::string_view stored_web_settings_part();
std::string_view stored_font_table_part();
std::string_view stored_theme_part();
std::string build_core_properties_part(const Metadata& meta, std::int64_t time);
std::string build_app_properties_part();
std::string build_custom_properties_part(const Metadata& meta);

// --- Numbering ---

std::uint32_t register_list_numbering(DocxContext& context, std::uint32_t abstract_id, const DocxAbstractNumbering& definition,
                                      std::int32_t start);
std::uint32_t register_ordered_list(DocxContext& context, const ListAttributes& attributes);
// The box states (0 empty, 1 ticked) of a task list, or nothing when some item is no task item.
std::optional<std::vector<std::uint8_t>> task_list_states(const std::vector<Blocks>& items);
std::string build_numbering_part(const std::vector<DocxNumInstance>& instances,
                                 const std::vector<DocxAbstractNumbering>& abstracts);

// --- Blocks ---

struct DocxStyleSet {
    std::string paragraph;
    std::string plain;
    std::optional<std::string> list_item;
};

struct NumberingRef {
    std::uint32_t num_id = 0;
    std::uint32_t level = 0;
    // The indentation of the block quotes the list stands in: the paragraph is indented that
    // much further than its level, as the quote's own paragraphs are.
    std::uint32_t quote_indent = 0;
};

void render_docx_block(const Block& block, XmlElement& parent, DocxContext& context,
                       const std::optional<std::string>& override_style);
void render_docx_nested_block(const Block& block, XmlElement& parent, DocxContext& context, const DocxStyleSet& styles);
XmlElement write_docx_paragraph(std::string_view style, const Inlines& inlines, DocxContext& context);
// A w:p with the paragraph properties of the style, numbering and justification, then the runs.
XmlElement styled_paragraph(std::optional<std::string_view> style, std::optional<NumberingRef> numbering,
                            std::optional<std::string_view> justification, const Inlines& inlines, DocxContext& context);
// The content of a Plain or Paragraph block; null for other blocks.
const Inlines* plain_or_paragraph_content(const Block& block);
XmlElement paragraph_properties(std::optional<std::string_view> style, std::optional<NumberingRef> numbering,
                                std::optional<std::string_view> justification);
std::string style_id_for_name(std::string_view name);
bool has_convertible_display_math(const Inlines& inlines);
bool write_paragraph_with_display_math(std::string_view style, std::optional<std::string_view> justification,
                                       const Inlines& inlines, DocxContext& context, XmlElement& parent);
void write_caption_block(const Block& block, XmlElement& parent, DocxContext& context, std::string_view style);
std::string blocks_plain_text(const Blocks& blocks);
std::pair<bool, std::uint32_t> start_bookmark(std::string_view identifier, XmlElement& parent, DocxContext& context);
void end_bookmark(std::pair<bool, std::uint32_t> bookmark, XmlElement& parent);
void close_section_bookmarks(XmlElement& parent, DocxContext& context, std::int32_t level);
std::string bookmark_name(std::string_view identifier);
std::string heading_style(std::int32_t level);
XmlElement empty_paragraph();
// Runs `render` with no block quote around it: a table cell or a figure's frame is a place of its
// own, whose lists are indented from its own edge.
void render_outside_quotes(DocxContext& context, const std::function<void()>& render);
// Puts an empty paragraph between two tables in a row: told of each child before it is rendered.
class TableSeparator {
public:
    void before(const Block& block, XmlElement& parent);

private:
    bool after_table_ = false;
};

// --- Tables, figures, lists, code ---

void render_docx_table(const Table& table, XmlElement& parent, DocxContext& context, bool indent, std::int32_t level);
void render_docx_figure(std::string_view identifier, const Caption& caption, const Blocks& blocks, XmlElement& parent,
                        DocxContext& context);
void render_ordered_list(const Block::OrderedList& list, XmlElement& parent, DocxContext& context, std::uint32_t level,
                         const std::optional<std::string>& item_style);
void render_bullet_list(const std::vector<Blocks>& items, XmlElement& parent, DocxContext& context, std::uint32_t level,
                        const std::optional<std::string>& item_style);
// The highlighted runs of code in the first of the classes that the highlighter knows, with
// break runs between lines; false (nothing written) when none is known.
bool append_highlighted_code(SyntaxRegistry* highlighter, const std::vector<SmallString>& classes, std::string_view code,
                             bool deleted, XmlElement& parent);
XmlElement render_docx_code_block(const std::vector<SmallString>& classes, std::string_view code,
                                  std::optional<NumberingRef> numbering, SyntaxRegistry* highlighter);

// --- Runs ---

struct RunStyle {
    std::optional<std::string> style;
    std::optional<std::string> vert_align;
    bool bold = false;
    bool italic = false;
    bool small_caps = false;
    bool strike = false;
    bool underline = false;
    bool east_asia = false;
    bool deleted = false;
};

void render_docx_inlines(const Inlines& inlines, const RunStyle& style, DocxContext& context, XmlElement& parent);
// The relationship id of an external link target ("rId" and its number), registered on first use.
std::string hyperlink_relationship(std::string_view url, DocxContext& context);
// Runs are written as markup at once, since nothing looks into them once made: into the
// parent's last child when that is markup already, else into a new one.
std::string& run_markup(XmlElement& parent);
// A run with the properties of `style` around `content` (markup).
void append_run(XmlElement& parent, const RunStyle& style, std::string_view content);
// A run of text (deleted text when the style says so).
void append_text_run(XmlElement& parent, const RunStyle& style, std::string_view text);
// The end of comment `number`'s range and the run that refers to the comment.
void close_comment(XmlElement& parent, std::uint32_t number, const RunStyle& style);
Inlines docx_meta_inlines(const MetaValue& value);
bool contains_east_asian(std::string_view text) noexcept;
// The Office Math markup of a formula, or nothing when it does not convert.
std::optional<std::string> render_docx_math(std::string_view tex, bool display);

// The value of the first attribute with the key.
std::optional<std::string_view> first_attribute(const std::vector<std::pair<SmallString, SmallString>>& attributes,
                                                std::string_view key);

// --- Images ---

std::optional<XmlElement> render_docx_image(const std::vector<std::pair<SmallString, SmallString>>& attributes,
                                            const Target& target, const Inlines& alt, DocxContext& context);
std::optional<double> dimension_attribute_pixels(const std::vector<std::pair<SmallString, SmallString>>& attributes,
                                                 std::string_view name);
// An extension made only of ASCII lower-case letters and digits (1 to 10 of them), else "bin".

// Runs fn one nesting level deeper (on a new stack segment when this one runs low); false
// without running it when the nesting limit is reached.
bool with_docx_nesting(DocxContext& context, const std::function<void()>& fn);

}  // namespace varne
