/*
 * Round-trips syntax definitions through their binary encoding and checks that damaged encodings
 * come back as an empty optional. One definition with its fields filled in feeds both the
 * field-by-field comparison and the truncation checks. The other damage checks encode small
 * definitions and patch bytes at offsets worked out from the layout, so a change in field order or
 * width has to be carried over to those offsets. Nesting depth and the raw DEFLATE helper are
 * tested on their own at the end.
 */
#include "varne-highlight/syntax_binary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace varne {
namespace {

// A definition with every field set away from its default, nested rules and both forms of every
// optional value (absent, and present but empty).
SyntaxDefinition rich_definition() {
    SyntaxDefinition d;
    d.name = "Rich";
    d.section = "Sources";
    d.extensions = {"*.r", "*.R"};
    d.priority = -7;
    d.hidden = true;
    d.keyword_lists["controls"] = {"if", "else", "\xC3\xA9t\xC3\xA9"};
    d.keyword_lists["empty"] = {};
    d.list_includes.push_back({"controls", "types", "Other"});
    d.item_datas["Normal Text"] = TokenType::Normal;
    d.item_datas["Last"] = TokenType::Other;
    d.case_sensitive = false;
    d.weak_deliminator = ".";
    d.additional_deliminator = "#";

    SyntaxRule child;
    child.kind = RuleKind::StringDetect;
    child.text = "\\n";
    // An empty attribute and a column of 0 are values that are present; the encoding must not
    // confuse them with absent ones.
    child.attribute = "";
    child.column = 0;

    SyntaxRule rule;
    rule.kind = RuleKind::RegExpr;
    rule.character = U'\U0010FFFF';
    rule.character1 = U'\u00e9';
    rule.text = "[a-z]+";
    rule.minimal = true;
    rule.include_target = ContextRef{std::nullopt, "Other"};
    rule.include_attrib = true;
    rule.attribute = "Keyword";
    rule.context = ContextSwitch{~std::uint64_t{0}, ContextRef{"Inner", std::nullopt}};
    rule.insensitive = true;
    rule.look_ahead = true;
    rule.first_non_space = true;
    rule.column = 12;
    rule.dynamic = true;
    // The second child has a child of its own, and another rule follows this one in the context,
    // so a nested list read to the wrong length would also garble what comes after it.
    rule.children = {child, child};
    rule.children[1].children = {child};

    SyntaxContext context;
    context.name = "Normal";
    context.attribute = "Normal Text";
    context.rules = {rule, child};
    // These switches tell apart no reference at all, a reference whose two names are present but
    // empty, and a reference with both names absent. All three must survive as different values.
    context.line_end_context = ContextSwitch{2, std::nullopt};
    context.line_begin_context = ContextSwitch{0, ContextRef{"", ""}};
    context.fallthrough_context = ContextSwitch{1, ContextRef{std::nullopt, std::nullopt}};
    context.line_empty_context = ContextSwitch{};
    context.fallthrough = true;
    context.dynamic = true;
    d.contexts = {context, SyntaxContext{}};
    return d;
}

// Recurses through the children. The size check must be an ASSERT, since it returns before the
// loop can index past the shorter list. A field added to SyntaxRule needs a line here, or its loss
// in the encoding goes unnoticed.
void expect_same_rule(const SyntaxRule& a, const SyntaxRule& b) {
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.character, b.character);
    EXPECT_EQ(a.character1, b.character1);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.minimal, b.minimal);
    EXPECT_EQ(a.include_target, b.include_target);
    EXPECT_EQ(a.include_attrib, b.include_attrib);
    EXPECT_EQ(a.attribute, b.attribute);
    EXPECT_EQ(a.context, b.context);
    EXPECT_EQ(a.insensitive, b.insensitive);
    EXPECT_EQ(a.look_ahead, b.look_ahead);
    EXPECT_EQ(a.first_non_space, b.first_non_space);
    EXPECT_EQ(a.column, b.column);
    EXPECT_EQ(a.dynamic, b.dynamic);
    ASSERT_EQ(a.children.size(), b.children.size());
    for (std::size_t i = 0; i < a.children.size(); ++i) expect_same_rule(a.children[i], b.children[i]);
}

