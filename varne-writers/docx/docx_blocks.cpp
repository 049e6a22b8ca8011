// DOCX body: the document part with its title block, top-level and nested blocks, paragraph
// styles, display-math paragraphs, bookmarks, and the footnote and comment elements.
#include <zlib.h>

#include <charconv>
#include <string>

#include "varne-core/sha1.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/utf8.h"
#include "varne-core/zip/zip_writer.h"
#include "varne-writers/docx/docx_internal.h"

namespace varne {

namespace {

// The paragraph style a division names, noted for the styles part.
std::optional<std::string> custom_style_of(const Attr& attr, DocxContext& context) {
    // Turns the document's blocks into WordprocessingML elements and streams them as the body of
    // the document part. build_document_part writes the title block and then passes each block to
    // render_docx_block; nested content goes through render_docx_nested_block, which takes its
    // styles from a set instead of the running first-paragraph state. After each top-level block
    // the new elements move to DocxDocumentStream, which writes them or holds them back until
    // their links and comments are settled. DocxContext carries the shared state, such as bookmark
    // numbers, open sections and the quote indent. DocxDocumentStream::finish comes last, as it
    // writes the closing markup.
    for (const auto& [key, value] : attr.attributes) {
        if (key == "custom-style") {
            // An empty value counts as no style at all, so the division falls back to the "refs"
            // rule or to the style it inherits.
            if (value.empty()) return std::nullopt;
            // The name is registered as written. paragraph_properties later derives the id with
            // the same style_id_for_name, so the reference in a paragraph and the registered entry
            // agree.
            register_custom_style(context, value.view(), true);
            return value.str();
        }
    }
    return std::nullopt;
}

// All lines share one paragraph. The break run goes before every line but the first, so three
// lines get two breaks and none trails; an empty list still gives a paragraph with its properties.
XmlElement write_line_block(std::string_view style, const std::vector<Inlines>& lines, DocxContext& context) {
    XmlElement paragraph = xml_el("w:p");
    xml_add(paragraph, paragraph_properties(style, std::nullopt, std::nullopt));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            XmlElement& run = xml_add(paragraph, xml_el("w:r"));
            xml_add(run, xml_el("w:br"));
        }
        render_docx_inlines(lines[i], RunStyle{}, context, paragraph);
    }
    return paragraph;
}

// WordprocessingML has no element for a rule, so it is drawn as a VML rectangle inside a run, with
// o:hr marking the shape as a horizontal rule.
XmlElement horizontal_rule_paragraph() {
    XmlElement paragraph = xml_el("w:p");
    XmlElement& run = xml_add(paragraph, xml_el("w:r"));
    XmlElement& pict = xml_add(run, xml_el("w:pict"));
    xml_add(pict, xml_el("v:rect", {{"style", "width:0;height:1.5pt"}, {"o:hralign", "center"}, {"o:hrstd", "t"}, {"o:hr", "t"}}));
    return paragraph;
}

// Only these two kinds are trimmed; any other inline at an edge stops the trimming and is kept.
bool is_dropped_space(const Inline& inline_) { return inline_.is<Inline::Space>() || inline_.is<Inline::SoftBreak>(); }

// The pending inlines without leading and trailing spaces and soft breaks; empties `pending`.
Inlines take_trimmed(Inlines& pending) {
    std::size_t begin = 0;
    // For Space, Text, Space the two scans leave begin at 1 and end at 2, so just the text is
    // kept. If everything is space, begin reaches end and the result is empty, which the flush
    // functions take as "write no paragraph".
    std::size_t end = pending.size();
    while (begin < end && is_dropped_space(pending[begin])) ++begin;
    while (end > begin && is_dropped_space(pending[end - 1])) --end;
    Inlines rest;
    for (std::size_t i = begin; i < end; ++i) rest.push_back(std::move(pending[i]));
    // The loop above leaves moved-from elements behind. Replacing the list drops them, so that the
    // caller can go on collecting the text after a formula in the same list.
    pending = Inlines();
    return rest;
}

// The first paragraph after a heading, list, table, code block or display formula gets
// "FirstParagraph", and one that follows another paragraph gets "BodyText". It only reads the
// flag: whoever adds the paragraph must update after_paragraph afterwards.
std::string body_style(const DocxContext& context) { return context.after_paragraph ? "BodyText" : "FirstParagraph"; }

void flush_body_paragraph(Inlines& pending, XmlElement& parent, DocxContext& context) {
    const Inlines rest = take_trimmed(pending);
    if (rest.empty()) return;
    // The style is chosen before the flag is set below. In the other order every paragraph would
    // come out as "BodyText".
    xml_add(parent, write_docx_paragraph(body_style(context), rest, context));
    context.after_paragraph = true;
}

// The counterpart of flush_body_paragraph for a style fixed by the caller: it leaves
// after_paragraph alone and reports whether a paragraph was added.
bool flush_pending_paragraph(std::string_view style, std::optional<std::string_view> justification, Inlines& pending,
                             DocxContext& context, XmlElement& parent) {
    const Inlines rest = take_trimmed(pending);
    if (rest.empty()) return false;
    xml_add(parent, styled_paragraph(style, std::nullopt, justification, rest, context));
    return true;
}

// Callers take an empty result as "this inline is part of the running text", so inline formulas,
// and anything render_docx_math gives no markup for, stay where they stand.
std::optional<std::string> display_math_markup(const Inline& inline_) {
    const auto* math = inline_.get_if<Inline::Math>();
    if (math == nullptr || math->kind != MathKind::Display) return std::nullopt;
    return render_docx_math(math->text, true);
}

// Each convertible display formula gets a paragraph of its own and splits the text around it. With
// after_paragraph false at the start, "a", formula, "b" become "a" in FirstParagraph, the formula
// in BodyText and "b" in FirstParagraph again, because the formula clears the flag. Two formulas
// with only spaces between them get no paragraph in between, as the trimmed text is empty.
void write_top_paragraph_with_display_math(const Inlines& inlines, XmlElement& parent, DocxContext& context) {
    Inlines pending;
    for (const Inline& inline_ : inlines) {
        if (std::optional<std::string> markup = display_math_markup(inline_)) {
            flush_body_paragraph(pending, parent, context);
            XmlElement paragraph = xml_el("w:p");
            xml_add(paragraph, paragraph_properties(body_style(context), std::nullopt, std::nullopt));
            push_xml_raw(paragraph, *markup);
            xml_add(parent, std::move(paragraph));
            context.after_paragraph = false;
        } else {
            pending.push_back(inline_);
        }
    }
    flush_body_paragraph(pending, parent, context);
}

void write_definition_list(const Block::DefinitionList& list, XmlElement& parent, DocxContext& context) {
    // Blocks other than plain text and paragraphs go through the nested walk with this set, so
    // that line blocks and lists inside a definition also take the "Definition" style.
    const DocxStyleSet definition_set{"Definition", "Definition", "Definition"};
    for (const DefinitionItem& item : list.items) {
        if (!item.term.empty()) xml_add(parent, write_docx_paragraph("DefinitionTerm", item.term, context));
        for (const Blocks& definition : item.definitions) {
            for (const Block& block : definition) {
                if (const Inlines* content = plain_or_paragraph_content(block)) {
                    if (content->empty() && !context.empty_paragraphs) continue;
                    xml_add(parent, styled_paragraph("Definition", std::nullopt, std::nullopt, *content, context));
                } else {
                    render_docx_nested_block(block, parent, context, definition_set);
                }
            }
        }
    }
}

