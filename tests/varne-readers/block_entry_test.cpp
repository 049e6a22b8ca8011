// The Markdown reader's entry (input preparation, front matter, hand-over to the inline phase),
// the line cursor, attribute blocks and the heading-identifier walk.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/varne-readers/block_dump.h"
#include "varne-readers/markdown/attribute_blocks.h"
#include "varne-readers/markdown/block_arena.h"
#include "varne-readers/markdown/block_parser.h"
#include "varne-readers/markdown/line_cursor.h"
#include "varne-readers/markdown/reader_entry.h"
#include "varne/format_spec.h"

namespace varne {
namespace {

// --- Input preparation ---

TEST(BlockEntry, PreparedInput) {
    struct Prep {
        std::string_view input;
        std::string_view expected;
    };
    const std::vector<Prep> cases = {
        {"", ""},
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBB\xBF"
         "a\xEF\xBB\xBF",
         "a\xEF\xBB\xBF"},
        {"a\tb", "a   b"},
        {"\tb", "    b"},
        {"abcd\tb", "abcd    b"},
        {"\xC3\xA9\tb", "\xC3\xA9   b"},  // columns count characters, not bytes
        {"a\r\nb", "a\nb"},
        {"a\rb", "a\nb"},
        {"a\r\r\nb", "a\n\nb"},
        {"a\r\tb", "a\n    b"},
        {"x\n\ty", "x\n    y"},
        {"\xC3\xA9\tb\tc\r\n\t\td", "\xC3\xA9   b   c\n        d"},  // several TABs on one line
        {std::string_view("a\0b", 3), "a\xEF\xBF\xBD" "b"},  // NUL becomes U+FFFD
        {std::string_view("\0\tb", 3), "\xEF\xBF\xBD   b"},      // and counts one column
    };
    for (const Prep& p : cases) {
        SCOPED_TRACE(std::string(p.input));
        EXPECT_EQ(prepare_markdown_input(p.input).view(), p.expected);
    }
    // Without CR and TAB nothing is copied: the result views the input, past a byte order mark.
    const std::string_view plain =
        "\xEF\xBB\xBF"
        "abc\n";
    const NormalizedText borrowed = prepare_markdown_input(plain);
    ASSERT_TRUE(borrowed.is_borrowed());
    EXPECT_EQ(borrowed.view().data(), plain.data() + 3);
}

// The block phase reads a text line by line with the same preparation: the lines are those of
// the prepared text, a line without tab or NUL is a view of the input, and the records are
// those of the prepared text.
TEST(BlockEntry, LinesArePreparedOneByOne) {
    // Line ends, tabs and NULs on both sides of the sixteen-byte steps of the scan.
    std::string mixed;
    const std::string_view pieces[] = {"\r\n", "\r", "\n", "\t", std::string_view("\0", 1), "\xC3\xA9", "\x0B"};
    for (std::size_t i = 0; i < 400; ++i) {
        mixed.append(i % 7, 'x');
        mixed.append(pieces[(i * 5) % std::size(pieces)]);
    }
    const std::vector<std::string> inputs = {
        "", "\n", "a", "a\r", "a\r\r\nb", "a\rb\r", "\tx\n  \ty\r\n", std::string("a\0b\n\0\tc", 7), mixed};
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const NormalizedText prepared = prepare_markdown_input(input);
        std::vector<std::string_view> expected;
        for (std::size_t start = 0; start < prepared.view().size();) {
            const std::size_t lf = prepared.view().find('\n', start);
            const std::size_t end = lf == std::string_view::npos ? prepared.view().size() : lf;
            expected.push_back(prepared.view().substr(start, end - start));
            start = end + 1;
        }
        const SourceLines source(input);
        ASSERT_EQ(source.lines().size(), expected.size());
        std::size_t pos = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(source.lines()[i], expected[i]) << "line " << i;
            const SourceLine raw = next_source_line(input, pos);
            pos = raw.next;
            if (!raw.needs_expansion) {
                EXPECT_EQ(source.lines()[i].data(), raw.raw.data()) << "line " << i;
            }
        }
        EXPECT_EQ(pos, input.size());
    }
    ReaderOptions options;
    options.extensions = default_extensions_for("markdown");
    options.markdown_family = true;
    static constexpr char kDocument[] =
        "# T\tx\r\n\r\n- a\r\n\tb\r\n\r\n```\r\n\tcode\x00\r\n```\r\n\r\n\tindented\r\n> q\rq\r";
    const std::string document(kDocument, sizeof kDocument - 1);
    const NormalizedText prepared = prepare_markdown_input(document);
    EXPECT_EQ(testing::dump_result(parse_markdown_blocks(document, options, true)),
              testing::dump_result(parse_markdown_blocks(prepared.view(), options, true)));
}

