// The second pass of the Markdown-family reader: block records with raw texts become the final
// blocks, every text parsed for inlines, with implicit figures, task lists, tables, footnote
// contents and heading identifiers.
#include <limits>

#include "varne-core/note_budget.h"
#include "varne-core/stack_runner.h"
#include "varne-readers/markdown/inline_parser.h"
#include "varne-readers/markdown/inline_phase.h"
#include "varne-readers/markdown/reader_entry.h"
#include "varne-readers/markdown/table_cells.h"

namespace varne {

namespace {

// The nesting level of the records being built on this thread. A grid-table cell is a document
// of its own, built by a nested resolve_markdown_inlines call further down the same stack, so
// its records go on counting from the level of the table rather than from zero.
[[gnu::tls_model("initial-exec")]] thread_local std::uint32_t enclosing_block_depth = 0;

// Sets the thread's enclosing depth for a scope and puts the previous value back on the way out,
// also when an exception unwinds. Guards nest like the calls they surround, so an inner document
// cannot leave its level behind for the outer one.
class EnclosingDepth {
public:
    // The old value is saved in the initializer list, which runs before the body overwrites the
    // thread-local.
    explicit EnclosingDepth(std::uint32_t depth) noexcept : saved_(enclosing_block_depth) {
        enclosing_block_depth = depth;
    }
    ~EnclosingDepth() { enclosing_block_depth = saved_; }
    // A copy would restore the saved value a second time, at the wrong moment, so copying is ruled
    // out.
    EnclosingDepth(const EnclosingDepth&) = delete;
    EnclosingDepth& operator=(const EnclosingDepth&) = delete;

private:
    std::uint32_t saved_;
};

// The context of the document whose grid-table cells are being built on this thread, so that a
// cell (a document of its own, resolved further down the same stack) can reach the footnotes
// defined around it. Taken, and cleared for the nested call, when a cell document is resolved.
[[gnu::tls_model("initial-exec")]] thread_local const InlineContext* cells_enclosing_context = nullptr;

// The same save-and-restore for the enclosing context. It holds a plain pointer and owns nothing,
// so the context passed in must live at least as long as the guard; passing null hides an outer
// context for the scope.
class EnclosingContext {
public:
    explicit EnclosingContext(const InlineContext* context) noexcept : saved_(cells_enclosing_context) {
        cells_enclosing_context = context;
    }
    ~EnclosingContext() { cells_enclosing_context = saved_; }
    EnclosingContext(const EnclosingContext&) = delete;
    EnclosingContext& operator=(const EnclosingContext&) = delete;

private:
    const InlineContext* saved_;
};

// Turns records into blocks, appending to an output list the caller supplies. It holds references
// only, so the maps, context, options and cache must outlive it; it is made on the stack for one
// build and then dropped.
struct Builder {
    const LinkDefinitionMap& references;
    const InlineContext& context;
    const ReaderOptions& options;
    // Heading contents that were already parsed while heading references were collected, as a
    // queue per content text. heading() moves entries out, so the cache shrinks as headings are
    // built.
    HeadingContentCache& cache;

    bool has(Extension e) const noexcept { return options.extensions.has(e); }
    bool markdown_family() const noexcept { return context.markdown_family != 0; }

    Inlines parse(std::string_view text) const {
        return parse_markdown_inlines(text, references, context, options.extensions);
    }

    // With `consume` set, the records belong to this build and each is released as soon as its
    // blocks are built, so that the records and the finished tree do not both hold the document.
    bool consume = false;

    // Replacing the value destroys the old one, and with it the record's texts and child records.
    // The cast is allowed because consume is set only in MarkdownBlockResolver::next, whose
    // records are a non-const member of its State. Nothing may read the record's former value
    // afterwards.
    void release(const ParsedBlock& record) const {
        if (consume) const_cast<ParsedBlock&>(record).value.emplace<ParsedBlock::ThematicBreak>();
    }
    // Swapping with a temporary gives the vector's storage back at once; clear() would destroy the
    // elements but keep the capacity.
    void release(const ParsedBlockList& records) const {
        if (consume) ParsedBlockList().swap(const_cast<ParsedBlockList&>(records));
    }

    // Here depth is the level of the records in the list themselves, so a container passes its own
    // level plus one. With consume set, the list is empty on return.
    Blocks build_list(const ParsedBlockList& records, std::uint32_t depth) {
        Blocks out;
        // A hint and not a count: a record can add several blocks when it is flattened, or none
        // when it is an empty bullet list.
        out.reserve(records.size());
        for (const ParsedBlock& record : records) {
            build(record, depth, out);
            release(record);
        }
        release(records);
        return out;
    }

