// The YAML subset of metadata blocks (structure, the "not metadata" versus failure decisions,
// scalars, block scalars, flow collections, the nesting limit), its values as metadata (typing,
// canonical numbers, nested documents) and the front-matter delimiters.
#include "varne-readers/markdown/yaml_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "varne-readers/markdown/yaml_values.h"
#include "tests/work_steps.h"

namespace varne {
namespace {

// A compact, unambiguous picture of a value: plain scalars bare, quoted ones in double quotes,
// block scalars between bars, LF written as \n.
void dump_text(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
}

void dump(std::string& out, const YamlValue& v) {
    switch (v.kind()) {
        case YamlValue::Kind::Plain:
            dump_text(out, v.as<YamlValue::Plain>().text);
            break;
        case YamlValue::Kind::Quoted:
            out += '"';
            dump_text(out, v.as<YamlValue::Quoted>().text);
            out += '"';
            break;
        case YamlValue::Kind::BlockScalar:
            out += '|';
            dump_text(out, v.as<YamlValue::BlockScalar>().text);
            out += '|';
            break;
        case YamlValue::Kind::Mapping: {
            out += '{';
            bool first = true;
            for (const YamlEntry& e : v.as<YamlValue::Mapping>().entries) {
                if (!first) out += ", ";
                first = false;
                out += e.key.view();
                out += ": ";
                dump(out, e.value);
            }
            out += '}';
            break;
        }
        case YamlValue::Kind::Sequence: {
            out += '[';
            bool first = true;
            for (const YamlValue& item : v.as<YamlValue::Sequence>().items) {
                if (!first) out += ", ";
                first = false;
                dump(out, item);
            }
            out += ']';
            break;
        }
    }
}

// "{...}" for entries, "NOT" for not metadata, "FAIL" for a failure.
std::string parse(std::string_view text) {
    YamlMetadata m = parse_yaml_metadata(text);
    if (m.outcome == YamlMetadata::Outcome::NotMetadata) return "NOT";
    if (m.outcome == YamlMetadata::Outcome::Failure) return "FAIL";
    std::string out;
    dump(out, YamlValue::Mapping{m.entries});
    return out;
}

struct Case {
    std::string_view yaml;
    std::string_view expected;
};

void check_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(parse(c.yaml), c.expected) << "YAML:\n" << c.yaml;
}

TEST(YamlMetadata, DecidesBetweenMetadataNotMetadataAndFailure) {
    check_cases({
        // Only blank and comment lines: metadata without entries.
        {"", "{}"},
        {"\n   \n# remark\n  # indented remark\n", "{}"},
        // The first entry line decides whether this is metadata at all.
        {"- a\n- b", "NOT"},
        {"-", "NOT"},
        {"[a, b]", "NOT"},
        {"{a: 1}", "NOT"},
        {"just text", "NOT"},
        {"a:b", "NOT"},
        {"x", "NOT"},
        {"title # a: b", "NOT"},
        {"# remark\n\nplain words\na: 1", "NOT"},
        // After that, what does not parse fails the block.
        {"a: 1\njust text", "FAIL"},
        {"a: 1\nx", "FAIL"},
        {"a: 1\n[b]: 2", "FAIL"},
        {"a: 1\n  b: 2", "FAIL"},
        {"a:\n  text on the next line", "FAIL"},
        {"a: :", "FAIL"},
        {"a: : b", "FAIL"},
        {"a: b: c", "FAIL"},
        {"a: b:", "FAIL"},
        {"a: \"open", "FAIL"},
        {"a: '", "FAIL"},
        {"a: \"ends in a backslash\\", "FAIL"},
        {"a: [1, 2", "FAIL"},
        {"a: [[1] 2]", "FAIL"},
        {"a: {b}", "FAIL"},
        {"a: {b: 'x' c}", "FAIL"},
        // Lines after the end of the top-level mapping are ignored.
        {"  a: 1\nb: 2", "{a: 1}"},
        {"a: 1\n- b\nrubbish [", "{a: 1}"},
        // A lone dash ends a mapping rather than failing it.
        {"a: 1\n-", "{a: 1}"},
    });
}

TEST(YamlMetadata, MappingsAndSequences) {
    check_cases({
        {"a: 1\nb: two words\na: 3", "{a: 1, b: two words, a: 3}"},
        {"Key With Case:", "{Key With Case: }"},
        {"a:\nb:   # remark", "{a: , b: }"},
        {"a:\n  b: 1\n  c:\n    d: 2\ne: 3", "{a: {b: 1, c: {d: 2}}, e: 3}"},
        // A sequence may stand at its key's indentation, or deeper.
        {"a:\n- x\n- y\nb: 1", "{a: [x, y], b: 1}"},
        {"a:\n  - x\n  -\n  - z", "{a: [x, , z]}"},
        {"a:\n\n  # remark\n  - x", "{a: [x]}"},
        // Compact mappings: the second key lines up with the first one.
        {"a:\n- b: 1\n  c: 2\n- d: 3", "{a: [{b: 1, c: 2}, {d: 3}]}"},
        {"a:\n-   b: 1\n    c: 2", "{a: [{b: 1, c: 2}]}"},
        {"a:\n- b: 1\n   c: 2", "FAIL"},
        {"a:\n- b:\n  - x\n  c: 2", "{a: [{b: [x], c: 2}]}"},
        // Nested sequences on the following lines of an entry.
        {"a:\n-\n  - x\n  - y\n- z", "{a: [[x, y], z]}"},
        // Quoted keys are unquoted; one that cannot be keeps its quotes.
        {"\"a: b\": 1\n'it''s': 2", "{a: b: 1, it's: 2}"},
        {"\"a\" : 1", "{a: 1}"},
        {": empty key", "{: empty key}"},
    });
}

// A dash at the indentation of the sequence an empty entry belongs to is the next entry of that
// sequence: a list of an empty entry and "b", not a list holding a list.
TEST(YamlMetadata, EmptySequenceEntryIsFollowedBySiblings) {
    check_cases({
        {"a:\n-\n- b", "{a: [, b]}"},
        {"a:\n  -\n  -\n  - c", "{a: [, , c]}"},
    });
}

TEST(YamlMetadata, PlainScalars) {
    check_cases({
        {"a: value # remark", "{a: value}"},
        {"a: value#not a remark", "{a: value#not a remark}"},
        {"a: 'value # kept'", "{a: \"value # kept\"}"},
        {"a: http://example.com/x", "{a: http://example.com/x}"},
        {"a: *alias &anchor !tag", "{a: *alias &anchor !tag}"},
        // An apostrophe opens a quote that hides a later colon and space; without it, that fails.
        {"a: it's a: b", "{a: it's a: b}"},
        {"a: its a: b", "FAIL"},
        // A bracket or a comment ends the search for a colon.
        {"a: x [y]: z", "{a: x [y]: z}"},
        {"a: x # y: z", "{a: x}"},
        // Continuation lines are joined with one space; a number sign in them stays.
        {"a: one\n  two # three\n    four\nb: 1", "{a: one two # three four, b: 1}"},
        // A blank line, a comment line or a key line ends the continuation.
        {"a: one\n\n  two", "FAIL"},
        {"a: one\n  # two\nb: 1", "{a: one, b: 1}"},
        {"a: one\n  b: 1", "FAIL"},
        {"a:\n  - one\n    two", "{a: [one two]}"},
    });
}

TEST(YamlMetadata, QuotedScalars) {
    check_cases({
        {"a: \"tab\\there\"", "{a: \"tab\\there\"}"},
        {R"(a: "\"q\" \\ \n\r \x \é")", "{a: \"\"q\" \\ \\n\r x é\"}"},
        {"a: 'it''s' and after", "{a: \"it's\"}"},
        {"a: ''", "{a: \"\"}"},
        {"a: \"\"", "{a: \"\"}"},
        {"a: \"x\" # remark", "{a: \"x\"}"},
    });
    auto m = parse_yaml_metadata("a: \"nul\\0\"");
    ASSERT_EQ(m.outcome, YamlMetadata::Outcome::Entries);
    EXPECT_EQ(m.entries[0].value.as<YamlValue::Quoted>().text.view(), std::string_view("nul\0", 4));
}

TEST(YamlMetadata, BlockScalars) {
    check_cases({
        {"a: |\n  one\n  two\nb: 1", "{a: |one\\ntwo\\n|, b: 1}"},
        {"a: |-\n  one\n  two", "{a: |one\\ntwo|}"},
        {"a: |+\n  one\n\n\nb: 1", "{a: |one\\n\\n\\n|, b: 1}"},
        {"a: |\n  one\n\n\nb: 1", "{a: |one\\n|, b: 1}"},
        {"a: >\n  a\n  b\n\n  c\n", "{a: |a b\\nc\\n|}"},
        {"a: >+\n  a\n  b\n\n  c\n\n", "{a: |a b\\nc\\n\\n\\n|}"},
        // The smallest indentation is the content's; deeper lines keep the difference.
        {"a: |\n    x\n      y\n", "{a: |x\\n  y\\n|}"},
        // An explicit indentation counts from the parent's; the last indicator of a kind wins.
        {"a: |1\n   x\n  y", "{a: |  x\\n y\\n|}"},
        {"a: |+-2 # remark\n    x\n", "{a: |  x|}"},
        // Nothing taken: clip and strip give the empty text, keep gives one LF.
        {"a: |\nb: 1", "{a: ||, b: 1}"},
        {"a: |+\nb: 1", "{a: |\\n|, b: 1}"},
        // Lines of the scalar may look like anything.
        {"a: |\n  - x\n  b: [\n  # c", "{a: |- x\\nb: [\\n# c\\n|}"},
    });
}

TEST(YamlMetadata, FlowCollections) {
    check_cases({
        {"a: [1, word, 'quoted']", "{a: [1, word, \"quoted\"]}"},
        {"a: [ ]", "{a: []}"},
        {"a: [x, ]", "{a: [x]}"},
        {"a: [x,, y]", "{a: [x, , y]}"},
        {"a: [k: v, \"s\"] and after", "{a: [k: v, \"s\"]}"},
        {"a: {b: [1, 2], 'c': {d: e}}", "{a: {b: [1, 2], c: {d: e}}}"},
        {"a: {}", "{a: {}}"},
        {"a: {b: , c: 1}", "{a: {b: , c: 1}}"},
        {"a: [[1, [2]], {b: []}]", "{a: [[1, [2]], {b: []}]}"},
        {"a: [1, {b: 2]]", "FAIL"},
        {"a: [\"x\" y]", "FAIL"},
        {"a:\n  - [1, 2]\n  - {b: c}", "{a: [[1, 2], {b: c}]}"},
    });
}

std::string nested_flow(std::size_t levels) {
    return "a: " + std::string(levels, '[') + std::string(levels, ']');
}

std::string nested_block_mappings(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) {
        text.append(i, ' ');
        text += "k:\n";
    }
    return text;
}