// The block phase's node store never moves a node: references taken early stay valid while
// thousands more are added, and every index finds its own node across the chunk edges.
TEST(BlockEntry, NodeStoreKeepsNodesInPlace) {
    // Past the small first chunk, a chunk holds a tree-arena chunk's worth of nodes: this crosses
    // two of their edges.
    constexpr std::size_t kNodes = 32 + 2 * (TreeArena::kChunkSize / sizeof(BlockNode)) + 100;
    BlockNodeStore store;
    store.emplace_back(BlockNodeKind::Root);
    const BlockNode* first = &store[0];
    std::vector<const BlockNode*> seen;
    for (std::size_t i = 1; i < kNodes; ++i) {
        BlockNode& node = store.emplace_back(BlockNodeKind::Paragraph);
        node.parent = i;
        seen.push_back(&node);
    }
    ASSERT_EQ(store.size(), kNodes);
    EXPECT_EQ(&store[0], first);
    for (std::size_t i = 1; i < kNodes; ++i) {
        ASSERT_EQ(&store[i], seen[i - 1]) << i;
        EXPECT_EQ(store[i].parent, i);
    }
}

// --- Line cursor ---

TEST(BlockEntry, LineCursorColumns) {
    struct Indent {
        std::string_view line;
        std::uint64_t columns;
    };
    for (const Indent& c :
         std::vector<Indent>{{"\tx", 4}, {" \tx", 4}, {"   \tx", 4}, {"    \tx", 8}, {"   ", 3}, {"", 0}}) {
        LineCursor cursor(c.line);
        EXPECT_EQ(measure_indent(cursor), c.columns) << c.line;
        EXPECT_EQ(cursor.offset, 0u);
    }
    LineCursor a(" \tx");
    advance_columns(a, 4);
    EXPECT_EQ(a.offset, 2u);
    EXPECT_EQ(a.column, 4u);
    LineCursor b("  x");
    advance_columns(b, 4);
    EXPECT_EQ(b.offset, 2u);
    EXPECT_EQ(b.column, 2u);
    // The code-block rule leaves in place a tab that would pass the bound.
    LineCursor c("  \tx");
    advance_columns_within(c, 3);
    EXPECT_EQ(c.offset, 2u);
    // A rest that starts inside a character is empty.
    LineCursor d("\xC3\xA9x");
    d.offset = 1;
    EXPECT_EQ(rest_of_line(d), "");
}

TEST(BlockEntry, SetextUnderlines) {
    EXPECT_EQ(scan_setext_underline(LineCursor("-")), 2u);
    EXPECT_EQ(scan_setext_underline(LineCursor("===  \t")), 1u);
    EXPECT_EQ(scan_setext_underline(LineCursor("  ==")), 1u);
    EXPECT_FALSE(scan_setext_underline(LineCursor("=-")));
    EXPECT_FALSE(scan_setext_underline(LineCursor("= =")));
    EXPECT_FALSE(scan_setext_underline(LineCursor("== x")));
    EXPECT_FALSE(scan_setext_underline(LineCursor("")));
}

// --- Attribute blocks ---

std::string attr_text(std::string_view text, int replace) {
    auto parsed = parse_attribute_block(text, 0, replace);
    if (!parsed) return "none";
    std::string out;
    testing::dump_attr(out, parsed->first);
    return out + "@" + std::to_string(parsed->second);
}

