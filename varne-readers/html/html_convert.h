// The conversion of the HTML element tree into document blocks and inlines, shared by the
// readers built on HTML: the converter state, the element classes and the block, table, inline,
// text, link and code conversions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/extensions.h"
#include "varne-core/note_budget.h"
#include "varne-readers/heading_ids.h"
#include "varne-readers/html/html_tree.h"
#include "varne-readers/table_padding.h"

namespace varne {

// The one mutable value of a document's conversion, passed by reference through every step.
struct HtmlConvertState {
    Extensions extensions;
    // Header identifiers handed out so far, and the next number to try per base.
    HeadingIdRegistry identifiers;
    // End notes by identifier, converted before the body, each with its node count.
    struct Note {
        SharedBlocks blocks;
        std::uint64_t nodes = 0;
    };
    std::map<SmallString, Note, std::less<>> notes;
    // The nodes inserted by copying notes to their references, for the whole document.
    NoteCopyBudget note_budget;
    bool in_list_item = false;
    bool in_code = false;
    bool keep_raw_html = false;
    // What filling the short rows of MathML matrices may add beyond their own cells.
    TablePaddingAllowance table_padding{kTablePaddingAllowance};

    bool raw_html_allowed() const noexcept { return keep_raw_html || extensions.has(Extension::raw_html); }
};

// What a block list is converted for; decides whether loose text becomes paragraphs.
enum class HtmlContainer : std::uint8_t { Document = 0, ListItem = 1, Division = 2 };

struct HtmlBlockKind {
    enum class Kind : std::uint8_t {
        Paragraph, Heading, BulletList, OrderedList, BlockQuote, Pre, Rule, Division, DefinitionList, Table, Figure,
    };
    Kind kind;
    int level = 0;            // headings: 1 to 6
    bool sectioning = false;  // divisions: "aside", "header", "section"
};

struct HtmlInlineKind {
    enum class Kind : std::uint8_t {
        Emphasis, Strong, Strikeout, Underline, Superscript, Subscript, Quoted, LineBreak, Span, Bdo, ClassSpan,
        Code, Link, Image, Style, Script, Input,
    };
    Kind kind;
    std::string_view code_class;  // Code: "variable" for var, "sample" for samp, else empty
};

// --- Element classes ---

std::optional<HtmlBlockKind> html_block_kind(std::string_view name) noexcept;
// The further block-level names that are written back as raw HTML when that is allowed.
bool is_html_block_name(std::string_view name) noexcept;
std::optional<HtmlInlineKind> html_inline_kind(std::string_view name) noexcept;

// The element as source: start tag with every value as stored, its text content, end tag. The
// caller decides whether it may be written out as raw HTML.
SmallString render_html_element_source(const HtmlElement& element);
SmallString render_html_start_tag(const HtmlElement& element);
SmallString render_html_end_tag(std::string_view name);

// The trimmed value of a property in a CSS declaration text (ASCII case-blind name), or none.
std::optional<std::string_view> css_property_value(std::string_view declarations, std::string_view property);

// --- Attributes ---

// A signed 32-bit decimal number trimmed of white space, with an optional sign; none for anything else.
std::optional<std::int32_t> parse_html_int32(std::string_view text);

Attr html_attr(const HtmlAttributes& attributes, std::initializer_list<std::string_view> skip = {});
bool is_html_checkbox(const HtmlElement& element) noexcept;
bool is_html_small_caps(const HtmlAttributes& attributes) noexcept;
std::optional<MathKind> html_script_math_kind(const HtmlAttributes& attributes) noexcept;

// --- Blocks ---

Blocks convert_html_document(HtmlConvertState& state, const std::vector<const HtmlNode*>& nodes,
                             HtmlContainer container);
// The same for nodes the caller gives up: each is released once converted.
Blocks convert_html_document_releasing(HtmlConvertState& state, const std::vector<HtmlNode*>& nodes,
                                       HtmlContainer container);
Blocks convert_html_children(HtmlConvertState& state, const HtmlNodes& nodes, HtmlContainer container);

// --- Tables ---

Table convert_html_table(HtmlConvertState& state, const HtmlElement& table);
// The text and elements that stand among a table's rows and are no part of it (a stray word
// between rows, a paragraph before the first row), in document order. They read before the
// table, where a browser shows them.
std::vector<const HtmlNode*> html_table_misplaced_content(const HtmlElement& table);

// --- Inlines ---

void convert_html_inline_node(HtmlConvertState& state, Inlines& out, const HtmlNode& node);
Inlines convert_html_inline_children(HtmlConvertState& state, const HtmlElement& element);

// The TeX of a "math" element's MathML, empty when it gives none.
SmallString html_math_to_tex(const HtmlElement& math, TablePaddingAllowance& padding);

// --- Text ---

// Whether any of the TeX math extensions is on.
inline bool has_math(const Extensions& e) noexcept {
    return e.has(Extension::tex_math_dollars) || e.has(Extension::tex_math_single_backslash) ||
           e.has(Extension::tex_math_double_backslash);
}

// Space or SoftBreak.
inline bool is_space_like(const Inline& i) noexcept {
    return i.is<Inline::Space>() || i.is<Inline::SoftBreak>();
}

void convert_html_text(const HtmlConvertState& state, Inlines& out, std::string_view text);
void push_html_text(Inlines& out, std::string_view text);
void push_html_word(Inlines& out, std::string_view word);
void push_html_space(Inlines& out, bool line_feed);
void push_html_inline(Inlines& out, Inline inline_node);

// --- Links, images, code ---

void convert_html_anchor(HtmlConvertState& state, Inlines& out, const HtmlElement& anchor);
Inline build_html_link(const HtmlAttributes& attributes, Inlines content);
Inline convert_html_image(const HtmlAttributes& attributes);
SmallString escape_link_url(std::string_view url);
void convert_html_code_element(HtmlConvertState& state, Inlines& out, const HtmlElement& element,
                               std::string_view code_class);

}  // namespace varne
