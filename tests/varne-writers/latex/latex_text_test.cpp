// LaTeX escaping, labels and inline rendering.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "../markdown_test_support.h"
#include "varne-highlight/syntax_registry.h"
#include "varne-writers/latex/latex_writer.h"

namespace varne {
namespace {

using mdtest::attr;
using mdtest::image;
using mdtest::link;
using mdtest::para;
using mdtest::text;
using mdtest::words;

// Checks LaTeX text from single strings up to whole documents. The escaping functions are called
// directly on tables of input and expected output; inlines go through inline_text(), which renders
// them to pieces and joins these without filling. Small builders above the inline tests wrap text,
// notes, math and code into inlines. The last test runs the writer entry and the block renderer on
// the same blocks and compares the two results, so there the expected text is itself rendered, and
// both sides need matching settings.
TEST(LatexEscape, Text) {
    struct Case {
        std::string_view input;
        bool code;
        // Code wins over this flag: the opening quote with both set comes out unchanged.
        bool ligatures;
        std::string_view expected;
    };
    // TeX joins neighbouring hyphens, commas and quotes into one sign, so something must stand
    // between them. With ligatures an en dash becomes "--", and a hyphen before it would make
    // "---", an em dash; "\/" parts them. A letter outside ASCII counts as a letter after a
    // control word. The literal with the no-break space is split before "b", since "b" is a hex
    // digit and would otherwise be read as part of the escape.
    const Case cases[] = {
        // Control words take a space before a letter, "{}" before white space or at the end,
        // nothing before a digit or punctuation.
        {"don't", false, false, "don\\textquotesingle t"},
        {"rock'n'roll", false, true, "rock\\textquotesingle n\\textquotesingle roll"},
        {"end'", false, false, "end\\textquotesingle{}"},
        {"a<b", false, false, "a\\textless b"},
        {"a< b", false, false, "a\\textless{} b"},
        {"a<1", false, false, "a\\textless1"},
        {"a<", false, false, "a\\textless{}"},
        {"x\xC3\xA9>\xC3\xA9", false, false, "x\xC3\xA9\\textgreater \xC3\xA9"},
        // Dashes: "--" and "---" stay two and three hyphens.
        {"x--y", false, false, "x-\\/-y"},
        {"---", false, false, "-\\/-\\/-"},
        {"-\xE2\x80\x93", false, true, "-\\/--"},
        {"-\xE2\x80\x93", false, false, "-\xE2\x80\x93"},
        // Typographic characters as ligatures, or unchanged.
        {"\xE2\x80\x9CHi\xE2\x80\x9D", false, true, "``Hi''"},
        {"\xE2\x80\x98\xE2\x80\x9C", false, true, "`\\,``"},
        {"\xE2\x80\xA6x", false, true, "\\ldots x"},
        {"\xE2\x80\x9CHi\xE2\x80\xA6", false, false, "\xE2\x80\x9CHi\xE2\x80\xA6"},
        {"\xE2\x80\x94", false, true, "---"},
        // Code: spaces and grave accents escaped, control words always closed.
        {"a b", true, true, "a\\ b"},
        {"`x`", true, true, "\\textasciigrave{}x\\textasciigrave{}"},
        {"a<b", true, true, "a\\textless{}b"},
        {"\xE2\x80\x9C", true, true, "\xE2\x80\x9C"},
        // The remaining specials.
        {"[x]", false, false, "{[}x{]}"},
        {"100%", false, false, "100\\%"},
        {"~ ", false, false, "\\textasciitilde{} "},
        {"#$&_{}", false, false, "\\#\\$\\&\\_\\{\\}"},
        {"a\\b^c|d", false, false, "a\\textbackslash b\\textasciicircum c\\textbar d"},
        {"a\xC2\xA0" "b", false, false, "a~b"},
        // A bare grave accent would open a quote, and with "?" or "!" before it make an inverted
        // mark; two commas make a low double quote.
        {"`", false, false, "\\textasciigrave{}"},
        {"a`b `1", false, true, "a\\textasciigrave b \\textasciigrave1"},
        {"?`!`", false, true, "?\\textasciigrave!\\textasciigrave{}"},
        {"a,,b, c", false, false, "a,\\/,b, c"},
        {",,,", true, true, ",\\/,\\/,"},
    };
    for (const Case& c : cases) EXPECT_EQ(escape_latex_text(c.input, c.code, c.ligatures), c.expected) << c.input;
}

TEST(LatexEscape, UrlsAndLabels) {
    // A percent sign is escaped for TeX but not encoded again, so an address that is already
    // encoded keeps its meaning. A backslash becomes a slash.
    EXPECT_EQ(escape_latex_url("a b#c%d\\e"), "a\\%20b\\#c\\%d/e");
    // Addresses are encoded byte by byte, so this one character gives two escapes.
    EXPECT_EQ(escape_latex_url("\xC3\xA9"), "\\%C3\\%A9");
    // The DEL character passes through unchanged, while braces and the bar are encoded.
    EXPECT_EQ(escape_latex_url("\x7F{}|"), "\x7F\\%7B\\%7D\\%7C");
    // A character a label cannot hold becomes "ux" and its code point in hex: the space is 20, the
    // exclamation mark 21.
    EXPECT_EQ(latex_label_text("Hello World!"), "Helloux20Worldux21");
    EXPECT_EQ(latex_label_text("sec:intro_2.1"), "sec:intro_2.1");
    // Labels use the code point, not the UTF-8 bytes: U+00E9 gives one "uxe9", where the address
    // form gives two escapes.
    EXPECT_EQ(latex_label_text("\xC3\xA9"), "uxe9");
    EXPECT_EQ(latex_label_text(""), "");
    // A link's fragment names the label of the identifier it was written from: decoded once,
    // never escaped twice.
    EXPECT_EQ(latex_fragment_label("caf%C3%A9"), latex_label_text("caf\xC3\xA9"));
    // "%z" is no valid escape, so the percent sign stays and the fragment is taken as it stands.
    EXPECT_EQ(latex_fragment_label("a[1]{x}|y%z"), latex_label_text("a[1]{x}|y%z"));
    // Decoding would leave a byte that is not UTF-8, so the fragment keeps its written form and
    // still matches the label.
    EXPECT_EQ(latex_fragment_label("bad%FF"), latex_label_text("bad%FF"));
}

// Joining without filling keeps the text on one line whatever state.columns says. Breaks made
// during rendering remain, such as those in the body of a note. The state is a copy, so changes to
// its fields do not reach the caller.
std::string inline_text(const Inlines& inlines, LatexRenderState state = {}, LatexInlineContext context = {}) {
    FillPieces pieces;
    render_latex_inlines(inlines, pieces, state, context);
    return join_pieces_unwrapped(pieces);
}

Inline span(Inlines content, std::string_view id) { return Inline::Span{Box<Attr>(attr(id)), std::move(content)}; }
Inline note(Blocks blocks) { return Inline::Note{SharedBlocks(std::move(blocks))}; }
Inline math(std::string_view tex, MathKind kind = MathKind::Inline) { return Inline::Math{kind, SmallString(tex)}; }
Inline code_span(std::string_view code, Attr a = {}) { return Inline::Code{Box<Attr>(std::move(a)), SmallString(code)}; }
Inline raw(std::string_view format, std::string_view body) { return Inline::Raw{SmallString(format), SmallString(body)}; }

TEST(LatexInlines, Kinds) {
    LatexRenderState smart;
    smart.smart = true;
    LatexRenderState listings;
    listings.listings = true;
    struct Case {
        const char* name;
        Inlines inlines;
        std::string_view expected;
        // State and context have defaults, so a case names them only where they matter; one that
        // needs just the context passes {} for the state.
        LatexRenderState state = {};
        LatexInlineContext context = {};
    };
    const Case cases[] = {
        {"emphasis", {Inline::Emphasis{words("a b")}}, "\\emph{a b}"},
        {"math", {math("x")}, "\\(x\\)"},
        {"display math", {math("x", MathKind::Display)}, "\\[x\\]"},
        {"math in underline", {Inline::Underline{{math("x")}}}, "\\ul{$x$}"},
        {"display math in strikeout", {Inline::Strikeout{{math("x", MathKind::Display)}}}, "\\st{$$x$$}"},
        {"subscript", {Inline::Subscript{{text("2")}}}, "\\textsubscript{2}"},
        // soul cannot take scripts apart: they go in a box there.
        {"scripts in strikeout", {Inline::Strikeout{{Inline::Subscript{{text("2")}}, Inline::Superscript{{text("3")}}}}},
         "\\st{\\mbox{\\textsubscript{2}}\\mbox{\\textsuperscript{3}}}"},
        {"line break", {text("a"), Inline::LineBreak{}, text("b")}, "a\\\\\nb"},
        {"raw tex", {raw("LaTeX", "\\x{}"), raw("html", "<b>")}, "\\x{}"},
        {"bare url", {link({text("http://a.b/c d")}, "http://a.b/c%20d")}, "\\url{http://a.b/c\\%20d}"},
        {"mail", {link({text("me@x.org")}, "mailto:me@x.org")}, "\\href{mailto:me@x.org}{\\nolinkurl{me@x.org}}"},
        {"mail other text", {link({text("me")}, "mailto:me@x.org")}, "\\href{mailto:me@x.org}{me}"},
        {"link in strikeout", {Inline::Strikeout{{link({text("t")}, "http://x")}}}, "\\st{\\mbox{\\href{http://x}{t}}}"},
        {"internal link", {link(words("see it"), "#intro")}, "\\hyperref[intro]{see it}"},
        {"internal link to nothing", {link({text("x")}, "#")}, "\\hyperref[]{x}"},
        {"internal link, encoded", {link({text("x")}, "#caf%C3%A9")}, "\\hyperref[cafuxe9]{x}"},
        {"link anchor", {link({text("t")}, "u", attr("x"))}, "\\protect\\phantomsection\\label{x}\\href{u}{t}"},
        {"link anchor in heading", {link({text("t")}, "u", attr("x"))}, "\\protect\\hypertarget{x}{}\\href{u}{t}", {},
         {.in_heading = true}},
        {"span", {span({text("a")}, "s 1")}, "\\protect\\phantomsection\\label{sux201}{a}"},
        {"span without id", {span({text("a")}, "")}, "{a}"},
        {"quotes, smart", {Inline::Quoted{QuoteKind::Double, {text("a")}}, text("'s")},
         "``a''\\,\\textquotesingle s", smart},
        {"quotes", {Inline::Quoted{QuoteKind::Single, {text("a")}}}, "\xE2\x80\x98" "a\xE2\x80\x99"},
        {"code", {code_span("a b")}, "\\texttt{a\\ b}"},
        {"code, listings", {code_span("a!b")}, "\\passthrough{\\lstinline\"a!b\"}", listings},
        {"code, listings language", {code_span("x", attr("", {"python"}))}, "\\passthrough{\\lstinline[language=Python]!x!}",
         listings},
        // Every delimiter occurs in the code: \lstinline cannot hold it.
        {"code, no delimiter left", {code_span("!\"'()*+,-./:;<=>?@")},
         "\\texttt{!\"\\textquotesingle{}()*+,-./:;\\textless{}=\\textgreater{}?@}", listings},
    };
    for (const Case& c : cases) EXPECT_EQ(inline_text(c.inlines, c.state, c.context), c.expected) << c.name;
}

TEST(LatexInlines, HighlightedCode) {
    // The state holds only a pointer to the registry, which must therefore outlive each use of the
    // state.
    SyntaxRegistry registry;
    LatexRenderState state;
    state.highlighter = &registry;
    // The first class is unknown and is passed over; the second one picks the language.
    const std::string out = inline_text({code_span("x | y", attr("", {"nosuchlanguage", "python"}))}, state);
    EXPECT_TRUE(out.starts_with("\\VERB|")) << out;
    // The bar delimits \VERB, so a bar inside the code must be written as a command.
    EXPECT_NE(out.find("\\VerbBar{}"), std::string::npos) << out;
    // The search starts at 6, the length of "\VERB|", just past the opening delimiter. The next
    // bar has to be the closing one at the very end.
    EXPECT_EQ(out.find('|', 6), out.size() - 1) << out;
    // No class the highlighter knows: the plain form.
    EXPECT_EQ(inline_text({code_span("x", attr("", {"nosuchlanguage"}))}, state), "\\texttt{x}");
}

TEST(LatexInlines, Images) {
    struct Case {
        Inlines alt;
        std::string_view url;
        Attr a;
        std::string_view expected;
    };
    // A plain number is in pixels at 96 to the inch: 300 / 96 = 3.125in. A width alone gets
    // \textheight as its height and keeps the aspect ratio; with both given, the ratio is not
    // kept. "auto" counts as no width, which leads back to the bounded form. The extension is
    // compared without regard to case, and only at the end of the path, so "dir.svg/pic" is no
    // SVG.
    const Case cases[] = {
        {{}, "img.png", {}, "\\varnebounded{\\includegraphics[keepaspectratio]{img.png}}"},
        {words("A cat"), "img.png", {}, "\\varnebounded{\\includegraphics[keepaspectratio,alt={A cat}]{img.png}}"},
        {{}, "i.png", attr("", {}, {{"width", "50%"}}),
         "\\includegraphics[width=0.5\\linewidth,height=\\textheight,keepaspectratio]{i.png}"},
        {{}, "i.png", attr("", {}, {{"width", "300"}}),
         "\\includegraphics[width=3.125in,height=\\textheight,keepaspectratio]{i.png}"},
        {{}, "i.png", attr("", {}, {{"width", "5CM"}, {"height", "2cm"}}), "\\includegraphics[width=5cm,height=2cm]{i.png}"},
        {{}, "i.png", attr("", {}, {{"width", "auto"}}), "\\varnebounded{\\includegraphics[keepaspectratio]{i.png}}"},
        {words("a"), "pic.SVG", {}, "\\varnebounded{\\includesvg[keepaspectratio]{pic.SVG}}"},
        {{}, "dir.svg/pic", {}, "\\varnebounded{\\includegraphics[keepaspectratio]{dir.svg/pic}}"},
    };
    for (const Case& c : cases) EXPECT_EQ(inline_text({image(c.alt, c.url, c.a)}), c.expected) << c.url;
    // A local picture's address is decoded to the file's name, written so that TeX reads that name.
    const std::pair<std::string_view, std::string_view> names[] = {
        {"caf%C3%A9.png", "caf\xC3\xA9.png"},
        {"caf\xC3\xA9 pic.png", "caf\xC3\xA9 pic.png"},
        {"my%20pic.png", "my pic.png"},
        {"a_b&c~d$e.png", "a_b&c~d$e.png"},
        {"50%25%23%7B1%7D.png", "50\\string\\%\\string\\#\\string\\{1\\string\\}.png"},
        {"a%20%20%20b.png", "a \\space\\space b.png"},
        {"a%20%20.png", "a \\space .png"},
        {"a^^41.png", "a^\\string^41.png"},
        {"dir\\p.png", "dir/p.png"},
        // Not UTF-8 once decoded: the escapes are the name. A control character: kept escaped.
        {"%FF.png", "\\string\\%FF.png"},
        {"a%0Ab.png", "a\\%0Ab.png"},
    };
    // TeX folds a run of spaces into one, so in "a%20%20%20b.png" the first stays a space and the
    // next two become \space. The second "^" of "^^" gets \string, since TeX would read "^^41" as
    // a single character.
    for (const auto& [url, name] : names)
        EXPECT_EQ(inline_text({image({}, url)}),
                  "\\varnebounded{\\includegraphics[keepaspectratio]{" + std::string(name) + "}}")
            << url;
    // pdflatex reads no remote picture: such an image is a link to it.
    EXPECT_EQ(inline_text({image(words("A badge"), "https://x.org/b.svg")}), "\\href{https://x.org/b.svg}{A badge}");
    // Without alternative text there is nothing to show for the link, so the address itself is
    // written.
    EXPECT_EQ(inline_text({image({}, "http://x.org/b.png")}), "\\url{http://x.org/b.png}");
    // A "file:" address counts as local although it has a scheme.
    EXPECT_EQ(inline_text({image({}, "file:b.png")}), "\\varnebounded{\\includegraphics[keepaspectratio]{file:b.png}}");
    // A drive letter before the colon is not taken for a scheme.
    EXPECT_EQ(inline_text({image({}, "C:/b.png")}), "\\varnebounded{\\includegraphics[keepaspectratio]{C:/b.png}}");
    // Nor a GIF, WebP, BMP or TIFF picture: \includegraphics stops at its extension.
    EXPECT_EQ(inline_text({image(words("A logo"), "docs/logo.GIF")}), "\\href{docs/logo.GIF}{A logo}");
    EXPECT_EQ(inline_text({image({}, "p.tiff")}), "\\url{p.tiff}");
    // The extension decides, not a directory that happens to be called "gif".
    EXPECT_EQ(inline_text({image({}, "gif/p.jpg")}), "\\varnebounded{\\includegraphics[keepaspectratio]{gif/p.jpg}}");
    // Surrounding blanks are dropped, and the number keeps its written digits.
    EXPECT_EQ(parse_latex_dimension(" 2.5in "), (LatexDimension{LatexDimension::Length{"2.5in"}}));
    // A second point, a sign or an unknown unit gives no dimension at all, rather than the part
    // that could be read.
    EXPECT_FALSE(parse_latex_dimension("1.2.3cm"));
    EXPECT_FALSE(parse_latex_dimension("-1cm"));
    EXPECT_FALSE(parse_latex_dimension("3furlongs"));
}

TEST(LatexInlines, Footnotes) {
    // The first paragraph follows the brace directly; later ones are indented by two columns.
    EXPECT_EQ(inline_text({note({para("one"), para("two words")})}), "\\footnote{one\n\n  two words}");
    // Lines of a Verbatim block are not indented, because the added blanks would be printed. The
    // closing brace goes on a line of its own, since nothing may follow \end{Verbatim}.
    EXPECT_EQ(inline_text({note({para("x"), mdtest::code("a\n  b\n")})}),
              "\\footnote{x\n\n\\begin{Verbatim}\na\n  b\n\\end{Verbatim}\n}");
    // A note's lists are indented inside it, and its lines fill two columns narrower.
    LatexRenderState narrow;
    // The indent of 2 leaves 10 columns: "aaaa bbbb" takes 9, and "cccc" would bring it to 14.
    narrow.columns = 12;
    EXPECT_EQ(inline_text({note({para("aaaa bbbb cccc"), mdtest::bullets({{mdtest::plain("x")}})})}, narrow),
              "\\footnote{aaaa bbbb\n  cccc\n\n  \\begin{itemize}\n  \\tightlist\n  \\item\n    x\n  \\end{itemize}}");
}

// The writer entry keeps the inner lines of long note bodies aside and puts them back at the end:
// its text is the one the notes give written whole, however they nest and wherever they stand.
TEST(LatexInlines, NotesInsideNotesAsWrittenWhole) {
    // Builds from the inside out: each round wraps the content so far in a new note, with text
    // before it. A depth of 0 gives just the innermost words.
    const auto nested = [](std::size_t depth) {
        Inlines content = words("innermost words of the last note");
        for (std::size_t i = 0; i < depth; ++i) {
            Inlines outer = words("a note of several lines of text around the next one");
            outer.push_back(Inline::Space{});
            // Code, a list and a closing paragraph after the nested content give each note lines
            // with different indents, including code lines that take none.
            outer.push_back(note({para(std::move(content)), mdtest::code("x\n  y\n"),
                                  mdtest::bullets({{mdtest::plain("item words")}}), para("last")}));
            // The old content was moved into the note above, so it must be assigned again before
            // the next round uses it.
            content = std::move(outer);
        }
        return content;
    };
    // The notes stand in a paragraph, in a list item with a quote, in a heading, and side by side
    // in one paragraph, so the indent around them differs.
    const Blocks blocks[] = {
        {para(nested(4))},
        {mdtest::bullets({{para(nested(3)), mdtest::quote({para(nested(2))})}})},
        {mdtest::header(2, nested(2), mdtest::attr("", {"unnumbered"}))},
        {para({note({para("one"), para("two"), para("three")}), Inline::Space{}, note({para("x")})})},
    };
    for (const Blocks& b : blocks) {
        Document doc;
        doc.blocks = b;
        LatexRenderState whole;
        // Must equal options.columns below, or the two texts would break their lines at different
        // places.
        whole.columns = 30;
        WriterOptions options;
        options.columns = 30;
        const std::string written = write_latex(doc, options).value();
        // The block renderer writes the notes in place and serves as the reference here.
        EXPECT_EQ(written, render_latex_blocks(b, whole));
        // The byte FF never occurs in UTF-8, so finding it would mean that something other than
        // text was left in the output.
        EXPECT_EQ(written.find('\xFF'), std::string::npos);
    }
}

}  // namespace
}  // namespace varne