TEST(SyntaxBinary, EveryFieldSurvives) {
    const SyntaxDefinition original = rich_definition();
    const std::optional<SyntaxDefinition> back = decode_syntax_definition(encode_syntax_definition(original));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, original.name);
    EXPECT_EQ(back->section, original.section);
    EXPECT_EQ(back->extensions, original.extensions);
    EXPECT_EQ(back->priority, original.priority);
    EXPECT_EQ(back->hidden, original.hidden);
    EXPECT_EQ(back->keyword_lists, original.keyword_lists);
    EXPECT_EQ(back->list_includes, original.list_includes);
    EXPECT_EQ(back->item_datas, original.item_datas);
    EXPECT_EQ(back->case_sensitive, original.case_sensitive);
    EXPECT_EQ(back->weak_deliminator, original.weak_deliminator);
    EXPECT_EQ(back->additional_deliminator, original.additional_deliminator);
    ASSERT_EQ(back->contexts.size(), original.contexts.size());
    for (std::size_t c = 0; c < original.contexts.size(); ++c) {
        const SyntaxContext& a = back->contexts[c];
        const SyntaxContext& b = original.contexts[c];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.attribute, b.attribute);
        EXPECT_EQ(a.line_end_context, b.line_end_context);
        EXPECT_EQ(a.line_begin_context, b.line_begin_context);
        EXPECT_EQ(a.fallthrough_context, b.fallthrough_context);
        EXPECT_EQ(a.line_empty_context, b.line_empty_context);
        EXPECT_EQ(a.fallthrough, b.fallthrough);
        EXPECT_EQ(a.dynamic, b.dynamic);
        ASSERT_EQ(a.rules.size(), b.rules.size());
        for (std::size_t r = 0; r < a.rules.size(); ++r) expect_same_rule(a.rules[r], b.rules[r]);
    }

    // The default definition and extreme numbers too.
    SyntaxDefinition extremes;
    extremes.priority = std::numeric_limits<std::int64_t>::min();
    const auto decoded = decode_syntax_definition(encode_syntax_definition(extremes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->priority, extremes.priority);
    // The rich definition has this flag off, so the two definitions together cover both of its
    // values.
    EXPECT_TRUE(decoded->case_sensitive);
    extremes.priority = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(decode_syntax_definition(encode_syntax_definition(extremes))->priority, extremes.priority);
}

