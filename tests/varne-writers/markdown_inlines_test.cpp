// The Markdown writer's inlines and escaping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown_test_support.h"
#include "varne-writers/markdown/markdown_writer.h"

namespace varne {
namespace {

using namespace mdtest;

const Extensions kNoExtensions{};

struct EscapeCase {
    const char* name;
    Extensions extensions;
    bool gfm_style;
    const char* input;
    const char* expected;
};

TEST(MarkdownEscaping, TextReadsBackAsTheSameText) {
    const Extensions gfm_set = kGfmDefaultExtensions;
    const Extensions md_set = kMarkdownDefaultExtensions;
    const std::vector<EscapeCase> cases = {
        {"asterisk", gfm_set, true, "a*b", "a\\*b"},
        {"angle", gfm_set, true, "x<y", "x\\<y"},
        {"brackets", gfm_set, true, "[1]", "\\[1\\]"},
        {"bang before bracket", gfm_set, true, "![x]", "\\!\\[x\\]"},
        {"intraword underscore, gfm style", gfm_set, true, "foo_bar", "foo_bar"},
        {"intraword underscore, intraword_underscores", md_set, false, "foo_bar", "foo_bar"},
        {"intraword underscore, neither", kNoExtensions, false, "foo_bar", "foo\\_bar"},
        {"underscore between non-ASCII letters", gfm_set, true, "\u00fc_\u00f6", "\u00fc_\u00f6"},
        {"leading underscore", gfm_set, true, "_init", "\\_init"},
        {"trailing underscore", gfm_set, true, "end_", "end\\_"},
        {"heading marker", gfm_set, true, "# 1", "\\# 1"},
        {"level-two marker", gfm_set, true, "## x", "\\## x"},
        {"hash before a letter", gfm_set, true, "#1", "#1"},
        {"seven hashes", gfm_set, true, "####### x", "####### x"},
        {"lone hash", gfm_set, true, "#", "\\#"},
        {"hash after a space", gfm_set, true, "a # b", "a \\# b"},
        {"citation at the start", md_set, false, "@key says", "\\@key says"},
        {"at without citations", gfm_set, true, "@key says", "@key says"},
        {"at inside a word", md_set, false, "x@y", "x@y"},
        {"dollar", gfm_set, true, "$5", "\\$5"},
        {"dollar, markdown set", md_set, false, "$5", "\\$5"},
        {"dollar without math", kNoExtensions, false, "$5", "$5"},
        {"bar", gfm_set, true, "a|b", "a\\|b"},
        {"caret with superscript", md_set, false, "a^b", "a\\^b"},
        {"caret without", gfm_set, true, "a^b", "a^b"},
        {"tildes with strikeout", gfm_set, true, "~~", "\\~\\~"},
        {"single tilde with strikeout", gfm_set, true, "a ~b", "a \\~b"},
        {"tilde without strikeout", kNoExtensions, false, "a ~b", "a ~b"},
        {"line feed and carriage return", gfm_set, true, "a\nb\rc", "a&#10;b&#13;c"},
        {"tabs", gfm_set, true, "\ta\tb", "&#9;a&#9;b"},
        {"backslash before a line feed", gfm_set, true, "a\\\nb", "a\\\\&#10;b"},
        {"tildes with subscript", md_set, false, "~~", "\\~\\~"},
        {"ampersand word", gfm_set, true, "AT&T", "AT&T"},
        {"unknown entity", gfm_set, true, "&foo;", "&foo;"},
        {"named reference", gfm_set, true, "&amp;", "\\&amp;"},
        {"decimal reference", gfm_set, true, "&#38;", "\\&#38;"},
        {"hex reference", gfm_set, true, "&#x26;", "\\&#x26;"},
        {"empty numeric reference", gfm_set, true, "&#;", "&#;"},
        {"trailing backslash", gfm_set, true, "C:\\", "C:\\\\"},
        {"backslash before a letter", gfm_set, true, "a\\b", "a\\b"},
        {"backslash before an escaped character", gfm_set, true, "\\*x\\*", "\\\\\\*x\\\\\\*"},
        {"two trailing backslashes", gfm_set, true, "a\\\\", "a\\\\\\\\"},
        {"backslash before a space", gfm_set, true, "a\\ b", "a\\\\ b"},
        {"raw_tex doubles every backslash", md_set, false, "a\\b", "a\\\\b"},
        {"smart em dash", md_set, false, "a\u2014b", "a---b"},
        {"smart apostrophe", md_set, false, "it\u2019s", "it's"},
        {"smart quotes and ellipsis", md_set, false, "\u201Cq\u201D\u2026", "\"q\"..."},
        {"no smart folding for gfm", gfm_set, true, "a\u2014b", "a\u2014b"},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(escape_markdown_text(c.extensions, c.gfm_style, c.input), c.expected) << c.name;
    }
}

// A reader of bare web addresses takes everything up to white space into the address, escapes
// included: an address that an escape would follow or stand in is written in angle brackets,
// where nothing is escaped, and the rest of the word after it. Elsewhere, and where angle
// brackets cannot hold the address, the text is escaped as before.
TEST(MarkdownEscaping, AddressesAnEscapeWouldJoinAreInAngleBrackets) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"https://e.org/a]", "<https://e.org/a>\\]"},
        {"[see", "\\[see"},
        {"(https://e.org/a*b),", "(<https://e.org/a*b>),"},
        {"x:http://e.org/_a_", "x:<http://e.org/_a>\\_"},
        {"ftp://e.org/a<b", "<ftp://e.org/a>\\<b"},
        {"https://e.org/a", "https://e.org/a"},
        {"https://e.org/a,", "https://e.org/a,"},
        {"xhttps://e.org/a]", "xhttps://e.org/a\\]"},
        {"https://localhost/a]", "https://localhost/a\\]"},
        {"https://e.org/a|b", "https://e.org/a\\|b"},
        {"https://e.org/?a=&amp;b]", "https://e.org/?a=\\&amp;b\\]"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(escape_markdown_text(kGfmDefaultExtensions, true, input, true), expected) << input;
    }
    // No bare addresses in the set, or inside a link's text: no angle brackets.
    EXPECT_EQ(render_markdown({para({text("https://e.org/a]")})}, kMarkdownDefaultExtensions, false, 72, WrapMode::Auto),
              "https://e.org/a\\]");
    EXPECT_EQ(render_markdown({para({text("https://e.org/a]"), link({text("https://e.org/b]")}, "u")})},
                              kGfmDefaultExtensions, true, 72, WrapMode::Auto),
              "<https://e.org/a>\\][https://e.org/b\\]](u)");
}