    // With implicit_figures, a text that parses to exactly one image with a non-empty description
    // becomes a figure. Other text beside the image, or an image without a description, leaves it
    // a paragraph.
    [[gnu::noinline]] void paragraph(std::string_view text, Blocks& out) {
        Inlines inlines = parse(text);
        if (has(Extension::implicit_figures) && inlines.size() == 1) {
            if (auto* image = inlines.front().get_if<Inline::Image>(); image && !image->content.empty()) {
                // The identifier moves up to the figure while the image keeps its remaining
                // attributes. An image with identifier f and class wide gives a figure with
                // identifier f holding an image that still has class wide.
                Attr figure_attr;
                figure_attr.identifier = std::move(image->attr->identifier);
                // Assigned explicitly so that the result does not depend on what the move leaves
                // in the source string.
                image->attr->identifier = SmallString();
                Caption caption;
                // The description is copied, since the image keeps its own as well. This has to
                // come before the inlines are moved into the figure's content, because image
                // points into them.
                caption.blocks.emplace_back(Block::Plain{image->content});
                Blocks content;
                content.emplace_back(Block::Plain{std::move(inlines)});
                out.emplace_back(Block::Figure{Box<Attr>(std::move(figure_attr)), Box<Caption>(std::move(caption)),
                                               std::move(content)});
                return;
            }
        }
        out.emplace_back(Block::Paragraph{std::move(inlines)});
    }

    [[gnu::noinline]] void heading(const ParsedBlock::Heading& record, Blocks& out) {
        // The attributes are split off first, so the cache is looked up by the heading's content
        // without them.
        auto [content, attr] = parse_heading_attributes(record.text, options.extensions);
        std::optional<Inlines> inlines;
        // A content with one of these three characters may hold citations, links or notes, whose
        // result depends on the context. The body has its own citation counter and the finished
        // note contents, which the collecting pass did not have, so such a heading is parsed
        // again.
        if (!cache.empty() && content.find_first_of("@[^") == std::string_view::npos) {
            auto found = cache.find(content);
            if (found != cache.end() && !found->second.empty()) {
                // Two headings with the same text have an entry each, and each entry is handed out
                // once because it is moved from. When the queue has run out, the heading is simply
                // parsed.
                inlines = std::move(found->second.front());
                found->second.pop_front();
            }
        }
        if (!inlines) inlines = parse(content);
        // The record's level is unsigned and the block's is signed, so it is capped before the
        // cast: 3000000000 becomes 2147483647 and not a negative number.
        const std::int32_t level =
            static_cast<std::int32_t>(std::min<std::uint32_t>(record.level, std::numeric_limits<std::int32_t>::max()));
        out.emplace_back(Block::Header{level, Box<Attr>(std::move(attr)), std::move(*inlines)});
    }

    // Task items and plain items may mix in one list: every item keeps its place in it.
    [[gnu::noinline]] void bullet_list(const ParsedBlock::BulletList& list, std::uint32_t depth, Blocks& out) {
        // Unlike the other containers, this one receives the level of its items' records, already
        // raised by build(), and passes it on unchanged.
        std::vector<Blocks> items;
        items.reserve(list.items.size());
        for (const ParsedBlock::List& item : list.items) {
            Blocks blocks;
            // The number of leading records already built by the task branch; the loop below
            // starts after them.
            std::size_t first = 0;
            if (has(Extension::task_lists) && !item.empty()) {
                const ParsedBlock& head = item.front();
                if (const auto* p = head.get_if<ParsedBlock::Paragraph>()) {
                    // Only the first record of an item can carry a task marker. A paragraph stays
                    // a paragraph and a plain text stays plain, so the marker does not change how
                    // loosely the item is set.
                    if (auto marked = mark_task_item(p->text)) {
                        paragraph(*marked, blocks);
                        first = 1;
                    }
                } else if (const auto* plain = head.get_if<ParsedBlock::Plain>()) {
                    if (auto marked = mark_task_item(plain->text)) {
                        blocks.emplace_back(Block::Plain{parse(*marked)});
                        first = 1;
                    }
                }
            }
            for (std::size_t i = first; i < item.size(); ++i) {
                build(item[i], depth, blocks);
                release(item[i]);
            }
            // This also frees a first record that the task branch built, which the loop above did
            // not release.
            release(item);
            items.push_back(std::move(blocks));
        }
        // A bullet list without items adds no block at all, whereas ordered_list adds its block
        // even when it is empty.
        if (!items.empty()) out.emplace_back(Block::BulletList{std::move(items)});
    }

    // The part the three table kinds share. It adds one empty body, which the callers rely on when
    // they write to bodies.front(); column specs, head and foot rows are left to them.
    [[gnu::noinline]] Table table_shell(const Attr& attr, const std::optional<SmallString>& caption) {
        Table table;
        table.attr = attr;
        if (caption) table.caption = build_inline_caption(*caption, references, context, options);
        table.bodies.emplace_back();
        return table;
    }