// Children of a container, with an empty paragraph between two tables in a row.
template <class Render>
void render_children(const Blocks& blocks, XmlElement& parent, Render&& render) {
    TableSeparator separator;
    for (const Block& block : blocks) {
        // This must run before the block is rendered: it appends the separating paragraph to the
        // parent, and the table has to land after it.
        separator.before(block, parent);
        render(block);
    }
}

const DocxStyleSet kBlockQuoteSet{"BlockText", "BlockText", "BlockText"};

// A block quote's children in the quote's styles. Lists have no style of the quote's that they
// could take (their numbering sets their indentation): their paragraphs are indented as far past
// their levels as the quote indents its own, so that the quote stays around them.
void render_quote(const Block::BlockQuote& quote, XmlElement& parent, DocxContext& context) {
    // The indent adds up over nested quotes: from 0 the outer quote sets kDocxQuoteIndent and an
    // inner one twice that. It is put back afterwards, or lists that follow the quote would be
    // indented as if they were still inside it.
    const std::uint32_t outer = context.quote_indent;
    context.quote_indent = outer + kDocxQuoteIndent;
    render_children(quote.blocks, parent,
                    [&](const Block& child) { render_docx_nested_block(child, parent, context, kBlockQuoteSet); });
    context.quote_indent = outer;
}

// The walk for blocks at the top level and in divisions there. Besides adding elements it keeps
// after_paragraph up to date, so a new block kind has to decide what the next paragraph's style
// should be. The override style comes from an enclosing division and replaces the choice between
// FirstParagraph and BodyText.
void render_block_walk(const Block& block, XmlElement& parent, DocxContext& context,
                       const std::optional<std::string>& override_style) {
    std::visit(
        [&](const auto& node) {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, Block::Plain> || std::is_same_v<T, Block::Paragraph>) {
                if (override_style) {
                    if (node.content.empty() && !context.empty_paragraphs) return;
                    xml_add(parent, write_docx_paragraph(*override_style, node.content, context));
                    context.after_paragraph = true;
                } else if (node.content.empty()) {
                    // Paragraphs without content are dropped unless the context asks for empty
                    // ones; a kept one holds only its properties, and counts as a paragraph for
                    // the style of the next.
                    if (!context.empty_paragraphs) return;
                    XmlElement paragraph = xml_el("w:p");
                    xml_add(paragraph, paragraph_properties(body_style(context), std::nullopt, std::nullopt));
                    xml_add(parent, std::move(paragraph));
                    context.after_paragraph = true;
                } else if (has_convertible_display_math(node.content)) {
                    write_top_paragraph_with_display_math(node.content, parent, context);
                } else {
                    xml_add(parent, write_docx_paragraph(body_style(context), node.content, context));
                    context.after_paragraph = true;
                }
            } else if constexpr (std::is_same_v<T, Block::LineBlock>) {
                xml_add(parent, write_line_block(override_style ? *override_style : body_style(context), node.lines, context));
                context.after_paragraph = true;
            } else if constexpr (std::is_same_v<T, Block::CodeBlock>) {
                // The bookmark's start and end are siblings of the code paragraph, not children of
                // it. That is why code that looks for neighbouring code blocks has to look past
                // bookmarks.
                const auto bookmark = start_bookmark(node.attr->identifier, parent, context);
                xml_add(parent, render_docx_code_block(node.attr->classes, node.text, std::nullopt, context.highlighter.get()));
                end_bookmark(bookmark, parent);
                context.after_paragraph = false;
            } else if constexpr (std::is_same_v<T, Block::Raw>) {
                // Raw content for other formats writes nothing. after_paragraph is left as it was,
                // so the next paragraph is styled as if the raw block were not there.
                if (node.format == "openxml") push_xml_raw(parent, node.text);
            } else if constexpr (std::is_same_v<T, Block::BlockQuote>) {
                render_quote(node, parent, context);
                context.after_paragraph = false;
            } else if constexpr (std::is_same_v<T, Block::OrderedList>) {
                render_ordered_list(node, parent, context, 0, override_style);
                context.after_paragraph = false;
            } else if constexpr (std::is_same_v<T, Block::BulletList>) {
                render_bullet_list(node.items, parent, context, 0, override_style);
                context.after_paragraph = false;
            } else if constexpr (std::is_same_v<T, Block::DefinitionList>) {
                write_definition_list(node, parent, context);
                context.after_paragraph = false;
            } else if constexpr (std::is_same_v<T, Block::Header>) {
                // Sections that this heading ends must be closed before its own bookmark starts.
                // With levels 1, 2 and 3 open, a level 2 heading closes 3 and 2 and leaves 1 open.
                // A heading without an identifier still closes sections but opens none.
                close_section_bookmarks(parent, context, node.level);
                if (!node.attr->identifier.empty()) {
                    const std::uint32_t id = context.next_bookmark_id++;
                    xml_add(parent, xml_el("w:bookmarkStart",
                                           {{"w:id", u32_text(id)}, {"w:name", bookmark_name(node.attr->identifier)}}));
                    // No end is written here: the bookmark covers the whole section and stays open
                    // until a heading of the same or a higher rank, or the end of the body, closes
                    // it.
                    context.open_section_bookmarks.emplace_back(node.level, id);
                }
                xml_add(parent, write_docx_paragraph(heading_style(node.level), node.content, context));
                context.after_paragraph = false;
            } else if constexpr (std::is_same_v<T, Block::HorizontalRule>) {
                xml_add(parent, horizontal_rule_paragraph());
                context.after_paragraph = false;
            } else if constexpr (std::is_same_v<T, Block::Table>) {
                render_docx_table(*node.table, parent, context, false, 0);
                context.after_paragraph = false;
            } else if constexpr (std::is_same_v<T, Block::Figure>) {
                render_docx_figure(node.attr->identifier, *node.caption, node.blocks, parent, context);
                context.after_paragraph = false;
            } else if constexpr (std::is_same_v<T, Block::Div>) {
                const auto bookmark = start_bookmark(node.attr->identifier, parent, context);
                // The order of the choices matters: the division's own custom style wins, then
                // "Bibliography" for the identifier "refs", then the style inherited from an outer
                // division.
                std::optional<std::string> child_override = custom_style_of(*node.attr, context);
                if (!child_override && node.attr->identifier == "refs") child_override = "Bibliography";
                if (!child_override) child_override = override_style;
                render_children(node.blocks, parent,
                                [&](const Block& child) { render_docx_block(child, parent, context, child_override); });
                end_bookmark(bookmark, parent);
            }
        },
        block.value);
}

