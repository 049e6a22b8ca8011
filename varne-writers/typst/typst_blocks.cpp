// Typst blocks: joining, lists, headings, figures, divisions, code; the writer entry.
#include <algorithm>

#include "varne-core/numbers.h"
#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-writers/common/streamed_blocks.h"
#include "varne-writers/common/text_tree.h"
#include "varne-writers/typst/typst_writer.h"
#include "varne-writers/writer_tables.h"

namespace varne {

namespace {

using Range = TextTree::Range;

// The joiner below and these two functions call each other: it sends each block to one of them,
// and render_block builds nested content through render_blocks, which starts a new joiner.
// Containers come back as a range of the tree, other blocks as a plain string.
Range render_block(TextTree& tree, const Block& block, const TypstContext& context);
std::string render_leaf_block(const Block& block, const TypstContext& context);

std::string paragraph_text(const Inlines& inlines, const TypstContext& context) {
    return fill_typst_inlines(inlines, context);
}

// Joins the texts of blocks: a line feed after a heading, a blank line after any other block;
// blocks that write nothing are left out. The texts of blocks that hold no blocks are gathered
// into pieces of some kilobytes before they become items of the tree, so a long run of short
// paragraphs costs its bytes rather than an item or two each.
class TypstBlockJoiner {
public:
    TypstBlockJoiner(TextTree& tree, const TypstContext& context) : tree_(tree), context_(context) {}

    // The text is made first, so a block that writes nothing returns before a separator is added
    // or the flags change. A heading "= A", an empty block, then paragraphs "b" and "c" give "=
    // A\nb\n\nc".
    void add(const Block& block) {
        // Blocks nest as deep as the readers let them: each level runs on a stack with room left.
        if (holds_blocks(block)) {
            const Range text = with_stack_guard([&] { return render_block(tree_, block, context_); });
            if (text.empty()) return;
            // The separator goes into pending_ behind the earlier leaf texts, and the flush moves
            // all of that into out_ before the container's range. In another order the container
            // would land ahead of text that precedes it.
            separate();
            flush();
            tree_.append(out_, text);
        } else {
            const std::string text = with_stack_guard([&] { return render_leaf_block(block, context_); });
            if (text.empty()) return;
            separate();
            pending_ += text;
            // The size is tested after the append, so a piece may exceed 16384 bytes; a block's
            // text is not split.
            if (pending_.size() >= kPieceBytes) flush();
        }
        any_ = true;
        // Only a block that is itself a heading counts. A Div whose last block is a heading is
        // still followed by a blank line.
        previous_heading_ = block.is<Block::Header>();
    }
    void add(const Blocks& blocks) {
        for (const Block& block : blocks) add(block);
    }
    Range range() {
        // Leaf texts may still wait in pending_, so the range is complete only after this flush.
        flush();
        return out_;
    }

private:
    static constexpr std::size_t kPieceBytes = 16 * 1024;

    // These are the kinds that have their own case in render_block. A container left out here
    // would go to render_leaf_block, whose default returns no text, and would vanish from the
    // output. A table counts as a leaf although its cells hold blocks, because render_typst_table
    // returns it as one string.
    static bool holds_blocks(const Block& block) noexcept {
        switch (block.kind()) {
        case Block::Kind::BlockQuote:
        case Block::Kind::BulletList:
        case Block::Kind::OrderedList:
        case Block::Kind::DefinitionList:
        case Block::Kind::Figure:
        case Block::Kind::Div: return true;
        default: return false;
        }
    }
    void separate() {
        // Written to pending_ rather than out_, so it must come before the block's own text is
        // added and before the flush.
        if (any_) pending_ += previous_heading_ ? "\n" : "\n\n";
    }
    void flush() {
        if (pending_.empty()) return;
        tree_.append_text(out_, pending_);
        pending_.clear();
    }