    Row cell_row(const std::vector<SmallString>& cells) {
        return build_inline_cell_row(cells, references, context, options);
    }

    // Appends the blocks of one record to out, where depth is the level of that record itself. The
    // record is not released here: the caller does that after the call, while child records are
    // released by the lists that hold them.
    void build(const ParsedBlock& record, std::uint32_t depth, Blocks& out);
    void build_flattened(const ParsedBlock& record, Blocks& out);
    [[gnu::noinline]] void plain(std::string_view text, Blocks& out);
    [[gnu::noinline]] void code_block(const ParsedBlock::CodeBlock& code, Blocks& out);
    [[gnu::noinline]] void html_block(const ParsedBlock::HtmlBlock& html, Blocks& out);
    [[gnu::noinline]] void raw_block(const ParsedBlock::RawBlock& raw, Blocks& out);
    [[gnu::noinline]] void div(const ParsedBlock::Div& div, std::uint32_t depth, Blocks& out);
    [[gnu::noinline]] void block_quote(const ParsedBlock::BlockQuote& quote, std::uint32_t depth, Blocks& out);
    [[gnu::noinline]] void line_block(const ParsedBlock::LineBlock& block, Blocks& out);
    [[gnu::noinline]] void definition_list(const ParsedBlock::DefinitionList& list, std::uint32_t depth, Blocks& out);
    [[gnu::noinline]] void ordered_list(const ParsedBlock::OrderedList& list, std::uint32_t depth, Blocks& out);
    [[gnu::noinline]] void pipe_table(const ParsedBlock::PipeTable& pipe, Blocks& out);
    [[gnu::noinline]] void text_table(const TextTable& table, Blocks& out);
    [[gnu::noinline]] void grid_table(const GridTable& grid, std::uint32_t depth, Blocks& out);
};

// The kinds whose child records are built by recursion and so fall under the nesting limit. A grid
// table is not among them, because its cells are documents of their own that take their level from
// the thread-local depth.
bool is_container(const ParsedBlock& record) noexcept {
    switch (record.kind()) {
    case ParsedBlock::Kind::Div:
    case ParsedBlock::Kind::BlockQuote:
    case ParsedBlock::Kind::DefinitionList:
    case ParsedBlock::Kind::BulletList:
    case ParsedBlock::Kind::OrderedList:
        return true;
    default:
        return false;
    }
}

// Past kMaxBlockNesting the containers are dropped and their leaf blocks kept in order (a
// definition's term as a plain block before its definitions), walked with a work list so that no
// depth of input reaches the call stack.
[[gnu::noinline]] void Builder::build_flattened(const ParsedBlock& record, Blocks& out) {
    // One entry to visit, with exactly one of the two pointers set: a record, or the term of a
    // definition item. Both point into the records, which have to stay unreleased until the walk
    // ends.
    struct Work {
        const ParsedBlock* record = nullptr;
        const SmallString* term = nullptr;
    };
    std::vector<Work> work{Work{&record, nullptr}};
    // Pushed last-first so that they come out in document order.
    auto push_list = [&](const ParsedBlockList& list) {
        for (auto it = list.rbegin(); it != list.rend(); ++it) work.push_back(Work{&*it, nullptr});
    };
    while (!work.empty()) {
        // Copied out before the pop, because the pushes below may reallocate the vector and would
        // invalidate a reference into it.
        const Work current = work.back();
        work.pop_back();
        if (current.term) {
            if (!current.term->empty()) out.emplace_back(Block::Plain{parse(*current.term)});
            continue;
        }
        const ParsedBlock& block = *current.record;
        if (!is_container(block)) {
            // A leaf can go through build() without coming back here, because the flattening
            // branch there is taken for containers only. The level passed is the limit itself, so
            // the cells of a grid table start beyond it and their containers are flattened too.
            build(block, kMaxBlockNesting, out);
        } else if (const auto* div = block.get_if<ParsedBlock::Div>()) {
            push_list(div->blocks);
        } else if (const auto* quote = block.get_if<ParsedBlock::BlockQuote>()) {
            push_list(quote->blocks);
        } else if (const auto* bullets = block.get_if<ParsedBlock::BulletList>()) {
            // The items are walked backwards and push_list reverses each one again, so the first
            // record of the first item ends on top of the stack.
            for (auto it = bullets->items.rbegin(); it != bullets->items.rend(); ++it) push_list(*it);
        } else if (const auto* ordered = block.get_if<ParsedBlock::OrderedList>()) {
            for (auto it = ordered->items.rbegin(); it != ordered->items.rend(); ++it) push_list(*it);
        } else if (const auto* definitions = block.get_if<ParsedBlock::DefinitionList>()) {
            // The term is pushed after its definitions and so comes out before them. Items t1 with
            // d1, d2 and t2 with d3 are pushed as d3, t2, d2, d1, t1 and visited as t1, d1, d2,
            // t2, d3.
            for (auto item = definitions->items.rbegin(); item != definitions->items.rend(); ++item) {
                for (auto d = item->definitions.rbegin(); d != item->definitions.rend(); ++d) push_list(*d);
                work.push_back(Work{nullptr, &item->term});
            }
        }
    }
}

void Builder::build(const ParsedBlock& record, std::uint32_t depth, Blocks& out) {
    // A container one level below the limit is still built as itself, with its children at the
    // limit; containers among those children are flattened. Leaf records are built normally at any
    // level.
    if (is_container(record) && depth >= kMaxBlockNesting) {
        build_flattened(record, out);
        return;
    }
    // Each kind is built in a function of its own, so that the frame of this function, which
    // recurses with the nesting of the records, stays small.
    switch (record.kind()) {
    case ParsedBlock::Kind::Paragraph: paragraph(record.as<ParsedBlock::Paragraph>().text, out); return;
    case ParsedBlock::Kind::Plain: plain(record.as<ParsedBlock::Plain>().text, out); return;
    case ParsedBlock::Kind::Heading: heading(record.as<ParsedBlock::Heading>(), out); return;
    case ParsedBlock::Kind::CodeBlock: code_block(record.as<ParsedBlock::CodeBlock>(), out); return;
    case ParsedBlock::Kind::HtmlBlock: html_block(record.as<ParsedBlock::HtmlBlock>(), out); return;
    case ParsedBlock::Kind::RawBlock: raw_block(record.as<ParsedBlock::RawBlock>(), out); return;
    case ParsedBlock::Kind::ThematicBreak: out.emplace_back(Block::HorizontalRule{}); return;
    case ParsedBlock::Kind::Div: div(record.as<ParsedBlock::Div>(), depth, out); return;
    case ParsedBlock::Kind::BlockQuote: block_quote(record.as<ParsedBlock::BlockQuote>(), depth, out); return;
    case ParsedBlock::Kind::LineBlock: line_block(record.as<ParsedBlock::LineBlock>(), out); return;
    case ParsedBlock::Kind::DefinitionList: definition_list(record.as<ParsedBlock::DefinitionList>(), depth, out); return;
    // The level is raised here because bullet_list builds its items directly; the other containers
    // add the one themselves when they call build_list.
    case ParsedBlock::Kind::BulletList: bullet_list(record.as<ParsedBlock::BulletList>(), depth + 1, out); return;
    case ParsedBlock::Kind::OrderedList: ordered_list(record.as<ParsedBlock::OrderedList>(), depth, out); return;
    case ParsedBlock::Kind::PipeTable: pipe_table(record.as<ParsedBlock::PipeTable>(), out); return;
    case ParsedBlock::Kind::TextTable: text_table(*record.as<ParsedBlock::TextTable>().table, out); return;
    case ParsedBlock::Kind::GridTable: grid_table(*record.as<ParsedBlock::GridTable>().table, depth, out); return;
    }
}

void Builder::plain(std::string_view text, Blocks& out) { out.emplace_back(Block::Plain{parse(text)}); }

void Builder::code_block(const ParsedBlock::CodeBlock& code, Blocks& out) {
    out.emplace_back(Block::CodeBlock{Box<Attr>(code.attr), code.text});
}

void Builder::html_block(const ParsedBlock::HtmlBlock& html, Blocks& out) {
    // In the Markdown family without raw_html, the HTML source is ordinary text and is parsed for
    // inlines as a paragraph. Outside the family the extension is not consulted and the block
    // stays raw HTML.
    if (markdown_family() && !has(Extension::raw_html)) {
        out.emplace_back(Block::Paragraph{parse(html.text)});
    } else {
        out.emplace_back(Block::Raw{SmallString("html"), html.text});
    }
}

void Builder::raw_block(const ParsedBlock::RawBlock& raw, Blocks& out) {
    out.emplace_back(Block::Raw{raw.format, raw.text});
}

void Builder::div(const ParsedBlock::Div& div, std::uint32_t depth, Blocks& out) {
    out.emplace_back(Block::Div{Box<Attr>(div.attr), build_list(div.blocks, depth + 1)});
}

void Builder::block_quote(const ParsedBlock::BlockQuote& quote, std::uint32_t depth, Blocks& out) {
    out.emplace_back(Block::BlockQuote{build_list(quote.blocks, depth + 1)});
}

void Builder::line_block(const ParsedBlock::LineBlock& block, Blocks& out) {
    std::vector<Inlines> lines;
    lines.reserve(block.lines.size());
    // Lines are parsed separately, so inline markup opened on one line cannot close on another,
    // and the block gets one entry per source line.
    for (const SmallString& line : block.lines) lines.push_back(parse(line));
    out.emplace_back(Block::LineBlock{std::move(lines)});
}

void Builder::definition_list(const ParsedBlock::DefinitionList& list, std::uint32_t depth, Blocks& out) {
    std::vector<DefinitionItem> items;
    items.reserve(list.items.size());
    for (const ParsedDefinitionItem& item : list.items) {
        DefinitionItem built;
        built.term = parse(item.term);
        for (const ParsedBlock::List& definition : item.definitions) {
            // Definitions sit one level below the list, while the term is inline text and has no
            // level.
            built.definitions.push_back(build_list(definition, depth + 1));
        }
        items.push_back(std::move(built));
    }
    out.emplace_back(Block::DefinitionList{std::move(items)});
}

void Builder::ordered_list(const ParsedBlock::OrderedList& list, std::uint32_t depth, Blocks& out) {
    ListAttributes attributes;
    // Capped like the heading level, so that a start number beyond the signed range does not turn
    // negative.
    attributes.start =
        static_cast<std::int32_t>(std::min<std::uint32_t>(list.start, std::numeric_limits<std::int32_t>::max()));
    attributes.style = list.style;
    attributes.delimiter = list.delimiter;
    std::vector<Blocks> items;
    items.reserve(list.items.size());
    for (const ParsedBlock::List& item : list.items) items.push_back(build_list(item, depth + 1));
    out.emplace_back(Block::OrderedList{attributes, std::move(items)});
}

void Builder::pipe_table(const ParsedBlock::PipeTable& pipe, Blocks& out) {
    Table table = table_shell(pipe.attr, pipe.caption);
    for (Alignment alignment : pipe.alignments) {
        // A pipe table carries alignments but no widths, so its columns get the default width.
        table.column_specs.push_back(ColumnSpec{ColumnWidth::default_width(), alignment});
    }
    // The header row is added even if its cells are empty; text_table leaves the head without rows
    // when there is no header.
    table.head.rows.push_back(cell_row(pipe.header));
    for (const auto& row : pipe.rows) table.bodies.front().body_rows.push_back(cell_row(row));
    out.emplace_back(Block::Table{Box<Table>(std::move(table))});
}

void Builder::text_table(const TextTable& text_table, Blocks& out) {
    Table table = table_shell(text_table.attr, text_table.caption);
    for (const TextTableColumn& column : text_table.columns) {
        table.column_specs.push_back(ColumnSpec{
            column.relative_width ? ColumnWidth::relative(*column.relative_width) : ColumnWidth::default_width(),
            column.alignment});
    }
    if (!text_table.header.empty()) table.head.rows.push_back(cell_row(text_table.header));
    for (const auto& row : text_table.rows) table.bodies.front().body_rows.push_back(cell_row(row));
    out.emplace_back(Block::Table{Box<Table>(std::move(table))});
}

// The cells are built by nested document resolution and not by this Builder. The caption still
// belongs to the surrounding document, so table_shell parses it before the guards below are set.
void Builder::grid_table(const GridTable& grid, std::uint32_t depth, Blocks& out) {
    Table table = table_shell(grid.attr, grid.caption);
    for (const TableColumn& column : grid.columns) {
        table.column_specs.push_back(ColumnSpec{ColumnWidth::relative(column.relative_width), column.alignment});
    }
    const bool mf = markdown_family();
    // Both guards must be alive during the three build_table_rows calls: the State of a cell's
    // document reads the level and the context from the thread-locals when it is constructed. They
    // are undone when this function returns.
    EnclosingDepth cells(depth + 1);
    EnclosingContext notes(&context);
    table.head.rows = build_table_rows(grid.head_rows, options, mf, kMarkdownInlinePhase);
    table.bodies.front().body_rows = build_table_rows(grid.body_rows, options, mf, kMarkdownInlinePhase);
    table.foot.rows = build_table_rows(grid.foot_rows, options, mf, kMarkdownInlinePhase);
    out.emplace_back(Block::Table{Box<Table>(std::move(table))});
}

// In the Markdown family, gfm_auto_identifiers only selects the style and auto_identifiers has to
// be on as well; elsewhere it is enough by itself. With gfm_auto_identifiers alone, the result is
// None in the family and Gfm outside it.
IdentifierStyle identifier_style(const Extensions& extensions, bool markdown_family) noexcept {
    const bool automatic = extensions.has(Extension::auto_identifiers);
    const bool gfm = extensions.has(Extension::gfm_auto_identifiers);
    if (markdown_family) {
        if (!automatic) return IdentifierStyle::None;
        return gfm ? IdentifierStyle::Gfm : IdentifierStyle::Plain;
    }
    if (gfm) return IdentifierStyle::Gfm;
    return automatic ? IdentifierStyle::Plain : IdentifierStyle::None;
}

}  // namespace

// Builds without consuming, so the records stay intact for their owner, as with footnote
// definitions, which belong to the caller's map. Levels count from the thread's enclosing depth
// and not from zero.
Blocks build_blocks(const ParsedBlockList& records, const LinkDefinitionMap& references,
                    const InlineContext& context, const ReaderOptions& options, HeadingContentCache& cache) {
    Builder builder{references, context, options, cache};
    return builder.build_list(records, enclosing_block_depth);
}

// The single-record form of build_blocks: it appends to out and leaves the record unchanged.
void build_block(const ParsedBlock& record, const LinkDefinitionMap& references, const InlineContext& context,
                 const ReaderOptions& options, HeadingContentCache& cache, Blocks& out) {
    Builder builder{references, context, options, cache};
    builder.build(record, enclosing_block_depth, out);
}

Row build_inline_cell_row(const std::vector<SmallString>& cells, const LinkDefinitionMap& references,
                          const InlineContext& context, const ReaderOptions& options) {
    Row row;
    row.cells.reserve(cells.size());
    for (const SmallString& text : cells) {
        Cell cell;
        // An empty text gives a cell without blocks, but the cell is still added so that the later
        // ones keep their columns.
        if (!text.empty()) {
            cell.blocks.emplace_back(Block::Plain{parse_markdown_inlines(text, references, context, options.extensions)});
        }
        row.cells.push_back(std::move(cell));
    }
    return row;
}

Caption build_inline_caption(std::string_view caption, const LinkDefinitionMap& references,
                             const InlineContext& context, const ReaderOptions& options) {
    Caption result;
    Inlines inlines = parse_markdown_inlines(caption, references, context, options.extensions);
    // A caption that parses to nothing leaves the result without blocks and not with an empty
    // plain block.
    if (!inlines.empty()) result.blocks.emplace_back(Block::Plain{std::move(inlines)});
    return result;
}

// Replaces a leading task box with its marker character, or returns nothing when the text is not a
// task. The box must be followed by a space or the end of the text: "[x] done" becomes the marker
// and " done", while "[x]done" is refused.
std::optional<SmallString> mark_task_item(std::string_view text) {
    if (text.size() < 3) return std::nullopt;
    std::string_view marker;
    if (text.starts_with("[ ]")) {
        marker = "\xE2\x98\x90";
    } else if (text.starts_with("[x]") || text.starts_with("[X]")) {
        marker = "\xE2\x98\x92";
    } else {
        return std::nullopt;
    }
    // The rest keeps its leading space, which then separates the marker from the text.
    std::string_view rest = text.substr(3);
    if (!rest.empty() && rest.front() != ' ') return std::nullopt;
    SmallString out(marker);
    out.append(rest);
    return out;
}

// The footnote definitions of one document, each built once: in label order, or earlier, when a
// reference inside another definition needs its body. Such a reference shares the body, and its
// nodes (the nested bodies within it included) are charged to the document's note-copy budget,
// so notes that refer to each other cannot multiply the tree the writers walk.
class NoteDefinitionBuilder {
public:
    // The context is a copy, so marking it as inside a note definition and pointing it at this
    // builder leaves the caller's context unchanged. The entries point at the record lists, which
    // must outlive the builder.
    NoteDefinitionBuilder(const FootnoteDefinitionMap& records, const LinkDefinitionMap& links,
                          const InlineContext& context, const ReaderOptions& options, HeadingContentCache& cache)
        : links_(links), context_(context), options_(options), cache_(cache) {
        context_.in_note_definition = 1;
        context_.note_builder = this;
        for (const auto& [label, blocks] : records) entries_.emplace(label, Entry{&blocks, State::Unbuilt, SharedBlocks(), 0});
    }
    // context_ holds a pointer to this object, and a copy would carry one to the original.
    NoteDefinitionBuilder(const NoteDefinitionBuilder&) = delete;
    NoteDefinitionBuilder& operator=(const NoteDefinitionBuilder&) = delete;

