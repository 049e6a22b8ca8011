// The LaTeX reader: blocks, environments, tables, inlines, commands, accents and macros as trees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/varne-readers/inline_dump.h"
#include "varne-core/extensions.h"
#include "varne-readers/latex/latex_internal.h"
#include "varne-readers/readers.h"

#include <utf8proc.h>

namespace varne {
namespace {

// Pins down the trees that read_latex builds from short LaTeX inputs. Most tests are tables of an
// input and its expected dump: check_cases sends each through read_dump, which reads the text and
// prints the blocks, so an expectation has to match the notation of inline_dump to the character.
// The options made here decide much of the outcome: smart, auto_identifiers and latex_macros are
// on unless the second argument is false, and extras such as raw_tex come on top. Where the dump
// shows too little, as with metadata, column spans and cell alignment, a test takes the Document
// from read and checks its fields.
ReaderOptions latex_options(std::initializer_list<Extension> extra = {}, bool defaults = true) {
    ReaderOptions o;
    if (defaults) {
        o.extensions.set(Extension::smart);
        o.extensions.set(Extension::auto_identifiers);
        o.extensions.set(Extension::latex_macros);
    }
    for (Extension e : extra) o.extensions.set(e);
    return o;
}

// A failed read is recorded and gives an empty Document, so the caller continues. Tests that index
// into the blocks therefore check the sizes with ASSERT first.
Document read(std::string_view text, const ReaderOptions& options = latex_options()) {
    auto result = read_latex(text, options);
    EXPECT_TRUE(result.ok());
    return result.ok() ? std::move(result).value() : Document{};
}

// Only blocks are printed. A title, author or abstract that went into the metadata leaves nothing
// in this string.
std::string read_dump(std::string_view text, const ReaderOptions& options = latex_options()) {
    return inline_dump::dump(read(text, options).blocks);
}

struct Case {
    const char* input;
    const char* expected;
};

// The cases share one set of options, so inputs that need others go into a call of their own. A
// mismatch does not stop the loop, and the input is printed to tell the cases apart.
void check_cases(std::initializer_list<Case> cases, const ReaderOptions& options = latex_options()) {
    for (const Case& c : cases) EXPECT_EQ(read_dump(c.input, options), c.expected) << c.input;
}

// Heading levels are relative to the highest division used in the document. A lone \section is H1,
// under a \chapter it is H2, and with a \part the levels run from H1 down to H7 for \subparagraph.
// \partial must not count as \part, or the \section after it would move down.
TEST(LatexReader, Blocks) {
    // Labels and generated identifiers are treated differently. The label sec:a is used as written
    // on both headings, whether it stands after the heading or inside it, while a second heading B
    // without a label becomes b-1 because b is taken.
    check_cases({
        {"", ""},
        {"a\\end{document} b", "Para(\"a\")"},
        {"x\\begin{document}y", "Para(\"y\")"},
        {"words \\title{T}\\begin{document}body\\end{document}", "Para(\"body\")"},
        {"\\part{P}\\subparagraph{x} % \\part*", "H1{#p}(\"P\") H7{#x}(\"x\")"},
        {"$\\partial$ \\section{S}", "Para(math\"\\\\partial\") H1{#s}(\"S\")"},
        {"\\chapter{C}\\section{S}", "H1{#c}(\"C\") H2{#s}(\"S\")"},
        {"\\section{Intro}\\section{Intro}", "H1{#intro}(\"Intro\") H1{#intro-1}(\"Intro\")"},
        {"\\section*{A}\\section[short]{Long}", "H1{#a .unnumbered}(\"A\") H1{#long}(\"Long\")"},
        {"\\section{A}\\label{sec:a}\\section{A\\label{sec:a}}\\section{B}\\label{b}\\section{B}", "H1{#sec:a}(\"A\") H1{#sec:a}(\"A\") H1{#b}(\"B\") H1{#b-1}(\"B\")"},
        {"\\usepackage[utf8]{inputenc}\\documentclass{article}\\maketitle x", "Para(\"x\")"},
        {"a\n\n%c\nb", "Para(\"a\") Para(\"b\")"},
        {"\\end{itemize}x", "Para(\"x\")"},
        {"\\begin{equation} x \\end{equation}", "Para(dmath\"\\\\begin{equation}\\n x\\n\\\\end{equation}\")"},
        {"\\newcommand{\\sec}[1]{\\section{#1}}\\sec{A}", "H1{#a}(\"A\")"},
        {"\\input{chapter1}\\include{x} y", "Para(\"y\")"},
    });
}

// The body's bounds: markers inside a comment, an inline verbatim or the text of a file the
// document writes out do not count.
TEST(LatexReader, DocumentBounds) {
    // The backslash cases need pairs to be read from the left. In 50\% the percent sign is escaped
    // and is text, so the comment starts at the next one. In a\\% the two backslashes form a line
    // break, so the percent sign does start a comment and the marker behind it is ignored; looking
    // back just one character would get this wrong.
    check_cases({
        {"\\documentclass{article}\n\\begin{document} % the \\end{document} comes at the end.\n\\section{A}\nx\n"
         "\\end{document}\n",
         "H1{#a}(\"A\") Para(\"x\")"},
        {"% \\begin{document} here\n\\title{T}\n\\begin{document}\nbody\n\\end{document}\nafter", "Para(\"body\")"},
        {"\\begin{filecontents}{x.tex}\n\\begin{document}lost\\end{document}\n\\end{filecontents}\n"
         "\\begin{document}kept\\end{document}",
         "Para(\"kept\")"},
        {"\\begin{document}\\verb|\\end{document}| and 50\\% % \\end{document}\nmore\\end{document}tail",
         "Para(code\"\\\\end{document}\" sp \"and\" sp \"50%\" sb \"more\")"},
        {"\\begin{document}a\\\\% \\end{document}\nb\\end{document}", "Para(\"a\" lb \"b\")"},
        // A filecontents environment in the body writes a file: none of its text is document text.
        {"\\begin{document}a\n\\begin{filecontents*}{y}\nz\n\\end{filecontents*}\nb\\end{document}",
         "Para(\"a\") Para(\"b\")"},
    });
    // begin is 0, the offset of the \begin{document} marker itself and not of the x behind it. The
    // only end marker stands in a comment, so end stays unset.
    const latex::DocumentBounds unterminated = latex::find_document_bounds("\\begin{document}x % \\end{document}");
    EXPECT_EQ(unterminated.begin, std::optional<std::size_t>(0));
    EXPECT_FALSE(unterminated.end);
}

TEST(LatexReader, Environments) {
    // Text before the first \item is lost, and a bracket after \item is dropped in an itemize but
    // becomes the term in a description, where an item without one gets an empty term. The
    // language gives a lower-case class, so Python becomes .python, while the attribute keeps its
    // spelling. A list still open at the end of the input is closed there with its items kept.
    check_cases({
        {"\\begin{itemize} lost \\item a \\item[*] b \\end{itemize}", "Bullets[[Para(\"a\")] [Para(\"b\")]]"},
        {"\\begin{enumerate}[label=(\\alph*)] \\item x \\end{enumerate}", "Ordered:1[[Para(\"x\")]]"},
        {"\\begin{description} \\item[Term] Def \\item Def2 \\end{description}", "Defs[term(\"Term\")=>[[Para(\"Def\")]] term()=>[[Para(\"Def2\")]]]"},
        {"\\begin{center} x \\end{center}", "Div{.center}[Para(\"x\")]"},
        {"\\begin{verbatim}\na  %b\n\\end{verbatim}", "Code\"a  %b\""},
        {"\\begin{lstlisting}[language=Python, numbers=left]\nx\n\\end{lstlisting}", "Code{.python language=\"Python\" numbers=\"left\"}\"x\""},
        {"\\begin{minted}{MyLang}\ny\n\\end{minted}", "Code{.mylang}\"y\""},
        {"\\begin{figure} \\centering \\includegraphics{a.png} \\caption{Cap} \\label{fig:a} \\end{figure}", "Figure{#fig:a}cap[Plain(\"Cap\")][Plain(img<a.png>())]"},
        {"\\begin{table} \\caption{T} \\begin{tabular}{l} x \\end{tabular} \\end{table}", "Tablecap[Plain(\"T\")]cols[L]head[]body[(Plain(\"x\"))]foot[]"},
        {"\\begin{table} \\begin{tabular}{l} x \\end{tabular} \\end{table}", "Tablecap[]cols[L]head[]body[(Plain(\"x\"))]foot[]"},
        {"\\begin{comment} \\section{x} \\end{comment}y", "Para(\"y\")"},
        {"\\begin{tikzpicture} \\draw x; \\end{tikzpicture}", "Div{.tikzpicture}[Para(\"x;\")]"},
        {"\\begin{itemize}\\item a \\begin{itemize}\\item b\\end{itemize} c \\item d\\end{itemize}", "Bullets[[Para(\"a\") Bullets[[Para(\"b\")]] Para(\"c\")] [Para(\"d\")]]"},
        {"\\begin{quote}q\\end{quote}\\begin{minipage}[t]{3cm}m\\end{minipage}", "Quote[Para(\"q\")] Div{.minipage}[Para(\"m\")]"},
        {"\\begin{itemize}\\item a", "Bullets[[Para(\"a\")]]"},
    });
    // With raw_tex an unknown environment keeps its source instead of becoming a division. The
    // body is copied as it stands, but the closing line is written anew: "\end {tikzpicture}"
    // comes out without its space.
    check_cases({{"\\begin{tikzpicture}[x] \\draw{x}; \\end {tikzpicture}", "Raw:latex\"\\\\begin{tikzpicture}[x] \\\\draw{x}; \\\\end{tikzpicture}\""}}, latex_options({Extension::raw_tex}));
    const Document doc = read("\\begin{abstract} A \\end{abstract}");
    // The abstract moves to the metadata and must not show up as a block as well.
    EXPECT_TRUE(doc.blocks.empty());
    ASSERT_EQ(doc.meta.count("abstract"), 1u);
}

// A first row becomes the head only if a rule follows it: \hline or \midrule after the row will
// do, while a rule before it or an \hdashline after it leaves it in the body. A table may then
// have a head and no body rows.
TEST(LatexReader, Tables) {
    // Rows are not forced to the declared width. One cell under {lll} is padded with two empty
    // ones, but four cells under {l} are all kept. In the column text p and X count as
    // left-aligned, and the arguments of > and @ are skipped, so p{2cm}>{\bf}c@{}X gives L C L.
    check_cases({
        {"\\begin{tabular}{lc} a & b \\\\ \\hline c & d \\\\ \\end{tabular}", "Tablecap[]cols[L C]head[(Plain(\"a\") | Plain(\"b\"))]body[(Plain(\"c\") | Plain(\"d\"))]foot[]"},
        {"\\begin{tabular}{|l|r|} \\hline a & b \\\\ \\hline \\end{tabular}", "Tablecap[]cols[L R]head[(Plain(\"a\") | Plain(\"b\"))]body[]foot[]"},
        {"\\begin{tabular}{|l|r|} \\hline a & b \\\\ \\end{tabular}", "Tablecap[]cols[L R]head[]body[(Plain(\"a\") | Plain(\"b\"))]foot[]"},
        {"\\begin{tabular}{ll}\\toprule A & B \\\\ \\midrule 1 & 2 \\\\ \\bottomrule\\end{tabular}", "Tablecap[]cols[L L]head[(Plain(\"A\") | Plain(\"B\"))]body[(Plain(\"1\") | Plain(\"2\"))]foot[]"},
        {"\\begin{tabular}{ll}\\toprule A & B \\\\ \\hdashline 1 & 2 \\\\ \\bottomrule\\end{tabular}", "Tablecap[]cols[L L]head[]body[(Plain(\"A\") | Plain(\"B\")) (Plain(\"1\") | Plain(\"2\"))]foot[]"},
        {"\\begin{tabular}{lll} a \\\\ \\end{tabular}", "Tablecap[]cols[L L L]head[]body[(Plain(\"a\") |  | )]foot[]"},
        {"\\begin{tabular}{l} a & b & c & d \\end{tabular}", "Tablecap[]cols[L]head[]body[(Plain(\"a\") | Plain(\"b\") | Plain(\"c\") | Plain(\"d\"))]foot[]"},
        {"\\begin{tabular}{ll} \\multicolumn{2}{c}{Total} & x \\\\ \\multicolumn{0}{c}{y} \\end{tabular}", "Tablecap[]cols[L L]head[]body[(Plain(\"Total\") | Plain(\"x\")) ( | )]foot[]"},
        {"\\begin{tabular}{ll} \\cmidrule(lr){2-3} a & b \\\\ \\end{tabular}", "Tablecap[]cols[L L]head[]body[(Plain(\"a\") | Plain(\"b\"))]foot[]"},
        {"\\begin{tabular}{*{3}{c}} a \\end{tabular}", "Tablecap[]cols[]head[]body[(Plain(\"a\"))]foot[]"},
        {"\\begin{tabular}{p{2cm}>{\\bf}c@{}X} a \\end{tabular}", "Tablecap[]cols[L C L]head[]body[(Plain(\"a\") |  | )]foot[]"},
        // Comments are gone before the split: nothing of a commented-out row shows.
        {"\\begin{tabular}{ll}\na & b % & x \\\\ y\n\\\\\n% c & d \\\\\ne & f\n\\end{tabular}", "Tablecap[]cols[L L]head[]body[(Plain(\"a\") | Plain(\"b\")) (Plain(\"e\") | Plain(\"f\"))]foot[]"},
        // Rows split only outside braces.
        {"\\begin{tabular}{l} \\shortstack{a\\\\b} \\\\ c \\end{tabular}", "Tablecap[]cols[L]head[]body[() (Plain(\"c\"))]foot[]"},
        {"\\begin{table} \\caption{T} \\label{tab:x} \\begin{tabular}{l} a \\end{tabular} \\end{table}", "Table{#tab:x}cap[Plain(\"T\")]cols[L]head[]body[(Plain(\"a\"))]foot[]"},
        // User macros outside braces are expanded before the body is cut into rows and cells.
        {"\\newcommand{\\Row}[2]{#1 & #2 \\\\}\\begin{tabular}{ll}\n\\Row{a}{b}\\hline\n\\Row{c}{\\textbf{d}}\n\\end{tabular}",
         "Tablecap[]cols[L L]head[(Plain(\"a\") | Plain(\"b\"))]body[(Plain(\"c\") | Plain(strong(\"d\")))]foot[]"},
        {"\\newcommand{\\e}{\\ss}\\begin{tabular}{l} \\e t \\end{tabular}", "Tablecap[]cols[L]head[]body[(Plain(\"\u00DFt\"))]foot[]"},
    });
}

TEST(LatexReader, Inlines) {
    // Dashes are taken from the left, three at a time if possible, so four hyphens give an em dash
    // and one hyphen. The apostrophe in `don't' stands between letters and does not close the
    // quote; the one after the t does.
    check_cases({
        {"a  b\nc \n d", "Para(\"a\" sp \"b\" sb \"c\" sb \"d\")"},
        {"a\n\nb", "Para(\"a\") Para(\"b\")"},
        {"{a\n\nb}", "Para(span(\"a\" sb \"b\"))"},
        {"a~b -- c --- d ---- e", "Para(\"a b\" sp \"–\" sp \"c\" sp \"—\" sp \"d\" sp \"—-\" sp \"e\")"},
        {"``a'' `don't' ``a", "Para(q2(\"a\") sp q1(\"don’t\") sp \"“\" \"a\")"},
        // Quotes left open keep their mark and their words in place, around the quotes that close.
        {"`` \\\\ a ``b `c' d\n\ne", "Para(\"“\" lb \"a\" sp \"“\" \"b\" sp q1(\"c\") sp \"d\") Para(\"e\")"},
        {"x ``{\\bf b} `c ``d'' e", "Para(\"x\" sp \"“\" span(strong(\"b\")) sp \"‘\" \"c\" sp q2(\"d\") sp \"e\")"},
        // One left open inside a group or a bracket ends with it, and the text after it stays out.
        {"{\\bf a `b} c\n\nd", "Para(span(strong(\"a\" sp \"‘\" \"b\")) sp \"c\") Para(\"d\")"},
        {"\\section{a ``b}\n\nc", "H1{#a-b}(\"a\" sp \"“\" \"b\") Para(\"c\")"},
        {"\\begin{description}\\item[`t] d\\end{description} e", "Defs[term(\"‘\" \"t\")=>[[Para(\"d\")]]] Para(\"e\")"},
        {"{`a' ``b {c}''}", "Para(span(q1(\"a\") sp q2(\"b\" sp span(\"c\"))))"},
        {"{a} {} {{a}} c", "Para(span(\"a\") sp span(\"a\") sp \"c\")"},
        {"$x$ $$y$$ \\(z\\) \\[w\\] $a\\$b$", "Para(math\"x\" sp dmath\"y\" sp math\"z\" sp dmath\"w\" sp math\"a\\\\$b\")"},
        {"\\begin{math} x \\end{math} \\begin{align}\nx=1\n\\end{align}", "Para(math\"x\" sp dmath\"\\\\begin{align}\\nx=1\\n\\\\end{align}\")"},
        {"x \\\\ y \\\\*[2pt] z", "Para(\"x\" lb \"y\" lb \"z\")"},
        {"\\{\\}\\%\\$\\&\\#\\_ a\\,b a\\ b \\-\\/", "Para(\"{}%$&#_\" sp \"a b\" sp \"a b\")"},
        {"{\\bf a b} c {\\tt a  b} \\em d", "Para(span(strong(\"a\" sp \"b\")) sp \"c\" sp span(code\"a b\") sp em(\"d\"))"},
        {"text \\section{X}", "Para(\"text\") H1{#x}(\"X\")"},
        {"a } ] b", "Para(\"a\" sp \"}\" sp \"]\" sp \"b\")"},
    });
    // With no extensions the marks are not paired into a quotation: the opening ones stay as
    // typed, while the closing pair still turns into a curly quote.
    check_cases({{"``a''", "Para(\"``a”\")"}}, latex_options({}, false));
}

TEST(LatexReader, Commands) {
    // One bracket after \cite is the suffix; with two, the first is the prefix. For \cite[see][p.
    // 4]{a, b} the prefix goes to a, the first key, and the suffix to b, the last, and a list
    // without keys gives no citation. Image sizes relative to the page become percentages, so
    // 0.125\textheight is 12.5%, while 3cm is kept and the angle is dropped.
    check_cases({
        {"\\emph{ a } \\underline{ a }", "Para(em(\"a\") sp u(sp \"a\" sp))"},
        {"\\textrm{a}\\textnormal{a}\\textsf{b}\\textup{c}\\textmd{d}", "Para(span{.roman}(\"a\") span{.roman}(\"a\") span{.sans-serif}(\"b\") span{.upright}(\"c\") span{.medium}(\"d\"))"},
        {"\\textbf{a}\\sout{b}\\textsc{c}\\textsuperscript{d}\\textsubscript{e}", "Para(strong(\"a\") del(\"b\") sc(\"c\") sup(\"d\") sub(\"e\"))"},
        {"\\ref{fig:1} \\Cref{x} \\eqref{e} \\cref{c} \\autoref{a} \\ref", "Para(link{reference-type=\"ref\" reference=\"fig:1\"}<#fig:1>(\"[fig:1]\") sp link{reference-type=\"ref+Label\" reference=\"x\"}<#x>(\"[x]\") sp link{reference-type=\"eqref\" reference=\"e\"}<#e>(\"[e]\") sp link{reference-type=\"ref+label\" reference=\"c\"}<#c>(\"[c]\") sp link{reference-type=\"ref+label\" reference=\"a\"}<#a>(\"[a]\"))"},
        {"\\label{x}", "Para(span{#x label=\"x\"}())"},
        {"\\url{a\\_b} \\href{http://x.org/\\#a}{link \\emph{t}}", "Para(link{.uri}<a_b>(\"a_b\") sp link<http://x.org/#a>(\"link\" sp em(\"t\")))"},
        {"\\cite[see][p. 4]{a, b} \\cite[p. 4]{a} \\citet{a} \\cite{} \\cite{ , }", "Para(cite[@a:n:0 pre(\"see\"); @b:n:0 suf(\"p.\" sp \"4\")](raw:latex\"\\\\cite[see][p. 4]{a, b}\") sp cite[@a:n:0 suf(\"p.\" sp \"4\")](raw:latex\"\\\\cite[p. 4]{a}\") sp cite[@a:t:0](raw:latex\"\\\\citet{a}\"))"},
        {"\\footnote{x} \\footnote", "Para(note[Para(\"x\")] sp note[])"},
        {"\\includegraphics[width=0.5\\textwidth,angle=90]{a.png}", "Para(img{width=\"50%\"}<a.png>(\"image\"))"},
        {"\\includegraphics[width=1\\linewidth,height=0.125\\textheight]{a} \\includegraphics[width=3cm]{b}", "Para(img{width=\"100%\" height=\"12.5%\"}<a>(\"image\") sp img{width=\"3cm\"}<b>(\"image\"))"},
        {"\\textcolor{red}{x} \\colorbox{red}{x} \\textcolor[rgb]{1,0,0}{y}", "Para(span{style=\"color: red\"}(\"x\") sp span{style=\"background-color: red\"}(\"x\") sp span{style=\"color: 1,0,0\"}(\"y\"))"},
        {"\\verb|a{b| \\verb*|x| \\lstinline|a\\b| \\lstinline{c} \\texttt{d  e}", "Para(code\"a{b\" sp code\"x\" sp code\"a\\\\b\" sp code\"c\" sp code\"d e\")"},
        {"a \\newline b \\linebreak[2] c", "Para(\"a\" sp lb \"b\" sp lb \"c\")"},
        {"\\small text \\hspace{1em}x \\mbox{m}", "Para(\"text\" sp \"x\" sp \"m\")"},
        // Boxes keep their text; their sizes and positions go.
        {"\\fbox{F} \\framebox[2cm][r]{R} \\makebox [1cm] [l] {M} \\parbox[t][2cm][s]{3cm}{P q} "
         "\\raisebox{1pt}[2pt][3pt]{\\emph{S}} \\fbox x",
         "Para(\"F\" sp \"R\" sp \"M\" sp \"P\" sp \"q\" sp em(\"S\") sp \"x\")"},
        {"\\ensuremath{ \\alpha }", "Para(math\"\\\\alpha\")"},
    });
    // An unknown command keeps the space that ends its name when a letter follows.
    check_cases({{"\\foo x", "Para(raw:latex\"\\\\foo \" \"x\")"}}, latex_options({Extension::raw_tex}));
    // The groups and brackets directly after an unknown command belong to its raw text, and the
    // space behind them is an ordinary space again. A single backslash at the end of the input is
    // kept as raw text too.
    check_cases({{"\\foo{a}[b] c \\", "Para(raw:latex\"\\\\foo{a}[b]\" sp \"c\" sp raw:latex\"\\\\\")"}}, latex_options({Extension::raw_tex}));
    // The same input without raw_tex loses the command together with its arguments, and the space
    // that would then open the paragraph goes as well.
    check_cases({{"\\foo{a}[b] c", "Para(\"c\")"}});
}

// The accent falls on the first letter of its argument, so \'{ab} accents the a alone, and spaces
// before the letter are skipped. An accent with an empty argument, or with none at the end of the
// input, leaves nothing.
TEST(LatexReader, Accents) {
    // R with an acute has a character of its own and is printed as one. For x there is none, so
    // the letter is followed by the combining mark; the same goes for the dotless \i.
    check_cases({
        {"\\'e \\' e \\'{e} \\'{ e }", "Para(\"é\" sp \"é\" sp \"é\" sp \"é\")"},
        {"\\\"{o} \\c c \\v{s} \\H{o} \\k{a} \\r{u} \\u{g} \\=a \\.z \\~n \\^o \\`a", "Para(\"ö\" sp \"ç\" sp \"š\" sp \"ő\" sp \"ą\" sp \"ů\" sp \"ğ\" sp \"ā\" sp \"ż\" sp \"ñ\" sp \"ô\" sp \"à\")"},
        {"\\'{ab} \\'x \\'R", "Para(\"áb\" sp \"x́\" sp \"Ŕ\")"},
        {"\\'\\i \\'{\\i} \\'{\\foo bar}", "Para(\"ı́ı́\" sp \"f́oo\")"},
        {"x\\'{} y\\'", "Para(\"x\" sp \"y\")"},
        {"na\\\"ive", "Para(\"naïve\")"},
        {"\\ss \\LaTeX \\textbackslash \\dots \\ldots \\euro", "Para(\"ßLaTeX\\\\……€\")"},
    });
}

// An argument without braces is a single token, so \x ab takes a and b and gives "ba". A missing
// optional argument takes its default: \y{b} gives (d,b) and \y[a]{b} gives (a,b). A parameter
// beyond the declared count, #2 in a macro of one, disappears. User macros come before the
// built-in commands, which is why the redefined \emph gives plain text.
TEST(LatexReader, Macros) {
    check_cases({
        {"\\newcommand{\\foo}{bar}\\foo\n\n\\newcommand\\baz{qux}\\baz", "Para(\"bar\") Para(\"qux\")"},
        {"\\newcommand{\\x}[2]{#2#1}\\x{a}{b} \\x ab", "Para(\"ba\" sp \"ba\")"},
        {"\\newcommand{\\y}[2][d]{(#1,#2)}\\y{b} \\y[a]{b}", "Para(\"(d,b)\" sp \"(a,b)\")"},
        {"\\def\\z#1#2{#1-#2}\\z{a}{b}\n\n\\def\\q#1x#2{#2#1}\\q{a}{b}", "Para(\"a-b\") Para(\"ba\")"},
        {"\\newcommand{\\w}[1]{#1#2}\\w{a}", "Para(\"a\")"},
        {"\\newcommand{\\m}[1]{$#1$}\\m\\alpha", "Para(math\"\\\\alpha\")"},
        {"\\let\\a\\b \\a x", "Para(\"x\")"},
        {"\\newcommand{\\emph}[1]{#1!}\\emph{a}", "Para(\"a!\")"},
        {"\\newcommand{\\h}{##1}\\h", "Para(\"#\")"},
        // A name at the end of a macro's text does not run on into the letters after the call.
        {"\\newcommand{\\e}{\\ss}\\e t", "Para(\"\u00DFt\")"},
        {"\\renewcommand{\\u}{U}\\u\n\n\\providecommand{\\u}{V}\\u", "Para(\"U\") Para(\"V\")"},
        // A definition inside a paragraph or a group counts from there on.
        {"Say \\newcommand{\\p}{W}\\p{} and {\\def\\q{Q}}\\q.\n\n\\p", "Para(\"Say\" sp \"W\" sp \"and\" sp \"Q.\") Para(\"W\")"},
    });
    // Without latex_macros a definition passes through as raw LaTeX even though raw_tex is off, as
    // a raw block when it stands on its own and as a raw inline within text. The call \foo is then
    // an unknown command and vanishes.
    check_cases({{"\\newcommand{\\foo}{bar}\\foo", "Raw:latex\"\\\\newcommand{\\\\foo}{bar}\""},
                 {"a \\def\\x{y} b", "Para(\"a\" sp raw:latex\"\\\\def\\\\x{y}\" sp \"b\")"}},
                latex_options({}, false));
}

TEST(LatexReader, Metadata) {
    // The title is set twice, in the preamble and in the body, to check that the later one wins.
    // Author and date appear in the preamble alone and have to survive into the body's result.
    const Document doc = read(
        "\\title{Old}\\author{A \\and B}\\date{D}\\begin{document}\\title{T \\emph{x}}\\subtitle{S}"
        "\\maketitle\\end{document}");
    EXPECT_TRUE(doc.blocks.empty());
    // Title, subtitle, author and date; \maketitle adds neither a block nor an entry.
    ASSERT_EQ(doc.meta.size(), 4u);
    EXPECT_EQ(inline_dump::dump(doc.meta.at("title").as<MetaValue::Inlines>().value), "\"T\" sp em(\"x\")");
    EXPECT_EQ(inline_dump::dump(doc.meta.at("subtitle").as<MetaValue::Inlines>().value), "\"S\"");
    EXPECT_EQ(inline_dump::dump(doc.meta.at("date").as<MetaValue::Inlines>().value), "\"D\"");
    const auto& authors = doc.meta.at("author").as<MetaValue::List>().value;
    // \and separates authors, so "A \and B" gives a list of two, and the spaces around it belong
    // to neither name.
    ASSERT_EQ(authors.size(), 2u);
    EXPECT_EQ(inline_dump::dump(authors[1].as<MetaValue::Inlines>().value), "\"B\"");

    // \andy merely begins like \and and must not split the list.
    EXPECT_EQ(read("\\author{A \\andy}").meta.at("author").as<MetaValue::List>().value.size(), 1u);
    // An empty \author still sets its entry, to a list without elements; at would fail on a
    // missing key.
    EXPECT_TRUE(read("\\author{}").meta.at("author").as<MetaValue::List>().value.empty());
    // A macro defined in an author name stays there.
    EXPECT_EQ(read_dump("\\author{\\def\\q{Q}x}\\q y"), "Para(\"y\")");
}

// A group at the start of a block that holds an environment directly only scopes its content,
// which is read as blocks; other groups stay inline.
TEST(LatexReader, BlockGroups) {
    // In the longtable, \endhead marks the rows before it as the head, and the footer part up to
    // \endlastfoot holds a rule but no cells, so one head row and one body row remain. In the next
    // case the end of the group also ends a paragraph: "more" and "after" stay apart though no
    // blank line lies between them. In \emph{\begin{center}...} the environment is one level too
    // deep to turn the group into blocks, and \{ opens no group at all.
    check_cases({
        {"{\\def\\LTcaptype{none} % do not increment counter\n\\begin{longtable}[]{@{}ll@{}}\n\\toprule\\noalign{}\n"
         "a & b \\\\\n\\midrule\\noalign{}\n\\endhead\n\\bottomrule\\noalign{}\n\\endlastfoot\n1 & 2 \\\\\n"
         "\\end{longtable}\n}\n\nafter",
         "Tablecap[]cols[L L]head[(Plain(\"a\") | Plain(\"b\"))]body[(Plain(\"1\") | Plain(\"2\"))]foot[] Para(\"after\")"},
        {"{Some text \\begin{center}x\\end{center} more} after",
         "Para(\"Some\" sp \"text\") Div{.center}[Para(\"x\")] Para(\"more\") Para(\"after\")"},
        {"{\\small\\begin{itemize}\\item a\\end{itemize}}\n\nb", "Bullets[[Para(\"a\")]] Para(\"b\")"},
        // Declarations before a block are consumed without taking the block with them.
        {"\\small \\begin{itemize}\\item a\\end{itemize}", "Bullets[[Para(\"a\")]]"},
        {"\\begin{table}\\scriptsize\\begin{tabular}{l} x \\end{tabular}\\end{table}", "Tablecap[]cols[L]head[]body[(Plain(\"x\"))]foot[]"},
        // Inline groups: no environment directly inside, a math environment, or one after a blank line.
        {"{\\bf x} y", "Para(span(strong(\"x\")) sp \"y\")"},
        {"{a \\emph{\\begin{center}x\\end{center}}} b", "Para(span(\"a\" sp em(\"x\")) sp \"b\")"},
        {"{$x$ \\begin{equation}y\\end{equation}} z", "Para(span(math\"x\" sp dmath\"\\\\begin{equation}\\ny\\n\\\\end{equation}\") sp \"z\")"},
        {"\\{ \\begin{center}x\\end{center} \\}", "Para(\"{\") Div{.center}[Para(\"x\")] Para(\"}\")"},
    });
}

// Highlighted code reads back as a code block holding the tokens' text.
TEST(LatexReader, HighlightedCode) {
    // Escapes inside the tokens are turned back into their characters, so {-}\textgreater{} reads
    // as ->, but an unknown command stays as typed. Indentation before a token is part of the
    // code, hence the two spaces in "  a", while the blank line before the end goes. The
    // environment's own options are not carried over, and a missing \end lets the code run to the
    // end of the input.
    check_cases({
        {"\\begin{Shaded}\n\\begin{Highlighting}[]\n\\KeywordTok{def}\\NormalTok{ f(x):}\n"
         "    \\ControlFlowTok{return}\\NormalTok{ x  }\\CommentTok{\\# c}\n\\end{Highlighting}\n\\end{Shaded}",
         "Code\"def f(x):\\n    return x  # c\""},
        {"\\begin{Highlighting}[numbers=left,,]\n\\NormalTok{a }\\OperatorTok{{-}\\textgreater{}}"
         "\\StringTok{\\textquotesingle{}\\{\\}\\textbackslash{}\\^{}\\textasciitilde{}\\textasciigrave{}\\_\\%\\&\\#}\n"
         "\\end{Highlighting}",
         "Code\"a ->'{}\\\\^~`_%&#\""},
        {"\\begin{Shaded}\n\\begin{Highlighting}[]\n\n\\end{Highlighting}\n\\end{Shaded}", "Code\"\""},
        {"\\begin{Highlighting}\n\\NormalTok{\\unknown x}", "Code\"\\\\unknown x\""},
        {"  \\begin{Highlighting}[]\n  \\NormalTok{a}\n\n  \\end{Highlighting}", "Code\"  a\""},
        {"\\begin{Highlighting}[]\n  a\n", "Code\"  a\""},
    });
}

// Compact lists, links to labels, heading text with a bookmark form, and the bar symbol.
TEST(LatexReader, CompactListsAndLinkCommands) {
    // \tightlist makes the paragraphs of its own list Plain and does not reach into nested lists:
    // c is Plain while d, in an inner list without the command, stays a Para. An \item with
    // nothing after it gives an empty entry. \texorpdfstring uses its first argument, from which
    // the identifier a-b is made too. A center turns into a horizontal line only when a \rule is
    // all it holds; beside other text the rule is dropped.
    check_cases({
        {"\\begin{itemize}\n\\tightlist\n\\item\n  a\n\n  b\n\\item\n\\item c\\begin{itemize}\\item d\\end{itemize}\n\\end{itemize}",
         "Bullets[[Plain(\"a\") Plain(\"b\")] [] [Plain(\"c\") Bullets[[Para(\"d\")]]]]"},
        {"\\begin{enumerate}\n\\tightlist\n\\item x\n\\end{enumerate}", "Ordered:1[[Plain(\"x\")]]"},
        {"\\begin{description}\n\\tightlist\n\\item[T] d\n\\end{description}", "Defs[term(\"T\")=>[[Plain(\"d\")]]]"},
        {"see \\hyperref[sec-a]{the \\emph{part}} and \\hyperref{b}", "Para(\"see\" sp link<#sec-a>(\"the\" sp em(\"part\")) sp \"and\" sp \"b\")"},
        {"\\section{\\texorpdfstring{A \\texttt{b}}{A b}}", "H1{#a-b}(\"A\" sp code\"b\")"},
        {"a\\textbar{}b", "Para(\"a|b\")"},
        {"\\varnebounded{\\includegraphics[keepaspectratio]{a.png}}", "Para(img<a.png>(\"image\"))"},
        {"\\begin{center}\\rule{0.5\\linewidth}{0.5pt}\\end{center}", "HR"},
        {"\\begin{center} \\rule{1pt}{2pt} x \\end{center}", "Div{.center}[Para(\"x\")]"},
    });
}

// A cell's content is read as blocks: a single paragraph gives the cell's Plain, a minipage that
// fills the cell gives its content.
TEST(LatexReader, CellBlocks) {
    // Only a lone paragraph is turned into Plain. As soon as a list stands beside it, "a" stays a
    // Para. The last case has two columns but a single cell, because its span of 2 already fills
    // the row and no padding is due.
    check_cases({
        {"\\begin{tabular}{l} \\begin{minipage}[b]{\\linewidth}\\raggedright\nHead\n\\end{minipage} \\\\ \\end{tabular}",
         "Tablecap[]cols[L]head[]body[(Plain(\"Head\"))]foot[]"},
        {"\\begin{tabular}{ll} a \\begin{itemize}\\item b\\end{itemize} & c \\end{tabular}",
         "Tablecap[]cols[L L]head[]body[(Para(\"a\") Bullets[[Para(\"b\")]] | Plain(\"c\"))]foot[]"},
        {"\\begin{tabular}{l} \\begin{minipage}[t]{\\linewidth}\\begin{itemize}\\item b\\end{itemize}\\end{minipage} \\end{tabular}",
         "Tablecap[]cols[L]head[]body[(Bullets[[Para(\"b\")]])]foot[]"},
        {"\\begin{tabular}{ll} \\multicolumn{2}{l}{\\begin{center}x\\end{center}} \\end{tabular}",
         "Tablecap[]cols[L L]head[]body[(Div{.center}[Para(\"x\")])]foot[]"},
    });
}

TEST(LatexReader, Identifiers) {
    const char* input = "\\section{A b}\\section{A b}";
    // With no identifier extension set, headings get no identifier at all.
    EXPECT_EQ(read_dump(input, latex_options({}, false)), "H1(\"A\" sp \"b\") H1(\"A\" sp \"b\")");
    // gfm_auto_identifiers is enough by itself to switch identifiers on, and repeated headings are
    // numbered here as well.
    EXPECT_EQ(read_dump(input, latex_options({Extension::gfm_auto_identifiers}, false)),
              "H1{#a-b}(\"A\" sp \"b\") H1{#a-b-1}(\"A\" sp \"b\")");
    // An explicit label is used as written, and generated identifiers avoid it.
    EXPECT_EQ(read_dump("\\section{X}\\label{x}\\section{X}\\label{x}\\section{X}"),
              "H1{#x}(\"X\") H1{#x}(\"X\") H1{#x-1}(\"X\")");
}

TEST(LatexReader, TableCells) {
    // The dump prints neither spans nor alignments, so this table is checked field by field. It
    // declares two columns, which the first row overfills and the second asks to overfill.
    const Document doc = read(
        "\\begin{tabular}{lr} \\multicolumn{2}{c}{Total} & x \\\\ \\multicolumn{0}{c}{y} & "
        "\\multicolumn{+3}{r|}{z}\\end{tabular}");
    ASSERT_EQ(doc.blocks.size(), 1u);
    // A reference into doc, which has to stay alive for the rest of the test.
    const Table& t = *doc.blocks[0].as<Block::Table>().table;
    ASSERT_EQ(t.bodies.size(), 1u);
    const auto& rows = t.bodies[0].body_rows;
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].cells.size(), 2u);
    // The span of 2 fills both declared columns, yet x behind it is kept as an extra cell.
    EXPECT_EQ(rows[0].cells[0].column_span, 2);
    EXPECT_EQ(rows[0].cells[0].alignment, Alignment::Center);
    EXPECT_EQ(rows[0].cells[1].column_span, 1);
    // A cell without \multicolumn has no alignment of its own; the r of its column is not copied
    // into it.
    EXPECT_EQ(rows[0].cells[1].alignment, Alignment::Default);
    ASSERT_EQ(rows[1].cells.size(), 2u);
    // A span of 0 is raised to 1.
    EXPECT_EQ(rows[1].cells[0].column_span, 1);
    EXPECT_EQ(rows[1].cells[1].column_span, 1);  // three columns asked, one left
    // "+3" is read as a number, and the bar in "r|" does not hide the alignment.
    EXPECT_EQ(rows[1].cells[1].alignment, Alignment::Right);
    // A definition made in a note is not seen after it.
    EXPECT_EQ(read_dump("\\footnote{\\def\\q{Q}\\q}\\q x"), "Para(note[Para(\"Q\")] \"x\")");
}