TEST(BlockEntry, AttributeBlocks) {
    struct AttrCase {
        std::string_view text;
        int replace;
        std::string expected;
    };
    const std::vector<AttrCase> cases = {
        {"{}", 1, "{}@2"},
        {"{ }", 1, "{}@3"},
        {"{#a #b}", 1, "{#b}@7"},
        {"{#a #b}", 0, "{#a}@7"},
        {"{.a.b}", 1, "{.a.b}@6"},
        {"{#a.b}", 1, "{#a.b}@6"},
        {"{.a .b}", 1, "{.a .b}@7"},
        {"{key=}", 1, "{key=\"\"}@6"},
        {"{key}", 1, "none"},
        {"{=v}", 1, "none"},
        {"{k=\"a }\"}", 1, "{k=\"a }\"}@9"},
        {"{k='a\\'b\"'}", 1, "{k=\"a'b\\\"\"}@11"},
        {"{k=\"v\"#id}", 1, "{#id k=\"v\"}@10"},
        {"{k=v#x}", 1, "{k=\"v#x\"}@7"},
        {"{#a=b}", 1, "{#a=b}@6"},
        {"{a={b}}", 1, "{a=\"{b\"}@6"},
        {"{k=\"open}", 1, "none"},
        {"{.a\tb}", 1, "none"},
        {"{.a\t.b}", 1, "{.a .b}@7"},
        {"{.a\r.b}", 1, "{.a\r.b}@7"},
        {"{.}", 1, "none"},
        {"{#x", 1, "none"},
        {"x{}", 1, "none"},
    };
    for (const AttrCase& c : cases) EXPECT_EQ(attr_text(c.text, c.replace), c.expected) << c.text;
    EXPECT_EQ(parse_attribute_block("ab{.c}", 2, 1)->second, 6u);
}

// --- The entry, with a stand-in inline phase ---

// Every record becomes a Plain of one Text holding its dump, so the test sees what was handed
// over; headers become headers so that identifiers can be checked.
Blocks fake_resolve(ParsedBlockList blocks, LinkDefinitionMap links, const FootnoteDefinitionMap&,
                    const ExampleLabelMap&, const ReaderOptions&, bool) {
    Blocks out;
    for (const ParsedBlock& block : blocks) {
        std::string text;
        testing::dump_block(text, block, 0);
        out.emplace_back(Block::Plain{{Inline(Inline::Text{SmallString(text)})}});
    }
    for (const auto& [label, definition] : links)
        out.emplace_back(Block::Plain{{Inline(Inline::Text{SmallString("link " + label.str())})}});
    return out;
}

Inlines fake_inline_text(std::string_view text, const ReaderOptions&, bool) {
    return {Inline(Inline::Text{SmallString(text)})};
}

constexpr InlinePhase kFakePhase{fake_resolve, fake_inline_text};

std::vector<std::string> texts_of(const Blocks& blocks) {
    std::vector<std::string> out;
    for (const Block& block : blocks)
        out.push_back(stringify_inlines(block.as<Block::Plain>().content).str());
    return out;
}

Result<Document> read(std::string_view format, std::string_view text) {
    ReaderOptions options;
    options.extensions = default_input_extensions_for(format);
    options.markdown_family = format.starts_with("markdown");
    return read_markdown_with(text, options, kFakePhase);
}

TEST(BlockEntry, EmptyDocument) {
    Result<Document> doc = read("markdown", "");
    ASSERT_TRUE(doc.ok());
    EXPECT_TRUE(doc->blocks.empty());
    EXPECT_TRUE(doc->meta.empty());
    EXPECT_EQ(doc->api_version, (std::vector<std::uint32_t>{1, 23, 1, 2}));
    EXPECT_TRUE(read("commonmark", "\xEF\xBB\xBF")->blocks.empty());
}

