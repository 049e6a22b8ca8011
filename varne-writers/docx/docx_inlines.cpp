// DOCX runs: text runs with their properties, breaks, links, notes, comments, revisions, math,
// inline code and the placing of images.
#include <span>
#include <string>
#include <utility>

#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/utf8.h"
#include "varne-highlight/highlighter.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/docx/docx_internal.h"

namespace varne {

namespace {

// The renderers continue on a new stack segment once less than this remains.
constexpr std::size_t kDocxStackRedZone = 0x20000;
// Each new segment is 32 MiB against the 128 KiB that must remain, so one switch lasts for many
// levels of nesting.
constexpr std::size_t kDocxStackSegment = 32 * 1024 * 1024;

// Text gathered by render_inline_walk until it has to be written as a run. The whole buffer shares
// the one east_asia flag, since the font hint belongs to a run and not to single characters.
struct PendingText {
    std::string buffer;
    bool east_asia = false;
};

// Writes the gathered text with a copy of the style that carries the buffer's flag, then empties
// the buffer. An empty buffer writes no run, so it can be called before any node.
void flush_pending_text(PendingText& pending, const RunStyle& style, XmlElement& parent) {
    if (!pending.buffer.empty()) {
        RunStyle run = style;
        run.east_asia = pending.east_asia;
        append_text_run(parent, run, pending.buffer);
        pending.buffer.clear();
    }
    // The flag must fall back to false here: the walk adds a space straight after a flush and
    // relies on that space starting a run without the hint.
    pending.east_asia = false;
}

// Treats an empty value like a missing attribute. Only the first attribute with the key counts:
// with author="" followed by author="Ann" the result is still nothing.
std::optional<std::string> non_empty_attribute(const std::vector<std::pair<SmallString, SmallString>>& attributes,
                                               std::string_view key) {
    const std::optional<std::string_view> value = first_attribute(attributes, key);
    if (!value || value->empty()) return std::nullopt;
    return std::string(*value);
}

bool has_class(const Attr& attr, std::string_view name) {
    for (const SmallString& cls : attr.classes) {
        if (cls == name) return true;
    }
    return false;
}

// Builds the w:ins or w:del element that the caller fills with runs. It always has an author,
// "unknown" when none is given, while w:date is left out when there is no date.
XmlElement revision_element(std::string_view name, std::uint32_t id,
                            const std::vector<std::pair<SmallString, SmallString>>& attributes) {
    XmlElement element = xml_el(name, {{"w:id", u32_text(id)}});
    const std::optional<std::string> author = non_empty_attribute(attributes, "author");
    element.attributes.emplace_back("w:author", author.value_or("unknown"));
    if (const std::optional<std::string> date = non_empty_attribute(attributes, "date")) {
        element.attributes.emplace_back("w:date", *date);
    }
    return element;
}

// A start and an end that both lack an id fall back to the same "0" and so still find each other
// in open_comments.
std::string comment_id_attribute(const std::vector<std::pair<SmallString, SmallString>>& attributes) {
    return non_empty_attribute(attributes, "id").value_or("0");
}

// Tries the highlighter first; when that returns false nothing has been written, so the code can
// follow as one plain run. That run keeps the surrounding bold, italic and so on but swaps the
// character style for VerbatimChar. The East Asian flag is worked out here because code does not
// pass through PendingText.
void render_inline_code(const Inline::Code& code, const RunStyle& style, DocxContext& context, XmlElement& parent) {
    if (append_highlighted_code(context.highlighter.get(), code.attr->classes, code.text, style.deleted, parent)) return;
    RunStyle verbatim = style;
    verbatim.style = "VerbatimChar";
    verbatim.east_asia = contains_east_asian(code.text);
    append_text_run(parent, verbatim, code.text);
}

// The comment starts and ends among a note's content (its nested notes included), in document
// order. A start's own content is the comment's text and is not searched.
class CommentSpanCollector {
public:
    // The vector belongs to the caller, and what goes into it are pointers into the note's own
    // tree, so that tree must outlive their use.
    explicit CommentSpanCollector(std::vector<const Inline::Span*>& out) : out_(out) {}

