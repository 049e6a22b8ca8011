// Title blocks ("%" lines) and MMD title blocks (key: value lines), with a stand-in inline phase
// that turns a text into one Text inline, so the tests see exactly which texts were parsed.
#include "varne-readers/markdown/title_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace varne {
namespace {

Inlines fake_inline_text(std::string_view text, const ReaderOptions&, bool) {
    Inlines out;
    if (!text.empty()) out.push_back(Inline::Text{SmallString(text)});
    return out;
}

Blocks fake_resolve(ParsedBlockList, LinkDefinitionMap, const FootnoteDefinitionMap&,
                    const ExampleLabelMap&, const ReaderOptions&, bool) {
    return {};
}

const InlinePhase kPhase{fake_resolve, fake_inline_text};

MetaValue text_value(std::string_view text) {
    return MetaValue::Inlines{fake_inline_text(text, {}, false)};
}

MetaValue list_of(std::initializer_list<std::string_view> texts) {
    std::vector<MetaValue> items;
    for (std::string_view t : texts) items.push_back(text_value(t));
    return MetaValue::List{std::move(items)};
}

struct Taken {
    std::optional<std::string_view> rest;
    Metadata meta;
};

Taken title_block(std::string_view text) {
    Taken t;
    t.rest = take_title_block(text, ReaderOptions{}, kPhase, t.meta);
    return t;
}

Taken mmd_block(std::string_view text) {
    Taken t;
    t.rest = take_mmd_title_block(text, t.meta);
    return t;
}

TEST(TitleBlock, ThreeFieldsThenBodyWithoutBlankLine) {
    Taken t = title_block("% The Title\n% Jane Doe\n% 2024-01-02\n% stays\nBody text\n");
    ASSERT_TRUE(t.rest);
    EXPECT_EQ(*t.rest, "% stays\nBody text\n");
    Metadata expected;
    expected.emplace("title", text_value("The Title"));
    expected.emplace("author", list_of({"Jane Doe"}));
    expected.emplace("date", text_value("2024-01-02"));
    EXPECT_EQ(t.meta, expected);
}

TEST(TitleBlock, FieldsEndEarlyAndBlankFieldsAreDropped) {
    // A lone "%" gives no title; the author list is still made.
    Taken t = title_block("%\n% Ann\n\nBody");
    ASSERT_TRUE(t.rest);
    EXPECT_EQ(*t.rest, "\nBody");
    EXPECT_FALSE(t.meta.contains("title"));
    EXPECT_EQ(t.meta.at("author"), list_of({"Ann"}));
    EXPECT_FALSE(t.meta.contains("date"));

    // An empty author field still inserts the key, with one empty part.
    t = title_block("% T\n%\n%   \n");
    EXPECT_EQ(*t.rest, "");
    EXPECT_EQ(t.meta.at("author"), list_of({""}));
    EXPECT_FALSE(t.meta.contains("date"));

    t = title_block("% T");
    EXPECT_EQ(*t.rest, "");
    EXPECT_EQ(t.meta.size(), 1u);

    for (std::string_view text : {"", "Title\n% x", " % x", "\n% x"}) {
        Metadata meta;
        EXPECT_FALSE(take_title_block(text, ReaderOptions{}, kPhase, meta)) << text;
        EXPECT_TRUE(meta.empty());
    }
}

TEST(TitleBlock, ContinuationLinesAndAuthorParts) {
    Taken t =
        title_block("%  Spaced Title \n  second line  \n\tthird\n% Ann; Bob ;\n  Carl\n% date\n  more\nBody");
    ASSERT_TRUE(t.rest);
    EXPECT_EQ(*t.rest, "Body");
    // One space after "%" goes; the rest of the first piece is kept as written.
    EXPECT_EQ(t.meta.at("title"), text_value(" Spaced Title \nsecond line\nthird"));
    EXPECT_EQ(t.meta.at("author"), list_of({"Ann", "Bob", "", "Carl"}));
    EXPECT_EQ(t.meta.at("date"), text_value("date\nmore"));

    // A blank line or an unindented line ends a field.
    t = title_block("% T\n   \n  x");
    EXPECT_EQ(*t.rest, "   \n  x");
    t = title_block("% T\nx\n% A");
    EXPECT_EQ(*t.rest, "x\n% A");
    EXPECT_EQ(t.meta.size(), 1u);
}

TEST(MmdTitleBlock, KeysValuesAndTheRest) {
    Taken t = mmd_block("Title: A *Title*\nBase Header Level: 2\nAuthor:\n  Jane\n\tDoe\n\nBody\n");
    ASSERT_TRUE(t.rest);
    EXPECT_EQ(*t.rest, "Body\n");
    Metadata expected;
    // Values are literal words: asterisks stay.
    expected.emplace("title",
                     MetaValue::Inlines{{Inline::Text{"A"}, Inline::Space{}, Inline::Text{"*Title*"}}});
    expected.emplace("baseheaderlevel", MetaValue::Inlines{{Inline::Text{"2"}}});
    expected.emplace("author",
                     MetaValue::Inlines{{Inline::Text{"Jane"}, Inline::SoftBreak{}, Inline::Text{"Doe"}}});
    EXPECT_EQ(t.meta, expected);

    // Without a closing blank line the block takes the whole text; a repeated key replaces.
    t = mmd_block("a: 1\n  two  words\na: 3");
    ASSERT_TRUE(t.rest);
    EXPECT_EQ(*t.rest, "");
    EXPECT_EQ(t.meta.at("a"), MetaValue::Inlines{{Inline::Text{"3"}}});

    t = mmd_block("a: x y\n \n");
    EXPECT_EQ(*t.rest, "");
    EXPECT_EQ(t.meta.at("a"), (MetaValue::Inlines{{Inline::Text{"x"}, Inline::Space{}, Inline::Text{"y"}}}));
}

TEST(MmdTitleBlock, RejectedBlocksTakeNothing) {
    for (std::string_view text : {
             "Title: T\nplain text line\n\nBody",  // an unindented line without a colon
             "Title:   \nAuthor: A\n",             // the first value is blank
             "Not a key line\n",
             "a.b: c\n",
             "",
         }) {
        Metadata meta;
        meta.emplace("kept", MetaValue::Bool{true});
        EXPECT_FALSE(take_mmd_title_block(text, meta)) << text;
        EXPECT_EQ(meta.size(), 1u) << text;
    }
}

TEST(MmdTitleBlock, MetadataLines) {
    struct Case {
        std::string_view line;
        std::optional<std::string_view> key;
        std::string_view value;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"Title: x", "title", " x"},
             {"Key-Name_2 :v", "key-name_2", "v"},
             {"\tÜber Straße: y", "überstraße", " y"},
             {"\u0130: y", "i\u0307", " y"},  // full lower-case mapping
             {"a:b:c", "a", "b:c"},
             {": x", std::nullopt, ""},
             {"  \t: x", std::nullopt, ""},
             {"a.b: x", std::nullopt, ""},
             {"no colon", std::nullopt, ""},
         }) {
        auto parsed = parse_mmd_metadata_line(c.line);
        ASSERT_EQ(parsed.has_value(), c.key.has_value()) << c.line;
        if (!parsed) continue;
        EXPECT_EQ(parsed->key.view(), *c.key);
        EXPECT_EQ(parsed->value, c.value);
    }
}

}  // namespace
}  // namespace varne