// The paragraph text of one inline list under a set.
std::string inline_text(Inlines inlines, Extensions extensions = kGfmDefaultExtensions, bool gfm_style = true) {
    return render_markdown({para(std::move(inlines))}, extensions, gfm_style, 72, WrapMode::Auto);
}

Inline emph(Inlines c) { return Inline::Emphasis{std::move(c)}; }

TEST(MarkdownInlines, DelimitedKinds) {
    EXPECT_EQ(inline_text({emph(words("x")), Inline::Strong{words("y")}}), "*x*__y__");
    // Delimiters around nothing would add characters the document does not have.
    EXPECT_EQ(inline_text({text("a"), emph({}), Inline::Strong{{Inline::Raw{"latex", "\\x"}}}, text("b")}), "ab");
    EXPECT_EQ(inline_text({Inline::Strikeout{words("x")}}), "~~x~~");
    EXPECT_EQ(inline_text({Inline::Strikeout{words("x")}}, kNoExtensions), "<s>x</s>");
    EXPECT_EQ(inline_text({Inline::Superscript{words("x")}, Inline::Subscript{words("y")}}), "<sup>x</sup><sub>y</sub>");
    EXPECT_EQ(inline_text({Inline::Superscript{words("x")}, Inline::Subscript{words("y")}}, kMarkdownDefaultExtensions,
                          false),
              "^x^~y~");
    EXPECT_EQ(inline_text({Inline::Underline{words("x")}}), "<u>x</u>");
    EXPECT_EQ(inline_text({Inline::Underline{words("x")}}, kMarkdownDefaultExtensions, false), "[x]{.underline}");
    EXPECT_EQ(inline_text({Inline::SmallCaps{words("x")}}), "<span class=\"smallcaps\">x</span>");
    EXPECT_EQ(inline_text({Inline::SmallCaps{words("x")}}, kMarkdownDefaultExtensions, false), "[x]{.smallcaps}");
}

