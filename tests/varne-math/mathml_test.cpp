// MathML rendering of parsed formulas: leaves, scripts and limits, fences, tables, font variants,
// enclosures, the depth bound and well-formedness of the serialized elements.
#include <gtest/gtest.h>

#include <string>

#include "tests/varne-math/math_dump.h"

#include "varne-core/xml/xml_parser.h"
#include "varne-math/math_renderers.h"
#include "varne-math/tex_math_parser.h"

namespace varne {
namespace {

// Joins the elements in order and skips top-level nodes that hold anything else, so a bare text
// node would not show up in the compared string.
std::string serialize(const std::vector<MathXmlNode>& nodes) {
    std::string out;
    for (const MathXmlNode& node : nodes) {
        if (const auto* e = node.get_if<MathXmlElement>()) write_math_xml_element(*e, out);
    }
    return out;
}

std::string mathml(std::string_view tex, bool display = false) {
    const std::optional<MathList> nodes = parse_tex_math(tex);
    // A parse failure becomes an ordinary mismatch against the expected markup, and the empty
    // optional is not dereferenced.
    if (!nodes) return "unparsed";
    return serialize(render_math_mathml(*nodes, display, 0));
}

// One formula with its exact markup. The display flag decides where limits go: \sum_{i=1}^n gives
// munderover when it is true and msubsup when it is false, unless \limits or \nolimits in the
// source settles it.
struct Case {
    const char* tex;
    bool display;
    const char* expected;
};

TEST(MathmlTest, RendersFormulas) {
    // Font rows depend on the kind of character: under \mathbf the letter x becomes bold-italic
    // U+1D499, while the digit 2 becomes bold U+1D7D0. \mathit{h} maps to U+210E because Unicode
    // keeps the italic h outside the run of the other italic letters. Where no mapped character
    // exists, as for \mathcal{2}, the digit stays and only the attribute is set. The inner font
    // wins in \mathbb{\mathbf{x}}, and \text keeps its normal variant inside \mathbf. In tables, a
    // column beyond the array specification is centred, and aligned drops the padding between its
    // paired columns, also in a row that has one cell.
    const Case cases[] = {
        // leaves and characters
        {"a-b", false, "<mi>a</mi><mo>\u2212</mo><mi>b</mi>"},
        {"a.b", false, "<mi>a</mi><mi>.</mi><mi>b</mi>"},
        {"\\foo", false, "<mi>foo</mi>"},
        {"\\,", false, "<mspace width=\"0.167em\" />"},
        {"\\alpha\\le12", false, "<mi>\u03B1</mi><mo>\u2264</mo><mn>12</mn>"},
        {"\\sin x", false, "<mi>sin</mi><mi>x</mi>"},
        {"{}", false, "<mrow />"},
        {"\\label{x}", false, "<mrow />"},
        // scripts and limits
        {"\\sum_{i=1}^n", true,
         "<munderover><mo>\u2211</mo><mrow><mi>i</mi><mo>=</mo><mn>1</mn></mrow><mi>n</mi></munderover>"},
        {"\\sum_{i=1}^n", false,
         "<msubsup><mo>\u2211</mo><mrow><mi>i</mi><mo>=</mo><mn>1</mn></mrow><mi>n</mi></msubsup>"},
        {"\\sum\\nolimits_a", true, "<msub><mo>\u2211</mo><mi>a</mi></msub>"},
        {"\\int\\limits_a^b", false, "<munderover><mo>\u222B</mo><mi>a</mi><mi>b</mi></munderover>"},
        {"\\lim_{x}", true, "<munder><mi>lim</mi><mi>x</mi></munder>"},
        {"x_a^b_c", false, "<msub><msubsup><mi>x</mi><mi>a</mi><mi>b</mi></msubsup><mi>c</mi></msub>"},
        {"\\underbrace{a+b}_{n}^{2}", false,
         "<msup><munder><munder><mrow><mi>a</mi><mo>+</mo><mi>b</mi></mrow><mo accent=\"true\">\u23DF</mo></munder>"
         "<mi>n</mi></munder><mn>2</mn></msup>"},
        // fractions, roots, binomials with their own fences
        {"\\tfrac{1}{2}", false, "<mfrac><mn>1</mn><mn>2</mn></mfrac>"},
        {"\\frac{1}{2}", false, "<mfrac><mn>1</mn><mn>2</mn></mfrac>"},
        {"\\sqrt[3]{x}", false, "<mroot><mi>x</mi><mn>3</mn></mroot>"},
        {"\\binom{n}{k}", false,
         "<mrow><mo stretchy=\"true\" form=\"prefix\">(</mo><mfrac linethickness=\"0\"><mi>n</mi><mi>k</mi></mfrac>"
         "<mo stretchy=\"true\" form=\"postfix\">)</mo></mrow>"},
        {"{a \\brack b}", false,
         "<mrow><mo stretchy=\"true\" form=\"prefix\">[</mo><mfrac linethickness=\"0\"><mi>a</mi><mi>b</mi></mfrac>"
         "<mo stretchy=\"true\" form=\"postfix\">]</mo></mrow>"},
        {"{a \\brace b}", false,
         "<mrow><mo stretchy=\"true\" form=\"prefix\">{</mo><mfrac linethickness=\"0\"><mi>a</mi><mi>b</mi></mfrac>"
         "<mo stretchy=\"true\" form=\"postfix\">}</mo></mrow>"},
        // accents, each with its own mark, under ones below
        {"\\hat{x}", false, "<mover accent=\"true\"><mi>x</mi><mo accent=\"true\">\u0302</mo></mover>"},
        {"\\overline{x}", false, "<mover accent=\"true\"><mi>x</mi><mo accent=\"true\">\u203E</mo></mover>"},
        {"\\ddddot{x}", false, "<mover accent=\"true\"><mi>x</mi><mo accent=\"true\">\u20DC</mo></mover>"},
        {"\\overleftrightarrow{x}", false,
         "<mover accent=\"true\"><mi>x</mi><mo accent=\"true\">\u20E1</mo></mover>"},
        {"\\underleftarrow{x}", false, "<munder accentunder=\"true\"><mi>x</mi><mo>\u20EE</mo></munder>"},
        {"\\underline{x}", false, "<munder accentunder=\"true\"><mi>x</mi><mo>\u0332</mo></munder>"},
        // text, modulo, negation, fences, sized delimiters
        {"\\text{a$x$b}", false,
         "<mrow><mtext mathvariant=\"normal\">a</mtext><mi>x</mi><mtext mathvariant=\"normal\">b</mtext></mrow>"},
        {"\\textit{}", false, "<mtext></mtext>"},
        {"\\pmod{n}", false,
         "<mrow><mspace width=\"0.222em\" /><mo stretchy=\"true\" form=\"prefix\">(</mo><mrow>"
         "<mi mathvariant=\"normal\">mod</mi><mo>\u2061</mo></mrow><mspace width=\"0.222em\" /><mi>n</mi>"
         "<mo stretchy=\"true\" form=\"postfix\">)</mo></mrow>"},
        {"\\pod{n}", false,
         "<mrow><mspace width=\"0.222em\" /><mo stretchy=\"true\" form=\"prefix\">(</mo><mi>n</mi>"
         "<mo stretchy=\"true\" form=\"postfix\">)</mo></mrow>"},
        {"\\not=", false, "<mo>\u2260</mo>"},
        {"\\not<", false, "<mo>\u226E</mo>"},
        {"\\left( x \\right.", false, "<mrow><mo stretchy=\"true\" form=\"prefix\">(</mo><mi>x</mi></mrow>"},
        {"\\Big(", false, "<mo minsize=\"180%\" maxsize=\"180%\" stretchy=\"true\" form=\"prefix\">(</mo>"},
        // tables
        {"\\begin{pmatrix}a&b\\end{pmatrix}", false,
         "<mrow><mo stretchy=\"true\" form=\"prefix\">(</mo><mtable><mtr>"
         "<mtd columnalign=\"center\" style=\"text-align: center\"><mi>a</mi></mtd>"
         "<mtd columnalign=\"center\" style=\"text-align: center\"><mi>b</mi></mtd></mtr></mtable>"
         "<mo stretchy=\"true\" form=\"postfix\">)</mo></mrow>"},
        {"\\begin{aligned}a&=b\\\\c\\end{aligned}", false,
         "<mtable><mtr><mtd columnalign=\"right\" style=\"text-align: right; padding-right: 0\"><mi>a</mi></mtd>"
         "<mtd columnalign=\"left\" style=\"text-align: left; padding-left: 0\"><mo>=</mo><mi>b</mi></mtd></mtr>"
         "<mtr><mtd columnalign=\"right\" style=\"text-align: right; padding-right: 0\"><mi>c</mi></mtd></mtr></mtable>"},
        {"\\begin{aligned}a\\end{aligned}", false,
         "<mtable><mtr><mtd columnalign=\"right\" style=\"text-align: right\"><mi>a</mi></mtd></mtr></mtable>"},
        {"\\begin{array}{lr}a&b&c\\end{array}", false,
         "<mtable><mtr><mtd columnalign=\"left\" style=\"text-align: left\"><mi>a</mi></mtd>"
         "<mtd columnalign=\"right\" style=\"text-align: right\"><mi>b</mi></mtd>"
         "<mtd columnalign=\"center\" style=\"text-align: center\"><mi>c</mi></mtd></mtr></mtable>"},
        {"\\begin{cases}1\\end{cases}", false,
         "<mrow><mo stretchy=\"true\" form=\"prefix\">{</mo><mtable><mtr>"
         "<mtd columnalign=\"left\" style=\"text-align: left\"><mn>1</mn></mtd></mtr></mtable></mrow>"},
        {"\\substack{a+b\\\\}", false,
         "<mtable><mtr><mtd columnalign=\"center\" style=\"text-align: center\"><mrow><mi>a</mi><mo>+</mo><mi>b</mi>"
         "</mrow></mtd></mtr><mtr><mtd columnalign=\"center\" style=\"text-align: center\"><mrow /></mtd></mtr></mtable>"},
        // font variants and enclosures
        {"\\mathbb{R1}", false,
         "<mrow><mi mathvariant=\"double-struck\">\u211D</mi><mn mathvariant=\"double-struck\">\U0001D7D9</mn></mrow>"},
        {"\\mathbf{x2\\alpha}", false,
         "<mrow><mi mathvariant=\"bold-italic\">\U0001D499</mi><mn mathvariant=\"bold\">\U0001D7D0</mn>"
         "<mi mathvariant=\"bold\">\U0001D6C2</mi></mrow>"},
        {"\\mathit{h}", false, "<mi mathvariant=\"italic\">\u210E</mi>"},
        {"\\mathit{\\alpha}", false, "<mi>\u03B1</mi>"},
        {"\\mathrm{\\sin}", false, "<mi mathvariant=\"normal\">sin</mi>"},
        {"\\mathcal{2}", false, "<mn mathvariant=\"script\">2</mn>"},
        {"\\mathbb{\\mathbf{x}}", false, "<mi mathvariant=\"bold-italic\">\U0001D499</mi>"},
        {"\\mathbf{\\text{x}}", false, "<mtext mathvariant=\"normal\">x</mtext>"},
        {"\\boxed{x}", false, "<menclose notation=\"box\"><mi>x</mi></menclose>"},
        {"\\boldsymbol{x}", false, "<mi>x</mi>"},
        {"\\xrightarrow[u]{o}", false, "<munderover><mo>\u2192</mo><mi>u</mi><mi>o</mi></munderover>"},
    };
    // Uses EXPECT and prints the source, so one run reports each failing formula by its TeX text.
    for (const Case& c : cases) EXPECT_EQ(mathml(c.tex, c.display), c.expected) << c.tex;
}

TEST(MathmlTest, MixedLeafUnderBoldStaysUnchanged) {
    // Built by hand, because the renderer should receive one leaf that mixes a letter with a
    // digit.
    MathList nodes;
    MathNodeKind::FontStyle font{"mathbf", {}};
    font.body.emplace_back(MathNodeKind::Command{"x2"});  // an unknown command: mi "x2"
    nodes.emplace_back(std::move(font));
    // Under \mathbf a letter maps to bold-italic and a digit to bold, so no single mathvariant
    // fits "x2"; the leaf keeps its characters and gets no attribute.
    EXPECT_EQ(serialize(render_math_mathml(nodes, false, 0)), "<mi>x2</mi>");
}

TEST(MathmlTest, ListsBeyondTheDepthBoundRenderAsNothing) {
    // Nested deep enough to pass the renderer's bound, so the innermost lists are reached only
    // after rendering has been cut off.
    MathList nodes = test::nested_groups(300);
    const std::string out = serialize(render_math_mathml(nodes, false, 0));
    // An identifier below the bound disappears together with its list, while the outer levels are
    // still written. This differs from the Office Math renderer, which gives up the whole formula.
    EXPECT_EQ(out.find("<mi>"), std::string::npos);
    // The list that was cut off has no nodes, and its parent writes it as an empty mrow, so the
    // markup stays balanced.
    EXPECT_NE(out.find("<mrow />"), std::string::npos);
    // Starting one past the bound returns an empty vector directly, without even the mrow that a
    // parent would add.
    EXPECT_TRUE(render_math_mathml(nodes, false, kMathRenderMaxDepth + 1).empty());
}

// The exact strings above cannot show that markup characters from the source are escaped in
// general. These formulas put <, >, & and quotes into operators, text and operator names, and add
// fences, tables and accents, then ask a real XML parser to accept the result.
TEST(MathmlTest, OutputIsWellFormed) {
    const char* formulas[] = {
        "a<b>c&d", "\\text{<&>\"}", "\\operatorname{x<y}", "\\left\\langle x \\middle| y \\right\\rangle",
        "\\begin{bmatrix}1&2\\\\3&4\\end{bmatrix}", "\\frac{\\sqrt{x}}{\\hat{y}_i^2}", "\\mathfrak{Ab}",
        "\\overbrace{x}^{\\text{n}}", "\\cancel{x}\\xcancel{y}", "\\bigl( \\sum_i \\bigr)",
    };
    for (const char* tex : formulas) {
        const std::optional<MathList> nodes = parse_tex_math(tex);
        // Has to be an ASSERT, since the optional is dereferenced just below.
        ASSERT_TRUE(nodes) << tex;
        // A formula can render to several sibling elements, as a<b>c&d does, and an XML document
        // needs exactly one root, so the output is wrapped in a math element that also sets the
        // default namespace.
        std::string doc = "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">";
        // Display mode is on here, so \sum_i and the scripts of the braces are parsed back with
        // their limits placed above and below.
        doc += serialize(render_math_mathml(*nodes, true, 0));
        doc += "</math>";
        // Only success is checked, not the resulting tree; the whole document is printed because a
        // parse failure alone does not show which element broke it.
        EXPECT_TRUE(parse_xml_dom(doc, 1000).has_value()) << tex << "\n" << doc;
    }
}

}  // namespace
}  // namespace varne
