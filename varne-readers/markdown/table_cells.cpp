#include "varne-readers/markdown/table_cells.h"

#include <utility>

#include "varne-readers/markdown/block_parser.h"
#include "varne-readers/markdown/reader_entry.h"

namespace varne {
namespace {

// Cells parsed as documents on this thread right now. The count has to travel through the
// inline phase (which builds nested tables and calls back here) without a parameter of its own,
// and a thread's nesting is its own business, so it lives with the thread. The guard restores
// it on every way out, exceptions included.
thread_local std::size_t cell_nesting = 0;

class NestingGuard {
public:
    NestingGuard() noexcept { ++cell_nesting; }
    ~NestingGuard() { --cell_nesting; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

Blocks build_cell_blocks(const TableCellText& cell, const ReaderOptions& options, bool markdown_family,
                         const InlinePhase& phase) {
    Blocks blocks;
    if (cell.text.empty()) return blocks;

    if (cell_nesting >= kMaxTableCellNesting) {
        // Too deep for another document: the text stays inline content, which holds no tables.
        blocks.emplace_back(Block::Plain{phase.parse_inline_text(cell.text.view(), options, markdown_family)});
        return blocks;
    }

    NestingGuard guard;
    const NormalizedText prepared = prepare_markdown_input(cell.text.view());
    ParsedBlockResult parsed = parse_markdown_blocks(prepared.view(), options, markdown_family);
    if (cell.plain) {
        for (ParsedBlock& block : parsed.blocks) {
            if (auto* paragraph = block.get_if<ParsedBlock::Paragraph>()) {
                block = ParsedBlock(ParsedBlock::Plain{std::move(paragraph->text)});
            }
        }
    }
    return phase.resolve(std::move(parsed.blocks), std::move(parsed.link_definitions), parsed.footnote_definitions,
                         parsed.example_labels, options, markdown_family);
}

}  // namespace

std::size_t table_cell_nesting_depth() noexcept {
    return cell_nesting;
}

std::vector<Row> build_table_rows(std::span<const std::vector<TableCellText>> rows, const ReaderOptions& options,
                                  bool markdown_family, const InlinePhase& phase) {
    std::vector<Row> result;
    result.reserve(rows.size());
    for (const std::vector<TableCellText>& cells : rows) {
        Row row;
        row.cells.reserve(cells.size());
        for (const TableCellText& text : cells) {
            Cell cell;
            cell.blocks = build_cell_blocks(text, options, markdown_family, phase);
            row.cells.push_back(std::move(cell));
        }
        result.push_back(std::move(row));
    }
    return result;
}

}  // namespace varne