    // Returns the shared body for a reference found inside another definition, building it first
    // if needed. Nothing is returned for an unknown label, a note that is still being built,
    // nesting beyond the guard's limit or a spent budget.
    std::optional<SharedBlocks> nested(const SmallString& label) {
        auto found = entries_.find(label);
        if (found == entries_.end()) return std::nullopt;
        Entry& entry = found->second;
        // If a refers to b and b back to a, building a starts b, and b's reference finds a in this
        // state. The body of b is then finished without a, and a takes that body.
        if (entry.state == State::Building) return std::nullopt;  // the note would hold itself
        // Building a definition can lead back to this function through the inline parser, so the
        // recursion goes through the guard. An entry that is still Unbuilt after a refusal gets
        // its turn in build_all.
        if (entry.state == State::Unbuilt &&
            !with_nesting_guard(depth_, kMaxNestedNoteDepth, kStackRedZone, kLargeStackSize, [&] { build(entry); }))
            return std::nullopt;
        // Charged per reference, even if the body was built long ago, because the writers walk a
        // shared body once for every place that holds it. The extra one stands for the note
        // itself.
        if (!budget_.charge(entry.nodes + 1)) return std::nullopt;
        // Passes the cost on to the definition being built. If c has 10 nodes and b has 5 of its
        // own and refers to c twice, b counts 5 + 2 * 11 = 27, and a reference to b costs 28.
        if (!charged_.empty()) charged_.back() += entry.nodes + 1;
        return entry.blocks;
    }

