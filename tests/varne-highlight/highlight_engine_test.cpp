// The line tokenizer over small hand-built definitions: lines, default units, context switches at
// rules, line starts and ends, fall-through, includes, and the limits on work.
#include <gtest/gtest.h>

#include <string>

#include "../work_steps.h"
#include "definition_builder.h"
#include "varne-highlight/highlighter.h"

namespace varne {
namespace {

using namespace varne::test;
using K = RuleKind;

TEST(HighlightEngine, SplitsLinesAtLineFeedsOnly) {
    auto def = definition("T", {context("Main", "nt", {})});
    struct Case {
        std::string code;
        std::size_t lines;
        std::string dump;
    } cases[] = {
        {"a\n", 1, "Normal:a"},
        {"a\n\n", 2, "Normal:a / "},
        {"", 0, ""},
        {"\n", 1, ""},
        {"a\r\nb", 2, "Normal:a\r / Normal:b"},
    };
    for (const auto& c : cases) {
        SyntaxRegistry registry;
        auto lines = highlight_with_definition(registry, def, c.code);
        EXPECT_EQ(lines.size(), c.lines) << c.code;
        EXPECT_EQ(dump(lines), c.dump) << c.code;
    }
}

TEST(HighlightEngine, UnmatchedTextIsConsumedInUnitsOfTheContextType) {
    auto def = definition("T", {context("Main", "nt", {R(K::DetectChar).chars('b').attr("st")})});
    // A run of word characters is one unit only when it starts with an ASCII letter or digit, and
    // "_" ends it, so the rule gets its chance right after it.
    EXPECT_EQ(run(def, "ab"), "Normal:ab");
    EXPECT_EQ(run(def, "a_b"), "Normal:a_ String:b");
    EXPECT_EQ(run(def, "1\xC3\xA9" "2b"), "Normal:1\xC3\xA9" "2b");
    EXPECT_EQ(run(def, "\xC3\xA9" "b"), "Normal:\xC3\xA9 String:b");
    EXPECT_EQ(run(def, "  b"), "Normal:   String:b");

    auto keyword_context = definition("T", {context("Main", "kw", {R(K::DetectChar).chars('+').attr("kw")})});
    EXPECT_EQ(run(keyword_context, "foo bar"), "Keyword:foo bar");
    // A rule piece and a default unit of one type come out as one token.
    EXPECT_EQ(run(keyword_context, "a+b"), "Keyword:a+b");
}

TEST(HighlightEngine, ChildRulesExtendTheTokenOfTheirParent) {
    auto def = definition("T", {context("Main", "nt",
                                        {R(K::DetectChar).chars('"').attr("st").child(R(K::DetectChar).chars('x').attr("kw")),
                                         R(K::DetectChar).chars('x').attr("al")})});
    EXPECT_EQ(run(def, "\"x"), "String:\"x");
    EXPECT_EQ(run(def, "\"y x"), "String:\" Normal:y  Alert:x");
}

TEST(HighlightEngine, RulesSwitchContextsAndLineEndsPop) {
    auto string_context = context("String", "st",
                                  {R(K::DetectChar).chars('"').attr("st").to("#pop"),
                                   R(K::DetectChar).chars('x').attr("st").to("#pop#pop")});
    string_context.line_end_context = switch_of("#pop");
    auto main = context("Main", "nt", {R(K::DetectChar).chars('"').attr("st").to("String")});
    main.line_end_context = switch_of("#pop");  // the only entry is never popped
    auto def = definition("T", {main, string_context});

    EXPECT_EQ(run(def, "a \"b\" c"), "Normal:a  String:\"b\" Normal: c");
    EXPECT_EQ(run(def, "\"open\nnext"), "String:\"open / Normal:next");
    // Two pops with two entries on the stack pop one.
    EXPECT_EQ(run(def, "\"a+x b"), "String:\"a+x Normal: b");
}

TEST(HighlightEngine, LineBeginSwitchAppliesTwiceOnAFreshLine) {
    auto deep = context("Deep", "co", {});
    deep.line_begin_context = switch_of("#pop");
    auto def = definition("T", {context("Base", "nt", {R(K::DetectChar).chars('(').to("Inner")}),
                                context("Inner", "st", {R(K::DetectChar).chars('(').attr("st").to("Deep")}), deep});
    // One "#pop" as line-begin switch takes the stack from Deep back to Base.
    EXPECT_EQ(run(def, "((\nx"), "Normal:( String:( / Normal:x");
}

TEST(HighlightEngine, LineContinuationKeepsContextsAndColumns) {
    auto comment = context("Comment", "co",
                           {R(K::LineContinue).chars('\\').attr("al"), R(K::DetectChar).chars('k').column(2).attr("kw")});
    comment.line_end_context = switch_of("#pop");
    auto def = definition(
        "T", {context("Base", "nt", {R(K::LineContinue).chars('\\').attr("op"), R(K::DetectChar).chars('#').to("Comment")}),
              comment});
    EXPECT_EQ(run(def, "#a\\\nb\nc"), "Normal:# Comment:a Alert:\\ / Comment:b / Normal:c");
    EXPECT_EQ(run(def, "#a\\b"), "Normal:# Comment:a\\b");
    // The continued line's column counts on from the two characters before it.
    EXPECT_EQ(run(def, "#\\\nk"), "Normal:# Alert:\\ / Keyword:k");
    EXPECT_EQ(run(def, "\\\n#k"), "Operator:\\ / Normal:# Keyword:k");
    EXPECT_EQ(run(def, "x\n#k"), "Normal:x / Normal:# Comment:k");
}

TEST(HighlightEngine, EmptyLineTakesLineEmptyThenLineEndSwitches) {
    auto first = context("A", "nt", {});
    first.line_empty_context = switch_of("B");
    auto second = context("B", "kw", {});
    second.line_end_context = switch_of("C");
    auto def = definition("T", {first, second, context("C", "co", {})});
    EXPECT_EQ(run(def, "\nx"), " / Comment:x");
    // A non-empty line does not take the line-empty switch.
    EXPECT_EQ(run(def, "y\nx"), "Normal:y / Normal:x");
}

TEST(HighlightEngine, FallthroughPopsWhenItsSwitchIsAStay) {
    auto inner = context("B", "kw", {R(K::DetectChar).chars('k').attr("kw")});
    inner.fallthrough = true;
    auto def = definition("T", {context("A", "nt", {R(K::DetectChar).chars('{').to("B")}), inner});
    EXPECT_EQ(run(def, "{kx"), "Normal:{ Keyword:k Normal:x");

    auto elsewhere = context("B", "kw", {});
    elsewhere.fallthrough = true;
    elsewhere.fallthrough_context = switch_of("C");
    auto def2 = definition("T", {context("A", "nt", {R(K::DetectChar).chars('{').to("B")}), elsewhere,
                                 context("C", "st", {})});
    EXPECT_EQ(run(def2, "{x"), "Normal:{ String:x");
}

TEST(HighlightEngine, IncludedRulesAndTheirTypes) {
    auto common = context("Common", "st", {R(K::DetectChar).chars('a'), R(K::DetectChar).chars('b').attr("nt")});
    auto with_attrib = definition("T", {context("Main", "kw", {R(K::IncludeRules).include("Common", true)}), common});
    auto without = definition("T", {context("Main", "kw", {R(K::IncludeRules).include("Common")}), common});
    // Only a Normal token takes the including context's type.
    EXPECT_EQ(run(with_attrib, "ab"), "String:a Keyword:b");
    EXPECT_EQ(run(without, "ab"), "String:a Normal:b");

    SyntaxRegistry registry;
    registry.language_lookups["Other"] = definition("Other", {context("O", "kw", {R(K::DetectChar).chars('z')})});
    auto cross = definition("T", {context("Main", "nt", {R(K::IncludeRules).include("##Other")})});
    EXPECT_EQ(run(registry, cross, "zy"), "Keyword:z Normal:y");

    // A context that includes itself stops at the depth limit and matches nothing.
    auto loop = definition("T", {context("Loop", "nt", {R(K::IncludeRules).include("Loop")}),
                                 context("Missing", "nt", {R(K::IncludeRules).include("Nowhere")})});
    EXPECT_EQ(run(loop, "x+"), "Normal:x+");
}

TEST(HighlightEngine, UnresolvableAndContextlessTargets) {
    SyntaxRegistry registry;
    registry.language_lookups["Empty"] = definition("Empty", {});
    auto def = definition("T", {context("A", "kw",
                                        {R(K::DetectChar).chars('?').attr("op").to("#pop!Nowhere"),
                                         R(K::DetectChar).chars('!').attr("op").to("##Empty")})});
    EXPECT_EQ(run(registry, def, "a?b"), "Keyword:a Operator:? Keyword:b");
    // A language without contexts: the rest of the line and every later line are one Normal token.
    EXPECT_EQ(run(registry, def, "a!b c\nd e\n\nf"), "Keyword:a Operator:! Normal:b c / Normal:d e /  / Normal:f");

    EXPECT_EQ(run(definition("T", {}), "x y\n\nz"), "Normal:x y /  / Normal:z");
}

TEST(HighlightEngine, ColumnAndFirstNonSpaceGates) {
    auto def = definition("T", {context("A", "nt",
                                        {R(K::DetectChar).chars('x').first_non_space().attr("kw"),
                                         R(K::DetectChar).chars('y').column(0).attr("st")})});
    EXPECT_EQ(run(def, "  x x"), "Normal:   Keyword:x Normal: x");
    EXPECT_EQ(run(def, "\tx"), "Normal:\t Keyword:x");
    EXPECT_EQ(run(def, "y y"), "String:y Normal: y");
    EXPECT_EQ(run(def, "   "), "Normal:   ");
}

TEST(HighlightEngine, ZeroLengthMatches) {
    auto b = context("B", "kw", {R(K::DetectChar).chars('b').attr("kw").to("#pop")});
    auto ahead = definition("T", {context("A", "nt", {R(K::RegExpr).text("(?=b)").look_ahead().to("B")}), b});
    auto plain = definition("T", {context("A", "nt", {R(K::RegExpr).text("(?=b)").to("B")}), b});
    EXPECT_EQ(run(ahead, "+b+"), "Normal:+ Keyword:b Normal:+");
    EXPECT_EQ(run(plain, "+b+"), "Normal:+b+");

    // A look-ahead that neither consumes nor switches: after 100,000 rounds the rest of the line is
    // one token of the context's type, and the next line starts afresh.
    auto stuck = definition("T", {context("A", "kw", {R(K::DetectChar).chars('x').look_ahead().attr("al")}),
                                  context("B", "st", {})});
    EXPECT_EQ(run(stuck, "ab xyz\nxy"), "Keyword:ab xyz / Keyword:xy");
}

TEST(HighlightEngine, IllFormedUtf8ComesBackAsReplacementCharacters) {
    auto def = definition("T", {context("A", "nt", {R(K::DetectChar).chars('b').attr("kw")})});
    EXPECT_EQ(run(def, "a\xFF" "b\n\xC3"), "Normal:a\xEF\xBF\xBD Keyword:b / Normal:\xEF\xBF\xBD");
}

// A pattern that backtracks exponentially on runs of "a" not followed by "b".
std::shared_ptr<SyntaxDefinition> catastrophic_definition() {
    return definition("T", {context("A", "nt", {R(K::RegExpr).text("(a|aa)+b").attr("al"),
                                                R(K::DetectChar).chars('b').attr("kw")})});
}

TEST(HighlightEngine, BlockStepBudgetTurnsTheRestIntoPlainLines) {
    std::string line(40, 'a');
    line += " b";
    std::string code;
    for (int i = 0; i < 400; ++i) code += line + "\n";
    SyntaxRegistry registry;
    HighlightedLines lines;
    std::uint64_t steps = steps_of([&] { lines = highlight_with_definition(registry, catastrophic_definition(), code); });

    ASSERT_EQ(lines.size(), 400u);
    EXPECT_EQ(dump({lines.front()}), "Normal:" + std::string(40, 'a') + "  Keyword:b");
    EXPECT_EQ(dump({lines.back()}), "Normal:" + line);
    for (const auto& tokens : lines) {
        std::string text;
        for (const auto& token : tokens) text += token.text;
        EXPECT_EQ(text, line);
    }
    // The budget, plus at most the last search that ran into it.
    EXPECT_LE(steps, kBlockStepBase + kBlockStepsPerByte * code.size() + 2 * kRegexBacktrackLimit);
}

// A pattern that scans the whole rest of the line and never matches does little backtracking,
// yet costs time quadratic in the line when tried at every position: the text it scans is charged.
TEST(HighlightEngine, ScansOfALongLineCountAgainstTheBudget) {
    auto def = definition("T", {context("A", "kw", {R(K::RegExpr).text("[^=]*=").attr("al")})});
    const std::string line(20'000, '(');
    SyntaxRegistry registry;
    auto lines = highlight_with_definition(registry, def, line);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_GE(lines[0].size(), 2u);
    EXPECT_EQ(lines[0].front().token_type, TokenType::Keyword);
    EXPECT_EQ(lines[0].back().token_type, TokenType::Normal);
    EXPECT_EQ(lines[0].front().text + lines[0].back().text, line);
}

TEST(HighlightEngine, WorkGrowsLinearlyWithTheCode) {
    auto string_context = context("S", "st", {R(K::HlCStringChar).attr("ch"), R(K::DetectChar).chars('"').to("#pop")});
    string_context.line_end_context = switch_of("#pop");
    auto def = definition(
        "T", {context("A", "nt",
                      {R(K::DetectSpaces), R(K::Keyword).text("kws").attr("kw"), R(K::Float).attr("fl"),
                       R(K::Int).attr("dv"), R(K::RangeDetect).chars('<', '>').attr("op"),
                       R(K::RegExpr).text("//.*$").attr("co"), R(K::DetectChar).chars('"').attr("st").to("S"),
                       R(K::DetectIdentifier)}),
              string_context});
    def->keyword_lists["kws"] = {"if", "else", "return"};
    struct Case {
        const char* name;
        std::string unit;
        std::string separator;
    } cases[] = {
        {"code lines", "if (x < 10) return \"a\\n\" + 1.5e3; // done", "\n"},
        {"one long line of openers", "<<<< \"\\q", " "},
        {"unterminated strings", "\"abc \\x41", "\n"},
    };
    for (const auto& c : cases) {
        auto code_of = [&](int n) {
            std::string code;
            for (int i = 0; i < n; ++i) code += c.unit + c.separator;
            return code;
        };
        std::string small = code_of(500), large = code_of(2000);
        SyntaxRegistry registry;
        auto s = steps_of([&] { highlight_with_definition(registry, def, small); });
        auto l = steps_of([&] { highlight_with_definition(registry, def, large); });
        EXPECT_TRUE(grows_linearly(s, l)) << c.name;
    }
}

TEST(HighlightEngine, HighlightCodeFindsTheDefinitionOrGivesNothing) {
    SyntaxRegistry registry;
    registry.lookups["t"] = definition("T", {context("A", "kw", {})});
    registry.lookups["none"] = nullptr;
    auto found = highlight_code(registry, "t", "x\n");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(dump(*found), "Keyword:x");
    EXPECT_FALSE(highlight_code(registry, "none", "x\n").has_value());
}

}  // namespace
}  // namespace varne
