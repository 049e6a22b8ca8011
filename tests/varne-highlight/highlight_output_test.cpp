// The CSS and LaTeX definitions of themes and the helpers of the code-block renderers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "varne-highlight/highlight_output.h"

namespace varne {
namespace {

// The lookup can fail in two ways: an error in the Result, or a Result holding an empty optional
// when no theme has the name. Both are recorded as non-fatal failures, and a default Theme is
// returned so that the calling test runs on.
Theme builtin(std::string_view name) {
    Result<std::optional<Theme>> theme = theme_by_name(name);
    EXPECT_TRUE(theme && theme->has_value()) << name;
    return theme && theme->has_value() ? **theme : Theme{};
}

Theme decoded(std::string_view json) {
    Result<Theme> theme = decode_theme_json(json);
    EXPECT_TRUE(theme) << json;
    return theme ? *theme : Theme{};
}

// Newlines separate here, they do not terminate: "a\n" gives {"a", ""} and an empty text gives
// {""}. The result is therefore never empty, and a trailing newline in the rendered text would
// show up as an empty last line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// Matches a whole line exactly, spaces included, but says nothing of its position; tests that care
// about order use indexes instead.
bool has_line(const std::vector<std::string>& lines, std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(HighlightCss, Pygments) {
    const std::string css = render_highlight_css(builtin("pygments"));
    ASSERT_FALSE(css.empty());
    EXPECT_NE(css.back(), '\n');
    const std::vector<std::string> lines = lines_of(css);
    EXPECT_EQ(lines.front(), "    /* CSS for syntax highlighting */");
    // The indexes count from zero and pin the fixed opening lines, so a line added to or removed
    // from that opening shifts every index after it, in the theme tests below as well.
    EXPECT_EQ(lines[17], "      { counter-reset: source-line 0; }");
    EXPECT_EQ(lines[27], "        padding: 0 4px; width: 4em;");
    // The line-number rule closes right after its colour: pygments has no line-number background.
    EXPECT_EQ(lines[28], "        color: #aaaaaa;");
    EXPECT_EQ(lines[29], "      }");
    EXPECT_EQ(lines[30], "    pre.numberSource { margin-left: 3em; border-left: 1px solid #aaaaaa;  padding-left: 4px; }");
    EXPECT_EQ(lines[31], "    div.sourceCode");
    // Three spaces are what is left when the theme has neither colour: one after the brace, one
    // between the two empty slots and one before the closing brace. With only a text colour, two
    // remain before the brace, as in "{ color: red;  }".
    EXPECT_EQ(lines[32], "      {   }");
    EXPECT_EQ(lines[33], "    @media screen {");
    EXPECT_EQ(lines[35], "    }");
    EXPECT_TRUE(has_line(lines, "    code span.ex { } /* Extension */"));
    EXPECT_TRUE(has_line(lines, "    code span.kw { color: #007020; font-weight: bold; } /* Keyword */"));
    EXPECT_TRUE(has_line(lines, "    code span.an { color: #60a0b0; font-weight: bold; font-style: italic; } /* Annotation */"));
    EXPECT_EQ(lines.back(), "    code span.wa { color: #60a0b0; font-weight: bold; font-style: italic; } /* Warning */");

    // One rule per styled kind (29; no Normal, no RegionMarker), in the byte order of the classes.
    std::vector<std::string> classes;
    for (const std::string& line : lines) {
        // The prefix is 13 characters long, so index 13 holds the dot and 14 and 15 the two-letter
        // class. A Normal rule has no class and would add "{ " to the list, which makes the
        // comparison below fail if one is written.
        if (line.rfind("    code span", 0) == 0) classes.push_back(line.substr(14, 2));
    }
    const std::vector<std::string> expected = {"al", "an", "at", "bn", "bu", "cf", "ch", "cn", "co", "cv",
                                               "do", "dt", "dv", "er", "ex", "fl", "fu", "im", "in", "kw",
                                               "op", "ot", "pp", "sc", "ss", "st", "va", "vs", "wa"};
    EXPECT_EQ(classes, expected);
}

TEST(HighlightCss, ThemeColours) {
    const std::vector<std::string> kate = lines_of(render_highlight_css(builtin("kate")));
    // Kate has a line-number background, which takes index 28 and moves everything after it one
    // line down from where pygments has it: the colour goes from 28 to 29 and the div.sourceCode
    // body from 32 to 33.
    EXPECT_EQ(kate[28], "        background-color: #ffffff;");
    EXPECT_EQ(kate[29], "        color: #a0a0a0;");
    EXPECT_EQ(kate[33], "      { color: #1f1c1b; background-color: #ffffff; }");
    // Normal comes first of the token rules.
    EXPECT_EQ(kate[37], "    code span { color: #1f1c1b; } /* Normal */");
    EXPECT_TRUE(has_line(kate, "    code span.al { color: #bf0303; background-color: #f7e6e6; font-weight: bold; } /* Alert */"));
    EXPECT_TRUE(has_line(kate, "    code span.er { color: #bf0303; text-decoration: underline; } /* Error */"));

    const std::vector<std::string> zenburn = lines_of(render_highlight_css(builtin("zenburn")));
    // With neither a line-number colour nor a background the rule closes at once, one line earlier
    // than for pygments, and the border-left part of pre.numberSource goes too, because it is
    // drawn in that same colour.
    EXPECT_EQ(zenburn[28], "      }");
    EXPECT_EQ(zenburn[29], "    pre.numberSource { margin-left: 3em;  padding-left: 4px; }");
    EXPECT_EQ(zenburn[31], "      { color: #cccccc; background-color: #303030; }");

    // Colours are copied as the theme holds them, and a style's colours do not fall back to the
    // theme's.
    const Theme odd = decoded(R"({"text-color": "red", "text-styles": {)"
                              R"("Normal": {"bold": false, "italic": false, "underline": false},)"
                              R"("Other": {"background-color": "not a colour", "bold": false, "italic": false, "underline": false}}})");
    const std::vector<std::string> lines = lines_of(render_highlight_css(odd));
    EXPECT_EQ(lines[31], "      { color: red;  }");
    // Being listed in text-styles is what earns a kind its rule: Normal sets nothing and still
    // gets an empty one.
    EXPECT_EQ(lines[35], "    code span { } /* Normal */");
    EXPECT_EQ(lines[36], "    code span.ot { background-color: not a colour; } /* Other */");
    // The 35 lines before the token rules plus the two listed kinds; kinds the theme does not list
    // add nothing.
    EXPECT_EQ(lines.size(), 37u);
}

TEST(HighlightLatex, Themes) {
    const std::string pygments = render_highlight_latex_macros(builtin("pygments"));
    ASSERT_FALSE(pygments.empty());
    EXPECT_NE(pygments.back(), '\n');
    const std::vector<std::string> lines = lines_of(pygments);
    const std::vector<std::string> head(lines.begin(), lines.begin() + 6);
    const std::vector<std::string> expected_head = {
        "\\usepackage{fancyvrb}",
        "\\newcommand{\\VerbBar}{|}",
        "\\newcommand{\\VERB}{\\Verb[commandchars=\\\\\\{\\}]}",
        "\\DefineVerbatimEnvironment{Highlighting}{Verbatim}{commandchars=\\\\\\{\\}}",
        "% Add ',fontsize=\\small' for more characters per line",
        "\\newenvironment{Shaded}{}{}",
    };
    EXPECT_EQ(head, expected_head);
    EXPECT_TRUE(has_line(lines, "\\newcommand{\\NormalTok}[1]{#1}"));
    EXPECT_TRUE(has_line(lines, "\\newcommand{\\ExtensionTok}[1]{#1}"));
    // LaTeX colours are fractions of 255 with two decimals. The keyword colour #007020 gives 0x70
    // = 112, 112/255 = 0.439, printed 0.44, and 0x20 = 32, 32/255 = 0.125, printed 0.13.
    EXPECT_TRUE(has_line(lines, "\\newcommand{\\KeywordTok}[1]{\\textcolor[rgb]{0.00,0.44,0.13}{\\textbf{#1}}}"));
    EXPECT_TRUE(has_line(lines, "\\newcommand{\\AnnotationTok}[1]{\\textcolor[rgb]{0.38,0.63,0.69}{\\textbf{\\textit{#1}}}}"));
    EXPECT_EQ(lines.back().rfind("\\newcommand{\\WarningTok}", 0), 0u);

    // All 31 macros, in the byte order of the kind names.
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        // The "Tok}[1]" test leaves out \VerbBar and \VERB, which start the same way. The prefix
        // is 13 characters long, so for "\newcommand{\AlertTok}[1]" the brace is at 21 and the 8
        // characters from 13 on are "AlertTok".
        if (line.rfind("\\newcommand{\\", 0) == 0 && line.find("Tok}[1]") != std::string::npos)
            names.push_back(line.substr(13, line.find('}') - 13));
    }
    // Unlike the CSS, which writes rules for listed kinds only, the macros cover every token type,
    // Normal included, whether or not the theme styles it.
    EXPECT_EQ(names.size(), kTokenTypeCount);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.front(), "AlertTok");