    NoteContentMap build_all() {
        NoteContentMap contents;
        for (auto& [label, entry] : entries_) {
            // Entries that an earlier definition needed are already built by now. The map receives
            // the same shared body and no budget is charged for it.
            if (entry.state == State::Unbuilt) build(entry);
            contents.emplace(label, entry.blocks);
        }
        return contents;
    }

private:
    enum class State : std::uint8_t { Unbuilt, Building, Built };
    struct Entry {
        const ParsedBlockList* records;
        State state = State::Unbuilt;
        SharedBlocks blocks;
        std::uint64_t nodes = 0;  // nodes of the body with the nested note bodies it shares
    };

    // The state is set to Building before any text is parsed, which is how nested() recognizes a
    // cycle. The zero pushed on charged_ collects the cost of the notes taken meanwhile and has to
    // be read before it is popped.
    void build(Entry& entry) {
        entry.state = State::Building;
        charged_.push_back(0);
        Blocks built = build_blocks(*entry.records, links_, context_, options_, cache_);
        entry.nodes = count_nodes_outside_notes(built) + charged_.back();
        charged_.pop_back();
        entry.blocks = SharedBlocks(std::move(built));
        entry.state = State::Built;
    }

    const LinkDefinitionMap& links_;
    InlineContext context_;
    const ReaderOptions& options_;
    HeadingContentCache& cache_;
    // Filled in the constructor and not extended later. build() keeps a reference to an entry
    // while nested builds run, which a map allows.
    std::map<SmallString, Entry, std::less<>> entries_;
    std::vector<std::uint64_t> charged_;  // per definition being built: nodes of the notes it took
    std::uint32_t depth_ = 0;
    NoteCopyBudget budget_;
};

// The class is defined in this source file, so code that holds only a pointer or reference to the
// builder reaches nested() through this function.
std::optional<SharedBlocks> nested_note_body(NoteDefinitionBuilder& builder, const SmallString& label) {
    return builder.nested(label);
}

// Everything a document needs between calls to next(). The constructor gathers labels, heading
// references and note bodies, in that order, since each step feeds the next; the body's records
// are left for next().
struct MarkdownBlockResolver::State {
    State(ParsedBlockList blocks, LinkDefinitionMap links_in, const FootnoteDefinitionMap& notes,
          const ExampleLabelMap& examples, const ReaderOptions& options_in, bool markdown_family)
        : records(std::move(blocks)),
          links(std::move(links_in)),
          options(options_in),
          depth(enclosing_block_depth),
          style(identifier_style(options_in.extensions, markdown_family)) {
        for (const auto& entry : notes) labels.insert(entry.first);
        // A grid-table cell's document: its note references may also use the footnotes around it,
        // and inside a footnote's own definition they vanish as they do there.
        const InlineContext* enclosing = cells_enclosing_context;
        // The outer context was read just above and is hidden from here on. Tables inside this
        // document's notes set their own context in grid_table.
        EnclosingContext cleared(nullptr);

        InlineContext context;
        context.enclosing = enclosing;
        context.in_note_definition = enclosing ? enclosing->in_note_definition : 0;
        context.note_labels = &labels;
        // No note body exists yet at this stage, so the collecting pass and the definitions see an
        // empty map; definitions reach one another through the note builder.
        context.note_contents = &no_contents;
        context.example_numbers = &examples;
        context.citation_counter = &counter_a;
        context.markdown_family = markdown_family ? 1 : 0;

        if (options.extensions.has(Extension::implicit_header_references)) {
            // A registry of its own for the collecting pass, so that the body later starts from an
            // empty one.
            HeadingIdRegistry references = new_registry(markdown_family);
            collect_heading_references(records, links, context, options, references, cache);
        }

        // The builder is a temporary and ends with this statement, while the bodies live on in
        // contents through shared ownership.
        contents = NoteDefinitionBuilder(notes, links, context, options, cache).build_all();

        // Copied from the local context and not from the note builder's, so it carries neither the
        // definition flag set there nor a pointer to the finished builder. It points at members of
        // this State, which therefore must stay at one address.
        body_context = context;
        body_context.note_contents = &contents;
        body_context.citation_counter = &counter_b;
        // Left unset when no identifiers are wanted, which is what next() tests.
        if (style != IdentifierStyle::None) registry = new_registry(markdown_family);
    }

