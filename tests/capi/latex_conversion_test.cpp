// LaTeX output end to end: labels that links find, and the standalone document around the body.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"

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

}  // namespace