TEST(SyntaxBinary, DamagedBytesAreRefused) {
    const std::string good = encode_syntax_definition(rich_definition());
    // Every proper prefix is cut short somewhere.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(decode_syntax_definition(good.substr(0, n))) << n;

    std::string other_mark = good;
    // The encoding opens with a four-byte mark, and this changes its last byte.
    other_mark[3] = '2';
    EXPECT_FALSE(decode_syntax_definition(other_mark));
    // The decoder must use up its whole input: one extra byte after a complete definition is
    // refused too.
    EXPECT_FALSE(decode_syntax_definition(good + '\0'));

    // A count far past the bytes left: refused before anything is reserved.
    SyntaxDefinition empty;
    std::string huge_count = encode_syntax_definition(empty);
    // Offset 6 is past the four-byte mark and the one-byte zero lengths of the empty name and
    // section. Counts are stored seven bits to a byte with the high bit meaning that more follow,
    // so these nine bytes spell 2^63 - 1.
    huge_count.replace(4 + 2, 1, "\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 9);  // the extension count
    EXPECT_FALSE(decode_syntax_definition(huge_count));

    // A flag byte that is neither 0 nor 1 (the hidden flag follows the priority).
    std::string bad_flag = encode_syntax_definition(empty);
    // Offset 8 skips the mark (4), the two empty strings (2), the extension count (1) and the
    // priority, which takes a single byte when it is 0.
    bad_flag[4 + 2 + 1 + 1] = '\2';
    EXPECT_FALSE(decode_syntax_definition(bad_flag));

    // A token type and a rule kind out of range, a character past Unicode.
    SyntaxDefinition typed;
    typed.item_datas["x"] = TokenType::Other;
    std::string bad_type = encode_syntax_definition(typed);
    // The name is stored as its length, 1, and then "x"; the type byte follows directly. The
    // ASSERT below confirms the offset before the byte is overwritten, so a layout change fails
    // there and not in a misleading way later.
    const std::size_t type_at = bad_type.find("\1x") + 2;
    ASSERT_EQ(bad_type[type_at], static_cast<char>(TokenType::Other));
    bad_type[type_at] = static_cast<char>(kTokenTypeCount);
    EXPECT_FALSE(decode_syntax_definition(bad_type));

    SyntaxDefinition ruled;
    ruled.contexts.resize(1);
    ruled.contexts[0].name = "c";
    ruled.contexts[0].rules.resize(1);
    ruled.contexts[0].rules[0].kind = RuleKind::IncludeRules;
    std::string bad_kind = encode_syntax_definition(ruled);
    const std::size_t kind_at = bad_kind.find("\1c") + 2 + 1 /* attribute */ + 1 /* rule count */;
    ASSERT_EQ(bad_kind[kind_at], static_cast<char>(RuleKind::IncludeRules));
    // One past IncludeRules has to be an invalid kind, so a kind added after it in the enum would
    // make this byte valid and the test would need the new last kind.
    bad_kind[kind_at] = static_cast<char>(static_cast<int>(RuleKind::IncludeRules) + 1);
    EXPECT_FALSE(decode_syntax_definition(bad_kind));

    ruled.contexts[0].rules[0].kind = RuleKind::DetectChar;
    ruled.contexts[0].rules[0].character = 0x10FFFF;
    std::string bad_char = encode_syntax_definition(ruled);
    // Shows that the largest code point itself is accepted, so the refusal below comes from the
    // patched byte alone. 0x10FFFF in groups of seven bits, lowest first, is ff ff 43; with 44 as
    // the last byte it reads 0x113FFF.
    ASSERT_TRUE(decode_syntax_definition(bad_char));
    const std::size_t char_at = bad_char.find("\xff\xff\x43");
    ASSERT_NE(char_at, std::string::npos);
    bad_char[char_at + 2] = '\x44';  // 0x110000 and up
    EXPECT_FALSE(decode_syntax_definition(bad_char));
}

TEST(SyntaxBinary, RulesNestedBeyondAnyDefinitionAreRefused) {
    // The depth counts the levels of children below the context's own rule, so nested(0) is a rule
    // without children. Each resize touches only the list of the newest level, which keeps the
    // pointer valid on the way down.
    auto nested = [](int depth) {
        SyntaxDefinition d;
        d.contexts.resize(1);
        d.contexts[0].rules.resize(1);
        SyntaxRule* rule = &d.contexts[0].rules[0];
        for (int i = 0; i < depth; ++i) {
            rule->children.resize(1);
            rule = &rule->children[0];
        }
        return encode_syntax_definition(d);
    };
    // 64 levels is the deepest nesting that decodes. The limit is the decoder's alone: the encoder
    // writes out 1000 levels as well.
    EXPECT_TRUE(decode_syntax_definition(nested(64)));
    EXPECT_FALSE(decode_syntax_definition(nested(65)));
    EXPECT_FALSE(decode_syntax_definition(nested(1000)));
}

TEST(SyntaxBinary, InflateStopsAtItsLimit) {
    // Empty input lacks even a final block, so it is a failure and not an empty result.
    EXPECT_FALSE(inflate_raw("", 100));
    // A stored (uncompressed) DEFLATE block of five bytes.
    const std::string five(
        "\x01\x05\x00\xfa\xff"
        "abcde",
        10);
    // The ten bytes are the final-block flag, the length 5 and its complement, both low byte
    // first, then the data. The explicit size keeps the embedded zero byte, and the split literal
    // stops "\xff" from taking "abcde" as more hex digits. The limit is inclusive.
    EXPECT_EQ(inflate_raw(five, 5), "abcde");
    // Output over the limit is refused whole, not cut to the first four bytes.
    EXPECT_FALSE(inflate_raw(five, 4));
    // Eight bytes hold the header and only three of the five promised data bytes.
    EXPECT_FALSE(inflate_raw(five.substr(0, 8), 100));
}

}  // namespace
}  // namespace varne
