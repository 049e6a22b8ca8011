// HTML nodes to blocks: the per-node dispatch between blocks, raw HTML, unwrapped elements and
// inline content, the block elements, and the final promotion of loose text to paragraphs.
#include <algorithm>
#include <charconv>
#include <utility>

#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/html/html_convert.h"

namespace varne {

namespace {

// convert_node, convert_element_node and this function call each other, hence the declarations
// ahead of their bodies. They share two accumulators: `blocks`, the finished blocks, and
// `pending`, the inline content that no block holds yet. Code that appends a block must flush
// `pending` first, or the text before the block would end up after it.
void splice_html_nodes(HtmlConvertState& state, const HtmlNodes& nodes, Blocks& blocks, Inlines& pending);
void convert_node(HtmlConvertState& state, const HtmlNode& node, Blocks& blocks, Inlines& pending);

// Loose inline content becomes a Plain block, not a paragraph; finish_container_blocks decides
// later whether it is promoted. Content that is empty once its outer spaces are trimmed leaves no
// block, so white space between two block elements disappears here.
void flush_html_inlines(Inlines& pending, Blocks& blocks) {
    if (pending.empty()) return;
    Inlines content = trim_inline_spaces(std::move(pending));
    // The callers go on appending to `pending` after a flush, so the moved-from value is replaced
    // by a fresh, empty one.
    pending = Inlines();
    if (!content.empty()) blocks.push_back(Block::Plain{std::move(content)});
}

// The whole attribute value is compared, so a role that lists further words beside this one does
// not match.
bool first_role_is(const HtmlAttributes& attributes, std::string_view role) {
    const SmallString* value = find_html_attribute(attributes, "role");
    return value != nullptr && *value == role;
}

// The answer depends on the raw HTML setting, in step with convert_element_node: "nav" or
// "article" is a block only when raw HTML is allowed. Otherwise such an element is unwrapped and
// an anchor around it can stay inline.
bool is_block_level(const HtmlConvertState& state, std::string_view name) {
    return html_block_kind(name).has_value() || (state.raw_html_allowed() && is_html_block_name(name));
}

Inlines convert_inline_content(HtmlConvertState& state, const HtmlElement& e) {
    return trim_inline_spaces(convert_html_inline_children(state, e));
}

// Works in two passes: the children are sorted into groups of node pointers, then each group is
// converted as one item. With the children text "x", li A, text "y", li B the groups are [x],
// [content of A, y] and [content of B], so stray content joins the item before it, or opens an
// item when none exists yet.
std::vector<Blocks> convert_list_items(HtmlConvertState& state, const HtmlElement& list) {
    std::vector<std::vector<const HtmlNode*>> groups;
    bool current = false;
    for (const HtmlNode& child : list.children) {
        if (const HtmlElement* e = child.element(); e != nullptr && e->name == "li") {
            groups.emplace_back();
            // The groups point into the tree and own nothing, so the list element must stay
            // unchanged until the second pass is done.
            for (const HtmlNode& n : e->children) groups.back().push_back(&n);
            current = true;
            continue;
        }
        // The white space that source formatting leaves between li elements must not open an item
        // or join one.
        if (const HtmlNode::Text* t = child.text(); t != nullptr && unicode::trim_white_space(t->text.view()).empty()) {
            continue;
        }
        if (!current) {
            groups.emplace_back();
            current = true;
        }
        groups.back().push_back(&child);
    }
    std::vector<Blocks> items;
    items.reserve(groups.size());
    for (const auto& group : groups) {
        // The flag is saved and put back, not simply cleared: after a nested list the rest of the
        // outer item must still see it set.
        const bool was = state.in_list_item;
        state.in_list_item = true;
        items.push_back(convert_html_document(state, group, HtmlContainer::ListItem));
        state.in_list_item = was;
    }
    return items;
}

// Content that stands in a definition list outside any term or definition (text after a term, a
// paragraph between items) is shown by a browser where it stands: it becomes a definition of the
// item before it, of an item without a term when there is none.
void flush_loose_definition(HtmlConvertState& state, std::vector<const HtmlNode*>& loose,
                            std::optional<DefinitionItem>& current) {
    if (loose.empty()) return;
    Blocks content = convert_html_document(state, loose, HtmlContainer::ListItem);
    // Emptied before the early return below, so that nodes which gave no blocks are not converted
    // again with the next run.
    loose.clear();
    // White space between a dt and its dd lands in `loose` too. It converts to no blocks, and
    // returning here keeps it from adding an empty definition or opening an item.
    if (content.empty()) return;
    if (!current) current = DefinitionItem{};
    current->definitions.push_back(std::move(content));
}

// `items` receives the finished items and `current` is the one still open. For dt A, dt B, dd x,
// dt C the result is one finished item with the term "A, line break, B" and the definition x,
// while C stays open in `current`. The caller has to append that last item itself.
void convert_definition_items(HtmlConvertState& state, const HtmlNodes& nodes, std::vector<DefinitionItem>& items,
                              std::optional<DefinitionItem>& current) {
    std::vector<const HtmlNode*> loose;
    for (const HtmlNode& node : nodes) {
        if (node.comment() != nullptr) continue;
        const HtmlElement* e = node.element();
        if (e == nullptr || (e->name != "div" && e->name != "dt" && e->name != "dd")) {
            loose.push_back(&node);
            continue;
        }
        // Loose nodes are settled before the next dt, dd or div is looked at, because they belong
        // to the item that is open now, not to the one that the element may start.
        flush_loose_definition(state, loose, current);
        if (e->name == "div") {
            // The recursion passes on the same `items` and `current`, so a div that groups terms
            // and definitions has no effect on how they pair up: a dd can complete a dt from
            // outside its div.
            with_stack_guard([&] { convert_definition_items(state, e->children, items, current); });
        } else if (e->name == "dt") {
            Inlines term = convert_inline_content(state, *e);
            if (!current) {
                current = DefinitionItem{std::move(term), {}};
            } else if (current->definitions.empty()) {
                current->term.push_back(Inline::LineBreak{});
                for (Inline& i : term) current->term.push_back(std::move(i));
            } else {
                items.push_back(std::move(*current));
                current = DefinitionItem{std::move(term), {}};
            }
        } else if (e->name == "dd") {
            // A dd with no dt before it still gives an item, whose term is empty.
            if (!current) current = DefinitionItem{};
            current->definitions.push_back(convert_html_children(state, e->children, HtmlContainer::ListItem));
        }
    }
    // Loose content after the last dt, dd or div has no following element to trigger the flush in
    // the loop.
    flush_loose_definition(state, loose, current);
}

// A pre element to a code block; `wrapper` is the attributes of the division that highlighted
// code stands in, which hold the block's identifier and key/value attributes.
void convert_pre(const HtmlElement& pre, Blocks& blocks, Attr* wrapper = nullptr) {
    Attr attr = html_attr(pre.attributes);
    if (wrapper != nullptr) {
        // Sets the order of preference for the identifier: the pre element's own, then the
        // wrapper's, then (further down) the code element's.
        if (attr.identifier.empty()) attr.identifier = std::move(wrapper->identifier);
        for (auto& kv : wrapper->attributes) attr.attributes.push_back(std::move(kv));
    }
    // Only direct children are searched and the first code element is the one used; a code element
    // deeper inside does not lend its classes.
    const HtmlElement* code = nullptr;
    for (const HtmlNode& child : pre.children) {
        if (const HtmlElement* e = child.element(); e != nullptr && e->name == "code") {
            code = e;
            break;
        }
    }
    SmallString text;
    if (code != nullptr) {
        Attr q = html_attr(code->attributes);
        for (SmallString& c : q.classes) {
            // The prefix "language-" has nine characters, so "language-cpp" becomes the class
            // "cpp". This has to come before the duplicate test below, which compares the bare
            // names.
            if (c.starts_with("language-")) c = SmallString(c.view().substr(9));
        }
        if (attr.identifier.empty()) attr.identifier = q.identifier;
        // Highlighted code names its language on both elements: a class that the pre element
        // has already is not added again.
        for (SmallString& c : q.classes) {
            if (std::find(attr.classes.begin(), attr.classes.end(), c) == attr.classes.end())
                attr.classes.push_back(std::move(c));
        }
        for (auto& kv : q.attributes) attr.attributes.push_back(std::move(kv));
    }
    // "sourceCode" marks code as highlighted, for the style sheet; the language is the other class.
    std::erase(attr.classes, std::string_view("sourceCode"));
    // The code element's text is the block's when it is all the element holds (white space and
    // comments aside); with other text or elements beside it, the text of all of them, in order.
    const bool code_alone = code != nullptr && std::all_of(pre.children.begin(), pre.children.end(), [&](const HtmlNode& n) {
        // An element other than the chosen code element, a second code element included, means
        // that the code is not alone. Comments are neither element nor text and pass the test
        // below.
        if (n.element() != nullptr) return n.element() == code;
        const HtmlNode::Text* t = n.text();
        return t == nullptr || unicode::trim_white_space(t->text.view()).empty();
    });
    append_html_preformatted_text(code_alone ? code->children : pre.children, text);
    // Just one line end is dropped, the one before the closing tag: "a\n\n" keeps its blank line
    // as "a\n".
    if (text.ends_with("\n")) text.truncate(text.size() - 1);
    blocks.push_back(Block::CodeBlock{std::move(attr), std::move(text)});
}

// The content is converted first because a generated identifier is made from its plain text, and
// it is moved into the block only at the end, once that text has been taken.
void convert_header(HtmlConvertState& state, const HtmlElement& e, int level, Blocks& blocks) {
    Inlines content = convert_inline_content(state, e);
    Attr attr = html_attr(e.attributes);
    if (!attr.identifier.empty()) {
        // An identifier from the source is kept as it stands, and is recorded so that the ones
        // generated for later headings can be checked against it.
        state.identifiers.used_identifiers.insert(attr.identifier);
    } else if (state.extensions.has(Extension::auto_identifiers)) {
        const SmallString text = stringify_inlines(content);
        const SmallString base = state.extensions.has(Extension::gfm_auto_identifiers)
                                     ? make_gfm_identifier(text.view())
                                     : make_auto_identifier(text.view());
        attr.identifier = unique_identifier(state.identifiers, base.view(), U'-');
    }
    blocks.push_back(Block::Header{level, std::move(attr), std::move(content)});
}

// The pre element of the division that the HTML writer puts around highlighted code: a "div"
// whose only class is "sourceCode", holding that one element (white space and comments aside).
const HtmlElement* highlighted_code_pre(const HtmlElement& div, const Attr& attr) {
    // The caller passes the attributes already parsed. An identifier or key/value attributes on
    // the div do not rule it out, since convert_pre takes them over; a second class does, because
    // it would be lost.
    if (div.name != "div" || attr.classes.size() != 1 || attr.classes[0] != "sourceCode") return nullptr;
    const HtmlElement* pre = nullptr;
    for (const HtmlNode& child : div.children) {
        if (const HtmlElement* c = child.element()) {
            // Any other element, or a second pre, means that the div is more than a wrapper, so it
            // is converted as an ordinary division.
            if (c->name != "pre" || pre != nullptr) return nullptr;
            pre = c;
        } else if (const HtmlNode::Text* t = child.text();
                   t != nullptr && !unicode::trim_white_space(t->text.view()).empty()) {
            return nullptr;
        }
    }
    return pre;
}

// Tries the special readings first: highlighted code, then a line block, and only then a general
// division. The first two return early and leave no Div around their block.
void convert_division(HtmlConvertState& state, const HtmlElement& e, bool sectioning, Blocks& blocks) {
    Attr attr = html_attr(e.attributes);
    // Highlighted code is one code block, as it was written.
    if (const HtmlElement* pre = highlighted_code_pre(e, attr)) {
        convert_pre(*pre, blocks, &attr);
        return;
    }
    // A line block has no place for attributes, so a div with an identifier, a key/value attribute
    // or a second class stays a division and keeps them.
    if (state.extensions.has(Extension::line_blocks) && !sectioning && attr.identifier.empty() &&
        attr.attributes.empty() && attr.classes.size() == 1 && attr.classes[0] == "line-block") {
        Inlines all;
        for (const HtmlNode& child : e.children) convert_html_inline_node(state, all, child);
        // Starts with one line so that content before the first break has a place to go. The
        // breaks separate lines: "a<br>b" gives two, and "a<br>" gives "a" and an empty one.
        std::vector<Inlines> lines(1);
        for (Inline& i : all) {
            // Only breaks at the top level split lines; one inside an emphasis, for example, stays
            // within that inline.
            if (i.is<Inline::LineBreak>()) {
                lines.emplace_back();
            } else {
                lines.back().push_back(std::move(i));
            }
        }
        blocks.push_back(Block::LineBlock{std::move(lines)});
        return;
    }
    Blocks content = convert_html_children(state, e.children, HtmlContainer::Division);
    // Without native_divs the division is dissolved: its blocks move up to the parent's level and
    // its attributes are dropped.
    if (!state.extensions.has(Extension::native_divs)) {
        for (Block& b : content) blocks.push_back(std::move(b));
        return;
    }
    // The block does not record which element it came from, so the name goes in as the first
    // class: a section with class "x" gets the classes "section" and "x".
    if (sectioning) attr.classes.insert(attr.classes.begin(), e.name);
    blocks.push_back(Block::Div{std::move(attr), std::move(content)});
}

// The caption is taken out wherever it stands among the children, and the others keep their order
// as the body. With several figcaption elements the last one replaces those before it.
void convert_figure(HtmlConvertState& state, const HtmlElement& e, Blocks& blocks) {
    Caption caption;
    std::vector<const HtmlNode*> body;
    for (const HtmlNode& child : e.children) {
        if (const HtmlElement* c = child.element(); c != nullptr && c->name == "figcaption") {
            caption = Caption{std::nullopt, convert_html_children(state, c->children, HtmlContainer::Division)};
        } else {
            body.push_back(&child);
        }
    }
    blocks.push_back(Block::Figure{html_attr(e.attributes), std::move(caption),
                                   convert_html_document(state, body, HtmlContainer::Division)});
}

// Expects that the caller has flushed its pending inlines, since the cases append straight to
// `blocks`.
void convert_block_element(HtmlConvertState& state, const HtmlBlockKind& kind, const HtmlElement& e, Blocks& blocks) {
    using K = HtmlBlockKind::Kind;
    switch (kind.kind) {
        case K::Paragraph: {
            // A paragraph stays one also when it opens with a task's checkbox: a list of such
            // paragraphs is a loose list.
            Inlines content = convert_inline_content(state, e);
            // A paragraph with nothing in it after trimming leaves no block.
            if (!content.empty()) blocks.push_back(Block::Paragraph{std::move(content)});
            return;
        }
        case K::Heading:
            convert_header(state, e, kind.level, blocks);
            return;
        case K::BulletList:
            blocks.push_back(Block::BulletList{convert_list_items(state, e)});
            return;
        case K::OrderedList: {
            ListAttributes attributes;
            if (const SmallString* start = find_html_attribute(e.attributes, "start")) {
                // A value that is not a whole 32-bit number, such as "3a", counts as 1. Without
                // the attribute the default of ListAttributes stays.
                attributes.start = parse_html_int32(start->view()).value_or(1);
            }
            // The type is one character and its case matters, as "a" and "A" name different
            // styles. Other values leave the default style in place.
            if (const SmallString* type = find_html_attribute(e.attributes, "type"); type != nullptr && type->size() == 1) {
                switch ((*type)[0]) {
                    case '1': attributes.style = ListNumberStyle::Decimal; break;
                    case 'a': attributes.style = ListNumberStyle::LowerAlpha; break;
                    case 'A': attributes.style = ListNumberStyle::UpperAlpha; break;
                    case 'i': attributes.style = ListNumberStyle::LowerRoman; break;
                    case 'I': attributes.style = ListNumberStyle::UpperRoman; break;
                    default: break;
                }
            }
            blocks.push_back(Block::OrderedList{attributes, convert_list_items(state, e)});
            return;
        }
        case K::BlockQuote:
            // A quotation is treated as a small document, so loose text beside a list or a code
            // block in it is promoted to paragraphs.
            blocks.push_back(Block::BlockQuote{convert_html_children(state, e.children, HtmlContainer::Document)});
            return;
        case K::Pre:
            convert_pre(e, blocks);
            return;
        case K::Rule:
            blocks.push_back(Block::HorizontalRule{});
            return;
        case K::Division:
            convert_division(state, e, kind.sectioning, blocks);
            return;
        case K::DefinitionList: {
            std::vector<DefinitionItem> items;
            std::optional<DefinitionItem> current;
            convert_definition_items(state, e.children, items, current);
            // convert_definition_items leaves its last item open; without this step it would be
            // lost.
            if (current) items.push_back(std::move(*current));
            blocks.push_back(Block::DefinitionList{std::move(items)});
            return;
        }
        case K::Table: {
            // Loose text among the rows is a paragraph of its own; its blocks keep their kinds.
            Blocks before = convert_html_document(state, html_table_misplaced_content(e), HtmlContainer::Division);
            // The content was converted as a Division, which promotes nothing, so each plain block
            // is turned into a paragraph here, whatever stands beside it. These blocks go in front
            // of the table.
            for (Block& b : before) {
                if (auto* plain = b.get_if<Block::Plain>()) b = Block(Block::Paragraph{std::move(plain->content)});
                blocks.push_back(std::move(b));
            }
            blocks.push_back(Block::Table{convert_html_table(state, e)});
            return;
        }
        case K::Figure:
            convert_figure(state, e, blocks);
            return;
    }
}

// The element becomes a raw start tag, its converted children and a raw end tag, side by side in
// `blocks`, so Markdown or other output can still format what is between the tags.
void convert_raw_block_element(HtmlConvertState& state, const HtmlElement& e, Blocks& blocks) {
    // An end tag that matched no open element has no start tag or content to write.
    if (e.stray_end_tag) {
        blocks.push_back(Block::Raw{"html", render_html_end_tag(e.name.view())});
        return;
    }
    blocks.push_back(Block::Raw{"html", render_html_start_tag(e)});
    if (e.void_element) return;
    // The children get their own pending inlines, flushed before the end tag is written, so that
    // trailing text stays inside the element.
    Inlines pending;
    splice_html_nodes(state, e.children, blocks, pending);
    flush_html_inlines(pending, blocks);
    // The end tag is written only if the source had one; an element that was closed implicitly
    // stays that way.
    if (e.explicitly_closed) blocks.push_back(Block::Raw{"html", render_html_end_tag(e.name.view())});
}

// An anchor around block-level content: the inline content before the first block becomes the
// link; the rest is read in the anchor's place. No raw end tag follows it, since no raw start
// tag was written.
void convert_block_anchor(HtmlConvertState& state, const HtmlElement& anchor, std::size_t first_block, Blocks& blocks,
                          Inlines& pending) {
    // For an anchor holding "Hi " and then a paragraph, `first_block` is 1: "Hi" becomes the link
    // in `pending`, and converting the paragraph flushes that link into a plain block before it.
    Inlines content;
    for (std::size_t i = 0; i < first_block; ++i) convert_html_inline_node(state, content, anchor.children[i]);
    pending.push_back(build_html_link(anchor.attributes, trim_inline_spaces(std::move(content))));
    for (std::size_t i = first_block; i < anchor.children.size(); ++i) {
        convert_node(state, anchor.children[i], blocks, pending);
    }
}

// The order of the tests decides the result. Special elements come first, then known blocks, raw
// blocks and inlines, and a name that none of them knows is either unwrapped or left to the inline
// converter.
void convert_element_node(HtmlConvertState& state, const HtmlNode& node, const HtmlElement& e, Blocks& blocks,
                          Inlines& pending) {
    const std::string_view name = e.name.view();
    if (name == "head") return;
    // A style element is a block of its own only where no inline content is waiting. In the middle
    // of a text it passes on to the inline test, so that it does not split the text in two.
    if (name == "style" && pending.empty()) {
        if (state.raw_html_allowed()) blocks.push_back(Block::Raw{"html", render_html_element_source(e)});
        return;
    }
    // A script that holds a formula is inline content and is handled further down. Any other
    // script ends the running text, even when raw HTML is off and the script is dropped.
    if (name == "script" && !html_script_math_kind(e.attributes)) {
        flush_html_inlines(pending, blocks);
        if (state.raw_html_allowed()) blocks.push_back(Block::Raw{"html", render_html_element_source(e)});
        return;
    }
    if (first_role_is(e.attributes, "doc-endnotes")) {
        // The section gives no blocks here, but the flush keeps the text before it and the text
        // after it from running together.
        flush_html_inlines(pending, blocks);
        return;
    }
    // An anchor whose direct children are all inline falls through to the inline test below and
    // becomes an ordinary link.
    if (name == "a") {
        for (std::size_t i = 0; i < e.children.size(); ++i) {
            const HtmlElement* child = e.children[i].element();
            if (child != nullptr && is_block_level(state, child->name.view())) {
                convert_block_anchor(state, e, i, blocks, pending);
                return;
            }
        }
    }
    if (const std::optional<HtmlBlockKind> kind = html_block_kind(name)) {
        flush_html_inlines(pending, blocks);
        convert_block_element(state, *kind, e, blocks);
        return;
    }
    if (state.raw_html_allowed() && is_html_block_name(name)) {
        flush_html_inlines(pending, blocks);
        convert_raw_block_element(state, e, blocks);
        return;
    }
    if (html_inline_kind(name)) {
        convert_html_inline_node(state, pending, node);
        return;
    }
    // Unwrapping passes on the caller's `blocks` and `pending`, so the text flows on: with raw
    // HTML off, "a <article>b</article>" gives one plain block with both words.
    if (!state.raw_html_allowed() || name == "main") {
        splice_html_nodes(state, e.children, blocks, pending);
        return;
    }
    convert_html_inline_node(state, pending, node);
}

void convert_node(HtmlConvertState& state, const HtmlNode& node, Blocks& blocks, Inlines& pending) {
    // Each node is counted once, where it is dispatched, so the work grows with the size of the
    // tree.
    count_work(1);
    if (const HtmlNode::Text* t = node.text()) {
        push_html_text(pending, t->text.view());
        return;
    }
    if (node.comment() != nullptr) {
        convert_html_inline_node(state, pending, node);
        return;
    }
    // A node that is neither text nor a comment is an element, so the pointer is not tested. The
    // conversion recurses as deep as the input is nested, hence the stack guard around it.
    const HtmlElement& e = *node.element();
    with_stack_guard([&] { convert_element_node(state, node, e, blocks, pending); });
}

void splice_html_nodes(HtmlConvertState& state, const HtmlNodes& nodes, Blocks& blocks, Inlines& pending) {
    for (const HtmlNode& node : nodes) convert_node(state, node, blocks, pending);
}

// Says whether one block makes the loose text beside it into paragraphs. Text followed by a nested
// list is promoted in a Document but stays plain in a ListItem, where it marks a tight list.
bool triggers_promotion(const Block& b, HtmlContainer container) {
    switch (b.kind()) {
        case Block::Kind::Paragraph:
            return true;
        // In a list item only a paragraph makes its loose text paragraphs: text beside a code
        // block, a quote or a heading, without a paragraph, is how a tight list's item is written.
        case Block::Kind::CodeBlock:
        case Block::Kind::BlockQuote:
        case Block::Kind::Header:
        case Block::Kind::OrderedList:
        case Block::Kind::BulletList:
            return container == HtmlContainer::Document;
        default:
            return false;
    }
}

// The blocks of a container once all its nodes are converted: the loose inlines at its end, then
// the promotion of plain blocks to paragraphs where the container asks for it.
Blocks finish_container_blocks(Blocks blocks, Inlines& pending, HtmlContainer container) {
    // The flush comes before the test so that text at the very end of the container can be
    // promoted like the rest.
    flush_html_inlines(pending, blocks);
    if (container == HtmlContainer::Division) return blocks;
    bool promote = false;
    // One triggering block is enough for the whole container: plain blocks before it are promoted
    // as well as those after it. Blocks nested deeper are not touched, as their own container has
    // already decided.
    for (const Block& b : blocks) promote = promote || triggers_promotion(b, container);
    if (promote) {
        for (Block& b : blocks) {
            if (auto* plain = b.get_if<Block::Plain>()) b = Block(Block::Paragraph{std::move(plain->content)});
        }
    }
    return blocks;
}

}  // namespace

// Each container starts with its own `blocks` and `pending`, so text cannot run across its border,
// and promotion looks at this container's blocks alone.
Blocks convert_html_document(HtmlConvertState& state, const std::vector<const HtmlNode*>& nodes,
                             HtmlContainer container) {
    Blocks blocks;
    Inlines pending;
    for (const HtmlNode* node : nodes) convert_node(state, *node, blocks, pending);
    return finish_container_blocks(std::move(blocks), pending, container);
}

Blocks convert_html_document_releasing(HtmlConvertState& state, const std::vector<HtmlNode*>& nodes,
                                       HtmlContainer container) {
    Blocks blocks;
    Inlines pending;
    for (HtmlNode* node : nodes) {
        convert_node(state, *node, blocks, pending);
        // Moving the node into a local frees its subtree at the end of each pass, so the tree
        // shrinks while the output grows. The caller's nodes are left moved-from and must not be
        // read afterwards.
        const HtmlNode released = std::move(*node);
    }
    return finish_container_blocks(std::move(blocks), pending, container);
}

// Adapts a node list to the pointer form that convert_html_document takes; the pointers are used
// only during the call.
Blocks convert_html_children(HtmlConvertState& state, const HtmlNodes& nodes, HtmlContainer container) {
    std::vector<const HtmlNode*> refs;
    refs.reserve(nodes.size());
    for (const HtmlNode& n : nodes) refs.push_back(&n);
    return convert_html_document(state, refs, container);
}

}  // namespace varne
