// The rule kinds: what each matches at the current position, keyword lists and delimiters,
// numbers and escapes, regular expressions with their captures, and dynamic rules.
#include <gtest/gtest.h>

#include <string>

#include "definition_builder.h"

namespace varne {
namespace {

using namespace varne::test;
using K = RuleKind;

// The dump of `code` under one context (type Normal) holding the single rule, typed Keyword.
std::string one_rule(const Rule& rule, std::string_view code) {
    Rule typed = rule;
    typed.attr("kw");
    return run(definition("T", {context("A", "nt", {typed})}), code);
}

TEST(HighlightRules, CharacterAndLiteralKinds) {
    struct Case {
        Rule rule;
        std::string code;
        std::string dump;
    } cases[] = {
        {R(K::DetectChar).chars(U'\u00E9'), "+\u00E9", "Normal:+ Keyword:\u00E9"},
        {R(K::Detect2Chars).chars('/', '/'), "a//b", "Normal:a Keyword:// Normal:b"},
        {R(K::Detect2Chars).chars('/', '/'), "/x/", "Normal:/x/"},
        {R(K::AnyChar).text("+-\u00E9"), "1+\u00E9", "Normal:1 Keyword:+\u00E9"},
        {R(K::StringDetect).text("<!--"), "x<!--", "Normal:x Keyword:<!--"},
        {R(K::StringDetect).text("\u00C9cole").insensitive(), "\u00C9COLE \u00E9cole", "Keyword:\u00C9COLE Normal:  Keyword:\u00E9cole"},
        {R(K::StringDetect).text(""), "x", "Normal:x"},
        // WordDetect needs a word boundary on both sides.
        {R(K::WordDetect).text("for"), "for format afor for", "Keyword:for Normal: format afor  Keyword:for"},
        {R(K::RangeDetect).chars('<', '>'), "a<b>c<d", "Normal:a Keyword:<b> Normal:c<d"},
        {R(K::RangeDetect).chars('"', '"'), "\"\"x", "Keyword:\"\" Normal:x"},
        {R(K::DetectSpaces), "a \t\f\v", "Normal:a Keyword: \t\f Normal:\v"},
        {R(K::DetectIdentifier), "_a1 9z", "Keyword:_a1 Normal: 9z"},
        {R(K::LineContinue).chars('\\'), "a\\b\\", "Normal:a\\b Keyword:\\"},
        {R(K::HlCStringChar), "\\n\\x4g\\0\\1", "Keyword:\\n\\x4 Normal:g Keyword:\\0 Normal:\\1"},
        {R(K::HlCChar), "'a' '\\n' '\\x41' 'ab'", "Keyword:'a' Normal:  Keyword:'\\n' Normal:  Keyword:'\\x41' Normal: 'ab'"},
        {R(K::HlCChar), "'\u00E9'", "Keyword:'\u00E9'"},
    };
    for (const auto& c : cases) EXPECT_EQ(one_rule(c.rule, c.code), c.dump) << c.code;
}

TEST(HighlightRules, NumbersNeedAWordBoundaryBeforeThem) {
    struct Case {
        RuleKind kind;
        std::string code;
        std::string dump;
    } cases[] = {
        {K::Int, "x-5", "Normal:x Keyword:-5"},
        {K::Int, " -5", "Normal: - Keyword:5"},
        {K::Int, "0x1F 017 08 42", "Keyword:0x1F Normal:  Keyword:017 Normal:  Keyword:08 Normal:  Keyword:42"},
        {K::Int, "a42", "Normal:a42"},
        {K::HlCHex, "0x 0xfg", "Normal:0x  Keyword:0xf Normal:g"},
        {K::HlCOct, "0 07 08", "Normal:0  Keyword:07 Normal: 08"},
        {K::Float, "1. 1e5 x.5 2.5e-3", "Keyword:1. Normal:  Keyword:1e5 Normal: x Keyword:.5 Normal:  Keyword:2.5e-3"},
        {K::Float, " .5", "Normal: .5"},
        // Neither a whole number, nor a point with an exponent but no fraction, nor a number
        // followed by a point.
        {K::Float, "1 1.e5 1..", "Normal:1 1.e5 1.."},
    };
    for (const auto& c : cases) EXPECT_EQ(one_rule(R(c.kind), c.code), c.dump) << c.code;
}

TEST(HighlightRules, EscapeAndLiteralGrammars) {
    struct Case {
        std::string text;
        std::optional<std::size_t> escape, hex, octal;
    } cases[] = {
        {"\\0", 2, {}, {}},       {"\\017x", 4, {}, {}},  {"\\x4F", 4, {}, {}},     {"\\x", {}, {}, {}},
        {"\\?", 2, {}, {}},       {"\\1", {}, {}, {}},    {"0x1f", {}, 4, {}},      {"-0X1", {}, 4, {}},
        {"0x", {}, {}, {}},       {"017", {}, {}, 3},     {"-07", {}, {}, 3},       {"08", {}, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(match_c_escape(c.text), c.escape) << c.text;
        EXPECT_EQ(match_hex_literal(c.text), c.hex) << c.text;
        EXPECT_EQ(match_octal_literal(c.text), c.octal) << c.text;
    }
}

TEST(HighlightRules, KeywordsEndAtDelimiters) {
    SyntaxRegistry registry;
    auto other = definition("Other", {});
    other->keyword_lists["more"] = {"elif"};
    other->keyword_lists["loop"] = {"while"};
    other->list_includes = {{"more", "loop", "Other"}, {"loop", "more", "Other"}};  // a cycle
    registry.language_lookups["Other"] = other;

    auto def = definition("T", {context("A", "nt", {R(K::Keyword).text("words").attr("kw")})});
    def->keyword_lists["words"] = {"if", "os.path", "", "$x"};
    def->list_includes = {{"words", "more", "Other"}, {"words", "missing", "Nowhere"}};
    EXPECT_EQ(run(registry, def, "x if y"), "Normal:x  Keyword:if Normal: y");
    EXPECT_EQ(run(registry, def, "xif iffy"), "Normal:xif iffy");
    EXPECT_EQ(run(registry, def, "elif while IF"), "Keyword:elif Normal:  Keyword:while Normal: IF");
    EXPECT_EQ(run(registry, def, "os.path"), "Normal:os.path");

    auto weak = definition("T", {context("A", "nt", {R(K::Keyword).text("words").attr("kw")})});
    weak->keyword_lists["words"] = {"os.path", "x"};
    weak->weak_deliminator = ".";
    weak->additional_deliminator = "$\u00B7";
    EXPECT_EQ(run(weak, "os.path $x \u00B7x"), "Keyword:os.path Normal: $ Keyword:x Normal: \u00B7 Keyword:x");

    auto folded = definition("T", {context("A", "nt", {R(K::Keyword).text("words").attr("kw")})});
    folded->keyword_lists["words"] = {"Select"};
    folded->case_sensitive = false;
    EXPECT_EQ(run(folded, "SELECT select"), "Keyword:SELECT Normal:  Keyword:select");
    EXPECT_EQ(run(definition("T", {context("A", "nt", {R(K::Keyword).text("none").attr("kw")})}), "a b"), "Normal:a b");
}

TEST(HighlightRules, RegularExpressionsSeeTheRestOfTheLine) {
    struct Case {
        Rule rule;
        std::string code;
        std::string dump;
    } cases[] = {
        // "\b" at the start is checked against the character before the position.
        {R(K::RegExpr).text("\\bx"), "_x", "Normal:_x"},
        {R(K::RegExpr).text("\\bx"), "+x", "Normal:+ Keyword:x"},
        // "^" and "\A" match wherever the rule is tried, and look-behind sees nothing before it.
        {R(K::RegExpr).text("^b"), "a+b", "Normal:a+ Keyword:b"},
        {R(K::RegExpr).text("(?<=\\+)b"), "a+b", "Normal:a+b"},
        {R(K::RegExpr).text("b$"), "+b+b", "Normal:+b+ Keyword:b"},
        {R(K::RegExpr).text("x.*y").minimal(), "+xayby", "Normal:+ Keyword:xay Normal:by"},
        {R(K::RegExpr).text("ab").insensitive(), "+AB", "Normal:+ Keyword:AB"},
        // Unicode properties: \w takes letters of any script.
        {R(K::RegExpr).text("\\w+"), "+\u00E9t\u00E9+", "Normal:+ Keyword:\u00E9t\u00E9 Normal:+"},
        {R(K::RegExpr).text("[[:alpha:]]\\p{Lu}"), "+\u00E9\u00C9", "Normal:+ Keyword:\u00E9\u00C9"},
        // A pattern that does not compile leaves its rule inert; one that only closes the
        // wrapping group early still compiles.
        {R(K::RegExpr).text("(a"), "+(a", "Normal:+(a"},
        {R(K::RegExpr).text("a)|(b"), "+b", "Normal:+ Keyword:b"},
    };
    for (const auto& c : cases) EXPECT_EQ(one_rule(c.rule, c.code), c.dump) << c.rule.r.text << " on " << c.code;
}

// A conversion's highlighting state with room for many searches.
struct Searching {
    SyntaxRegistry registry;
    HighlightState state{registry};
    Searching() { state.steps_left = 100'000'000; }
};

TEST(HighlightRules, SearchesReportEveryGroupAndStopAtTheBacktrackLimit) {
    Searching searching;
    HighlightState& state = searching.state;

    auto groups = compile_rule_pattern("(a)|(b)(c)?", false, false);
    ASSERT_TRUE(groups);
    EXPECT_EQ(search_pattern(state, *groups, "bx"), 1u);
    EXPECT_EQ(state.last_captures, (std::vector<std::string>{"b", "", "b", ""}));

    state.last_captures = {"kept"};
    auto no_groups = compile_rule_pattern("b", false, false);
    EXPECT_EQ(search_pattern(state, *no_groups, "b"), 1u);
    EXPECT_EQ(state.last_captures, std::vector<std::string>{"kept"});

    EXPECT_FALSE(compile_rule_pattern("[", false, false));

    auto catastrophic = compile_rule_pattern("(a|aa)+$", false, false);
    std::string subject(60, 'a');
    subject += '!';
    const std::uint64_t before = state.steps_left;
    EXPECT_FALSE(search_pattern(state, *catastrophic, subject));
    const std::uint64_t spent = before - state.steps_left;
    EXPECT_GE(spent, kRegexBacktrackLimit);
    EXPECT_LE(spent, 2 * kRegexBacktrackLimit);
    EXPECT_EQ(search_pattern(state, *catastrophic, "aa"), 2u);
}

// A fixed rule's pattern is compiled once for the process. A conversion that searches it often
// JIT-compiles a copy of its own; the shared code goes on serving the others unchanged.
TEST(HighlightRules, SharedPatternsServeEveryConversionAlike) {
    EXPECT_FALSE(shared_rule_pattern("[", false, false));
    EXPECT_FALSE(shared_rule_pattern("[", false, false));
    Searching first_conversion;
    HighlightState& first = first_conversion.state;
    auto busy = shared_rule_pattern("(x+)y", true, false);
    ASSERT_TRUE(busy);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(search_pattern(first, *busy, "xXy!"), 3u);
    EXPECT_EQ(first.last_captures, (std::vector<std::string>{"xXy", "xX"}));

    Searching second_conversion;
    HighlightState& second = second_conversion.state;
    auto fresh = shared_rule_pattern("(x+)y", true, false);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(search_pattern(second, *fresh, "XY"), 2u);
    EXPECT_FALSE(search_pattern(second, *fresh, "y"));
    busy.reset();  // the first conversion's pattern goes; the shared code and its JIT copy stay
    EXPECT_EQ(search_pattern(second, *fresh, "xxy"), 3u);
    // The second conversion moves to the JIT copy the first one made, with the same results.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(search_pattern(second, *fresh, "xXy!"), 3u);
    EXPECT_EQ(second.last_captures, (std::vector<std::string>{"xXy", "xX"}));
    EXPECT_FALSE(search_pattern(second, *fresh, "y"));
}

TEST(HighlightRules, DynamicRulesUseTheCapturesOfTheirContext) {
    auto open = R(K::RegExpr).text("<<([a-z.]+)").attr("kw").to("Here");
    auto here_regex = context("Here", "st", {R(K::RegExpr).text("%1$").dynamic().column(0).attr("kw").to("#pop")});
    auto here_string = context("Here", "st", {R(K::StringDetect).text("%1").dynamic().column(0).attr("kw").to("#pop")});
    auto by_regex = definition("T", {context("A", "nt", {open}), here_regex});
    auto by_string = definition("T", {context("A", "nt", {open}), here_string});
    // The capture's "." is escaped in a pattern, so "axb" does not end the block.
    EXPECT_EQ(run(by_regex, "<<a.b\naxb\na.b\ny"), "Keyword:<<a.b / String:axb / Keyword:a.b / Normal:y");
    EXPECT_EQ(run(by_string, "<<eof\neo\neof\ny"), "Keyword:<<eof / String:eo / Keyword:eof / Normal:y");

    // Groups of a rule that stays in the context do not replace the captures it was entered with.
    auto here_grouped = context("Here", "st", {R(K::StringDetect).text("%1").dynamic().column(0).attr("kw").to("#pop"),
                                               R(K::RegExpr).text("(x)").attr("al")});
    auto grouped = definition("T", {context("A", "nt", {open}), here_grouped});
    EXPECT_EQ(run(grouped, "<<eof\n+x+\neof\ny"), "Keyword:<<eof / String:+ Alert:x String:+ / Keyword:eof / Normal:y");

    // Characters: a digit names a capture; a missing capture never matches.
    auto quote = R(K::RegExpr).text("q(.)").attr("kw").to("Quoted");
    auto quoted = context("Quoted", "st", {R(K::DetectChar).chars('1').dynamic().attr("kw").to("#pop"),
                                           R(K::Detect2Chars).chars('2', '1').dynamic().attr("al")});
    auto chars = definition("T", {context("A", "nt", {quote}), quoted});
    EXPECT_EQ(run(chars, "q|ab|c"), "Keyword:q| String:ab Keyword:| Normal:c");

    std::vector<std::string> captures{"x", "", "yz"};
    EXPECT_EQ(capture_char(captures, U'2'), U'y');
    EXPECT_EQ(capture_char(captures, U'1'), std::nullopt);
    EXPECT_EQ(capture_char(captures, U'7'), std::nullopt);
    EXPECT_EQ(capture_char(captures, U'a'), U'a');
}

}  // namespace
}  // namespace varne
