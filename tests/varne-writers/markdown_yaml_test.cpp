// The YAML metadata block of standalone Markdown output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown_test_support.h"
#include "varne-readers/markdown/yaml_metadata.h"
#include "varne-writers/markdown/markdown_writer.h"

namespace varne {
namespace {

using namespace mdtest;

std::string yaml(const Metadata& meta, const WriterOptions& options = {}) {
    Result<std::optional<std::string>> out = render_yaml_metadata(kInnerMarkdownWriterTable, meta, options);
    return out.value().value_or("<none>");
}

// The text is still escaped as Markdown on its way into the block, so an expected value can differ
// from what is passed here.
MetaValue mtext(std::string_view s) { return MetaValue::Text{SmallString(s)}; }
MetaValue mlist(std::vector<MetaValue> items) { return MetaValue::List{std::move(items)}; }
MetaValue mmap(Metadata m) { return MetaValue::Map{Box<Metadata>(std::move(m))}; }
MetaValue mblocks(Blocks b) { return MetaValue::Blocks{std::move(b)}; }

TEST(MarkdownYaml, EmptyMetadataGivesNoBlock) {
    // No metadata is a success holding no value, which differs from an empty string or a bare pair
    // of dash lines.
    EXPECT_EQ(render_yaml_metadata(kInnerMarkdownWriterTable, {}, {}).value(), std::nullopt);
}

// The entries are inserted out of order on purpose. The block ends right after the closing dashes,
// without a line feed.
TEST(MarkdownYaml, EntriesInKeyOrderBetweenDashLines) {
    Metadata meta;
    meta.emplace("title", mtext("T"));
    meta.emplace("author", mtext("A"));
    meta.emplace("date", mtext("2024-01-01"));
    meta.emplace("draft", MetaValue::Bool{false});
    EXPECT_EQ(yaml(meta), "---\nauthor: A\ndate: 2024-01-01\ndraft: false\ntitle: T\n---");
}

struct ScalarCase {
    const char* text;
    const char* expected;
};

// Calls yaml_scalar directly, so no Markdown escaping mixes in. Position matters: a quote mark
// inside "a"b" stays plain, while one at the start forces quoting. Once a value is quoted for any
// reason, its inner quotes and backslashes are escaped too, as in the case with ": ".
TEST(MarkdownYaml, ScalarQuoting) {
    const std::vector<ScalarCase> cases = {
        {"plain words", "plain words"},
        {"42", "42"},
        {"2024-01-01", "2024-01-01"},
        {"", "\"\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"12:30", "\"12:30\""},
        {"a #b", "\"a #b\""},
        {"a#b", "a#b"},
        {"-x", "\"-x\""},
        {"[a", "\"[a\""},
        {"'q", "\"'q\""},
        {"\"q", "\"\\\"q\""},
        {"`c", "\"`c\""},
        {"Yes", "\"Yes\""},
        {"OFF", "\"OFF\""},
        {"Null", "\"Null\""},
        {"n", "\"n\""},
        {"a\"b", "a\"b"},
        {"a: \"b\\c\"", "\"a: \\\"b\\\\c\\\"\""},
        // A reader takes these for null, or rewrites them as numbers.
        {"~", "\"~\""},
        {"1.50", "\"1.50\""},
        {"007", "\"007\""},
        {"0x1F", "\"0x1F\""},
        {"1e3", "\"1e3\""},
        {"a\x01z", "\"a\\x01z\""},
        {"a\rb", "\"a\\rb\""},
    };
    for (const ScalarCase& c : cases) EXPECT_EQ(yaml_scalar(c.text), c.expected) << c.text;
}

// The asterisk is first escaped for Markdown, giving x\*y: z. The colon and space then force
// quotes, and inside them the backslash doubles. The second value holds one backslash and needs no
// quotes, so it stays single.
TEST(MarkdownYaml, QuotingLooksAtTheMarkdownRendering) {
    Metadata meta;
    meta.emplace("a", mtext("x*y: z"));
    meta.emplace("b", mtext("a\\b"));
    EXPECT_EQ(yaml(meta), "---\na: \"x\\\\*y: z\"\nb: a\\b\n---");
}

// List items sit in the same column as their key. A map or list inside an item leaves the dash
// alone on its line and goes two columns deeper. The "n" is quoted because some YAML readers take
// it for a boolean.
TEST(MarkdownYaml, ListsAndMaps) {
    Metadata person;
    person.emplace("name", mtext("A"));
    person.emplace("tags", mlist({mtext("x")}));
    Metadata meta;
    meta.emplace("tags", mlist({mtext("a"), mtext("b")}));
    meta.emplace("authors", mlist({mmap(person), mlist({mtext("n")})}));
    meta.emplace("nested", mmap(person));
    EXPECT_EQ(yaml(meta),
              "---\n"
              "authors:\n"
              "-\n"
              "  name: A\n"
              "  tags:\n"
              "  - x\n"
              "-\n"
              "  - \"n\"\n"
              "nested:\n"
              "  name: A\n"
              "  tags:\n"
              "  - x\n"
              "tags:\n"
              "- a\n"
              "- b\n"
              "---");
}

// A key with nothing after it would read back as null, so the empty list and map are written in
// flow form, also as list items.
TEST(MarkdownYaml, EmptyCollectionsStayCollections) {
    Metadata meta;
    meta.emplace("l", mlist({}));
    meta.emplace("m", mmap({}));
    meta.emplace("x", mlist({mlist({}), mmap({})}));
    EXPECT_EQ(yaml(meta), "---\nl: []\nm: {}\nx:\n- []\n- {}\n---");
}

// Block content takes the "|" form even for one short paragraph, while inline content that fits
// stays beside its key. The text is indented two columns under a key and four under a list item;
// blank lines get no indentation.
TEST(MarkdownYaml, BlockScalars) {
    Metadata meta;
    meta.emplace("abstract", mblocks({para("one"), para("two")}));
    meta.emplace("short", mblocks({para("one")}));
    meta.emplace("inline", MetaValue::Inlines{words("one")});
    meta.emplace("list", mlist({mblocks({para("one"), para("two")})}));
    EXPECT_EQ(yaml(meta),
              "---\n"
              "abstract: |\n  one\n\n  two\n"
              "inline: one\n"
              "list:\n- |\n    one\n\n    two\n"
              "short: |\n  one\n"
              "---");
}

// YAML normally takes a scalar's indentation from its first line, which would swallow the four
// spaces that mark Markdown code. The digit states how much belongs to YAML: under "code", x has
// six spaces, two for YAML and four for the code block.
TEST(MarkdownYaml, IndentedFirstLineGetsAnIndentationIndicator) {
    Metadata meta;
    meta.emplace("code", mblocks({code("x\n  y")}));
    meta.emplace("items", mlist({mblocks({code("x")})}));
    EXPECT_EQ(yaml(meta), "---\ncode: |2\n      x\n        y\nitems:\n- |4\n        x\n---");
}

TEST(MarkdownYaml, LongValuesWrapIntoBlockScalarsUnlessWrappingIsOff) {
    const std::string sentence =
        "a rather long value that goes on and on well past the seventy two columns of a line";
    Metadata meta;
    meta.emplace("k", MetaValue::Inlines{words(sentence)});
    const std::string wrapped = yaml(meta);
    // Only the opening is compared, so the test does not depend on where lines break: 4 characters
    // for the dash line, 5 for "k: |" and its line feed, 2 of indentation.
    EXPECT_EQ(wrapped.substr(0, 11), "---\nk: |\n  ");
    WriterOptions no_wrap;
    no_wrap.wrap = WrapMode::None;
    EXPECT_EQ(yaml(meta, no_wrap), "---\nk: " + sentence + "\n---");
}

// Unquoted, these keys would read as a nested mapping, a list item and a second line. The entry "-
// c" comes first because a dash sorts before letters.
TEST(MarkdownYaml, KeysCannotChangeTheStructure) {
    Metadata meta;
    meta.emplace("a: b", mtext("x"));
    meta.emplace("- c", mtext("v"));
    meta.emplace("l1\nl2", mtext("z"));
    EXPECT_EQ(yaml(meta), "---\n\"- c\": v\n\"a: b\": x\n\"l1\\nl2\": z\n---");
}

TEST(MarkdownYaml, ReadsBackWithTheSameStructure) {
    Metadata person;
    person.emplace("name", mtext("A: B"));
    Metadata meta;
    meta.emplace("abstract", mblocks({para("one"), code("  indented")}));
    meta.emplace("authors", mlist({mmap(person), mtext("~")}));
    meta.emplace("empty", mlist({}));
    meta.emplace("odd key: #", mtext("v"));
    std::string text = yaml(meta);
    ASSERT_EQ(text.substr(0, 4), "---\n");
    // Cuts the 4 characters of the opening dash line and the 3 closing dashes, hence 7 in all. The
    // line feed before the closing dashes stays, ending the last entry.
    text = text.substr(4, text.size() - 7);
    const YamlMetadata parsed = parse_yaml_metadata(text);
    ASSERT_EQ(parsed.outcome, YamlMetadata::Outcome::Entries) << text;
    ASSERT_EQ(parsed.entries.size(), 4u) << text;

    EXPECT_EQ(parsed.entries[0].key, "abstract");
    ASSERT_TRUE(parsed.entries[0].value.is<YamlValue::BlockScalar>());
    // Six spaces remain before the code: four from the Markdown code block and two of its own. The
    // scalar's own indentation is gone.
    EXPECT_EQ(parsed.entries[0].value.as<YamlValue::BlockScalar>().text, "one\n\n      indented\n");

    ASSERT_TRUE(parsed.entries[1].value.is<YamlValue::Sequence>());
    const auto& authors = parsed.entries[1].value.as<YamlValue::Sequence>().items;
    ASSERT_EQ(authors.size(), 2u);
    ASSERT_TRUE(authors[0].is<YamlValue::Mapping>());
    // Comparing with Quoted also checks that the reader keeps quoted and plain scalars apart.
    EXPECT_EQ(authors[0].as<YamlValue::Mapping>().entries.at(0).value, YamlValue(YamlValue::Quoted{"A: B"}));
    // A tilde is escaped as Markdown (strikeout), so it is no YAML null either.
    EXPECT_EQ(authors[1], YamlValue(YamlValue::Plain{"\\~"}));

    EXPECT_TRUE(parsed.entries[2].value.is<YamlValue::Sequence>());
    EXPECT_EQ(parsed.entries[3].key, "odd key: #");
}

TEST(MarkdownYaml, RenderingFailureEndsTheBlock) {
    // Works on a copy, so the shared table keeps its real inline renderer.
    Writer failing = kInnerMarkdownWriterTable;
    failing.write_inlines = [](const Inlines&, const WriterOptions&) -> Result<std::string> {
        return ConvertError(ConvertError::Template, "boom");
    };
    Metadata meta;
    meta.emplace("a", MetaValue::Bool{true});
    // The boolean before this entry renders without inlines, so the failure comes after part of
    // the block is done. The result must be the error itself, not the partial text.
    meta.emplace("b", mlist({mtext("x")}));
    Result<std::optional<std::string>> out = render_yaml_metadata(failing, meta, {});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), ConvertError(ConvertError::Template, "boom"));
}

}  // namespace
}  // namespace varne
