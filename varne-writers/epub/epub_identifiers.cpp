// Which chapter file holds each element identifier, and internal links rewritten to name it.
#include "varne-core/stack_runner.h"
#include "varne-writers/epub/epub_internal.h"

namespace varne {

namespace {

void collect_rows(const std::vector<Row>& rows, std::string_view file_name, EpubIdentifierMap& map) {
    for (const Row& row : rows)
        for (const Cell& cell : row.cells) collect_block_identifiers(cell.blocks, file_name, map);
}

void collect_block(const Block& block, std::string_view file_name, EpubIdentifierMap& map) {
    switch (block.kind()) {
        case Block::Kind::Plain:
            collect_inline_identifiers(block.as<Block::Plain>().content, file_name, map);
            return;
        case Block::Kind::Paragraph:
            collect_inline_identifiers(block.as<Block::Paragraph>().content, file_name, map);
            return;
        case Block::Kind::LineBlock:
            for (const Inlines& line : block.as<Block::LineBlock>().lines)
                collect_inline_identifiers(line, file_name, map);
            return;
        case Block::Kind::CodeBlock:
            record_identifier(*block.as<Block::CodeBlock>().attr, file_name, map);
            return;
        case Block::Kind::Raw:
        case Block::Kind::HorizontalRule:
            return;
        case Block::Kind::BlockQuote:
            collect_block_identifiers(block.as<Block::BlockQuote>().blocks, file_name, map);
            return;
        case Block::Kind::OrderedList:
            for (const Blocks& item : block.as<Block::OrderedList>().items)
                collect_block_identifiers(item, file_name, map);
            return;
        case Block::Kind::BulletList:
            for (const Blocks& item : block.as<Block::BulletList>().items)
                collect_block_identifiers(item, file_name, map);
            return;
        case Block::Kind::DefinitionList:
            for (const DefinitionItem& item : block.as<Block::DefinitionList>().items) {
                collect_inline_identifiers(item.term, file_name, map);
                for (const Blocks& definition : item.definitions)
                    collect_block_identifiers(definition, file_name, map);
            }
            return;
        case Block::Kind::Header: {
            const auto& header = block.as<Block::Header>();
            record_identifier(*header.attr, file_name, map);
            collect_inline_identifiers(header.content, file_name, map);
            return;
        }
        case Block::Kind::Table: {
            const Table& table = *block.as<Block::Table>().table;
            // The table's own identifier too: the HTML writer puts it on the table element, and a
            // link to it from another chapter must name the chapter.
            record_identifier(table.attr, file_name, map);
            collect_block_identifiers(table.caption.blocks, file_name, map);
            collect_rows(table.head.rows, file_name, map);
            for (const TableBody& body : table.bodies) {
                collect_rows(body.head_rows, file_name, map);
                collect_rows(body.body_rows, file_name, map);
            }
            collect_rows(table.foot.rows, file_name, map);
            return;
        }
        case Block::Kind::Figure: {
            const auto& figure = block.as<Block::Figure>();
            record_identifier(*figure.attr, file_name, map);
            if (figure.caption->short_caption) collect_inline_identifiers(*figure.caption->short_caption, file_name, map);
            collect_block_identifiers(figure.caption->blocks, file_name, map);
            collect_block_identifiers(figure.blocks, file_name, map);
            return;
        }
        case Block::Kind::Div: {
            const auto& div = block.as<Block::Div>();
            record_identifier(*div.attr, file_name, map);
            collect_block_identifiers(div.blocks, file_name, map);
            return;
        }
    }
}

void collect_inline(const Inline& inline_, std::string_view file_name, EpubIdentifierMap& map) {
    switch (inline_.kind()) {
        case Inline::Kind::Text:
        case Inline::Kind::Space:
        case Inline::Kind::SoftBreak:
        case Inline::Kind::LineBreak:
        case Inline::Kind::Math:
        case Inline::Kind::Raw:
            return;
        case Inline::Kind::Code:
            record_identifier(*inline_.as<Inline::Code>().attr, file_name, map);
            return;
        case Inline::Kind::Link:
            record_identifier(*inline_.as<Inline::Link>().attr, file_name, map);
            break;
        case Inline::Kind::Image:
            record_identifier(*inline_.as<Inline::Image>().attr, file_name, map);
            break;
        case Inline::Kind::Span:
            record_identifier(*inline_.as<Inline::Span>().attr, file_name, map);
            break;
        case Inline::Kind::Note:
            // A note belongs to the chapter that references it.
            collect_block_identifiers(inline_.as<Inline::Note>().blocks, file_name, map);
            return;
        case Inline::Kind::Citations:
        case Inline::Kind::Emphasis:
        case Inline::Kind::Underline:
        case Inline::Kind::Strong:
        case Inline::Kind::Strikeout:
        case Inline::Kind::Superscript:
        case Inline::Kind::Subscript:
        case Inline::Kind::SmallCaps:
        case Inline::Kind::Quoted:
            break;
    }
    if (const Inlines* content = inline_.content()) collect_inline_identifiers(*content, file_name, map);
}

}  // namespace

void record_identifier(const Attr& attr, std::string_view file_name, EpubIdentifierMap& map) {
    if (attr.identifier.empty()) return;
    if (map.find(attr.identifier.view()) != map.end()) return;
    map.emplace(attr.identifier.str(), std::string(file_name));
}

// Both walks recurse once per nesting level of the tree; the guard moves a deep descent onto a
// new stack segment before this one runs out.
void collect_block_identifiers(const Blocks& blocks, std::string_view file_name, EpubIdentifierMap& map) {
    with_stack_guard([&] {
        for (const Block& block : blocks) collect_block(block, file_name, map);
    });
}

void collect_inline_identifiers(const Inlines& inlines, std::string_view file_name, EpubIdentifierMap& map) {
    with_stack_guard([&] {
        for (const Inline& inline_ : inlines) collect_inline(inline_, file_name, map);
    });
}

void rewrite_internal_link(SmallString& url, const EpubIdentifierMap& map) {
    const std::string_view u = url.view();
    if (!u.starts_with('#')) return;
    const auto found = map.find(u.substr(1));
    if (found == map.end()) return;
    url = found->second + std::string(u);
}

}  // namespace varne