TEST(MarkdownInlines, QuotesCodeAndBreaks) {
    const Inlines quoted{Inline::Quoted{QuoteKind::Single, words("a")}, Inline::Space{},
                         Inline::Quoted{QuoteKind::Double, words("b")}};
    EXPECT_EQ(inline_text(quoted), "\u2018a\u2019 \u201Cb\u201D");
    EXPECT_EQ(inline_text(quoted, kMarkdownDefaultExtensions, false), "'a' \"b\"");

    EXPECT_EQ(inline_text({Inline::Code{Box<Attr>(attr("i", {"c"})), "a`b"}}), "`` a`b ``");

    const Inlines broken{text("a"), Inline::LineBreak{}, text("b")};
    EXPECT_EQ(inline_text(broken), "a\\\nb");
    EXPECT_EQ(inline_text(broken, kNoExtensions, false), "a  \nb");
    EXPECT_EQ(inline_text(broken, extensions_of({Extension::escaped_line_breaks}), false), "a\\\nb");
    // A heading of level 1 or 2 keeps it as a setext heading; on one line (a deeper heading, or
    // the extended dialect, whose setext headings hold one line) the break is a space: a
    // backslash before a space is no break.
    EXPECT_EQ(render_markdown({header(1, broken)}, kGfmDefaultExtensions, true, 72, WrapMode::Auto), "a\\\nb\n===");
    EXPECT_EQ(render_markdown({header(3, broken)}, kGfmDefaultExtensions, true, 72, WrapMode::Auto), "### a b");
    EXPECT_EQ(render_markdown({header(2, broken)}, kMarkdownDefaultExtensions, false, 72, WrapMode::Auto), "## a b");
}

TEST(MarkdownInlines, BangBeforeABracketedInline) {
    EXPECT_EQ(inline_text({text("Hi!"), link(words("a"), "u")}), "Hi\\![a](u)");
    EXPECT_EQ(inline_text({text("a\\!"), link(words("a"), "u")}), "a\\\\\\![a](u)");
    EXPECT_EQ(inline_text({text("Hi!"), Inline::Span{Box<Attr>(attr("", {"c"})), words("x")}},
                          kMarkdownDefaultExtensions, false),
              "Hi\\![x]{.c}");
    EXPECT_EQ(inline_text({text("Hi!"), Inline::Space{}, link(words("a"), "u")}), "Hi! [a](u)");
}

struct MathCase {
    const char* name;
    Extensions extensions;
    MathKind kind;
    const char* tex;
    const char* expected;
};