TEST(BlockEntry, FrontMatter) {
    Result<Document> yaml = read("markdown", "---\ntitle: x\ntitle: y\n---\nbody\n");
    ASSERT_TRUE(yaml.ok());
    ASSERT_EQ(yaml->meta.size(), 1u);
    EXPECT_EQ(texts_of(yaml->blocks), (std::vector<std::string>{"Para \"body\"\n"}));

    // Closed by "...", and an empty block is still taken.
    Result<Document> dots = read("markdown", "---\na: 1\n...\n");
    ASSERT_TRUE(dots.ok());
    EXPECT_EQ(dots->meta.size(), 1u);
    EXPECT_TRUE(dots->blocks.empty());
    Result<Document> empty = read("markdown", "---\n---\n");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->meta.empty());
    EXPECT_TRUE(empty->blocks.empty());

    // No closing line, or an indented opening: no front matter.
    EXPECT_TRUE(read("markdown", "---\n")->meta.empty());
    EXPECT_TRUE(read("markdown", " ---\na: 1\n---\n")->meta.empty());
    // Not a mapping: the lines stay for the block phase.
    Result<Document> list = read("markdown", "---\n- a\n---\n");
    EXPECT_TRUE(list->meta.empty());
    EXPECT_FALSE(list->blocks.empty());

    // After a YAML block a percent line is body text, not a title block.
    Result<Document> both = read("markdown", "---\na: 1\n---\n% not a title\n");
    EXPECT_EQ(texts_of(both->blocks), (std::vector<std::string>{"Para \"% not a title\"\n"}));
    Result<Document> title = read("markdown", "% The Title\n\nbody\n");
    EXPECT_EQ(title->meta.count("title"), 1u);
    EXPECT_EQ(texts_of(title->blocks), (std::vector<std::string>{"Para \"body\"\n"}));
}

TEST(BlockEntry, BadYamlFailsTheRead) {
    Result<Document> doc = read("markdown", "---\na: 1\njust text\n---\nbody\n");
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.error().kind(), ConvertError::InvalidMetadata);
    EXPECT_EQ(convert_error_message(doc.error()),
              "invalid document metadata: could not parse YAML metadata block");
    // Without the extension the same text is ordinary Markdown.
    EXPECT_TRUE(read("commonmark", "---\na: 1\njust text\n---\nbody\n").ok());
}

TEST(BlockEntry, DefinitionsReachTheInlinePhase) {
    Result<Document> doc = read("commonmark", "[a]: /u\n\ntext\n");
    EXPECT_EQ(texts_of(doc->blocks), (std::vector<std::string>{"Para \"text\"\n", "link a"}));
}

// --- Heading identifiers ---

Block header(std::string_view text) {
    return Block(Block::Header{1, Box<Attr>(), {Inline(Inline::Text{SmallString(text)})}});
}

TEST(BlockEntry, HeadingIdentifiersInDocumentOrder) {
    Cell cell;
    cell.blocks.push_back(header("A"));
    Table table;
    table.head.rows.push_back(Row{{}, {cell}});
    Blocks blocks;
    blocks.push_back(header("A"));
    blocks.emplace_back(Block::BlockQuote{{header("A")}});
    blocks.emplace_back(Block::Table{Box<Table>(std::move(table))});
    blocks.emplace_back(Block::BulletList{{{header("A")}}});
    HeadingIdRegistry registry;
    registry.style = IdentifierStyle::Plain;
    assign_heading_identifiers(blocks, registry);
    EXPECT_EQ(blocks[0].as<Block::Header>().attr->identifier, "a");
    EXPECT_EQ(blocks[1].as<Block::BlockQuote>().blocks[0].as<Block::Header>().attr->identifier, "a-1");
    const Table& t = *blocks[2].as<Block::Table>().table;
    EXPECT_EQ(t.head.rows[0].cells[0].blocks[0].as<Block::Header>().attr->identifier, "a-2");
    EXPECT_EQ(blocks[3].as<Block::BulletList>().items[0][0].as<Block::Header>().attr->identifier, "a-3");
}

}  // namespace
}  // namespace varne
