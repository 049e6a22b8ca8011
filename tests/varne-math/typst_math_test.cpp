// Typst math rendering of parsed formulas: scripts and primes, joining, constructs, fonts, texts,
// matrices, fences, negations, the names of commands and characters, spacing widths and the
// failures that make a whole formula absent.
#include <gtest/gtest.h>

#include <string>

#include "tests/varne-math/math_dump.h"

#include "varne-math/math_renderers.h"
#include "varne-math/tex_math_parser.h"
#include "varne-math/typst_names.h"

namespace varne {
namespace {

// Checks the Typst text made from TeX formulas by running the parser and then the renderer and
// comparing strings. The typst() helper folds both kinds of failure into its result, "unparsed"
// when the parser yields no node list and "none" when the renderer yields no text, so a mismatch
// shows which stage refused the formula. Its display flag goes straight to the renderer and is
// false unless a test sets it. Tests that expect a failure call the renderer directly, two of them
// with node lists built without the parser. The last test skips formulas and checks the name
// lookups alone.
std::string typst(std::string_view tex, bool display = false) {
    const std::optional<MathList> nodes = parse_tex_math(tex);
    if (!nodes) return "unparsed";
    return render_math_typst(display, *nodes, false).value_or("none");
}

TEST(TypstMathTest, RendersFormulas) {
    struct Case {
        const char* tex;
        const char* expected;
    };
    // Both columns are C++ literals, so each backslash is doubled: "f'\\(x\\)" is the Typst text
    // f'\(x\), with escaped parentheses that print, while the bare ones in x_(a b) only group the
    // script. Neighbouring rows often mark where the output changes form: \frac{1}{2} gives 1 / 2,
    // but a sum in the numerator gives frac(a + b, 2).
    const Case cases[] = {
        // scripts, primes, joining
        {"x_1^2", "x_1^2"},
        {"x_{ab}", "x_(a b)"},
        {"x_{12}", "x_12"},
        {"x_{-}", "x_(-)"},
        {"f'", "f'"},
        {"f'(x)", "f'\\(x\\)"},
        {"x^{\\prime}", "x'"},
        {"a+b", "a + b"},
        // fractions, roots, accents, fonts
        {"\\frac{1}{2}", "1 / 2"},
        {"\\frac{a+b}{2}", "frac(a + b, 2)"},
        {"\\tfrac{a}{}", "frac(a, \"\")"},
        {"\\mathbf{}", "upright(bold(\"\"))"},
        {"\\sqrt", "\\\u221A"},
        {"\\sqrt[3]{x}", "root(3, x)"},
        {"\\hat{x}", "hat(x)"},
        {"\\hat{x y}", "accent(x y, \u0302)"},
        {"\\dddot{x}", "accent(x, \u20DB)"},
        {"\\overline{x}", "overline(x)"},
        {"\\mathbf{x}", "upright(bold(x))"},
        {"\\mathbb{R}", "bb(R)"},
        {"\\boxed{x}", "#box(stroke: black, inset: 3pt, [$ x $])"},
        {"\\mathop{lim}", "lim"},
        {"\\phantom{x}", "#hide[$x$]"},
        {"\\Big\\langle", "#scale(x: 180%, y: 180%)[$chevron.l$]"},
        {"\\mathop{foo}", "\"foo\""},
        // texts and operator names
        {"\\text{a b}", "upright(\"a b\")"},
        {"\\text{a\\;b\\!c}", "upright(\"a\") thick upright(\"b\") #h(-0.1667em) upright(\"c\")"},
        {"\\operatorname{sgn}", "\"sgn\""},
        {"\\operatorname{sin}", "sin"},
        // matrices and cases
        {"\\begin{pmatrix} a \\\\ b \\end{pmatrix}", "vec(a, b)"},
        {"\\begin{bmatrix} a & b \\\\ c & d \\end{bmatrix}", "mat(delim: \"[\", a, b; c, d)"},
        {"\\begin{vmatrix} a & b \\\\ c & d \\end{vmatrix}", "mat(delim: \"|\", a, b; c, d)"},
        {"\\begin{Vmatrix} a & b \\end{Vmatrix}", "mat(delim: \"\u2016\", a, b)"},
        {"\\begin{pmatrix} a & \\end{pmatrix}", "mat(delim: \"(\", a, #none)"},
        {"\\begin{cases} a & b \\\\ c & d \\end{cases}", "cases(delim: \"{\", a & b, c & d)"},
        {"\\begin{aligned} a &= b \\\\ c \\end{aligned}", "a & = b\\\nc"},
        // fences
        {"\\left( x \\right]", "lr((x])"},
        {"\\left\\{ x \\right.", "{x"},
        {"\\left| x \\right|", "lr(|x|)"},
        {"\\left( x \\right)", "(x)"},
        {"\\left\\langle x \\right\\rangle", "\u27E8x\u27E9"},
        // negations, binomials, modulo
        {"\\not=", "eq.not"},
        {"\\not a", "\"a\u0338\""},
        {"\\not\\alpha", "\"\u03B1\u0338\""},
        {"\\binom{n}{k}", "binom(n, k)"},
        {"{a \\brace b}", "{a / b}"},
        {"a \\bmod b", "a med mod med b"},
        {"\\pmod{n}", "med\\(mod med n\\)"},
        // names of commands and characters, spacing at TeX's widths
        {"\\alpha\\sin\\infty", "alpha sin oo"},
        {"\\upsilon", "upsilon"},
        {"\\!", "#h(-0.1667em)"},
        {"\\;", "thick"},
        {"\\enspace", "#h(0.5em)"},
        {"\\quad\\qquad", "quad #h(2em)"},
        {"a/b", "a\\/b"},
        {"\u221E", "oo"},
        {"\\overbrace{x}^{n}", "overbrace(x, n)"},
        {"\\xrightarrow[u]{o}", "arrow.r_u^o"},
        {"\\sum_{i=1}^n", "sum_(i = 1)^n"},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports every failing row, and the
    // streamed TeX source tells which row it was.
    for (const Case& c : cases) EXPECT_EQ(typst(c.tex), c.expected) << c.tex;
}

TEST(TypstMathTest, LimitsModeKeepsPrimesAsSuperscripts) {
    // Both calls take the same formula, so the display flag alone must decide between a
    // parenthesised superscript and a bare prime.
    EXPECT_EQ(typst("\\sum'", true), "sum^(')");
    EXPECT_EQ(typst("\\sum'", false), "sum'");
}

TEST(TypstMathTest, OddLevelsStartWithAnEmptyBase) {
    // x already carries a subscript when _c arrives, so the second subscript hangs on an empty
    // string that serves as a new base.
    EXPECT_EQ(typst("x_a^b_c"), "x_a^b \"\"_c");
}

TEST(TypstMathTest, UnrenderableFormulasAreAbsent) {
    for (const char* tex : {"\\foo", "\\mathfoo{x}", "\\not\\mid", "\\text{a}\\textfoo{b}"}) {
        const std::optional<MathList> nodes = parse_tex_math(tex);
        // Either stage may refuse a formula; when the parser already has, there is no list to
        // dereference and the renderer is not asked.
        if (!nodes) continue;
        EXPECT_FALSE(render_math_typst(false, *nodes, false)) << tex;
    }
    // An unescaped percent sign starts a comment in TeX, so the node is built by hand instead of
    // being parsed.
    MathList percent;
    percent.emplace_back(MathNodeKind::Char{'%'});
    EXPECT_FALSE(render_math_typst(false, percent, false));
}

TEST(TypstMathTest, DeepListsFailInsteadOfRecursingWithoutBound) {
    MathList nodes = test::nested_groups(20000);
    // This has to stay an EXPECT: an ASSERT would leave the test on failure and skip the release
    // call below, which must come after the renderer has finished with the list.
    EXPECT_FALSE(render_math_typst(false, nodes, false));
    test::release_nested_groups(nodes);
}

TEST(TypstMathTest, CharacterNames) {
    EXPECT_EQ(typst_math_char(U'x'), "x");
    EXPECT_EQ(typst_math_char(U'~'), "med");
    EXPECT_EQ(typst_math_char(U'\u2264'), "lt.eq");
    EXPECT_EQ(typst_math_char(U'\u03B1'), "alpha");
    EXPECT_EQ(typst_math_char(U'\u211D'), "RR");
    // The expected value is two characters, a backslash and a quote, because a bare quote would
    // open a string in Typst.
    EXPECT_EQ(typst_math_char(U'"'), "\\\"");
    EXPECT_EQ(typst_command_name("sin"), "sin");
    EXPECT_FALSE(typst_accent_name("foo"));
    // An accent may have a Typst name without having a combining character: \overline{x} renders
    // as overline(x) in the table above, whereas \dddot{x} needs the character form.
    EXPECT_FALSE(accent_combining_char("overline"));
}

}  // namespace
}  // namespace varne
