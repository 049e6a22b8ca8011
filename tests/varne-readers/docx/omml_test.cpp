// Office Math to TeX: one row per structure rule, the character and delimiter tables, and the
// escaping of run text.
#include <gtest/gtest.h>

#include <string>

#include "varne-core/xml/xml_parser.h"
#include "varne-readers/docx/omml.h"

namespace varne {
namespace {

// Puts the content inside a math root whose namespace names are only "m" and "w", so the expected
// results cannot depend on the real Office namespace names. A failed parse is recorded and gives
// an empty string.
std::string tex(const std::string& content) {
    const std::string xml = "<m:oMath xmlns:m=\"m\" xmlns:w=\"w\">" + content + "</m:oMath>";
    std::optional<XmlDomElement> root = parse_xml_dom(xml, kOfficeXmlMaxDepth);
    EXPECT_TRUE(root.has_value());
    return root ? omml_math_to_tex(*root) : std::string();
}

// The text goes into the XML unescaped, so a row that wants an ampersand has to write it as &amp;
// itself.
std::string r(const std::string& text) { return "<m:r><m:t>" + text + "</m:t></m:r>"; }
std::string e(const std::string& inner) { return "<m:e>" + inner + "</m:e>"; }

// One table row. The omml field holds only the content of the math root, since tex() adds the
// root, and the expected text must match to the last blank.
struct Case {
    const char* name;
    std::string omml;
    std::string tex;
};

// Blanks in the expected text matter. TeX reads letters after a command as part of its name, so
// "\sin x" needs the blank, and "\to \infty " keeps one after each command even before a closing
// brace.
TEST(Omml, Structures) {
    // Several rows fix what happens when a property or part is missing: an accent becomes
    // \widehat, a bar goes below, a group gets an under brace, an n-ary operator is an integral
    // and a delimiter pair is round. Empty limits of an integral are left out, yet a superscript
    // without its sup part still writes x^{}. Parentheses stay plain around x but grow with \left
    // and \right around a fraction or several parts. A fraction typed "lin" is still written with
    // \frac.
    const Case cases[] = {
        {"superscript", "<m:sSup>" + e(r("x")) + "<m:sup>" + r("2") + "</m:sup></m:sSup>", "x^{2}"},
        {"superscript without sup", "<m:sSup>" + e(r("x")) + "</m:sSup>", "x^{}"},
        {"subscript", "<m:sSub>" + e(r("a")) + "<m:sub>" + r("i") + "</m:sub></m:sSub>", "a_{i}"},
        {"sub and sup", "<m:sSubSup>" + e(r("a")) + "<m:sub>" + r("i") + "</m:sub><m:sup>" + r("2") + "</m:sup></m:sSubSup>",
         "a_{i}^{2}"},
        {"prescripts", "<m:sPre><m:sub>" + r("1") + "</m:sub><m:sup>" + r("2") + "</m:sup>" + e(r("X")) + "</m:sPre>",
         "{}_{1}^{2}X"},
        {"fraction", "<m:f><m:fPr><m:type m:val=\"lin\"/></m:fPr><m:num>" + r("a") + "</m:num><m:den>" + r("b") +
                         "</m:den></m:f>",
         "\\frac{a}{b}"},
        {"square root", "<m:rad><m:deg/>" + e(r("x")) + "</m:rad>", "\\sqrt{x}"},
        {"root without degree", "<m:rad>" + e(r("x")) + "</m:rad>", "\\sqrt{x}"},
        {"cube root", "<m:rad><m:deg>" + r("3") + "</m:deg>" + e(r("x")) + "</m:rad>", "\\sqrt[3]{x}"},
        {"accent default", "<m:acc>" + e(r("x")) + "</m:acc>", "\\widehat{x}"},
        {"accent dot", "<m:acc><m:accPr><m:chr m:val=\"\xCC\x87\"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\dot{x}"},
        {"accent bar", "<m:acc><m:accPr><m:chr m:val=\"\xC2\xAF\"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\bar{x}"},
        {"accent vector", "<m:acc><m:accPr><m:chr m:val=\"\xE2\x83\x97\"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\vec{x}"},
        {"accent circumflex", "<m:acc><m:accPr><m:chr m:val=\"\xCC\x82\"/></m:accPr>" + e(r("x")) + "</m:acc>",
         "\\widehat{x}"},
        {"bar top", "<m:bar><m:barPr><m:pos m:val=\"top\"/></m:barPr>" + e(r("x")) + "</m:bar>", "\\overline{x}"},
        {"bar default", "<m:bar>" + e(r("x")) + "</m:bar>", "\\underline{x}"},
        {"group default", "<m:groupChr>" + e(r("x")) + "</m:groupChr>", "\\underbrace{x}"},
        {"group under", "<m:groupChr><m:groupChrPr><m:chr m:val=\"\xE2\x8F\x9F\"/></m:groupChrPr>" + e(r("x")) + "</m:groupChr>",
         "\\underbrace{x}"},
        {"group over", "<m:groupChr><m:groupChrPr><m:chr m:val=\"\xE2\x8F\x9E\"/></m:groupChrPr>" + e(r("x")) + "</m:groupChr>",
         "\\overbrace{x}"},
        {"lower limit", "<m:limLow>" + e(r("x")) + "<m:lim>" + r("0") + "</m:lim></m:limLow>", "x_{0}"},
        {"upper limit", "<m:limUpp>" + e(r("x")) + "<m:lim>" + r("0") + "</m:lim></m:limUpp>", "x^{0}"},
        {"function sin", "<m:func><m:fName>" + r("sin") + "</m:fName>" + e(r("x")) + "</m:func>", "\\sin x"},
        {"function f", "<m:func><m:fName>" + r("f") + "</m:fName>" + e(r("x")) + "</m:func>", "f x"},
        {"function name trimmed", "<m:func><m:fName>" + r(" log ") + "</m:fName>" + e(r("x")) + "</m:func>", "\\log x"},
        // Word writes lim below n -> infinity as a lower limit inside the function name.
        {"limit in function name",
         "<m:func><m:fName><m:limLow>" + e(r("lim")) + "<m:lim>" + r("n\xE2\x86\x92\xE2\x88\x9E") +
             "</m:lim></m:limLow></m:fName>" + e(r("a")) + "</m:func>",
         "\\lim_{n\\to \\infty } a"},
        {"sum", "<m:nary><m:naryPr><m:chr m:val=\"\xE2\x88\x91\"/></m:naryPr><m:sub>" + r("i=1") + "</m:sub><m:sup>" +
                    r("n") + "</m:sup>" + e(r("i")) + "</m:nary>",
         "\\sum_{i=1}^{n}i"},
        {"integral default", "<m:nary><m:sub/><m:sup/>" + e(r("x")) + "</m:nary>", "\\int x"},
        {"integral sign", "<m:nary><m:naryPr><m:chr m:val=\"\xE2\x88\xAB\"/></m:naryPr>" + e(r("x")) + "</m:nary>", "\\int x"},
        {"contour integral", "<m:nary><m:naryPr><m:chr m:val=\"\xE2\x88\xAE\"/></m:naryPr>" + e(r("x")) + "</m:nary>",
         "\\oint x"},
        {"parentheses", "<m:d>" + e(r("x")) + "</m:d>", "(x)"},
        {"parentheses around fraction", "<m:d>" + e("<m:f><m:num>" + r("a") + "</m:num><m:den>" + r("b") + "</m:den></m:f>") + "</m:d>",
         "\\left( \\frac{a}{b} \\right)"},
        {"two parts", "<m:d>" + e(r("a")) + e(r("b")) + "</m:d>", "\\left( a \\middle| b \\right)"},
        {"separator", "<m:d><m:dPr><m:sepChr m:val=\",\"/></m:dPr>" + e(r("a")) + e(r("b")) + "</m:d>",
         "\\left( a,b \\right)"},
        {"brackets", "<m:d><m:dPr><m:begChr m:val=\"[\"/><m:endChr m:val=\"]\"/></m:dPr>" + e(r("x")) + "</m:d>",
         "\\lbrack x\\rbrack"},
        {"empty begin", "<m:d><m:dPr><m:begChr m:val=\"\"/></m:dPr>" + e(r("x")) + "</m:d>", "\\left. x \\right)"},
        {"braces", "<m:d><m:dPr><m:begChr m:val=\"{\"/><m:endChr m:val=\"}\"/></m:dPr>" + e(r("x")) + "</m:d>",
         "\\left\\{ x \\right\\}"},
        {"angles", "<m:d><m:dPr><m:begChr m:val=\"\xE2\x9F\xA8\"/><m:endChr m:val=\"\xE2\x9F\xA9\"/></m:dPr>" + e(r("x")) + "</m:d>",
         "\\left\\langle x \\right\\rangle"},
        // \left takes delimiters only: another character stays beside an invisible one.
        {"other delimiter", "<m:d><m:dPr><m:begChr m:val=\"%\"/></m:dPr>" + e(r("x")) + "</m:d>", "\\left. \\% x \\right)"},
        {"matrix", "<m:m><m:mPr/><m:mr>" + e(r("a")) + e(r("b")) + "</m:mr><m:mr>" + e(r("c")) + e(r("d")) + "</m:mr></m:m>",
         "\\begin{matrix}\na & b \\\\\nc & d\n\\end{matrix}"},
        {"equation array", "<m:eqArr>" + e(r("a")) + e(r("b")) + "</m:eqArr>", "\\begin{array}{r}\na \\\\\nb\n\\end{array}"},
        {"empty equation array", "<m:eqArr/>", "\\begin{array}{r}\n\n\\end{array}"},
        // A base that carries a script of its own is braced: TeX refuses a double script.
        {"script on a script", "<m:sSup>" + e("<m:sSup>" + e(r("x")) + "<m:sup>" + r("2") + "</m:sup></m:sSup>") + "<m:sup>" +
                                   r("3") + "</m:sup></m:sSup>",
         "{x^{2}}^{3}"},
        {"limit on a limit", "<m:limLow>" + e("<m:limLow>" + e(r("p")) + "<m:lim>" + r("a") + "</m:lim></m:limLow>") +
                                 "<m:lim>" + r("m") + "</m:lim></m:limLow>",
         "{p_{a}}_{m}"},
        {"escaped underscore is no script", "<m:sSub>" + e(r("a_b")) + "<m:sub>" + r("c") + "</m:sub></m:sSub>", "a\\_b_{c}"},
        {"phantom looked through", "<m:phant>" + e(r("x")) + "</m:phant>", "x"},
        {"word run by local name", "<w:r><w:t>y</w:t></w:r>", "y"},
    };
    // The rows are checked with EXPECT, so one mismatch does not hide the later ones, and the row
    // name in the message tells which rule broke.
    for (const Case& c : cases) EXPECT_EQ(tex(c.omml), c.tex) << c.name;
}

TEST(Omml, RunText) {
    // Some literals are split, as in "\xA4" "b", because a hex escape takes every hex digit that
    // follows: joined, the letter b would become part of the escape. Characters are written as
    // UTF-8 bytes, so a row may hold several in a single run. In the specials row, the caret
    // becomes \hat{}, the tilde \sim and the backslash \backslash, while the other four only gain
    // a backslash.
    const Case cases[] = {
        {"greek", r("\xCE\xB1\xCE\xB2"), "\\alpha \\beta "},
        {"iota from the symbol names", r("\xCE\xB9"), "\\iota "},
        {"floor and infinity", r("\xE2\x8C\x8Ax\xE2\x8C\x8B\xE2\x88\x9E\xE2\x81\xA2"), "\\lfloor x\\rfloor \\infty "},
        {"variant epsilon and phi", r("\xCE\xB5\xCF\x86"), "\\varepsilon \\varphi "},
        {"operators", r("a\xE2\x89\xA4" "b\xC3\x97" "c"), "a\\leq b\\times c"},
        // Office suites write the minus sign U+2212; TeX writes it, the asterisk operator and the
        // division slash in ASCII.
        {"minus, asterisk and slash", r("\xE2\x88\x92x\xE2\x88\x97y\xE2\x88\x95z"), "-x*y/z"},
        // Run text is the document's words: TeX's specials in it are escaped.
        {"braces escaped", r("a{b}"), "a\\{b\\}"},
        {"percent", r("50%"), "50\\%"},
        {"specials", r("#$&amp;_^~\\"), "\\#\\$\\&\\_\\hat{}\\sim \\backslash "},
        {"commands stay text", r("\\input{x}"), "\\backslash input\\{x\\}"},
        // Characters whose name LaTeX lacks read as a form it defines, or as they are.
        {"Greek capitals that look Latin", r("\xCE\x91\xCE\x92\xCE\x97\xCE\xA1\xCE\xA7"), "ABHPX"},
        {"omicron", r("\xCE\xBF"), "o"},
        {"negated subset", r("a\xE2\x8A\x84" "b"), "a\\not\\subset b"},
        {"colon equals", r("x\xE2\x89\x94" "1"), "x:=1"},
        {"differential d", r("\xE2\x85\x86x"), "dx"},
        {"no defined form", r("\xE2\x99\xA5\xE2\x9F\xA6"), "\xE2\x99\xA5\xE2\x9F\xA6"},
    };
    // The runs sit directly under the math root, so a mismatch here points to the character
    // conversion and not to a structure rule.
    for (const Case& c : cases) EXPECT_EQ(tex(c.omml), c.tex) << c.name;
}

TEST(Omml, DelimiterCommands) {
    // An empty delimiter becomes the dot, which TeX needs because \left and \right must come in
    // pairs. Commands come back without a trailing blank, so whoever joins them to content has to
    // add it: "\lbrack" here, "\lbrack x" in a finished formula. The last two rows show that a
    // character with no delimiter form is treated like text, escaped if TeX gives it a meaning.
    const std::pair<std::string, std::string> cases[] = {
        {"", "."}, {"(", "("}, {")", ")"}, {"/", "/"}, {"|", "|"}, {"[", "\\lbrack"}, {"]", "\\rbrack"},
        {"{", "\\{"}, {"}", "\\}"}, {"\xE2\x80\x96", "\\|"}, {"\xE2\x8C\x8A", "\\lfloor"}, {"\xE2\x8C\x89", "\\rceil"},
        {"x", "x"}, {"&", "\\&"},
    };
    // The input is printed on failure; a message with nothing after it belongs to the empty
    // delimiter in the first row.
    for (const auto& [in, out] : cases) EXPECT_EQ(omml_delimiter_command(in), out) << in;
}

TEST(Omml, FunctionNames) {
    // Only a whole known name, with blanks around it trimmed, turns into a command. Case counts,
    // so "Sin" stays as it is, and a name that already carries a TeX script passes through
    // unchanged.
    EXPECT_EQ(omml_function_name("liminf"), "\\liminf");
    EXPECT_EQ(omml_function_name(" cosh "), "\\cosh");
    EXPECT_EQ(omml_function_name("Sin"), "Sin");
    EXPECT_EQ(omml_function_name("x_{1}"), "x_{1}");
}

// Nesting as deep as the XML parser allows converts on the reader's large stack; the output
// grows with the input only.
TEST(Omml, DeepNestingIsLinear) {
    // Builds fractions nested in the numerator: all the opening tags, the innermost x, then one
    // denominator y for each level on the way out. Depth 2 gives \frac{\frac{x}{y}}{y}, and depth
    // 0 is the bare x.
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "<m:f><m:num>";
        s += r("x");
        for (int i = 0; i < depth; ++i) s += "</m:num><m:den>" + r("y") + "</m:den></m:f>";
        return s;
    };
    const std::string small = tex(nested(100));
    // Each level opens two elements, so 200 levels put 400 of them around the run. That must stay
    // within kOfficeXmlMaxDepth, or the parse fails and the size compared below is that of an
    // empty string.
    const std::string large = tex(nested(200));
    // Each level adds ten bytes, "\frac{" and "}{y}", so the sizes are 1, 1001 and 2001 and both
    // differences are 1000. Growth faster than linear, such as extra braces that pile up with
    // depth, would make the second hundred levels cost more than the first. The two steps must
    // cover the same number of levels for the equality to hold.
    EXPECT_EQ(large.size() - small.size(), small.size() - tex(nested(0)).size());
}

}  // namespace
}  // namespace varne