TEST(MarkdownInlines, MathForms) {
    const Extensions gfm_set = kGfmDefaultExtensions;
    const Extensions dollars = extensions_of({Extension::tex_math_dollars});
    const Extensions single = extensions_of({Extension::tex_math_single_backslash});
    const Extensions twice = extensions_of({Extension::tex_math_double_backslash});
    const Extensions gfm_only = without(gfm_set, {Extension::tex_math_dollars});
    const std::vector<MathCase> cases = {
        // The gfm set reads dollar math, so that form comes first; what no dollar form holds is
        // a code span, since "$`…`$" would read back with the backticks inside the formula.
        {"gfm inline", gfm_set, MathKind::Inline, "x^2", "a $x^2$ b"},
        {"gfm inline with a backtick", gfm_set, MathKind::Inline, "a`b", "a $a`b$ b"},
        {"gfm display", gfm_set, MathKind::Display, "x", "a $$x$$ b"},
        {"gfm inline with a dollar", gfm_set, MathKind::Inline, "a$b", "a `a$b` b"},
        {"gfm display with two dollars", gfm_set, MathKind::Display, "a$$b", "a `a$$b` b"},
        {"gfm math without dollar math", gfm_only, MathKind::Inline, "a`b", "a $`` a`b ``$ b"},
        {"gfm display without dollar math", gfm_only, MathKind::Display, "x", "a $`x`$ b"},
        {"dollars", dollars, MathKind::Inline, "x", "a $x$ b"},
        {"display dollars", dollars, MathKind::Display, "x", "a $$x$$ b"},
        {"a dollar inside falls back to text", dollars, MathKind::Inline, "a$b", "a \\$a\\$b\\$ b"},
        {"spaces inside are trimmed", dollars, MathKind::Inline, " x ", "a $x$ b"},
        // A line that could open a block inside the paragraph is indented out of reach; the
        // extended dialect keeps that indentation, so a line that opens none stays as it is.
        {"lines that could open blocks", dollars, MathKind::Display, "x\n- y\n  = z\n    + w\n==\nv",
         "a $$x\n    - y\n  = z\n    + w\n    ==\nv$$ b"},
        {"trailing backslash falls back", dollars, MathKind::Inline, "x\\", "a \\$x\\\\\\$ b"},
        {"single backslash", single, MathKind::Inline, "x", "a \\(x\\) b"},
        {"single backslash display", single, MathKind::Display, "x", "a \\[x\\] b"},
        {"closer inside", single, MathKind::Inline, "a\\)b", "a $a\\\\)b$ b"},
        {"double backslash", twice, MathKind::Inline, "x", "a \\\\(x\\\\) b"},
        // Without math syntax a formula is written as its Unicode rendering, or as its TeX
        // source where it has none.
        {"no math syntax", kNoExtensions, MathKind::Inline, " x ", "a *x* b"},
        {"side-by-side letters", kNoExtensions, MathKind::Inline, "mc^2", "a _m_*c*<sup>2</sup> b"},
        {"no inline form", kNoExtensions, MathKind::Inline, " \\frac12 ", "a $\\frac12$ b"},
        {"blank formula", kNoExtensions, MathKind::Inline, "  ", "a b"},
        {"display on lines of its own", kNoExtensions, MathKind::Display, " x ", "a\n*x*\nb"},
        {"display source on lines of its own", kNoExtensions, MathKind::Display, " \\sqrt x ", "a\n$$ \\sqrt x $$\nb"},
        {"blank display formula", kNoExtensions, MathKind::Display, " ", "a b"},
    };
    for (const MathCase& c : cases) {
        const Inlines content{text("a"), Inline::Space{}, Inline::Math{c.kind, c.tex}, Inline::Space{}, text("b")};
        EXPECT_EQ(render_markdown({para(content)}, c.extensions, false, 72, WrapMode::Auto), c.expected) << c.name;
    }
}

TEST(MarkdownInlines, DollarMathBeforeADigit) {
    // "$x$5" is no formula to the reader: a closing "$" before a digit reads as a price.
    const Inlines content{Inline::Math{MathKind::Inline, "x"}, text("5")};
    EXPECT_EQ(inline_text(content), "`x`5");
    EXPECT_EQ(inline_text(content, extensions_of({Extension::tex_math_dollars}), false), "*x*5");
    const Inlines fraction{Inline::Math{MathKind::Inline, "\\frac12"}, text("5")};
    EXPECT_EQ(inline_text(fraction, extensions_of({Extension::tex_math_dollars}), false), "\\$\\frac12\\$5");
}

TEST(MarkdownInlines, AdjacentEmphasesStaySeparate) {
    const Inline a = emph(words("a"));
    const Inline b = emph(words("b"));
    const Inline sa = Inline::Strong{words("a")};
    const Inline sb = Inline::Strong{words("b")};
    const struct {
        Inlines inlines;
        const char* expected;
    } cases[] = {
        {{a, b}, "*a*_b_"},
        {{sa, sb}, "**a**__b__"},
        {{a, b, emph(words("c"))}, "*a*_b_*c*"},
        // An underscore before a letter cannot close: the first one takes the underscores.
        {{text("x "), a, b, text("y")}, "x _a_*b*y"},
        {{text("x"), a, b, text(".")}, "x*a*_b_."},
        // Intraword on both sides: the letter after the second one is written as a reference,
        // before which an underscore closes.
        {{text("x"), a, b, text("y")}, "x*a*_b_&#121;"},
        // Emphasis beside strong emphasis too: "*s***\\#**" would read as "s" and text.
        {{a, sb}, "*a*__b__"},
        {{emph(words("s")), Inline::Strong{{text("#")}}}, "*s*__\\#__"},
        {{a, Inline::Space{}, b}, "*a* *b*"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inline_text(c.inlines), c.expected);
        EXPECT_EQ(inline_text(c.inlines, kMarkdownDefaultExtensions, false), c.expected);
    }
}