    // The tree and the context are held by reference and must outlive the joiner.
    TextTree& tree_;
    const TypstContext& context_;
    Range out_;
    std::string pending_;
    bool any_ = false;
    bool previous_heading_ = false;
};

Range render_blocks(TextTree& tree, const Blocks& blocks, const TypstContext& context) {
    // A new joiner starts with no block written, so nested content never begins with a separator.
    TypstBlockJoiner joiner(tree, context);
    joiner.add(blocks);
    return joiner.range();
}

// The text between an opening and a closing text.
Range enclosed(TextTree& tree, std::string_view open, Range content, std::string_view close) {
    Range out = tree.text(open);
    tree.append(out, content);
    tree.append_text(out, close);
    return out;
}

// The item's blocks with the marker before the first line and two spaces before every other
// non-empty line; each line loses a carriage return at its end, and the text its last line feed.
Range list_item(TextTree& tree, const Blocks& blocks, std::string_view marker, const TypstContext& context) {
    // With the marker "- ", an item of paragraphs "a" and "b" becomes "- a\n\n  b". Both markers
    // in use are two characters wide, which is why two spaces line up the later lines. A nested
    // list is indented once more by each list around it.
    return tree.indent(render_blocks(tree, blocks, context), TextTree::Indent{marker, "  ", true, true});
}

Range list_items(TextTree& tree, const std::vector<Blocks>& items, std::string_view marker,
                 const TypstContext& context) {
    // One item that starts with something other than Plain makes the whole list loose, with blank
    // lines between its items. Only the first block of an item is looked at, and empty items do
    // not count.
    bool tight = true;
    for (const Blocks& item : items)
        if (!item.empty() && !item.front().is<Block::Plain>()) tight = false;
    Range out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) tree.append_text(out, tight ? "\n" : "\n\n");
        tree.append(out, list_item(tree, items[i], marker, context));
    }
    return out;
}

Range ordered_list(TextTree& tree, const Block::OrderedList& list, const TypstContext& context) {
    const Range items = list_items(tree, list.items, "+ ", context);
    const ListAttributes& a = list.list_attributes;
    const bool decimal_style = a.style == ListNumberStyle::Default || a.style == ListNumberStyle::Decimal;
    const bool period = a.delimiter == ListNumberDelimiter::Default || a.delimiter == ListNumberDelimiter::Period;
    // Start 1 with decimal numbers and a period is how Typst numbers "+" items by default, so no
    // set rule is needed.
    if (a.start == 1 && decimal_style && period) return items;
    // Styles without a case below keep the decimal "1".
    std::string_view letter = "1";
    switch (a.style) {
    case ListNumberStyle::LowerRoman: letter = "i"; break;
    case ListNumberStyle::UpperRoman: letter = "I"; break;
    case ListNumberStyle::LowerAlpha: letter = "a"; break;
    case ListNumberStyle::UpperAlpha: letter = "A"; break;
    default: break;
    }
    std::string pattern;
    if (a.delimiter == ListNumberDelimiter::CloseParen)
        pattern = std::string(letter) + ")";
    else if (a.delimiter == ListNumberDelimiter::EnclosingParens)
        pattern = "(" + std::string(letter) + ")";
    else
        pattern = std::string(letter) + ".";
    // A set rule holds to the end of the content block around it, so the block keeps this
    // numbering from reaching later lists. LowerRoman with CloseParen and start 3 gives the
    // pattern "i)" and "start: 3".
    return enclosed(tree, "#block[\n#set enum(numbering: \"" + pattern + "\", start: " + decimal_text(a.start) + ")\n",
                    items, "\n]");
}