// The walk for content inside quotes, definitions, captions and notes. Each style comes from the
// given set, so after_paragraph is neither read nor changed, and the paragraphs around the
// container are styled independently of what it holds.
void render_nested_walk(const Block& block, XmlElement& parent, DocxContext& context, const DocxStyleSet& styles) {
    std::visit(
        [&](const auto& node) {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, Block::Plain>) {
                if (node.content.empty() && !context.empty_paragraphs) return;
                xml_add(parent, write_docx_paragraph(styles.plain, node.content, context));
            } else if constexpr (std::is_same_v<T, Block::Paragraph>) {
                // A paragraph with a convertible display formula is split into several, which all
                // take the set's paragraph style; the text around the formula goes through the
                // same trimming as at the top level.
                if (has_convertible_display_math(node.content)) {
                    write_paragraph_with_display_math(styles.paragraph, std::nullopt, node.content, context, parent);
                } else if (!node.content.empty() || context.empty_paragraphs) {
                    xml_add(parent, write_docx_paragraph(styles.paragraph, node.content, context));
                }
            } else if constexpr (std::is_same_v<T, Block::LineBlock>) {
                xml_add(parent, write_line_block(styles.paragraph, node.lines, context));
            } else if constexpr (std::is_same_v<T, Block::CodeBlock>) {
                xml_add(parent, render_docx_code_block(node.attr->classes, node.text, std::nullopt, context.highlighter.get()));
            } else if constexpr (std::is_same_v<T, Block::Raw>) {
                if (node.format == "openxml") push_xml_raw(parent, node.text);
            } else if constexpr (std::is_same_v<T, Block::BlockQuote>) {
                render_quote(node, parent, context);
            } else if constexpr (std::is_same_v<T, Block::OrderedList>) {
                // The list style may be absent, as in the sets for captions and notes; the empty
                // optional is then handed on as it is.
                render_ordered_list(node, parent, context, 0, styles.list_item);
            } else if constexpr (std::is_same_v<T, Block::BulletList>) {
                render_bullet_list(node.items, parent, context, 0, styles.list_item);
            } else if constexpr (std::is_same_v<T, Block::DefinitionList>) {
                write_definition_list(node, parent, context);
            } else if constexpr (std::is_same_v<T, Block::Header>) {
                xml_add(parent, write_docx_paragraph(heading_style(node.level), node.content, context));
            } else if constexpr (std::is_same_v<T, Block::HorizontalRule>) {
                xml_add(parent, horizontal_rule_paragraph());
            } else if constexpr (std::is_same_v<T, Block::Table>) {
                // Table and figure content is rendered with a quote indent of 0, so that lists in
                // a cell do not add the indentation of a quote around the table.
                render_outside_quotes(context, [&] { render_docx_table(*node.table, parent, context, false, 0); });
            } else if constexpr (std::is_same_v<T, Block::Figure>) {
                render_outside_quotes(context, [&] {
                    render_docx_figure(node.attr->identifier, *node.caption, node.blocks, parent, context);
                });
            } else if constexpr (std::is_same_v<T, Block::Div>) {
                // The set is copied, so a custom style reaches the children of this division only.
                // A division without a style of its own passes the surrounding set on unchanged.
                DocxStyleSet set = styles;
                if (std::optional<std::string> custom = custom_style_of(*node.attr, context)) {
                    set = DocxStyleSet{*custom, *custom, *custom};
                } else if (node.attr->identifier == "refs") {
                    set = DocxStyleSet{"Bibliography", "Bibliography", "Bibliography"};
                }
                render_children(node.blocks, parent,
                                [&](const Block& child) { render_docx_nested_block(child, parent, context, set); });
            }
        },
        block.value);
}

// Past the nesting limit a block is kept as one paragraph of its plain text.
void write_flattened_block(const Block& block, XmlElement& parent) {
    // blocks_plain_text takes a list, so the block is copied into a list of one. As no context is
    // passed in, this fallback cannot add notes, bookmarks or numbering, and it does not descend
    // into the walks again.
    Blocks single;
    single.push_back(block);
    const std::string text = blocks_plain_text(single);
    if (text.empty()) return;
    XmlElement paragraph = xml_el("w:p");
    append_text_run(paragraph, RunStyle{}, text);
    xml_add(parent, std::move(paragraph));
}

// Each field is optional, and a missing key writes no paragraph. The fields come out in a fixed
// order whatever their order in the metadata. after_paragraph is not touched, so the title block
// does not affect the style of the first body paragraph.
void write_title_block(const Metadata& meta, XmlElement& body, DocxContext& context) {
    auto find = [&](std::string_view key) -> const MetaValue* {
        const auto found = meta.find(key);
        return found == meta.end() ? nullptr : &found->second;
    };
    if (const MetaValue* title = find("title")) xml_add(body, write_docx_paragraph("Title", docx_meta_inlines(*title), context));
    if (const MetaValue* subtitle = find("subtitle")) {
        xml_add(body, write_docx_paragraph("Subtitle", docx_meta_inlines(*subtitle), context));
    }
    if (const MetaValue* author = find("author")) {
        // A list of authors gives one paragraph per entry; any other value is written as a single
        // author.
        if (const auto* list = author->get_if<MetaValue::List>()) {
            for (const MetaValue& item : list->value) xml_add(body, write_docx_paragraph("Author", docx_meta_inlines(item), context));
        } else {
            xml_add(body, write_docx_paragraph("Author", docx_meta_inlines(*author), context));
        }
    }
    if (const MetaValue* date = find("date")) xml_add(body, write_docx_paragraph("Date", docx_meta_inlines(*date), context));
    if (const MetaValue* abstract = find("abstract")) {
        Inlines heading;
        heading.push_back(Inline::Text{"Abstract"});
        xml_add(body, write_docx_paragraph("AbstractTitle", heading, context));
        // An abstract given as blocks keeps its paragraphs apart, one "Abstract" paragraph for
        // each plain block or paragraph. Any other kind of value becomes one paragraph.
        if (const auto* blocks = abstract->get_if<MetaValue::Blocks>()) {
            for (const Block& block : blocks->value) {
                if (const Inlines* content = plain_or_paragraph_content(block)) {
                    xml_add(body, write_docx_paragraph("Abstract", *content, context));
                }
            }
        } else {
            xml_add(body, write_docx_paragraph("Abstract", docx_meta_inlines(*abstract), context));
        }
    }
}

}  // namespace

// Having no children is what tells a separator from a real paragraph: the spacing step after a
// bordered table passes over childless paragraphs. Giving this one properties would make it take
// part in that spacing.
XmlElement empty_paragraph() { return xml_el("w:p"); }

// Used for content whose lists must start from their own indentation again. The outer value comes
// back once the callback returns, so the rest of the quote keeps its indent.
void render_outside_quotes(DocxContext& context, const std::function<void()>& render) {
    const std::uint32_t outer = context.quote_indent;
    context.quote_indent = 0;
    render();
    context.quote_indent = outer;
}

