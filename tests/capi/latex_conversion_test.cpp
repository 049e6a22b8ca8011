// LaTeX output end to end: labels that links find, and the standalone document around the body.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"
#include "tests/varne-readers/pdflatex_run.h"

namespace {

using varne::testing_support::convert_with;
using varne::testing_support::Converted;

Converted latex(std::string_view input, bool standalone = false) {
    ConvertOptions o{};
    o.from = "gfm";
    o.to = "latex";
    o.standalone = standalone;
    return convert_with(input, o);
}

// Every internal link names the label its heading got, however the link spells the identifier.
TEST(LatexConversion, InternalLinksFindTheirHeadings) {
    const Converted r = latex("# Caf\xC3\xA9 & [Co]\n\n## a_b{c}|d\n\n[1](#caf\xC3\xA9--co) [2](#caf%C3%A9--co) [3](#a_bcd)\n");
    ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
    std::set<std::string> labels;
    const std::regex label(R"(\\label\{([^}]*)\})");
    for (auto it = std::sregex_iterator(r.text.begin(), r.text.end(), label); it != std::sregex_iterator(); ++it)
        labels.insert((*it)[1]);
    const std::regex target(R"(\\hyperref\[([^\]]*)\])");
    int links = 0;
    for (auto it = std::sregex_iterator(r.text.begin(), r.text.end(), target); it != std::sregex_iterator(); ++it) {
        ++links;
        EXPECT_TRUE(labels.count((*it)[1])) << (*it)[1] << " in\n" << r.text;
    }
    EXPECT_EQ(links, 3);
}

TEST(LatexConversion, StandaloneDocumentDefinesWhatTheBodyUses) {
    const Converted r = latex(
        "---\ntitle: T\n---\n\n![p](p.png)\n\n~~s~~ x[^1]\n\n[^1]: note\n\n    ```\n    code\n    ```\n\n```python\nx = 1\n```\n", true);
    ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
    for (std::string_view needed : {"\\usepackage[dvipsnames]{xcolor}", "\\usepackage{soul}", "\\usepackage{fancyvrb}",
                                    "\\newcommand*\\varnebounded[1]", "\\VerbatimFootnotes", "\\providecommand{\\tightlist}",
                                    "\\newcommand{\\KeywordTok}", "\\begin{document}", "\\varnebounded{\\includegraphics",
                                    "\\begin{Verbatim}", "\\st{s}"})
        EXPECT_NE(r.text.find(needed), std::string::npos) << needed;
    // Verbatim footnotes must be switched on after hyperref, which redefines \footnote.
    EXPECT_GT(r.text.find("\\VerbatimFootnotes"), r.text.find("\\usepackage{hyperref}"));
    EXPECT_TRUE(r.text.ends_with("\\end{document}\n"));
}

// Math that crosses out or brackets its parts, written as TeX or read from MathML, compiles in a
// standalone document: the template loads the packages of those commands (cancel, mathtools).
TEST(LatexConversion, StandaloneDocumentLoadsThePackagesOfItsMath) {
    struct Case {
        const char* from;
        const char* input;
        const char* tex;  // part of the LaTeX output
    };
    const Case cases[] = {
        {"gfm", "x $\\cancel{a} + \\overbracket{b}$\n", "\\(\\cancel{a} + \\overbracket{b}\\)"},
        {"html+raw_html",
         "<p>y <math><menclose notation=\"updiagonalstrike downdiagonalstrike\"><mi>c</mi></menclose><mo>+</mo>"
         "<menclose notation=\"downdiagonalstrike\"><mi>d</mi></menclose><mover><mi>e</mi><mo>&#x23B4;</mo></mover>"
         "</math></p>\n",
         "\\xcancel{c} + \\bcancel{d}\\overbracket{e}"},
    };
    for (const Case& c : cases) {
        ConvertOptions o{};
        o.from = c.from;
        o.to = "latex";
        o.standalone = 1;
        const Converted r = convert_with(c.input, o);
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
        EXPECT_NE(r.text.find(c.tex), std::string::npos) << r.text;
        EXPECT_NE(r.text.find("\\usepackage{amsmath,amssymb,mathtools,cancel}"), std::string::npos);
        if (!varne::pdflatex_run::pdflatex_installed()) continue;
        EXPECT_EQ(varne::pdflatex_run::pdflatex_failure("math-packages", r.text), "") << "see the log";
    }
    if (!varne::pdflatex_run::pdflatex_installed()) GTEST_SKIP() << "pdflatex is not installed";
}

// Characters above ASCII reach the template, which sets a fallback for those no loaded font
// encoding sets; ASCII documents load nothing for it. Lists nest deeper than LaTeX's four levels.
TEST(LatexConversion, StandaloneDocumentProvidesForEveryCharacterAndListDepth) {
    const Converted plain = latex("Plain text.\n", true);
    ASSERT_EQ(plain.status, VARNE_STATUS_OK) << plain.error;
    EXPECT_EQ(plain.text.find("accsupp"), std::string::npos);
    EXPECT_NE(plain.text.find("\\renewlist{itemize}{itemize}{9}"), std::string::npos);
    EXPECT_NE(plain.text.find("\\ifPDFTeX\n\\usepackage[T1]{fontenc}"), std::string::npos);

    const Converted r = latex("---\ntitle: \xD0\x96\n---\n\n\xE4\xB8\xAD \xF0\x9F\x98\x8A\n", true);
    ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
    for (std::string_view needed : {"\\usepackage{accsupp}", "\\varne@fallback{\xD0\x96}{0416}{0416}{}%",
                                    "\\varne@fallback{\xE4\xB8\xAD}{4E2D}{4E2D}{\\allowbreak}%",
                                    "\\varne@fallback{\xF0\x9F\x98\x8A}{1F60A}{D83DDE0A}{\\allowbreak}%"})
        EXPECT_NE(r.text.find(needed), std::string::npos) << needed;
}

// Compiles standalone output with pdflatex where it is installed: characters no pdflatex font
// has (Cyrillic, CJK, box drawing, emoji, a lone combining mark) and lists six deep compile, and
// every character stays in the PDF's text.
TEST(LatexConversion, CompilesWithCharactersNoFontHasAndDeepLists) {
    if (std::system("pdflatex --version >/dev/null 2>&1") != 0 || std::system("pdftotext -v >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pdflatex or pdftotext is not installed";
    const std::string cyrillic = "\xD0\xA1\xD0\xBA\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4\xD0\xB0";
    const std::string cjk = "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95";
    const std::string input = "---\ntitle: " + cyrillic + "\n---\n\n# " + cjk + "\n\nName " + cyrillic +
                              " and u\xCC\x88 \xF0\x9F\x98\x8A.\n\n```\n\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80 a\n```\n\n"
                              "- 1\n  1. 2\n     - 3\n       1. 4\n          - 5\n            1. 6\n";
    const Converted r = latex(input, true);
    ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("varne-latex-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "doc.tex") << r.text;
    const std::string run = "cd '" + dir.string() +
                            "' && pdflatex -interaction=batchmode -halt-on-error -no-shell-escape doc.tex >/dev/null 2>&1";
    EXPECT_EQ(std::system(run.c_str()), 0);
    EXPECT_EQ(std::system(run.c_str()), 0);  // the second pass reads the first one's auxiliary files
    std::stringstream log;
    log << std::ifstream(dir / "doc.log").rdbuf();
    EXPECT_EQ(log.str().find("Missing character"), std::string::npos);
    const std::string text_run = "pdftotext -enc UTF-8 '" + (dir / "doc.pdf").string() + "' '" + (dir / "doc.txt").string() + "'";
    ASSERT_EQ(std::system(text_run.c_str()), 0);
    std::stringstream text;
    text << std::ifstream(dir / "doc.txt").rdbuf();
    for (const std::string& expected : {cyrillic, cjk, std::string("\xCC\x88"), std::string("\xF0\x9F\x98\x8A"),
                                        std::string("\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80"), std::string("6")})
        EXPECT_NE(text.str().find(expected), std::string::npos) << expected << " in\n" << text.str();
    std::filesystem::remove_all(dir);
}

// A standalone document compiles with pdflatex where it is installed, with a picture whose file
// name has a space and an accented letter, a table inside a table cell, and columns of given and
// default widths; its sections are not numbered, since no numbering was asked for.
TEST(LatexConversion, CompilesWithAnAccentedPictureNameAndANestedTable) {
    if (std::system("pdflatex --version >/dev/null 2>&1") != 0 || std::system("pdftotext -v >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pdflatex or pdftotext is not installed";
    ConvertOptions o{};
    o.from = "html";
    o.to = "latex";
    o.standalone = 1;
    const Converted r = convert_with(
        "<h1>Introduction</h1>\n<p><img src=\"caf%C3%A9 pic.png\" alt=\"A picture\"></p>\n"
        "<table><colgroup><col style=\"width: 30%\"><col><col></colgroup>\n"
        "<tr><th>Name</th><th>Inner</th><th>Notes</th></tr>\n"
        "<tr><td>alpha</td><td><table><tr><th>key</th><th>value</th></tr><tr><td>kiwi</td><td>mango</td></tr></table></td>"
        "<td>Longer words in a column of default width</td></tr>\n</table>\n",
        o);
    ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("varne-latex-pictures-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // A red pixel.
    static const char kPng[] =
        "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00"
        "\x00\x00\x90\x77\x53\xDE\x00\x00\x00\x0C\x49\x44\x41\x54\x78\xDA\x63\xF8\xCF\xC0\x00\x00\x03\x01\x01\x00\xF7"
        "\x03\x41\x43\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82";
    std::ofstream(dir / "caf\xC3\xA9 pic.png", std::ios::binary).write(kPng, sizeof kPng - 1);
    std::ofstream(dir / "doc.tex") << r.text;
    const std::string run = "cd '" + dir.string() +
                            "' && pdflatex -interaction=batchmode -halt-on-error -no-shell-escape doc.tex >/dev/null 2>&1";
    EXPECT_EQ(std::system(run.c_str()), 0) << r.text;
    EXPECT_EQ(std::system(run.c_str()), 0);
    std::stringstream log;
    log << std::ifstream(dir / "doc.log").rdbuf();
    EXPECT_NE(log.str().find("caf\xC3\xA9 pic.png"), std::string::npos) << log.str();
    const std::string text_run = "pdftotext -enc UTF-8 '" + (dir / "doc.pdf").string() + "' '" + (dir / "doc.txt").string() + "'";
    ASSERT_EQ(std::system(text_run.c_str()), 0);
    std::stringstream text;
    text << std::ifstream(dir / "doc.txt").rdbuf();
    for (std::string_view expected : {"Introduction", "kiwi", "mango", "alpha", "default width"})
        EXPECT_NE(text.str().find(expected), std::string::npos) << expected << " in\n" << text.str();
    EXPECT_EQ(text.str().find("1 Introduction"), std::string::npos) << text.str();
    std::filesystem::remove_all(dir);
}

// Text that TeX would read as other characters when written bare (a grave accent opens a quote,
// "?`" and "!`" are inverted marks, two commas a low double quote, hyphens dashes, two
// apostrophes a closing double quote; "\^{}" is a circumflex accent) reads back from the LaTeX
// as the same text, and pdflatex, where it is installed, sets it as that text. A stray grave
// accent in a heading used to open a quote that swallowed the rest of the document.
TEST(LatexConversion, TextTexWouldReadAsOtherCharactersKeepsItsMeaning) {
    struct Case {
        std::string_view markdown;
        std::string_view latex;  // part of the LaTeX output
        std::string_view shown;  // part of the text of the PDF
    };
    const Case cases[] = {
        {"# Stray \\` here\n\nThe rest stays.\n", "Stray \\textasciigrave{} here", "Stray ` here"},
        {"?\\` !\\` a\\`b \\`1\n", "?\\textasciigrave{} !\\textasciigrave{} a\\textasciigrave b \\textasciigrave1",
         "?` !` a`b `1"},
        {"a,,b x--y z---w\n", "a,\\/,b x-\\/-y z-\\/-\\/-w", "a,,b x--y z---w"},
        {"''q'' it's \\`\\`q\n",
         "\\textquotesingle\\textquotesingle q\\textquotesingle\\textquotesingle{} it\\textquotesingle s "
         "\\textasciigrave\\textasciigrave q",
         "''q'' it's ``q"},
        {"\"q\" ~x ^ \\\\ {b} 1 < 2 > 0 |x|\n",
         "\"q\" \\textasciitilde x \\textasciicircum{} \\textbackslash{} \\{b\\} 1 \\textless{} 2 \\textgreater{} 0 \\textbar x\\textbar{}",
         "\"q\" ~x ^ \\ {b} 1 < 2 > 0 |x|"},
        {"```python\nx = \"^`\"\n```\n", "\\StringTok{\"\\textasciicircum{}\\textasciigrave{}\"}", "x = \"^`\""},
    };
    std::string document;
    for (const Case& c : cases) {
        const Converted out = convert_with(c.markdown, varne::testing_support::unwrapped_options("gfm", "latex"));
        ASSERT_EQ(out.status, VARNE_STATUS_OK) << out.error;
        EXPECT_NE(out.text.find(c.latex), std::string::npos) << c.latex << " in\n" << out.text;
        const Converted direct = convert_with(c.markdown, varne::testing_support::unwrapped_options("gfm", "plain"));
        const Converted back = convert_with(out.text, varne::testing_support::unwrapped_options("latex", "plain"));
        ASSERT_EQ(back.status, VARNE_STATUS_OK) << back.error;
        EXPECT_EQ(back.text, direct.text) << out.text;
        document += c.markdown;
        document += "\n";
    }

    if (std::system("pdflatex --version >/dev/null 2>&1") != 0 || std::system("pdftotext -v >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pdflatex or pdftotext is not installed";
    const Converted r = latex(document, true);
    ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("varne-latex-marks-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "doc.tex") << r.text;
    const std::string run = "cd '" + dir.string() +
                            "' && pdflatex -interaction=batchmode -halt-on-error -no-shell-escape doc.tex >/dev/null 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0) << r.text;
    const std::string text_run = "pdftotext -enc UTF-8 '" + (dir / "doc.pdf").string() + "' '" + (dir / "doc.txt").string() + "'";
    ASSERT_EQ(std::system(text_run.c_str()), 0);
    std::stringstream text;
    text << std::ifstream(dir / "doc.txt").rdbuf();
    for (const Case& c : cases) EXPECT_NE(text.str().find(c.shown), std::string::npos) << c.shown << " in\n" << text.str();
    EXPECT_NE(text.str().find("The rest stays."), std::string::npos) << text.str();
    std::filesystem::remove_all(dir);
}

}  // namespace
