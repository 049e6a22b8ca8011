// The HTML reader: tokens, element tree, head metadata, end notes and the body's blocks.
#include <utility>

#include "varne-core/note_budget.h"
#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/tree_arena.h"
#include "varne-core/utf8.h"
#include "varne-readers/html/html_charset.h"
#include "varne-readers/html/html_convert.h"
#include "varne-readers/readers.h"

namespace varne {

namespace {

bool first_attribute_is(const HtmlAttributes& attributes, std::string_view name, std::string_view value) {
    const SmallString* found = find_html_attribute(attributes, name);
    return found != nullptr && *found == value;
}

void strip_backlinks_into(const HtmlNodes& nodes, HtmlNodes& out);

// A copy of the node without back-link anchors at any depth; nothing when it is one.
void strip_backlinks_from_node(const HtmlNode& node, HtmlNodes& out) {
    const HtmlElement* e = node.element();
    if (e == nullptr) {
        out.push_back(node);
        return;
    }
    if (e->name == "a" && first_attribute_is(e->attributes, "role", "doc-backlink")) return;
    HtmlElement copy;
    copy.name = e->name;
    copy.attributes = e->attributes;
    copy.void_element = e->void_element;
    copy.explicitly_closed = e->explicitly_closed;
    copy.stray_end_tag = e->stray_end_tag;
    with_stack_guard([&] { strip_backlinks_into(e->children, copy.children); });
    out.push_back(HtmlNode{std::move(copy)});
}

void strip_backlinks_into(const HtmlNodes& nodes, HtmlNodes& out) {
    out.reserve(nodes.size());
    for (const HtmlNode& n : nodes) strip_backlinks_from_node(n, out);
}

using EndNotes = std::map<SmallString, HtmlNodes, std::less<>>;

void collect_html_endnotes(const HtmlNode& node, bool in_endnotes, EndNotes& notes) {
    const HtmlElement* e = node.element();
    if (e == nullptr) return;
    if (!in_endnotes) {
        in_endnotes = first_attribute_is(e->attributes, "role", "doc-endnotes");
    } else if (e->name == "li") {
        if (const SmallString* id = find_html_attribute(e->attributes, "id"); id != nullptr && !notes.contains(*id)) {
            HtmlNodes stripped;
            strip_backlinks_into(e->children, stripped);
            notes.emplace(*id, std::move(stripped));
        }
    }
    with_stack_guard([&] {
        for (const HtmlNode& child : e->children) collect_html_endnotes(child, in_endnotes, notes);
    });
}

HtmlElement* first_element(HtmlNodes& nodes, std::string_view name) {
    for (HtmlNode& n : nodes) {
        if (HtmlElement* e = n.element(); e != nullptr && e->name == name) return e;
    }
    return nullptr;
}

void read_head_metadata(const HtmlElement& head, Metadata& meta) {
    for (const HtmlNode& node : head.children) {
        const HtmlElement* e = node.element();
        if (e == nullptr) continue;
        if (e->name == "title") {
            Inlines title;
            for (const HtmlNode& child : e->children) {
                if (const HtmlNode::Text* t = child.text()) push_html_text(title, t->text.view());
            }
            meta.insert_or_assign(SmallString("title"), MetaValue(MetaValue::Inlines{trim_inline_spaces(std::move(title))}));
        } else if (e->name == "meta") {
            const SmallString* name = find_html_attribute(e->attributes, "name");
            const SmallString* content = find_html_attribute(e->attributes, "content");
            if (name == nullptr || content == nullptr || name->empty()) continue;
            Inlines value;
            push_html_text(value, content->view());
            meta.insert_or_assign(*name, MetaValue(MetaValue::Inlines{std::move(value)}));
        }
    }
}

}  // namespace

Result<Document> read_html(std::string_view text, const ReaderOptions& options) {
    // A page that is not UTF-8 is read in the single-byte encoding it declares, if it declares one.
    std::optional<std::string> decoded;
    if (const std::optional<Utf8Error> bad = find_utf8_error(text)) {
        decoded = decode_declared_html_charset(text);
        if (!decoded) return ConvertError::invalid_utf8(bad->index, bad->length);
        text = *decoded;
    }
    // A NUL byte is read as U+FFFD, as a reference to U+0000 is.
    if (std::optional<std::string> replaced = replace_nul_bytes(text)) {
        decoded = std::move(replaced);
        text = *decoded;
    }
    const NormalizedText normalized = normalize_input_text(text);
    // The element tree has an arena of its own, declared before it and so outliving it: as the
    // body's nodes are released, whole chunks of it empty and serve the document's tree.
    TreeArena tree_arena;
    HtmlNodes top;
    {
        const TreeArenaScope scope(&tree_arena);
        top = parse_html_tree(normalized.view());
    }

    // Enter every "html" element. What stands beside one (a page whose text follows "</html>",
    // as some generators write it) is shown by a browser as part of the body: what comes before
    // the element goes ahead of the body's content, what comes after it behind.
    std::vector<HtmlNode*> before;
    std::vector<std::vector<HtmlNode*>> after;  // by level, outermost first
    HtmlNodes* level = &top;
    while (HtmlElement* html = first_element(*level, "html")) {
        std::vector<HtmlNode*>& behind = after.emplace_back();
        bool seen = false;
        for (HtmlNode& n : *level) {
            const HtmlElement* e = n.element();
            if (e == html) {
                seen = true;
            } else if (e == nullptr || e->name != "head") {
                (seen ? behind : before).push_back(&n);
            }
        }
        level = &html->children;
    }

    const HtmlElement* head = first_element(*level, "head");
    // The body's content, with what stands beside the body in its place.
    std::vector<HtmlNode*> content = std::move(before);
    HtmlElement* body = first_element(*level, "body");
    for (HtmlNode& n : *level) {
        const HtmlElement* e = n.element();
        if (e == nullptr || (e != body && e->name != "head")) {
            content.push_back(&n);
        } else if (e == body) {
            for (HtmlNode& child : body->children) content.push_back(&child);
        }
    }
    for (auto outer = after.rbegin(); outer != after.rend(); ++outer) {
        for (HtmlNode* n : *outer) content.push_back(n);
    }

    HtmlConvertState state;
    state.extensions = options.extensions;

    EndNotes endnotes;
    for (const HtmlNode* n : content) collect_html_endnotes(*n, false, endnotes);
    for (auto& [id, nodes] : endnotes) {
        Blocks blocks = convert_html_children(state, nodes, HtmlContainer::Document);
        const std::uint64_t nodes_count = count_nodes(blocks);
        state.notes.emplace(id, HtmlConvertState::Note{SharedBlocks(std::move(blocks)), nodes_count});
        if (state.note_budget.exhausted()) return NoteCopyBudget::error();
    }

    Document doc;
    if (head != nullptr) read_head_metadata(*head, doc.meta);
    // The body's nodes are released as they are converted: the element tree shrinks as the
    // document's tree grows.
    doc.blocks = convert_html_document_releasing(state, content, HtmlContainer::Document);
    if (state.note_budget.exhausted()) return NoteCopyBudget::error();
    return doc;
}

}  // namespace varne