// A backslash before every ":" of a term that is neither escaped nor inside a string.
std::string escape_term_colons(std::string_view term) {
    // In a Typst term item the first bare colon ends the term, so colons that belong to the term
    // need a backslash. The term a:b "c:d" e\:f becomes a\:b "c:d" e\:f: only the first colon
    // changes.
    std::string out;
    bool in_quotes = false;
    bool escaped = false;
    for (char c : term) {
        // The character after a backslash is copied without being looked at, so an escaped quote
        // does not open a string and an escaped colon gets no second backslash. Working by bytes
        // is enough, since UTF-8 never uses ASCII values inside a longer character.
        if (escaped) {
            out.push_back(c);
            escaped = false;
            continue;
        }
        if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            in_quotes = !in_quotes;
        } else if (c == ':' && !in_quotes) {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

Range definition_list(TextTree& tree, const Block::DefinitionList& list, const TypstContext& context) {
    Range out;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        const DefinitionItem& item = list.items[i];
        if (i > 0) tree.append_text(out, "\n");
        // The blocks of all definitions, joined as one list.
        TypstBlockJoiner definitions(tree, context);
        // One joiner takes the definitions of one term, so they are separated like blocks of a
        // single list and the next term starts afresh.
        for (const Blocks& d : item.definitions) definitions.add(d);
        // The block brackets keep definitions of several paragraphs within the item without
        // indenting their lines.
        tree.append(out, enclosed(tree, "/ " + escape_term_colons(render_typst_inline_text(item.term, context)) + ": #block[\n",
                                  definitions.range(), "\n]"));
    }
    return out;
}

// Whether the text of the inlines ends with a label: that of a span with an identifier last
// among them (white space after it writes nothing).
bool ends_with_label(const Inlines& inlines) {
    for (auto it = inlines.rbegin(); it != inlines.rend(); ++it) {
        // The first inline from the end that is neither a space nor a soft break decides the
        // answer. Its own content is not searched, so a span inside emphasis does not count.
        if (it->is<Inline::Space>() || it->is<Inline::SoftBreak>()) continue;
        const auto* span = it->get_if<Inline::Span>();
        return span != nullptr && typst_label(span->attr->identifier).has_value();
    }
    return false;
}

std::string heading(const Block::Header& h, const TypstContext& context) {
    std::string content = render_typst_inline_text(h.content, context);
    std::string out;
    // The "=" form cannot switch numbering off for one heading, so this class needs the function
    // form. Its content already stands in brackets, so a label at its end needs no extra content
    // block.
    if (std::any_of(h.attr->classes.begin(), h.attr->classes.end(),
                    [](const SmallString& c) { return std::string_view(c) == "unnumbered"; })) {
        out = "#heading(level: " + decimal_text(h.level) + ", numbering: none)[" + content + "]";
    } else {
        // A label that ends a heading's line labels the heading itself: the text goes in a
        // content block, so that the label stays with the span it belongs to.
        if (ends_with_label(h.content)) content = "#[" + content + "]";
        // The level is raised to at least 1 before the cast: zero would give no "=" at all, and a
        // negative level would turn into a huge count.
        out = std::string(static_cast<std::size_t>(std::max(h.level, 1)), '=') + " " + content;
    }
    // A Typst label applies to the element before it, so the heading's own label comes after the
    // heading, on the next line.
    if (std::optional<std::string> label = typst_label(h.attr->identifier)) out += "\n" + *label;
    return out;
}

Range figure(TextTree& tree, const Block::Figure& f, const TypstContext& context) {
    Range body;
    // Set only when the figure is one Plain or Paragraph that holds nothing but an image. Such an
    // image, if not remote, is passed directly as the argument of the figure call; anything else
    // goes through the usual block rendering.
    const Inline::Image* image = nullptr;
    if (f.blocks.size() == 1) {
        const Inlines* content = nullptr;
        if (const auto* p = f.blocks[0].get_if<Block::Plain>()) content = &p->content;
        if (const auto* p = f.blocks[0].get_if<Block::Paragraph>()) content = &p->content;
        if (content != nullptr && content->size() == 1) image = (*content)[0].get_if<Inline::Image>();
    }
    if (image != nullptr && !is_remote_typst_image(image->target->url))
        body = tree.text(render_typst_image(*image->attr, image->content, image->target->url));
    else
        body = enclosed(tree, "[", render_blocks(tree, f.blocks, context), "]");
    // Trailing line feeds are removed before the test for an empty caption, so a caption of line
    // feeds alone leaves out the argument.
    std::string caption = render_typst_blocks(f.caption->blocks, context);
    while (!caption.empty() && caption.back() == '\n') caption.pop_back();
    // The closing text is empty because the parenthesis may only follow the optional caption; the
    // tail below adds both.
    Range out = enclosed(tree, "#figure(", body, "");
    std::string tail;
    if (!caption.empty()) tail += ",\n  caption: [\n    " + caption + "\n  ]\n";
    tail.push_back(')');
    // The label stands after the closing parenthesis, so that it applies to the whole figure.
    if (std::optional<std::string> label = typst_label(f.attr->identifier)) tail += " " + *label;
    tree.append_text(out, tail);
    return out;
}

std::string code_block(const Block::CodeBlock& code) {
    const std::string_view text = code.text;
    // The longest run of backticks in the code. The fence must be longer than it, or the code
    // would end the block early: a run of 3 gives a fence of 4, while runs up to 2 keep the
    // minimum of 3.
    std::size_t longest = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '`') {
            ++i;
            continue;
        }
        std::size_t run = 0;
        while (i < text.size() && text[i] == '`') ++run, ++i;
        longest = std::max(longest, run);
    }
    const std::string fence(std::max<std::size_t>(longest + 1, 3), '`');
    std::string out = fence;
    // Only the first class is written, directly after the fence, where Typst reads the language
    // tag.
    if (!code.attr->classes.empty()) out += std::string_view(code.attr->classes.front());
    out.push_back('\n');
    out += text;
    // Added even when the code ends with a line feed, so the closing fence always has its own
    // line.
    out.push_back('\n');
    out += fence;
    return out;
}

