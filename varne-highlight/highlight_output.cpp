// The CSS and LaTeX definitions of a highlighting theme, and the code-block helpers.
#include "varne-highlight/highlight_output.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "varne-core/numbers.h"

namespace varne {
namespace {

// The CSS that does not depend on the theme: (leading spaces, text), one line each.
constexpr std::pair<int, std::string_view> kFixedCssLines[] = {
    {4, "/* CSS for syntax highlighting */"},
    {4, "html { -webkit-text-size-adjust: 100%; }"},
    {4, "pre > code.sourceCode { white-space: pre; position: relative; }"},
    {4, "pre > code.sourceCode > span { display: inline-block; line-height: 1.25; }"},
    {4, "pre > code.sourceCode > span:empty { height: 1.2em; }"},
    {4, ".sourceCode { overflow: visible; }"},
    {4, "code.sourceCode > span { color: inherit; text-decoration: inherit; }"},
    {4, "div.sourceCode { margin: 1em 0; }"},
    {4, "pre.sourceCode { margin: 0; }"},
    {4, "@media screen {"},
    {4, "div.sourceCode { overflow: auto; }"},
    {4, "}"},
    {4, "@media print {"},
    {4, "pre > code.sourceCode { white-space: pre-wrap; }"},
    {4, "pre > code.sourceCode > span { text-indent: -5em; padding-left: 5em; }"},
    {4, "}"},
    {4, "pre.numberSource code"},
    {6, "{ counter-reset: source-line 0; }"},
    {4, "pre.numberSource code > span"},
    {6, "{ position: relative; left: -4em; counter-increment: source-line; }"},
    {4, "pre.numberSource code > span > a:first-child::before"},
    {6, "{ content: counter(source-line);"},
    {8, "position: relative; left: -1em; text-align: right; vertical-align: baseline;"},
    {8, "border: none; display: inline-block;"},
    {8, "-webkit-touch-callout: none; -webkit-user-select: none;"},
    {8, "-khtml-user-select: none; -moz-user-select: none;"},
    {8, "-ms-user-select: none; user-select: none;"},
    {8, "padding: 0 4px; width: 4em;"},
};

// Written first, whatever the theme. The commandchars options keep the backslash and braces active
// inside verbatim text, which lets the token macros work within a Highlighting environment.
constexpr std::string_view kFixedLatexLines[] = {
    "\\usepackage{fancyvrb}",
    "\\newcommand{\\VerbBar}{|}",
    "\\newcommand{\\VERB}{\\Verb[commandchars=\\\\\\{\\}]}",
    "\\DefineVerbatimEnvironment{Highlighting}{Verbatim}{commandchars=\\\\\\{\\}}",
    "% Add ',fontsize=\\small' for more characters per line",
};

// The count must not be negative, since the cast would turn it into an enormous length; the table
// of fixed CSS lines uses 4, 6 and 8.
void start_line(std::string& out, int spaces) { out.append(static_cast<std::size_t>(spaces), ' '); }

// The token kinds in the order `less` gives their keys.
template <class Key>
std::array<TokenType, kTokenTypeCount> kinds_sorted_by(Key key) {
    std::array<TokenType, kTokenTypeCount> kinds{};
    // Casting the index relies on the kinds being numbered from 0 to kTokenTypeCount - 1 without
    // gaps.
    for (std::size_t i = 0; i < kTokenTypeCount; ++i) kinds[i] = static_cast<TokenType>(i);
    // std::sort promises no order between equal keys, so the result is fully determined only while
    // the keys differ, as the CSS classes do.
    std::sort(kinds.begin(), kinds.end(), [&](TokenType a, TokenType b) { return key(a) < key(b); });
    return kinds;
}

// A byte as a fraction of 255 with two decimals, rounded to the nearest hundredth (no byte falls
// on a tie).
void append_fraction(std::string& out, std::uint8_t byte) {
    // Adding 127, half of the divisor rounded down, turns the truncating division into rounding.
    // Byte 200 gives 20127 / 255 = 78, written "0.78"; byte 255 gives 25627 / 255 = 100, written
    // "1.00".
    const unsigned hundredths = (static_cast<unsigned>(byte) * 100 + 127) / 255;
    out.push_back(static_cast<char>('0' + hundredths / 100));
    out.push_back('.');
    out.push_back(static_cast<char>('0' + hundredths / 10 % 10));
    out.push_back(static_cast<char>('0' + hundredths % 10));
}

void append_rgb_fractions(std::string& out, const RgbColor& c) {
    append_fraction(out, c.red);
    out.push_back(',');
    append_fraction(out, c.green);
    out.push_back(',');
    append_fraction(out, c.blue);
}

// Builds the macro from the inside out: it starts with the argument "#1" and each wrap encloses
// what is there so far, so the text colour, applied last, ends up outermost. Bold text in
// "#ff0000" gives \textcolor[rgb]{1.00,0.00,0.00}{\textbf{#1}}. A null style can still take the
// theme's text colour; without one the body stays "#1".
std::string latex_macro_body(const Theme& theme, const TokenStyle* style) {
    std::string body = "#1";
    auto wrap = [&body](std::string_view open) {
        std::string wrapped(open);
        wrapped += '{';
        wrapped += body;
        wrapped += '}';
        body = std::move(wrapped);
    };
    if (style && style->background_color) {
        // A background that does not parse is dropped, and the remaining wraps still apply.
        if (const std::optional<RgbColor> bg = parse_hex_color(*style->background_color)) {
            std::string open = "\\colorbox[rgb]{";
            append_rgb_fractions(open, *bg);
            open += '}';
            wrap(open);
        }
    }
    if (style && style->underline) wrap("\\underline");
    if (style && style->italic) wrap("\\textit");
    if (style && style->bold) wrap("\\textbf");
    // A colour that is set but unreadable gives no colour: it does not fall back to the theme's.
    const std::optional<std::string>& colour = style && style->text_color ? style->text_color : theme.text_color;
    if (colour) {
        if (const std::optional<RgbColor> fg = parse_hex_color(*colour)) {
            std::string open = "\\textcolor[rgb]{";
            append_rgb_fractions(open, *fg);
            open += '}';
            wrap(open);
        }
    }
    return body;
}

}  // namespace

// render_highlight_latex_macros assembles the same name piece by piece when it defines the macros,
// so a change to the suffix must be made in both places.
std::string token_latex_macro(TokenType type) {
    std::string name(token_type_name(type));
    name += "Tok";
    return name;
}

std::string render_highlight_css(const Theme& theme) {
    std::string out;
    out.reserve(4096);
    for (const auto& [spaces, text] : kFixedCssLines) {
        start_line(out, spaces);
        out += text;
        out += '\n';
    }
    // The last fixed line leaves the line-number rule open, so the optional colours below become
    // declarations of that rule. Appending lines to the table or moving these blocks would break
    // this.
    if (theme.line_number_background_color) {
        out += "        background-color: ";
        out += *theme.line_number_background_color;
        out += ";\n";
    }
    if (theme.line_number_color) {
        out += "        color: ";
        out += *theme.line_number_color;
        out += ";\n";
    }
    // Closes the rule left open by the fixed lines, whether or not a colour was added.
    out += "      }\n";
    // The line-number colour also draws the border beside the code; without it the rule keeps its
    // margin and padding but has no border.
    if (theme.line_number_color) {
        out += "    pre.numberSource { margin-left: 3em; border-left: 1px solid ";
        out += *theme.line_number_color;
        out += ";  padding-left: 4px; }\n";
    } else {
        out += "    pre.numberSource { margin-left: 3em;  padding-left: 4px; }\n";
    }
    // Each missing colour leaves one extra space in its place, so a theme with neither writes "{
    // }".
    out += "    div.sourceCode\n      { ";
    if (theme.text_color) {
        out += "color: ";
        out += *theme.text_color;
        out += "; ";
    } else {
        out += ' ';
    }
    if (theme.background_color) {
        out += "background-color: ";
        out += *theme.background_color;
        out += "; ";
    } else {
        out += ' ';
    }
    out += "}\n";
    out += "    @media screen {\n";
    out += "    pre > code.sourceCode > span > a:first-child::before { text-decoration: underline; }\n";
    out += "    }\n";

    // Normal has no class and sorts first; the others follow in the byte order of their classes.
    static const std::array<TokenType, kTokenTypeCount> order = kinds_sorted_by(token_css_class);
    for (const TokenType type : order) {
        const TokenStyle* style = theme_style_for(theme, type);
        // A kind without a style gets no rule at all, whereas the LaTeX side defines a macro for
        // it all the same.
        if (!style) continue;
        std::string declarations;
        // Puts a space before each declaration but the first, so bold and italic together give
        // "font-weight: bold; font-style: italic;".
        auto declare = [&declarations](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
            if (!declarations.empty()) declarations += ' ';
            declarations += a;
            declarations += b;
            declarations += c;
        };
        if (style->text_color) declare("color: ", *style->text_color, ";");
        if (style->background_color) declare("background-color: ", *style->background_color, ";");
        if (style->bold) declare("font-weight: bold;");
        if (style->italic) declare("font-style: italic;");
        if (style->underline) declare("text-decoration: underline;");
        // Normal's class is empty, and "span." with nothing after the dot is not a valid selector,
        // so its rule addresses plain spans.
        if (type == TokenType::Normal) {
            out += "    code span ";
        } else {
            out += "    code span.";
            out += token_css_class(type);
            out += ' ';
        }
        // A style that exists but sets nothing still gets a rule, with an empty body.
        if (declarations.empty()) {
            out += "{ }";
        } else {
            out += "{ ";
            out += declarations;
            out += " }";
        }
        out += " /* ";
        out += token_type_name(type);
        out += " */\n";
    }
    // Drops the final line feed. The fixed lines guarantee that there is text to remove, even when
    // no kind has a style.
    out.pop_back();
    return out;
}

std::string render_highlight_latex_macros(const Theme& theme) {
    std::string out;
    out.reserve(4096);
    for (const std::string_view line : kFixedLatexLines) {
        out += line;
        out += '\n';
    }
    const std::optional<RgbColor> shade =
        theme.background_color ? parse_hex_color(*theme.background_color) : std::nullopt;
    if (shade) {
        // This colour model takes whole numbers from 0 to 255, unlike the lower-case rgb of the
        // token macros, which takes fractions: "#1e1e2e" becomes 30,30,46. The name shadecolor is
        // the one snugshade reads.
        out += "\\usepackage{framed}\n\\definecolor{shadecolor}{RGB}{";
        append_decimal(out, shade->red);
        out += ',';
        append_decimal(out, shade->green);
        out += ',';
        append_decimal(out, shade->blue);
        out += "}\n\\newenvironment{Shaded}{\\begin{snugshade}}{\\end{snugshade}}\n";
    } else {
        // Shaded is defined even without a usable background, so a document that uses the
        // environment still compiles.
        out += "\\newenvironment{Shaded}{}{}\n";
    }
    static const std::array<TokenType, kTokenTypeCount> order = kinds_sorted_by(token_type_name);
    for (const TokenType type : order) {
        out += "\\newcommand{\\";
        out += token_type_name(type);
        out += "Tok}[1]{";
        // The style may be null here; the macro is defined anyway, so code using any kind's macro
        // finds it.
        out += latex_macro_body(theme, theme_style_for(theme, type));
        out += "}\n";
    }
    out.pop_back();
    return out;
}

std::optional<RgbColor> parse_hex_color(std::string_view text) noexcept {
    // The exact length check makes the indices 1 to 6 read below valid.
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::uint8_t bytes[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const int high = hex_digit_value(text[1 + 2 * i]);
        const int low = hex_digit_value(text[2 + 2 * i]);
        // Tested before the bytes are combined, so a negative result never reaches the cast. For
        // "1e" the digits give 1 * 16 + 14 = 30.
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return RgbColor{bytes[0], bytes[1], bytes[2]};
}

std::int64_t parse_start_from(const std::vector<std::pair<SmallString, SmallString>>& attributes) noexcept {
    for (const auto& [key, value] : attributes) {
        if (key.view() != "startFrom") continue;
        std::string_view text = value.view();
        // from_chars takes a minus sign but not a plus sign, and neither may stand alone.
        std::size_t first_digit = 0;
        if (!text.empty() && text[0] == '+') {
            // Only one sign is accepted: "+-5" becomes "-5" here with first_digit still 0, so the
            // digit test rejects it and the result is 1.
            text.remove_prefix(1);
        } else if (!text.empty() && text[0] == '-') {
            first_digit = 1;
        }
        // The length is tested first, so an empty text or a lone "-" is not read past its end.
        if (text.size() <= first_digit || text[first_digit] < '0' || text[first_digit] > '9') return 1;
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // from_chars stops at the first character it cannot use, so the end test rejects "12a";
        // the error test catches numbers too large for 64 bits.
        if (error != std::errc() || end != text.data() + text.size()) return 1;
        return number;
    }
    return 1;
}

HighlightedLines plain_token_lines(std::string_view code) {
    HighlightedLines lines;
    std::size_t start = 0;
    while (start < code.size()) {
        const std::size_t feed = code.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? code.size() : feed;
        // The line is added before its content is examined, so a blank line keeps its place as an
        // empty entry: "a\n\nb" gives three lines, the second without tokens.
        HighlightLine& line = lines.emplace_back();
        if (end > start) line.push_back(HighlightToken{std::string(code.substr(start, end - start)), TokenType::Normal});
        if (feed == std::string_view::npos) break;
        // After a final line feed, start equals the size and the loop ends, so "a\n" gives one
        // line.
        start = feed + 1;
    }
    return lines;
}

}  // namespace varne