    const std::vector<std::string> kate = lines_of(render_highlight_latex_macros(builtin("kate")));
    // A theme background replaces the single plain Shaded line at index 5 with three: the package,
    // the colour and the environment that uses it. The RGB model in \definecolor takes whole
    // numbers from 0 to 255, while the rgb model of the token macros takes fractions.
    EXPECT_EQ(kate[5], "\\usepackage{framed}");
    EXPECT_EQ(kate[6], "\\definecolor{shadecolor}{RGB}{255,255,255}");
    EXPECT_EQ(kate[7], "\\newenvironment{Shaded}{\\begin{snugshade}}{\\end{snugshade}}");
    EXPECT_TRUE(has_line(kate, "\\newcommand{\\NormalTok}[1]{\\textcolor[rgb]{0.12,0.11,0.11}{#1}}"));
    // The nesting order is fixed: text colour outermost, then bold, with the background box
    // directly around the argument. The background #f7e6e6 becomes 247/255 = 0.97 and 230/255 =
    // 0.90.
    EXPECT_TRUE(has_line(kate, "\\newcommand{\\AlertTok}[1]{\\textcolor[rgb]{0.75,0.01,0.01}{\\textbf{\\colorbox[rgb]{0.97,0.90,0.90}{#1}}}}"));
    EXPECT_TRUE(has_line(kate, "\\newcommand{\\ErrorTok}[1]{\\textcolor[rgb]{0.75,0.01,0.01}{\\underline{#1}}}"));
}

TEST(HighlightLatex, ColourFallbacks) {
    // An unstyled kind takes the theme's text colour; a style whose colour does not parse gets no
    // colour at all; a background that does not parse gives the plain Shaded environment.
    const Theme theme = decoded(R"({"text-color": "#FF8000", "background-color": "#fff", "text-styles": {)"
                                R"("Keyword": {"text-color": "#zz0000", "bold": true, "italic": true, "underline": true},)"
                                R"("Alert": {"background-color": "#000000", "bold": false, "italic": false, "underline": false}}})");
    const std::vector<std::string> lines = lines_of(render_highlight_latex_macros(theme));
    // The three-digit form "#fff" is not accepted as a colour, so this theme counts as having no
    // background.
    EXPECT_EQ(lines[5], "\\newenvironment{Shaded}{}{}");
    EXPECT_TRUE(has_line(lines, "\\newcommand{\\KeywordTok}[1]{\\textbf{\\textit{\\underline{#1}}}}"));
    EXPECT_TRUE(has_line(lines, "\\newcommand{\\OtherTok}[1]{\\textcolor[rgb]{1.00,0.50,0.00}{#1}}"));
    // Alert is styled but names no text colour, so it still takes the theme's, here #FF8000 with
    // 128/255 = 0.50. Only a text colour that is present and malformed, as for Keyword, suppresses
    // the fallback.
    EXPECT_TRUE(has_line(lines, "\\newcommand{\\AlertTok}[1]{\\textcolor[rgb]{1.00,0.50,0.00}{\\colorbox[rgb]{0.00,0.00,0.00}{#1}}}"));

    // Every byte prints as the nearest hundredth of byte/255.
    for (unsigned byte = 0; byte < 256; ++byte) {
        // Exactly large enough: "#", two digits for the byte, four zeros and the terminating null.
        char colour[8];
        char fraction[8];
        std::snprintf(colour, sizeof colour, "#%02x0000", byte);
        // No byte lies midway between two hundredths: that would need 40 * byte to equal 51 times
        // an odd number, and an even number cannot equal an odd one. The expected text therefore
        // does not depend on how ties are rounded.
        std::snprintf(fraction, sizeof fraction, "%.2f", byte / 255.0);
        const Theme t = decoded(std::string(R"({"text-color": ")") + colour + R"(", "text-styles": {}})");
        const std::string expected = std::string("\\newcommand{\\NormalTok}[1]{\\textcolor[rgb]{") + fraction + ",0.00,0.00}{#1}}";
        EXPECT_TRUE(has_line(lines_of(render_highlight_latex_macros(t)), expected)) << byte;
    }
}

TEST(HighlightOutput, ParseHexColor) {
    struct Case {
        const char* text;
        std::optional<RgbColor> colour;
    };
    // Only "#" followed by exactly six hex digits of either case parses. "00ff7f0" has the right
    // length but no "#", and "# 0ff7f" has a space where a lenient number parser would skip it, so
    // neither a length check nor such a parser is enough.
    const Case cases[] = {
        {"#00ff7F", RgbColor{0, 255, 127}},
        {"#A0b1C2", RgbColor{160, 177, 194}},
        {"#00ff7", std::nullopt},
        {"#00ff7f0", std::nullopt},
        {"00ff7f0", std::nullopt},
        {"#00gf7f", std::nullopt},
        {"# 0ff7f", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.colour) << c.text;
}

TEST(HighlightOutput, ParseStartFrom) {
    using Pairs = std::vector<std::pair<SmallString, SmallString>>;
    struct Case {
        Pairs pairs;
        std::int64_t start;
    };
    // The first pair with the exact key "startFrom" decides, even when its value is bad: "x"
    // followed by "5" gives 1, not 5. The value must be one optional sign and then decimal digits
    // to the end. Anything else, including a number past the int64 range, gives the default 1.
    const Case cases[] = {
        {{}, 1},
        {{{"title", "x"}}, 1},
        {{{"startFrom", "-5"}}, -5},
        {{{"startFrom", "+12"}}, 12},
        {{{"startFrom", "007"}}, 7},
        {{{"startFrom", "-9223372036854775808"}}, INT64_MIN},
        {{{"startFrom", "9223372036854775807"}}, INT64_MAX},
        {{{"startFrom", "9223372036854775808"}}, 1},
        {{{"startFrom", ""}}, 1},
        {{{"startFrom", "-"}}, 1},
        {{{"startFrom", "+"}}, 1},
        {{{"startFrom", "+-5"}}, 1},
        {{{"startFrom", "5 "}}, 1},
        {{{"startFrom", " 5"}}, 1},
        {{{"startfrom", "5"}}, 1},
        {{{"startFrom", "x"}, {"startFrom", "5"}}, 1},
        {{{"title", "x"}, {"startFrom", "5"}, {"startFrom", "6"}}, 5},
    };
    for (const Case& c : cases) {
        // The message shows the last pair's value; the empty check comes first because back() on
        // an empty vector is undefined.
        EXPECT_EQ(parse_start_from(c.pairs), c.start) << (c.pairs.empty() ? "" : c.pairs.back().second.view());
    }
}

TEST(HighlightOutput, PlainTokenLines) {
    auto normal = [](const char* text) { return HighlightLine{HighlightToken{text, TokenType::Normal}}; };
    struct Case {
        const char* code;
        HighlightedLines lines;
    };
    // A newline ends a line, so a final one opens no further line: "x\n\n" is "x" and one empty
    // line, and empty code has no lines at all. An empty line holds no tokens, not an empty token,
    // and a carriage return stays in the text.
    const Case cases[] = {
        {"", {}},
        {"\n", {{}}},
        {"a\n\nb", {normal("a"), {}, normal("b")}},
        {"a\r\nb\n", {normal("a\r"), normal("b")}},
        {"x\n\n", {normal("x"), {}}},
    };
    for (const Case& c : cases) EXPECT_EQ(plain_token_lines(c.code), c.lines) << c.code;
}

}  // namespace
}  // namespace varne
