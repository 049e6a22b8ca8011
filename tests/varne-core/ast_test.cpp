// Value semantics of the document tree, including trees far deeper than any thread's stack.
#include <gtest/gtest.h>

#include <iostream>
#include <utility>

#include "varne-core/ast.h"

namespace varne {
namespace {

// Checks that document trees behave as plain values: a copy compares equal and can be changed
// without touching its source, even where optional parts are left unallocated and note bodies are
// shared until written. Small builder functions assemble paragraphs, notes and nested chains, and
// the tests copy, compare, edit or drop the results. The shallow tests pin down node kinds, sizes
// and ordering; the deep ones build their chains in loops and walk them by pointer, so that no
// test code itself recurses.
Inlines words(std::initializer_list<const char*> ws) {
    Inlines out;
    for (const char* w : ws) {
        // A space goes between words, not before the first, so "deep" and "text" become three
        // inlines: Text, Space, Text.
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

// The numbers come from the order in which the kinds are declared, so inserting or moving a kind
// shifts those after it and fails here. Block and Inline count separately: both have a kind 10.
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

TEST(DocumentTree, EmptyBoxesAllocateNothingAndCompareByValue) {
    Inline::Link link;
    // Reads go through a const reference because arrow access on a non-const box gives it a value
    // of its own, as the write to copy below shows; link must stay unallocated here.
    const Inline::Link& read = link;
    EXPECT_TRUE(read.attr->empty());
    EXPECT_TRUE(read.target->url.empty());
    EXPECT_FALSE(link.attr.has_value());
    Inline::Link copy = link;
    EXPECT_FALSE(copy.attr.has_value());
    // A written box holds its own value; an unwritten one still equals it while both are default.
    copy.attr->identifier = "";
    EXPECT_TRUE(copy.attr.has_value());
    EXPECT_EQ(copy, link);
    copy.attr->classes.push_back("c");
    EXPECT_NE(copy, link);
    EXPECT_TRUE(read.attr->classes.empty());
    // A box made from a default value stays empty; one made from another value does not.
    EXPECT_FALSE(Box<Attr>(Attr{}).has_value());
    EXPECT_EQ(Box<Attr>(Attr{"id", {}, {}})->identifier, "id");
    Box<Target> moved(Target{"u", ""});
    Box<Target> taken = std::move(moved);
    EXPECT_EQ(taken->url, "u");
    EXPECT_EQ(static_cast<const Box<Target>&>(moved)->url, "");
}

// Builds a paragraph holding a text and a note, in that order; note_of relies on the note being
// the inline at index 1.
Block note_paragraph(const char* word) {
    Blocks body;
    body.emplace_back(Block::Paragraph{words({word})});
    Inlines para;
    para.emplace_back(Inline::Text{"see"});
    para.emplace_back(Inline::Note{std::move(body)});
    return Block(Block::Paragraph{std::move(para)});
}

// Gives read-only access, so that a body can be inspected without detaching it; callers holding a
// non-const document select it with std::as_const.
const Inline::Note& note_of(const Document& doc, std::size_t i) {
    return doc.blocks[i].as<Block::Paragraph>().content[1].as<Inline::Note>();
}

Inline::Note& note_of(Document& doc, std::size_t i) {
    return doc.blocks[i].as<Block::Paragraph>().content[1].as<Inline::Note>();
}

TEST(DocumentTree, CopiesShareANoteBodyUntilOneChanges) {
    Document doc;
    doc.blocks.push_back(note_paragraph("body"));
    doc.blocks.push_back(doc.blocks[0]);  // a second reference to the same note

    Document copy = doc;
    EXPECT_EQ(&note_of(copy, 0).blocks.get(), &note_of(doc, 0).blocks.get());
    EXPECT_EQ(&note_of(doc, 1).blocks.get(), &note_of(doc, 0).blocks.get());

    // Four handles share one body here, two in doc and two in copy. Calling mut() through copy's
    // second note gives that handle its own body and leaves the other three alone.
    Blocks& changed = note_of(copy, 1).blocks.mut();
    changed[0].as<Block::Paragraph>().content[0].as<Inline::Text>().text = "other";
    changed.emplace_back(Block::HorizontalRule{});
    EXPECT_NE(copy, doc);
    for (std::size_t i : {0, 1}) {
        const Blocks& body = note_of(std::as_const(doc), i).blocks;
        ASSERT_EQ(body.size(), 1u);
        EXPECT_EQ(body[0].as<Block::Paragraph>().content[0].as<Inline::Text>().text, "body");
    }
    EXPECT_EQ(note_of(std::as_const(copy), 0).blocks, note_of(std::as_const(doc), 0).blocks);
    EXPECT_EQ(note_of(std::as_const(copy), 1).blocks.size(), 2u);

    // Equal bodies compare equal whether shared or not.
    Document rebuilt;
    rebuilt.blocks.push_back(note_paragraph("body"));
    rebuilt.blocks.push_back(note_paragraph("body"));
    EXPECT_EQ(rebuilt, doc);
    // A handle that owns its body alone changes it in place.
    const Blocks* before = &note_of(std::as_const(rebuilt), 0).blocks.get();
    EXPECT_EQ(&note_of(rebuilt, 0).blocks.mut(), before);
}

// The source of the copy is heap-allocated so that it can be destroyed first; the body must then
// live on through the second handle.
TEST(DocumentTree, ReleasingOneSharerKeepsTheBody) {
    Blocks body;
    body.emplace_back(Block::Paragraph{words({"kept"})});
    auto* first = new Inline(Inline::Note{std::move(body)});
    Inline second = *first;
    delete first;
    const auto& note = std::as_const(second).as<Inline::Note>();
    EXPECT_EQ(note.blocks[0].as<Block::Paragraph>().content[0].as<Inline::Text>().text, "kept");
}

TEST(DocumentTree, PrintsNodeSizes) {
    std::cout << "sizeof(Inline)=" << sizeof(Inline) << " sizeof(Block)=" << sizeof(Block)
              << " sizeof(SmallString)=" << sizeof(SmallString) << " sizeof(Attr)=" << sizeof(Attr)
              << " sizeof(Inlines)=" << sizeof(Inlines) << '\n';
    // Upper bounds, so a node may shrink freely, but a new field that pushes an Inline past 32
    // bytes or a Block past 48 fails here.
    EXPECT_LE(sizeof(Inline), 32u);
    EXPECT_LE(sizeof(Block), 48u);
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
    // Inserted as b, a, B; uppercase letters have smaller byte values (B is 0x42, a is 0x61), so B
    // comes first.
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
    // The source lives inside the value being assigned to. The assignment must take the child out
    // before it destroys the old span, or it would read freed memory.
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

// Builds from the innermost quote outwards in a loop, moving the chain into a new quote each turn.
// The first quote exists before the loop: depth 3 takes two turns, and depth 0 gives the same
// result as depth 1.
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

// Copying the holder shares the note's body instead of duplicating the chain. At the end copy is
// destroyed first and only drops its share; the million levels are released with holder.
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


// Each turn adds a note and the Plain block inside it, so 200,000 levels make 400,000 nested nodes
// around the text.
Inline nested_notes(int depth) {
    Inline i(Inline::Text{"core"});
    for (int d = 0; d < depth; ++d) {
        Inlines one;
        one.push_back(std::move(i));
        Blocks body;
        body.emplace_back(Block::Plain{std::move(one)});
        i = Inline(Inline::Note{std::move(body)});
    }
    return i;
}

// Notes inside notes, far deeper than any stack: copies share, a change at the bottom detaches
// only the path down to it, and shared and unshared chains release without deep recursion.
TEST(DeepTree, DeepNotesShareChangeAndRelease) {
    Inline original = nested_notes(kDeep / 5);
    Inline copy = original;
    EXPECT_TRUE(copy == original);
    // The walk calls mut() at every note on the way down, which detaches that body before stepping
    // into it; the text reached at the end therefore belongs to copy alone.
    Inline* at = &copy;
    while (auto* note = at->get_if<Inline::Note>()) at = &note->blocks.mut()[0].as<Block::Plain>().content[0];
    at->as<Inline::Text>().text = "changed";
    EXPECT_FALSE(copy == original);
    const Inline* bottom = &original;
    while (const auto* note = bottom->get_if<Inline::Note>()) bottom = &note->blocks[0].as<Block::Plain>().content[0];
    EXPECT_EQ(bottom->as<Inline::Text>().text, "core");
}

}  // namespace
}  // namespace varne
