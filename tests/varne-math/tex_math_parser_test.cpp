/*
 * Checks the TeX math parser by dumping each parsed tree to a compact string and comparing it with
 * the expected one, where FAIL means that the parser refused the input. Tables of cases cover
 * tokens and delimiter pairs, macros, commands, scripts, environments and text inside math. The
 * last two tests compare few trees: they feed very long or deeply nested input and self-expanding
 * macros, and check that parsing ends within its limits on depth, repeated reading and expansion.
 */
#include "varne-math/tex_math_parser.h"
#include "varne-math/tex_tokens.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/varne-math/math_dump.h"

namespace varne {
namespace {

using test::dump_math;

// In the dumps, # marks a number, _[ ] and ^[ ] are a node's own scripts, +_ and +^ are extra
// ones, and a following g means that the extra script came after a group. SB is an empty base, Pn
// stands for n primes, !L and !N record \limits and \nolimits, and M[ ] is math inside text.
std::string parse(std::string_view source) {
    auto nodes = parse_tex_math(source);
    return nodes ? dump_math(*nodes) : "FAIL";
}

struct Case {
    const char* source;
    const char* tree;
};

void check_cases(std::initializer_list<Case> cases) {
    // Prints the source with a mismatch and goes on, so one run lists all failing rows of a table.
    for (const auto& c : cases) EXPECT_EQ(parse(c.source), c.tree) << "source: " << c.source;
}

// A number takes one decimal point, and only with a digit after it: 1.5.3 splits into 1.5 and .3,
// while in "1." the dot stays a character.
TEST(FormulaParser, TokensAndEntry) {
    // \lVert and \rVert pair up only within one list, so the two arguments of a \frac cannot share
    // a pair, but a pair may start inside a braced group. Scripts on either end move to the pair:
    // in the row \lVert_a x \rVert_b^c, a takes the subscript, b finds it taken and becomes an
    // extra script, and c takes the free superscript.
    check_cases({
        {"", ""},
        {"x+1.5", "x + #1.5"},
        {"1.5.3", "#1.5 #.3"},
        {"1.", "#1 ."},
        {"\\alpha2", "\\alpha #2"},
        {"\\alpha 2", "\\alpha #2"},
        {"\\,\\ \\\\", "\\, \\  \\\\"},
        {"x}", "FAIL"},
        {"{x", "FAIL"},
        {"x\\", "FAIL"},
        {"a\u00A0\u3000b", "a b"},
        {"\\lVert x \\rVert^2", "LR5,5[x]^[#2]"},
        {"\\lVert a \\lVert b \\rVert c \\rVert", "LR5,5[a LR5,5[b] c]"},
        {"\\rVert \\lVert x", "\\rVert \\lVert x"},
        {"{\\lVert x} \\rVert", "LR5,5[x]"},  // groups splice into the list
        {"\\frac{\\lVert a}{\\rVert}", "Frac[\\lVert a][\\rVert]"},
        {"\\lVert_a x \\rVert_b^c", "LR5,5[x]_[a]^[c]+_[b]"},
        {"\\frac{\\lVert a\\rVert}{b}", "Frac[LR5,5[a]][b]"},
    });
}

// Definitions are gathered before use: \R written ahead of its \renewcommand still gives r, and
// the last definition wins. A parameter number is one digit, so #12 is argument 1 followed by a 2.
TEST(FormulaParser, Macros) {
    // A definition form that is not supported, such as a default argument or a count of 10, is
    // left in the formula as plain tokens. A parameter beyond the declared count also stays, as #
    // and a number. A macro at the end of the input that lacks its argument stays a command,
    // whereas an unclosed brace fails the formula.
    check_cases({
        {"\\newcommand{\\R}{\\mathbb{R}} x\\in\\R", "x \\in Font:mathbb[R]"},
        {"\\newcommand\\R{\\mathbb R} x\\in\\R", "x \\in Font:mathbb[R]"},
        {"\\newcommand{\\sq}[1]{#1^2} \\sq{a+b}", "a + b^[#2]"},
        {"\\R \\renewcommand{\\R}{r}", "r"},
        {"\\newcommand{\\a}{1}\\renewcommand{\\a}{2}\\a", "#2"},
        {"\\newcommand{\\f}[2]{#2#1}\\f xy", "y x"},
        {"\\newcommand{\\f}[1]{#12}\\f x", "x #2"},
        {"\\newcommand{\\f}[1]{#2}\\f x", "# #2"},
        {"\\newcommand{\\f}[2][x]{#1#2} a", "\\newcommand \\f [ #2 ] [ x ] # #1 # #2 a"},
        {"\\newcommand{\\f}[10]{x} a", "\\newcommand \\f [ #10 ] x a"},
        {"\\newcommand\\,{c}a\\,b", "a c b"},
        {"\\newcommand{\\f}[1]{[#1]}\\f{\\f{x}}", "[ [ x ] ]"},
        {"\\newcommand{\\f}{x", "FAIL"},
        {"\\newcommand{\\g}[1]{(#1)}\\g", "\\g"},
        {"\\newcommand{\\g}[1]{(#1)}\\g{a", "FAIL"},
    });
}

// An argument without braces takes a single digit, so \frac123 is one half followed by 3, although
// a script takes the whole number: x^23 is x to the 23.
TEST(FormulaParser, AtomsAndCommands) {
    // Fallbacks differ by command. A bare \sqrt becomes the radical character, but \sqrt[3]
    // without a radicand fails. The index has to follow the bracket without a space: in \sqrt[ 3
    // ]{x} the radicand is the bracket itself. \genfrac is accepted with round, square or curly
    // fences and refused with empty ones. \not takes a relation, a character or a group, but fails
    // on \sum, \mid and unknown commands. \dbinom is not known as a binomial and stays a command
    // followed by its arguments.
    check_cases({
        {"\\frac12", "Frac[#1][#2]"},
        {"\\frac123", "Frac[#1][#2] #3"},
        {"\\frac 1 2", "Frac[#1][#2]"},
        {"\\tfrac{a}{}", "TFrac[a][]"},
        {"\\frac\\limits x", "Frac[\\limits][x]"},
        {"\\frac{a}", "FAIL"},
        {"\\sqrt", "\u221A"},
        {"\\sqrt}", "FAIL"},
        {"\\sqrt[3]", "FAIL"},
        {"\\sqrt[3]{x}", "Root[x]idx[#3]"},
        {"\\sqrt[ 3 ]{x}", "Root[[] #3 ] x"},
        {"\\sqrt[\\alpha]2", "Root[#2]idx[\\alpha]"},
        {"\\surd{x}", "Root[x]"},
        {"\\xrightarrow[f]{g}", "XArrow:arrow.r[g]under[f]"},
        {"\\xleftarrow{g}", "XArrow:arrow.l[g]"},
        {"\\genfrac{}{}{0pt}{}{a}{b}", "FAIL"},
        {"\\genfrac{(}{)}{0pt}{}{a}{b}", "Binom0[a][b]"},
        {"\\genfrac{ [ }{]}{0pt}{}{a}{b}", "Binom2[a][b]"},
        {"\\genfrac{\\{}{\\}}{0pt}{}ab", "Binom1[a][b]"},
        {"a \\bmod b", "a Mod0 b"},
        {"{a \\bmod}", "FAIL"},
        {"(a \\bmod)", "( a Mod0 )"},
        {"\\mod", "FAIL"},
        {"x \\mod 5", "x Mod2 #5"},
        {"\\mod^2", "FAIL"},
        {"\\pmod{p} \\pod 7", "Mod1[p] Mod3[#7]"},
        {"\\not=", "Not:="},
        {"\\not\\alpha", "Not:alpha"},
        {"\\not\\leq", "Not:leq"},
        {"\\not\\foo", "FAIL"},
        {"\\not\\sum", "FAIL"},
        {"\\not\\mid", "FAIL"},
        {"\\not{a+b}", "NotG[a + b]"},
        {"\\not 23", "Not:2 #3"},
        {"\\not", "FAIL"},
        {"\\big(", "Big120(()"},
        {"\\Bigr\\langle", "Big180(\\langle)"},
        {"\\bigg\\lbrack", "Big240(\\lbrack)"},
        {"\\Biggl''", "Big300(P2)"},
        {"\\bigl:=", "Big120(:=)"},
        {"\\big x", "FAIL"},
        {"\\big\\alpha", "FAIL"},
        {"\\big", "FAIL"},
        {"\\operatorname*{lim}", "Text:operatorname*(\"lim\")"},
        {"\\substack{i<n \\\\ j<m}", "Array3[i < n / j < m]"},
        {"\\substack{a\\\\[2pt]b\\\\}", "Array3[a / b / ]"},
        {"\\substack{a_1}", "FAIL"},
        {"\\substack a", "FAIL"},
        {"\\substack{a", "FAIL"},
        {"\\hat x \\vec{ab}", "Accent:hat[x] Accent:vec[a b]"},
        {"\\mathbb{R} \\boldsymbol\\alpha", "Font:mathbb[R] Font:boldsymbol[\\alpha]"},
        {"\\binom{n}{k} \\binom12", "Binom0[n][k] Binom0[#1][#2]"},
        {"\\overset{!}{=} \\underset a b", "Over[!][=] Under[a][b]"},
        {"\\stackrel{def}{=}", "Over[d e f][=]"},
        {"\\overbrace{a+b} \\underbrace x", "Overbrace[a + b] Underbrace[x]"},
        {"\\dbinom{a}{b}", "\\dbinom a b"},
        {"\\right", "\\right"},
        {"a:=b:c", "a := b : c"},
        {"\"", "FAIL"},
        {"$", "FAIL"},
        {"`", "FAIL"},
        {"\\frac{\\begin{matrix}a\\end{matrix}}{b}", "Frac[Matrix0[a]][b]"},
        {"\\frac\\begin{matrix}a\\end{matrix}b", "Frac[G[Matrix0[a]]][b]"},
    });
}

// A second script of the same kind belongs to the script before it while the base still has a free
// slot: x_a_b^c puts both b and c on a. Once both slots are filled, as in x_a^b_c^d, further
// scripts become extras of x. A script after a closed group also becomes an extra, marked g, even
// when the other slot is free.
TEST(FormulaParser, SequencesAndScripts) {
    // Between \left and \right the rules are stricter: x_a_b and a lone prime fail there, and
    // \choose does not split the list. Elsewhere a script or prime without a base is accepted, and
    // \choose takes the whole list on both sides. A prime fills a free superscript, but after
    // x_a^b it stands as a node of its own. \label stays as a node that can carry a script, while
    // \tag, \nonumber and \color with its argument vanish. \DeclareMathOperator is consumed
    // without defining anything, so \Tr remains a command.
    check_cases({
        {"a^2", "a^[#2]"},
        {"^2", "SB^[#2]"},
        {"{}^2", "{}^[#2]"},
        {"{a+b}^2", "a + b^[#2]"},
        {"x^{'}", "x^[G[P1]]"},
        {"x^{''_a}", "x^[P2_[a]]"},
        {"x^23", "x^[#23]"},
        {"x^\\frac12", "x^[Frac[#1][#2]]"},
        {"x^\\frac123", "x^[Frac[#1][#2] #3]"},
        {"x_a_b^c", "x_[a_[b]^[c]]"},
        {"x_a_b_c", "x_[a_[b_[c]]]"},
        {"x_a^b", "x_[a]^[b]"},
        {"x_a^b_c^d", "x_[a]^[b]+_[c]+^[d]"},
        {"{x^2}^3", "x^[#2]+^g[#3]"},
        {"{x^2}_a", "x^[#2]+_g[a]"},
        {"{x^2}^3^4", "x^[#2]+^g[#3^[#4]]"},
        {"^_x", "SB^[SB_[x]]"},
        {"x^", "FAIL"},
        {"x^}", "FAIL"},
        {"\\sum\\limits_{i=1}^n", "\\sum_[i = #1]^[n]!L"},
        {"\\int\\nolimits_0", "\\int_[#0]!N"},
        {"\\limits", "FAIL"},
        {"{n \\choose k}", "Binom0[n][k]"},
        {"n \\brack k", "Binom2[n][k]"},
        {"a \\brace", "Binom1[a][]"},
        {"x\\label{eq1}^2", "x Label:eq1^[#2]"},
        {"\\label{} x \\tag*{1} \\label x", "x x"},
        {"\\label{a{b}}", "FAIL"},
        {"\\label{a", "FAIL"},
        {"\\label{x_1 \\alpha}", "Label:x_1 \\alpha"},
        {"{\\label{a}}", "\\label a"},
        {"\\nonumber \\displaystyle x {\\nonumber}", "x \\nonumber"},
        {"\\color{red} x \\color12", "x #2"},
        {"\\DeclareMathOperator{\\Tr}{Tr} \\Tr A", "\\Tr A"},
        {"\\DeclareMathOperator*{\\argmax}{arg\\,max}", ""},
        {"\\DeclareMathOperator{\\Tr}", "FAIL"},
        {"x'", "x^[P1]"},
        {"x''", "x^[P2]"},
        {"x_2'", "x_[#2]^[P1]"},
        {"x^a'", "x^[a^[P1]]"},
        {"x'^2", "x^[P1]+^[#2]"},
        {"x_a^b'", "x_[a]^[b] P1"},
        {"x_a'", "x_[a]^[P1]"},
        {"x_a_b'", "x_[a_[b]^[P1]]"},
        {"'''", "P3"},
        {"{x^2}'", "x^[#2]+^g[P1]"},
        {"{x^2}''", "x^[#2]+^g[P2]"},
        {"x''^2'", "x^[P2]+^[#2^[P1]]"},
        {"\\left( \\frac{a}{b} \\right)", "LR0,0[Frac[a][b]]"},
        {"\\left. x \\right|", "LR255,3[x]"},
        {"\\left\\{ x \\right\\rangle", "LR2,6[x]"},
        {"\\left\\| x \\right\\Vert", "LR4,5[x]"},
        {"\\left\\vert x \\right\\vert", "FAIL"},
        {"\\left\\lbrack x \\right]", "FAIL"},
        {"\\left( x \\middle| y \\right)", "LR0,0[x Mid3o y]"},
        {"\\left( x \\middle\\rvert y \\middle\\vert z \\right)", "LR0,0[x Mid3c y Mid3o z]"},
        {"\\left( x \\middle\\foo \\right)", "FAIL"},
        {"\\left( x_a_b \\right)", "FAIL"},
        {"\\left( x_a^b {c} {} \\right)", "LR0,0[x_[a]^[b] c {}]"},
        {"\\left( x'' \\right)", "LR0,0[x^[P1]+^[P1]]"},
        {"\\left( x''' \\right)", "LR0,0[x^[P1]+^[P2]]"},
        {"\\left( ' \\right)", "FAIL"},
        {"\\left( x \\choose y \\right)", "LR0,0[x \\choose y]"},
        {"\\left( x", "FAIL"},
        {"\\left( x }\\right)", "FAIL"},
    });
}

// equation is not a table: its content is spliced into the surrounding list, so a script after
// \end attaches to the last node inside it, and a row break makes it fail. Spaces in an
// environment name are ignored, but the names at \begin and \end have to match.
TEST(FormulaParser, Environments) {
    // Cells follow the strict script rules of \left and \right, so ^2 without a base fails here
    // although it parses at the top level. A trailing row break leaves an empty last row. A length
    // such as [2pt] after the break is dropped, while a bracket that is not closed stays as
    // content. The optional argument of pmatrix* is not read as an option and lands in the first
    // cell. \hline, \tag and \nonumber disappear, and \label stays.
    check_cases({
        {"\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}", "Matrix1[a | b / c | d]"},
        {"\\begin{cases} x & x>0 \\\\ -x & \\text{else} \\end{cases}",
         "Array2[x | x > #0 / - x | Text:text(\"else\")]"},
        {"\\begin{array}{c|l} a & b \\end{array}", "Array1{10}[a | b]"},
        {"\\begin{array}{p{2cm}c} a & b \\end{array}", "Array1{01}[a | b]"},
        {"\\begin{aligned} a &= b \\\\ \\end{aligned}", "Array0[a | = b / ]"},
        {"\\begin{pmatrix} a \\end{bmatrix}", "FAIL"},
        {"\\begin{foo} a \\end{foo}", "FAIL"},
        {"\\begin{matrix} a", "FAIL"},
        {"\\begin{equation} E=mc^2 \\end{equation}", "E = m c^[#2]"},
        {"x^2 \\begin{equation*} {} \\end{equation*}^3", "x^[#2]+^g[#3]"},
        {"\\begin{equation} a \\\\ b \\end{equation}", "FAIL"},
        {"\\begin{pmatrix*}[r] 1 & 2 \\end{pmatrix*}", "Matrix1[[ r ] #1 | #2]"},
        {"\\begin{pmatrix*}[r \\alpha] 1 \\end{pmatrix*}", "Matrix1[[ r \\alpha ] #1]"},
        {"\\begin{matrix} x^2 & y_1' \\end{matrix}", "Matrix0[x^[#2] | y_[#1]^[P1]]"},
        {"\\begin{matrix} x^2^3 \\end{matrix}", "FAIL"},
        {"\\begin{matrix} ^2 \\end{matrix}", "FAIL"},
        {"\\begin{matrix} ' \\end{matrix}", "FAIL"},
        {"\\begin{alignat}{2} a &= b \\end{alignat}", "Array0[a | = b]"},
        {"\\begin{p matrix} a \\end{pmatrix}", "Matrix1[a]"},
        {"\\begin{matrix} a \\\\[2pt] b \\end{matrix}", "Matrix0[a / b]"},
        {"\\begin{matrix} a \\\\ [b \\end{matrix}", "Matrix0[a / [ b]"},
        {"\\begin{matrix} a \\label{x} \\tag{1} \\hline \\nonumber \\end{matrix}", "Matrix0[a Label:x]"},
        {"\\begin{matrix}{}\\end{matrix}", "Matrix0[]"},
        {"\\begin{matrix} } \\end{matrix}", "FAIL"},
        {"\\begin{matrix} \\begin{matrix} a \\end{matrix} \\end{matrix}", "Matrix0[Matrix0[a]]"},
        {"\\begin{gather} a \\end{gather} \\begin{eqnarray} a \\end{eqnarray} \\begin{flalign*} a \\end{flalign*}",
         "Array4[a] Array5[a] Array6[a]"},
    });
}

// Dashes are matched longest first, so four hyphens give an em dash and one hyphen. Quotes work
// the same way: three apostrophes give a double closing quote and then a single one.
TEST(FormulaParser, TextInsideMath) {
    // \operatorname treats its argument differently from \text: it drops plain spaces, keeps -- as
    // typed, refuses dollars, nested braces and \oe, and stores \, as the character U+2006 where
    // \text keeps a separate space piece. An accent takes one letter, so \'{ab} and \'1 fail. A
    // group inside \text becomes its own piece even when it is empty. A dollar has to close before
    // the brace that ends the text.
    check_cases({
        {"\\text{if $x>0$ then}", "Text:text(\"if \" M[x > #0] \" then\")"},
        {"\\text{a\\,b}", "Text:text(\"a\" sp0 \"b\")"},
        {"\\operatorname{a\\,b}", "Text:operatorname(\"a\u2006b\")"},
        {"\\operatorname{arg max}", "Text:operatorname(\"argmax\")"},
        {"\\operatorname{arg\\ max}", "Text:operatorname(\"arg\u00A0max\")"},
        {"\\text{a---b--c-d----e}", "Text:text(\"a\u2014b\u2013c-d\u2014-e\")"},
        {"\\text{``a'' `b' '''}", "Text:text(\"\u201Ca\u201D \u2018b\u2019 \u201D\u2019\")"},
        {"\\operatorname{a--b}", "Text:operatorname(\"a--b\")"},
        {"\\text{\\'e \\c c \\'x}", "Text:text(\"\u00E9 \u00E7 x\")"},
        {"\\text{\\'{e}\\v K\\c o\\.b\\^ j}", "Text:text(\"\u00E9\u01E8o\u0327b\u0135\")"},
        {"\\text{\\'1}", "FAIL"},
        {"\\text{\\'{ab}}", "FAIL"},
        {"\\text{\\'\\i}", "Text:text(\"\\i\")"},
        {"\\text{\\alpha}", "FAIL"},
        {"\\text{}", "Text:text()"},
        {"\\text{a{}b}", "Text:text(\"a\" \"\" \"b\")"},
        {"\\text{a{b}c}", "Text:text(\"a\" \"b\" \"c\")"},
        {"\\text{a~b\\ c}", "Text:text(\"a\u00A0b c\")"},
        {"\\text{\\(x\\)\\[y\\]}", "Text:text(M[x] M[y])"},
        {"\\text{$x}", "FAIL"},
        {"\\text{$x}$}", "FAIL"},
        {"\\text{\\$5 \\{\\} \\& \\# \\_ \\%}", "Text:text(\"$5 {} & # _ %\")"},
        {"\\text{\\oe\\ss\\L \\ldots\\quad}", "Text:text(\"\u0153\u00DF\u0141 \u2026\u2000\")"},
        {"\\text{\\textbackslash\\textasciitilde\\textasciicircum}", "Text:text(\"\\~^\")"},
        {"\\text{x_1^2 3.5}", "Text:text(\"x_1^2 3.5\")"},
        {"\\text{a\\;b\\:c\\!d}", "Text:text(\"a\" sp1 \"b\" sp2 \"c\" sp3 \"d\")"},
        {"\\operatorname{\"}", "FAIL"},
        {"\\operatorname{$x$}", "FAIL"},
        {"\\operatorname{a{b}}", "FAIL"},
        {"\\operatorname{\\oe}", "FAIL"},
        {"\\operatorname{a\\;b\\ldots}", "Text:operatorname(\"a\u2005b\u2026\")"},
        {"\\text x", "FAIL"},
        {"\\text{a", "FAIL"},
        {"\\text{$\\label{a}x$}", "Text:text(M[Label:a x])"},
    });
}

// Every formula below would take time or stack without bound if nesting, backtracking or macro
// growth were not limited; each must end with a result or a refusal.
TEST(FormulaParser, AdversarialInputEnds) {
    auto repeat = [](std::string_view piece, std::size_t n) {
        std::string out;
        out.reserve(piece.size() * n);
        for (std::size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    // The braces balance, so only the nesting depth can be the reason for the refusal. The same
    // holds for the \frac, \left and matrix formulas below.
    EXPECT_FALSE(parse_tex_math(repeat("{", 100000) + "x" + repeat("}", 100000)));
    const std::size_t n = 20000;
    EXPECT_FALSE(parse_tex_math(repeat("\\frac{", n) + "x" + repeat("}{y}", n)));
    EXPECT_FALSE(parse_tex_math(repeat("\\left(", n) + "x" + repeat("\\right)", n)));
    EXPECT_FALSE(parse_tex_math(repeat("\\begin{matrix}", n) + "x" + repeat("\\end{matrix}", n)));
    // Each ^ opens a script inside the previous one, so the chain nests 20000 deep without a
    // single brace.
    EXPECT_FALSE(parse_tex_math(repeat("x^", n) + "x"));
    EXPECT_FALSE(parse_tex_math(repeat("_a", n)));
    EXPECT_TRUE(parse_tex_math(repeat("\\sqrt", n) + "x"));  // roots 64 deep, then radical signs

    // Text and math inside each other share the depth limit.
    EXPECT_FALSE(parse_tex_math(repeat("\\text{\\(", n) + "x" + repeat("\\)}", n)));
    EXPECT_FALSE(parse_tex_math("\\text{" + repeat("{", n) + repeat("}", n) + "}"));
    EXPECT_FALSE(parse_tex_math(repeat("\\text{$\\frac{", n)));
    // 40 levels would fit if only one side were counted; they are refused because each one opens a
    // text and a formula, which makes 80.
    EXPECT_FALSE(parse_tex_math(repeat("\\text{\\(", 40) + "x" + repeat("\\)}", 40)));

    // Failed optional arguments and radicals are read again; nesting them must not multiply work.
    EXPECT_FALSE(parse_tex_math(repeat("\\sqrt[", 60) + "x"));
    EXPECT_FALSE(parse_tex_math(repeat("\\sqrt{", 60) + "x"));
    EXPECT_FALSE(parse_tex_math(repeat("\\sqrt[\\sqrt{", 30) + "x"));
    // The same chain without brackets is valid, so the limit on repeated reading must not refuse
    // it.
    EXPECT_TRUE(parse_tex_math(repeat("\\sqrt", 30) + "x"));

    // Scans for a closing bracket or dollar do not repeat over the rest of the formula.
    EXPECT_TRUE(parse_tex_math("\\begin{matrix}" + repeat("\\\\[", n) + "\\end{matrix}"));
    EXPECT_TRUE(parse_tex_math("\\substack{" + repeat("\\\\[", n) + "}"));
    EXPECT_FALSE(parse_tex_math(repeat("\\text{$", n)));

    // Long flat formulas.
    auto pairs = parse_tex_math(repeat("\\lVert x \\rVert ", n));
    ASSERT_TRUE(pairs);
    // Each pair folds into one delimited node, so 20000 pairs leave exactly 20000 nodes.
    EXPECT_EQ(pairs->size(), n);
    // Nested rather than side by side, the same number of pairs passes the depth limit, while 60
    // nested pairs still fit.
    EXPECT_FALSE(parse_tex_math(repeat("\\lVert ", n) + repeat("\\rVert ", n)));
    auto nested = parse_tex_math(repeat("\\lVert ", 60) + repeat("\\rVert ", 60));
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->size(), 1u);
    // A run of primes is capped at 255 instead of failing; as a delimiter after \big, a run of 300
    // is refused.
    EXPECT_EQ(test::dump_math(*parse_tex_math("x" + repeat("'", 1000))), "x^[P255]");
    EXPECT_FALSE(parse_tex_math("\\big" + repeat("'", 300)));

    // Scripts in a chain count as nested as deep as the chain is long: a chain of four scripts
    // ending in a group, nested ten times, reaches depth 60; an eleventh level passes the limit.
    auto chained = [&](int levels) {
        std::string deep;
        // Each round adds six levels: four _a scripts, the fifth subscript and its braces. Ten
        // rounds reach 60 and eleven reach 66.
        for (int level = 0; level < levels; ++level) deep += "x" + repeat("_a", 4) + "_{";
        return deep + "y" + repeat("}", static_cast<std::size_t>(levels));
    };
    auto deepest = parse_tex_math(chained(10));
    ASSERT_TRUE(deepest);
    // Copying and comparing walk the full depth as well, so a tree that the parser accepts has to
    // be shallow enough for them too.
    MathList copy = *deepest;
    EXPECT_EQ(copy, *deepest);
    EXPECT_FALSE(parse_tex_math(chained(11)));
    // Brackets the limit for a plain chain: 63 subscripts fit and 70 do not.
    EXPECT_TRUE(parse_tex_math("x" + repeat("_a", 63)));
    EXPECT_FALSE(parse_tex_math("x" + repeat("_a", 70)));
}

TEST(FormulaParser, MacroExpansionIsBounded) {
    // A macro that doubles itself stops after the expansion budget; what is left stays commands.
    auto doubled = parse_tex_math("\\newcommand{\\a}{\\a\\a}\\a");
    ASSERT_TRUE(doubled);
    // Each expansion replaces one \a with two and so adds one command. Starting from one, spending
    // the whole budget leaves the budget plus one.
    EXPECT_EQ(doubled->size(), kMacroExpansionBudget + 1);
    EXPECT_EQ(test::dump_math_node(doubled->back()), "\\a");

    // 20 KB of macro use: expansions beyond the budget leave the macro unexpanded.
    std::string many = "\\newcommand\\R{\\mathbb{R}}";
    while (many.size() < 20000) many += "\\R+";
    auto expanded = parse_tex_math(many);
    ASSERT_TRUE(expanded);
    // Only the first node is checked: the uses at the front are expanded, whatever happens to
    // those further on.
    EXPECT_EQ(test::dump_math_node(expanded->front()), "Font:mathbb[R]");

    // An argument used eight times, nested: the list would grow eightfold per pass; expansion
    // stops at the token cap within the pass that reaches it.
    auto multiplied = parse_tex_math("\\newcommand{\\f}[1]{#1#1#1#1#1#1#1#1}\\f{\\f{\\f{\\f{\\f{\\f{\\f{x}}}}}}}");
    ASSERT_TRUE(multiplied);
    EXPECT_LE(multiplied->size(), kMacroTokenCap);

    // One expansion alone far over the cap is not made.
    std::string wide = "\\newcommand{\\w}[1]{";
    // 5000 uses of an argument of 5000 characters would give 25 million tokens from a single
    // expansion, so the size has to be known before the copy is made.
    for (int i = 0; i < 5000; ++i) wide += "#1";
    wide += "}\\w{";
    for (int i = 0; i < 5000; ++i) wide += "x";
    wide += "}";
    auto refused = parse_tex_math(wide);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->size(), 5001u);  // \w and the 5000 characters of its argument
    EXPECT_EQ(test::dump_math_node(refused->front()), "\\w");

    // A self-reference that grows a long list by one token per pass: the passes stop once their
    // total work is reached.
    auto growing = parse_tex_math("\\newcommand\\g{x\\g}" + std::string(30000, 'y') + "\\g");
    // Only a result is required; how many x were added depends on where the passes stop.
    ASSERT_TRUE(growing);
}

}  // namespace
}  // namespace varne