Range division(TextTree& tree, const Block::Div& div, const TypstContext& context) {
    // A blank line is a paragraph break in Typst. After a final Plain the bracket follows on the
    // next line without one; after any other last block, and in an empty division, the blank line
    // is written.
    const bool ends_plain = !div.blocks.empty() && div.blocks.back().is<Block::Plain>();
    std::string close = ends_plain ? "\n]" : "\n\n]";
    if (std::optional<std::string> label = typst_label(div.attr->identifier)) close += " " + *label;
    return enclosed(tree, "#block[\n", render_blocks(tree, div.blocks, context), close);
}

// The text of a block that holds no blocks.
std::string render_leaf_block(const Block& block, const TypstContext& context) {
    switch (block.kind()) {
    case Block::Kind::Plain: return paragraph_text(block.as<Block::Plain>().content, context);
    case Block::Kind::Paragraph: return paragraph_text(block.as<Block::Paragraph>().content, context);
    case Block::Kind::LineBlock: {
        std::string out;
        const auto& lines = block.as<Block::LineBlock>().lines;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) out += " \\ ";
            out += render_typst_inline_text(lines[i], context);
        }
        return out;
    }
    case Block::Kind::CodeBlock: return code_block(block.as<Block::CodeBlock>());
    case Block::Kind::Raw: {
        const auto& raw = block.as<Block::Raw>();
        // Raw text for another format yields no text, and the joiner then leaves out its separator
        // too.
        if (raw.format != "typst") return {};
        // Separators come from the joiner, so line feeds at the end of the raw text would add to
        // them.
        std::string text(raw.text);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    case Block::Kind::Header: return heading(block.as<Block::Header>(), context);
    case Block::Kind::HorizontalRule: return "#horizontalrule";
    case Block::Kind::Table: return render_typst_table(*block.as<Block::Table>().table, context);
    default: return {};
    }
}