    // blocks and inlines call each other for nested content, so both enter through the stack guard
    // and deep notes do not use up the stack.
    void blocks(const Blocks& list) {
        with_stack_guard([&] {
            for (const Block& item : list) block(item);
        });
    }

    void inlines(const Inlines& list) {
        with_stack_guard([&] {
            for (const Inline& item : list) {
                // This test comes before the general one for content, so that a marker's content
                // is passed over, that of an end too. Any other span falls through and is searched
                // like emphasis or a link.
                if (const auto* span = item.get_if<Inline::Span>();
                    span != nullptr && (has_class(*span->attr, "comment-start") || has_class(*span->attr, "comment-end"))) {
                    out_.push_back(span);
                } else if (const auto* note = item.get_if<Inline::Note>()) {
                    // A nested note gets no mark of its own, so its comments are gathered with
                    // those of the outer note.
                    blocks(note->blocks.get());
                } else if (const Inlines* content = item.content()) {
                    inlines(*content);
                }
            }
        });
    }

private:
    void caption(const Caption& c) {
        if (c.short_caption) inlines(*c.short_caption);
        blocks(c.blocks);
    }

    void rows(const std::vector<Row>& list) {
        for (const Row& row : list)
            for (const Cell& cell : row.cells) blocks(cell.blocks);
    }

    void block(const Block& item) {
        // Visits the parts in the order they are read. Block kinds without a branch add nothing.
        std::visit(
            [&](const auto& b) {
                using T = std::decay_t<decltype(b)>;
                if constexpr (std::is_same_v<T, Block::Plain> || std::is_same_v<T, Block::Paragraph> ||
                              std::is_same_v<T, Block::Header>) {
                    inlines(b.content);
                } else if constexpr (std::is_same_v<T, Block::LineBlock>) {
                    for (const Inlines& line : b.lines) inlines(line);
                } else if constexpr (std::is_same_v<T, Block::BlockQuote> || std::is_same_v<T, Block::Div>) {
                    blocks(b.blocks);
                } else if constexpr (std::is_same_v<T, Block::OrderedList> || std::is_same_v<T, Block::BulletList>) {
                    for (const Blocks& entry : b.items) blocks(entry);
                } else if constexpr (std::is_same_v<T, Block::DefinitionList>) {
                    for (const DefinitionItem& entry : b.items) {
                        inlines(entry.term);
                        for (const Blocks& definition : entry.definitions) blocks(definition);
                    }
                } else if constexpr (std::is_same_v<T, Block::Table>) {
                    // A table block may hold no table, and then there is nothing to search.
                    if (!b.table.has_value()) return;
                    const Table& table = *b.table;
                    caption(table.caption);
                    rows(table.head.rows);
                    for (const TableBody& body : table.bodies) {
                        rows(body.head_rows);
                        rows(body.body_rows);
                    }
                    rows(table.foot.rows);
                } else if constexpr (std::is_same_v<T, Block::Figure>) {
                    if (b.caption.has_value()) caption(*b.caption);
                    blocks(b.blocks);
                }
            },
            item.value);
    }

