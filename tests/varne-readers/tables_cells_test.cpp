// Table cells read as nested documents, with a stand-in inline phase that makes the records
// visible as blocks.
#include "varne-readers/markdown/table_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace varne {
namespace {

Inlines text_inlines(std::string_view text) {
    Inlines out;
    out.push_back(Inline::Text{SmallString(text)});
    return out;
}

Blocks fake_resolve(ParsedBlockList blocks, LinkDefinitionMap links, const FootnoteDefinitionMap& notes,
                    const ExampleLabelMap& examples, const ReaderOptions& options, bool markdown_family);

const InlinePhase kFakePhase{
    &fake_resolve,
    [](std::string_view text, const ReaderOptions&, bool) { return text_inlines(std::string("inline:") + std::string(text)); },
};

// Paragraphs and plain blocks keep their raw text, followed by the destinations of the links
// defined in the same document; a grid table becomes a division holding its cells' blocks, built
// through build_table_rows again; every other record becomes a code block naming its kind.
Blocks fake_resolve(ParsedBlockList blocks, LinkDefinitionMap links, const FootnoteDefinitionMap&,
                    const ExampleLabelMap&, const ReaderOptions& options, bool markdown_family) {
    std::string defined;
    for (const auto& [label, definition] : links) defined += " ->" + definition.destination.str();
    Blocks out;
    for (ParsedBlock& block : blocks) {
        if (const auto* p = block.get_if<ParsedBlock::Paragraph>()) {
            out.emplace_back(Block::Paragraph{text_inlines(p->text.str() + defined)});
        } else if (const auto* p = block.get_if<ParsedBlock::Plain>()) {
            out.emplace_back(Block::Plain{text_inlines(p->text.str() + defined)});
        } else if (const auto* g = block.get_if<ParsedBlock::GridTable>()) {
            Block::Div div;
            for (const Row& row : build_table_rows(g->table->body_rows, options, markdown_family, kFakePhase)) {
                for (const Cell& cell : row.cells) div.blocks.insert(div.blocks.end(), cell.blocks.begin(), cell.blocks.end());
            }
            out.emplace_back(std::move(div));
        } else {
            out.emplace_back(Block::CodeBlock{Box<Attr>(), SmallString(std::to_string(static_cast<int>(block.kind())))});
        }
    }
    return out;
}

ReaderOptions grid_options() {
    ReaderOptions options;
    options.extensions = extensions_of({Extension::grid_tables});
    options.markdown_family = true;
    return options;
}

std::vector<Row> build(std::vector<std::vector<TableCellText>> rows) {
    return build_table_rows(rows, grid_options(), true, kFakePhase);
}

std::string text_of(const Block& block) {
    const Inlines* content = nullptr;
    if (const auto* p = block.get_if<Block::Paragraph>()) content = &p->content;
    if (const auto* p = block.get_if<Block::Plain>()) content = &p->content;
    if (!content || content->size() != 1) return "?";
    return content->front().as<Inline::Text>().text.str();
}

TEST(TableCells, CellsBecomeDocuments) {
    const auto rows = build({
        {{"", true}, {"one line", true}, {"first\n\nsecond", false}},
        {{"a\nb", true}, {"a\nb", false}, {"- item\n- item", true}},
    });
    ASSERT_EQ(rows.size(), 2u);
    for (const Row& row : rows) {
        EXPECT_TRUE(row.attr == Attr{});
        ASSERT_EQ(row.cells.size(), 3u);
        for (const Cell& cell : row.cells) {
            EXPECT_EQ(cell.alignment, Alignment::Default);
            EXPECT_EQ(cell.row_span, 1);
            EXPECT_EQ(cell.column_span, 1);
            EXPECT_TRUE(cell.attr == Attr{});
        }
    }
    EXPECT_TRUE(rows[0].cells[0].blocks.empty());
    // The plain flag turns the cell's paragraphs into plain blocks.
    ASSERT_EQ(rows[0].cells[1].blocks.size(), 1u);
    EXPECT_TRUE(rows[0].cells[1].blocks[0].is<Block::Plain>());
    EXPECT_EQ(text_of(rows[0].cells[1].blocks[0]), "one line");
    const Blocks& two = rows[0].cells[2].blocks;
    ASSERT_EQ(two.size(), 2u);
    EXPECT_TRUE(two[0].is<Block::Paragraph>() && two[1].is<Block::Paragraph>());
    EXPECT_EQ(text_of(two[1]), "second");

    EXPECT_TRUE(rows[1].cells[0].blocks.at(0).is<Block::Plain>());
    EXPECT_TRUE(rows[1].cells[1].blocks.at(0).is<Block::Paragraph>());
    // A list keeps its structure, plain flag or not.
    ASSERT_EQ(rows[1].cells[2].blocks.size(), 1u);
    EXPECT_EQ(rows[1].cells[2].blocks[0].as<Block::CodeBlock>().text.str(),
              std::to_string(static_cast<int>(ParsedBlock::Kind::BulletList)));
}

TEST(TableCells, CellsKeepTheirOwnDefinitions) {
    const auto rows = build({{{"[x]\n\n[x]: /inside", false}, {"[x]", false}}});
    ASSERT_EQ(rows[0].cells[0].blocks.size(), 1u);
    EXPECT_EQ(text_of(rows[0].cells[0].blocks[0]), "[x] ->/inside");
    EXPECT_EQ(text_of(rows[0].cells[1].blocks.at(0)), "[x]");  // nothing leaks from the neighbour
}

TEST(TableCells, CellInputIsPrepared) {
    // Tabs expand and CR LF becomes LF before the block phase sees the cell.
    const auto rows = build({{{"\tcode\r\n\r\npara", false}}});
    const Blocks& blocks = rows[0].cells[0].blocks;
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].as<Block::CodeBlock>().text.str(), std::to_string(static_cast<int>(ParsedBlock::Kind::CodeBlock)));
    EXPECT_EQ(text_of(blocks[1]), "para");
}

