// Block conversion: dispatch, promotion of loose text, headers and identifiers, lists, code,
// line blocks, divisions, figures, definition lists, raw HTML and the reader entry.
#include <gtest/gtest.h>

#include "tests/varne-readers/html/html_test_support.h"

namespace varne {
namespace {

using html_test::blocks;
using html_test::expect_cases;
using html_test::read;

// Rows give the reader format with its extensions, the HTML input and the expected dump. The html
// and body tags do not split text: "x", "y" and "z" around them join into one Plain "xyz". The
// last row shows that a leading byte order mark is dropped and that CR LF counts as one soft
// break.
TEST(HtmlReaderEntry, DocumentHeadAndBody) {
    expect_cases({
        {"html", "", ""},
        {"html", "<p>x</p>", "Para(\"x\")"},
        // What stands beside the html or body element is shown with the body, where it stands.
        {"html", "x<html><body>y</body></html>z", "Plain(\"xyz\")"},
        {"html", "<html><head><title>t</title></head><body><p>y</p></body></html>\n<p>z</p>\n",
         "Para(\"y\") Para(\"z\")"},
        {"html", "<html><html><p>a</p></html><p>b</p></html><p>c</p>", "Para(\"a\") Para(\"b\") Para(\"c\")"},
        {"html", "<html><p>a</p><body><p>b</p></body><p>c</p></html>", "Para(\"a\") Para(\"b\") Para(\"c\")"},
        {"html", "<html></html>", ""},
        {"html", "<html><html><p>in</p></html></html>", "Para(\"in\")"},
        {"html", "<head><title>T</title></head><p>x</p>", "Para(\"x\")"},
        {"html", "<body>a</body><p>b</p>", "Para(\"a\") Para(\"b\")"},
        {"html", "\xEF\xBB\xBF<p>a\r\nb</p>", "Para(\"a\" sb \"b\")"},
    });
}

// Flattens the metadata to "key=inlines;" pairs so that one string comparison covers keys, values
// and order. It reads each value as inlines, so it suits only documents whose metadata holds
// nothing else.
std::string meta_dump(const Document& doc) {
    std::string out;
    // The order is that of the container, not of the input: description, Author, author in the
    // HTML come out as Author, author, description, with capitals first. Expected strings must
    // follow it.
    for (const auto& [key, value] : doc.meta) {
        out.append(key.view()).append("=");
        out.append(inline_dump::dump(value.as<MetaValue::Inlines>().value)).append(";");
    }
    return out;
}

// Only a head element feeds the metadata: a title with no head around it gives none. A later meta
// named title replaces the title element's value, while names that differ in case stay separate
// keys.
TEST(HtmlReaderEntry, Metadata) {
    // The title is trimmed and its inner spaces collapse, but a meta's content keeps its leading
    // space as sp. An entry needs both a name that is not empty and a content attribute, so the
    // third input yields nothing.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<html><head><title> A  B </title></head><body><p>x</p></body></html>", "title=\"A\" sp \"B\";"},
        {"<head><meta name=description content=' a b'><meta name=Author content=X><meta name=author content=y>",
         "Author=\"X\";author=\"y\";description=sp \"a\" sp \"b\";"},
        {"<head><meta name='' content=x><meta content=x><meta name=x><meta charset=utf-8></head>", ""},
        {"<title>T</title><p>x</p>", ""},
        {"<head><title>A</title><meta name=title content=B></head>", "title=\"B\";"},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(meta_dump(read(html)), expected) << html;
}

// A reference finds its note by matching the fragment of its href to the id of an item in the
// endnotes section. The section itself leaves no blocks behind.
TEST(HtmlReaderEntry, EndNotes) {
    // The input refers twice to fn1, which two items claim, and once to an id that no item has.
    // The item fn2 stands outside the section, so it must stay ordinary text.
    const std::string_view html =
        "<p>See<a href='#fn1' role='doc-noteref'>1</a> and<a href='#fn1' role='doc-noteref'>1</a>"
        "<a href='#nope' role='doc-noteref'>2</a></p>"
        "<section role='doc-endnotes'><ol>"
        "<li id='fn1'><p>Note <a href='#r1' role='doc-backlink'>back</a></p></li>"
        "<li id='fn1'><p>Second</p></li></ol></section><li id=fn2>not a note</li>";
    // Both references carry the full content of the first fn1 item; the duplicate "Second" is
    // ignored. The backlink goes, and the space before it does not survive at the paragraph's end.
    // The unknown target gives an empty note rather than a link.
    EXPECT_EQ(blocks(html), "Para(\"See\" note[Para(\"Note\")] sp \"and\" note[Para(\"Note\")] note[]) "
                            "Para(\"not\" sp \"a\" sp \"note\")");
    // Roles are compared exactly: another case or an extra word leaves an ordinary division or
    // link that keeps its role attribute. A note reference also needs an href that starts with
    // "#", so "fn1" alone stays a link.
    expect_cases({
        {"html", "<section role='DOC-ENDNOTES'>x</section>", "Div{.section role=\"DOC-ENDNOTES\"}[Plain(\"x\")]"},
        {"html", "<div role='doc-endnotes x'>x</div>", "Div{role=\"doc-endnotes x\"}[Plain(\"x\")]"},
        {"html", "<a role=doc-noteref href=fn1>x</a>", "Plain(link{role=\"doc-noteref\"}<fn1>(\"x\"))"},
        {"html", "<a role=Doc-Noteref href=#fn1>x</a>", "Plain(link{role=\"Doc-Noteref\"}<#fn1>(\"x\"))"},
    });
}

// Loose text is first a Plain and becomes a Para when a sibling calls for it. Which siblings do
// depends on the container: at the top level and in a quote, a paragraph, list or code block is
// shown to be enough, whereas a division leaves its text Plain even beside a paragraph.
TEST(HtmlBlocks, PromotionOfLooseText) {
    // Without native_divs the division's content joins its parent's blocks, so "b" is promoted
    // with its neighbours. A rule and a table promote nothing. Paragraphs of white space vanish,
    // but an empty header stays and still gets an identifier.
    expect_cases({
        {"html", "text", "Plain(\"text\")"},
        {"html", "text<p>p</p>", "Para(\"text\") Para(\"p\")"},
        {"html", "<ul><li>a<ul><li>b</li></ul></li></ul>", "Bullets[[Plain(\"a\") Bullets[[Plain(\"b\")]]]]"},
        {"html", "a<ul><li>b</ul>", "Para(\"a\") Bullets[[Plain(\"b\")]]"},
        // In a list item only a paragraph promotes: text beside a code block or a quote is a tight
        // item's.
        {"html", "<ul><li>a<pre>c</pre></ul>", "Bullets[[Plain(\"a\") Code\"c\"]]"},
        {"html", "<ul><li>a<blockquote>q</blockquote>b</ul>", "Bullets[[Plain(\"a\") Quote[Plain(\"q\")] Plain(\"b\")]]"},
        {"html", "<ul><li>a<p>b</p><pre>c</pre></ul>", "Bullets[[Para(\"a\") Para(\"b\") Code\"c\"]]"},
        {"html", "<blockquote>a<pre>c</pre></blockquote>", "Quote[Para(\"a\") Code\"c\"]"},
        {"html", "<div>a<p>b</p></div>", "Div[Plain(\"a\") Para(\"b\")]"},
        {"html-native_divs", "a<div>b</div><p>c</p>", "Para(\"a\") Para(\"b\") Para(\"c\")"},
        {"html", "a<hr><table></table>", "Plain(\"a\") HR Tablecap[]cols[]head[]body[]foot[]"},
        {"html", "<p> </p><p>\n</p>", ""},
        {"html", "<h2> </h2>", "H2{#section}()"},
    });
}

// Identifiers come from the header's text and are unique within the document: a repeat gets -1,
// then -2. Explicit ids count as taken too, which is why "Intro" after id=intro becomes intro-1.
TEST(HtmlBlocks, HeaderIdentifiers) {
    // A header with no text falls back to "section", numbered in the same way. Turning
    // auto_identifiers off removes only generated identifiers, not classes. There is no seventh
    // level, so h7 leaves just its text.
    expect_cases({
        {"html", "<h1>Intro</h1><h2>Intro</h2><h3>Intro</h3>",
         "H1{#intro}(\"Intro\") H2{#intro-1}(\"Intro\") H3{#intro-2}(\"Intro\")"},
        {"html", "<h1 id=intro>X</h1><h2>Intro</h2>", "H1{#intro}(\"X\") H2{#intro-1}(\"Intro\")"},
        {"html", "<h1></h1><h1></h1>", "H1{#section}() H1{#section-1}()"},
        {"html+gfm_auto_identifiers", "<h1>A b!</h1>", "H1{#a-b}(\"A\" sp \"b!\")"},
        {"html-auto_identifiers", "<h1>A</h1><h1 class=c>B</h1>", "H1(\"A\") H1{.c}(\"B\")"},
        {"html", "<h7>x</h7>", "Plain(\"x\")"},
    });
}

// Anything in a bullet list that is not an item still takes an item's place: loose text becomes
// its own item, and even a comment makes an empty one. Definition lists differ, as comments there
// count for nothing.
TEST(HtmlBlocks, Lists) {
    // The start value may have spaces around it and may be negative. A lone sign, a word or a
    // number as large as 99999999999 gives 1. A checkbox turns into a box character only within a
    // list item; in a plain paragraph it disappears along with the space after it.
    expect_cases({
        {"html", "<ol start=' 7 ' type=i><li>a</ol>", "Ordered:7[[Plain(\"a\")]]"},
        {"html", "<ol start=-2><li>a</ol>", "Ordered:-2[[Plain(\"a\")]]"},
        {"html", "<ol start=+><li>a</ol><ol start=x><li>a</ol><ol start=99999999999><li>a</ol>",
         "Ordered:1[[Plain(\"a\")]] Ordered:1[[Plain(\"a\")]] Ordered:1[[Plain(\"a\")]]"},
        {"html", "<ul><!-- c --><li>a</ul>", "Bullets[[] [Plain(\"a\")]]"},
        {"html", "<ul>x<li>a</ul>", "Bullets[[Plain(\"x\")] [Plain(\"a\")]]"},
        {"html", "<menu><li>a</menu>", "Bullets[[Plain(\"a\")]]"},
        // A paragraph with a task's checkbox is a paragraph: the list it stands in is loose.
        {"html", "<ul><li><p><input type=checkbox checked> done</p></li></ul>",
         "Bullets[[Para(\"\u2612\" sp \"done\")]]"},
        {"html", "<ul><li><label><input type=checkbox checked>done</label></li></ul>",
         "Bullets[[Plain(\"\u2612\" sp \"done\")]]"},
        {"html", "<ul><li><p><input type=CheckBox> x</p><pre>c</pre></li></ul>",
         "Bullets[[Para(\"\u2610\" sp \"x\") Code\"c\"]]"},
        {"html", "<p><input type=checkbox> x</p>", "Para(\"x\")"},
    });
    // The list dump shows the start number but not the style, so the style is checked on the
    // blocks themselves. The type attribute must match as a whole: "i" is lower roman, while "ii"
    // falls back to the default style.
    Document doc = read("<ol type=i><li>a</ol><ol type=ii><li>b</ol>");
    EXPECT_EQ(doc.blocks[0].as<Block::OrderedList>().list_attributes.style, ListNumberStyle::LowerRoman);
    EXPECT_EQ(doc.blocks[1].as<Block::OrderedList>().list_attributes.style, ListNumberStyle::Default);
}

// Terms that follow each other share one item, joined by a line break, and the definitions after
// them collect there until the next term. A definition with no term before it gets an empty term.
// A division inside the list is looked through, so its terms and definitions count as the list's
// own.
TEST(HtmlBlocks, DefinitionLists) {
    // Neighbouring stray content forms a single definition, so paragraphs "one" and "two" end up
    // together under "a". In the "-gui" row the unclosed paragraph holds only white space and is
    // dropped, which leaves the text a Plain.
    expect_cases({
        {"html", "<dl><dt>a<dt>b<dd>x<dd>y<dt>c</dl>",
         "Defs[term(\"a\" lb \"b\")=>[[Plain(\"x\")] [Plain(\"y\")]] term(\"c\")=>[]]"},
        {"html", "<dl><dd>x</dd><div><dt>t</dt></div></dl>", "Defs[term()=>[[Plain(\"x\")]] term(\"t\")=>[]]"},
        {"html", "<dl></dl>", "Defs[]"},
        // Content outside terms and definitions is kept where it stands, as a definition of the item
        // before it; white space and comments between items are nothing.
        {"html",
         "<dl><dt><b>-gui</b></dt> (default on Windows) simple install.<p>\n"
         "<dt><b>-no-gui</b></dt> (default elsewhere) text UI.<p></dl>\n<p>After.</p>\n",
         "Defs[term(strong(\"-gui\"))=>[[Plain(\"(default\" sp \"on\" sp \"Windows)\" sp \"simple\" sp "
         "\"install.\")]] term(strong(\"-no-gui\"))=>[[Plain(\"(default\" sp \"elsewhere)\" sp \"text\" sp "
         "\"UI.\")]]] Para(\"After.\")"},
        {"html", "<dl>lead<dt>a<dd>x</dd>more <i>text</i><dt>b</dl>",
         "Defs[term()=>[[Plain(\"lead\")]] term(\"a\")=>[[Plain(\"x\")] [Plain(\"more\" sp em(\"text\"))]] "
         "term(\"b\")=>[]]"},
        {"html", "<dl><dt>a</dt><p>one</p><p>two</p><div><dt>b</dt>c</div></dl>",
         "Defs[term(\"a\")=>[[Para(\"one\") Para(\"two\")]] term(\"b\")=>[[Plain(\"c\")]]]"},
        {"html", "<dl> <!-- c --> <dt>a</dt>\n <dd>x</dd>\n</dl>", "Defs[term(\"a\")=>[[Plain(\"x\")]]]"},
    });
}

// The pre and code elements merge into one block: the identifier of pre wins over that of code,
// classes join in order without repeats, and a "language-" prefix is cut off. One line break at
// the start and one at the end are dropped, so "a b" with two breaks after it keeps one.
TEST(HtmlBlocks, CodeBlocksLineBlocksDivisionsFigures) {
    // A division folds into its code block only if sourceCode is its sole class and the pre its
    // sole content; a class x or a trailing "y" keeps the division. A line-block division with an
    // id also stays a division. A br at the end of a line block adds an empty last line. With
    // several captions, the last one counts.
    expect_cases({
        {"html", "<pre><code class='language-lisp x'>(f)\n</code></pre>", "Code{.lisp .x}\"(f)\""},
        {"html", "<pre id=p class=a><code id=c class=b>x</code></pre>", "Code{#p .a .b}\"x\""},
        // Highlighted code: "sourceCode" is the style sheet's mark, the other class the language,
        // which both elements name.
        {"html", "<pre class='sourceCode python'><code class='sourceCode python'>x</code></pre>", "Code{.python}\"x\""},
        {"html", "<pre class=sourceCode><code class='language-c sourceCode c'>x</code></pre>", "Code{.c}\"x\""},
        // The division around highlighted code holds the block's identifier and attributes.
        {"html",
         "<div class=sourceCode id=cb1 data-k=v>\n<pre class='sourceCode python'><code class='sourceCode python'>x"
         "</code></pre>\n</div>",
         "Code{#cb1 .python k=\"v\"}\"x\""},
        {"html", "<div class=sourceCode id=d><pre id=p class=sourceCode>x</pre></div>", "Code{#p}\"x\""},
        {"html", "<div class='sourceCode x'><pre>x</pre></div><div class=sourceCode><pre>x</pre>y</div>",
         "Div{.sourceCode .x}[Code\"x\"] Div{.sourceCode}[Code\"x\" Plain(\"y\")]"},
        {"html", "<pre>a <b>b</b>\n\n</pre>", "Code\"a b\\n\""},
        // Code beside other text keeps that text: the block is all of it, in order.
        {"html", "<pre>\n<code class=c>x\n</code>\n<!-- c -->\n</pre>", "Code{.c}\"x\""},
        {"html", "<pre>a <code class=c>m</code> b\nc</pre>", "Code{.c}\"a m b\\nc\""},
        {"html", "<pre><b>t</b><code>k</code></pre>", "Code\"tk\""},
        {"html", "<div class=line-block>a<br>b<br></div>", "LineBlock[(\"a\") (\"b\") ()]"},
        {"html", "<div class='line-block' id=x>a</div>", "Div{#x .line-block}[Plain(\"a\")]"},
        {"html-line_blocks", "<div class=line-block>a</div>", "Div{.line-block}[Plain(\"a\")]"},
        {"html", "<section id=s>x</section>", "Div{#s .section}[Plain(\"x\")]"},
        {"html", "<header class=h>x</header><aside>y</aside>", "Div{.header .h}[Plain(\"x\")] Div{.aside}[Plain(\"y\")]"},
        {"html-native_divs", "<p>a</p><section id=s>x</section>", "Para(\"a\") Para(\"x\")"},
        {"html", "<footer>a</footer><nav>b</nav><article>c</article><main>d</main>", "Plain(\"abcd\")"},
        {"html", "<figure id=f><img src=a.png><figcaption>one</figcaption><figcaption>two</figcaption></figure>",
         "Figure{#f}cap[Plain(\"two\")][Plain(img<a.png>())]"},
        {"html", "<blockquote>a<p>b</p></blockquote>", "Quote[Para(\"a\") Para(\"b\")]"},
        {"html", "<a href=u><p>x</p></a>", "Para(link<u>()) Para(\"x\")"},
        {"html+raw_html", "<a href=u>a<p>x</p></a>", "Para(link<u>(\"a\")) Para(\"x\")"},
    });
}

// Without raw_html, scripts, styles and comments leave nothing, except that a math/tex script
// becomes math, displayed when its type says mode=display in either case. With raw_html, tags that
// have no block of their own are kept as raw pieces around their converted content.
TEST(HtmlBlocks, ScriptsStylesAndRawHtml) {
    // Raw tags are written anew rather than copied: values gain double quotes, and quotes and
    // angle brackets inside them are escaped. An unclosed nav gets no end tag, a stray form end
    // tag is kept, and main leaves no tag even here.
    expect_cases({
        {"html", "<script type=text/javascript>x()</script><p>a</p>", "Para(\"a\")"},
        {"html+raw_html", "<script>x()</script>", "Raw:html\"<script>x()</script>\""},
        {"html", "<script type=math/tex>x^2</script>", "Plain(math\"x^2\")"},
        {"html", "<script type='MATH/TeX; mode=Display'>x</script>", "Plain(dmath\"x\")"},
        {"html", "<style>a{}</style><p>x</p>", "Para(\"x\")"},
        {"html+raw_html", "<style media=print>a{}</style>", "Raw:html\"<style media=\\\"print\\\">a{}</style>\""},
        {"html+raw_html", "<style a='\"><script>'>x</style>", "Raw:html\"<style a=\\\"&quot;&gt;&lt;script&gt;\\\">x</style>\""},
        {"html", "<p>x<style>a{}</style></p>", "Para(\"x\")"},
        {"html", "<math><mi>x</mi></math>", "Plain(\"x\")"},
        {"html+raw_html", "<math display=block><mi>x</mi></math>", "Plain(dmath\"x\")"},
        {"html+raw_html", "<footer>a</footer>", "Raw:html\"<footer>\" Plain(\"a\") Raw:html\"</footer>\""},
        {"html+raw_html", "<nav>a", "Raw:html\"<nav>\" Plain(\"a\")"},
        {"html+raw_html", "x</form>", "Plain(\"x\") Raw:html\"</form>\""},
        {"html+raw_html", "<main>a</main>", "Plain(\"a\")"},
        {"html+raw_html", "<p><!-- c -->x</p>", "Para(raw:html\"<!-- c -->\" \"x\")"},
        {"html", "<p><!-- c -->x</p><head><title>t</title></head>", "Para(\"x\")"},
    });
}

}  // namespace
}  // namespace varne
