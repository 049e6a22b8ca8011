// Office Math rendering of formulas: runs and their properties, n-ary operators, sized delimiter
// pairs, scripts and limits, constructs by node kind, the element builders and the failures that
// make a whole formula absent.
#include <gtest/gtest.h>

#include <string>

#include "tests/varne-math/math_dump.h"

#include "varne-math/math_renderers.h"

namespace varne {
namespace {

std::string omml(std::string_view tex, bool display = false) {
    // A formula that cannot be rendered reads as "none", which no expected string equals, so it
    // shows up as a plain mismatch.
    return render_math_omml(tex, display).value_or("none");
}

// The inside of m:oMath for an inline formula.
std::string body(std::string_view tex) {
    std::string out = omml(tex);
    const std::string open = "<m:oMath>";
    // Output that does not start with the plain opening tag is returned whole: "none", the
    // self-closed form of an empty formula or a display paragraph. The mismatch then shows what
    // was really produced.
    if (out.rfind(open, 0) != 0) return out;
    // The closing tag is one character longer than the opening one because of its slash. For "x"
    // the output has 42 characters, and 42 - 9 - 9 - 1 leaves the 23 of the run.
    return out.substr(open.size(), out.size() - open.size() - open.size() - 1);
}

// Upright style. Operators, function names and capital Greek letters carry it, while a plain
// variable has no run properties at all.
const std::string kP = "<m:rPr><m:sty m:val=\"p\" /></m:rPr>";
// The text is inserted as given, so a caller has to pass it already escaped, as the aligned row
// does with "&amp;".
std::string run(const std::string& t) { return "<m:r><m:t>" + t + "</m:t></m:r>"; }
std::string up(const std::string& t) { return "<m:r>" + kP + "<m:t>" + t + "</m:t></m:r>"; }
// A zero-width space fills a slot that would otherwise be empty, such as the numerator of
// \frac{}{b} or the missing operand of a sum.
const std::string kFill = run("\u200B");

TEST(OmmlTest, EntryAndRuns) {
    EXPECT_EQ(omml("x"), "<m:oMath><m:r><m:t>x</m:t></m:r></m:oMath>");
    // Display mode wraps the same m:oMath in a centred paragraph; the formula inside does not
    // change.
    EXPECT_EQ(omml("x", true),
              "<m:oMathPara><m:oMathParaPr><m:jc m:val=\"center\" /></m:oMathParaPr><m:oMath><m:r><m:t>x</m:t></m:r>"
              "</m:oMath></m:oMathPara>");
    // An empty formula still renders, to an empty element; that is a different result from an
    // absent one.
    EXPECT_EQ(omml(""), "<m:oMath />");
    EXPECT_EQ(body("a-b"), run("a") + up("\u2212") + run("b"));
    EXPECT_EQ(body("\\Gamma\\gamma"), up("\u0393") + run("\u03B3"));
    // One font command gives two runs, since the letter takes bold-italic and the digit takes
    // bold. The characters stay plain x and 2; the style lives in the properties, unlike in
    // MathML, where the characters are replaced.
    EXPECT_EQ(body("\\mathbf{x2}"), "<m:r><m:rPr><m:sty m:val=\"bi\" /></m:rPr><m:t>x</m:t></m:r>"
                                    "<m:r><m:rPr><m:sty m:val=\"b\" /></m:rPr><m:t>2</m:t></m:r>");
    EXPECT_EQ(body("\\mathbb{R}"), "<m:r><m:rPr><m:scr m:val=\"double-struck\" /><m:sty m:val=\"p\" /></m:rPr><m:t>R</m:t></m:r>");
    // \texttt adds m:nor, the mark for normal text that \text also carries, next to its script,
    // while \mathbb sets only the script.
    EXPECT_EQ(body("\\texttt{a}"),
              "<m:r><m:rPr><m:nor /><m:scr m:val=\"monospace\" /><m:sty m:val=\"p\" /></m:rPr><m:t>a</m:t></m:r>");
    EXPECT_EQ(body("\\text{if}"), "<m:r><m:rPr><m:nor /><m:sty m:val=\"p\" /></m:rPr><m:t>if</m:t></m:r>");
    // A space ignores the surrounding font and gets a run without properties.
    EXPECT_EQ(body("\\mathbf{\\quad}"), run("\u2001"));
    std::string serialized;
    // U+0001 is not allowed in XML 1.0 and is dropped from the run. The literal is split because a
    // hex escape takes as many hex digits as follow, so "\x01b" would be the single character
    // 0x1B.
    write_math_xml_element(omml_styled_run("a\x01" "b", OmmlRunStyle::Alphabetic, OmmlRunContext{}), serialized);
    EXPECT_EQ(serialized, run("ab"));
}

TEST(OmmlTest, Constructs) {
    struct Case {
        const char* tex;
        // A std::string, because the expected text is put together from run(), up() and kFill when
        // the test runs.
        std::string expected;
    };
    // Constructs with their own fences become m:d: \binom wraps a fraction without a bar, and
    // cases leaves its end character empty. A \middle| sets the separator and splits the content,
    // so "a \middle| " gives two m:e, the second one filled. In aligned, the column boundary turns
    // into an ampersand run inside m:eqArr. A strike hides all four sides of a border box and
    // leaves only the diagonals. An over-and-under arrow nests limUpp inside limLow, and := is
    // boxed so that it acts as one operator.
    const Case cases[] = {
        {"\\frac{a}{b}", "<m:f><m:fPr><m:type m:val=\"bar\" /></m:fPr><m:num>" + run("a") + "</m:num><m:den>" + run("b") +
                             "</m:den></m:f>"},
        {"\\frac{}{b}", "<m:f><m:fPr><m:type m:val=\"bar\" /></m:fPr><m:num>" + kFill + "</m:num><m:den>" + run("b") +
                            "</m:den></m:f>"},
        {"\\binom{n}{k}", "<m:d><m:dPr><m:begChr m:val=\"(\" /><m:sepChr m:val=\"\" /><m:endChr m:val=\")\" /><m:grow />"
                          "</m:dPr><m:e><m:f><m:fPr><m:type m:val=\"noBar\" /></m:fPr><m:num>" + run("n") +
                          "</m:num><m:den>" + run("k") + "</m:den></m:f></m:e></m:d>"},
        {"\\sqrt{x}", "<m:rad><m:radPr><m:degHide m:val=\"on\" /></m:radPr><m:deg /><m:e>" + run("x") + "</m:e></m:rad>"},
        {"\\sqrt[3]{x}", "<m:rad><m:deg>" + run("3") + "</m:deg><m:e>" + run("x") + "</m:e></m:rad>"},
        {"\\hat{x}", "<m:acc><m:accPr><m:chr m:val=\"\u0302\" /></m:accPr><m:e>" + run("x") + "</m:e></m:acc>"},
        {"\\underline{x}", "<m:bar><m:barPr><m:pos m:val=\"bot\" /></m:barPr><m:e>" + run("x") + "</m:e></m:bar>"},
        {"\\left( a \\middle| \\right)",
         "<m:d><m:dPr><m:begChr m:val=\"(\" /><m:sepChr m:val=\"|\" /><m:endChr m:val=\")\" /><m:grow /></m:dPr><m:e>" +
             run("a") + "</m:e><m:e>" + kFill + "</m:e></m:d>"},
        {"\\begin{cases} a & b \\end{cases}",
         "<m:d><m:dPr><m:begChr m:val=\"{\" /><m:sepChr m:val=\"\" /><m:endChr m:val=\"\" /><m:grow /></m:dPr><m:e>"
         "<m:m><m:mPr><m:baseJc m:val=\"center\" /><m:plcHide m:val=\"on\" /><m:mcs>"
         "<m:mc><m:mcPr><m:mcJc m:val=\"left\" /><m:count m:val=\"1\" /></m:mcPr></m:mc>"
         "<m:mc><m:mcPr><m:mcJc m:val=\"left\" /><m:count m:val=\"1\" /></m:mcPr></m:mc></m:mcs></m:mPr>"
         "<m:mr><m:e>" + run("a") + "</m:e><m:e>" + run("b") + "</m:e></m:mr></m:m></m:e></m:d>"},
        {"\\begin{aligned} a &= b \\end{aligned}", "<m:eqArr><m:e>" + run("a") + run("&amp;") + up("=") + run("b") + "</m:e></m:eqArr>"},
        {"x \\bmod y", run("x") + run("\u2005") + up("mod") + run("\u2005") + run("y")},
        {"\\pmod{n}", run("\u2005") + up("(") + up("mod") + run("\u2005") + run("n") + up(")")},
        {"\\not=", up("\u2260")},
        {"\\xrightarrow[u]{o}", "<m:limLow><m:e><m:limUpp><m:e>" + up("\u2192") + "</m:e><m:lim>" + run("o") +
                                    "</m:lim></m:limUpp></m:e><m:lim>" + run("u") + "</m:lim></m:limLow>"},
        {"\\overbrace{x}", "<m:groupChr><m:groupChrPr><m:chr m:val=\"\u23DE\" /><m:pos m:val=\"top\" /><m:vertJc m:val=\"bot\" />"
                           "</m:groupChrPr><m:e>" + run("x") + "</m:e></m:groupChr>"},
        {"\\cancel{}", "<m:borderBox><m:borderBoxPr><m:hideTop m:val=\"1\" /><m:hideBot m:val=\"1\" /><m:hideLeft m:val=\"1\" />"
                       "<m:hideRight m:val=\"1\" /><m:strikeBLTR m:val=\"1\" /></m:borderBoxPr><m:e>" + kFill + "</m:e></m:borderBox>"},
        {"\\xcancel{x}", "<m:borderBox><m:borderBoxPr><m:hideTop m:val=\"1\" /><m:hideBot m:val=\"1\" /><m:hideLeft m:val=\"1\" />"
                         "<m:hideRight m:val=\"1\" /><m:strikeBLTR m:val=\"1\" /><m:strikeTLBR m:val=\"1\" /></m:borderBoxPr><m:e>" +
                             run("x") + "</m:e></m:borderBox>"},
        {"a:=b", run("a") + "<m:box><m:boxPr><m:opEmu m:val=\"on\" /></m:boxPr><m:e>" + up(":=") + "</m:e></m:box>" + run("b")},
    };
    for (const Case& c : cases) EXPECT_EQ(body(c.tex), c.expected) << c.tex;
}

TEST(OmmlTest, NaryOperatorsDelimiterPairsAndScripts) {
    // Both expectations below share this start; the limits are set to undOvr although the formulas
    // are inline.
    const std::string nary_sum = "<m:nary><m:naryPr><m:chr m:val=\"\u2211\" /><m:limLoc m:val=\"undOvr\" />";
    // The operator takes the node after it as its operand, here x_i with its own subscript. The
    // missing upper limit is hidden by supHide, yet m:sup is still written with the filler.
    EXPECT_EQ(body("\\sum_{i} x_i"),
              nary_sum + "<m:subHide m:val=\"off\" /><m:supHide m:val=\"on\" /></m:naryPr><m:sub>" + run("i") +
                  "</m:sub><m:sup>" + kFill + "</m:sup><m:e><m:sSub><m:e>" + run("x") + "</m:e><m:sub>" + run("i") +
                  "</m:sub></m:sSub></m:e></m:nary>");
    EXPECT_EQ(body("\\sum_{i}"), nary_sum + "<m:subHide m:val=\"off\" /><m:supHide m:val=\"on\" /></m:naryPr><m:sub>" +
                                     run("i") + "</m:sub><m:sup>" + kFill + "</m:sup><m:e>" + kFill + "</m:e></m:nary>");
    // Without scripts the sum is just an upright run, and x stays outside as a separate one.
    EXPECT_EQ(body("\\sum x"), up("\u2211") + run("x"));
    // A left and a right sized delimiter are joined into one m:d.
    EXPECT_EQ(body("\\bigl( a \\bigr)"), "<m:d><m:dPr><m:begChr m:val=\"(\" /><m:sepChr m:val=\"\" /><m:endChr m:val=\")\" />"
                                         "<m:grow /></m:dPr><m:e>" + run("a") + "</m:e></m:d>");
    // With no partner the sized delimiter falls back to an upright run, and the rest of the
    // formula still renders.
    EXPECT_EQ(body("\\bigl( a"), up("(") + run("a"));
    // \big gives no side, unlike \bigl and \bigr, so two of them do not form a pair.
    EXPECT_EQ(body("\\big| a \\big|"), up("|") + run("a") + up("|"));
    EXPECT_EQ(body("\\bigr)"), up(")"));
    // The second script level hangs on a filler base after the first one, rather than wrapping it
    // as the MathML output does.
    EXPECT_EQ(body("x_a^b_c^d"), "<m:sSubSup><m:e>" + run("x") + "</m:e><m:sub>" + run("a") + "</m:sub><m:sup>" + run("b") +
                                     "</m:sup></m:sSubSup><m:sSubSup><m:e>" + kFill + "</m:e><m:sub>" + run("c") +
                                     "</m:sub><m:sup>" + run("d") + "</m:sup></m:sSubSup>");
    // Display mode sets the subscript below lim, while the inline form that follows uses an
    // ordinary subscript.
    EXPECT_EQ(omml("\\lim_{n}", true).find("<m:limLow><m:e>" + up("lim") + "</m:e><m:lim>" + run("n") + "</m:lim></m:limLow>") !=
                  std::string::npos,
              true);
    EXPECT_EQ(body("\\lim_{n}"), "<m:sSub><m:e>" + up("lim") + "</m:e><m:sub>" + run("n") + "</m:sub></m:sSub>");
    // The script on the side of the brace becomes a limit; the subscript of \overbrace is an
    // ordinary m:sSub.
    EXPECT_NE(body("\\overbrace{x}^{a}").find("<m:limUpp><m:e><m:groupChr>"), std::string::npos);
    EXPECT_NE(body("\\overbrace{x}_{a}").find("<m:sSub><m:e><m:groupChr>"), std::string::npos);
}

// One part that cannot be expressed makes the whole formula absent, so a caller does not receive a
// partial result. The parser itself refuses \not\mid, but \foo does parse: MathML writes it as an
// identifier and only Office Math gives up on it.
TEST(OmmlTest, UnrenderableFormulasAreAbsent) {
    for (const char* tex : {"\\phantom{x}", "\\foo", "\\not\\mid", "\\operatorname{a$x$}", "\\overparen{x}"}) {
        EXPECT_FALSE(render_math_omml(tex, false)) << tex;
    }
}

TEST(OmmlTest, DepthBoundFailsTheList) {
    MathList nodes = test::nested_groups(300);
    // Depth beyond the bound fails the whole conversion, where MathML leaves out only the deep
    // part.
    EXPECT_FALSE(convert_math_list_omml(nodes, OmmlRunContext{}, 0, false));
    MathList flat;
    flat.emplace_back(MathNodeKind::Char{'x'});
    // The bound is inclusive: a list at exactly kMathRenderMaxDepth converts, and one level more
    // fails.
    EXPECT_TRUE(convert_math_list_omml(flat, OmmlRunContext{}, kMathRenderMaxDepth, false));
    EXPECT_FALSE(convert_math_list_omml(flat, OmmlRunContext{}, kMathRenderMaxDepth + 1, false));
}

TEST(OmmlTest, Builders) {
    std::string out;
    // The builder writes exactly what it is given: empty delimiters stay as empty values, and the
    // empty content gives a bare m:e without the filler.
    write_math_xml_element(omml_delimiter("", "", {}), out);
    EXPECT_EQ(out, "<m:d><m:dPr><m:begChr m:val=\"\" /><m:sepChr m:val=\"\" /><m:endChr m:val=\"\" /><m:grow /></m:dPr><m:e />"
                   "</m:d>");
    out.clear();
    write_math_xml_element(*omml_strike_box(7, {}, OmmlRunContext{}, 0), out);
    // A value of 7 draws both diagonals, the pair that \xcancel produces.
    EXPECT_NE(out.find("<m:strikeBLTR m:val=\"1\" /><m:strikeTLBR m:val=\"1\" />"), std::string::npos);
    out.clear();
    // With false, the mathvariant="normal" seen on \text in the MathML tests is left out.
    write_math_xml_element(mathml_mtext("a", false), out);
    EXPECT_EQ(out, "<mtext>a</mtext>");
}

}  // namespace
}  // namespace varne