    // Both the collecting pass and the body get their registry here, so the two follow the same
    // identifier settings.
    HeadingIdRegistry new_registry(bool markdown_family) const {
        HeadingIdRegistry fresh;
        fresh.style = style;
        fresh.register_all = markdown_family;
        fresh.fold_ascii = options.extensions.has(Extension::ascii_identifiers);
        return fresh;
    }

    ParsedBlockList records;
    std::size_t next_record = 0;
    LinkDefinitionMap links;
    const ReaderOptions& options;
    std::uint32_t depth;  // of the records: a grid-table cell's document counts from its table
    IdentifierStyle style;
    NoteLabelSet labels;
    const NoteContentMap no_contents;
    NoteContentMap contents;
    HeadingContentCache cache;
    std::int32_t counter_a = 0;  // citations while references and notes are collected
    std::int32_t counter_b = 0;  // citations of the body
    InlineContext body_context;
    std::optional<HeadingIdRegistry> registry;
};

// The heading references and all footnote bodies are worked out here, before the first call to
// next(), so construction carries a good part of the cost.
MarkdownBlockResolver::MarkdownBlockResolver(ParsedBlockList blocks, LinkDefinitionMap links,
                                             const FootnoteDefinitionMap& notes,
                                             const ExampleLabelMap& examples, const ReaderOptions& options,
                                             bool markdown_family)
    : state_(std::make_unique<State>(std::move(blocks), std::move(links), notes, examples, options,
                                     markdown_family)) {}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares it.
MarkdownBlockResolver::~MarkdownBlockResolver() = default;

bool MarkdownBlockResolver::next(Blocks& out) {
    State& s = *state_;
    // Once the records are used up their storage is freed. The list is empty from then on, so
    // further calls return false again.
    if (s.next_record >= s.records.size()) {
        ParsedBlockList().swap(s.records);
        return false;
    }
    // The level was captured at construction and is set again for each call, so the records count
    // from it whatever the thread-local holds when next() is called.
    EnclosingDepth depth(s.depth);
    EnclosingContext cleared(nullptr);
    Builder builder{s.links, s.body_context, s.options, s.cache};
    builder.consume = true;
    // The index moves on before the build, and the list itself is not resized until the end, so
    // the reference stays valid throughout.
    const ParsedBlock& record = s.records[s.next_record++];
    if (!s.registry) {
        builder.build(record, s.depth, out);
    } else {
        // Identifiers go to headers in document order, so one record's blocks at a time keep it.
        const std::size_t first = out.size();
        builder.build(record, s.depth, out);
        assign_heading_identifiers(out, *s.registry, first);
    }
    // build() released at most the children, so the record itself goes here, after its blocks are
    // complete. Its slot stays in the list because next_record counts positions.
    builder.release(record);
    return true;
}

Blocks resolve_markdown_inlines(ParsedBlockList blocks, LinkDefinitionMap links,
                                const FootnoteDefinitionMap& notes, const ExampleLabelMap& examples,
                                const ReaderOptions& options, bool markdown_family) {
    Blocks document;
    // The size has to be read before the list is moved into the resolver.
    document.reserve(blocks.size());
    MarkdownBlockResolver resolver(std::move(blocks), std::move(links), notes, examples, options,
                                   markdown_family);
    // The loop needs no body: next() appends to the document itself, and a record that gives no
    // blocks still returns true.
    while (resolver.next(document)) {
    }
    return document;
}

Inlines parse_inline_text(std::string_view text, const ReaderOptions& options, bool markdown_family) {
    // The empty maps are shared between calls and constant, while the citation counter is local,
    // so citations in one metadata text do not affect the numbering in another.
    static const LinkDefinitionMap kNoReferences;
    static const NoteLabelSet kNoLabels;
    static const NoteContentMap kNoContents;
    static const ExampleLabelMap kNoExamples;
    std::int32_t counter = 0;
    InlineContext context;
    context.note_labels = &kNoLabels;
    context.note_contents = &kNoContents;
    context.example_numbers = &kNoExamples;
    context.citation_counter = &counter;
    context.markdown_family = markdown_family ? 1 : 0;
    return parse_markdown_inlines(text, kNoReferences, context, options.extensions);
}

}  // namespace varne