// Word processors join tables that follow each other directly. For table, table, table this adds
// two empty paragraphs; for table, paragraph, table it adds none, as the paragraph resets the
// flag. It must be called for every block in order, not just for tables.
void TableSeparator::before(const Block& block, XmlElement& parent) {
    const bool table = block.is<Block::Table>();
    if (table && after_table_) xml_add(parent, empty_paragraph());
    after_table_ = table;
}

// The pointer refers into the block itself, so it is valid only as long as the block is; null
// means any other kind of block.
const Inlines* plain_or_paragraph_content(const Block& block) {
    if (const auto* plain = block.get_if<Block::Plain>()) return &plain->content;
    if (const auto* para = block.get_if<Block::Paragraph>()) return &para->content;
    return nullptr;
}

XmlElement styled_paragraph(std::optional<std::string_view> style, std::optional<NumberingRef> numbering,
                            std::optional<std::string_view> justification, const Inlines& inlines, DocxContext& context) {
    XmlElement paragraph = xml_el("w:p");
    // The properties go in before any run, since w:pPr has to be the first child of w:p.
    // space_after_table and is_plain_code_paragraph also look for it in that place only.
    xml_add(paragraph, paragraph_properties(style, numbering, justification));
    render_docx_inlines(inlines, RunStyle{}, context, paragraph);
    return paragraph;
}

// Levels outside 1 to 9 are clamped: 0 gives "Heading1" and 12 gives "Heading9". The clamping also
// ensures that the value is positive before the cast.
std::string heading_style(std::int32_t level) {
    if (level <= 1) return "Heading1";
    if (level >= 9) return "Heading9";
    return "Heading" + u32_text(static_cast<std::uint32_t>(level));
}

void register_custom_style(DocxContext& context, std::string_view name, bool paragraph) {
    std::string id = style_id_for_name(name);
    // The first registration of an id wins. "My Style" and "MyStyle" both have the id "MyStyle",
    // so the second adds nothing and the first name and kind are kept.
    if (context.custom_styles.find(id) == context.custom_styles.end()) {
        context.custom_styles.emplace(std::move(id), DocxCustomStyle{std::string(name), paragraph});
    }
}

std::string style_id_for_name(std::string_view name) {
    std::string id;
    id.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        const unicode::Decoded decoded = unicode::decode_utf8(name, i);
        // Whole code points are tested, so white space outside ASCII is dropped too, while all
        // other bytes are copied unchanged: "Body Text" becomes "BodyText". Case is kept.
        if (!unicode::is_white_space(decoded.code_point)) id.append(name.substr(i, decoded.length));
        i += decoded.length;
    }
    return id;
}

// The children are added in the order the schema sets for w:pPr: style, numbering, indentation,
// justification. A new property has to go in at its own place in that order, not simply at the
// end.
XmlElement paragraph_properties(std::optional<std::string_view> style, std::optional<NumberingRef> numbering,
                                std::optional<std::string_view> justification) {
    XmlElement properties = xml_el("w:pPr");
    // Callers may pass a display name or an id. An id has no white space, so the conversion leaves
    // it as it is.
    if (style) xml_add(properties, xml_val("w:pStyle", style_id_for_name(*style)));
    if (numbering) {
        XmlElement& num = xml_add(properties, xml_el("w:numPr"));
        xml_add(num, xml_val("w:ilvl", u32_text(numbering->level)));
        xml_add(num, xml_val("w:numId", u32_text(numbering->num_id)));
        if (numbering->quote_indent > 0) {
            // An indent on the paragraph takes the place of the one from its numbering level, so
            // the level's own indent must be included. If the level indents by 720 and the quotes
            // by 480, w:left is 1200. The sum is taken in 64 bits, so it cannot wrap round.
            const std::uint64_t left = std::uint64_t{docx_level_indent(numbering->level)} + numbering->quote_indent;
            xml_add(properties, xml_el("w:ind", {{"w:left", u32_text(left)}, {"w:hanging", u32_text(kDocxListHanging)}}));
        }
    }
    if (justification) xml_add(properties, xml_val("w:jc", *justification));
    return properties;
}

XmlElement write_docx_paragraph(std::string_view style, const Inlines& inlines, DocxContext& context) {
    return styled_paragraph(style, std::nullopt, std::nullopt, inlines, context);
}

// The test renders the formulas and throws the markup away, stopping at the first that converts.
// It therefore agrees with the functions that split the paragraph, which ask display_math_markup
// the same question.
bool has_convertible_display_math(const Inlines& inlines) {
    for (const Inline& inline_ : inlines) {
        if (display_math_markup(inline_)) return true;
    }
    return false;
}

// Unlike the top-level version, text and formulas share one fixed style and justification, and
// after_paragraph is not involved. The result tells whether any paragraph was added, which is
// false when the content is nothing but spaces.
bool write_paragraph_with_display_math(std::string_view style, std::optional<std::string_view> justification,
                                       const Inlines& inlines, DocxContext& context, XmlElement& parent) {
    bool wrote = false;
    Inlines pending;
    for (const Inline& inline_ : inlines) {
        if (std::optional<std::string> markup = display_math_markup(inline_)) {
            // The flush has to stand on the left of "||". With the operands swapped, a true
            // "wrote" would skip the call and the pending text would not be written at this point.
            wrote = flush_pending_paragraph(style, justification, pending, context, parent) || wrote;
            XmlElement paragraph = xml_el("w:p");
            xml_add(paragraph, paragraph_properties(style, std::nullopt, justification));
            push_xml_raw(paragraph, *markup);
            xml_add(parent, std::move(paragraph));
            wrote = true;
        } else {
            pending.push_back(inline_);
        }
    }
    return flush_pending_paragraph(style, justification, pending, context, parent) || wrote;
}

void write_caption_block(const Block& block, XmlElement& parent, DocxContext& context, std::string_view style) {
    if (const auto* plain = block.get_if<Block::Plain>()) {
        if (plain->content.empty() && !context.empty_paragraphs) return;
        xml_add(parent, write_docx_paragraph(style, plain->content, context));
        return;
    }
    // Plain text and paragraphs both take the caption's style. The list style is left empty, so
    // lists in a caption get no style name from here.
    const DocxStyleSet set{std::string(style), std::string(style), std::nullopt};
    render_docx_nested_block(block, parent, context, set);
}