TEST(MarkdownInlines, RawInlines) {
    const Inline latex = Inline::Raw{"latex", "\\x"};
    const Inline html = Inline::Raw{"html", "<b>"};
    EXPECT_EQ(inline_text({text("a"), latex, html}), "a<b>");
    EXPECT_EQ(inline_text({latex}, kMarkdownDefaultExtensions, false), "`\\x`{=latex}");
    EXPECT_EQ(inline_text({Inline::Raw{"html", "`x"}}, kMarkdownDefaultExtensions, false), "`` `x ``{=html}");
    EXPECT_EQ(inline_text({Inline::Raw{"html", "a``b"}}, kMarkdownDefaultExtensions, false), "```a``b```{=html}");
}

TEST(MarkdownInlines, Links) {
    EXPECT_EQ(inline_text({link({text("https://example.com")}, "https://example.com")}), "<https://example.com>");
    EXPECT_EQ(inline_text({link({text("me@example.com")}, "mailto:me@example.com")}), "<me@example.com>");
    // An address that is no autolink keeps the bracket form.
    EXPECT_EQ(inline_text({link({text("x@y.z?subject=hi")}, "mailto:x@y.z?subject=hi")}),
              "[x@y.z?subject=hi](mailto:x@y.z?subject=hi)");
    EXPECT_EQ(inline_text({link(words("t"), "u", {}, "ti")}), "[t](u \"ti\")");
    EXPECT_EQ(inline_text({link(words("a b"), "u", attr("i"))}, kMarkdownDefaultExtensions, false), "[a b](u){#i}");
    // Without link attributes the link is HTML; a link inside it becomes a span.
    EXPECT_EQ(inline_text({link({emph(words("t")), link(words("in"), "v")}, "u", attr("i"))}),
              "<a href=\"u\" id=\"i\">*t*<span>in</span></a>");
    // The class the MediaWiki reader marks its page links with has no place here: the link stays
    // Markdown. Any other class, or more than that class, makes it HTML.
    EXPECT_EQ(inline_text({link(words("t"), "Main_Page", attr("", {"wikilink"}), "t")}), "[t](Main_Page \"t\")");
    EXPECT_EQ(inline_text({link(words("t"), "u", attr("i", {"wikilink"}))}), "<a href=\"u\" id=\"i\" class=\"wikilink\">t</a>");
    // The flag is cleared after the HTML link.
    EXPECT_EQ(inline_text({link(words("a"), "u", attr("i")), link(words("b"), "v")}),
              "<a href=\"u\" id=\"i\">a</a>[b](v)");
    // A note's text stands outside the HTML link around its reference: its links stay links.
    Inlines note_text{link(words("b"), "v")};
    EXPECT_EQ(inline_text({link({text("a"), Inline::Note{{para(note_text)}}}, "u", attr("i"))}),
              "<a href=\"u\" id=\"i\">a[^1]</a>\n\n[^1]: [b](v)");
    // A destination that would end the link early is made safe.
    const std::string out = inline_text({link(words("t"), "x)<script>")});
    EXPECT_EQ(out.find("<script>"), std::string::npos) << out;
}

TEST(MarkdownInlines, ImagesAndSpans) {
    const Inline img = image(words("a"), "p.png", attr("", {}, {{"width", "10"}}));
    EXPECT_EQ(inline_text({img}), "<img src=\"p.png\" width=\"10\" alt=\"a\" />");
    EXPECT_EQ(inline_text({img}, kMarkdownDefaultExtensions, false), "![a](p.png){width=\"10\"}");
    EXPECT_EQ(inline_text({image(words("a"), "p.png")}), "![a](p.png)");

    const Inline span = Inline::Span{Box<Attr>(attr("", {"c"})), words("x")};
    EXPECT_EQ(inline_text({span}), "<span class=\"c\">x</span>");
    EXPECT_EQ(inline_text({span}, kMarkdownDefaultExtensions, false), "[x]{.c}");
    EXPECT_EQ(inline_text({Inline::Span{Box<Attr>(), words("x")}}), "x");
}