Range render_block(TextTree& tree, const Block& block, const TypstContext& context) {
    switch (block.kind()) {
    case Block::Kind::BlockQuote:
        return enclosed(tree, "#quote(block: true)[\n", render_blocks(tree, block.as<Block::BlockQuote>().blocks, context),
                        "\n]");
    case Block::Kind::BulletList: return list_items(tree, block.as<Block::BulletList>().items, "- ", context);
    case Block::Kind::OrderedList: return ordered_list(tree, block.as<Block::OrderedList>(), context);
    case Block::Kind::DefinitionList: return definition_list(tree, block.as<Block::DefinitionList>(), context);
    case Block::Kind::Figure: return figure(tree, block.as<Block::Figure>(), context);
    case Block::Kind::Div: return division(tree, block.as<Block::Div>(), context);
    // The joiner sends leaf blocks straight to render_leaf_block; this case serves the string
    // overload below, which takes a block of either sort.
    default: return tree.text(render_leaf_block(block, context));
    }
}

// The text of one block.
std::string render_block(const Block& block, const TypstContext& context) {
    // The tree lives for this one call, so the streamed writer holds no tree text from one
    // top-level block to the next.
    TextTree tree;
    return tree.flatten(render_block(tree, block, context));
}

void count_label(std::unordered_map<std::string, std::uint32_t>& labels, std::string_view identifier) {
    if (identifier.empty()) return;
    // Counted under the key from typst_label_key, so identifiers that share a key count as the
    // same label. The count stops at 2, because only none, one and several matter: three equal
    // headings count 1, 2, 2.
    std::uint32_t& n = labels[typst_label_key(identifier)];
    if (n < 2) ++n;
}

void collect_inline_labels(const Inlines& inlines, std::unordered_map<std::string, std::uint32_t>& labels);
void collect_block_labels(const Blocks& blocks, std::unordered_map<std::string, std::uint32_t>& labels);

void collect_inline_labels(const Inlines& inlines, std::unordered_map<std::string, std::uint32_t>& labels) {
    for (const Inline& i : inlines) {
        if (const auto* span = i.get_if<Inline::Span>()) count_label(labels, span->attr->identifier);
        // A note holds blocks, so its labels come through the block walk; the two functions call
        // each other, hence the declarations above.
        if (const auto* note = i.get_if<Inline::Note>()) collect_block_labels(note->blocks, labels);
        if (const Inlines* content = i.content()) collect_inline_labels(*content, labels);
    }
}

void collect_row_labels(const std::vector<Row>& rows, std::unordered_map<std::string, std::uint32_t>& labels) {
    for (const Row& row : rows)
        for (const Cell& cell : row.cells) collect_block_labels(cell.blocks, labels);
}

// The counts decide whether an internal link is written as a link, so this walk has to reach the
// places where labels are written, captions and table cells included. Code blocks fall to the
// default: code_block writes no label for their identifier.
void collect_block_labels(const Blocks& blocks, std::unordered_map<std::string, std::uint32_t>& labels) {
    for (const Block& b : blocks) {
        switch (b.kind()) {
        case Block::Kind::Plain: collect_inline_labels(b.as<Block::Plain>().content, labels); break;
        case Block::Kind::Paragraph: collect_inline_labels(b.as<Block::Paragraph>().content, labels); break;
        case Block::Kind::LineBlock:
            for (const Inlines& line : b.as<Block::LineBlock>().lines) collect_inline_labels(line, labels);
            break;
        case Block::Kind::BlockQuote: collect_block_labels(b.as<Block::BlockQuote>().blocks, labels); break;
        case Block::Kind::OrderedList:
            for (const Blocks& item : b.as<Block::OrderedList>().items) collect_block_labels(item, labels);
            break;
        case Block::Kind::BulletList:
            for (const Blocks& item : b.as<Block::BulletList>().items) collect_block_labels(item, labels);
            break;
        case Block::Kind::DefinitionList:
            for (const DefinitionItem& item : b.as<Block::DefinitionList>().items) {
                collect_inline_labels(item.term, labels);
                for (const Blocks& d : item.definitions) collect_block_labels(d, labels);
            }
            break;
        case Block::Kind::Header:
            count_label(labels, b.as<Block::Header>().attr->identifier);
            collect_inline_labels(b.as<Block::Header>().content, labels);
            break;
        case Block::Kind::Table: {
            const Table& t = *b.as<Block::Table>().table;
            count_label(labels, t.attr.identifier);
            collect_block_labels(t.caption.blocks, labels);
            collect_row_labels(t.head.rows, labels);
            for (const TableBody& body : t.bodies) {
                collect_row_labels(body.head_rows, labels);
                collect_row_labels(body.body_rows, labels);
            }
            collect_row_labels(t.foot.rows, labels);
            break;
        }
        case Block::Kind::Figure:
            count_label(labels, b.as<Block::Figure>().attr->identifier);
            collect_block_labels(b.as<Block::Figure>().caption->blocks, labels);
            collect_block_labels(b.as<Block::Figure>().blocks, labels);
            break;
        case Block::Kind::Div:
            count_label(labels, b.as<Block::Div>().attr->identifier);
            collect_block_labels(b.as<Block::Div>().blocks, labels);
            break;
        default: break;
        }
    }
}

}  // namespace

