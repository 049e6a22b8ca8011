/*
 * Runs a whole read: the input is normalised, a leading metadata block is taken off, the rest is
 * parsed into blocks, and the given inline phase turns those into the document's final blocks. A
 * separate walk gives headings their identifiers through a registry and works on any block tree,
 * not only one read here.
 */
#include "varne-readers/commonmark/reader_entry.h"

#include <vector>

#include "varne-readers/commonmark/block_arena.h"
#include "varne-readers/commonmark/title_blocks.h"
#include "varne-readers/commonmark/yaml_values.h"

namespace varne {

// Drops a leading UTF-8 byte order mark, expands tabs to spaces and turns CR and CRLF into LF, so
// later steps meet only LF line ends.
NormalizedText prepare_markdown_input(std::string_view text) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.remove_prefix(3);
    // U+0000 becomes U+FFFD, as CommonMark asks: a NUL must not reach the output.
    auto is_special = [](char c) { return c == '\t' || c == '\r' || c == '\n' || c == '\0'; };
    // The length is given because the set holds a NUL, at which a plain C string would end. Text
    // with none of these bytes skips the rewriting; LF alone needs no change.
    if (text.find_first_of(std::string_view("\r\t\0", 3)) == std::string_view::npos) return NormalizedText{text};
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    // Runs without TAB, CR or LF are copied whole. The column of a TAB counts the characters
    // (not continuation bytes) written since the line start, counted only once per stretch.
    std::size_t column = 0;
    std::size_t counted = 0;  // out position up to which `column` is counted
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        while (j < text.size() && !is_special(text[j])) ++j;
        out.append(text.data() + i, j - i);
        if (j == text.size()) break;
        const char c = text[j];
        i = j + 1;
        if (c == '\0') {
            out += "\xEF\xBF\xBD";  // counted as one character by the next TAB
            continue;
        }
        if (c == '\t') {
            // Starts at `counted` so that no stretch is counted twice. In "ab", TAB, "c", TAB the
            // first tab finds column 2 and adds 2 spaces; the second counts only "c", finds column
            // 5 and adds 3, reaching 8.
            for (std::size_t k = counted; k < out.size(); ++k)
                if ((static_cast<unsigned char>(out[k]) & 0xC0) != 0x80) ++column;
            // The width is 1 to 4: a tab already at a multiple of 4 still adds 4 spaces.
            const std::size_t width = 4 - column % 4;
            out.append(width, ' ');
            column += width;
        } else {
            out.push_back('\n');
            // Skips the LF of a CRLF pair, which would otherwise become a second line end.
            if (c == '\r' && i < text.size() && text[i] == '\n') ++i;
            column = 0;
        }
        counted = out.size();
    }
    return NormalizedText{std::move(out)};
}

Result<Document> read_markdown_with(std::string_view text, const ReaderOptions& options,
                                    const InlinePhase& phase) {
    // Must stay alive until the return, since `body` is a view obtained from it.
    const NormalizedText prepared = prepare_markdown_input(text);
    std::string_view body = prepared.view();
    Metadata meta;
    bool front_matter = false;
    if (options.extensions.has(Extension::yaml_metadata_block)) {
        Result<std::optional<YamlFrontMatter>> yaml = take_yaml_metadata_block(body, options, phase);
        // An error in the YAML block ends the read. Finding no block is not an error and leaves
        // the other title formats to be tried.
        if (!yaml.ok()) return std::move(yaml).error();
        if (yaml.value()) {
            meta = std::move(yaml.value()->meta);
            body = yaml.value()->rest;
            front_matter = true;
        }
    }
    // At most one kind of front matter is taken, so a title block that follows a YAML block stays
    // in the body.
    if (!front_matter && options.extensions.has(Extension::varne_title_block)) {
        if (std::optional<std::string_view> rest = take_title_block(body, options, phase, meta)) {
            body = *rest;
            front_matter = true;
        }
    }
    if (!front_matter && options.extensions.has(Extension::mmd_title_block)) {
        if (std::optional<std::string_view> rest = take_mmd_title_block(body, meta)) body = *rest;
    }

    ParsedBlockResult parsed = parse_markdown_blocks(body, options, options.markdown_family);
    Document document;
    document.meta = std::move(meta);
    // Runs after the block pass has covered the whole body, so a link or footnote may be used
    // before the place that defines it.
    document.blocks =
        phase.resolve(std::move(parsed.blocks), std::move(parsed.link_definitions),
                      parsed.footnote_definitions, parsed.example_labels, options, options.markdown_family);
    return document;
}

void assign_heading_identifiers(Blocks& blocks, HeadingIdRegistry& registry) {
    // Depth first in document order with an explicit stack: trees from any reader may nest
    // deeper than the call stack allows.
    struct Frame {
        // Raw pointers into the tree being walked. They stay valid because the walk changes only
        // heading identifiers and does not resize a list.
        std::vector<Blocks*> lists;
        std::size_t list = 0;
        std::size_t block = 0;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{{&blocks}});
    auto add_rows = [](std::vector<Blocks*>& lists, std::vector<Row>& rows) {
        for (Row& row : rows)
            for (Cell& cell : row.cells) lists.push_back(&cell.blocks);
    };
    while (!stack.empty()) {
        Frame& frame = stack.back();
        // All lists of this frame are done; popping it resumes the parent at the block after the
        // one that was entered.
        if (frame.list >= frame.lists.size()) {
            stack.pop_back();
            continue;
        }
        Blocks& list = *frame.lists[frame.list];
        if (frame.block >= list.size()) {
            ++frame.list;
            frame.block = 0;
            continue;
        }
        // The index advances before any child frame is pushed, so the parent does not visit this
        // block again. `frame` must not be used after the push below, which may move the stack's
        // storage.
        Block& block = list[frame.block++];
        Frame inner;
        if (auto* header = block.get_if<Block::Header>()) {
            // The registry receives the headings in document order, each with its present
            // identifier and its content.
            header->attr->identifier =
                assign_heading_identifier(registry, header->attr->identifier, header->content);
        } else if (auto* quote = block.get_if<Block::BlockQuote>()) {
            inner.lists.push_back(&quote->blocks);
        } else if (auto* div = block.get_if<Block::Div>()) {
            inner.lists.push_back(&div->blocks);
        } else if (auto* figure = block.get_if<Block::Figure>()) {
            inner.lists.push_back(&figure->blocks);
        } else if (auto* ordered = block.get_if<Block::OrderedList>()) {
            for (Blocks& item : ordered->items) inner.lists.push_back(&item);
        } else if (auto* bullets = block.get_if<Block::BulletList>()) {
            for (Blocks& item : bullets->items) inner.lists.push_back(&item);
        } else if (auto* definitions = block.get_if<Block::DefinitionList>()) {
            for (DefinitionItem& item : definitions->items)
                for (Blocks& definition : item.definitions) inner.lists.push_back(&definition);
        } else if (auto* table = block.get_if<Block::Table>()) {
            Table& t = *table->table;
            // Cells are queued head first, then each body, then foot, and row by row within them,
            // to keep document order.
            add_rows(inner.lists, t.head.rows);
            for (TableBody& body : t.bodies) {
                add_rows(inner.lists, body.head_rows);
                add_rows(inner.lists, body.body_rows);
            }
            add_rows(inner.lists, t.foot.rows);
        }
        // Headings and blocks without nested lists push nothing, so a pushed frame has at least
        // one list to walk.
        if (!inner.lists.empty()) stack.push_back(std::move(inner));
    }
}

}  // namespace varne