    std::vector<const Inline::Span*>& out_;
};

// Declared ahead because render_note_reference renders comment spans, while render_span can come
// back to notes through render_docx_inlines.
void render_span(const Inline::Span& span, const RunStyle& style, DocxContext& context, XmlElement& parent);

// A note met where no note can stand: its paragraphs' runs, and the plain text of its other
// blocks, one after the other between parentheses.
void render_note_in_place(const Inline::Note& note, const RunStyle& style, DocxContext& context,
                          XmlElement& parent) {
    // A note of two paragraphs "a" and "b" comes out as " (a b)". The leading space parts it from
    // the text before it.
    append_text_run(parent, style, " (");
    bool first = true;
    for (const Block& block : note.blocks.get()) {
        if (const Inlines* content = plain_or_paragraph_content(block)) {
            // exchange returns the old value, so the first piece gets no space and each later one
            // does. The flag is shared with the lambda below, which keeps the spacing right when
            // paragraphs and other blocks alternate.
            if (!std::exchange(first, false)) append_text_run(parent, style, " ");
            render_docx_inlines(*content, style, context, parent);
            continue;
        }
        // Wraps the single block as a span of one. Each piece of text it yields becomes a run in
        // the note's surrounding style, without formatting of its own.
        for_each_flat_text(std::span<const Block>(&block, 1), [&](std::string_view text) {
            if (!std::exchange(first, false)) append_text_run(parent, style, " ");
            append_text_run(parent, style, text);
        });
    }
    append_text_run(parent, style, ")");
}

// A note's reference mark. Comment ranges inside a footnote are refused by some consumers, so the
// comments of a note met in the running text are anchored at its mark: their starts before it,
// their ends after it. A note in a comment's text, or in another note, is written in place.
void render_note_reference(const Inline::Note& note, const RunStyle& style, DocxContext& context,
                           XmlElement& parent) {
    // Word processors refuse a note reference inside a note or a comment (the package does not
    // load): there the note's content is written in place, in parentheses.
    if (context.in_note || context.in_comment) {
        render_note_in_place(note, style, context, parent);
        return;
    }
    // Notes draw their ids from the counter that hyperlinks use too, so note ids can have gaps: a
    // note, a new link and a note take 9, 10 and 11 from a fresh context.
    const std::uint32_t id = saturating_next(context.next_relationship_id);
    std::vector<const Inline::Span*> comments;
    // Gathered before anything is written, because the starts go in front of the mark and the ends
    // behind it.
    CommentSpanCollector(comments).blocks(note.blocks.get());
    for (const Inline::Span* span : comments) {
        // Neither in_note nor in_comment is set at this point, so render_span opens the range in
        // full. The same spans are met again when the footnote itself is rendered, and there they
        // write nothing.
        if (has_class(*span->attr, "comment-start")) render_span(*span, style, context, parent);
    }
    // Only queues the note; the running text receives just the mark, and the id ties the two
    // together.
    context.notes.push_back({id, note.blocks.get()});
    RunStyle reference = style;
    // Replaces a character style from outside, such as Hyperlink, while bold and the other
    // properties stay.
    reference.style = "FootnoteReference";
    append_run(parent, reference, "<w:footnoteReference w:id=\"" + u32_text(id) + "\" />");
    for (const Inline::Span* span : comments) {
        // The collector takes only starts and ends, so whatever is not a start is an end. A span
        // with both classes counts as a start, here and in render_span.
        if (!has_class(*span->attr, "comment-start")) render_span(*span, style, context, parent);
    }
}

// The first matching class decides: comment marks, then insertion, then deletion. A span with both
// revision classes is written as an insertion, and the identifier and custom style are looked at
// only when none of these classes is present.
void render_span(const Inline::Span& span, const RunStyle& style, DocxContext& context, XmlElement& parent) {
    const Attr& attr = *span.attr;
    if (context.in_note && (has_class(attr, "comment-start") || has_class(attr, "comment-end"))) return;
    if (has_class(attr, "comment-start")) {
        // Comments do not nest: inside a comment the inner one's text stays in place.
        if (context.in_comment) {
            render_docx_inlines(span.content, style, context, parent);
            return;
        }
        // The document's id serves only to match starts with ends. What goes into the package is
        // the fresh number, so repeated ids or ids that are not numbers do no harm to the
        // references.
        const std::string given = comment_id_attribute(attr.attributes);
        const std::uint32_t number = saturating_next(context.next_comment_number);
        const std::string id = u32_text(number);
        // A second start with the same id takes over the entry. If two starts with id "5" get
        // numbers 0 and 1, an end with id "5" closes 1, and 0 stays in unclosed_comments to be
        // closed with its paragraph.
        context.open_comments[given] = number;
        context.unclosed_comments.insert(number);
        xml_add(parent, xml_el("w:commentRangeStart", {{"w:id", id}}));
        // The span's content is the comment's text, so it is stored for the comments part and not
        // written into the running text.
        context.comments.push_back({id, span.content, non_empty_attribute(attr.attributes, "author"),
                                    non_empty_attribute(attr.attributes, "date"),
                                    non_empty_attribute(attr.attributes, "initials")});
        return;
    }
    if (has_class(attr, "comment-end")) {
        // A start inside a comment's text opened no range, so its end has none to close.
        if (context.in_comment) return;
        const auto open = context.open_comments.find(comment_id_attribute(attr.attributes));
        // An end without its start would point at a comment that does not exist.
        if (open == context.open_comments.end()) return;
        context.unclosed_comments.erase(open->second);
        // The entry is erased last, since both calls before it still read the number through the
        // iterator.
        close_comment(parent, open->second, style);
        context.open_comments.erase(open);
        return;
    }
    if (has_class(attr, "insertion")) {
        XmlElement element = revision_element("w:ins", saturating_next(context.next_insertion_id), attr.attributes);
        // The content is rendered into the revision element, which joins the parent only once it
        // is complete.
        render_docx_inlines(span.content, style, context, element);
        xml_add(parent, std::move(element));
        return;
    }
    if (has_class(attr, "deletion")) {
        XmlElement element = revision_element("w:del", saturating_next(context.next_deletion_id), attr.attributes);
        RunStyle deleted = style;
        // The flag passes down with the style through all nested content, so that append_text_run
        // writes w:delText, the element WordprocessingML uses for text inside w:del.
        deleted.deleted = true;
        render_docx_inlines(span.content, deleted, context, element);
        xml_add(parent, std::move(element));
        return;
    }
    // Start and end must go to the same parent, around the content. The returned pair tells
    // end_bookmark whether a bookmark was started and with which id.
    const auto bookmark = start_bookmark(attr.identifier, parent, context);
    if (const std::optional<std::string> custom = non_empty_attribute(attr.attributes, "custom-style")) {
        // Registered as a character style (false) so that the styles part can define it. The run
        // keeps the name, and write_run_properties turns it into the id.
        register_custom_style(context, *custom, false);
        RunStyle styled = style;
        styled.style = *custom;
        render_docx_inlines(span.content, styled, context, parent);
    } else {
        render_docx_inlines(span.content, style, context, parent);
    }
    end_bookmark(bookmark, parent);
}

}  // namespace

// Links to the same address share one relationship. With the counter at 9, the first use of an
// address gives "rId9" and moves the counter to 10; a later use of that address gives "rId9"
// again.
std::string hyperlink_relationship(std::string_view url, DocxContext& context) {
    auto found = context.hyperlinks.find(url);
    if (found == context.hyperlinks.end()) {
        found = context.hyperlinks.emplace(std::string(url), saturating_next(context.next_relationship_id)).first;
    }
    return "rId" + u32_text(found->second);
}

namespace {

void render_link(const Inline::Link& link, const RunStyle& style, DocxContext& context, XmlElement& parent) {
    XmlElement hyperlink = xml_el("w:hyperlink");
    RunStyle linked = style;
    linked.style = "Hyperlink";
    // The old value is put back afterwards instead of false, so that leaving an inner link does
    // not clear the flag of the outer one. render_unloaded_image reads it.
    const bool outer = std::exchange(context.in_link, true);
    render_docx_inlines(link.content, linked, context, hyperlink);
    context.in_link = outer;
    const std::string_view url = link.target->url;
    if (url.starts_with('#')) {
        std::string name = bookmark_name(url.substr(1));
        // Remembered only when the bookmark's name differs from the identifier, so the link can be
        // turned back if no part has that bookmark. emplace keeps the first identifier recorded
        // for a name.
        if (name != url.substr(1)) context.link_anchors.emplace(name, url.substr(1));
        hyperlink.attributes.emplace_back("w:anchor", std::move(name));
    } else {
            hyperlink.attributes.emplace_back("r:id", hyperlink_relationship(url, context));
    }
    xml_add(parent, std::move(hyperlink));
}

// An image whose picture the writer cannot load (one on the web, a file it was not given): a link
// to the picture's address on its description, or on the address itself when it has none, so
// that the address stays. Inside a link, which cannot hold another, the description alone.
void render_unloaded_image(const Inline::Image& image, const RunStyle& style, DocxContext& context, XmlElement& parent) {
    if (context.in_link) {
        render_docx_inlines(image.content, style, context, parent);
        return;
    }
    // Works on a copy, so the address can stand in for a missing description without touching the
    // document. Going through render_link also sets in_link, so an unloaded image within the
    // description adds no second link.
    Inlines content = image.content;
    if (content.empty()) content.push_back(Inline::Text{image.target->url});
    render_link(Inline::Link{image.attr, std::move(content), image.target}, style, context, parent);
}

// Gathers neighbouring texts and spaces into as few runs as possible, splitting where the East
// Asian flag changes. "Hello", space, "world" becomes one run; "Hello", space, "世界" becomes the
// runs "Hello " and "世界". Any other node ends the gathering.
void render_inline_walk(const Inlines& inlines, const RunStyle& style, DocxContext& context, XmlElement& parent) {
    PendingText pending;
    for (std::size_t i = 0; i < inlines.size(); ++i) {
        const Inline& inline_ = inlines[i];
        if (inline_.is<Inline::Text>()) {
            std::string text;
            // Text nodes in a row are joined before the test, so one East Asian character among
            // them sets the flag for the whole stretch.
            while (i < inlines.size() && inlines[i].is<Inline::Text>()) {
                text += inlines[i].as<Inline::Text>().text.view();
                ++i;
            }
            // The inner loop stops one past the last text; the step back makes up for the outer
            // loop's own ++i, which would otherwise skip a node.
            --i;
            const bool east = contains_east_asian(text);
            if (!pending.buffer.empty() && pending.east_asia != east) flush_pending_text(pending, style, parent);
            if (pending.buffer.empty()) pending.east_asia = east;
            pending.buffer += text;
            continue;
        }
        if (inline_.is<Inline::Space>()) {
            // A space depends on what follows: it joins gathered text only when a text node comes
            // next.
            const Inline::Text* next = i + 1 < inlines.size() ? inlines[i + 1].get_if<Inline::Text>() : nullptr;
            if (next != nullptr) {
                const bool east = contains_east_asian(next->text);
                if (pending.buffer.empty()) {
                    // With nothing gathered, as at the start or after emphasis, the space becomes
                    // a run of its own.
                    append_text_run(parent, style, " ");
                } else if (!pending.east_asia) {
                    pending.buffer += ' ';
                } else if (!east) {
                    flush_pending_text(pending, style, parent);
                    // The space goes with the text that is not East Asian: "世界", space, "ok" gives
                    // the runs "世界" and " ok".
                    pending.buffer += ' ';
                } else {
                    flush_pending_text(pending, style, parent);
                    // Between two East Asian texts the space stands alone, in a run without the
                    // hint.
                    append_text_run(parent, style, " ");
                }
            } else {
                flush_pending_text(pending, style, parent);
                append_text_run(parent, style, " ");
            }
            continue;
        }
        // Gathered text must reach the parent before this node does, or the order of the content
        // would change.
        flush_pending_text(pending, style, parent);
        std::visit(
            [&](const auto& node) {
                using T = std::decay_t<decltype(node)>;
                if constexpr (std::is_same_v<T, Inline::Text> || std::is_same_v<T, Inline::Space>) {
                } else if constexpr (std::is_same_v<T, Inline::SoftBreak>) {
                    append_text_run(parent, style, " ");
                } else if constexpr (std::is_same_v<T, Inline::LineBreak>) {
                    append_run(parent, style, "<w:br />");
                } else if constexpr (std::is_same_v<T, Inline::Emphasis>) {
                    // Each format changes a copy, so it reaches the nested content but not the
                    // siblings after it. Properties add up: strong within emphasis gives both bold
                    // and italic.
                    RunStyle s = style;
                    s.italic = true;
                    render_docx_inlines(node.content, s, context, parent);
                } else if constexpr (std::is_same_v<T, Inline::Strong>) {
                    RunStyle s = style;
                    s.bold = true;
                    render_docx_inlines(node.content, s, context, parent);
                } else if constexpr (std::is_same_v<T, Inline::Underline>) {
                    RunStyle s = style;
                    s.underline = true;
                    render_docx_inlines(node.content, s, context, parent);
                } else if constexpr (std::is_same_v<T, Inline::Strikeout>) {
                    RunStyle s = style;
                    s.strike = true;
                    render_docx_inlines(node.content, s, context, parent);
                } else if constexpr (std::is_same_v<T, Inline::SmallCaps>) {
                    RunStyle s = style;
                    s.small_caps = true;
                    render_docx_inlines(node.content, s, context, parent);
                } else if constexpr (std::is_same_v<T, Inline::Superscript>) {
                    RunStyle s = style;
                    // There is one slot for vertical alignment, so when superscript and subscript
                    // are nested the innermost wins.
                    s.vert_align = "superscript";
                    render_docx_inlines(node.content, s, context, parent);
                } else if constexpr (std::is_same_v<T, Inline::Subscript>) {
                    RunStyle s = style;
                    s.vert_align = "subscript";
                    render_docx_inlines(node.content, s, context, parent);
                } else if constexpr (std::is_same_v<T, Inline::Quoted>) {
                    const bool single = node.kind == QuoteKind::Single;
                    // The marks are added as text nodes beside the content, so they merge with it:
                    // a quoted "hi" becomes one run, marks included, and not three.
                    Inlines quoted;
                    quoted.push_back(Inline::Text{single ? "\xE2\x80\x98" : "\xE2\x80\x9C"});
                    for (const Inline& child : node.content) quoted.push_back(child);
                    quoted.push_back(Inline::Text{single ? "\xE2\x80\x99" : "\xE2\x80\x9D"});
                    render_docx_inlines(quoted, style, context, parent);
                } else if constexpr (std::is_same_v<T, Inline::Citations>) {
                    render_docx_inlines(node.content, style, context, parent);
                } else if constexpr (std::is_same_v<T, Inline::Code>) {
                    render_inline_code(node, style, context, parent);
                } else if constexpr (std::is_same_v<T, Inline::Math>) {
                    const bool display = node.kind == MathKind::Display;
                    // Converted math goes into the parent outside any run, so the run style does
                    // not apply to it. Otherwise the TeX source stays readable as text, such as
                    // $x^2$.
                    if (std::optional<std::string> markup = render_docx_math(node.text, display)) {
                        push_xml_raw(parent, *markup);
                    } else {
                        const std::string_view fence = display ? "$$" : "$";
                        append_text_run(parent, style, std::string(fence) + node.text.str() + std::string(fence));
                    }
                } else if constexpr (std::is_same_v<T, Inline::Raw>) {
                    // Copied without escaping, so it has to be well-formed markup that fits at
                    // this place. Raw content in other formats is left out.
                    if (node.format == "openxml") push_xml_raw(parent, node.text);
                } else if constexpr (std::is_same_v<T, Inline::Link>) {
                    render_link(node, style, context, parent);
                } else if constexpr (std::is_same_v<T, Inline::Image>) {
                    if (std::optional<XmlElement> drawing =
                            render_docx_image(node.attr->attributes, *node.target, node.content, context)) {
                        std::string markup;
                        // The drawing is turned into text first, because append_run takes its
                        // content as markup.
                        write_xml_element(*drawing, markup);
                        append_run(parent, style, markup);
                    } else {
                        render_unloaded_image(node, style, context, parent);
                    }
                } else if constexpr (std::is_same_v<T, Inline::Note>) {
                    render_note_reference(node, style, context, parent);
                } else if constexpr (std::is_same_v<T, Inline::Span>) {
                    render_span(node, style, context, parent);
                }
            },
            inline_.value);
    }
    // Writes the text left over when the list ends with text.
    flush_pending_text(pending, style, parent);
}

}  // namespace

// The view points into the list passed in and is valid only as long as that list. An attribute
// with an empty value gives an empty view, unlike a missing one.
std::optional<std::string_view> first_attribute(const std::vector<std::pair<SmallString, SmallString>>& attributes,
                                                std::string_view key) {
    for (const auto& [name, value] : attributes) {
        if (name == key) return value.view();
    }
    return std::nullopt;
}

// The depth is kept in the context and not per call, so all nested content counts against the same
// limit.
bool with_docx_nesting(DocxContext& context, const std::function<void()>& fn) {
    return with_nesting_guard(context.depth, kDocxMaxNesting, kDocxStackRedZone, kDocxStackSegment, fn);
}

// Nested content comes back through here and not straight to render_inline_walk, which is what
// keeps the depth count and the stack check in force at every level.
void render_docx_inlines(const Inlines& inlines, const RunStyle& style, DocxContext& context, XmlElement& parent) {
    const bool done = with_docx_nesting(context, [&] { render_inline_walk(inlines, style, context, parent); });
    // Past the nesting limit the content is kept as its plain text.
    if (!done) {
        const SmallString text = stringify_inlines(inlines);
        if (!text.empty()) append_text_run(parent, style, text);
    }
}

// The start, the end and the reference must carry the same number, as this is how the format ties
// the range to its comment. The reference run follows the range's end.
void close_comment(XmlElement& parent, std::uint32_t number, const RunStyle& style) {
    const std::string id = u32_text(number);
    xml_add(parent, xml_el("w:commentRangeEnd", {{"w:id", id}}));
    RunStyle reference = style;
    reference.style = "CommentReference";
    append_run(parent, reference, "<w:commentReference w:id=\"" + id + "\" />");
}

// Runs in a row share one raw child. After an element such as a hyperlink a new one is begun, so
// the order is kept. The reference points into the parent's last child: finish writing through it
// before adding another child.
std::string& run_markup(XmlElement& parent) {
    if (!parent.children.empty()) {
        if (XmlNode::Raw* raw = parent.children.back().get_if<XmlNode::Raw>()) return raw->markup;
    }
    parent.children.emplace_back(XmlNode::Raw{});
    return parent.children.back().get_if<XmlNode::Raw>()->markup;
}

void write_run_properties(const RunStyle& style, std::string& out) {
    // Without properties no w:rPr is written at all. The deleted flag is not tested, since it
    // selects the text element and is not a run property.
    if (!style.style && !style.vert_align && !style.bold && !style.italic && !style.small_caps && !style.strike &&
        !style.underline && !style.east_asia) {
        return;
    }
    out += "<w:rPr>";
    if (style.style) {
        out += "<w:rStyle w:val=\"";
        // w:rStyle refers to a style by its id, while RunStyle holds the name.
        escape_xml_attribute(style_id_for_name(*style.style), out);
        out += "\" />";
    }
    // The hint decides the font for characters that East Asian and Western fonts share, such as
    // curly quotation marks. This line and those after it follow the order the schema sets for the
    // children of w:rPr, so a new property has to go in its proper place.
    if (style.east_asia) out += "<w:rFonts w:hint=\"eastAsia\" />";
    if (style.bold) out += "<w:b /><w:bCs />";
    if (style.italic) out += "<w:i /><w:iCs />";
    if (style.small_caps) out += "<w:smallCaps />";
    if (style.strike) out += "<w:strike />";
    if (style.underline) out += "<w:u w:val=\"single\" />";
    if (style.vert_align) {
        out += "<w:vertAlign w:val=\"";
        escape_xml_attribute(*style.vert_align, out);
        out += "\" />";
    }
    out += "</w:rPr>";
}

// The content goes in unescaped, so callers pass finished markup; plain text belongs in
// append_text_run.
void append_run(XmlElement& parent, const RunStyle& style, std::string_view content) {
    std::string& out = run_markup(parent);
    out += "<w:r>";
    write_run_properties(style, out);
    out += content;
    out += "</w:r>";
}

void append_text_run(XmlElement& parent, const RunStyle& style, std::string_view text) {
    std::string& out = run_markup(parent);
    out += "<w:r>";
    write_run_properties(style, out);
    // xml:space="preserve" keeps spaces at the edges of the text, which matters because the walk
    // writes runs like "Hello " or a single space.
    out += style.deleted ? "<w:delText xml:space=\"preserve\">" : "<w:t xml:space=\"preserve\">";
    escape_xml_text(text, out);
    out += style.deleted ? "</w:delText></w:r>" : "</w:t></w:r>";
}

// Lists are flattened by recursion: a list of "a" and a list of "b" and "c" gives "a, b, c". A
// value of a kind not handled here gives an empty result.
Inlines docx_meta_inlines(const MetaValue& value) {
    Inlines result;
    if (const auto* list = value.get_if<MetaValue::List>()) {
        for (const MetaValue& item : list->value) {
            Inlines part = docx_meta_inlines(item);
            // The separator depends on what has been gathered so far, so empty items at the front
            // leave no comma behind.
            if (!result.empty()) result.push_back(Inline::Text{", "});
            for (Inline& inline_ : part) result.push_back(std::move(inline_));
        }
    } else if (const auto* flag = value.get_if<MetaValue::Bool>()) {
        result.push_back(Inline::Text{flag->value ? "true" : "false"});
    } else if (const auto* text = value.get_if<MetaValue::Text>()) {
        result.push_back(Inline::Text{text->value});
    } else if (const auto* inlines = value.get_if<MetaValue::Inlines>()) {
        result = inlines->value;
    } else if (const auto* blocks = value.get_if<MetaValue::Blocks>()) {
        // Only a single plain block or paragraph can stand as inlines; several blocks, or one of
        // another kind, give an empty result.
        if (blocks->value.size() == 1) {
            if (const Inlines* content = plain_or_paragraph_content(blocks->value[0])) result = *content;
        }
    }
    return result;
}

// Decodes the UTF-8 by hand and stops at the first character within the ranges. For "世", the bytes
// E4 B8 96 give length 3 and the steps 0x4, 0x138 and 0x4E16, which lies in the first range.
bool contains_east_asian(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // Characters of one or two bytes lie below U+0800 and so below every range; they are
        // skipped without decoding. The length check keeps a sequence cut off at the end from
        // being read past the text.
        if (length >= 3 && i + length <= text.size()) {
            char32_t cp = length == 3 ? (c & 0x0F) : (c & 0x07);
            for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            if ((cp >= 0x4E00 && cp <= 0xA4CF) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE6F) ||
                (cp >= 0xFF00 && cp <= 0xFFEE) || (cp >= 0x20000 && cp <= 0x2A6DF) || (cp >= 0x2A700 && cp <= 0x2EBEF) ||
                (cp >= 0x2F800 && cp <= 0x2FA1F) || (cp >= 0x30000 && cp <= 0x3134A)) {
                return true;
            }
        }
        i += length;
    }
    return false;
}

}  // namespace varne