std::string blocks_plain_text(const Blocks& blocks) {
    std::string text;
    // An explicit work list: captions and flattened blocks may nest deeply.
    std::vector<std::pair<const Blocks*, std::size_t>> stack{{&blocks, 0}};
    while (!stack.empty()) {
        auto& [list, index] = stack.back();
        if (index >= list->size()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before anything is pushed: emplace_back may move the stack's storage,
        // after which "list" and "index" no longer refer to anything. "block" stays valid because
        // it lives in the document.
        const Block& block = (*list)[index++];
        if (const Inlines* content = plain_or_paragraph_content(block)) {
            text += stringify_inlines(*content).view();
        } else if (const auto* header = block.get_if<Block::Header>()) {
            text += stringify_inlines(header->content).view();
        } else if (const auto* lines = block.get_if<Block::LineBlock>()) {
            for (const Inlines& line : lines->lines) text += stringify_inlines(line).view();
        } else if (const auto* quote = block.get_if<Block::BlockQuote>()) {
            // The inner list is read to its end before the outer one goes on, which keeps document
            // order: "a", a quote holding "b", then "c" give "abc", with nothing put between the
            // blocks.
            stack.emplace_back(&quote->blocks, 0);
        } else if (const auto* div = block.get_if<Block::Div>()) {
            stack.emplace_back(&div->blocks, 0);
        } else if (const auto* figure = block.get_if<Block::Figure>()) {
            stack.emplace_back(&figure->blocks, 0);
        }
    }
    return text;
}

// The flag tells whether a bookmark was started, so that no id has to be reserved to mean "none".
// Ids come from the same counter as the heading bookmarks, so the two never share one.
std::pair<bool, std::uint32_t> start_bookmark(std::string_view identifier, XmlElement& parent, DocxContext& context) {
    if (identifier.empty()) return {false, 0};
    const std::uint32_t id = context.next_bookmark_id++;
    xml_add(parent, xml_el("w:bookmarkStart", {{"w:id", u32_text(id)}, {"w:name", bookmark_name(identifier)}}));
    return {true, id};
}

// The end is matched to its start by id, so the pair from start_bookmark must be passed back
// unchanged; for an empty identifier nothing is written.
void end_bookmark(std::pair<bool, std::uint32_t> bookmark, XmlElement& parent) {
    if (bookmark.first) xml_add(parent, xml_el("w:bookmarkEnd", {{"w:id", u32_text(bookmark.second)}}));
}

void close_section_bookmarks(XmlElement& parent, DocxContext& context, std::int32_t level) {
    // Levels rise from the bottom of the stack to the top, because each heading closes all levels
    // at or below its rank before adding its own. Looking at the last entry is therefore enough.
    // INT32_MIN as the level closes everything.
    while (!context.open_section_bookmarks.empty() && context.open_section_bookmarks.back().first >= level) {
        xml_add(parent, xml_el("w:bookmarkEnd", {{"w:id", u32_text(context.open_section_bookmarks.back().second)}}));
        context.open_section_bookmarks.pop_back();
    }
}

std::string bookmark_name(std::string_view identifier) {
    std::size_t count = 0;
    std::size_t i = 0;
    bool alphabetic_first = false;
    while (i < identifier.size()) {
        const unicode::Decoded decoded = unicode::decode_utf8(identifier, i);
        const char32_t c = decoded.code_point;
        i += decoded.length;
        // Setting bit 0x20 folds an ASCII capital to its small letter, so one range check covers
        // both cases; 'A' (0x41) becomes 'a' (0x61). Other letters are left to the Unicode test.
        if (count == 0) alphabetic_first = (c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) || unicode::is_alphabetic(c);
        ++count;
    }
    // Word limits bookmark names to 40 characters and wants a letter first, so "intro" is kept
    // while "1st" gets a digest name. The length is counted in code points, not bytes.
    if (alphabetic_first && count <= 40) return std::string(identifier);
    // A SHA-1 digest has 40 hexadecimal digits; dropping the first and putting "X" in front gives
    // 40 characters again. collect_docx_bookmarks recognises digest names by just this length and
    // letter, so both must change together. The same identifier always gives the same name, so
    // links and targets meet.
    return "X" + sha1_hex(identifier).substr(1);
}

void render_docx_block(const Block& block, XmlElement& parent, DocxContext& context,
                       const std::optional<std::string>& override_style) {
    // Containers come back through this function or its nested counterpart for their children.
    // Calling a walk directly would bypass the nesting count that bounds the recursion.
    if (!with_docx_nesting(context, [&] { render_block_walk(block, parent, context, override_style); })) {
        write_flattened_block(block, parent);
    }
}

void render_docx_nested_block(const Block& block, XmlElement& parent, DocxContext& context, const DocxStyleSet& styles) {
    if (!with_docx_nesting(context, [&] { render_nested_walk(block, parent, context, styles); })) {
        write_flattened_block(block, parent);
    }
}

namespace {

// Only direct children are searched, and raw markup is not looked into. The pointer is good only
// until the parent's children change.
XmlElement* child_element(XmlElement& parent, std::string_view name) {
    for (XmlNode& node : parent.children) {
        if (XmlElement* element = node.get_if<XmlElement>(); element != nullptr && element->name == name) return element;
    }
    return nullptr;
}

// A table counts as bordered when its properties name the style "Table". A table inserted as raw
// markup is no element here, so it is never recognised.
bool is_bordered_table(XmlElement& element) {
    if (element.name != "w:tbl") return false;
    XmlElement* properties = child_element(element, "w:tblPr");
    XmlElement* style = properties != nullptr ? child_element(*properties, "w:tblStyle") : nullptr;
    if (style == nullptr) return false;
    for (const auto& [key, value] : style->attributes) {
        if (key == "w:val") return value == "Table";
    }
    return false;
}

// A table ends flush with the next paragraph; that paragraph gets the space a paragraph leaves
// after itself.
void space_after_table(XmlElement& paragraph) {
    if (paragraph.children.empty() || !paragraph.children.front().is<XmlElement>() ||
        paragraph.children.front().get_if<XmlElement>()->name != "w:pPr") {
        paragraph.children.insert(paragraph.children.begin(), XmlNode(xml_el("w:pPr")));
    }
    // The reference is taken after the possible insertion, which may move the children's storage.
    XmlElement& properties = *paragraph.children.front().get_if<XmlElement>();
    // Spacing that is already there is kept, so a second call on the same paragraph changes
    // nothing.
    if (child_element(properties, "w:spacing") != nullptr) return;
    // w:spacing goes after the style and numbering and before the justification.
    auto at = properties.children.begin();
    // Only the style, the numbering and nodes that are not elements are passed over. For a style
    // followed by w:jc the new element lands between the two; with neither style nor numbering it
    // comes first.
    while (at != properties.children.end()) {
        const XmlElement* element = at->get_if<XmlElement>();
        if (element != nullptr && element->name != "w:pStyle" && element->name != "w:numPr") break;
        ++at;
    }
    // The value is in twentieths of a point, so 180 is 9 points.
    properties.children.insert(at, XmlNode(xml_el("w:spacing", {{"w:before", "180"}})));
}

// A code paragraph outside lists: a whole code block, which readers would join with a code
// paragraph right after it.
bool is_plain_code_paragraph(const XmlNode& node) {
    const XmlElement* paragraph = node.get_if<XmlElement>();
    if (paragraph == nullptr || paragraph->name != "w:p" || paragraph->children.empty()) return false;
    const XmlElement* properties = paragraph->children.front().get_if<XmlElement>();
    if (properties == nullptr || properties->name != "w:pPr") return false;
    bool code = false;
    for (const XmlNode& child : properties->children) {
        const XmlElement* element = child.get_if<XmlElement>();
        if (element == nullptr) continue;
        // A numbered paragraph belongs to a list item, and that rules it out whatever its style,
        // so code blocks inside lists are not parted by this rule.
        if (element->name == "w:numPr") return false;
        if (element->name == "w:pStyle" && !element->attributes.empty()) code = element->attributes.front().second == "SourceCode";
    }
    return code;
}

bool is_bookmark(const XmlNode& node) {
    const XmlElement* element = node.get_if<XmlElement>();
    return element != nullptr && (element->name == "w:bookmarkStart" || element->name == "w:bookmarkEnd");
}

// Two code blocks in a row (bookmarks between them do not count) get an empty paragraph between
// them, so that they stay two.
void separate_code_blocks(std::vector<XmlNode>& children) {
    // The positions are collected first and the list is then rebuilt once, so that many code
    // blocks do not shift the children again and again. For code, bookmark end, bookmark start,
    // code the split is at index 3: the empty paragraph goes in right before the second code
    // block, and four children become five. A second run would add nothing, because the empty
    // paragraph is not code.
    std::vector<std::size_t> splits;
    bool after_code = false;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (is_bookmark(children[i])) continue;
        const bool code = is_plain_code_paragraph(children[i]);
        if (code && after_code) splits.push_back(i);
        after_code = code;
    }
    if (splits.empty()) return;
    std::vector<XmlNode> separated;
    separated.reserve(children.size() + splits.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (next < splits.size() && splits[next] == i) {
            separated.emplace_back(empty_paragraph());
            ++next;
        }
        separated.push_back(std::move(children[i]));
    }
    children = std::move(separated);
}

}  // namespace

