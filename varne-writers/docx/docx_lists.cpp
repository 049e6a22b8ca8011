// DOCX lists (paragraphs that name a numbering instance and a level) and code blocks.
#include <string>

#include "varne-highlight/highlighter.h"
#include "varne-highlight/syntax_registry.h"
#include "varne-writers/docx/docx_internal.h"

namespace varne {

namespace {

// Levels past the deepest one the numbering defines are written at that level.
std::uint32_t clamp_level(std::uint32_t level) { return level > kDocxMaxListLevel ? kDocxMaxListLevel : level; }

// The first paragraph written for an item takes the list's own number and so shows the marker;
// later ones take kContinuationNumId, whose marker is blank, and line up under it. The call also
// sets item_started, so make it once for each paragraph that is really written, and only after
// deciding to write it.
NumberingRef take_numbering(std::uint32_t num_id, std::uint32_t level, bool& item_started, const DocxContext& context) {
    const NumberingRef numbering{item_started ? kContinuationNumId : num_id, clamp_level(level), context.quote_indent};
    item_started = true;
    return numbering;
}

// Gives an item that opens with a nested list a paragraph of its own, so the outer marker appears
// before the inner list begins. If the item has already written a numbered paragraph, nothing is
// added.
void write_empty_list_paragraph(std::uint32_t num_id, std::uint32_t level, bool& item_started, XmlElement& parent,
                                const DocxContext& context) {
    if (item_started) return;
    item_started = true;
    XmlElement paragraph = xml_el("w:p");
    xml_add(paragraph,
            paragraph_properties("Compact", NumberingRef{num_id, clamp_level(level), context.quote_indent}, std::nullopt));
    xml_add(parent, std::move(paragraph));
}

void write_numbered_paragraph(std::optional<std::string_view> style, const Inlines& content, NumberingRef numbering,
                              XmlElement& parent, DocxContext& context) {
    xml_add(parent, styled_paragraph(style, numbering, std::nullopt, content, context));
}

// Declared ahead because the walk below calls it for the children of quotes and Divs, and it calls
// the walk in turn.
void render_list_item_block(const Block& block, std::uint32_t num_id, std::uint32_t level, bool& item_started,
                            XmlElement& parent, DocxContext& context, const std::optional<std::string>& item_style);

// item_started is passed by reference through the whole recursion, so paragraphs inside quotes and
// Divs count as part of the same item and only the first of them carries the marker.
void render_list_item_walk(const Block& block, std::uint32_t num_id, std::uint32_t level, bool& item_started,
                           XmlElement& parent, DocxContext& context, const std::optional<std::string>& item_style) {
    const DocxStyleSet plain_set{"BodyText", "Compact", std::nullopt};
    std::visit(
        [&](const auto& node) {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, Block::Plain>) {
                // Returning before take_numbering leaves the marker unused, so the next block of
                // the item can still show it.
                if (node.content.empty() && !context.empty_paragraphs) return;
                write_numbered_paragraph("Compact", node.content, take_numbering(num_id, level, item_started, context), parent, context);
            } else if constexpr (std::is_same_v<T, Block::Paragraph>) {
                if (node.content.empty() && !context.empty_paragraphs) return;
                std::optional<std::string_view> style;
                // The view points into item_style, which the caller keeps alive for the whole
                // call.
                if (item_style) style = *item_style;
                write_numbered_paragraph(style, node.content, take_numbering(num_id, level, item_started, context), parent, context);
            } else if constexpr (std::is_same_v<T, Block::Header>) {
                write_numbered_paragraph(heading_style(node.level), node.content, take_numbering(num_id, level, item_started, context),
                                         parent, context);
            } else if constexpr (std::is_same_v<T, Block::CodeBlock>) {
                xml_add(parent, render_docx_code_block(node.attr->classes, node.text, take_numbering(num_id, level, item_started, context),
                                                       context.highlighter.get()));
            } else if constexpr (std::is_same_v<T, Block::BlockQuote>) {
                // A quote adds no list level: its paragraphs keep the item's num_id and level and
                // differ only by the BlockText style. Other children go back through the nesting
                // check.
                for (const Block& child : node.blocks) {
                    if (const Inlines* content = plain_or_paragraph_content(child)) {
                        if (content->empty() && !context.empty_paragraphs) continue;
                        write_numbered_paragraph("BlockText", *content, take_numbering(num_id, level, item_started, context), parent,
                                                 context);
                    } else {
                        render_list_item_block(child, num_id, level, item_started, parent, context, item_style);
                    }
                }
            } else if constexpr (std::is_same_v<T, Block::OrderedList>) {
                // The outer marker must be written before the nested list, or the inner items
                // would come first and the outer item would show no marker ahead of them.
                write_empty_list_paragraph(num_id, level, item_started, parent, context);
                // The level grows without a limit here and is clamped only when a paragraph or
                // table is written, so very deep lists keep nesting but share the deepest indent.
                render_ordered_list(node, parent, context, level + 1, item_style);
            } else if constexpr (std::is_same_v<T, Block::BulletList>) {
                write_empty_list_paragraph(num_id, level, item_started, parent, context);
                render_bullet_list(node.items, parent, context, level + 1, item_style);
            } else if constexpr (std::is_same_v<T, Block::Table>) {
                // A table takes no numbering, so item_started stays as it was: in an item that
                // opens with a table, the marker goes to the first numbered paragraph after it.
                render_outside_quotes(context, [&] {
                    render_docx_table(*node.table, parent, context, true, static_cast<std::int32_t>(clamp_level(level)));
                });
            } else if constexpr (std::is_same_v<T, Block::Div>) {
                // Only the first custom-style attribute counts, and an empty value is treated as
                // no style. A Div with a custom style is handed over whole to the nested block
                // renderer, outside the item's numbering. Without one the Div is transparent, and
                // its children are written as if they stood directly in the item.
                bool custom = false;
                for (const auto& [key, value] : node.attr->attributes) {
                    if (key == "custom-style") {
                        custom = !value.empty();
                        break;
                    }
                }
                if (custom) {
                    render_docx_nested_block(block, parent, context, plain_set);
                } else {
                    for (const Block& child : node.blocks) {
                        render_list_item_block(child, num_id, level, item_started, parent, context, item_style);
                    }
                }
            } else {
                render_docx_nested_block(block, parent, context, plain_set);
            }
        },
        block.value);
}

// Every block of an item enters through here, so each step of recursion passes with_docx_nesting.
// When that returns false, the block's text is kept as one plain paragraph with no style or
// numbering, and a block without text adds nothing.
void render_list_item_block(const Block& block, std::uint32_t num_id, std::uint32_t level, bool& item_started,
                            XmlElement& parent, DocxContext& context, const std::optional<std::string>& item_style) {
    const bool done = with_docx_nesting(
        context, [&] { render_list_item_walk(block, num_id, level, item_started, parent, context, item_style); });
    if (!done) {
        Blocks single;
        single.push_back(block);
        const std::string text = blocks_plain_text(single);
        if (!text.empty()) {
            XmlElement paragraph = xml_el("w:p");
            append_text_run(paragraph, RunStyle{}, text);
            xml_add(parent, std::move(paragraph));
        }
    }
}

// The items share one num_id, which makes the count run on from item to item, while the started
// flag is new for each item so that each gets its own marker. An item with no blocks writes
// nothing and uses up no number.
void render_items(const std::vector<Blocks>& items, std::uint32_t num_id, XmlElement& parent, DocxContext& context,
                  std::uint32_t level, const std::optional<std::string>& item_style) {
    for (const Blocks& item : items) {
        bool started = false;
        for (const Block& block : item) render_list_item_block(block, num_id, level, started, parent, context, item_style);
    }
}

}  // namespace