std::unordered_map<std::string, std::uint32_t> collect_typst_labels(const Blocks& blocks) {
    std::unordered_map<std::string, std::uint32_t> labels;
    collect_block_labels(blocks, labels);
    return labels;
}

void collect_typst_labels(const Blocks& blocks, std::unordered_map<std::string, std::uint32_t>& labels) {
    // Adds to the counts already in the map, so calling it batch by batch gives the same totals as
    // one walk over the whole document.
    collect_block_labels(blocks, labels);
}

std::string render_typst_block(const Block& block, const TypstContext& context) { return render_block(block, context); }

namespace {

// Appends a block's text after those before it (`any` of them written, the last one a
// heading or not): a line feed after a heading, a blank line otherwise.
template <class Out>
void join_typst_block(Out& out, bool& any, bool& previous_heading, std::string_view text, bool heading) {
    // The same separator rule as in TypstBlockJoiner; the two must stay in step, or streamed
    // output would differ from that of write_typst. Empty text leaves both flags as they were.
    if (text.empty()) return;
    if (any) out.append(previous_heading ? std::string_view("\n") : std::string_view("\n\n"));
    out.append(text);
    any = true;
    previous_heading = heading;
}

}  // namespace

std::string render_typst_blocks(const Blocks& blocks, const TypstContext& context) {
    TextTree tree;
    return tree.flatten(render_blocks(tree, blocks, context));
}

std::string render_typst_blocks(const Blocks& blocks, std::uint32_t columns, WrapMode wrap, bool smart,
                                bool citation_keys) {
    // The context keeps a pointer to this map, which therefore has to live until the text is made.
    const std::unordered_map<std::string, std::uint32_t> labels = collect_typst_labels(blocks);
    return render_typst_blocks(blocks, TypstContext{columns, wrap, smart, &labels, citation_keys});
}

std::string render_typst_blocks(const Blocks& blocks, std::uint32_t columns, WrapMode wrap, bool smart) {
    return render_typst_blocks(blocks, columns, wrap, smart, false);
}

Result<std::string> write_typst(const Document& document, const WriterOptions& options) {
    // Citations refer to their keys when the document names a bibliography to resolve them.
    const bool citation_keys = options.extensions.has(Extension::citations) &&
                               document.meta.find(std::string_view("bibliography")) != document.meta.end();
    // Counted before rendering, because a link may point to a label further on in the document.
    const std::unordered_map<std::string, std::uint32_t> labels = collect_typst_labels(document.blocks);
    TablePaddingAllowance table_padding(options.table_padding_allowance);
    TypstContext context{options.columns_or_default(), options.wrap, options.extensions.has(Extension::smart), &labels,
                         citation_keys};
    // One allowance for the whole call, shared through the pointer by the tables of the document.
    context.table_padding = &table_padding;
    std::string text = render_typst_blocks(document.blocks, context);
    return strip_trailing_line_feeds(std::move(text));
}