namespace {

// Separates code blocks and spaces the paragraph after a bordered table among the children of
// every element below `root` and of `root` itself (the children of a paragraph are runs).
void finish_structure(XmlElement& root) {
    // A work list replaces recursion, so deeply nested tables or lists cannot exhaust the call
    // stack.
    std::vector<XmlElement*> work{&root};
    while (!work.empty()) {
        XmlElement* element = work.back();
        work.pop_back();
        std::vector<XmlNode>& children = element->children;
        // This may replace the whole child vector, so it has to happen before pointers to the
        // children go on the work list below. Paragraphs are left out because their children are
        // runs.
        if (element->name != "w:p") separate_code_blocks(children);
        // Writing the bound as i + 1 avoids the wrap-round that size() - 1 would have for an
        // element without children.
        for (std::size_t i = 0; i + 1 < children.size(); ++i) {
            XmlElement* table = children[i].get_if<XmlElement>();
            XmlElement* next = children[i + 1].get_if<XmlElement>();
            // Empty paragraphs after a table part it from another or end a cell: they keep their height.
            if (table != nullptr && next != nullptr && next->name == "w:p" && !next->children.empty() && is_bordered_table(*table)) {
                space_after_table(*next);
            }
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (XmlElement* child = it->get_if<XmlElement>()) work.push_back(child);
        }
    }
}

// The number of a comment start whose paragraph is known.
std::optional<std::uint32_t> comment_start_number(const XmlElement& element, const XmlElement* paragraph) {
    // A comment is closed inside the paragraph that holds its start, so a start outside any
    // paragraph cannot be handled and is passed over.
    if (element.name != "w:commentRangeStart" || paragraph == nullptr) return std::nullopt;
    for (const auto& [key, value] : element.attributes) {
        std::uint32_t number = 0;
        if (key == "w:id" && std::from_chars(value.data(), value.data() + value.size(), number).ec == std::errc()) {
            return number;
        }
    }
    return std::nullopt;
}

// The bookmark a link names when it may have to become a link to its identifier: a digest name
// that no part seen so far starts.
std::optional<std::string_view> unresolved_anchor(const XmlElement& hyperlink, const DocxContext& context) {
    for (const auto& [key, value] : hyperlink.attributes) {
        if (key != "w:anchor") continue;
        // Only names found in link_anchors can be redirected, as the map gives the identifier to
        // go back to. The returned view points into the link's attribute and must be copied to
        // outlive it.
        if (context.link_anchors.contains(value) && !context.bookmark_names.contains(value)) return value;
        return std::nullopt;
    }
    return std::nullopt;
}

// A link to a bookmark that no part starts keeps the identifier it was written with: it refers
// to it as an address instead of a bookmark.
void relink_missing_anchor(XmlElement& hyperlink, DocxContext& context) {
    for (auto it = hyperlink.attributes.begin(); it != hyperlink.attributes.end(); ++it) {
        if (it->first != "w:anchor") continue;
        const auto target = context.link_anchors.find(it->second);
        // The link stays as it is when its name is not a redirectable one or when the bookmark
        // does exist, so this decision is right only once every part's bookmarks are known.
        if (target == context.link_anchors.end() || context.bookmark_names.contains(it->second)) return;
        const std::string relationship = hyperlink_relationship("#" + target->second, context);
        // Erasing invalidates the iterator, so the function must return without going on with the
        // loop. The relationship's id then takes the place of the bookmark name.
        hyperlink.attributes.erase(it);
        hyperlink.attributes.emplace_back("r:id", relationship);
        return;
    }
}

using OpenComments = std::vector<std::pair<XmlElement*, std::uint32_t>>;

// What may still change in a part once the whole document is known.
struct PendingReferences {
    std::vector<std::string> anchors;     // links to bookmarks no part has started yet
    std::vector<std::uint32_t> comments;  // comments started and not ended yet
};

// Walks the links and comment starts below `root` (itself included) in document order. With
// `open` it turns each link to a bookmark that no part has into a link to its identifier and
// notes each comment still open with the paragraph that holds its start. With `pending` it
// changes nothing and notes what may still have to change there.
void visit_links_and_comments(XmlElement& root, DocxContext& context, OpenComments* open, PendingReferences* pending) {
    // Callers pass exactly one of "open" and "pending"; with "open" null, "pending" is used
    // without a check. Each entry pairs an element with the nearest paragraph around it, which is
    // null until the walk has passed one.
    std::vector<std::pair<XmlElement*, XmlElement*>> work{{&root, nullptr}};
    while (!work.empty()) {
        const auto [element, paragraph] = work.back();
        work.pop_back();
        if (element->name == "w:hyperlink" && !context.link_anchors.empty()) {
            if (open != nullptr) {
                relink_missing_anchor(*element, context);
            } else if (const std::optional<std::string_view> anchor = unresolved_anchor(*element, context)) {
                pending->anchors.emplace_back(*anchor);
            }
        }
        if (const std::optional<std::uint32_t> number = comment_start_number(*element, paragraph)) {
            if (open != nullptr) {
                // The number is erased when its start is found, so a comment is noted for closing
                // once even if its start should turn up again.
                if (context.unclosed_comments.erase(*number) != 0) open->emplace_back(paragraph, *number);
            } else if (context.unclosed_comments.contains(*number)) {
                pending->comments.push_back(*number);
            }
        }
        for (auto it = element->children.rbegin(); it != element->children.rend(); ++it) {
            // Children are pushed last to first, so that they are taken off in document order.
            // Those of a w:p get that paragraph as their holder; the others keep the one they are
            // already in.
            if (XmlElement* child = it->get_if<XmlElement>()) work.emplace_back(child, element->name == "w:p" ? element : paragraph);
        }
    }
}

// Later paragraphs first: what is appended to a paragraph moves only what lies inside it, which
// the walk met later.
void close_open_comments(const OpenComments& open) {
    for (auto it = open.rbegin(); it != open.rend(); ++it) close_comment(*it->first, it->second, RunStyle{});
}

// Raw markup is copied as it stands and must be well-formed already; only text nodes are escaped
// here.
void write_xml_node(const XmlNode& node, std::string& out) {
    if (const XmlElement* element = node.get_if<XmlElement>()) {
        write_xml_element(*element, out);
    } else if (const XmlNode::Raw* raw = node.get_if<XmlNode::Raw>()) {
        out += raw->markup;
    } else if (const XmlNode::Text* text = node.get_if<XmlNode::Text>()) {
        escape_xml_text(text->text, out);
    }
}

// Text is handed to the entry in pieces of about this size.
constexpr std::size_t kDocumentPiece = 256 * 1024;

}  // namespace