// Each list, nested ones included, registers its own instance, so its count starts afresh even
// when another list has the same format.
void render_ordered_list(const Block::OrderedList& list, XmlElement& parent, DocxContext& context, std::uint32_t level,
                         const std::optional<std::string>& item_style) {
    const std::uint32_t num_id = register_ordered_list(context, list.list_attributes);
    render_items(list.items, num_id, parent, context, level, item_style);
}

void render_bullet_list(const std::vector<Blocks>& items, XmlElement& parent, DocxContext& context, std::uint32_t level,
                        const std::optional<std::string>& item_style) {
    // task_list_states returns an engaged but empty vector when there are no items, so an empty
    // list is sent to the bullet branch explicitly.
    const std::optional<std::vector<std::uint8_t>> states = items.empty() ? std::nullopt : task_list_states(items);
    if (!states) {
        // Bullet lists share abstract numbering 991, which is stored only once, but each list
        // still gets a new instance.
        const std::uint32_t num_id = register_list_numbering(context, 991, DocxAbstractNumbering{991, DocxListKind::Bullet, 0, 0, 0}, 0);
        render_items(items, num_id, parent, context, level, item_style);
        return;
    }
    // In a task list the box is the list marker, so its state has to be chosen per item: state 0
    // uses abstract numbering 992 and state 1 uses 993, and each item registers its own instance.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::uint8_t state = (*states)[i];
        const std::uint32_t abstract_id = 992u + state;
        const std::uint32_t num_id =
            register_list_numbering(context, abstract_id, DocxAbstractNumbering{abstract_id, DocxListKind::Task, state, 0, 0}, 0);
        // The items are const, so the item is copied before its box is cut off. task_list_states
        // has already established that it has a first block, a Plain or Paragraph with at least
        // two inlines.
        Blocks item = items[i];
        Inlines* content = nullptr;
        if (auto* plain = item[0].get_if<Block::Plain>()) content = &plain->content;
        if (auto* para = item[0].get_if<Block::Paragraph>()) content = &para->content;
        if (content != nullptr) {
            Inlines rest;
            // Starts at 2 to leave out the box and the space after it, since the numbering now
            // draws the box.
            for (std::size_t k = 2; k < content->size(); ++k) rest.push_back(std::move((*content)[k]));
            *content = std::move(rest);
        }
        bool started = false;
        for (const Block& block : item) render_list_item_block(block, num_id, level, started, parent, context, item_style);
    }
}

