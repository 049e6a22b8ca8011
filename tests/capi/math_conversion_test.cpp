// TeX math in the writers without math markup, through the C interface: Unicode text where the
// formula has an inline form, the TeX source where it has none.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"

namespace {

using varne::testing_support::convert_with;

std::string convert(std::string_view input, const char* to) {
    ConvertOptions o{};
    o.from = "markdown";
    o.to = to;
    o.no_wrap = true;
    const auto c = convert_with(input, o);
    EXPECT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    return c.text;
}

// The Markdown output with no syntax for math, so formulas take their Unicode form.
constexpr const char* kGfmWithoutMath = "gfm-tex_math_dollars-tex_math_gfm";

struct Case {
    const char* input;
    const char* plain;
    const char* gfm;  // without the math extensions
};

TEST(MathConversion, UnicodeFormsInPlainAndMarkdown) {
    const Case cases[] = {
        {"$x^2 + y_i = \\alpha$", "x\u00B2\u2005+\u2005y_(i)\u2004=\u2004\u03B1\n",
         "*x*<sup>2</sup>\u2005+\u2005*y*<sub>*i*</sub>\u2004=\u2004*\u03B1*\n"},
        // Side-by-side italic letters keep apart in Markdown, never "*m**c*".
        {"$E = mc^2$", "E\u2004=\u2004mc\u00B2\n", "*E*\u2004=\u2004_m_*c*<sup>2</sup>\n"},
        {"$\\sin x$", "sin\u2006x\n", "sin\u2006*x*\n"},
        {"$\\mathbb{R} \\to \\mathcal{A}$", "\u211D\u2004\u2192\u2004\U0001D49C\n", "\u211D\u2004\u2192\u2004\U0001D49C\n"},
        // "setminus" is the backslash character; Markdown escapes it.
        {"$a \\setminus b$", "a\u2005\\\u2005b\n", "*a*\u2005\\\\\u2005*b*\n"},
        {"$a \\bmod b$", "a\u00A0mod\u2006\u00A0b\n", "*a*\u00A0mod\u2006\u00A0*b*\n"},
        {"$\\pmod{n}$", "\u00A0(mod\u2006\u00A0n)\n", "\u00A0(mod\u2006\u00A0*n*)\n"},
        {"$x\\ y$", "x\u00A0y\n", "*x*\u00A0*y*\n"},
        // No inline form: the TeX source.
        {"$\\frac{1}{2}$", "$\\frac{1}{2}$\n", "$\\frac{1}{2}$\n"},
        {"$\\bmod$", "$\\bmod$\n", "$\\bmod$\n"},
        {"$\\sum_{i=1}^n i$", "$\\sum_{i=1}^n i$\n", "$\\sum\\_{i=1}^n i$\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convert(c.input, "plain"), c.plain) << c.input;
        EXPECT_EQ(convert(c.input, kGfmWithoutMath), c.gfm) << c.input;
    }
}

TEST(MathConversion, DisplayMath) {
    EXPECT_EQ(convert("Let $$E = mc^2$$ hold.", "plain"), "Let\nE\u2004=\u2004mc\u00B2\nhold.\n");
    // A display formula ending in a control space keeps its source.
    EXPECT_EQ(convert("$$x\\ $$", "plain"), "$$x\\ $$\n");
}

TEST(MathConversion, MathSyntaxStillWinsInMarkdown) {
    // With a math extension in the set the formula is written as TeX, not as its rendering.
    EXPECT_EQ(convert("$x^2$", "gfm"), "$x^2$\n");
    EXPECT_EQ(convert("$x^2$", "gfm-tex_math_dollars"), "$`x^2`$\n");
}

// CommonMark has no display math: a display formula is text of its paragraph, so what the
// writer makes of its own output read back is that output again, wrapped or not.
TEST(MathConversion, CommonMarkWritesDisplayMathAsItReadsItBack) {
    const struct {
        const char* input;
        const char* written;  // with wrapping
    } cases[] = {
        {"Inline $x^2$ and display $$y = 1$$ inside.\n", "Inline *x*<sup>2</sup> and display *y*\u2004=\u20041 inside.\n"},
        {"$$y = 1$$ starts.\n", "*y*\u2004=\u20041 starts.\n"},
        {"Ends with $$y$$\n", "Ends with *y*\n"},
        {"a$$y$$b\n", "a *y* b\n"},
        {"Bad $$\\frac{a$$ math.\n", "Bad $$\\frac{a$$ math.\n"},
        {"A longer paragraph that has to be wrapped, with a formula $$\\frac{a}{b} = c$$ set in display "
         "and more words after it to fill the lines.\n",
         "A longer paragraph that has to be wrapped, with a formula\n"
         "$$\\frac{a}{b} = c$$ set in display and more words after it to fill the\nlines.\n"},
    };
    for (const auto& c : cases) {
        for (const bool no_wrap : {false, true}) {
            ConvertOptions o{};
            o.from = "markdown";
            o.to = "commonmark";
            o.no_wrap = no_wrap;
            const std::string first = convert_with(c.input, o).text;
            if (!no_wrap) {
                EXPECT_EQ(first, c.written) << c.input;
            }
            o.from = "commonmark";
            EXPECT_EQ(convert_with(first, o).text, first) << c.input << (no_wrap ? " unwrapped" : "");
        }
    }
}

TEST(MathConversion, HostileFormulasEndQuickly) {
    // Deep nesting, self-expanding macros and long macro use: each falls back or renders, and
    // none crashes.
    std::string deep = "$";
    for (int i = 0; i < 5000; ++i) deep += "{";
    deep += "x";
    for (int i = 0; i < 5000; ++i) deep += "}";
    deep += "$";
    EXPECT_EQ(convert(deep, "plain").front(), '$');

    std::string texts = "$";
    for (int i = 0; i < 2000; ++i) texts += "\\text{$";
    texts += "x";
    for (int i = 0; i < 2000; ++i) texts += "$}";
    texts += "$";
    EXPECT_FALSE(convert(texts, "plain").empty());

    EXPECT_FALSE(convert("$\\def\\a{\\a\\a}\\a$", "plain").empty());
    std::string macros = "$\\newcommand{\\f}[1]{#1#1#1#1}";
    while (macros.size() < 20000) macros += "\\f{\\f{\\f{x}}}";
    macros += "$";
    EXPECT_FALSE(convert(macros, kGfmWithoutMath).empty());
}

}  // namespace
