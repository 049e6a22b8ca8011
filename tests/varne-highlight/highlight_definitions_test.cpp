// The engine over the stored definitions: token streams of small sources (checked against KDE's
// command-line highlighter on the same definitions), and every definition on mixed text.
#include <gtest/gtest.h>

#include <string>

#include "definition_builder.h"
#include "varne-highlight/highlighter.h"
#include "varne-highlight/syntax_records.h"

namespace varne {
namespace {

using test::dump;

// Each case finds its definition by language name and compares the dump of the whole source, so
// one changed token type or boundary fails the case and prints the full stream.
TEST(HighlightDefinitions, SmallSourcesInFourLanguages) {
    struct Case {
        const char* language;
        std::string code;
        // Expected dump. Token text keeps its own spaces and one more separates tokens, so
        // "Normal:  Operator:{" is a Normal token holding one space, followed by the brace. The
        // final line feed of the code adds no line, hence no trailing " / ".
        std::string tokens;
    } cases[] = {
        {"cpp",
         "#include <vector>\n"
         "// comment\n"
         "int main() {\n"
         "    std::vector<int> v{1, 2};\n"
         "    return v.size() > 0x1F ? 1 : 0; /* done */\n"
         "}\n",
         "Preprocessor:#include  Import:<vector> / "
         "Comment:// comment / "
         "DataType:int Normal: main Operator:() Normal:  Operator:{ / "
         // KDE types "vector" as BuiltIn too: there, rules included without an attribute take the
         // including context's type; here they take the type of the context they belong to.
         "Normal:     BuiltIn:std:: Normal:vector Operator:< DataType:int Operator:> Normal: v Operator:{ DecVal:1 "
         "Operator:, Normal:  DecVal:2 Operator:}; / "
         "Normal:     ControlFlow:return Normal: v Operator:. Normal:size Operator:() Normal:  Operator:> Normal:  "
         "BaseN:0x1F Normal:  Operator:? Normal:  DecVal:1 Normal:  Operator:: Normal:  DecVal:0 Operator:; Normal:  "
         "Comment:/* done */ / "
         "Operator:}"},
        {"Python",
         "def f(x):\n"
         "    \"\"\"doc\"\"\"\n"
         "    return x + 1.5  # note\n"
         "print(f'{x}', r\"\\d\")\n",
         "Keyword:def Normal: f(x): / "
         "Normal:     Comment:\"\"\"doc\"\"\" / "
         "Normal:     ControlFlow:return Normal: x  Operator:+ Normal:  Float:1.5 Normal:   Comment:# note / "
         "BuiltIn:print Normal:( SpecialString:f' SpecialChar:{ Normal:x SpecialChar:} SpecialString:' Normal:,  "
         "VerbatimString:r\"\\d\" Normal:)"},
        {"bash",
         "#!/bin/bash\n"
         "for f in *.txt; do\n"
         "  echo \"$f\" | grep -c 'x' > /dev/null\n"
         "done\n"
         "cat <<EOT\n"
         "body $HOME\n"
         "EOT\n",
         "Comment:#!/bin/bash / "
         "ControlFlow:for Normal: f  Keyword:in Normal:  Preprocessor:* Normal:.txt Keyword:; Normal:  ControlFlow:do / "
         "Normal:   BuiltIn:echo Normal:  String:\" Variable:$f String:\" Normal:  Keyword:| Normal:  Function:grep "
         "Normal:  Attribute:-c Normal:  String:'x' Normal:  Operator:> Normal: /dev/null / "
         "ControlFlow:done / "
         "Function:cat Normal:  Operator:<<EOT / "
         "String:body  Variable:$HOME / "
         "Operator:EOT"},
        {"xml",
         "<?xml version=\"1.0\"?>\n"
         "<!-- c -->\n"
         "<a b=\"1\">t &amp; <![CDATA[x]]></a>\n",
         "Function:<?xml Other: version= String:\"1.0\" Function:?> / "
         "Comment:<!-- c --> / "
         "Normal:< Keyword:a Other: b= String:\"1\" Normal:>t  DecVal:&amp; Normal:  BaseN:<![CDATA[ Normal:x "
         "BaseN:]]> Normal:</ Keyword:a Normal:>"},
    };
    // The four languages share one registry, so each case also has to hold with whatever the
    // earlier ones loaded into it.
    SyntaxRegistry registry;
    for (const auto& c : cases) {
        auto lines = highlight_code(registry, c.language, c.code);
        // This must be an ASSERT because the optional is dereferenced next; it ends the test, so
        // the languages after a missing one are not checked.
        ASSERT_TRUE(lines.has_value()) << c.language;
        EXPECT_EQ(dump(*lines), c.tokens) << c.language;
    }
    // An unknown name gives an empty optional, not lines of plain text.
    EXPECT_FALSE(highlight_code(registry, "no such language", "x").has_value());
}

// Our own Typst definition: code after "#" is code, with its keywords, numbers and strings.
TEST(HighlightDefinitions, TypstCodeMode) {
    SyntaxRegistry registry;
    const auto lines = highlight_code(registry, "typst", "#let x = 42\n#set text(font: \"hi\", size: 1.5em)\n");
    ASSERT_TRUE(lines.has_value());
    // The "#" belongs to the keyword token, and a number keeps its unit, so "1.5em" is a single
    // DecVal.
    EXPECT_EQ(dump(*lines),
              "Keyword:#let Normal:  Variable:x Normal:  Operator:= Normal:  DecVal:42 / "
              "Keyword:#set Normal:  Function:text Normal:( Variable:font Operator:: Normal:  String:\"hi\" Normal:,  "
              "Variable:size Operator:: Normal:  DecVal:1.5em Normal:)");
}

// Checks one rule and then its children, to any depth; a rule without children ends the recursion.
// Failures are EXPECTs, so one run lists every pattern that does not compile.
void expect_patterns_compile(const SyntaxRule& rule, const std::string& definition) {
    // In KDE's format a dynamic rule can hold placeholders such as %1 that are filled from
    // captures during matching, so its stored text is not yet the final pattern.
    if (rule.kind == RuleKind::RegExpr && !rule.dynamic) {
        EXPECT_TRUE(compile_rule_pattern(rule.text, rule.insensitive, rule.minimal)) << definition << ": " << rule.text;
    }
    for (const SyntaxRule& child : rule.children) expect_patterns_compile(child, definition);
}

// Every stored definition: all its patterns compile, and text in many notations comes back line
// for line as non-empty tokens, no two neighbours of one type.
TEST(HighlightDefinitions, EveryDefinitionKeepsTheText) {
    // Keep this text well-formed UTF-8, because the engine turns bad bytes into replacement
    // characters and the comparison below would fail. It must also end in a line feed, which the
    // offset arithmetic relies on.
    const std::string code =
        "#include <a.h> // c++ /* x */ -- sql\n"
        "\tdef f(x): return [1, 2.5e3, 0x1F, 'c', \"s\\n\"]  # note\n"
        "\n"
        "<tag a=\"1\">text &amp; ${var} $x @y %z</tag> <!-- c -->\n"
        "  \\begin{x} (* o *) {- h -} ; rem \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \\\n"
        "```\n"
        "\"unterminated 'quote\n";
    SyntaxRegistry registry;
    for (std::size_t i = 0; i < syntax_records().size(); ++i) {
        auto definition = load_syntax_record(registry, i);
        const std::string name(syntax_records()[i].name);
        // Only the top-level rules are walked here; the helper reaches the nested ones.
        for (const SyntaxContext& context : definition->contexts)
            for (const SyntaxRule& rule : context.rules) expect_patterns_compile(rule, name);

        auto lines = highlight_with_definition(registry, definition, code);
        // Byte offset in the code where the current line should begin.
        std::size_t start = 0;
        for (const HighlightLine& line : lines) {
            // Tokens carry no line feed, so the line's extent is found again in the source. The
            // first line ends at 36, which makes the next one start at 37.
            std::size_t end = code.find('\n', start);
            std::string text;
            for (std::size_t t = 0; t < line.size(); ++t) {
                EXPECT_FALSE(line[t].text.empty()) << name;
                // The first token has no left neighbour, and t - 1 would wrap around at 0.
                if (t > 0) {
                    EXPECT_NE(line[t].token_type, line[t - 1].token_type) << name;
                }
                text += line[t].text;
            }
            // Joined tokens must give back the exact source line; for the blank line both sides
            // are empty.
            EXPECT_EQ(text, code.substr(start, end - start)) << name;
            start = end + 1;
        }
        // Catches lines missing at the end, which the loop over the returned lines cannot notice:
        // start would stop short of the size.
        EXPECT_EQ(start, code.size()) << name;
    }
}

}  // namespace
}  // namespace varne
