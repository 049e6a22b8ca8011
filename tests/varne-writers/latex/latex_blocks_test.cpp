// LaTeX blocks, headings, lists, code blocks and the writer entry.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "../markdown_test_support.h"
#include "varne-highlight/syntax_registry.h"
#include "varne-writers/latex/latex_writer.h"

namespace varne {
namespace {

using namespace mdtest;

// The other fields keep their defaults; a test that needs a highlighter or listings sets them on
// the returned state.
LatexRenderState with(WrapMode wrap, std::uint64_t columns = 72) {
    LatexRenderState s;
    s.wrap = wrap;
    s.columns = columns;
    return s;
}

Block raw_block(std::string_view format, std::string_view body) {
    return Block::Raw{SmallString(format), SmallString(body)};
}

// An element without inlines stands for an empty line.
Block line_block(std::vector<Inlines> lines) { return Block::LineBlock{std::move(lines)}; }

Inline note(Blocks blocks) { return Inline::Note{SharedBlocks(std::move(blocks))}; }

// The first caption field stays unset; the caption is given as blocks, and an empty list means
// there is none.
Block figure(Blocks blocks, Blocks caption, Attr a = {}) {
    return Block::Figure{Box<Attr>(std::move(a)), Box<Caption>(Caption{std::nullopt, std::move(caption)}),
                         std::move(blocks)};
}

TEST(LatexBlocks, Kinds) {
    const LatexRenderState none = with(WrapMode::None);
    struct Case {
        const char* name;
        Blocks blocks;
        std::string_view expected;
        // The default lets a row name a state only where its wrapping matters.
        LatexRenderState state = with(WrapMode::None);
    };
    const Case cases[] = {
        {"empty", {}, ""},
        {"raw html only", {raw_block("html", "<p>")}, ""},
        {"raw html leaves no gap", {para("a"), raw_block("html", "<p>"), para("b")}, "a\n\nb"},
        {"raw LaTeX, one line feed kept", {raw_block("LaTeX", "\\x\n\n"), raw_block("TEX", "\\y")}, "\\x\n\n\n\\y"},
        {"width 0 puts each word on a line", {para("a b c")}, "a\nb\nc", with(WrapMode::Auto, 0)},
        {"none joins soft breaks", {para({text("a"), Inline::SoftBreak{}, text("b")})}, "a b"},
        {"preserve keeps soft breaks", {para({text("a"), Inline::SoftBreak{}, text("b")})}, "a\nb",
         with(WrapMode::Preserve)},
        {"line block",
         {line_block({{}, {text("one")}, {}, {text("two")}, {}})},
         "\\hfill\\break\none\\\\\n\\strut \\\\\ntwo\\\\\n"},
        {"empty quote", {quote({})}, "\\begin{quote}\n\n\\end{quote}"},
        {"quote", {quote({para("a"), para("b")})}, "\\begin{quote}\na\n\nb\n\\end{quote}"},
        {"rule", {rule()}, "\\begin{center}\\rule{0.5\\linewidth}{0.5pt}\\end{center}"},
        {"figure with id, no caption", {figure({plain("x")}, {}, attr("f 1"))},
         "\\begin{figure}\n\\centering\nx\n\\caption{}\\label{fux201}\n\\end{figure}"},
        {"figure without either", {figure({}, {})}, "\\begin{figure}\n\\centering\n\n\\end{figure}"},
        {"figure caption", {figure({plain("x")}, {para("a"), rule(), plain("b")})},
         "\\begin{figure}\n\\centering\nx\n\\caption{a\\\\\nb}\n\\end{figure}"},
        {"division with id, no blocks", {div({}, attr("d"))}, "\\protect\\phantomsection\\label{d}\n"},
        {"division", {div({para("a")}, attr("", {"c"}))}, "a"},
    };
    for (const Case& c : cases) EXPECT_EQ(render_latex_blocks(c.blocks, c.state), c.expected) << c.name;
    (void)none;
}

// Levels 1 to 5 map to \section down to \subparagraph; other levels become paragraphs and lose
// their id. The opening command counts towards the width: at 10 columns \section{aaaa is already
// too long, so the break comes right after it, while "bbbb cccc}" fills the next line exactly.
TEST(LatexBlocks, Headings) {
    const LatexRenderState none = with(WrapMode::None);
    struct Case {
        const char* name;
        Block heading;
        std::string_view expected;
    };
    // A starred heading is left out of the table of contents by LaTeX, hence the \addcontentsline.
    // The bracketed short title goes to the contents and running heads, where a footnote or anchor
    // must not be repeated; it is omitted when nothing would remain, as for a heading that is just
    // a note. The second argument of \texorpdfstring is the plain text for PDF bookmarks, which
    // cannot hold markup, so emphasis alone calls for it but not for a short title.
    const Case cases[] = {
        {"plain", header(1, words("Intro"), attr("intro")), "\\section{Intro}\\label{intro}"},
        {"unnumbered", header(1, words("Intro"), attr("intro", {"unnumbered"})),
         "\\section*{Intro}\\label{intro}\n\\addcontentsline{toc}{section}{Intro}"},
        {"note", header(2, {text("Title"), note({para("n")})}),
         "\\subsection[Title]{\\texorpdfstring{Title\\footnote{n}}{Title}}"},
        {"note only", header(2, {note({para("n")})}), "\\subsection{\\texorpdfstring{\\footnote{n}}{}}"},
        {"emphasis", header(3, {Inline::Emphasis{words("a b")}}), "\\subsubsection{\\texorpdfstring{\\emph{a b}}{a b}}"},
        {"anchor in heading", header(4, {text("A"), Inline::Span{Box<Attr>(attr("s")), {text("B")}}}),
         "\\paragraph[A]{\\texorpdfstring{A\\protect\\hypertarget{s}{}{B}}{AB}}"},
        // The short title keeps no anchor: a \label there stops pdflatex.
        {"anchored link in heading",
         header(2, {text("A"), Inline::Span{Box<Attr>(attr("")), {link({text("#")}, "#h", attr("h"))}},
                    Inline::Span{Box<Attr>(attr("s")), {}}}),
         "\\subsection[A]{\\texorpdfstring{A{\\protect\\hypertarget{h}{}\\hyperref[h]{\\#}}"
         "\\protect\\hypertarget{s}{}{}}{A\\#}}"},
        {"level 5", header(5, words("x")), "\\subparagraph{x}"},
        {"level 6 is a paragraph", header(6, words("x y"), attr("lost")), "x y"},
        {"level 0 is a paragraph", header(0, words("x")), "x"},
        {"empty", header(2, {}), "\\subsection{}"},
    };
    for (const Case& c : cases) EXPECT_EQ(render_latex_block(c.heading, none), c.expected) << c.name;
    // A long heading wraps like a paragraph.
    EXPECT_EQ(render_latex_block(header(1, words("aaaa bbbb cccc")), with(WrapMode::Auto, 10)),
              "\\section{aaaa\nbbbb cccc}");
}

TEST(LatexBlocks, Lists) {
    const LatexRenderState none = with(WrapMode::None);
    // LaTeX steps the counter before it prints an item, so the counter is set to one less than the
    // start: 3 gives 2, and 0 gives -1.
    ListAttributes start3;
    start3.start = 3;
    ListAttributes start0;
    start0.start = 0;
    ListAttributes lowest;
    // One less than this start does not fit in 32 bits, so the expected counter value is the start
    // itself, -2147483648.
    lowest.start = std::numeric_limits<std::int32_t>::min();
    ListAttributes roman;
    roman.style = ListNumberStyle::UpperRoman;
    roman.delimiter = ListNumberDelimiter::CloseParen;
    // Example numbering has no LaTeX counterpart and is printed with \arabic.
    ListAttributes example;
    example.style = ListNumberStyle::Example;
    example.delimiter = ListNumberDelimiter::Period;
    ListAttributes parens;
    parens.style = ListNumberStyle::LowerAlpha;
    parens.delimiter = ListNumberDelimiter::EnclosingParens;
    struct Case {
        const char* name;
        Block list;
        std::string_view expected;
    };
    // A list is tight when its items hold plain blocks, and also when it has no items; a paragraph
    // in an item or a nested list as its content makes it loose. An ordered list with default
    // attributes prints neither \def nor \setcounter. Label and counter names follow the depth, so
    // the inner list uses enumii. The contents of items are indented by two spaces, but those of
    // definitions are not.
    const Case cases[] = {
        {"tight", bullets({{plain("one")}, {plain("two")}}),
         "\\begin{itemize}\n\\tightlist\n\\item\n  one\n\\item\n  two\n\\end{itemize}"},
        {"loose, empty item", bullets({{para("a"), para("b")}, {}}),
         "\\begin{itemize}\n\\item\n  a\n\n  b\n\\item\n\\end{itemize}"},
        {"no items", bullets({}), "\\begin{itemize}\n\\tightlist\n\\end{itemize}"},
        {"start 3", ordered({{plain("a")}}, start3), "\\begin{enumerate}\n\\setcounter{enumi}{2}\n\\tightlist\n\\item\n  a\n\\end{enumerate}"},
        {"start 0", ordered({}, start0), "\\begin{enumerate}\n\\setcounter{enumi}{-1}\n\\tightlist\n\\end{enumerate}"},
        {"lowest start", ordered({}, lowest),
         "\\begin{enumerate}\n\\setcounter{enumi}{-2147483648}\n\\tightlist\n\\end{enumerate}"},
        {"roman", ordered({}, roman), "\\begin{enumerate}\n\\def\\labelenumi{\\Roman{enumi})}\n\\tightlist\n\\end{enumerate}"},
        {"example", ordered({}, example), "\\begin{enumerate}\n\\def\\labelenumi{\\arabic{enumi}.}\n\\tightlist\n\\end{enumerate}"},
        {"nested parens",
         ordered({{ordered({}, parens)}}),
         "\\begin{enumerate}\n\\item\n  \\begin{enumerate}\n  \\def\\labelenumii{(\\alph{enumii})}\n  \\tightlist\n  "
         "\\end{enumerate}\n\\end{enumerate}"},
        // Verbatim keeps leading spaces: only the environment's opening line is indented.
        {"code in an item", bullets({{para("a"), code("x\n  y")}}),
         "\\begin{itemize}\n\\item\n  a\n\n  \\begin{verbatim}\nx\n  y\n\\end{verbatim}\n\\end{itemize}"},
        {"definitions",
         Block::DefinitionList{{DefinitionItem{words("T"), {{para("a"), para("b")}, {}}}, DefinitionItem{words("U"), {}}}},
         "\\begin{description}\n\\item[T]\na\n\nb\n\\item[U]\n\\end{description}"},
        // A "]" outside braces would end the term early: such a term is braced.
        {"terms holding brackets",
         Block::DefinitionList{{DefinitionItem{{link(words("x"), "#sec")}, {}}, DefinitionItem{words("a]b"), {}}}},
         "\\begin{description}\n\\tightlist\n\\item[{\\hyperref[sec]{x}}]\n\\item[a{]}b]\n\\end{description}"},
    };
    for (const Case& c : cases) EXPECT_EQ(render_latex_block(c.list, none), c.expected) << c.name;

    // Counters by depth of ordered lists; a bullet list between them does not count.
    Block nested = ordered({{plain("x")}});
    // Each round wraps the list in a bullet item and then in an ordered list starting at 3. The
    // result has five ordered levels: the outer four set their counters to 2, and the innermost
    // keeps the default start.
    for (int i = 0; i < 4; ++i) nested = ordered({{bullets({{std::move(nested)}})}}, start3);
    const std::string out = render_latex_block(nested, none);
    // LaTeX's standard classes have these four counters for nested enumerations. Counting the
    // bullet lists as well would skip some of the names.
    for (std::string_view counter : {"{enumi}{2}", "{enumii}{2}", "{enumiii}{2}", "{enumiv}{2}"})
        EXPECT_NE(out.find(counter), std::string::npos) << counter;
    // Each level narrows the width by two and indents by two.
    EXPECT_EQ(render_latex_block(bullets({{plain("aaaa bbbb")}}), with(WrapMode::Auto, 10)),
              "\\begin{itemize}\n\\tightlist\n\\item\n  aaaa\n  bbbb\n\\end{itemize}");
}

// A line break before anything of its paragraph gets a line to end: LaTeX stops at a bare one.
TEST(LatexBlocks, LeadingLineBreaksHaveALineToEnd) {
    const LatexRenderState none = with(WrapMode::None);
    EXPECT_EQ(render_latex_block(para({Inline::LineBreak{}}), none), "\\mbox{}\\\\");
    // The leading space is dropped and does not count as content, so the first break still needs
    // the \mbox. The second break needs none, since a line has been started by then, and neither
    // does the one after a.
    EXPECT_EQ(render_latex_block(para({Inline::Space{}, Inline::LineBreak{}, Inline::LineBreak{}, text("a"),
                                       Inline::LineBreak{}, text("b")}),
                                 none),
              "\\mbox{}\\\\\n\\\\\na\\\\\nb");
}

TEST(LatexBlocks, CodeBlocks) {
    // Declared before the states below, which hold a plain pointer to it.
    SyntaxRegistry registry;
    struct Case {
        const char* name;
        Attr a;
        std::string_view code;
        bool highlight;
        bool listings;
        std::string_view expected;
    };
    // A highlighter is used once the block has a class, even an unknown one, whose text becomes
    // \NormalTok; without a class the block is plain verbatim. A final line feed in the code adds
    // no empty line. The % after a label hides the line end, which TeX would read as a space. For
    // listings the language comes from the first class that names one, here haskell after
    // numberLines; startFrom turns into firstnumber, so "+007" gives 7, and other keys are copied.
    // A value holding a space or a plus sign is braced. The fallback writes spaces as ~ and starts
    // every line with \mbox{}, so blank lines keep their height.
    const Case cases[] = {
        {"verbatim with label", attr("c1"), "x\n", false, false,
         "\\protect\\phantomsection\\label{c1}%\n\\begin{verbatim}\nx\n\\end{verbatim}"},
        {"no class, highlighter", attr(""), "x", true, false, "\\begin{verbatim}\nx\n\\end{verbatim}"},
        {"unknown language", attr("", {"nosuchlanguage"}), "a\n \nb", true, false,
         "\\begin{Shaded}\n\\begin{Highlighting}[]\n\\NormalTok{a}\n \n\\NormalTok{b}\n\\end{Highlighting}\n\\end{Shaded}"},
        {"numbered", attr("", {"nosuchlanguage", "numberLines"}), "a", true, false,
         "\\begin{Shaded}\n\\begin{Highlighting}[numbers=left,,]\n\\NormalTok{a}\n\\end{Highlighting}\n\\end{Shaded}"},
        {"numbered from 5", attr("", {"x", "number-lines"}, {{"startFrom", "5"}}), "a_b{c}", true, false,
         "\\begin{Shaded}\n\\begin{Highlighting}[numbers=left,,firstnumber=5,]\n\\NormalTok{a\\_b\\{c\\}}\n"
         "\\end{Highlighting}\n\\end{Shaded}"},
        {"listing", attr("lst:one", {"numberLines", "haskell"}, {{"startFrom", "+007"}, {"caption", "My code"}, {"k", "abc1"}}),
         "x", false, true,
         "\\begin{lstlisting}[language=Haskell, numbers=left, firstnumber=7, caption={My code}, k=abc1, label=lst:one]\nx\n"
         "\\end{lstlisting}"},
        {"listing C++", attr("", {"C++"}), "x", false, true, "\\begin{lstlisting}[language={C++}]\nx\n\\end{lstlisting}"},
        {"listing, no options", attr(""), "x", false, true, "\\begin{lstlisting}\nx\n\\end{lstlisting}"},
        // A key that could end the option list is left out.
        {"listing, odd key", attr("", {}, {{"a]b", "1"}}), "x", false, true, "\\begin{lstlisting}\nx\n\\end{lstlisting}"},
        // Code holding its environment's end line would end it early and run the rest as TeX.
        {"verbatim end inside", attr(""), "a\\end{verbatim}\\input{x}\n\n  b", false, false,
         "\\begin{flushleft}\\ttfamily\n\\mbox{}a\\textbackslash{}end\\{verbatim\\}\\textbackslash{}input\\{x\\}\\\\\n"
         "\\mbox{}\\\\\n\\mbox{}~~b\n\\end{flushleft}"},
        {"listing end inside", attr(""), "\\end{lstlisting}", false, true,
         "\\begin{flushleft}\\ttfamily\n\\mbox{}\\textbackslash{}end\\{lstlisting\\}\n\\end{flushleft}"},
    };
    for (const Case& c : cases) {
        // A new state for each row, so that no highlighter or listings setting carries over to the
        // next.
        LatexRenderState s = with(WrapMode::None);
        s.highlighter = c.highlight ? &registry : nullptr;
        s.listings = c.listings;
        EXPECT_EQ(render_latex_block(code(c.code, c.a), s), c.expected) << c.name;
    }
    LatexRenderState s;
    s.highlighter = &registry;
    const std::string python = render_latex_block(code("def f(x):\n    return x->y\n", attr("", {"python"})), s);
    EXPECT_NE(python.find("\\KeywordTok{def}"), std::string::npos) << python;
    // The hyphen is braced so that it cannot join a neighbouring one into a dash.
    EXPECT_NE(python.find("{-}\\textgreater{}"), std::string::npos) << python;
    // The lookup ignores case and returns the package's own spelling. The whole name has to match,
    // so the known prefix in "pythonx" is not enough.
    EXPECT_EQ(listings_language_name("MakeFile"), std::optional<std::string_view>("make"));
    EXPECT_FALSE(listings_language_name("pythonx"));
}

TEST(LatexWriter, EntryUsesTheOptions) {
    WriterOptions options;
    options.columns = 10;
    Document doc;
    doc.blocks.push_back(para("aaaa bbbb cccc"));
    doc.blocks.push_back(raw_block("latex", "\\x\n\n\n"));
    // "aaaa bbbb" takes 9 of the 10 columns, so cccc moves down. The line feeds ending the last
    // raw block are dropped, while a raw block followed by another keeps one of them.
    EXPECT_EQ(write_latex(doc, options).value(), "aaaa bbbb\ncccc\n\n\\x");
    // The columns stay at 10 but no longer matter once wrapping is off.
    options.wrap = WrapMode::None;
    EXPECT_EQ(write_latex(doc, options).value(), "aaaa bbbb cccc\n\n\\x");
}

// Nesting deeper than the writer lays out is written as text; nothing is lost and the stack
// holds, whatever the depth.
TEST(LatexWriter, DeepNesting) {
    // Calls wrap depth times, from the inside out, so the paragraph "core" ends up innermost.
    const auto deep = [](int depth, auto wrap) {
        Blocks blocks{para("core")};
        for (int i = 0; i < depth; ++i) {
            // Filled by push_back because an initializer list would copy its elements, and copying
            // a tree at every level costs time that grows with the square of the depth, besides
            // recursing through it.
            Blocks outer;
            outer.push_back(wrap(std::move(blocks)));
            blocks = std::move(outer);
        }
        return blocks;
    };
    LatexRenderState state = with(WrapMode::None);
    // The trees are built by moving, never copying, each level.
    const auto quoted = [](Blocks b) { return Block(Block::BlockQuote{std::move(b)}); };
    const auto listed = [](Blocks b) {
        std::vector<Blocks> items;
        items.push_back(std::move(b));
        return Block(Block::BulletList{std::move(items)});
    };
    // Puts the blocks in a note inside a paragraph, so this nesting runs through inlines as well
    // as blocks.
    const auto noted = [](Blocks b) {
        Inlines content;
        content.push_back(Inline::Note{SharedBlocks(std::move(b))});
        return Block(Block::Paragraph{std::move(content)});
    };
    // Both depths must pass the same checks, so the core text has to survive whether a tree is
    // laid out or flattened.
    for (int depth : {100, 20000}) {
        const std::string out = render_latex_blocks(deep(depth, quoted), state);
        EXPECT_NE(out.find("core"), std::string::npos);
        // Without a cap, each level would print three lines indented by two spaces per level: at
        // depth 20000 that is about 1.2 billion spaces. With the cap the size is bounded by the
        // square of kLatexMaxNesting, whatever the depth.
        const std::string list_out = render_latex_blocks(deep(depth, listed), state);
        EXPECT_NE(list_out.find("core"), std::string::npos);
        // The indentation stops growing where the layout stops.
        EXPECT_LT(list_out.size(), std::size_t{8} * kLatexMaxNesting * kLatexMaxNesting);
        // Past the cap the flat text keeps the text of notes.
        const std::string notes_out = render_latex_blocks(deep(depth, noted), state);
        EXPECT_NE(notes_out.find("core"), std::string::npos);
    }
}

}  // namespace
}  // namespace varne