TEST(YamlMetadata, NestingStopsAtTheDepthLimit) {
    EXPECT_EQ(parse_yaml_metadata(nested_flow(513)).outcome, YamlMetadata::Outcome::Entries);
    EXPECT_EQ(parse_yaml_metadata(nested_flow(514)).outcome, YamlMetadata::Outcome::Failure);
    // Levels 0 to 512: the top-level mapping and 512 nested ones.
    EXPECT_EQ(parse_yaml_metadata(nested_block_mappings(513)).outcome, YamlMetadata::Outcome::Entries);
    EXPECT_EQ(parse_yaml_metadata(nested_block_mappings(514)).outcome, YamlMetadata::Outcome::Failure);
    // A flow collection inside a sequence entry takes the sequence's depth.
    EXPECT_EQ(parse_yaml_metadata("a:\n- " + std::string(512, '[') + std::string(512, ']')).outcome,
              YamlMetadata::Outcome::Entries);
    EXPECT_EQ(parse_yaml_metadata("a:\n- " + std::string(513, '[') + std::string(513, ']')).outcome,
              YamlMetadata::Outcome::Failure);
}

// Inputs far deeper than the limit fail at the limit; large ones are read in linear time.
TEST(YamlMetadata, HostileInputsFinishQuickly) {
    EXPECT_EQ(parse_yaml_metadata(nested_flow(10'000)).outcome, YamlMetadata::Outcome::Failure);
    EXPECT_EQ(parse_yaml_metadata(nested_block_mappings(10'000)).outcome, YamlMetadata::Outcome::Failure);

    using Outcome = YamlMetadata::Outcome;
    struct Case {
        const char* name;
        std::string (*make)(std::size_t bytes);
        Outcome outcome;
    };
    const Case cases[] = {
        {"one key per line",
         [](std::size_t bytes) {
             std::string keys;
             while (keys.size() < bytes) keys += "key: value\n";
             return keys;
         },
         Outcome::Entries},
        {"a long continued scalar",
         [](std::size_t bytes) {
             std::string continued = "a: x\n";
             while (continued.size() < bytes) continued += " word\n";
             return continued;
         },
         Outcome::Entries},
        {"a long literal block",
         [](std::size_t bytes) {
             std::string literal = "a: |\n";
             while (literal.size() < bytes) literal += "  line\n\n";
             return literal;
         },
         Outcome::Entries},
        {"a long flow sequence",
         [](std::size_t bytes) {
             std::string flow = "a: [";
             while (flow.size() < bytes) flow += "word, ";
             return flow + "]";
         },
         Outcome::Entries},
        {"a quoted run of apostrophes", [](std::size_t bytes) { return "a: \"" + std::string(bytes, '\'') + "\""; },
         Outcome::Entries},
        {"apostrophes before a colon", [](std::size_t bytes) { return "a: b" + std::string(bytes + 1, '\'') + ": c"; },
         Outcome::Entries},
        {"line feeds only", [](std::size_t bytes) { return std::string(bytes, '\n'); }, Outcome::Entries},
        // Deep nesting followed by many lines that each end every open level.
        {"sawtooth nesting",
         [](std::size_t bytes) {
             std::string sawtooth;
             while (sawtooth.size() < bytes) sawtooth += nested_block_mappings(400) + "k: 1\n";
             return sawtooth;
         },
         Outcome::Entries},
        // Sequence entries each indented one space more: n lines of n/2 spaces on average, so
        // twice the lines are four times the bytes.
        {"ever deeper dashes",
         [](std::size_t bytes) {
             std::string dashes = "a:\n";
             for (std::size_t i = 0; dashes.size() < bytes; ++i) {
                 dashes.append(i, ' ');
                 dashes += "-\n";
             }
             return dashes;
         },
         Outcome::Failure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t steps[2] = {};
        for (int i = 0; i < 2; ++i) {
            const std::string text = c.make((std::size_t{256} << 10) << (2 * i));
            steps[i] = steps_of([&] { EXPECT_EQ(parse_yaml_metadata(text).outcome, c.outcome); });
        }
        EXPECT_TRUE(grows_linearly(steps[0], steps[1]));
    }
    std::string keys;
    while (keys.size() < (1u << 20)) keys += "key: value\n";
    EXPECT_EQ(parse_yaml_metadata(keys).entries.size(), keys.size() / 11);
}

TEST(YamlMetadata, KeyColonScan) {
    struct ColonCase {
        std::string_view rest;
        std::optional<std::size_t> colon;
    };
    for (const ColonCase& c : std::initializer_list<ColonCase>{
             {"a: b", 1},
             {"a:", 1},
             {":", 0},
             {": x", 0},
             {":a: x", 2},
             {"a:b", std::nullopt},
             {"'a: b'", std::nullopt},
             {"'a: b': c", 6},
             {"\"", std::nullopt},
             {"a #: b", std::nullopt},
             {"a#: b", 2},
             {"a [: b", std::nullopt},
             {"{a: b}", std::nullopt},
             {"-", std::nullopt},
         }) {
        EXPECT_EQ(find_yaml_key_colon(c.rest), c.colon) << c.rest;
    }
}

// ---- YAML values as metadata ----

// A stand-in inline phase: a text becomes one Text inline (nothing for the empty text); a block
// list becomes paragraphs of the records' raw texts. It remembers what it was handed.
struct PhaseLog {
    std::vector<LinkDefinitionMap> link_maps;  // one per resolve call
    std::vector<bool> family_flags;            // one per inline call
};
PhaseLog g_log;

Inlines fake_inline_text(std::string_view text, const ReaderOptions& options, bool markdown_family) {
    EXPECT_EQ(markdown_family, options.markdown_family);
    g_log.family_flags.push_back(markdown_family);
    Inlines out;
    if (!text.empty()) out.push_back(Inline::Text{SmallString(text)});
    return out;
}

Blocks fake_resolve(ParsedBlockList blocks, LinkDefinitionMap links, const FootnoteDefinitionMap&,
                    const ExampleLabelMap&, const ReaderOptions&, bool) {
    g_log.link_maps.push_back(std::move(links));
    Blocks out;
    for (const ParsedBlock& b : blocks) {
        if (const auto* p = b.get_if<ParsedBlock::Paragraph>()) {
            out.push_back(Block::Paragraph{{Inline::Text{p->text}}});
        } else if (const auto* h = b.get_if<ParsedBlock::Heading>()) {
            out.push_back(
                Block::Header{static_cast<std::int32_t>(h->level), Attr{}, {Inline::Text{h->text}}});
        } else {
            out.push_back(Block::HorizontalRule{});
        }
    }
    return out;
}

const InlinePhase kPhase{fake_resolve, fake_inline_text};

MetaValue inlines(std::string_view text) {
    return MetaValue::Inlines{fake_inline_text(text, {}, false)};
}

MetaValue convert(YamlValue v, ReaderOptions options = {}) {
    return yaml_to_meta_value(std::move(v), options, kPhase);
}

TEST(YamlValues, PlainScalarTyping) {
    struct Typing {
        std::string_view plain;
        MetaValue expected;
    };
    for (const Typing& t : std::initializer_list<Typing>{
             {"", MetaValue::Text{}},
             {"~", MetaValue::Text{}},
             {"null", MetaValue::Text{}},
             {"Null", MetaValue::Text{}},
             {"NULL", MetaValue::Text{}},
             {"nuLL", inlines("nuLL")},
             {"y", MetaValue::Bool{true}},
             {"on", MetaValue::Bool{true}},
             {"Yes", MetaValue::Bool{true}},
             {"TRUE", MetaValue::Bool{true}},
             {"N", MetaValue::Bool{false}},
             {"Off", MetaValue::Bool{false}},
             {"FALSE", MetaValue::Bool{false}},
             {"yES", inlines("yES")},
             {"tRue", inlines("tRue")},
             {"0x1F", inlines("31")},
             {"007", inlines("7")},
             {"3.0", inlines("3")},
             {"-12", inlines("-12")},
             {"*emphasis* and text", inlines("*emphasis* and text")},
         }) {
        EXPECT_EQ(convert(YamlValue::Plain{SmallString(t.plain)}), t.expected) << t.plain;
    }
    // Quoted scalars are never booleans or numbers.
    EXPECT_EQ(convert(YamlValue::Quoted{"true"}), inlines("true"));
    EXPECT_EQ(convert(YamlValue::Quoted{"007"}), inlines("007"));
    EXPECT_EQ(convert(YamlValue::Quoted{""}), MetaValue::Inlines{});
}

TEST(YamlValues, NumberTexts) {
    struct Number {
        std::string_view plain;
        std::optional<std::string_view> canonical;
    };
    for (const Number& n : std::initializer_list<Number>{
             // Prefixed integers: lower-case prefixes only; the rest may carry a sign.
             {"0x1F", "31"},
             {"0o17", "15"},
             {"0xff", "255"},
             {"0x-1F", "-31"},
             {"0x-0", "0"},
             {"0X1F", std::nullopt},
             {"0x", std::nullopt},
             {"0x+", std::nullopt},
             {"0o8", std::nullopt},
             {"0x1.5", std::nullopt},
             {"-0x1", std::nullopt},
             {"0x7FFFFFFFFFFFFFFF", "9223372036854775807"},
             {"0x8000000000000000", "9.223372036854775808e18"},
             {"0x-8000000000000000", "-9223372036854775808"},
             {"0x7fffffffffffffffffffffffffffffff", "1.70141183460469231731687303715884105727e38"},
             {"0x-80000000000000000000000000000000", "-1.70141183460469231731687303715884105728e38"},
             {"0x80000000000000000000000000000000", std::nullopt},
             // Decimal integers.
             {"0", "0"},
             {"007", "7"},
             {"+5", "5"},
             {"-0", "0"},
             {"-12", "-12"},
             {"9223372036854775807", "9223372036854775807"},
             {"9223372036854775808", "9.223372036854775808e18"},
             {"-9223372036854775808", "-9223372036854775808"},
             {"-9223372036854775809", "-9.223372036854775809e18"},
             {"12345678901234567890", "1.234567890123456789e19"},
             {"00000000000000000000000001", "1"},
             // Decimal fractions and exponents.
             {"3.0", "3"},
             {"1.50", "1.5"},
             {"0.5", "0.5"},
             {"0.05", "5.0e-2"},
             {"0.000001", "1.0e-6"},
             {"-0.0", "0"},
             {"0.000", "0"},
             {"1.", "1"},
             {"1.e2", "100"},
             {"1e3", "1000"},
             {"1E+3", "1000"},
             {"1.5e-3", "1.5e-3"},
             {"-2.5E1", "-25"},
             {"1234567.5", "1234567.5"},
             {"12345678.5", "1.23456785e7"},
             {"1e17", "100000000000000000"},
             {"1e18", "1000000000000000000"},
             {"1e19", "1.0e19"},
             {"9.223372036854775807e18", "9223372036854775807"},
             {"9.223372036854775808e18", "9.223372036854775808e18"},
             {"-9.223372036854775808e18", "-9223372036854775808"},
             {"1e-9223372036854775808", "1.0e-9223372036854775808"},
             {"0.01e9223372036854775807", "1.0e9223372036854775804"},
             {"1e9223372036854775807", "1.0e9223372036854775806"},
             // Not numbers.
             {"1e9223372036854775808", std::nullopt},
             {".5", std::nullopt},
             {"+.5", std::nullopt},
             {"1.2.3", std::nullopt},
             {"1e", std::nullopt},
             {"1e+", std::nullopt},
             {"1_000", std::nullopt},
             {"1,000", std::nullopt},
             {"1 000", std::nullopt},
             {"inf", std::nullopt},
             {"-", std::nullopt},
             {"", std::nullopt},
         }) {
        auto text = yaml_number_text(n.plain);
        EXPECT_EQ(text.has_value(), n.canonical.has_value()) << n.plain;
        if (text && n.canonical) {
            EXPECT_EQ(*text, *n.canonical) << n.plain;
        }
    }
}

TEST(YamlValues, MappingsKeepTheLastOfEqualKeys) {
    YamlValue::Mapping inner{
        {{"z", YamlValue::Plain{"1"}}, {"a", YamlValue::Plain{"2"}}, {"z", YamlValue::Plain{"3"}}}};
    YamlValue::Mapping outer{{{"b", YamlValue::Sequence{{YamlValue::Plain{"x"}, YamlValue::Plain{"on"}}}},
                              {"a", std::move(inner)},
                              {"b", YamlValue::Quoted{"last"}}}};
    MetaValue result = convert(std::move(outer));
    Metadata expected_inner;
    expected_inner.emplace("a", inlines("2"));
    expected_inner.emplace("z", inlines("3"));
    Metadata expected;
    expected.emplace("a", MetaValue::Map{std::move(expected_inner)});
    expected.emplace("b", inlines("last"));
    EXPECT_EQ(result, MetaValue::Map{std::move(expected)});

    // Every text reaches the inline phase with the reader's dialect flag.
    ReaderOptions family;
    family.markdown_family = true;
    g_log.family_flags.clear();
    convert(YamlValue::Sequence{{YamlValue::Plain{"a"}, YamlValue::Quoted{"b"}, YamlValue::Plain{"1.0"}}},
            family);
    EXPECT_EQ(g_log.family_flags, (std::vector<bool>{true, true, true}));
}

TEST(YamlValues, BlockScalarsWithALineFeedAreDocumentsOfTheirOwn) {
    g_log.link_maps.clear();
    MetaValue blocks = convert(YamlValue::BlockScalar{"# Head\n\nSee [x].\n\n[x]: /url\n"});
    EXPECT_EQ(blocks, (MetaValue::Blocks{{Block::Header{1, Attr{}, {Inline::Text{"Head"}}},
                                          Block::Paragraph{{Inline::Text{"See [x]."}}}}}));
    // The reference definition is in scope for this value alone.
    ASSERT_EQ(g_log.link_maps.size(), 1u);
    EXPECT_EQ(g_log.link_maps[0].size(), 1u);

    // Without the final line feed (strip chomping) the same text is inline content.
    EXPECT_EQ(convert(YamlValue::BlockScalar{"# Head"}), inlines("# Head"));
    EXPECT_EQ(convert(YamlValue::BlockScalar{""}), MetaValue::Inlines{});
    // The text is prepared like any input: tabs expand.
    EXPECT_EQ(convert(YamlValue::BlockScalar{"a\tb\n"}),
              (MetaValue::Blocks{{Block::Paragraph{{Inline::Text{"a   b"}}}}}));
}

struct FrontMatter {
    bool failed = false;
    bool taken = false;
    Metadata meta;
    std::string rest;
};

FrontMatter front_matter(std::string_view text) {
    FrontMatter f;
    auto result = take_yaml_metadata_block(text, ReaderOptions{}, kPhase);
    if (!result.ok()) {
        f.failed = true;
        EXPECT_EQ(convert_error_message(result.error()),
                  "invalid document metadata: could not parse YAML metadata block");
        return f;
    }
    if (!result.value()) return f;
    f.taken = true;
    f.meta = std::move(result.value()->meta);
    f.rest = std::string(result.value()->rest);
    return f;
}

TEST(YamlFrontMatter, DelimitersAndTheRest) {
    struct Case {
        std::string_view text;
        bool taken;
        std::string_view rest;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"---\n---\n", true, ""},
             {"---\n---", true, ""},
             {"---  \na: 1\n...\t\nBody\n", true, "Body\n"},
             {"---\n# only a remark\n---\n\nBody", true, "\nBody"},
             {"---", false, ""},
             {"---\n", false, ""},
             {"---\na: 1\n", false, ""},
             {" ---\na: 1\n---\n", false, ""},
             {"----\na: 1\n---\n", false, ""},
             {"---\na: 1\n----\n", false, ""},
             {"---\n- a\n---\n", false, ""},  // not metadata: the lines stay
             {"---\nsome words\n---\n", false, ""},
             {"\n---\na: 1\n---\n", false, ""},
         }) {
        FrontMatter f = front_matter(c.text);
        EXPECT_FALSE(f.failed) << c.text;
        EXPECT_EQ(f.taken, c.taken) << c.text;
        if (f.taken) {
            EXPECT_EQ(f.rest, c.rest) << c.text;
        }
    }

    FrontMatter f = front_matter("---\ntitle: One\ncount: 0x10\ntitle: Two\n---\n% not a title block\n");
    ASSERT_TRUE(f.taken);
    Metadata expected;
    expected.emplace("count", inlines("16"));
    expected.emplace("title", inlines("Two"));
    EXPECT_EQ(f.meta, expected);
    EXPECT_EQ(f.rest, "% not a title block\n");

    // A block that looks like metadata but does not parse stops the whole read.
    EXPECT_TRUE(front_matter("---\na: b: c\n---\nBody").failed);
    EXPECT_TRUE(front_matter("---\na: 1\n  b: 2\n...\n").failed);
}

TEST(YamlFrontMatter, DeepestNestingConverts) {
    std::string text = "---\na: " + std::string(513, '[') + std::string(513, ']') + "\n---\n";
    FrontMatter f = front_matter(text);
    ASSERT_TRUE(f.taken);
    const MetaValue* v = &f.meta.at("a");
    std::size_t depth = 0;
    while (const auto* list = v->get_if<MetaValue::List>()) {
        ++depth;
        if (list->value.empty()) break;
        v = &list->value.front();
    }
    EXPECT_EQ(depth, 513u);
    EXPECT_TRUE(front_matter("---\na: " + std::string(514, '[') + std::string(514, ']') + "\n---\n").failed);
}

}  // namespace
}  // namespace varne