// An internal link is written as a link to its label only when the document holds that label
// exactly once, which is known at its end: a block with such a link is kept and written then,
// and the text of the blocks after it waits beside it.
Result<OutputBuffer> write_typst_streamed(BlockStream& blocks, const WriterOptions& options) {
    const bool citation_keys = options.extensions.has(Extension::citations) &&
                               options.metadata.find(std::string_view("bibliography")) != options.metadata.end();
    // The context points to this map while it is still being filled, so its counts are complete
    // only after the last batch.
    std::unordered_map<std::string, std::uint32_t> labels;
    // Set through the context when a block being rendered contains an internal link.
    bool linked = false;
    TypstContext context{options.columns_or_default(), options.wrap, options.extensions.has(Extension::smart), &labels,
                         citation_keys};
    context.internal_link_seen = &linked;
    TablePaddingAllowance table_padding(options.table_padding_allowance);
    context.table_padding = &table_padding;
    OutputBuffer out = streamed_output_buffer(options);
    bool any = false;
    bool previous_heading = false;
    // A block whose text must wait, with the finished text that follows it. The list of these
    // keeps document order.
    struct Held {
        Block block;
        std::string after;  // the blocks after it up to the next one held
        bool after_heading = false;
    };
    std::vector<Held> held;
    FreedMemoryPacer pacer;
    Blocks batch;
    while (blocks.next(batch)) {
        // Must run before the loop below, which moves the blocks out of the batch. It also runs
        // just once per block: counting a held block again at the end would make its labels look
        // repeated.
        collect_typst_labels(batch, labels);
        for (Block& block : batch) {
            // Without this reset, one link would cause all later blocks to be held.
            linked = false;
            // A block held is written again at the end: what its tables took of the padding
            // goes back, so that they take it once.
            const TablePaddingAllowance padding_before = table_padding;
            const std::string text = render_block(block, context);
            // The text just made may rest on incomplete counts, so it is dropped and the block
            // itself is kept.
            if (linked) {
                table_padding = padding_before;
                held.push_back({std::move(block), {}, false});
                continue;
            }
            const bool heading = block.is<Block::Header>();
            // Text can go straight to the output only while nothing is held; after that it would
            // overtake the waiting block.
            if (held.empty()) {
                join_typst_block(out, any, previous_heading, text, heading);
            } else {
                Held& last = held.back();
                // The first text after a held block gets no separator here. The final loop adds
                // it, once the held block is written and it is known whether that was a heading.
                bool started = !last.after.empty();
                join_typst_block(last.after, started, last.after_heading, text, heading);
            }
            { const Block released = std::move(block); }
            pacer.output_at(out.size());
        }
        batch.clear();
    }
    // All labels are counted now. With "A", a held heading H, "B" and "C", the output so far is
    // "A" and the waiting text is "B\n\nC"; the loop completes it to "A\n\n= H\nB\n\nC".
    for (Held& h : held) {
        join_typst_block(out, any, previous_heading, render_block(h.block, context), h.block.is<Block::Header>());
        { const Block released = std::move(h.block); }
        // The whole waiting text is joined as one piece, and after_heading carries over whether
        // its last block was a heading, for the separator before the next held block.
        join_typst_block(out, any, previous_heading, h.after, h.after_heading);
        // Swapping with an empty string releases the memory at once; clear() would usually keep
        // the capacity.
        std::string().swap(h.after);
    }
    drop_trailing_line_feeds(out);
    return out;
}

namespace {

constexpr Writer typst_writer_table() {
    Writer table = make_text_writer<kTypstAnswers, write_typst>();
    // The streamed entry is set on top of the table built around write_typst, so both ways of
    // writing are offered.
    table.write_streamed = write_typst_streamed;
    return table;
}

}  // namespace

const Writer kTypstWriterTable = typst_writer_table();

}  // namespace varne
