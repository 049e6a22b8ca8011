// HTML block rendering: the dispatch over the block kinds and every kind but tables and code
// blocks (html_tables.cpp, html_code.cpp).
#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "varne-core/text_utils.h"
#include "varne-writers/html/html_code.h"
#include "varne-writers/html/html_internal.h"
#include "varne-writers/html/html_tables.h"
#include "varne-writers/html/html_writer.h"

namespace varne {
namespace {

using html_detail::render_block_range;
using html_detail::render_inline_range;

constexpr std::string_view kBallotBox = "\xE2\x98\x90";         // U+2610
constexpr std::string_view kBallotBoxChecked = "\xE2\x98\x92";  // U+2612

// The inlines of a Plain or Paragraph block; null for other kinds.
const Inlines* plain_or_paragraph_inlines(const Block& block) {
    if (const auto* plain = block.get_if<Block::Plain>()) return &plain->content;
    if (const auto* paragraph = block.get_if<Block::Paragraph>()) return &paragraph->content;
    return nullptr;
}

// The inlines of an item's first block when the item is a task item: a Plain or Paragraph
// starting with a ballot box text and a space.
const Inlines* task_item_inlines(const Blocks& item) {
    // The checks run in this order so that `front()` and `[1]` are reached only when those
    // elements exist. The pointer handed back points into `item`, so it lives no longer than the
    // item does.
    if (item.empty()) return nullptr;
    const Inlines* content = plain_or_paragraph_inlines(item.front());
    if (content == nullptr || content->size() < 2 || !(*content)[1].is<Inline::Space>()) return nullptr;
    const auto* text = (*content)[0].get_if<Inline::Text>();
    // The whole text must equal the box. The inlines "☒", space, "done" make a task, while a
    // single text "☒done" followed by a space does not.
    if (text == nullptr || (text->text != kBallotBox && text->text != kBallotBoxChecked)) return nullptr;
    return content;
}

// `content` must be what task_item_inlines returned for this same `item`: the unchecked `as` on
// element 0 and the skipping of two inlines rely on its tests.
void render_task_item(HtmlRenderState& state, HtmlOutput& out, const Blocks& item, const Inlines& content) {
    const bool checked = content[0].as<Inline::Text>().text == kBallotBoxChecked;
    const std::string_view checkbox =
        checked ? "<label><input type=\"checkbox\" checked=\"\" />" : "<label><input type=\"checkbox\" />";
    // Drops the box character and the space after it, since the checkbox replaces both. With
    // exactly two inlines the rest is empty, and the label closes right after the input.
    const auto rest = std::span<const Inline>(content).subspan(2);
    // A Plain first block stays without a paragraph element. For a Paragraph the label goes inside
    // `<p>`, so that the item nests like one written by render_html_block.
    if (item.front().is<Block::Plain>()) {
        out += checkbox;
        render_inline_range(state, out, rest);
        out += "</label>";
    } else {
        out += "<p>";
        out += checkbox;
        render_inline_range(state, out, rest);
        out += "</label></p>";
    }
    // The first block is already written above, hence the start at 1. Later blocks stay outside
    // the label.
    for (std::size_t i = 1; i < item.size(); ++i) {
        out.push_back('\n');
        render_html_block(state, out, item[i]);
    }
}

// Writes the numbering in one of two ways. Start 3 in lower roman gives `start="3" type="i"` in
// general, but `style="list-style-type: lower-roman; counter-reset: list-item 2"` for EPUB 2. The
// items themselves come from render_html_list_items in both cases.
void render_ordered_list(HtmlRenderState& state, HtmlOutput& out, const Block::OrderedList& list) {
    out += "<ol";
    const ListAttributes& attributes = list.list_attributes;
    const bool epub2 = state.flavor == HtmlFlavor::Epub2;
    // XHTML 1.1 has no start attribute: EPUB 2 starts the list's counter in its style instead.
    if (attributes.start != 1 && !epub2) {
        out += " start=\"";
        out += std::to_string(attributes.start);
        out.push_back('"');
    }
    // An example list gets this class in addition to decimal numbering, which the switch below
    // gives it.
    if (attributes.style == ListNumberStyle::Example) out += " class=\"example\"";
    // Both views are set together or both stay empty, so the tests of `letter` below also stand
    // for `name`. Default leaves them empty, and no number style is written.
    std::string_view letter;
    std::string_view name;
    switch (attributes.style) {
        case ListNumberStyle::Default:
            break;
        case ListNumberStyle::Example:
        case ListNumberStyle::Decimal:
            letter = "1";
            name = "decimal";
            break;
        case ListNumberStyle::LowerRoman:
            letter = "i";
            name = "lower-roman";
            break;
        case ListNumberStyle::UpperRoman:
            letter = "I";
            name = "upper-roman";
            break;
        case ListNumberStyle::LowerAlpha:
            letter = "a";
            name = "lower-alpha";
            break;
        case ListNumberStyle::UpperAlpha:
            letter = "A";
            name = "upper-alpha";
            break;
    }
    if (epub2) {
        std::string style;
        if (!letter.empty()) {
            style = "list-style-type: ";
            style += name;
        }
        if (attributes.start != 1) {
            // The separator is needed only after a list style: a Default list starting at 5 gets
            // just `counter-reset: list-item 4`.
            if (!style.empty()) style += "; ";
            style += "counter-reset: list-item ";
            // Each item raises the counter before showing it, so the reset value is one below the
            // first number. Widening to 64 bits first keeps the subtraction from overflowing at
            // the lowest 32-bit start.
            style += std::to_string(std::int64_t{attributes.start} - 1);
        }
        if (!style.empty()) {
            out += " style=\"";
            out += style;
            out.push_back('"');
        }
    } else if (!letter.empty()) {
        out += " type=\"";
        out += letter;
        out.push_back('"');
    }
    out += ">\n";
    render_html_list_items(state, out, list.items);
    out += "\n</ol>";
}

// The `task-list` class describes the list as a whole, so one ordinary item is enough to withhold
// it. The checkboxes do not depend on it: render_html_list_items decides them item by item, and a
// mixed list still shows them on its task items.
void render_bullet_list(HtmlRenderState& state, HtmlOutput& out, const Block::BulletList& list) {
    // An empty list has no item to fail the test, so it is ruled out here and gets a plain `<ul>`.
    bool all_tasks = !list.items.empty();
    for (const Blocks& item : list.items) {
        if (task_item_inlines(item) == nullptr) {
            all_tasks = false;
            break;
        }
    }
    out += all_tasks ? "<ul class=\"task-list\">\n" : "<ul>\n";
    render_html_list_items(state, out, list.items);
    out += "\n</ul>";
}

// The `<dl>` tags are written outside the guarded part, so the element is opened and closed
// whichever way the content is produced.
void render_definition_list(HtmlRenderState& state, HtmlOutput& out, const Block::DefinitionList& list) {
    out += "<dl>";
    const bool rendered = with_html_stack_guard(state, [&] {
        for (const DefinitionItem& item : list.items) {
            out += "\n<dt>";
            render_html_inline_list(state, out, item.term);
            out += "</dt>";
            for (const Blocks& definition : item.definitions) {
                out += "\n<dd>\n";
                render_html_block_list(state, out, definition);
                out += "\n</dd>";
            }
        }
    });
    // When the guard reports false, the terms and definitions are written as flattened text
    // without `<dt>` and `<dd>`. The result of stringify_inlines is plain text, so it has to be
    // escaped here.
    if (!rendered) {
        for (const DefinitionItem& item : list.items) {
            out.brk();
            out.escaped(stringify_inlines(item.term), false, false);
            for (const Blocks& definition : item.definitions) {
                out.brk();
                html_detail::append_flat_blocks_text(out, definition);
            }
        }
    }
    out += "\n</dl>";
}

// Line breaks go between lines only: three lines get two `<br />`, and a block without lines gives
// an empty div.
void render_line_block(HtmlRenderState& state, HtmlOutput& out, const Block::LineBlock& block) {
    out += "<div class=\"line-block\">";
    const bool rendered = with_html_stack_guard(state, [&] {
        for (std::size_t i = 0; i < block.lines.size(); ++i) {
            if (i > 0) out += "<br />\n";
            render_html_inline_list(state, out, block.lines[i]);
        }
    });
    // The fallback keeps the division into lines and gives up only the inline markup, writing each
    // line as escaped text.
    if (!rendered) {
        for (std::size_t i = 0; i < block.lines.size(); ++i) {
            if (i > 0) out += "<br />\n";
            out.escaped(stringify_inlines(block.lines[i]), false, false);
        }
    }
    out += "</div>";
}

void render_header(HtmlRenderState& state, HtmlOutput& out, const Block::Header& header) {
    // The clamp also guarantees a single digit for the tag built below: level 0 gives `h1` and
    // level 9 gives `h6`.
    const std::int32_t level = header.level < 1 ? 1 : (header.level > 6 ? 6 : header.level);
    const char tag[3] = {'h', static_cast<char>('0' + level), '\0'};
    out.push_back('<');
    out += tag;
    // For EPUB 2 the pairs are cut down on a copy, as the header is const. write_html_attr then
    // filters them again by element, so an `align` pair that passes here is still left off a
    // heading.
    if (state.flavor == HtmlFlavor::Epub2) {
        Attr legacy;
        legacy.identifier = header.attr->identifier;
        legacy.classes = header.attr->classes;
        legacy.attributes = legacy_key_values(header.attr->attributes);
        write_html_attr(out, legacy, true, state.flavor);
    } else {
        write_html_attr(out, *header.attr, true, state.flavor);
    }
    out.push_back('>');
    render_html_inline_list(state, out, header.content);
    out += "</";
    out += tag;
    out.push_back('>');
}

// In EPUB 3 a div with the class `section` becomes a `<section>` element, and the class is dropped
// because the tag now says it: the classes `section` and `level2` give `<section class="level2">`.
// Only the class list is looked at, so a "class" pair with the value `section` neither triggers
// this nor is removed.
void render_div(HtmlRenderState& state, HtmlOutput& out, const Block::Div& div) {
    const Attr& attr = *div.attr;
    const bool section = state.flavor == HtmlFlavor::Epub3 &&
                         std::any_of(attr.classes.begin(), attr.classes.end(),
                                     [](const SmallString& name) { return name == "section"; });
    if (section) {
        Attr reduced;
        reduced.identifier = attr.identifier;
        reduced.classes = classes_without_section(attr.classes);
        reduced.attributes = attr.attributes;
        out += "<section";
        write_html_attr(out, reduced, false, state.flavor);
        out += ">\n";
        render_html_block_list(state, out, div.blocks);
        out += "\n</section>";
        return;
    }
    out += "<div";
    write_html_attr(out, attr, false, state.flavor);
    out += ">\n";
    render_html_block_list(state, out, div.blocks);
    out += "\n</div>";
}

// Whether the caption only repeats the alternative text of the figure's single image.
bool caption_repeats_alt_text(const Block::Figure& figure) {
    // Anything besides one image in one Plain block, such as a second image or text beside it,
    // counts as not repeated, so its caption stays exposed.
    if (figure.blocks.size() != 1) return false;
    const auto* plain = figure.blocks.front().get_if<Block::Plain>();
    if (plain == nullptr || plain->content.size() != 1) return false;
    const auto* image = plain->content.front().get_if<Inline::Image>();
    if (image == nullptr) return false;
    const Blocks& caption = figure.caption->blocks;
    if (caption.size() != 1) return false;
    const Inlines* caption_inlines = plain_or_paragraph_inlines(caption.front());
    // Both sides are compared as the strings stringify_inlines makes of them, not as inline trees.
    // An empty caption paragraph therefore matches an image with empty alternative text.
    return caption_inlines != nullptr &&
           stringify_inlines(*caption_inlines) == stringify_inlines(image->content);
}

// Continues an open class attribute with the Attr's own classes (and "class" pairs), then
// writes its identifier and other pairs: so an element whose markup fixes a class of its own
// still gets one class attribute.
void write_attr_after_class(HtmlOutput& out, const Attr& attr, HtmlFlavor flavor) {
    // The caller must have written an opening such as `class="float` with no closing quote. Each
    // name brings its own leading space, so the class `wide` continues it to `float wide`.
    for (const SmallString& name : attr.classes) {
        if (name.empty()) continue;
        out.push_back(' ');
        out.escaped(name, true, true);
    }
    write_html_class_pairs(out, attr.attributes, flavor);
    // The quote has to close before the next two calls, because they read the open tag back from
    // the output to see which names it already carries. Finding `class` there, and `id` once
    // written, they leave out pairs of those names.
    out.push_back('"');
    write_html_id(out, attr.identifier);
    write_html_key_values(out, attr.attributes, flavor);
}

// EPUB 2 gets nested divs with the classes `float` and `figcaption` in place of `<figure>` and
// `<figcaption>`. In both forms the caption follows the content, and its wrapper is left out when
// the caption has no blocks.
void render_figure(HtmlRenderState& state, HtmlOutput& out, const Block::Figure& figure) {
    const Blocks& caption = figure.caption->blocks;
    if (state.flavor == HtmlFlavor::Epub2) {
        out += "<div class=\"float";
        write_attr_after_class(out, *figure.attr, state.flavor);
        out += ">\n";
        render_html_block_list(state, out, figure.blocks);
        if (!caption.empty()) {
            out += "\n<div class=\"figcaption\">";
            render_html_block_list(state, out, caption);
            out += "</div>";
        }
        out += "\n</div>";
        return;
    }
    out += "<figure";
    write_html_attr(out, *figure.attr, false, state.flavor);
    out += ">\n";
    render_html_block_list(state, out, figure.blocks);
    if (!caption.empty()) {
        out += "\n<figcaption";
        // The image already offers the same words as its alternative text, so hiding the caption
        // keeps a screen reader from reading them twice. The caption stays visible on the page.
        if (caption_repeats_alt_text(figure)) out += " aria-hidden=\"true\"";
        out.push_back('>');
        render_html_block_list(state, out, caption);
        out += "</figcaption>";
    }
    out += "\n</figure>";
}

}  // namespace

// Removes each occurrence of `section` and keeps the other names in order. The result may be
// empty, in which case write_html_classes writes no class attribute.
std::vector<SmallString> classes_without_section(const std::vector<SmallString>& classes) {
    std::vector<SmallString> kept;
    kept.reserve(classes.size());
    for (const SmallString& name : classes) {
        if (name != "section") kept.push_back(name);
    }
    return kept;
}

// Keeps order and repeated keys, as merging repeated styles and dropping other repeats is left to
// the attribute writer. `width` and `height` are not among the names kept.
HtmlKeyValues legacy_key_values(const HtmlKeyValues& pairs) {
    HtmlKeyValues kept;
    for (const auto& pair : pairs) {
        if (is_epub2_attribute_name(pair.first)) kept.push_back(pair);
    }
    return kept;
}

// Serves ordered and bullet lists alike, so task items get a checkbox in both. The caller writes
// the list tags and the newlines next to them; here newlines go only between items.
void render_html_list_items(HtmlRenderState& state, HtmlOutput& out, const std::vector<Blocks>& items) {
    const bool rendered = with_html_stack_guard(state, [&] {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out.push_back('\n');
            out += "<li>";
            // EPUB 2 content documents have no form controls: there the ballot box stays text.
            const Inlines* task = state.flavor == HtmlFlavor::Epub2 ? nullptr : task_item_inlines(items[i]);
            if (task != nullptr) {
                render_task_item(state, out, items[i], *task);
            } else {
                render_html_block_list(state, out, items[i]);
            }
            out += "</li>";
        }
    });
    // The fallback writes just the text of the items, without `<li>` elements or checkboxes.
    if (!rendered) {
        for (const Blocks& item : items) html_detail::append_flat_blocks_text(out, item);
    }
}

