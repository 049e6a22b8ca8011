// The MathML-to-TeX converter over both trees, its tables and its caps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/varne-readers/pdflatex_run.h"
#include "tests/work_steps.h"
#include "varne-core/xml/xml_parser.h"
#include "varne-readers/html/html_tree.h"
#include "varne-readers/mathml/mathml_limits.h"
#include "varne-readers/mathml/mathml_tables.h"
#include "varne-readers/mathml/mathml_to_tex.h"

namespace varne {
namespace {

// The TeX of the children of the first "math" element of an HTML text.
std::string html_tex(std::string_view html) {
    // The fragment is wrapped here, so cases hold only the children of the math element.
    const HtmlNodes nodes = parse_html_tree("<math>" + std::string(html) + "</math>");
    for (const HtmlNode& n : nodes) {
        if (const HtmlElement* e = n.element(); e != nullptr && e->name == "math") return mathml_children_to_tex(*e);
    }
    // Some cases expect an empty string, so returning one without a recorded failure would let a
    // lost math element pass as a correct result.
    ADD_FAILURE() << "no math element";
    return {};
}

std::string xml_tex(std::string_view xml) {
    // The root carries a bound prefix while most fragments use bare names, so a conversion that
    // insisted on one namespace for the root and its children would fail here.
    const std::optional<XmlDomElement> root =
        parse_xml_dom("<m:math xmlns:m=\"x\">" + std::string(xml) + "</m:math>", kOfficeXmlMaxDepth);
    // A fatal assertion cannot be used in a function that returns a value, so the failure is only
    // recorded and the next line must still guard the dereference.
    EXPECT_TRUE(root.has_value());
    return root ? mathml_children_to_tex(*root) : std::string();
}

// One fragment and the TeX expected for it. The fragment must be well-formed XML as well as HTML,
// so attributes are quoted and empty elements are closed. The views point at string literals,
// which outlive every test.
struct Case {
    std::string_view mathml;
    std::string_view tex;
};

// Every case reads the same through the HTML tree and the XML tree.
const Case kCases[] = {
    // Tokens, joining and trimming.
    {"<mi>α</mi><mi>x</mi>", "\\alpha x"},
    {"<mi>sin</mi><mo>\u2061</mo><mi>x</mi>", "\\sin x"},
    {"<mi>a</mi><mo>+</mo><mo>-</mo><mi>b</mi>", "a +  - b"},
    {"<mo>=</mo>", "="},
    {"<mi>\\</mi>", "\\backslash"},
    {"<mi>Sin</mi><mi>αβ</mi><mi>é</mi>", "Sin\\alpha \\beta é"},
    {"<mo>∑</mo><mo>√</mo><mo>′</mo><mo>⟨</mo><mo>max</mo>", "\\sum\\sqrt{}'\\langle \\max"},
    {"<mo>\u2062\u2062</mo>", ""},
    {"<mi>a</mi><mi>\u2062</mi><mi>b</mi><mi>f\u2061</mi>", "abf"},
    {"<mi>f</mi><mo>(</mo><mi>x</mi><mo>)</mo><mo>=</mo><mo>⌊</mo><mi>x</mi><mo>⌋</mo><mi>∞</mi>",
     "f(x) = \\lfloor x\\rfloor \\infty"},
    {"<mi>\\alpha</mi><mn>2</mn>", "\\backslash alpha2"},
    {"<mn>−1</mn><mi>a∗b</mi>", "-1a*b"},
    // Token texts never act as TeX markup: specials are escaped in mi, mn and mo alike.
    {"<mi>%</mi><mi>x</mi>", "\\%x"},
    {"<mn>1#2_3</mn>", "1\\#2\\_3"},
    {"<mi>\\input{/etc/passwd}</mi>", "\\backslash input\\{/etc/passwd\\}"},
    {"<mo>a#b\\c</mo>", "a\\#b\\backslash c"},
    // Scripts.
    {"<msup><mi>x</mi><mn>2</mn></msup>", "x^{2}"},
    {"<msup><mrow><mi>a</mi><mi>b</mi></mrow><mn>2</mn></msup>", "{ab}^{2}"},
    {"<msup></msup>", "{}^{}"},
    {"<msubsup><mo>∫</mo><mn>0</mn><mn>1</mn></msubsup>", "{\\int}_{0}^{1}"},
    {"<munderover><mo>∑</mo><mrow><mi>i</mi><mo>=</mo><mn>1</mn></mrow><mi>n</mi></munderover>",
     "\\sum\\limits_{i = 1}^{n}"},
    {"<munderover><mi>x</mi><mi>a</mi><mi>b</mi></munderover>", "\\overset{b}{\\underset{a}{x}}"},
    {"<munder><mo>lim</mo><mrow><mi>x</mi><mo>→</mo><mn>0</mn></mrow></munder>", "\\lim\\limits_{x\\rightarrow 0}"},
    // Over-scripts: accents by the script's text only.
    {"<mover><mi>x</mi><mo>^</mo></mover>", "\\hat{x}"},
    {"<mover><mi>x</mi><mo>~</mo></mover>", "\\overset{\\sim }{x}"},
    // Spacing accents are no accents here, but each is written so that math mode shows it.
    {"<mover><mi>a</mi><mo>\u02D9</mo></mover><mover><mi>b</mi><mo>\u00A8</mo></mover>",
     "\\overset{\\dot{}}{a}\\overset{\\ddot{}}{b}"},
    {"<mi>a</mi><mo>^</mo><mi>b</mi><mo>~</mo><mi>\u02DC\u02C6x</mi>", "a\\hat{}b\\sim \\tilde{}\\hat{}x"},
    {"<mover><mi>x</mi><mo>→</mo></mover>", "\\overset{\\rightarrow}{x}"},
    {"<mover><mi>x</mi><mo>\u20D7</mo></mover>", "\\overrightarrow{x}"},
    {"<mover><mrow><mi>a</mi><mi>b</mi></mrow><mo>⏞</mo></mover>", "\\overbrace{ab}"},
    {"<mover><mo>∑</mo><mi>n</mi></mover>", "\\overset{n}{\\sum}"},
    // Fractions and roots.
    {"<mfrac><mo>+</mo><mi>x</mi></mfrac>", "\\frac{ + }{x}"},
    {"<msqrt><mo>+</mo></msqrt>", "\\sqrt{+}"},
    {"<mfrac><mi>a</mi></mfrac>", "\\frac{a}{}"},
    {"<mfrac linethickness='0'><mi>n</mi><mi>k</mi></mfrac>", "\\genfrac{}{}{0pt}{}{n}{k}"},
    {"<mfrac linethickness='0.0em'><mi>n</mi><mi>k</mi></mfrac>", "\\genfrac{}{}{0pt}{}{n}{k}"},
    {"<mfrac linethickness='0.5pt'><mi>n</mi><mi>k</mi></mfrac>", "\\frac{n}{k}"},
    {"<mrow><mo stretchy='true'>(</mo><mfrac linethickness='0'><mi>n</mi><mi>k</mi></mfrac><mo>)</mo></mrow>",
     "\\binom{n}{k}"},
    {"<mi>a</mi><mo>(</mo><mfrac linethickness='0'><mi>n</mi><mi>k</mi></mfrac><mo>)</mo><mi>b</mi>",
     "a\\binom{n}{k}b"},
    {"<mo>(</mo><mfrac><mi>n</mi><mi>k</mi></mfrac><mo>)</mo>", "(\\frac{n}{k})"},
    {"<mroot><mi>x</mi></mroot>", "\\sqrt[]{x}"},
    {"<mroot><mi>x</mi><mn>3</mn></mroot>", "\\sqrt[3]{x}"},
    // Matrices and their fences.
    {"<mtable><mtr><mtd><mn>1</mn></mtd><mtd><mn>2</mn></mtd></mtr><mtr><mtd><mi>x</mi><mo>+</mo><mn>1</mn></mtd></mtr></mtable>",
     "\\begin{matrix}\n1 & 2 \\\\\n{x + 1} & \n\\end{matrix}"},
    {"<mtable></mtable>", "\\begin{matrix}\n\n\\end{matrix}"},
    {"<mo>(</mo><mtable><mtr><mtd><mn>1</mn></mtd></mtr></mtable><mo>)</mo>", "\\begin{pmatrix}\n1\n\\end{pmatrix}"},
    {"<mo> ( </mo><mtable></mtable><mo>)</mo>", "\\begin{pmatrix}\n\n\\end{pmatrix}"},
    {"<mo>{</mo><mtable></mtable><mo>}</mo>", "\\begin{Bmatrix}\n\n\\end{Bmatrix}"},
    {"<mo>(</mo><mtable></mtable><mo>]</mo>", "(\\begin{matrix}\n\n\\end{matrix}]"},
    {"<mrow><mi>a</mi><mo>|</mo><mtable></mtable><mo>‖</mo></mrow>", "a\\left| \\begin{matrix}\n\n\\end{matrix} \\right\\|"},
    // Enclosures, fences, phantoms, semantics.
    {"<menclose notation='box'><mi>x</mi></menclose>", "\\boxed{x}"},
    {"<menclose notation='updiagonalstrike downdiagonalstrike'><mi>x</mi></menclose>", "\\xcancel{x}"},
    {"<menclose notation='circle'><mi>x</mi></menclose>", "x"},
    {"<mfenced><mi>a</mi><mi>b</mi><mi>c</mi></mfenced>", "(a,b,c)"},
    {"<mfenced open='[' close='}' separators='; ,'><mi>a</mi><mi>b</mi><mi>c</mi></mfenced>", "[a;b,c\\}"},
    {"<mfenced separators=''><mi>a</mi><mi>b</mi></mfenced>", "(ab)"},
    {"<mfenced></mfenced>", "()"},
    {"<mfenced open='{' close='%'><mi>a</mi></mfenced>", "\\{a\\%"},
    {"<mphantom><mi>x</mi></mphantom>", "\\phantom{x}"},
    {"<semantics><annotation>x^2</annotation><mi>y</mi></semantics>", "y"},
    {"<semantics><annotation>x</annotation></semantics>", ""},
    // Pre- and post-scripts.
    {"<mmultiscripts><mi>X</mi><mi>a</mi><mi>b</mi><mprescripts/><mi>c</mi><mi>d</mi></mmultiscripts>", "{}_{c}^{d}X_{a}^{b}"},
    {"<mmultiscripts><mi>X</mi><mi>a</mi><mi>b</mi><mi>c</mi><mi>d</mi></mmultiscripts>", "{}X_{ac}^{bd}"},
    {"<mmultiscripts><mi>X</mi><mi>a</mi><mprescripts/><mi>c</mi><mi>d</mi></mmultiscripts>", "{}_{c}^{d}X_{a}^{}"},
    {"<mmultiscripts><mi>X</mi><mi>a</mi><none/></mmultiscripts>", "{}X_{a}^{}"},
    // Spaces.
    {"<mi>a</mi><mspace/><mi>b</mi>", "a b"},
    {"<mi>a</mi><mspace width='thinmathspace'/><mi>b</mi>", "a\\, b"},
    {"<mi>a</mi><mspace width='1em'/><mi>b</mi>", "a\\quad b"},
    {"<mi>a</mi><mspace width='0.25em'/><mi>b</mi>", "a\\ b"},
    {"<mi>a</mi><mspace width='0.5em'/><mi>b</mi>", "a\\mspace{9mu} b"},
    {"<mi>a</mi><mspace width='5px'/><mi>b</mi>", "a b"},
    {"<mi>a</mi><mspace width='+1em'/><mi>b</mi>", "a b"},
    // Text.
    {"<mtext> if x$ </mtext>", "\\text{if x\\$}"},
    {"<mtext>~a\\b^</mtext>", "\\text{\\textasciitilde a\\textbackslash b\\textasciicircum}"},
    {"<ms>a b</ms>", "\\text{\u201Ca b\u201D}"},
    {"<ms lquote='\\' rquote='}'>x</ms>", "\\text{\\textbackslash x\\}}"},
    // Unknown containers pass their children; text directly in a container is dropped.
    {"<mrow>loose<mi>x</mi></mrow><maction><mi>y</mi></maction>", "xy"},
};

// The table fixes how pieces join. A command keeps a blank so that its name ends before a letter:
// α then x gives "\alpha x", not "\alphax". Binary operators carry blanks on both sides, so +
// followed by - gives two blanks between them, while a lone = is trimmed to "=". Fences are
// matched with their neighbours: parentheses around a fraction of zero line thickness become
// \binom, and around a table they become pmatrix, but a mismatched pair such as ( and ] stays as
// plain characters around a matrix.
TEST(MathmlToTex, CasesOverBothTrees) {
    for (const Case& c : kCases) {
        // The message prefix tells which tree gave the wrong TeX, since both checks expect the
        // same string.
        EXPECT_EQ(html_tex(c.mathml), c.tex) << "html: " << c.mathml;
        EXPECT_EQ(xml_tex(c.mathml), c.tex) << "xml: " << c.mathml;
    }
}

TEST(MathmlToTex, NamesByTree) {
    // A prefixed element is read by its local name on the XML tree only.
    EXPECT_EQ(xml_tex("<m:mi>x</m:mi><m:msup><m:mi>y</m:mi><m:mn>2</m:mn></m:msup>"), "xy^{2}");
    // The HTML tree keeps "m:mi" as the whole name, so this is an unknown container, and text
    // directly inside a container is dropped. Nothing is left.
    EXPECT_EQ(html_tex("<m:mi>x</m:mi>"), "");
    // Attributes on the XML tree are matched by local name too.
    EXPECT_EQ(xml_tex("<menclose m:notation=\"box\"><mi>x</mi></menclose>"), "\\boxed{x}");
}

TEST(MathmlToTex, FinalBackslashRun) {
    // An odd run of backslashes at the end gets a space; the tables never leave one, so the
    // spacing of an mspace of four mu is the way to reach it.
    EXPECT_EQ(html_tex("<mi>a</mi><mspace width='mediummathspace'/>"), "a\\ ");
    // The first space keeps its own blank because more output follows it; only the last one loses
    // it to trimming and gets it back. Without that, the result would end in a lone backslash,
    // which would escape whatever is written next, such as a closing brace or dollar sign.
    EXPECT_EQ(html_tex("<mi>a</mi><mspace width='mediummathspace'/><mspace width='mediummathspace'/>"), "a\\ \\ ");
}

// These calls go straight to the lookup functions, so blanks around a result that the converter
// would later trim are still visible.
TEST(MathmlTables, Lookups) {
    EXPECT_EQ(mathml_identifier_to_tex("Ω"), "\\Omega");
    // LaTeX has no \omicron: the Latin letter it looks like stands for it.
    EXPECT_EQ(mathml_identifier_to_tex("ο"), "o");
    EXPECT_EQ(mathml_identifier_to_tex("Pr"), "\\Pr");
    // An identifier that is really an operator gets the operator's TeX, with a trailing blank that
    // the Greek letters above lack. The next line checks the opposite direction, a Greek letter
    // inside an mo.
    EXPECT_EQ(mathml_identifier_to_tex("∑"), "\\sum ");
    EXPECT_EQ(mathml_mo_to_tex("α"), "\\alpha ");
    EXPECT_EQ(mathml_mo_to_tex("\u2061"), "");
    // The invisible times sign is removed even beside other characters, and é, which has no entry,
    // passes through unchanged.
    EXPECT_EQ(mathml_identifier_to_tex("\u00E9\u2062"), "\u00E9");
    // The Unicode minus becomes an ASCII hyphen with operator spacing. In a number there is no
    // spacing: the −1 case above gives "-1".
    EXPECT_EQ(mathml_mo_to_tex("−"), " - ");
    // Text that matches no operator as a whole is passed on without added blanks.
    EXPECT_EQ(mathml_mo_to_tex("++"), "++");
    EXPECT_TRUE(is_tex_limits_operator("\\sum"));
    // The match is exact, so the caller must hand over the base already trimmed and without
    // braces.
    EXPECT_FALSE(is_tex_limits_operator("\\sum "));
    EXPECT_FALSE(is_tex_limits_operator("{\\sum}"));
    EXPECT_FALSE(is_tex_limits_operator("\\log"));
    EXPECT_EQ(tex_accent_for("^"), "\\hat");
    // A tilde is no accent, which is why the converter writes it above a base with \overset and
    // \sim.
    EXPECT_EQ(tex_accent_for("~"), std::nullopt);
    EXPECT_EQ(tex_accent_for(""), std::nullopt);
    // The order of the words does not matter, and the two strikes together become one crossed
    // command.
    EXPECT_EQ(tex_enclosure_for("downdiagonalstrike updiagonalstrike"), "\\xcancel");
    EXPECT_EQ(tex_enclosure_for(" box "), "\\boxed");
    // A strike is preferred when the notation also asks for a box, since one command is returned.
    EXPECT_EQ(tex_enclosure_for("box updiagonalstrike"), "\\cancel");
    EXPECT_EQ(tex_enclosure_for("downdiagonalstrike"), "\\bcancel");
    EXPECT_EQ(tex_enclosure_for("BOX"), std::nullopt);

    // One em is 18 mu, and halves round to the even number: 0.25em is 4.5 and gives 4, while
    // 0.75em is 13.5 and gives 14. A product outside 32 bits is clamped to the nearest limit, but
    // a number too large for the parse itself, 1e400, is refused, and one too small, 1e-400,
    // counts as zero. A leading plus, blanks, other units, inf and nan are refused. The lowest
    // value is written as a subtraction because 2147483648 does not fit an int.
    const std::pair<std::string_view, std::optional<std::int32_t>> widths[] = {
        {"thinmathspace", 3}, {"negativeveryverythickmathspace", -7}, {"1em", 18}, {"2em", 36}, {"0.25em", 4},
        {"-0.1667em", -3}, {"0.75em", 14}, {"+1em", std::nullopt}, {"em", std::nullopt}, {"1e1em", 180},
        {".5em", 9}, {"5.em", 90}, {"1 em", std::nullopt}, {" 1em", std::nullopt}, {"1ex", std::nullopt},
        {"infem", std::nullopt}, {"nanem", std::nullopt}, {"1e400em", std::nullopt}, {"1e10em", 2147483647}, {"-1e10em", -2147483647 - 1},
        {"1e-400em", 0},
    };
    for (const auto& [width, mu] : widths) EXPECT_EQ(mspace_width_to_mu(width), mu) << width;
    // Widths without a short command are spelled out with \mspace; -3 has the short form \!, and
    // zero writes nothing at all.
    EXPECT_EQ(tex_space_for_mu(1), "\\mspace{1mu}");
    EXPECT_EQ(tex_space_for_mu(-1), "\\mspace{-1mu}");
    EXPECT_EQ(tex_space_for_mu(-3), "\\!");
    EXPECT_EQ(tex_space_for_mu(0), "");

    // The sizes are pinned, so adding or removing an entry means changing the number here. This
    // check also runs on machines where the compile test below is skipped.
    EXPECT_EQ(mathml_greek_letters().size(), 33u);
    EXPECT_EQ(tex_function_names().size(), 32u);
    EXPECT_EQ(mathml_operators().size(), 99u);
    EXPECT_EQ(tex_limits_operators().size(), 26u);
    EXPECT_EQ(mathml_accents().size(), 22u);
}

// Every table entry, in the way the converter writes it, compiles with pdflatex and the packages
// the LaTeX writer loads for such math.
TEST(MathmlTables, EveryEntryCompiles) {
    if (!pdflatex_run::pdflatex_installed()) GTEST_SKIP() << "pdflatex is not installed";
    std::string body;
    // Each formula gets its own paragraph, so one formula's output does not run into the next.
    auto formula = [&](const std::string& tex) { body += "$" + tex + "$\n\n"; };
    for (const MathmlTableEntry& e : mathml_greek_letters()) formula(mathml_identifier_to_tex(e.key));
    // The lookup returns a function name without a trailing blank, so the blank before x is
    // needed; \sinx would be an undefined command.
    for (std::string_view f : tex_function_names()) formula(mathml_identifier_to_tex(f) + " x");
    for (const MathmlTableEntry& e : mathml_operators()) {
        // Written as entities, the two angle brackets reach the converter as text and not as
        // markup.
        const std::string key = e.key == "<" ? "&lt;" : e.key == ">" ? "&gt;" : std::string(e.key);
        // Operators go through the whole converter between two letters, so the blanks that end
        // their commands are tested as well.
        formula(html_tex("<mi>a</mi><mo>" + key + "</mo><mi>b</mi>"));
    }
    // TeX accepts \limits only after a math operator, so an entry that is not one stops the
    // compile.
    for (std::string_view op : tex_limits_operators()) formula(std::string(op) + "\\limits_{i}^{n} x");
    for (const MathmlTableEntry& e : mathml_accents()) formula(std::string(e.tex) + "{x}");
    // The result is dereferenced unchecked, so each notation listed here must be one the lookup
    // knows.
    for (std::string_view n : {"box", "updiagonalstrike", "downdiagonalstrike", "updiagonalstrike downdiagonalstrike"})
        formula(std::string(*tex_enclosure_for(n)) + "{x}");
    // The blank before b ends commands such as \quad, which 18 gives. The list mixes widths that
    // have short commands with ones written as \mspace, and includes zero and negative widths.
    for (std::int32_t mu : {-3, 0, 3, 4, 5, 18, 36, 7, -7}) formula("a" + tex_space_for_mu(mu) + " b");
    // Covers the characters that are special to TeX, which must be escaped inside \text.
    formula(html_tex("<mtext>#$%&_{}~^\\a</mtext><ms>q</ms>"));
    // These spacing accents are text accents in LaTeX, so in math mode they have to come out as
    // commands such as \tilde{}.
    formula(html_tex("<mi>a</mi><mo>~</mo><mo>^</mo><mn>\u00A8\u00AF\u00B4\u02C6\u02C7\u02D8\u02D9\u02DA\u02DC</mn>"));

    // The cancel package supplies the strike commands; \boxed, \genfrac and \text come from
    // amsmath.
    const std::string document = "\\documentclass{article}\n\\usepackage{amsmath,amssymb,mathtools,cancel}\n"
                                 "\\begin{document}\n" + body + "\\end{document}\n";
    // An empty string means that the document compiled.
    const std::string failure = pdflatex_run::pdflatex_failure("mathml", document);
    EXPECT_EQ(failure, "") << "see the log";
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(MathmlLimits, DepthCapReadsDeeperElementsAsText) {
    // A fraction at the cap keeps its structure; one level deeper it gives its text.
    auto nested = [](std::size_t wrappers) {
        const std::string xml = "<math>" + repeat("<msqrt>", wrappers) + "<mfrac><mi>a</mi><mi>b_</mi></mfrac>" +
                                repeat("</msqrt>", wrappers) + "</math>";
        // The parser's own depth limit is set above the converter's. Otherwise the deepest input
        // would be refused as XML before the converter's cap was reached.
        const std::optional<XmlDomElement> root = parse_xml_dom(xml, kMathmlMaxDepth + 8);
        // This text matches neither expected result, so a failed parse cannot pass unnoticed.
        return root ? mathml_children_to_tex(*root) : std::string("no tree");
    };
    // With one wrapper fewer than the cap, the fraction is itself the element at the cap, counting
    // from the child of math.
    EXPECT_EQ(nested(kMathmlMaxDepth - 1),
              repeat("\\sqrt{", kMathmlMaxDepth - 1) + "\\frac{a}{b\\_}" + repeat("}", kMathmlMaxDepth - 1));
    // One more wrapper puts the fraction past the cap. Its letters are joined without structure,
    // but the underscore is still escaped, so the fallback text remains valid TeX.
    EXPECT_EQ(nested(kMathmlMaxDepth), repeat("\\sqrt{", kMathmlMaxDepth) + "ab\\_" + repeat("}", kMathmlMaxDepth));
}

TEST(MathmlLimits, PaddingIsBounded) {
    // One row of 1000 cells over empty rows: padding may add the table's 1000 cells plus the cap,
    // which fills exactly 1001 empty rows; a further empty row stays empty.
    const std::size_t wide = 1000;
    // Whole-number division gives the count of rows that can be filled completely: a cap of
    // 1,000,000 would give (1000 + 1,000,000) / 1000 = 1001.
    const std::size_t fillable = (wide + kMathmlMaxPaddingCells) / wide;
    auto ampersands = [&](std::size_t empty_rows) {
        // The cells are empty, so the ampersands in the result are column separators and nothing
        // else.
        const std::string tex = html_tex("<mtable><mtr>" + repeat("<mtd></mtd>", wide) + "</mtr>" +
                                         repeat("<mtr></mtr>", empty_rows) + "</mtable>");
        return static_cast<std::size_t>(std::count(tex.begin(), tex.end(), '&'));
    };
    // A full row of 1000 cells has 999 separators, and the first row counts besides the filled
    // ones: 1002 * 999 = 1,000,998.
    EXPECT_EQ(ampersands(fillable), (1 + fillable) * (wide - 1));
    // One more empty row adds no separator, so a row that no longer fits is left alone rather than
    // filled in part.
    EXPECT_EQ(ampersands(fillable + 1), (1 + fillable) * (wide - 1));
    // A narrow table is padded in full.
    EXPECT_EQ(html_tex("<mtable><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi></mtd></mtr><mtr></mtr></mtable>"),
              "\\begin{matrix}\na & b \\\\\n & \n\\end{matrix}");
}

TEST(MathmlLimits, LinearWork) {
    auto table = [](std::size_t rows) {
        return "<mtable>" + repeat("<mtr><mtd><mi>x</mi></mtd><mtd><mn>1</mn></mtd></mtr>", rows) + "</mtable>";
    };
    // Both inputs are built before the measured calls, so the cost of building them is not
    // counted. The large table has four times the rows; quadratic work would grow about sixteen
    // times.
    const std::string small = table(25'000);
    const std::string large = table(100'000);
    EXPECT_TRUE(grows_linearly(steps_of([&] { html_tex(small); }), steps_of([&] { html_tex(large); })));
    // Nested over-scripts read at most a few nodes of each script for the accent test.
    auto overs = [](std::size_t n) {
        // The nesting is in the script, not the base: each mover has x as its base and the next
        // mover as its script, and the innermost script is the caret.
        return repeat("<mover><mi>x</mi>", n) + "<mo>^</mo>" + repeat("</mover>", n);
    };
    // From the inside out, x under ^ becomes \hat{x}. The next script is more than a caret, so it
    // is no accent and goes into \overset, and so does the one after it.
    EXPECT_EQ(html_tex(overs(3)), "\\overset{\\overset{\\hat{x}}{x}}{x}");
    const std::string big = html_tex(overs(400));
    // At 400 levels only the innermost accent is looked for; finding it shows that the deepest
    // mover was still converted as structure and not flattened to its text.
    EXPECT_NE(big.find("\\hat{x}"), std::string::npos);
}

}  // namespace
}  // namespace varne
