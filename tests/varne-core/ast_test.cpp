// Value semantics of the document tree, including trees far deeper than any thread's stack.
#include <gtest/gtest.h>

#include "varne-core/ast.h"

namespace varne {
namespace {

Inlines words(std::initializer_list<const char*> ws) {
    Inlines out;
    for (const char* w : ws) {
        if (!out.empty()) out.emplace_back(Inline::Space{});
        out.emplace_back(Inline::Text{w});
    }
    return out;
}

TEST(DocumentTree, NewDocumentCarriesVersionStamp) {
    Document doc;
    EXPECT_EQ(doc.api_version, (std::vector<std::uint32_t>{1, 23, 1, 2}));
    EXPECT_TRUE(doc.meta.empty());
    EXPECT_TRUE(doc.blocks.empty());
}

TEST(DocumentTree, KindNumbersFollowDeclarationOrder) {
    EXPECT_EQ(static_cast<int>(Block(Block::Div{}).kind()), 13);
    EXPECT_EQ(static_cast<int>(Block(Block::HorizontalRule{}).kind()), 10);
    EXPECT_EQ(static_cast<int>(Inline(Inline::Span{}).kind()), 19);
    EXPECT_EQ(static_cast<int>(Inline(Inline::Code{}).kind()), 10);
    EXPECT_EQ(static_cast<int>(MetaValue(MetaValue::Blocks{}).kind()), 5);
}

TEST(DocumentTree, CopyIsDeep) {
    Document doc;
    Inlines emph;
    emph.emplace_back(Inline::Emphasis{words({"deep", "text"})});
    Blocks quoted;
    quoted.emplace_back(Block::Paragraph{std::move(emph)});
    doc.blocks.emplace_back(Block::BlockQuote{std::move(quoted)});

    Document copy = doc;
    EXPECT_EQ(copy, doc);
    auto& para = copy.blocks[0].as<Block::BlockQuote>().blocks[0].as<Block::Paragraph>();
    para.content[0].as<Inline::Emphasis>().content[0].as<Inline::Text>().text = "changed";
    EXPECT_NE(copy, doc);
    const auto& original = doc.blocks[0].as<Block::BlockQuote>().blocks[0].as<Block::Paragraph>();
    EXPECT_EQ(original.content[0].as<Inline::Emphasis>().content[0].as<Inline::Text>().text, "deep");
}

TEST(DocumentTree, ShortCaptionAbsentDiffersFromEmpty) {
    Caption absent;
    Caption empty;
    empty.short_caption = Inlines{};
    EXPECT_NE(absent, empty);
}

TEST(DocumentTree, EmptyTableIsAValidBlock) {
    Block table(Block::Table{Table{}});
    Block copy = table;
    EXPECT_EQ(copy, table);
    EXPECT_EQ(copy.kind(), Block::Kind::Table);
}

TEST(DocumentTree, MetadataIteratesInByteOrder) {
    Metadata meta;
    meta.emplace("b", MetaValue::Bool{true});
    meta.emplace("a", MetaValue::Text{"x"});
    meta.emplace("B", MetaValue::Inlines{words({"y"})});
    std::string order;
    for (const auto& [key, value] : meta) order += key.view();
    EXPECT_EQ(order, "Bab");
    EXPECT_TRUE(meta.find(std::string_view("a")) != meta.end());
}

TEST(DocumentTree, WrongKindAccessThrows) {
    Block b(Block::HorizontalRule{});
    EXPECT_THROW(b.as<Block::Paragraph>(), std::bad_variant_access);
    EXPECT_EQ(b.get_if<Block::Paragraph>(), nullptr);
}

TEST(DocumentTree, AssigningAChildToItsParentKeepsTheChild) {
    Inlines inner = words({"kept"});
    Inline span(Inline::Span{Attr{}, std::move(inner)});
    span = std::move(span.as<Inline::Span>().content[0]);
    ASSERT_TRUE(span.is<Inline::Text>());
    EXPECT_EQ(span.as<Inline::Text>().text, "kept");
}

TEST(DocumentTree, MetaValueNestsMapsAndLists) {
    Metadata inner;
    inner.emplace("k", MetaValue::List{{MetaValue::Bool{false}, MetaValue::Text{"t"}}});
    MetaValue map(MetaValue::Map{Box<Metadata>(std::move(inner))});
    MetaValue copy = map;
    EXPECT_EQ(copy, map);
    copy.as<MetaValue::Map>().value->at("k").as<MetaValue::List>().value[0] = MetaValue::Bool{true};
    EXPECT_NE(copy, map);
}

// Nesting far beyond what recursion on an 8 MiB stack could handle; copy, compare and release
// must all cope.
constexpr int kDeep = 1'000'000;

Block nested_quotes(int depth) {
    Blocks innermost;
    innermost.emplace_back(Block::Paragraph{words({"bottom"})});
    Block b(Block::BlockQuote{std::move(innermost)});
    for (int i = 1; i < depth; ++i) {
        Blocks one;
        one.push_back(std::move(b));
        b = Block(Block::BlockQuote{std::move(one)});
    }
    return b;
}

Inline nested_spans(int depth) {
    Inline i(Inline::Text{"core"});
    for (int d = 0; d < depth; ++d) {
        Inlines one;
        one.push_back(std::move(i));
        i = Inline(Inline::Strong{std::move(one)});
    }
    return i;
}

TEST(DeepTree, MillionLevelBlockQuotesCopyCompareAndRelease) {
    Document doc;
    doc.blocks.push_back(nested_quotes(kDeep));
    Document copy = doc;
    EXPECT_TRUE(copy == doc);

    Block* b = &copy.blocks[0];
    while (auto* q = b->get_if<Block::BlockQuote>()) b = &q->blocks[0];
    b->as<Block::Paragraph>().content[0].as<Inline::Text>().text = "changed";
    EXPECT_FALSE(copy == doc);
}

TEST(DeepTree, MillionLevelInlinesInsideANoteRelease) {
    Inlines content;
    content.push_back(nested_spans(kDeep));
    Blocks note_body;
    note_body.emplace_back(Block::Plain{std::move(content)});
    Inlines para;
    para.emplace_back(Inline::Note{std::move(note_body)});
    Block holder(Block::Paragraph{std::move(para)});
    Block copy = holder;
    EXPECT_TRUE(copy == holder);
}

}  // namespace
}  // namespace varne