void collect_docx_bookmarks(const XmlElement& root, DocxContext& context) {
    // The names go into a set, so the order of the walk does not matter and the children can be
    // pushed as they come.
    std::vector<const XmlElement*> work{&root};
    while (!work.empty()) {
        const XmlElement* element = work.back();
        work.pop_back();
        if (element->name == "w:bookmarkStart") {
            for (const auto& [key, value] : element->attributes) {
                // Only links to digest names are redirected (see bookmark_name): other names
                // need not be known.
                if (key == "w:name" && value.size() == 40 && value.front() == 'X') context.bookmark_names.insert(value);
            }
        }
        for (const XmlNode& child : element->children) {
            if (const XmlElement* e = child.get_if<XmlElement>()) work.push_back(e);
        }
    }
}

// For a part that is held complete in memory. The structure is finished first because it moves
// nodes, which would invalidate the paragraph pointers noted in "open". The bookmarks of all parts
// must have been collected before this runs, or links to them would be turned into addresses.
void finish_docx_part(XmlElement& root, DocxContext& context) {
    finish_structure(root);
    OpenComments open;
    visit_links_and_comments(root, context, &open, nullptr);
    close_open_comments(open);
}

// The empty part is built once with a mark inside the body and then split there. The text before
// the mark is written at once, and the text after it is kept for finish. The stream holds a
// reference to the entry, which must outlive it.
DocxDocumentStream::DocxDocumentStream(ZipEntryStream& out) : out_(out) {
    XmlElement root = create_docx_part_root("w:document");
    XmlElement& body = xml_add(root, xml_el("w:body"));
    push_xml_raw(body, kDocxFrameMark);
    auto [prefix, suffix] = docx_part_frame(root);
    out_.append(prefix);
    suffix_ = std::move(suffix);
}

void DocxDocumentStream::take_body_children(XmlElement& body, DocxContext& context) {
    for (XmlNode& node : body.children) {
        // Two code blocks in a row (bookmarks between them do not count) get an empty paragraph
        // between them, so that they stay two.
        if (!is_bookmark(node)) {
            // The body arrives a few children at a time, so separate_code_blocks never sees
            // neighbours from two calls. after_code_ carries that knowledge across calls instead,
            // and bookmarks leave it unchanged.
            const bool code = is_plain_code_paragraph(node);
            if (code && after_code_) place(XmlNode(empty_paragraph()), context);
            after_code_ = code;
        }
        place(std::move(node), context);
    }
    // The moved-from children are dropped, so the caller can go on filling the same body element.
    body.children.clear();
}

void DocxDocumentStream::ParkedText::park(std::string_view text) {
    if (text.empty()) return;
    // compressBound gives the largest size the result can have. compress2 reads the room from
    // "size" and replaces it with the length really used.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), 1) != Z_OK) {
        throw std::bad_alloc();
    }
    // Kept at its size: the room the compression might have needed goes back.
    pieces_.emplace_back(text.size(), packed.substr(0, size));
}

// Pieces come out in the order they were parked, one at a time, so only one is unpacked in memory.
// A piece that does not unpack to exactly its stored length ends the writing with an exception.
void DocxDocumentStream::ParkedText::write_to(ZipEntryStream& out) const {
    std::string text;
    for (const auto& [size, packed] : pieces_) {
        text.resize(size);
        uLongf length = static_cast<uLongf>(size);
        if (uncompress(reinterpret_cast<Bytef*>(text.data()), &length, reinterpret_cast<const Bytef*>(packed.data()),
                       static_cast<uLong>(packed.size())) != Z_OK ||
            length != size) {
            throw std::bad_alloc();
        }
        out.append(text);
    }
}

void DocxDocumentStream::place(XmlNode node, DocxContext& context) {
    XmlElement* element = node.get_if<XmlElement>();
    // The flag still describes the previous child here, so it has to be tested before the line
    // below sets it for this one. Anything between the table and the paragraph, even a bookmark,
    // clears it and no space is added.
    if (after_bordered_table_ && element != nullptr && element->name == "w:p" && !element->children.empty()) {
        space_after_table(*element);
    }
    after_bordered_table_ = element != nullptr && is_bordered_table(*element);
    if (element != nullptr) {
        // This handles neighbours inside the child only; neighbouring children of the body are
        // covered by after_code_ and after_bordered_table_.
        finish_structure(*element);
        // The child's own bookmarks are collected before its links are examined, so that a link to
        // a bookmark within the same child does not make it wait.
        collect_docx_bookmarks(*element, context);
        PendingReferences pending;
        visit_links_and_comments(*element, context, nullptr, &pending);
        if (!pending.anchors.empty() || !pending.comments.empty()) {
            // It waits until they are settled, and the text after it waits behind it.
            hand_on_text();
            // The text gathered so far was handed on just before this, because it belongs ahead of
            // this child. Had the child been added first, that text would be parked behind it and
            // come out in the wrong place.
            held_.push_back({std::move(node), std::move(pending.anchors), std::move(pending.comments), {}});
            return;
        }
    }
    write_xml_node(node, text_);
    if (text_.size() >= kDocumentPiece) hand_on_text();
    // The child just written may have started a bookmark or been the place where a comment ended,
    // so the waiting children are checked again.
    release_settled(context);
}

// The text written so far goes to the entry, or behind the last child that waits.
void DocxDocumentStream::hand_on_text() {
    // With nothing waiting the text can go straight out. Otherwise it is parked in compressed form
    // behind the last waiting child, which keeps the document's order while limiting the memory
    // used.
    if (held_.empty()) {
        out_.append(text_);
    } else {
        held_.back().text_after.park(text_);
    }
    text_.clear();
}

