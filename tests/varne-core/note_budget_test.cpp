// Counting the nodes of copied notes and the per-document budget they are charged to.
#include <gtest/gtest.h>

#include "varne-core/note_budget.h"

namespace varne {
namespace {

Blocks one_paragraph(const char* word) {
    Inlines content;
    content.emplace_back(Inline::Text{word});
    Blocks blocks;
    blocks.emplace_back(Block::Paragraph{std::move(content)});
    return blocks;
}

TEST(NoteBudget, CountsEveryKindOfChild) {
    // paragraph(text, note(paragraph(text))): five nodes.
    Blocks note_body = one_paragraph("inner");
    Inlines content;
    content.emplace_back(Inline::Text{"a"});
    content.emplace_back(Inline::Note{std::move(note_body)});
    Blocks doc;
    doc.emplace_back(Block::Paragraph{std::move(content)});
    EXPECT_EQ(count_nodes(doc), 5u);

    // A bullet list of two items, each one paragraph of one word: list + 2 items + 2 × 2.
    Block::BulletList list;
    list.items.push_back(one_paragraph("x"));
    list.items.push_back(one_paragraph("y"));
    Blocks lists;
    lists.emplace_back(std::move(list));
    EXPECT_EQ(count_nodes(lists), 7u);

    // A table's caption and cells count too: table + caption paragraph(2) + cell + paragraph(2).
    auto table = Box<Table>(Table{});
    table->caption.blocks = one_paragraph("cap");
    Row row;
    row.cells.push_back(Cell{});
    row.cells.back().blocks = one_paragraph("c");
    table->head.rows.push_back(std::move(row));
    Blocks tables;
    tables.emplace_back(Block::Table{std::move(table)});
    EXPECT_EQ(count_nodes(tables), 6u);
}

TEST(NoteBudget, DeepTreesCountWithoutRecursion) {
    constexpr int kDepth = 1'000'000;
    Blocks blocks = one_paragraph("bottom");
    for (int i = 0; i < kDepth; ++i) {
        Blocks outer;
        outer.emplace_back(Block::BlockQuote{std::move(blocks)});
        blocks = std::move(outer);
    }
    EXPECT_EQ(count_nodes(blocks), kDepth + 2u);
}

TEST(NoteBudget, RefusesPastTheLimitAndStaysExhausted) {
    NoteCopyBudget budget;
    EXPECT_TRUE(budget.charge(kNoteCopyNodeLimit - 1));
    EXPECT_TRUE(budget.charge(1));  // exactly at the limit
    EXPECT_FALSE(budget.charge(1));
    EXPECT_TRUE(budget.exhausted());
    EXPECT_FALSE(budget.charge(0));
    EXPECT_EQ(budget.used(), kNoteCopyNodeLimit);
    EXPECT_EQ(convert_error_message(NoteCopyBudget::error()),
              "container error: copied notes would insert more than 10000000 nodes into the document");
}

}  // namespace
}  // namespace varne