Citation cite(std::string_view id, CitationMode mode, Inlines prefix = {}, Inlines suffix = {}) {
    Citation c;
    c.id = id;
    c.mode = mode;
    c.prefix = std::move(prefix);
    c.suffix = std::move(suffix);
    return c;
}

TEST(MarkdownInlines, Citations) {
    const Inline group = Inline::Citations{{cite("a", CitationMode::Normal, words("see")),
                                            cite("b", CitationMode::NoAuthor, {}, words("p. 3"))},
                                           words("[see @a; -@b p. 3]")};
    EXPECT_EQ(inline_text({group}, kMarkdownDefaultExtensions, false), "[see @a; -@b p. 3]");
    EXPECT_EQ(inline_text({Inline::Citations{{cite("doe", CitationMode::InText)}, words("@doe")}},
                          kMarkdownDefaultExtensions, false),
              "@doe");
    // Without the extension the citation is its text as written.
    EXPECT_EQ(inline_text({group}), "\\[see @a; -@b p. 3\\]");
    // A suffix keeps what followed the key; a space is added only where the suffix would run on.
    const struct {
        Inlines suffix;
        const char* expected;
    } suffixes[] = {
        {{Inline::Text{SmallString(",")}, Inline::Space{}, Inline::Text{SmallString("p.")}}, "[@a, p.]"},
        {{Inline::Space{}, Inline::Text{SmallString("p.")}}, "[@a p.]"},
        {words("p."), "[@a p.]"},
        {words(".x"), "[@a .x]"},
        // A key never ends in "-", ".", "/" or ":": alone before the bracket it stays the suffix.
        {words("-"), "[@a-]"},
        {words(". x"), "[@a. x]"},
    };
    for (const auto& c : suffixes) {
        EXPECT_EQ(inline_text({Inline::Citations{{cite("a", CitationMode::Normal, {}, c.suffix)}, words("[@a]")}},
                              kMarkdownDefaultExtensions, false),
                  c.expected);
    }
    // Text that differs from the written form only in spaces the reader drops is written as it
    // stands: a space after the bracket, before "@".
    EXPECT_EQ(inline_text({Inline::Citations{{cite("o", CitationMode::Normal, words("x"))}, words("[ x@o]")}},
                          kMarkdownDefaultExtensions, false),
              "[ x@o]");
    // A key that would not read back whole keeps the text as written.
    EXPECT_EQ(inline_text({Inline::Citations{{cite("a]b", CitationMode::Normal)}, words("[@x]")}},
                          kMarkdownDefaultExtensions, false),
              "\\[\\@x\\]");
}

TEST(MarkdownInlines, AttributeText) {
    EXPECT_EQ(markdown_attribute_text(attr("i", {"a", "", "b"}, {{"k", "v\"w\\"}, {"", "e"}})),
              "#i .a .b k=\"v\\\"w\\\\\" =\"e\"");
    EXPECT_EQ(markdown_attribute_block(Attr{}), "{}");
    EXPECT_EQ(table_attribute_block(Attr{}), std::nullopt);
    EXPECT_TRUE(attr_needs_html(kGfmDefaultExtensions, attr("", {}, {{"width", "1"}})));
    EXPECT_FALSE(attr_needs_html(kMarkdownDefaultExtensions, attr("", {}, {{"width", "1"}})));
    EXPECT_FALSE(attr_needs_html(kGfmDefaultExtensions, Attr{}));
}

TEST(MarkdownInlines, FenceLength) {
    EXPECT_EQ(fence_length("", '`'), 3u);
    EXPECT_EQ(fence_length("``\n```", '`'), 4u);
    EXPECT_EQ(fence_length("   ````", '`'), 5u);
    EXPECT_EQ(fence_length("    ``````", '`'), 3u);
    EXPECT_EQ(fence_length("x ````", '`'), 3u);
    EXPECT_EQ(fence_length("~~~~\n", '~'), 5u);
}

}  // namespace
}  // namespace varne
