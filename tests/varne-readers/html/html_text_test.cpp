// Text: words and white space, TeX math delimiters and smart punctuation.
#include <gtest/gtest.h>

#include <string>

#include "tests/varne-readers/html/html_test_support.h"
#include "tests/work_steps.h"

namespace varne {
namespace {

using html_test::expect_cases;

// Checks how the HTML reader splits text into words, spaces, math and quotes. The tables go
// through expect_cases, with one reader run per case under the extensions its specification names.
// The last test compares work at two input sizes instead of comparing output.
TEST(HtmlText, WordsAndSpaces) {
    // A run of white space becomes one item: sp for blanks alone, sb once it holds a line feed.
    // The vertical tab and the no-break space stay inside the word. A comment between two blanks
    // does not split their run.
    expect_cases({
        {"html", "<p>a  b</p>", "Para(\"a\" sp \"b\")"},
        {"html", "<p>a \n b</p>", "Para(\"a\" sb \"b\")"},
        {"html", "<p>a\vb\u00A0c</p>", "Para(\"a\vb\u00A0c\")"},
        {"html", "<p>a <!-- x --> b</p>", "Para(\"a\" sp \"b\")"},
        {"html", " a ", "Plain(\"a\")"},
    });
}

TEST(HtmlText, TexMath) {
    // An opening dollar must not stand before a blank, nor a closing one after a blank or before a
    // digit: `$1$2` stays text, and in `$a $b$` the second dollar pairs with the third. Without a
    // closing `$$`, `$$q$` gives a literal dollar and then math. Text outside a paragraph gets no
    // math.
    expect_cases({
        {"html+tex_math_dollars", "<p>$x$ $ y$ $a $b$ $1$2</p>",
         "Para(math\"x\" sp \"$\" sp \"y$\" sp \"$a\" sp math\"b\" sp \"$1$2\")"},
        {"html+tex_math_dollars", "<p>$$z$$ $$$$</p>", "Para(dmath\"z\" sp dmath\"\")"},
        {"html+tex_math_dollars", "<p>$$q$</p>", "Para(\"$\" math\"q\")"},
        {"html+tex_math_dollars", "<p>$$r</p>", "Para(\"$$r\")"},
        {"html+tex_math_dollars", "<p>$a\\$b$</p>", "Para(math\"a\\\\$b\")"},
        {"html+tex_math_dollars", "<p>$</p>", "Para(\"$\")"},
        {"html+tex_math_single_backslash", "<p>\\( x \\) \\[ y \\] \\(\\)</p>",
         "Para(math\"x\" sp dmath\" y \" sp \"\\\\(\\\\)\")"},
        {"html+tex_math_single_backslash", "<p>\\(a\\\\)b\\)</p>", "Para(math\"a\\\\\\\\)b\")"},
        {"html+tex_math_single_backslash", "<p>\\\\(x\\\\)</p>", "Para(\"\\\\\\\\(x\\\\\\\\)\")"},
        {"html+tex_math_double_backslash", "<p>\\\\(x\\\\) \\\\[y\\\\]</p>", "Para(math\"x\" sp dmath\"y\")"},
        {"html+tex_math_double_backslash", "<p>\\(x\\)</p>", "Para(\"\\\\(x\\\\)\")"},
        {"html+tex_math_dollars", "$x$<p>y</p>", "Para(\"$x$\") Para(\"y\")"},
    });
}

TEST(HtmlText, SmartPunctuation) {
    // Quotes that pair up become q1 or q2. A single quote without a partner turns into U+2019 even
    // before a word, while a lone opening double quote becomes U+201C. Hyphens are taken three at
    // a time first, so five give an em dash and an en dash.
    expect_cases({
        {"html+smart", "<p>say \"hi\" now</p>", "Para(\"say\" sp q2(\"hi\") sp \"now\")"},
        {"html+smart", "<p>it's 'quoted' 'open</p>", "Para(\"it\u2019s\" sp q1(\"quoted\") sp \"\u2019open\")"},
        {"html+smart", "<p>a\" b -- c --- d ---- e ----- f ... g ....</p>",
         "Para(\"a\u201D\" sp \"b\" sp \"\u2013\" sp \"c\" sp \"\u2014\" sp \"d\" sp \"\u2014-\" sp \"e\" sp "
         "\"\u2014\u2013\" sp \"f\" sp \"\u2026\" sp \"g\" sp \"\u2026.\")"},
        {"html+smart", "<p>\"a 'b' c\"</p>", "Para(q2(\"a\" sp q1(\"b\") sp \"c\"))"},
        {"html+smart", "<p>\"open</p>", "Para(\"\u201Copen\")"},
        {"html+smart+tex_math_dollars", "<p>\"$x$\"</p>", "Para(q2(math\"x\"))"},
        {"html+smart", "<p>'90s ab'n'cd</p>", "Para(\"\u201990s\" sp \"ab\u2019n\u2019cd\")"},
        {"html+smart", "text -- here", "Plain(\"text\" sp \"--\" sp \"here\")"},
    });
}

// Unmatched apostrophes and openers without closers cost constant work each.
TEST(HtmlText, QuotesAndMathTakeLinearWork) {
    auto run = [](std::string_view spec, std::string unit, std::size_t n) {
        std::string html = "<p>";
        for (std::size_t i = 0; i < n; ++i) html.append(unit);
        html.append("</p>");
        return steps_of([&] { html_test::read(html, spec); });
    };
    // Searching the rest of the paragraph again from each opener would multiply the work by 16
    // when the repetitions go from 20,000 to 80,000; linear work grows fourfold.
    for (const auto& [spec, unit] : {std::pair<std::string_view, std::string>{"html+smart", "'"},
                                     {"html+smart", " 'a"},
                                     {"html+smart", "\"a' "},
                                     {"html+tex_math_dollars", "$\\"},
                                     {"html+tex_math_dollars", "$$a"},
                                     {"html+tex_math_single_backslash", "\\(\\"},
                                     {"html+tex_math_double_backslash", "\\\\(a"}}) {
        EXPECT_TRUE(grows_linearly(run(spec, unit, 20'000), run(spec, unit, 80'000))) << spec << " " << unit;
    }
}

}  // namespace
}  // namespace varne
