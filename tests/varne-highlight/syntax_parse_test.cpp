/*
 * Checks how the XML text of a syntax definition becomes a SyntaxDefinition, from the header
 * attributes down to contexts, rules, keyword lists and item styles. Most tests write a small
 * document as a string, send it through load or one of the two wrappers that end in it, and
 * compare fields of the returned struct. The boolean, context switch and style name tests call the
 * small parsers directly with tables of inputs. Defaults and malformed values get as much
 * attention as good input, because a bad attribute value usually falls back to a default while
 * broken XML fails the whole parse. The tests share no state and can run in any order.
 */
#include "varne-highlight/syntax_parse.h"

#include "varne-highlight/grammar.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

namespace varne {
namespace {

// ADD_FAILURE marks the test as failed without stopping it, so after a parse error the caller
// carries on with a default-constructed definition.
SyntaxDefinition load(std::string_view text) {
    auto result = parse_syntax_definition(text);
    // get_if yields null when the variant holds a definition, so the branch runs for errors alone;
    // the message is optional and needs a substitute for printing.
    if (auto* error = std::get_if<SyntaxDefinitionError>(&result)) {
        ADD_FAILURE() << "failed: " << error->message.value_or("(no message)") << " for " << text;
        return {};
    }
    return std::get<SyntaxDefinition>(std::move(result));
}

// A definition whose only context holds `rules`.
SyntaxDefinition with_rules(std::string_view rules) {
    // The rules are spliced in unescaped, so callers must pass well-formed XML with entities
    // already written out. They come back in contexts[0].rules.
    std::string text = "<language name=\"T\"><highlighting><contexts><context name=\"c\">";
    text += rules;
    text += "</context></contexts></highlighting></language>";
    return load(text);
}

// The attributes must arrive quoted and escaped. Leaving out the name is no error, which lets the
// priority table below pass a single attribute.
SyntaxDefinition with_header(std::string_view attributes) {
    return load("<language " + std::string(attributes) + "/>");
}

// An absent part and an empty one are different values: "a" has no language, while "a##" has the
// empty language.
ContextRef ref(std::optional<std::string> context, std::optional<std::string> language) {
    return ContextRef{std::move(context), std::move(language)};
}

TEST(SyntaxParse, MinimalAndFailingTexts) {
    // A name alone makes a complete definition, so the checks that follow pin down the defaults of
    // the other fields.
    const SyntaxDefinition d = load("<language name=\"X\"/>");
    EXPECT_EQ(d.name, "X");
    EXPECT_TRUE(d.keyword_lists.empty() && d.item_datas.empty() && d.contexts.empty());
    EXPECT_TRUE(d.case_sensitive);
    EXPECT_EQ(d.priority, 0);
    EXPECT_FALSE(d.hidden);

    // No top-level "language" (also when one is nested deeper): a failure without a message.
    for (const std::string_view text : {"<x/>", "<x><language name=\"X\"/></x>", ""}) {
        auto result = parse_syntax_definition(text);
        ASSERT_TRUE(std::holds_alternative<SyntaxDefinitionError>(result)) << text;
        EXPECT_FALSE(std::get<SyntaxDefinitionError>(result).message) << text;
    }
    // A reader error carries the reader's message.
    for (const std::string_view text :
         {"<language name=\"X\"></languag>", "<language><highlighting><list><item>a & b</item></list></highlighting></language>"}) {
        // The first text ends in a mismatched closing tag and the second has a bare ampersand.
        // Just the presence of a message is tested, so its wording can change.
        auto result = parse_syntax_definition(text);
        ASSERT_TRUE(std::holds_alternative<SyntaxDefinitionError>(result)) << text;
        EXPECT_TRUE(std::get<SyntaxDefinitionError>(result).message) << text;
    }
    // The text need not have a single root: other top-level elements are passed over and the first
    // "language" wins.
    EXPECT_EQ(load("<x/><language name=\"A\"/><language name=\"B\"/>").name, "A");
}

TEST(SyntaxParse, HeaderAttributes) {
    // Trimming depends on the attribute. The name keeps its spaces, the extensions are split at
    // semicolons, trimmed and stripped of empty pieces, and "hidden" is trimmed before it is read
    // as a boolean.
    const SyntaxDefinition d =
        with_header("name=\" N \" section=\"S\" extensions=\";;*.a; *.b ;\" priority=\"-3\" hidden=\" true \"");
    EXPECT_EQ(d.name, " N ");
    EXPECT_EQ(d.section, "S");
    EXPECT_EQ(d.extensions, (std::vector<std::string>{"*.a", "*.b"}));
    EXPECT_EQ(d.priority, -3);
    EXPECT_TRUE(d.hidden);
    EXPECT_TRUE(with_header("name=\"x\"").extensions.empty());

    // The whole text must be an optionally signed decimal number that fits 64 bits. Anything else
    // gives 0, not a clamped or partly read value: 9223372036854775808 is one past the maximum and
    // becomes 0, and so does " 2", since spaces are not trimmed here.
    const std::pair<std::string_view, std::int64_t> priorities[] = {
        {"+7", 7}, {"-3", -3}, {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}, {"9223372036854775808", 0},
        {"abc", 0}, {"+", 0}, {"-", 0}, {" 2", 0}, {"2 ", 0}, {"0x10", 0}, {"1.5", 0}, {"", 0},
    };
    for (const auto& [text, value] : priorities)
        EXPECT_EQ(with_header("priority=\"" + std::string(text) + "\"").priority, value) << text;
}

TEST(SyntaxParse, BooleanRule) {
    // Outer whitespace is ignored, but the rest must be one of a few exact spellings. The rule is
    // not case-insensitive: "TRUE" and "True" pass while "tRUE" does not.
    for (const std::string_view yes : {"true", "TRUE", "True", "1", " true ", "\t1\n"})
        EXPECT_TRUE(parse_bool_attribute(yes)) << yes;
    for (const std::string_view no : {"false", "yes", "on", "", "tRUE", "01", "true1"})
        EXPECT_FALSE(parse_bool_attribute(no)) << no;
    // An unrecognised boolean such as "yes" reads as false and does not cost the rule its place in
    // the list.
    const SyntaxDefinition d = with_rules("<RegExpr String=\"x\" minimal=\"True\"/><RegExpr String=\"y\" minimal=\"yes\"/>");
    ASSERT_EQ(d.contexts[0].rules.size(), 2u);
    EXPECT_TRUE(d.contexts[0].rules[0].minimal);
    EXPECT_FALSE(d.contexts[0].rules[1].minimal);
}

TEST(SyntaxParse, RuleElements) {
    // The first five elements yield no rule: an unknown name, a DetectChar whose char is missing
    // or empty, and two-character rules with one character absent. The eight after them are kept
    // in document order, which fixes the indices used below.
    const SyntaxDefinition d = with_rules(
        "<Foo/><DetectChar/><DetectChar char=\"\"/><RangeDetect char=\"a\"/><Detect2Chars char1=\"b\"/>"
        "<LineContinue/><DetectChar char=\"ab\"/><RangeDetect char=\"&#xE9;x\" char1=\"&lt;\"/>"
        "<keyword String=\"kw\" insensitive=\"1\"/><IncludeRules context=\"##Other\" includeAttrib=\"true\"/>"
        "<IncludeRules/><StringDetect String=\"s\" attribute=\"A\" context=\"#pop\" lookAhead=\"1\" firstNonSpace=\"1\" dynamic=\"1\"/>"
        // Child rules; a child that is no rule is dropped at every level.
        "<DetectChar char=\"(\"><Bar><DetectChar char=\"x\"/></Bar><Int/><Float><HlCHex/></Float></DetectChar>");
    const auto& rules = d.contexts[0].rules;
    ASSERT_EQ(rules.size(), 8u);

    EXPECT_EQ(rules[0].kind, RuleKind::LineContinue);
    // No char was given, so the backslash is the default for this kind.
    EXPECT_EQ(rules[0].character, U'\\');
    EXPECT_EQ(rules[1].kind, RuleKind::DetectChar);
    // Of "ab" the first character counts and the rest is ignored.
    EXPECT_EQ(rules[1].character, U'a');
    EXPECT_EQ(rules[2].kind, RuleKind::RangeDetect);
    // The first character is a whole code point, not a byte: U+00E9 takes two bytes in UTF-8.
    // Character and entity references are resolved before it is picked.
    EXPECT_EQ(rules[2].character, U'\u00E9');
    EXPECT_EQ(rules[2].character1, U'<');
    EXPECT_EQ(rules[3].kind, RuleKind::Keyword);
    EXPECT_EQ(rules[3].text, "kw");
    EXPECT_TRUE(rules[3].insensitive);
    EXPECT_FALSE(rules[3].attribute);

    // The include target and the rule's own switch both come from "context".
    EXPECT_EQ(rules[4].kind, RuleKind::IncludeRules);
    EXPECT_EQ(rules[4].include_target, ref(std::nullopt, "Other"));
    EXPECT_TRUE(rules[4].include_attrib);
    EXPECT_EQ(rules[4].context, (ContextSwitch{0, ref(std::nullopt, "Other")}));
    // Without a "context" attribute the target holds an empty context name, not an absent one,
    // while the switch read from the same gap means staying put.
    EXPECT_EQ(rules[5].include_target, ref("", std::nullopt));
    EXPECT_TRUE(rules[5].context.is_stay());

    const SyntaxRule& s = rules[6];
    EXPECT_EQ(s.attribute, "A");
    EXPECT_EQ(s.context, (ContextSwitch{1, std::nullopt}));
    EXPECT_TRUE(s.look_ahead && s.first_non_space && s.dynamic);
    EXPECT_FALSE(s.column);

    // Bar is dropped together with the valid DetectChar inside it, whose children are not moved up
    // a level. That leaves Int and Float, and Float keeps its own child.
    ASSERT_EQ(rules[7].children.size(), 2u);
    EXPECT_EQ(rules[7].children[0].kind, RuleKind::Int);
    ASSERT_EQ(rules[7].children[1].children.size(), 1u);
    EXPECT_EQ(rules[7].children[1].children[0].kind, RuleKind::HlCHex);
}

TEST(SyntaxParse, ColumnNumbers) {
    // Unlike a priority, an unreadable column becomes nullopt, because 0 is a valid column and
    // could not mark a missing one. The largest unsigned 64-bit value is accepted and the next one
    // is not.
    const std::pair<std::string_view, std::optional<std::uint64_t>> columns[] = {
        {"0", 0}, {"+5", 5}, {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", std::nullopt}, {"-1", std::nullopt}, {" 1", std::nullopt},
        {"1.0", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
    };
    for (const auto& [text, value] : columns) {
        const SyntaxDefinition d = with_rules("<Int column=\"" + std::string(text) + "\"/>");
        // The rule survives a bad column; just the column is lost.
        ASSERT_EQ(d.contexts[0].rules.size(), 1u);
        EXPECT_EQ(d.contexts[0].rules[0].column, value) << text;
    }
}

TEST(SyntaxParse, ContextSwitchGrammar) {
    // A switch is a number of pops and an optional target. In "#pop#pop!Foo##Bar" the two leading
    // "#pop" count as 2, the "!" is dropped, and the rest splits at the first "##" into context
    // Foo and language Bar. If nothing or "#stay" is left after the pops, there is no target.
    const std::pair<std::string_view, ContextSwitch> cases[] = {
        {"#pop#pop!Foo##Bar", {2, ref("Foo", "Bar")}},
        {" #stay ", {}},
        {"", {}},
        {"#pop!", {1, std::nullopt}},
        {"#pop#pop", {2, std::nullopt}},
        {"#pop!Comment", {1, ref("Comment", std::nullopt)}},
        {"!Comment", {0, ref("Comment", std::nullopt)}},
        {"Comment", {0, ref("Comment", std::nullopt)}},
        {"#popComment", {1, ref("Comment", std::nullopt)}},
        {"!", {}},
        {"#pop#stay", {1, std::nullopt}},
        {"#pop #pop", {1, ref(" #pop", std::nullopt)}},  // only the outer ends are trimmed
        {"##Other", {0, ref(std::nullopt, "Other")}},
        {"a##b##c", {0, ref("a", "b##c")}},
        {"a##", {0, ref("a", "")}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_context_switch(text), expected) << text;
}

TEST(SyntaxParse, Contexts) {
    const SyntaxDefinition d = load(
        "<language name=\"T\"><highlighting><contexts>"
        "<context name=\"a\" name=\"b\" attribute=\"Attr\" lineEndContext=\"#pop\" lineBeginContext=\"X\" dynamic=\"1\"/>"
        "<context fallthroughContext=\"#pop\"/>"
        "<context fallthrough=\"true\"/>"
        "<context fallthrough=\"false\" fallthroughContext=\"Y\"/>"
        "<context lineEmptyContext=\"#stay\"/>"
        "<other/></contexts></highlighting></language>");
    ASSERT_EQ(d.contexts.size(), 5u);
    const SyntaxContext& a = d.contexts[0];
    // The name is given twice and the first value is kept.
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.attribute, "Attr");
    EXPECT_EQ(a.line_end_context, (ContextSwitch{1, std::nullopt}));
    EXPECT_EQ(a.line_begin_context, (ContextSwitch{0, ref("X", std::nullopt)}));
    EXPECT_TRUE(a.fallthrough_context.is_stay());
    // An absent lineEmptyContext stays nullopt, which differs from the explicit "#stay" of the
    // last context.
    EXPECT_FALSE(a.line_empty_context);
    EXPECT_FALSE(a.fallthrough);
    EXPECT_TRUE(a.dynamic);

    // No "fallthrough" attribute is present here: a fallthroughContext that does something is
    // enough to turn it on.
    EXPECT_TRUE(d.contexts[1].fallthrough);
    EXPECT_TRUE(d.contexts[2].fallthrough);
    EXPECT_TRUE(d.contexts[2].fallthrough_context.is_stay());
    EXPECT_TRUE(d.contexts[3].fallthrough);  // a switch that does something wins over "false"
    ASSERT_TRUE(d.contexts[4].line_empty_context);
    EXPECT_TRUE(d.contexts[4].line_empty_context->is_stay());
}

TEST(SyntaxParse, KeywordListsItemDatasAndGeneral) {
    const SyntaxDefinition d = load(
        "<language name=\"L\"><highlighting>"
        "<list name=\"x\"><item>old</item><include>a</include></list>"
        "<list name=\"x\"><item>&lt;=</item><item>  if  </item><item/><item>if</item>"
        "<include> b##Lang </include><include>##Other</include><junk>j</junk></list>"
        "<itemDatas><itemData name=\"n\" defStyleNum=\"dsKeyword\"/><itemData name=\"n2\" defStyleNum=\" dsKeyword\"/>"
        "<itemData name=\"o\" defStyleNum=\"dsOther\"/><itemData name=\"os\" defStyleNum=\"dsOthers\"/>"
        "<itemData name=\"l\" defStyleNum=\"dsnormal\"/><itemData name=\"none\"/>"
        "<itemData name=\"n\" defStyleNum=\"dsError\"/></itemDatas>"
        "<itemDatas><itemData name=\"second\" defStyleNum=\"dsString\"/></itemDatas>"
        "</highlighting>"
        "<general><keywords casesensitive=\"0\" weakDeliminator=\" -\" additionalDeliminator=\"'\"/></general>"
        "</language>");
    ASSERT_EQ(d.keyword_lists.size(), 1u);
    // The second list named "x" replaces the items of the first, so "old" is gone. Items are
    // trimmed, and both empty and repeated ones are kept.
    EXPECT_EQ(d.keyword_lists.at("x"), (std::vector<std::string>{"<=", "if", "", "if"}));
    // Includes add up across same-named lists, unlike items. One without a language gets the
    // definition's own, here "L", and "##Other" leaves the list name empty.
    const std::vector<KeywordListInclude> includes = {
        {"x", "a", "L"}, {"x", "b", "Lang"}, {"x", "", "Other"}};
    EXPECT_EQ(d.list_includes, includes);

    // The later of two entries named "n" wins. Style names must match exactly, so a leading space
    // or lower case falls back to Normal.
    const std::map<std::string, TokenType, std::less<>> items = {
        {"n", TokenType::Error},     {"n2", TokenType::Normal}, {"o", TokenType::Normal},
        {"os", TokenType::Other},    {"l", TokenType::Normal},  {"none", TokenType::Normal},
    };
    EXPECT_EQ(d.item_datas, items);  // only the first itemDatas element counts
    EXPECT_FALSE(d.case_sensitive);
    EXPECT_EQ(d.weak_deliminator, " -");
    EXPECT_EQ(d.additional_deliminator, "'");
    EXPECT_TRUE(load("<language><general><keywords/></general></language>").case_sensitive);
}

TEST(SyntaxParse, StyleNames) {
    // The bounds leave out the first and last enumerators, so the round trip covers those in
    // between.
    for (std::size_t i = 1; i + 1 < kTokenTypeCount; ++i) {
        const auto type = static_cast<TokenType>(i);
        EXPECT_EQ(token_type_from_style_name("ds" + std::string(token_type_name(type))), type);
    }
    for (const std::string_view name : {"dsNormal", "dsOther", "", "ds", "Keyword", "dsKeyword "})
        EXPECT_EQ(token_type_from_style_name(name), TokenType::Normal) << name;
    // The accepted style name is plural; "dsOther" above falls back to Normal.
    EXPECT_EQ(token_type_from_style_name("dsOthers"), TokenType::Other);
}

TEST(SyntaxParse, EntityInPattern) {
    const SyntaxDefinition d = load(
        "<!DOCTYPE language [<!ENTITY int \"[0-9]+\">]>"
        "<language name=\"E\"><highlighting><contexts><context><RegExpr String=\"&int;\"/></context>"
        "</contexts></highlighting></language>");
    ASSERT_EQ(d.contexts.size(), 1u);
    ASSERT_EQ(d.contexts[0].rules.size(), 1u);
    // The entity declared in the DOCTYPE is expanded inside the attribute value, so the rule holds
    // the pattern and not the reference.
    EXPECT_EQ(d.contexts[0].rules[0].text, "[0-9]+");
}

}  // namespace
}  // namespace varne
