// LaTeX through the C interface: the main paths into gfm and html, extension errors, and the
// hostile inputs, which must finish with their content kept.
#include <gtest/gtest.h>

#include <string>

#include "tests/capi/convert_support.h"

namespace varne {
namespace {

using testing_support::convert;
using testing_support::Converted;

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.append(piece);
    return out;
}

constexpr const char* kDocument =
    "\\documentclass{article}\n\\newcommand{\\name}[1]{\\textbf{#1}}\n\\title{T}\n\\begin{document}\n"
    "\\maketitle\n\\section{Intro}\\label{sec:intro}\nHello \\name{world} --- see \\ref{sec:intro}"
    "\\footnote{A note.} and $x^2$.\n\n"
    "\\begin{itemize}\n\\item one\n\\item two\n\\end{itemize}\n"
    "\\begin{tabular}{lr}\nA & B \\\\ \\hline\n1 & 2 \\\\\n\\end{tabular}\n"
    "\\begin{verbatim}\ncode  here\n\\end{verbatim}\n\\end{document}\n";

TEST(LatexConversion, ReadsADocumentIntoGfm) {
    const Converted c = convert(kDocument, "latex", "gfm");
    ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    for (const char* piece : {"# Intro", "Hello **world** — see <a href=\"#sec:intro\"",
                              "data-reference=\"sec:intro\">\\[sec:intro\\]</a>[^1] and $x^2$.",
                              "- one\n\n- two", "| A   |   B |", "    code  here", "[^1]: A note."}) {
        EXPECT_NE(c.text.find(piece), std::string::npos) << piece << "\n" << c.text;
    }
}

TEST(LatexConversion, ReadsADocumentIntoHtml) {
    const Converted c = convert(kDocument, "latex", "html");
    ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    for (const char* piece : {"<h1 id=\"sec:intro\">Intro</h1>", "<strong>world</strong>",
                              "class=\"math inline\">\\(x^2\\)</span>", "<th style=\"text-align: right;\">B</th>",
                              "<pre><code>code  here</code></pre>"}) {
        EXPECT_NE(c.text.find(piece), std::string::npos) << piece << "\n" << c.text;
    }
}

// Text that real documents lost: the content of boxes, a macro defined on a line of text, and
// table rows built by a macro.
TEST(LatexConversion, KeepsTheTextOfBoxesDefinitionsAndMacroRows) {
    struct Case {
        const char* input;
        const char* to;
        const char* expected;
    };
    const Case cases[] = {
        {"A \\fbox{F}, \\parbox{3cm}{P}, \\makebox[3cm]{M}, \\framebox{R}, \\raisebox{1pt}{S} end.\n", "plain",
         "A F, P, M, R, S end.\n"},
        // The definition after \newenvironment stands in a paragraph of the preamble.
        {"\\documentclass{article}\n\\newenvironment{mybox}{S }{ E}\n\\newcommand{\\prodname}{Widgetron}\n"
         "\\begin{document}\nProduct \\prodname{} rocks.\n\\end{document}\n",
         "plain", "Product Widgetron rocks.\n"},
        {"\\newcommand{\\Row}[2]{#1 & #2 \\\\}\n\\begin{tabular}{ll}\n\\Row{afm}{metrics}\n\\Row{pfb}{glyphs}\n"
         "\\end{tabular}\n",
         "gfm", "|     |         |\n|:----|:--------|\n| afm | metrics |\n| pfb | glyphs  |\n"},
    };
    for (const Case& c : cases) {
        const Converted r = convert(c.input, "latex", c.to);
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
        EXPECT_EQ(r.text, c.expected) << c.input;
    }
}

TEST(LatexConversion, ExtensionsAndErrors) {
    // raw_tex keeps unknown commands and environments.
    const Converted raw = convert("\\foo{x} \\begin{tikzpicture}\\draw;\\end{tikzpicture}", "latex+raw_tex", "latex");
    ASSERT_EQ(raw.status, VARNE_STATUS_OK) << raw.error;
    EXPECT_NE(raw.text.find("\\foo{x}"), std::string::npos) << raw.text;
    EXPECT_NE(raw.text.find("\\begin{tikzpicture}\\draw;\\end{tikzpicture}"), std::string::npos) << raw.text;
    // Without latex_macros the definitions pass through and the macros stay unexpanded.
    const Converted plain = convert("\\newcommand{\\x}{y}\n\n\\x z", "latex-latex_macros+raw_tex", "latex");
    ASSERT_EQ(plain.status, VARNE_STATUS_OK) << plain.error;
    EXPECT_NE(plain.text.find("\\newcommand{\\x}{y}"), std::string::npos) << plain.text;
    // The unknown command keeps what ends its name.
    EXPECT_NE(plain.text.find("\\x z"), std::string::npos) << plain.text;
    // An extension the format does not support is refused before anything is read.
    const Converted refused = convert("x", "latex+citations", "gfm");
    EXPECT_NE(refused.status, VARNE_STATUS_OK);
    EXPECT_NE(refused.error.find("citations"), std::string::npos) << refused.error;
}

// The hostile inputs of the reader complete, and what they hold comes out.
TEST(LatexConversion, HostileInputsComplete) {
    struct Bomb {
        std::string input;
        const char* kept;
    };
    const Bomb bombs[] = {
        {repeat("{", 200000) + "kept", "kept"},
        {repeat("\\begin{x}", 100000) + "kept", "kept"},
        {"\\newcommand{\\rec}{\\rec}\\rec kept", "kept"},
        {"\\def\\a#1{\\a{#1#1}}\\a{x}kept", "kept"},
        // The same macros where a table's body is expanded before it is cut into rows.
        {"\\newcommand{\\rec}{\\rec}\\begin{tabular}{l}\\rec kept\\end{tabular}", "kept"},
        {"\\def\\a#1{\\a{#1#1}}\\begin{tabular}{l}\\a{x}kept\\end{tabular}", "kept"},
        {"kept $" + repeat("a", 1000000), "kept"},
        {"kept \\verb|" + repeat("a", 1000000), "kept"},
        {repeat("\\footnote{", 100000) + "kept", "kept"},
        // Past the budget of citation sources the outer sources keep only their keys; the texts stay
        // in the citations' suffixes.
        {repeat("\\cite[{", 50000) + "kept" + repeat("}]{k}", 50000), "\\cite{k}"},
        {repeat("``", 100000) + "kept", "kept"},
        {repeat("\\emph{", 100000) + "kept", "kept"},
        {"kept" + repeat("\\begin{", 100000), "kept"},
    };
    for (const Bomb& b : bombs) {
        const Converted c = convert(b.input, "latex", "latex");
        ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error << b.input.substr(0, 40);
        EXPECT_NE(c.text.find(b.kept), std::string::npos) << b.input.substr(0, 40);
    }
}

}  // namespace
}  // namespace varne