// Returns false only before anything has been appended, so the caller can write the plain form
// into the same parent. The first supported class decides: if highlighting fails for it, later
// classes are not tried.
bool append_highlighted_code(SyntaxRegistry* highlighter, const std::vector<SmallString>& classes, std::string_view code,
                             bool deleted, XmlElement& parent) {
    if (highlighter == nullptr) return false;
    for (const SmallString& cls : classes) {
        if (!is_language_supported(*highlighter, cls)) continue;
        const std::optional<HighlightedLines> lines = highlight_code(*highlighter, cls, code);
        if (!lines) return false;
        for (std::size_t i = 0; i < lines->size(); ++i) {
            // Breaks go between lines, not after the last one: three lines give two breaks.
            if (i > 0) {
                append_run(parent, RunStyle{}, "<w:br />");
            }
            for (const HighlightToken& token : (*lines)[i]) {
                RunStyle style;
                // The same "Tok" suffix is used for the style ids that build_styles_part
                // generates; change both together.
                style.style = std::string(token_type_name(token.token_type)) + "Tok";
                style.deleted = deleted;
                append_text_run(parent, style, token.text);
            }
        }
        return true;
    }
    return false;
}

XmlElement render_docx_code_block(const std::vector<SmallString>& classes, std::string_view code,
                                  std::optional<NumberingRef> numbering, SyntaxRegistry* highlighter) {
    XmlElement paragraph = xml_el("w:p");
    xml_add(paragraph, paragraph_properties("SourceCode", numbering, std::nullopt));
    // One final line feed is dropped before highlighting; the plain form shows it as an empty last line.
    std::string_view text = code;
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (append_highlighted_code(highlighter, classes, text, false, paragraph)) return paragraph;
    RunStyle verbatim;
    verbatim.style = "VerbatimChar";
    std::size_t start = 0;
    // A start above zero means a line feed has been passed, which holds even when the first line
    // is empty. For "a\nb" the passes write "a", then a break and "b", and the loop ends when no
    // further line feed is found. Empty code makes one pass with empty text.
    while (true) {
        const std::size_t end = code.find('\n', start);
        if (start > 0) {
            append_run(paragraph, RunStyle{}, "<w:br />");
        }
        append_text_run(paragraph, verbatim, code.substr(start, end == std::string_view::npos ? code.npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return paragraph;
}

}  // namespace varne
