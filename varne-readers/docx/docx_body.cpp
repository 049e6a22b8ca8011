// The body of a DOCX document and its paragraphs: the block containers (body, table cells,
// notes, content controls) and what each paragraph is by its style and properties: metadata,
// header, quotation, code line, caption, list item, picture, indented or ordinary paragraph.
#include <limits>

#include "varne-core/sha1.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-readers/docx/docx_limits.h"
#include "varne-readers/docx/docx_reader.h"

namespace varne {

namespace {

enum class ParagraphKind : std::uint8_t { None, Header, Quote, Code, Caption };

struct StyleKind {
    ParagraphKind kind = ParagraphKind::None;
    std::int32_t level = 0;
};

StyleKind kind_of_style_name(std::string_view compared) {
    if (auto level = docx_heading_level(compared)) return {ParagraphKind::Header, *level};
    if (compared == "quote" || compared == "block text" || compared == "block quote" || compared == "intense quote")
        return {ParagraphKind::Quote, 0};
    if (compared == "source code") return {ParagraphKind::Code, 0};
    if (compared == "caption" || compared == "image caption" || compared == "table caption")
        return {ParagraphKind::Caption, 0};
    return {};
}

// The letter of a Latin letter with a diacritic, as header identifiers fold it; 0 drops it.
char ascii_letter_of(char32_t c) {
    switch (c) {
        case 0x00D8: case 0x00F8: return 'o';
        case 0x0110: case 0x0111: return 'd';
        case 0x0126: case 0x0127: return 'h';
        case 0x0141: case 0x0142: return 'l';
        case 0x0166: case 0x0167: return 't';
        default: break;
    }
    std::string one;
    unicode::append_utf8(one, c);
    const SmallString folded = fold_to_ascii(one);
    return folded.empty() ? '\0' : folded.front();
}

// ASCII stays, Latin-1 and Latin Extended-A letters fold to their base letter, the rest goes.
std::string fold_heading_text(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        i += d.length;
        if (d.code_point < 0x80) {
            out += static_cast<char>(d.code_point);
        } else if (d.code_point >= 0xC0 && d.code_point <= 0x17E) {
            if (char letter = ascii_letter_of(d.code_point)) out += letter;
        }
    }
    return out;
}

std::int32_t paragraph_indent(const XmlDomElement* properties) {
    const XmlDomElement* ind = properties != nullptr ? docx_child(*properties, "ind") : nullptr;
    if (ind == nullptr) return 0;
    std::int64_t indent = docx_left_indent(properties).value_or(0);
    if (auto hanging = docx_attribute(*ind, "hanging"))
        if (auto value = parse_docx_int(*hanging)) indent -= *value;
    indent = std::clamp<std::int64_t>(indent, std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(indent);
}

Block plain_or_paragraph(bool compact, Inlines inlines) {
    if (compact) return Block::Plain{std::move(inlines)};
    return Block::Paragraph{std::move(inlines)};
}

// A caption paragraph: the picture paragraph or the table just before it takes it, or it waits
// for a following one.
void add_caption(DocxBlockBuilder& builder, Inlines inlines) {
    flush_docx_list(builder);
    flush_docx_quote(builder);
    flush_docx_code(builder);
    Blocks caption;
    caption.push_back(Block::Paragraph{std::move(inlines)});
    Block* last = builder.blocks.empty() ? nullptr : &builder.blocks.back();
    if (builder.caption_target == 1 && last != nullptr && last->is<Block::Paragraph>()) {
        Inlines content = std::move(last->as<Block::Paragraph>().content);
        Blocks figure;
        figure.push_back(Block::Plain{std::move(content)});
        *last = Block::Figure{Box<Attr>(), Box<Caption>(Caption{std::nullopt, std::move(caption)}), std::move(figure)};
        builder.caption_target = 0;  // a second caption does not replace this one
        return;
    }
    if (builder.caption_target == 3 && last != nullptr && last->is<Block::Figure>()) {
        *last->as<Block::Figure>().caption = Caption{std::nullopt, std::move(caption)};
        builder.caption_target = 0;
        return;
    }
    if (builder.caption_target == 2 && last != nullptr && last->is<Block::Table>()) {
        last->as<Block::Table>().table->caption = Caption{std::nullopt, std::move(caption)};
        builder.caption_target = 0;
        return;
    }
    flush_docx_caption(builder);
    builder.pending_caption = std::move(caption);
}

struct ListNumbering {
    std::int32_t num_id;
    std::int32_t level;
};

// The numbering of a paragraph, from its own properties or its style chain. numId 0 takes a
// paragraph out of any list, its style's included.
std::optional<ListNumbering> paragraph_numbering(const DocxReaderState& state, const XmlDomElement* properties,
                                                 const std::optional<std::string_view>& style_id) {
    const XmlDomElement* numbering = properties != nullptr ? docx_child(*properties, "numPr") : nullptr;
    std::optional<std::int32_t> num_id;
    std::optional<std::int32_t> level;
    if (numbering != nullptr) {
        const XmlDomElement* id = docx_child(*numbering, "numId");
        const XmlDomElement* ilvl = docx_child(*numbering, "ilvl");
        if (id != nullptr)
            if (auto v = docx_attribute(*id, "val")) num_id = parse_docx_int(*v);
        if (ilvl != nullptr)
            if (auto v = docx_attribute(*ilvl, "val")) level = parse_docx_int(*v);
    }
    if (num_id) {
        if (*num_id == 0) return std::nullopt;
        return ListNumbering{*num_id, level.value_or(0)};
    }
    if (!style_id) return std::nullopt;
    for (const DocxStyle* style : docx_style_chain(state, *style_id)) {
        if (!style->num_id) continue;
        if (*style->num_id == 0) return std::nullopt;
        return ListNumbering{*style->num_id, level ? *level : style->num_level.value_or(0)};
    }
    return std::nullopt;
}

std::optional<DocxListLevel> numbering_level(const DocxReaderState& state, ListNumbering numbering) {
    if (auto instance = state.numbering.find(numbering.num_id); instance != state.numbering.end())
        return instance->second.level(numbering.level);
    return std::nullopt;
}

// A numbered paragraph indented further than its level indents it stands in a block quote, as an
// indented paragraph outside lists does.
bool in_quoted_list(const DocxReaderState& state, const XmlDomElement* properties, ListNumbering numbering) {
    const std::optional<std::int32_t> own = docx_left_indent(properties);
    if (!own) return false;
    const std::optional<DocxListLevel> level = numbering_level(state, numbering);
    return level && level->left && *own > *level->left;
}

// An item of the list the paragraph numbers; `quoted` when that list stands in a block quote,
// which the paragraphs of the quote before and after it then share.
void add_list_item(DocxReaderState& state, DocxBlockBuilder& builder, ListNumbering numbering, Block block,
                   bool quoted) {
    flush_docx_caption(builder);
    if (!builder.list_items.empty() && builder.list_quoted != quoted) flush_docx_list(builder);
    if (!quoted) flush_docx_quote(builder);
    flush_docx_code(builder);
    builder.list_quoted = quoted;
    DocxListItem item{std::move(block), static_cast<std::uint32_t>(numbering.num_id), numbering.level, std::nullopt};
    const std::optional<DocxListLevel> found = numbering_level(state, numbering);
    const DocxListLevel* level = found ? &*found : nullptr;
    // A paragraph at a level without mark goes on the pending item before it.
    item.continuation = level != nullptr && level->blank && !builder.list_items.empty();
    // Task items (each may have a numbering of its own) make one list, their box in the text.
    if (level != nullptr && !level->box.empty()) {
        item.list_id = kDocxTaskListId;
        Inlines* content = nullptr;
        if (auto* plain = item.block.get_if<Block::Plain>()) content = &plain->content;
        if (auto* para = item.block.get_if<Block::Paragraph>()) content = &para->content;
        if (content != nullptr) {
            Inlines boxed;
            boxed.reserve(content->size() + 2);
            boxed.push_back(Inline::Text{SmallString(level->box)});
            boxed.push_back(Inline::Space{});
            for (Inline& inline_ : *content) boxed.push_back(std::move(inline_));
            *content = std::move(boxed);
        }
    }
    if (level != nullptr && level->style) {
        const std::pair key{numbering.num_id, numbering.level};
        std::int32_t number = level->start;
        if (auto counter = state.list_counters.find(key); counter != state.list_counters.end())
            number = counter->second == std::numeric_limits<std::int32_t>::max() ? counter->second : counter->second + 1;
        state.list_counters[key] = number;
        // Deeper levels of the same numbering start again.
        auto deeper = state.list_counters.upper_bound(key);
        while (deeper != state.list_counters.end() && deeper->first.first == numbering.num_id)
            deeper = state.list_counters.erase(deeper);
        item.list_attributes = ListAttributes{number, *level->style, level->delimiter};
    }
    builder.list_items.push_back(std::move(item));
    ++builder.list_items_added;
}

}  // namespace

std::vector<const DocxStyle*> docx_style_chain(const DocxReaderState& state, std::string_view style_id) {
    std::vector<const DocxStyle*> chain;
    std::optional<std::string_view> id = style_id;
    while (id && chain.size() < static_cast<std::size_t>(kDocxMaxStyleChain)) {
        auto found = state.styles.find(*id);
        if (found == state.styles.end()) break;
        chain.push_back(&found->second);
        id = found->second.based_on ? std::optional<std::string_view>(*found->second.based_on) : std::nullopt;
    }
    return chain;
}

DocxBodyConverter::DocxBodyConverter(DocxReaderState& state) : state_(state) {
    // List numbers count within one block sequence.
    saved_counters_ = std::move(state_.list_counters);
    state_.list_counters.clear();
}

void DocxBodyConverter::add(const XmlDomElement& child) {
    DocxReaderState& state = state_;
    DocxBlockBuilder& builder = builder_;
    const std::string_view name = docx_local_name(child.name);
    if (name == "p") {
        std::vector<const XmlDomElement*> outer = std::exchange(state.text_boxes, {});
        const std::uint64_t items = builder.list_items_added;
        convert_docx_paragraph(state, child, builder);
        const std::vector<const XmlDomElement*> boxes = std::exchange(state.text_boxes, std::move(outer));
        if (!boxes.empty()) add_text_boxes(boxes, builder.list_items_added > items);
    } else if (name == "bookmarkStart") {
        if (auto bookmark = docx_attribute(child, "name")) state.pending_bookmarks.emplace_back(*bookmark);
    } else if (name == "tbl") {
        state.pending_bookmarks.clear();
        state.in_front_matter = false;
        if (std::optional<Block> figure = convert_docx_figure_table(state, child)) {
            flush_docx_list(builder);
            flush_docx_quote(builder);
            flush_docx_code(builder);
            const bool captioned = builder.pending_caption.has_value();
            if (captioned) {
                *figure->as<Block::Figure>().caption = Caption{std::nullopt, std::move(*builder.pending_caption)};
                builder.pending_caption.reset();
            }
            builder.blocks.push_back(std::move(*figure));
            builder.caption_target = captioned ? 0 : 3;
            return;
        }
        std::optional<Block> block = convert_docx_table(state, child);
        if (!block) return;
        flush_docx_list(builder);
        flush_docx_quote(builder);
        flush_docx_code(builder);
        if (Block::Table* table = block->get_if<Block::Table>()) {
            const bool captioned = builder.pending_caption.has_value();
            if (captioned) {
                table->table->caption = Caption{std::nullopt, std::move(*builder.pending_caption)};
                builder.pending_caption.reset();
            }
            builder.blocks.push_back(std::move(*block));
            builder.caption_target = captioned ? 0 : 2;
        } else {
            flush_docx_caption(builder);
            add_docx_block(builder, std::move(*block));
        }
    } else if (name == "sdt") {
        if (const XmlDomElement* content = docx_child(child, "sdtContent"))
            for (Block& block : convert_docx_body(state, *content)) add_docx_block(builder, std::move(block));
    }
}

// The blocks of the text boxes follow the paragraph that holds them: in its list item when it
// became one, else after it and after the groups (quotation, code) it went into.
void DocxBodyConverter::add_text_boxes(std::span<const XmlDomElement* const> boxes, bool in_list_item) {
    // Like a note, a text box is no part of the title block around it.
    const bool front_matter = std::exchange(state_.in_front_matter, false);
    Blocks blocks;
    for (const XmlDomElement* box : boxes)
        for (Block& block : convert_docx_body(state_, *box)) blocks.push_back(std::move(block));
    // A bookmark left at the end of a box marks nothing outside it.
    state_.pending_bookmarks.clear();
    state_.in_front_matter = front_matter;
    if (in_list_item) {
        const std::uint32_t list_id = builder_.list_items.back().list_id;
        const std::int32_t level = builder_.list_items.back().level;
        for (Block& block : blocks)
            builder_.list_items.push_back(DocxListItem{std::move(block), list_id, level, std::nullopt, true});
        return;
    }
    for (Block& block : blocks) add_docx_block(builder_, std::move(block));
}

Blocks DocxBodyConverter::finish() && {
    Blocks blocks = finish_docx_blocks(std::move(builder_));
    state_.list_counters = std::move(saved_counters_);
    return blocks;
}

Blocks convert_docx_body(DocxReaderState& state, const XmlDomElement& container) {
    DocxBodyConverter converter(state);
    for (const XmlDomNode& node : container.children)
        if (const XmlDomElement* child = node.get_if<XmlDomElement>()) converter.add(*child);
    return std::move(converter).finish();
}

namespace {

// A bookmark name that stands for an identifier no bookmark name can hold (too long, or not
// starting with a letter): "X" and the last 39 hexadecimal digits of the identifier's SHA-1.
bool is_digest_bookmark(std::string_view name) {
    if (name.size() != 40 || name.front() != 'X') return false;
    return std::all_of(name.begin() + 1, name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The identifier made from a heading's text that the digest stands for, in either of the two
// forms identifiers are made in; none when it is neither.
std::optional<SmallString> digested_identifier(std::string_view digest, std::string_view text) {
    for (SmallString candidate : {make_gfm_identifier(text), make_auto_identifier(text)})
        if (sha1_hex(candidate.view()).substr(1) == digest.substr(1)) return candidate;
    return std::nullopt;
}

}  // namespace

void convert_docx_paragraph(DocxReaderState& state, const XmlDomElement& paragraph, DocxBlockBuilder& builder) {
    const XmlDomElement* properties = docx_child(paragraph, "pPr");
    std::optional<std::string_view> style_id;
    if (properties != nullptr)
        if (const XmlDomElement* style = docx_child(*properties, "pStyle")) style_id = docx_attribute(*style, "val");
    const DocxStyle* style = nullptr;
    if (style_id)
        if (auto found = state.styles.find(*style_id); found != state.styles.end()) style = &found->second;
    const SmallString style_name = style != nullptr ? style->name : SmallString();
    const std::string_view compared = style != nullptr ? std::string_view(style->compared_name) : std::string_view();
    const bool compact = compared == "compact";

    // The bookmarks that mark this paragraph: those just before it and those it starts itself.
    // Those before it and those that open it, ahead of its first run, name it; `naming` counts
    // them from the front.
    std::vector<std::string> bookmarks = std::move(state.pending_bookmarks);
    state.pending_bookmarks.clear();
    std::size_t naming = bookmarks.size();
    bool opening = true;
    for (const XmlDomNode& node : paragraph.children) {
        const XmlDomElement* child = node.get_if<XmlDomElement>();
        if (child == nullptr) continue;
        const std::string_view child_name = docx_local_name(child->name);
        if (child_name == "bookmarkStart") {
            if (auto bookmark = docx_attribute(*child, "name")) {
                bookmarks.emplace_back(*bookmark);
                if (opening) naming = bookmarks.size();
            }
        } else if (child_name != "pPr" && child_name != "bookmarkEnd") {
            opening = false;
        }
    }

    DocxInlineBuilder inline_builder;
    inline_builder.items = std::move(state.spare_pieces);
    convert_docx_run(state, paragraph, inline_builder, 0);
    Inlines inlines = finish_docx_inlines(std::move(inline_builder));
    state.spare_pieces = std::move(inline_builder.items);  // emptied, its storage kept

    if (state.in_front_matter) {
        const bool single = compared == "title" || compared == "subtitle" || compared == "date";
        // The heading over an abstract is part of the title block; the metadata has no place
        // for it.
        if (single || compared == "author" || compared == "abstract" || compared == "abstract title") {
            flush_docx_list(builder);
            flush_docx_quote(builder);
            flush_docx_code(builder);
            if (single) state.meta.insert_or_assign(SmallString(compared), MetaValue::Inlines{std::move(inlines)});
            else if (compared == "author") state.authors.push_back(std::move(inlines));
            else if (compared == "abstract") state.abstract.push_back(std::move(inlines));
            return;
        }
    }
    state.in_front_matter = false;

    StyleKind kind;
    if (style_id) {
        for (const DocxStyle* ancestor : docx_style_chain(state, *style_id)) {
            kind = kind_of_style_name(ancestor->compared_name);
            if (kind.kind != ParagraphKind::None) break;
        }
    }
    const bool custom_name = !style_name.empty() && !is_known_docx_style(compared);

    if (kind.kind == ParagraphKind::Header) {
        // A heading named by a bookmark of its own keeps that name, so that links to it stay as
        // they are; office suites' hidden bookmarks (named from "_") name nothing, and a digest
        // names it only as the identifier made from its text that it is the digest of. Without a
        // name the identifier is made from the heading's text. Links to the heading's other
        // bookmarks follow its identifier.
        std::string text(stringify_inlines(inlines).view());
        std::optional<SmallString> named;
        for (std::size_t i = naming; i-- > 0;) {
            const std::string_view bookmark = bookmarks[i];
            if (bookmark.empty() || bookmark.front() == '_') continue;
            named = is_digest_bookmark(bookmark) ? digested_identifier(bookmark, text) : identifier_of_name(bookmark);
            break;
        }
        if (!named) {
            if (state.ascii_identifiers) text = fold_heading_text(text);
            named = state.gfm_identifiers ? make_gfm_identifier(text) : make_auto_identifier(text);
        }
        const SmallString& base = *named;
        Attr attr;
        attr.identifier = unique_identifier(state.identifiers, base.view(), U'-');
        for (std::string& bookmark : bookmarks)
            if (bookmark != attr.identifier.view()) state.bookmark_targets.insert_or_assign(std::move(bookmark), attr.identifier.str());
        if (custom_name) {
            std::string cls(style_name.view());
            std::replace(cls.begin(), cls.end(), ' ', '-');
            attr.classes.emplace_back(cls);
        }
        add_docx_block(builder, Block::Header{kind.level, Box<Attr>(std::move(attr)), std::move(inlines)});
        return;
    }

    const bool custom = custom_name && state.styles_extension;
    if (!custom) {
        if (kind.kind == ParagraphKind::Quote) {
            // Numbered, it is a block quote inside a list item; numbered and indented past its
            // level, an item of a list inside the quote.
            if (auto numbering = paragraph_numbering(state, properties, style_id)) {
                if (in_quoted_list(state, properties, *numbering)) {
                    add_list_item(state, builder, *numbering, Block::Paragraph{std::move(inlines)}, true);
                    return;
                }
                Blocks quoted;
                quoted.push_back(Block::Paragraph{std::move(inlines)});
                add_list_item(state, builder, *numbering, Block::BlockQuote{std::move(quoted)}, false);
                return;
            }
            add_docx_quote_block(builder, Block::Paragraph{std::move(inlines)});
            return;
        }
        if (kind.kind == ParagraphKind::Code) {
            // Numbered, it is a code block inside a list item.
            if (auto numbering = paragraph_numbering(state, properties, style_id)) {
                add_list_item(state, builder, *numbering, Block::CodeBlock{Box<Attr>(), SmallString(docx_plain_text(paragraph))},
                              in_quoted_list(state, properties, *numbering));
                return;
            }
            flush_docx_caption(builder);
            flush_docx_list(builder);
            flush_docx_quote(builder);
            builder.code_lines.push_back(docx_plain_text(paragraph));
            return;
        }
        if (kind.kind == ParagraphKind::Caption && !inlines.empty()) {
            add_caption(builder, std::move(inlines));
            return;
        }
    }

    if (auto numbering = paragraph_numbering(state, properties, style_id)) {
        Block block = plain_or_paragraph(compact, std::move(inlines));
        if (custom) {
            Blocks content;
            content.push_back(std::move(block));
            block = Block::Div{Box<Attr>(custom_style_attr(style_name.view())), std::move(content)};
        }
        add_list_item(state, builder, *numbering, std::move(block), in_quoted_list(state, properties, *numbering));
        return;
    }

    if (inlines.empty()) {
        if (state.keep_empty_paragraphs) {
            add_docx_block(builder, Block::Paragraph{});
            return;
        }
        flush_docx_list(builder);
        flush_docx_quote(builder);
        flush_docx_code(builder);
        flush_docx_caption(builder);
        builder.caption_target = 0;
        return;
    }

    if (inlines.size() == 1 && inlines.front().is<Inline::Image>()) {
        flush_docx_list(builder);
        flush_docx_quote(builder);
        flush_docx_code(builder);
        if (builder.pending_caption) {
            Blocks caption = std::move(*builder.pending_caption);
            builder.pending_caption.reset();
            Blocks figure;
            figure.push_back(Block::Plain{std::move(inlines)});
            builder.blocks.push_back(
                Block::Figure{Box<Attr>(), Box<Caption>(Caption{std::nullopt, std::move(caption)}), std::move(figure)});
            builder.caption_target = 0;
        } else {
            builder.blocks.push_back(Block::Paragraph{std::move(inlines)});
            builder.caption_target = 1;
        }
        return;
    }

    const std::int32_t indent = paragraph_indent(properties);
    if (custom) {
        Block content = Block::Paragraph{};
        if (kind.kind == ParagraphKind::Code) {
            content = Block::CodeBlock{Box<Attr>(), SmallString(docx_plain_text(paragraph))};
        } else if (kind.kind == ParagraphKind::Quote || indent > 0) {
            Blocks quoted;
            quoted.push_back(Block::Paragraph{std::move(inlines)});
            content = Block::BlockQuote{std::move(quoted)};
        } else {
            content = Block::Paragraph{std::move(inlines)};
        }
        Blocks wrapped;
        wrapped.push_back(std::move(content));
        add_docx_block(builder, Block::Div{Box<Attr>(custom_style_attr(style_name.view())), std::move(wrapped)});
        return;
    }
    Block block = plain_or_paragraph(compact, std::move(inlines));
    if (indent > 0) add_docx_quote_block(builder, std::move(block));
    else add_docx_block(builder, std::move(block));
}

}  // namespace varne
