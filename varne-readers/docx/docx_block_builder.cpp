// The block builder of the DOCX reader: numbered paragraphs wait to become nested lists,
// quotation paragraphs one block quote, code paragraphs one code block, and a caption paragraph
// the table or figure that follows it. Any other block closes the open groups in a fixed order.
#include <utility>

#include "varne-readers/docx/docx_limits.h"
#include "varne-readers/docx/docx_reader.h"

namespace varne {

namespace {

// Clears caption_target so that a later caption cannot attach to a picture or table that is no
// longer the last block. Callers that want a caption to attach push onto blocks themselves and set
// the target afterwards.
void append_block(DocxBlockBuilder& builder, Block block) {
    builder.blocks.push_back(std::move(block));
    builder.caption_target = 0;
}

}  // namespace

// Takes the run of items that share the first one's list and level, and leaves `next` at the first
// item it cannot place. Levels 0, 1, 1, 0 of one list give two entries, the first holding a nested
// list of two. At least one item is taken per call, so a caller's loop ends.
Block build_docx_list(std::vector<DocxListItem>& items, std::size_t& next, std::size_t depth) {
    if (next >= items.size()) return Block::BulletList{};
    const std::uint32_t list_id = items[next].list_id;
    const std::int32_t level = items[next].level;
    // Only the first item's attributes count; the numbers of later items are not read.
    const std::optional<ListAttributes> attributes = items[next].list_attributes;
    std::vector<Blocks> entries;
    while (next < items.size() && items[next].list_id == list_id && items[next].level == level) {
        Blocks entry;
        entry.push_back(std::move(items[next].block));
        ++next;
        // Further paragraphs of the item at its level or deeper, each paragraph followed by at
        // most one list nested in the item.
        bool may_nest = true;
        while (next < items.size()) {
            if (items[next].continuation && items[next].level >= level) {
                // Quotation paragraphs in a row make one block quote.
                Block& block = items[next].block;
                // The entry already holds the item's own block, so back() is valid, and a quote
                // that opens the item is extended too.
                Block::BlockQuote* previous = entry.back().get_if<Block::BlockQuote>();
                if (previous != nullptr && block.is<Block::BlockQuote>()) {
                    for (Block& quoted : block.as<Block::BlockQuote>().blocks) previous->blocks.push_back(std::move(quoted));
                } else {
                    entry.push_back(std::move(block));
                }
                ++next;
                may_nest = true;
            } else if (may_nest && !items[next].continuation && depth < kDocxMaxListDepth && items[next].level > level) {
                // After levels 0 and 2, an item at level 1 is refused here because may_nest is
                // false, so it starts a separate list in flush_docx_list. An item too deep for
                // kDocxMaxListDepth ends up there as well.
                entry.push_back(build_docx_list(items, next, depth + 1));
                may_nest = false;
            } else {
                break;
            }
        }
        entries.push_back(std::move(entry));
    }
    if (attributes) return Block::OrderedList{*attributes, std::move(entries)};
    return Block::BulletList{std::move(entries)};
}

// A quoted list moves only as far as quote_blocks and still needs flush_docx_quote to reach the
// output.
void flush_docx_list(DocxBlockBuilder& builder) {
    const bool quoted = std::exchange(builder.list_quoted, false);
    if (builder.list_items.empty()) return;
    std::vector<DocxListItem> items = std::move(builder.list_items);
    builder.list_items.clear();
    std::size_t next = 0;
    while (next < items.size()) {
        if (quoted) {
            builder.quote_blocks.push_back(build_docx_list(items, next, 0));
            builder.caption_target = 0;
        } else {
            append_block(builder, build_docx_list(items, next, 0));
        }
    }
}

void flush_docx_quote(DocxBlockBuilder& builder) {
    // This must precede the empty test, since the list may be all the quote contains.
    if (builder.list_quoted) flush_docx_list(builder);
    if (builder.quote_blocks.empty()) return;
    Blocks quote = std::move(builder.quote_blocks);
    builder.quote_blocks.clear();
    append_block(builder, Block::BlockQuote{std::move(quote)});
}

void flush_docx_code(DocxBlockBuilder& builder) {
    if (builder.code_lines.empty()) return;
    std::string text;
    for (std::size_t i = 0; i < builder.code_lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += builder.code_lines[i];
    }
    builder.code_lines.clear();
    append_block(builder, Block::CodeBlock{Box<Attr>(), SmallString(text)});
}

void flush_docx_caption(DocxBlockBuilder& builder) {
    if (!builder.pending_caption) return;
    Blocks caption = std::move(*builder.pending_caption);
    // A moved-from optional still counts as holding a value, so the reset is what marks the
    // caption as used.
    builder.pending_caption.reset();
    for (Block& block : caption) append_block(builder, std::move(block));
}

void add_docx_quote_block(DocxBlockBuilder& builder, Block block) {
    flush_docx_caption(builder);
    flush_docx_list(builder);
    flush_docx_code(builder);
    builder.quote_blocks.push_back(std::move(block));
}

// A caption still waiting comes out as ordinary blocks ahead of this one; to attach it, a caller
// takes it from pending_caption first.
void add_docx_block(DocxBlockBuilder& builder, Block block) {
    flush_docx_list(builder);
    flush_docx_quote(builder);
    flush_docx_code(builder);
    flush_docx_caption(builder);
    append_block(builder, std::move(block));
}

// Without these flushes, groups still open at the end of the container would be lost.
Blocks finish_docx_blocks(DocxBlockBuilder&& builder) {
    flush_docx_list(builder);
    flush_docx_quote(builder);
    flush_docx_code(builder);
    flush_docx_caption(builder);
    return std::move(builder.blocks);
}

}  // namespace varne