// Children whose links have found their bookmarks and whose comments have ended are final: they
// go out, with the text after them, up to the first one that still waits.
void DocxDocumentStream::release_settled(const DocxContext& context) {
    // Only the first waiting child is considered: a later one may be settled already, but writing
    // it now would put it ahead of text that comes before it.
    while (!held_.empty()) {
        Waiting& first = held_.front();
        while (!first.anchors.empty() && context.bookmark_names.contains(first.anchors.back())) first.anchors.pop_back();
        // Settled entries are taken from the back until one is still open. That one alone is
        // reason enough to wait, and the next call resumes the check there.
        while (!first.comments.empty() && !context.unclosed_comments.contains(first.comments.back())) {
            first.comments.pop_back();
        }
        if (!first.anchors.empty() || !first.comments.empty()) return;
        std::string piece;
        write_xml_node(first.node, piece);
        out_.append(piece);
        first.text_after.write_to(out_);
        // This ends the life of the entry that "first" refers to, so the reference is taken anew
        // on each round.
        held_.pop_front();
    }
}

// By now the bookmarks of every other part must be in the context, since each link still without a
// target is turned into an address here. The call belongs after the last child has been placed,
// and only once, as it writes the part's closing markup.
void DocxDocumentStream::finish(DocxContext& context) {
    OpenComments open;
    for (Waiting& waiting : held_) {
        if (XmlElement* element = waiting.node.get_if<XmlElement>()) visit_links_and_comments(*element, context, &open, nullptr);
    }
    // Comments are closed only after all waiting children have been walked: closing appends to a
    // paragraph, which may move nodes that the walk still points to.
    close_open_comments(open);
    std::string piece;
    for (const Waiting& waiting : held_) {
        piece.clear();
        write_xml_node(waiting.node, piece);
        out_.append(piece);
        waiting.text_after.write_to(out_);
    }
    held_.clear();
    // What is left in text_ follows the last waiting child and its parked text, so it goes out
    // after them and before the closing markup.
    out_.append(text_);
    text_.clear();
    out_.append(suffix_);
}

void build_document_part(const Metadata& meta, const DocxBodyBlocks& blocks, DocxContext& context,
                         DocxDocumentStream& out) {
    // This element is only a landing place. It is emptied after each block, so at most one
    // top-level block is held as elements here, besides the children the stream keeps waiting.
    XmlElement body = xml_el("w:body");
    write_title_block(meta, body, context);
    out.take_body_children(body, context);
    TableSeparator separator;
    blocks([&](const Block& block) {
        // The separator remembers just a flag, not an element, so it still works after the
        // previous table has been handed to the stream.
        separator.before(block, body);
        render_docx_block(block, body, context, std::nullopt);
        out.take_body_children(body, context);
    });
    // INT32_MIN lies at or below every level, so all sections still open end here. That has to
    // come before the section properties, as w:sectPr must be the last child of the body.
    close_section_bookmarks(body, context, INT32_MIN);
    XmlElement& section = xml_add(body, xml_el("w:sectPr"));
    XmlElement& footnote_properties = xml_add(section, xml_el("w:footnotePr"));
    xml_add(footnote_properties, xml_val("w:numRestart", "eachSect"));
    out.take_body_children(body, context);
}

std::vector<XmlElement> build_comment_elements(DocxContext& context) {
    // The comments are taken out of the context first, so that the loop runs over a list of its
    // own while rendering their content goes on using the context.
    std::vector<DocxComment> comments = std::move(context.comments);
    context.comments.clear();
    std::vector<XmlElement> elements;
    elements.reserve(comments.size());
    for (const DocxComment& comment : comments) {
        XmlElement element = xml_el("w:comment", {{"w:id", comment.id}});
        // Author, date and initials are written only when known; a missing one leaves the
        // attribute out instead of writing it empty.
        if (comment.author) element.attributes.emplace_back("w:author", *comment.author);
        if (comment.date) element.attributes.emplace_back("w:date", *comment.date);
        if (comment.initials) element.attributes.emplace_back("w:initials", *comment.initials);
        XmlElement paragraph = xml_el("w:p");
        xml_add(paragraph, paragraph_properties("CommentText", std::nullopt, std::nullopt));
        XmlElement& run = xml_add(paragraph, xml_el("w:r"));
        XmlElement& properties = xml_add(run, xml_el("w:rPr"));
        xml_add(properties, xml_val("w:rStyle", "CommentReference"));
        xml_add(run, xml_el("w:annotationRef"));
        // The flag tells the inline rendering that it is inside a comment. The earlier value is
        // restored, not simply cleared, so the caller's state survives.
        const bool was_in_comment = context.in_comment;
        context.in_comment = true;
        render_docx_inlines(comment.content, RunStyle{}, context, paragraph);
        context.in_comment = was_in_comment;
        xml_add(element, std::move(paragraph));
        elements.push_back(std::move(element));
    }
    return elements;
}

// Builds the notes from index "from" on, so notes rendered by an earlier call need not be built
// again. Both flags end up false instead of being restored, so this is not meant to be called
// while a note or comment is being rendered.
std::vector<XmlElement> build_footnote_elements(DocxContext& context, std::size_t from) {
    std::vector<XmlElement> elements;
    const DocxStyleSet note_set{"FootnoteText", "FootnoteText", std::nullopt};
    context.in_note = true;
    context.in_comment = false;
    // The size is read again on every round: notes that are added while a note's content is
    // rendered are built in the same call.
    for (std::size_t index = from; index < context.notes.size(); ++index) {
        const std::uint32_t id = context.notes[index].id;
        // The blocks are copied because rendering them may add to context.notes, which can move
        // its storage and leave a reference pointing nowhere.
        const Blocks blocks = context.notes[index].blocks;
        XmlElement footnote = xml_el("w:footnote", {{"w:id", u32_text(id)}});
        XmlElement first = xml_el("w:p");
        xml_add(first, paragraph_properties("FootnoteText", std::nullopt, std::nullopt));
        RunStyle mark;
        mark.style = "FootnoteReference";
        append_run(first, mark, "<w:footnoteRef />");
        std::size_t rest = 0;
        // The note's mark shares a paragraph with the first block if that is plain text or a
        // paragraph, and "rest" then skips it. If the note begins with, say, a code block, the
        // mark stands alone in its paragraph and the code follows. An empty note still gets the
        // paragraph with the mark.
        if (!blocks.empty()) {
            if (const Inlines* content = plain_or_paragraph_content(blocks[0])) {
                append_text_run(first, RunStyle{}, " ");
                render_docx_inlines(*content, RunStyle{}, context, first);
                rest = 1;
            }
        }
        xml_add(footnote, std::move(first));
        for (std::size_t i = rest; i < blocks.size(); ++i) {
            const Block& block = blocks[i];
            // Display formulas are checked first, because plain_or_paragraph_content would accept
            // the same paragraph and write it in one piece.
            if (const auto* para = block.get_if<Block::Paragraph>(); para != nullptr && has_convertible_display_math(para->content)) {
                write_paragraph_with_display_math("FootnoteText", std::nullopt, para->content, context, footnote);
            } else if (const Inlines* content = plain_or_paragraph_content(block)) {
                if (content->empty() && !context.empty_paragraphs) continue;
                xml_add(footnote, styled_paragraph("FootnoteText", std::nullopt, std::nullopt, *content, context));
            } else {
                render_docx_nested_block(block, footnote, context, note_set);
            }
        }
        elements.push_back(std::move(footnote));
    }
    context.in_comment = false;
    context.in_note = false;
    return elements;
}

}  // namespace varne