// Every pair of the composition table is the canonical composition of its base and mark.
TEST(LatexReader, AccentTableMatchesCanonicalComposition) {
    // Pairs are looked up for these letters alone. A pair added to the table for another base
    // letter needs that letter here, or neither the comparison nor the count will notice it.
    static constexpr char32_t kBases[] = U"aeiouycnszrlAEIOUYCNSZRgdtGT";
    int pairs = 0;
    // Walks the kinds by number, which relies on Ogonek having the highest value; a kind numbered
    // after it would go untested.
    for (int k = 0; k <= static_cast<int>(latex::AccentKind::Ogonek); ++k) {
        const auto kind = static_cast<latex::AccentKind>(k);
        // The view ends before the terminating zero of the literal, which a loop over the array
        // itself would visit as one more base.
        for (char32_t base : std::u32string_view(kBases)) {
            const auto composed = latex::compose_accent(kind, base);
            // An empty result means that the table has no pair for this base and mark, so there is
            // nothing to compare.
            if (!composed) continue;
            ++pairs;
            std::string text;
            latex::append_char32(text, base);
            // The mark has to follow its base, since in Unicode a combining mark applies to the
            // character before it; the other way round the two would not compose.
            latex::append_char32(text, latex::accent_mark(kind));
            // utf8proc reads up to the terminating zero and returns a newly allocated string, or
            // null on failure. The caller has to release it with free.
            utf8proc_uint8_t* nfc = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str()));
            ASSERT_NE(nfc, nullptr);
            std::string expected;
            latex::append_char32(expected, *composed);
            // EXPECT does not leave the function on a mismatch, so the free below is reached. An
            // ASSERT here would leak the string.
            EXPECT_EQ(reinterpret_cast<const char*>(nfc), expected) << k << " " << static_cast<char>(base);
            std::free(nfc);
        }
    }
    // Keeps the test from passing on nothing: if compose_accent returned empty for every base, the
    // loop would compare no pair at all. Adding or removing a pair for these letters means
    // changing this number.
    EXPECT_EQ(pairs, 117);
}

}  // namespace
}  // namespace varne
