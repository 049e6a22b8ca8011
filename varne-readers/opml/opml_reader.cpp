// The OPML reader: head metadata, one header per outline at its nesting depth, outline texts
// read as HTML inline markup, notes read as Markdown.
#include <utility>

#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/html/html_convert.h"
#include "varne-readers/opml/opml_limits.h"
#include "varne-readers/opml/opml_reader.h"
#include "varne-readers/readers.h"

namespace varne {

namespace {

// Every note is read with the default set of "markdown" as an output format, not with the larger
// set an input specification "markdown" starts from (which adds latex_macros and
// shortcut_reference_links).
constexpr Extensions kNoteExtensions = [] {
    using enum Extension;
    return extensions_of({
        smart, strikeout, superscript, subscript, pipe_tables, footnotes, task_lists, tex_math_dollars,
        fenced_divs, bracketed_spans, raw_html, header_attributes, fenced_code_attributes,
        inline_code_attributes, link_attributes, definition_lists, grid_tables, multiline_tables,
        simple_tables, table_captions, line_blocks, fancy_lists, example_lists, startnum,
        yaml_metadata_block, varne_title_block, auto_identifiers, implicit_header_references,
        implicit_figures, raw_attribute, inline_notes, native_divs, native_spans, markdown_in_html_blocks,
        raw_tex, citations, table_attributes, blank_before_blockquote, blank_before_header,
        fenced_code_blocks, backtick_code_blocks, escaped_line_breaks, intraword_underscores,
        all_symbols_escapable, space_in_atx_header});
}();

// Null means the attribute is missing, which callers can tell from one that is present but empty.
// The pointer leads into the element, so it lasts only as long as the parsed document.
const std::string* attribute(const OpmlElement& e, std::string_view name) {
    auto it = e.attributes.find(name);
    return it == e.attributes.end() ? nullptr : &it->second;
}

const OpmlElement* first_child(const OpmlDocument& doc, const OpmlElement& e, std::string_view name) {
    for (std::uint32_t c : e.children) {
        if (doc.elements[c].name == name) return &doc.elements[c];
    }
    return nullptr;
}

// Searches the top-level elements and their direct children, so a head inside a root element is
// found as well as one that stands on its own. The root's name is not checked, and nothing deeper
// is searched.
const OpmlElement* find_part(const OpmlDocument& doc, std::string_view name) {
    for (std::uint32_t t : doc.top_level) {
        const OpmlElement& e = doc.elements[t];
        if (e.name == name) return &e;
        if (const OpmlElement* c = first_child(doc, e, name)) return c;
    }
    return nullptr;
}

// A missing head, a missing child and a child without character data all give empty inlines, so
// the caller can pass a null head. The text is not read as HTML.
Inlines child_text_inlines(const OpmlDocument& doc, const OpmlElement* head, std::string_view name) {
    const OpmlElement* child = head != nullptr ? first_child(doc, *head, name) : nullptr;
    const std::string* text = child != nullptr ? attribute(*child, "__text") : nullptr;
    return text != nullptr ? plain_text_inlines(*text) : Inlines{};
}

// Folds A to Z only; bytes outside ASCII have to match exactly.
bool equals_ascii_case_blind(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

Inlines outline_text(std::string_view text, bool raw_html) {
    const NormalizedText normalized = normalize_input_text(text);
    const HtmlNodes nodes = parse_html_tree(normalized.view());
    HtmlConvertState state;
    // Raw HTML in an outline text goes through only where the options allow raw HTML.
    state.keep_raw_html = raw_html;
    Inlines content;
    // The nodes share one state and add to one list, so the trimming and the pairing of quotes
    // below work on the text as a whole, not node by node.
    for (const HtmlNode& node : nodes) convert_html_inline_node(state, content, node);
    return smarten_inlines(trim_inline_spaces(std::move(content)));
}

// Appends the header and then the note's blocks for this one outline; read_opml visits the
// children. The one failure it passes on is an error from reading the note.
Status convert_outline(const OpmlElement& e, std::int32_t level, bool raw_html,
                       Blocks& out) {
    count_work(1);
    Inlines content;
    if (const std::string* text = attribute(e, "text")) content = outline_text(*text, raw_html);
    // The outline's text becomes the link's content, and a missing url gives an empty target. The
    // content then holds the link and is no longer empty, so a link outline with a note but no
    // text still gets its header.
    if (const std::string* type = attribute(e, "type"); type != nullptr && equals_ascii_case_blind(*type, "link")) {
        const std::string* url = attribute(e, "url");
        Inlines link;
        link.push_back(Inline::Link{Box<Attr>(Attr{}), std::move(content),
                                    Box<Target>(Target{SmallString(url != nullptr ? *url : std::string()), {}})});
        content = std::move(link);
    }
    // An outline with neither text nor note still gets a header, with empty content, so its place
    // in the hierarchy is kept.
    const std::string* note = attribute(e, "_note");
    // An outline with a note but no text holds what stands before the first heading of a
    // document: its note is read without an empty heading above it.
    if (!(content.empty() && note != nullptr)) out.push_back(Block::Header{level, Box<Attr>(Attr{}), std::move(content)});
    if (note != nullptr) {
        // Built fresh, so the caller's options do not reach the notes. Headings in a note keep the
        // levels the Markdown reader gave them; they are not moved below the outline's own level.
        ReaderOptions options;
        options.extensions = kNoteExtensions;
        options.markdown_family = true;
        Result<Document> read = read_markdown(*note, options);
        if (!read) return std::move(read).error();
        for (Block& b : std::move(read).value().blocks) out.push_back(std::move(b));
    }
    return Unit{};
}

}  // namespace

Result<Document> read_opml(std::string_view text, const ReaderOptions& options) {
    const OpmlDocument doc = parse_opml(text);
    const OpmlElement* head = find_part(doc, "head");
    const OpmlElement* body = find_part(doc, "body");

    Document out;
    // Title, date and author are set even when the head lacks them; they are then empty.
    out.meta.insert_or_assign(SmallString("title"), MetaValue(MetaValue::Inlines{child_text_inlines(doc, head, "title")}));
    out.meta.insert_or_assign(SmallString("date"),
                              MetaValue(MetaValue::Inlines{child_text_inlines(doc, head, "dateModified")}));
    // No ownerName leaves the list empty, while an ownerName without text adds one empty author.
    MetaValue::List authors;
    if (head != nullptr) {
        if (const OpmlElement* owner = first_child(doc, *head, "ownerName")) {
            const std::string* name = attribute(*owner, "__text");
            authors.value.emplace_back(MetaValue::Inlines{name != nullptr ? plain_text_inlines(*name) : Inlines{}});
        }
    }
    out.meta.insert_or_assign(SmallString("author"), MetaValue(std::move(authors)));
    if (body == nullptr) return out;

    // Outlines in document order with an explicit stack; outlines deeper than the cap join the
    // deepest level.
    const bool raw_html = options.extensions.has(Extension::raw_html);
    // The element pointers stay valid because the parsed document is const and its element list
    // does not change during the walk.
    struct Open {
        const OpmlElement* element;
        std::size_t next_child;
        std::int32_t level;
    };
    std::vector<Open> stack{{body, 0, 0}};
    while (!stack.empty()) {
        Open& top = stack.back();
        if (top.next_child == top.element->children.size()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before the child is pushed, so once the child's entry is popped the
        // walk goes on with the next sibling.
        const OpmlElement& child = doc.elements[top.element->children[top.next_child++]];
        // This also leaves out whatever lies below a child of another name.
        if (child.name != "outline") continue;
        // The body stands at level 0, so its direct outlines get level 1 and the outlines in those
        // level 2.
        const std::int32_t level = std::min(top.level + 1, kOpmlMaxOutlineLevel);
        if (Status s = convert_outline(child, level, raw_html, out.blocks); !s) return std::move(s).error();
        // The push may move the stack's storage and leave `top` dangling, so it has to come last,
        // after the level was taken from `top`.
        stack.push_back(Open{&child, 0, level});
    }
    return out;
}

}  // namespace varne