// Containers come back here for the blocks they hold, so nesting in the document becomes
// recursion. The cases end without a newline; whoever writes a sequence or a closing tag adds the
// breaks. The switch has no default, so a new block kind needs its own case or it produces no
// output.
void render_html_block(HtmlRenderState& state, HtmlOutput& out, const Block& block) {
    switch (block.kind()) {
        case Block::Kind::Plain:
            render_html_inline_list(state, out, block.as<Block::Plain>().content);
            break;
        case Block::Kind::Paragraph: {
            const Inlines& content = block.as<Block::Paragraph>().content;
            // A paragraph without inlines writes nothing at all, rather than an empty `<p></p>`.
            if (content.empty()) break;
            out += "<p>";
            render_html_inline_list(state, out, content);
            out += "</p>";
            break;
        }
        case Block::Kind::LineBlock:
            render_line_block(state, out, block.as<Block::LineBlock>());
            break;
        case Block::Kind::CodeBlock:
            render_html_code_block(state, out, block.as<Block::CodeBlock>());
            break;
        case Block::Kind::Raw: {
            const auto& raw = block.as<Block::Raw>();
            // The text goes out unescaped when its format counts as HTML, and a raw block of
            // another format is dropped.
            write_html_raw(out, raw.format, raw.text);
            break;
        }
        case Block::Kind::BlockQuote:
            out += "<blockquote>\n";
            render_html_block_list(state, out, block.as<Block::BlockQuote>().blocks);
            out += "\n</blockquote>";
            break;
        case Block::Kind::OrderedList:
            render_ordered_list(state, out, block.as<Block::OrderedList>());
            break;
        case Block::Kind::BulletList:
            render_bullet_list(state, out, block.as<Block::BulletList>());
            break;
        case Block::Kind::DefinitionList:
            render_definition_list(state, out, block.as<Block::DefinitionList>());
            break;
        case Block::Kind::Header:
            render_header(state, out, block.as<Block::Header>());
            break;
        case Block::Kind::HorizontalRule:
            out += "<hr />";
            break;
        case Block::Kind::Table:
            render_html_table(state, out, *block.as<Block::Table>().table);
            break;
        case Block::Kind::Figure:
            render_figure(state, out, block.as<Block::Figure>());
            break;
        case Block::Kind::Div:
            render_div(state, out, block.as<Block::Div>());
            break;
    }
}

}  // namespace varne