// A grid table whose only cell holds `inner`.
std::string wrap_in_grid(const std::string& inner) {
    std::vector<std::string> lines;
    std::size_t width = 0;
    for (std::size_t start = 0; start <= inner.size();) {
        const std::size_t lf = std::min(inner.find('\n', start), inner.size());
        lines.push_back(inner.substr(start, lf - start));
        width = std::max(width, lines.back().size());
        start = lf + 1;
    }
    const std::string border = "+" + std::string(width + 2, '-') + "+";
    std::string out = border + "\n";
    for (const std::string& line : lines) out += "| " + line + std::string(width - line.size(), ' ') + " |\n";
    return out + border;
}

TEST(TableCells, NestingStopsAtTheFixedDepth) {
    std::string text = "core";
    for (int level = 0; level < 40; ++level) text = wrap_in_grid(text);
    const auto rows = build({{{SmallString(text), true}}});

    // Each level that is read as a document shows as a division; below the limit the cell's text
    // is handed to the inline parser whole.
    const Blocks* blocks = &rows[0].cells[0].blocks;
    std::size_t divisions = 0;
    while (blocks->size() == 1 && (*blocks)[0].is<Block::Div>()) {
        blocks = &(*blocks)[0].as<Block::Div>().blocks;
        ++divisions;
    }
    EXPECT_EQ(divisions, kMaxTableCellNesting);
    ASSERT_EQ(blocks->size(), 1u);
    ASSERT_TRUE((*blocks)[0].is<Block::Plain>());
    const std::string innermost = text_of((*blocks)[0]);
    EXPECT_TRUE(innermost.starts_with("inline:+")) << innermost;
    EXPECT_NE(innermost.find("core"), std::string::npos);
    EXPECT_EQ(table_cell_nesting_depth(), 0u);
}

TEST(TableCells, DepthIsRestoredWhenTheInlinePhaseThrows) {
    const InlinePhase throwing{
        [](ParsedBlockList, LinkDefinitionMap, const FootnoteDefinitionMap&, const ExampleLabelMap&,
           const ReaderOptions&, bool) -> Blocks { throw std::runtime_error("inline phase failed"); },
        kFakePhase.parse_inline_text,
    };
    const std::vector<std::vector<TableCellText>> rows = {{{"text", false}}};
    EXPECT_THROW(build_table_rows(rows, grid_options(), true, throwing), std::runtime_error);
    EXPECT_EQ(table_cell_nesting_depth(), 0u);
}

}  // namespace
}  // namespace varne
