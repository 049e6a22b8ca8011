// The MediaWiki reader: blocks, lists, block tags, tables, tokens, emphasis, paragraphs, links
// and identifiers as trees, the raw-tag clean-up, and the reader's fold table.
#include <gtest/gtest.h>

#include <string>

#include "tests/varne-readers/inline_dump.h"
#include "varne-core/extensions.h"
#include "varne-core/text_utils.h"
#include "varne-readers/markdown/inline_parser.h"
#include "varne-readers/mediawiki/mediawiki_reader.h"
#include "varne-readers/readers.h"

namespace varne {
namespace {

// Checks the trees that `read_mediawiki` builds, chiefly by turning their blocks into one compact
// string and comparing it whole. `check_cases` sends each input through `read_dump` and `read`
// under one set of options, with automatic identifiers on unless a test passes others. What the
// dump leaves out, such as metadata and the spans and attributes of cells, is read from the
// `Document` itself. The last tests call the reader's helpers directly: the fold and emoji tables,
// the raw-tag clean-up, and `CharIndex`, whose answers are compared with simple scans.
ReaderOptions wiki_options(std::initializer_list<Extension> extra = {Extension::auto_identifiers}) {
    ReaderOptions o;
    // The list given replaces the default and does not add to it: `wiki_options({})` sets nothing,
    // so headings then have no identifiers.
    for (Extension e : extra) o.extensions.set(e);
    return o;
}

// A failed read is recorded and yields an empty document, so the caller can go on. `ASSERT_TRUE`
// would not compile here, as it returns without a value.
Document read(std::string_view text, const ReaderOptions& options = wiki_options()) {
    auto result = read_mediawiki(text, options);
    EXPECT_TRUE(result);
    return result ? std::move(result).value() : Document{};
}

// Dumps the blocks only, so a switch that turned into metadata leaves no trace in this string.
std::string read_dump(std::string_view text, const ReaderOptions& options = wiki_options()) {
    return inline_dump::dump(read(text, options).blocks);
}

// In the expected strings `sp` is a space, `sb` a soft break and `lb` a hard one; `{#a}` is an
// identifier and `{.a}` a class; links read `<target|title>(label)`; lists have one bracket pair
// per item, and tables one parenthesis per row with ` | ` between cells.
struct Case {
    const char* input;
    const char* expected;
};

void check_cases(std::initializer_list<Case> cases, const ReaderOptions& options = wiki_options()) {
    // `EXPECT_EQ` lets the remaining cases run after a mismatch, and the input in the message
    // tells which one failed.
    for (const Case& c : cases) EXPECT_EQ(read_dump(c.input, options), c.expected) << c.input;
}

// A comment leaves a space behind, so `a<!-- x -->b` is two words, but next to a line feed it
// melts into one soft break, and a line holding only a comment does not split the paragraph. An
// unclosed comment, or one inside nowiki, stays text. A heading closes at its first run of equals
// signs, which must be as long as the opening one: `== a ===` is a level 2 heading with `=` left
// over as a paragraph, while `=== a ==` is no heading at all.
TEST(MediaWikiReader, SourcePassesAndBlocks) {
    // A deeper list marker needs its parent item: `*# x` alone is text, yet after `* a` it opens a
    // nested list. `: x` without a term gets an empty one, and two `;` lines in a row share one
    // definition. In `{{{1}}}` the inner `{{1}}` is the template and the outer braces are text. A
    // `start` that is no number falls back to 1, while -3 is kept. Text ahead of the first `<li>`
    // ends the HTML list with no items, and the tags that follow become raw HTML.
    check_cases({
        {"a<!-- x -->b",
         "Para(\"a\" sp \"b\")"},
        {"a<!-- x -->\nb",
         "Para(\"a\" sb \"b\")"},
        {"x\n<!-- c -->\ny",
         "Para(\"x\" sb \"y\")"},
        {"<!-- open",
         "Para(\"<!--\" sp \"open\")"},
        {"<nowiki><!-- x --></nowiki>",
         "Para(\"<!--\" sp \"x\" sp \"-->\")"},
        {"__NOTOC__\n== A ==",
         "H2{#a}(\"A\")"},
        {"__notoc__ __FOO__",
         "Para(\"__notoc__\" sp \"__FOO__\")"},
        {"__NOTOC__ __NOTOC__",
         ""},
        {"== Title ==",
         "H2{#title}(\"Title\")"},
        {"======= x =======",
         "Para(\"=======\" sp \"x\" sp \"=======\")"},
        {"== a = b ==",
         "Para(\"==\" sp \"a\" sp \"=\" sp \"b\" sp \"==\")"},
        {"=== a ==",
         "Para(\"===\" sp \"a\" sp \"==\")"},
        {"== a ===",
         "H2{#a}(\"a\") Para(\"=\")"},
        {"== a\nb ==",
         "H2{#a_b}(\"a\" sb \"b\")"},
        {" code  here",
         "Para(code\"code  here\")"},
        {" a\n b",
         "Para(code\"a\" lb code\"b\")"},
        {"*# x",
         "Para(\"*#\" sp \"x\")"},
        {"* a\n*# b",
         "Bullets[[Plain(\"a\") Ordered:1[[Plain(\"b\")]]]]"},
        {"{{cite|x}}",
         "Raw:mediawiki\"{{cite|x}}\""},
        {"{{cite|x}} tail",
         "Raw:mediawiki\"{{cite|x}}\" Para(\"tail\")"},
        {"{{{1}}}",
         "Para(\"{\" raw:mediawiki\"{{1}}\" \"}\")"},
        {"{{x",
         "Para(\"{{x\")"},
        {"----",
         "HR"},
        {"----  ",
         "HR"},
        {"--- ",
         "Para(\"---\")"},
        {"---- x",
         "Para(\"----\" sp \"x\")"},
        {"* a\n** b\n* c",
         "Bullets[[Plain(\"a\") Bullets[[Plain(\"b\")]]] [Plain(\"c\")]]"},
        {"# a\n#* b\n# c",
         "Ordered:1[[Plain(\"a\") Bullets[[Plain(\"b\")]]] [Plain(\"c\")]]"},
        {"* a\n# b",
         "Bullets[[Plain(\"a\")]] Ordered:1[[Plain(\"b\")]]"},
        {"; term : definition",
         "Defs[term(\"term\")=>[[Plain(\"definition\")]]]"},
        {"; a\n; b\n: c",
         "Defs[term(\"a\" lb \"b\")=>[[Plain(\"c\")]]]"},
        {": x",
         "Defs[term()=>[[Plain(\"x\")]]]"},
        {"::x",
         "Defs[term()=>[[Defs[term()=>[[Plain(\"x\")]]]]]]"},
        {"*",
         "Bullets[[Plain()]]"},
        {"<pre>\nx\n</pre>",
         "Code\"x\""},
        {"<pre/>",
         "Code\"\""},
        {"<syntaxhighlight lang='python'>x</syntaxhighlight>",
         "Code{.python}\"x\""},
        {"<syntaxhighlight lang=''>x</syntaxhighlight>",
         "Code\"x\""},
        {"<ol start='5'><li>a</li><li>b</li></ol>",
         "Ordered:5[[Plain(\"a\")] [Plain(\"b\")]]"},
        {"<ol start='x'><li>a</li></ol>",
         "Ordered:1[[Plain(\"a\")]]"},
        {"<ol start='-3'><li>a</li></ol>",
         "Ordered:-3[[Plain(\"a\")]]"},
        {"<ul><li>a<li>b</ul>",
         "Bullets[[Plain(\"a\")] [Plain(\"b\")]]"},
        {"<ul>x<li>a</li></ul>",
         "Bullets[] Para(\"x\") Raw:html\"<li>\" Para(\"a\") Raw:html\"</li>\" Raw:html\"</ul>\""},
        {"<ul><li>text<ul><li>n</li></ul></li></ul>",
         "Bullets[[Plain(\"text\") Bullets[[Plain(\"n\")]]]]"},
        {"<blockquote/>",
         "Quote[]"},
        {"; http://x.org/a : def",
         "Defs[term(link<http://x.org/a>(\"http://x.org/a\"))=>[[Plain(\"def\")]]]"},
    });
}

TEST(MediaWikiReader, BehaviourSwitchesBecomeMetadata) {
    const Document doc = read("__NOTOC__\n== A ==\n__TOC__ x __NOTOC__ __notoc__");
    // Three upper-case switches give two entries, because the repeated `__NOTOC__` shares one key:
    // the name in lower case without its underscores.
    ASSERT_EQ(doc.meta.size(), 2u);
    EXPECT_EQ(doc.meta.at("notoc"), MetaValue(MetaValue::Bool{true}));
    EXPECT_EQ(doc.meta.at("toc"), MetaValue(MetaValue::Bool{true}));
    // The lower-case `__notoc__` is no switch and stays in the text. The spaces that stood beside
    // the removed switches go too, since they would open or end the paragraph.
    EXPECT_EQ(inline_dump::dump(doc.blocks), "H2{#a}(\"A\") Para(\"x\" sp \"__notoc__\")");
}

// Unknown references such as `&bogus;` stay as written. `&#0;` and the surrogate `&#xD800;` each
// become U+FFFD, whereas `&#4294967296;`, which is 2^32 and too large for 32 bits, stays text. A
// stray `</b>` is kept as raw HTML but a stray `</sub>` as text, and an unclosed `<sub>` turns
// into a raw tag followed by its content.
TEST(MediaWikiReader, InlineTokens) {
    check_cases({
        {"a &amp; b &bogus; & b",
         "Para(\"a\" sp \"&\" sp \"b\" sp \"&bogus;\" sp \"&\" sp \"b\")"},
        {"&#0;&#xD800;|&#4294967296;|&#x41;&#X41;",
         "Para(\"��|&#4294967296;|AA\")"},
        {"<br> <br/> <BR clear=all> </br>",
         "Para(lb sp lb sp lb sp \"</br>\")"},
        {"<span title=x>a</span> </b> </sub>",
         "Para(raw:html\"<span title=x>\" \"a\" raw:html\"</span>\" sp raw:html\"</b>\" sp \"</sub>\")"},
        {"<sub>x",
         "Para(raw:html\"<sub>\" \"x\")"},
        {"<code>a &lt; b</code> <var>x</var> <samp>y</samp> <tt>t</tt>",
         "Para(code\"a < b\" sp code{.variable}\"x\" sp code{.sample}\"y\" sp code\"t\")"},
        {"<math> x^2 </math> <math/>",
         "Para(math\"x^2\")"},
        {"<ref/> <ref>see ''x''</ref> <ref name=a/>",
         "Para(note[] sp note[Plain(\"see\" sp em(\"x\"))] sp note[])"},
        {"<references/>",
         "Raw:html\"<references/>\""},
        {"<nowiki>''a'' [[b]]</nowiki>",
         "Para(\"''a''\" sp \"[[b]]\")"},
        {"<nowiki>''a'' [[b]]",
         "Para(\"''a''\" sp \"[[b]]\")"},
        {"{{cite|a={{b}}}} {{#if:x}} {{{1}}}",
         "Raw:mediawiki\"{{cite|a={{b}}}}\" Para(\"{{#if:x}}\" sp \"{\" raw:mediawiki\"{{1}}\" \"}\")"},
        {"x http://x.org y ahttp://x.org",
         "Para(\"x\" sp link<http://x.org>(\"http://x.org\") sp \"y\" sp \"ahttp://x.org\")"},
        {"a <blockquote>q</blockquote> b",
         "Para(\"a\") Quote[Para(\"q\")] Para(\"b\")"},
        {"a <ul> b",
         "Para(\"a\") Bullets[] Para(\"b\")"},
        {"''a''",
         "Para(em(\"a\"))"},
    });
}

// Elements whose content the wiki shows as written: code and pre lose their nowiki tags and
// decode their character references (syntaxhighlight does neither); what lies inside them, or
// inside nowiki, ends no link and no heading.
TEST(MediaWikiReader, LiteralContent) {
    // The `]` in `a]b` and the `|` and `]]` in `x|y]]` stand inside nowiki, so the link closes at
    // the later bracket. An unclosed nowiki within code ends where the code does. The class value
    // `js  x` gives two classes in spite of its double blank. In the heading, `f([x])` loses its
    // punctuation for the identifier, which leaves `fx`.
    check_cases({
        {"<code><nowiki>[[x]]</nowiki>&amp;<nowiki/>b</code> <tt>a<NOWIKI>''c''</NOWIKI></tt> <code><nowiki>open</code>",
         "Para(code\"[[x]]&b\" sp code\"a''c''\" sp code\"open\")"},
        {"<pre class=\"js  x\">\na &amp; &lt;b&gt; <nowiki>''c''</nowiki>\n</pre>\n<syntaxhighlight lang=\"c\">&amp;</syntaxhighlight>",
         "Code{.js .x}\"a & <b> ''c''\" Code{.c}\"&amp;\""},
        {"[https://x.org <code><nowiki>a]b</nowiki></code>] [[P|<nowiki>x|y]]</nowiki>]]",
         "Para(link<https://x.org>(code\"a]b\") sp link{.wikilink}<P|x|y]]>(\"x|y]]\"))"},
        {"== <code><nowiki>f([x])</nowiki></code> ==\n\n[https://x.org t]",
         "H2{#fx}(code\"f([x])\") Para(link<https://x.org>(\"t\"))"},
    });
}

TEST(MediaWikiReader, DisplayMathAndHeadingAnchors) {
    // The value of `display` is compared without regard to case. The first heading takes its
    // identifier from the span with `&amp;` decoded. The second span also has a class, so it stays
    // raw HTML and the heading is named after its text. The third heading gets plain `head` with
    // no suffix, because the first `Head` went under `x&y` and left that name free.
    check_cases({
        {"<math display=\"block\">x</math> <math display=BLOCK>y</math> <math display=\"inline\">z</math>",
         "Para(dmath\"x\" sp dmath\"y\" sp math\"z\")"},
        // An empty span carrying only an identifier, opening a heading, is the heading's anchor.
        {"== <span id=\"x&amp;y\"></span>Head ==\n== <span id=\"z\" class=\"c\"></span>Other ==\n== Head ==",
         "H2{#x&y}(\"Head\") H2{#other}(raw:html\"<span id=\\\"z\\\" class=\\\"c\\\">\" raw:html\"</span>\" \"Other\") H2{#head}(\"Head\")"},
    });
}

// Runs of two, three and five apostrophes stand for italic, bold and both. A run that finds no
// partner of its length can give up one apostrophe as text: `'''a''` is a literal apostrophe and
// italic, and in `'''a''b'''c''` both runs of three do so. Four apostrophes with nothing between
// them stay text.
TEST(MediaWikiReader, EmphasisAndSpaces) {
    // Emphasis does not reach over the edge of a span: in `''a<span>b''</span>` the opening and
    // closing marks lie on different sides of the tag, so both stay literal. Spaces just inside
    // the marks are dropped. `<b>` passes through as a raw tag and does not become strong text.
    check_cases({
        {"'''a'''",
         "Para(strong(\"a\"))"},
        {"'''''a'''''",
         "Para(strong(em(\"a\")))"},
        {"''a'''b'''c''",
         "Para(em(\"a\" strong(\"b\") \"c\"))"},
        {"'''a''b'''c''",
         "Para(em(\"'a\") \"b\" em(\"'c\"))"},
        {"'''a''b''c'''",
         "Para(strong(\"a\" em(\"b\") \"c\"))"},
        {"''a",
         "Para(\"''a\")"},
        {"'''a''",
         "Para(em(\"'a\"))"},
        {"''a'''",
         "Para(em(\"a\") \"'\")"},
        {"'' a ''",
         "Para(em(\"a\"))"},
        {"''''",
         "Para(\"''''\")"},
        {"a<b>x</b>b",
         "Para(\"a\" raw:html\"<b>\" \"x\" raw:html\"</b>\" \"b\")"},
        {"''a<nowiki/>''",
         "Para(em(\"a\"))"},
        {"''a<span>b''</span>",
         "Para(\"''a\" raw:html\"<span>\" \"b''\" raw:html\"</span>\")"},
        {"a  b",
         "Para(\"a\" sp \"b\")"},
        {"a, b",
         "Para(\"a,\" sp \"b\")"},
        {"a\nb",
         "Para(\"a\" sb \"b\")"},
        {"a\n\nb",
         "Para(\"a\") Para(\"b\")"},
        // A run of white space that holds a line feed and then more white space (a no-break space
        // here, which does not start preformatted text) is one soft break, in text and in nowiki.
        {"a\n\u00a0b",
         "Para(\"a\" sb \"b\")"},
        {"a \n\u00a0\u00a0b",
         "Para(\"a\" sb \"b\")"},
        {"a <nowiki>x\n\u00a0y</nowiki>",
         "Para(\"a\" sp \"x\" sb \"y\")"},
    });
}

// A note may hold blocks when it spans a blank line or starts with a line feed. In `<ref>x`
// followed by a line with `* item`, the list line ends the paragraph first, so the tag finds no
// end, becomes raw HTML, and `</ref>` lands in the item's text.
TEST(MediaWikiReader, Paragraphs) {
    // `<div>` and `<p>` both end the paragraph before them, but only `<div>` leaves a raw block
    // behind. Letters right after `]]` join the label and not the title: `[[Main Page|the ''main''
    // page]]s` shows `pages` while the title ends in `page`. An empty label after a pipe becomes
    // the page name without its `Help:` prefix, and stays empty when there is no prefix to remove.
    check_cases({
        {"a<ref>x\n\ny</ref>",
         "Para(\"a\" note[Para(\"x\") Para(\"y\")])"},
        {"a<ref>\n* item</ref>",
         "Para(\"a\" note[Bullets[[Plain(\"item\")]]])"},
        {"a<ref>x\n* item</ref>",
         "Para(\"a\" raw:html\"<ref>\" \"x\") Bullets[[Plain(\"item</ref>\")]]"},
        {"a <div>b</div> c",
         "Para(\"a\") Raw:html\"<div>\" Para(\"b\") Raw:html\"</div>\" Para(\"c\")"},
        {"a<p>b",
         "Para(\"a\") Para(\"b\")"},
        {"<p></p>",
         ""},
        {"[[File:x.png|A cat]]",
         "Figurecap[Plain(\"A\" sp \"cat\")][Plain(img<x.png|A cat>())]"},
        {"a <nowiki><ref></nowiki>\n* b",
         "Para(\"a\" sp \"<ref>\") Bullets[[Plain(\"b\")]]"},
        {"[[Main Page]]",
         "Para(link{.wikilink}<Main_Page|Main Page>(\"Main\" sp \"Page\"))"},
        {"[[Main Page|the ''main'' page]]s",
         "Para(link{.wikilink}<Main_Page|the main page>(\"the\" sp em(\"main\") sp \"pages\"))"},
        {"[[Help:Contents|]] [[Foo|]] [[]]",
         "Para(link{.wikilink}<Help:Contents|Contents>(\"Contents\") sp link{.wikilink}<Foo>() sp link{.wikilink}<>())"},
        // A leading colon makes an ordinary link to the page named after it.
        {"[[:Category:Foo]] [[Category:Foo|Bar]]",
         "Para(link{.wikilink}<Category:Foo|Category:Foo>(\"Category:Foo\")) Para(link{.wikilink}<Category:Foo|Bar>(\"Bar\"))"},
    });
}

// Of several sizes the last one wins, and `x120px` sets the height and leaves the width an empty
// string. Options such as `alt=` and `upright=` never become the caption, which falls back to the
// file name. The options are cut at each pipe even inside an inner link, so `a [[b|c]] d` ends up
// as the caption `c]] d`.
TEST(MediaWikiReader, LinksAndImages) {
    check_cases({
        {"[[File:My cat.jpg|thumb|left|200px|A ''cute'' cat]]",
         "Figurecap[Plain(\"A\" sp em(\"cute\") sp \"cat\")][Plain(img{width=\"200\"}<My_cat.jpg|A cute cat>())]"},
        {"[[File:x.png|x120px]]",
         "Figurecap[Plain(\"x.png\")][Plain(img{width=\"\" height=\"120\"}<x.png|x.png>())]"},
        {"[[File:x.png|100px|50x60px]]",
         "Figurecap[Plain(\"x.png\")][Plain(img{width=\"50\" height=\"60\"}<x.png|x.png>())]"},
        {"[[File:x.png|alt=A cat]]",
         "Figurecap[Plain(\"x.png\")][Plain(img<x.png|x.png>())]"},
        {"[[File:x.png|upright=0.5]]",
         "Figurecap[Plain(\"x.png\")][Plain(img<x.png|x.png>())]"},
        {"[[File:x.png|upright=1.2|Caption]]",
         "Figurecap[Plain(\"Caption\")][Plain(img<x.png|Caption>())]"},
        {"[[File:x.png|thumbtime=3]]",
         "Para(link{.wikilink}<File:x.png|thumbtime=3>(\"thumbtime=3\"))"},
        {"[[File:x.png|a [[b|c]] d]]",
         "Figurecap[Plain(\"c]]\" sp \"d\")][Plain(img<x.png|c]] d>())]"},
        {"[http://x.org b c] [http://x.org] [http://y.org] [http://z.org]a [foo bar]",
         "Para(link<http://x.org>(\"b\" sp \"c\") sp link<http://x.org>(\"1\") sp link<http://y.org>(\"2\") sp \"[\" link<http://z.org%5Da>(\"http://z.org]a\") sp \"[foo\" sp \"bar]\")"},
        {"[mailto:x y] [javascript:alert(1) click] [xyzzy:x y] [doi:10.1/x z]",
         "Para(link<mailto:x>(\"y\") sp \"[javascript:alert(1)\" sp \"click]\" sp \"[xyzzy:x\" sp \"y]\" sp link<doi:10.1/x>(\"z\"))"},
        {"see http://x.org. and (http://x.org/a) http://x.org/a(b) javascript:alert(1)",
         "Para(\"see\" sp link<http://x.org>(\"http://x.org\") \".\" sp \"and\" sp \"(http://x.org/a)\" sp link<http://x.org/a(b)>(\"http://x.org/a(b)\") sp \"javascript:alert(1)\")"},
        {"[[javascript:alert(1)]] [[ javascript:x|y]] [[File:javascript:alert(1)]]",
         "Para(\"[[javascript:alert(1)]]\" sp \"[[\" sp \"javascript:x|y]]\" sp link{.wikilink}<File:javascript:alert(1)|File:javascript:alert(1)>(link<File:javascript:alert(1)>(\"File:javascript:alert(1)\")))"},
        {"[http://x.org a b]",
         "Para(link<http://x.org>(\"a\" sp \"b\"))"},
    });
}

TEST(MediaWikiReader, CategoriesGatherAtTheEndInOrder) {
    // The links come in source order, B, A, C, and share one last paragraph with a space between
    // them. The category inside the note is moved out as well, which leaves the note empty.
    EXPECT_EQ(read_dump("[[Category:B]] text [[Category:A|x]]\n\n<ref>[[Category:C]]</ref>"),
              "Para(\"text\") Para(note[]) "
              "Para(link{.wikilink}<Category:B|Category:B>(\"Category:B\") sp link{.wikilink}<Category:A|x>(\"x\") sp "
              "link{.wikilink}<Category:C|Category:C>(\"Category:C\"))");
}

TEST(MediaWikiReader, SmartQuotesAndEastAsianBreaks) {
    // A quote mark opens only when no blank follows it, so the one before ` x` is literal. Two
    // marks in a row form an empty quotation, and the last mark finds no partner and stays as it
    // is.
    check_cases({{"\"a b\" and \" x and \"\" and \"lone",
                  "Para(q2(\"a\" sp \"b\") sp \"and\" sp \"\\\"\" sp \"x\" sp \"and\" sp q2() sp \"and\" sp \"\\\"lone\")"},
                 {"''\"a\"''", "Para(em(q2(\"a\")))"}},
                wiki_options({Extension::smart}));
    // The line break disappears only when there are wide characters on both sides: between 二 and 三
    // it goes, while next to `ab` it remains a soft break.
    check_cases({{"一二\n三四\nab\n三", "Para(\"一二\" \"三四\" sb \"ab\" sb \"三\")"}},
                wiki_options({Extension::east_asian_line_breaks}));
}

// Text before a cell's pipe counts as attributes only if it parses as such: `style=color:red|text`
// leaves `text`, but `a b|text` is content in full. The pipe inside `[[Link|label]]` belongs to
// the link. A first row of `!` cells becomes the head. The column's alignment follows the first
// row's cell, `Center` in any case, while `justify` counts as none.
TEST(MediaWikiReader, Tables) {
    // Of two captions the last one stays. A list marker is not recognised in the first line of a
    // cell's text, even when that text starts on the line below the pipe: there `* a` is a
    // paragraph and only `* b` a list. In the case with both spans, `a` covers columns 1 and 2 of
    // both rows, so `b` moves to column 3, and the first row gets one empty cell to match.
    check_cases({
        {"{|\n|a||b\n|-\n|c||d\n|}",
         "Tablecap[]cols[D D]head[]body[(Para(\"a\") | Para(\"b\")) (Para(\"c\") | Para(\"d\"))]foot[]"},
        {"{|\n!H1!!H2\n|-\n|x||y\n|}",
         "Tablecap[]cols[D D]head[(Para(\"H1\") | Para(\"H2\"))]body[(Para(\"x\") | Para(\"y\"))]foot[]"},
        {"{|\n|-\n|a\n|}",
         "Tablecap[]cols[D]head[]body[(Para(\"a\"))]foot[]"},
        {"{|\n|colspan=2|wide\n|-\n|a||b\n|}",
         "Tablecap[]cols[D D]head[]body[(Para(\"wide\")) (Para(\"a\") | Para(\"b\"))]foot[]"},
        {"{|\n|a||b\n|-\n|colspan=0|x||colspan=x|y\n|}",
         "Tablecap[]cols[D D]head[]body[(Para(\"a\") | Para(\"b\")) (Para(\"x\") | Para(\"y\"))]foot[]"},
        {"{|\n|a||b||c\n|-\n|colspan=5000|z\n|}",
         "Tablecap[]cols[D D D]head[]body[(Para(\"a\") | Para(\"b\") | Para(\"c\")) (Para(\"z\"))]foot[]"},
        {"{|\n|rowspan=2|a||b\n|-\n|c\n|}",
         "Tablecap[]cols[D D]head[]body[(Para(\"a\") | Para(\"b\")) (Para(\"c\"))]foot[]"},
        {"{|\n|style=color:red|text\n|a b|text\n|}",
         "Tablecap[]cols[D D]head[]body[(Para(\"text\") | Para(\"a\" sp \"b|text\"))]foot[]"},
        {"{|\n|align=Center|x||align=justify|y\n|}",
         "Tablecap[]cols[C D]head[]body[(Para(\"x\") | Para(\"y\"))]foot[]"},
        {"{|\n|[[Link|label]]\n|}",
         "Tablecap[]cols[D]head[]body[(Para(link{.wikilink}<Link|label>(\"label\")))]foot[]"},
        // Cells past the first row's columns widen the table; the short rows get empty cells.
        {"{|\n|a\n|-\n|b||c||d\n|-\n|\n|}",
         "Tablecap[]cols[D D D]head[]body[(Para(\"a\") |  | ) (Para(\"b\") | Para(\"c\") | Para(\"d\")) ( |  | )]foot[]"},
        // So do cells that a span from above pushes past them.
        {"{|\n|colspan=2 rowspan=2|a\n|-\n|b\n|}",
         "Tablecap[]cols[D D D]head[]body[(Para(\"a\") | ) (Para(\"b\"))]foot[]"},
        {"{|\n|+ Caption\n|+ Second\n|a\n|}",
         "Tablecap[Plain(\"Second\")]cols[D]head[]body[(Para(\"a\"))]foot[]"},
        {"{|\n|* a\n|}",
         "Tablecap[]cols[D]head[]body[(Para(\"*\" sp \"a\"))]foot[]"},
        {"{|\n|\n* a\n* b\n|}",
         "Tablecap[]cols[D]head[]body[(Para(\"*\" sp \"a\") Bullets[[Plain(\"b\")]])]foot[]"},
        {"{|\n|a\n{|\n|inner\n|}\n|}",
         "Tablecap[]cols[D]head[]body[(Para(\"a\") Tablecap[]cols[D]head[]body[(Para(\"inner\"))]foot[])]foot[]"},
        {"{|\n|a",
         "Tablecap[]cols[D]head[]body[(Para(\"a\"))]foot[]"},
        // A table left open ends at the first line that belongs to none of its parts.
        {"{|\n\nzqxtail\n", "Tablecap[]cols[]head[]body[()]foot[] Para(\"zqxtail\")"},
        {"{|\n|a\n\nmore\n|-\nrow text\n* item", "Tablecap[]cols[D]head[]body[(Para(\"a\") Para(\"more\")) ()]foot[] "
                                                  "Para(\"row\" sp \"text\") Bullets[[Plain(\"item\")]]"},
        {"{|\n|a\n|}\n== H ==",
         "Tablecap[]cols[D]head[]body[(Para(\"a\"))]foot[] H2{#h}(\"H\")"},
    });
}

// The spans and attributes of the cells, which the dump leaves out.
TEST(MediaWikiReader, TableCellSpansAndAttributes) {
    auto table_of = [](std::string_view text) {
        Document doc = read(text);
        EXPECT_FALSE(doc.blocks.empty());
        // Returned by value: the lambda copies the table, as the document that owns it ends with
        // the call.
        return *doc.blocks.front().as<Block::Table>().table;
    };
    {
        const Table t = table_of("{|\n|colspan=2|wide\n|-\n|a||b||c\n|}");
        ASSERT_EQ(t.column_specs.size(), 3u);  // the extra cell widens the table
        EXPECT_EQ(t.bodies[0].body_rows[0].cells[0].column_span, 2);
        // The wide cell fills two of the three columns, so one empty cell completes the row.
        EXPECT_EQ(t.bodies[0].body_rows[0].cells.size(), 2u);
        EXPECT_EQ(t.bodies[0].body_rows[1].cells.size(), 3u);
    }
    {
        const Table t = table_of("{|\n|a||b\n|-\n|colspan=0|x||colspan=x|y||rowspan=-1|z\n|}");
        const Row& row = t.bodies[0].body_rows[1];
        ASSERT_EQ(row.cells.size(), 3u);  // z widens the table
        // A span that is no positive number is not applied but kept as an ordinary attribute.
        // `decltype` names the container's type without spelling it out, and the outer parentheses
        // keep the macro from splitting its arguments at the commas inside the braces.
        EXPECT_EQ(row.cells[2].attr.attributes, (decltype(row.cells[2].attr.attributes){{"rowspan", "-1"}}));
        EXPECT_EQ(row.cells[0].attr.attributes, (decltype(row.cells[0].attr.attributes){{"colspan", "0"}}));
        EXPECT_EQ(row.cells[1].attr.attributes, (decltype(row.cells[1].attr.attributes){{"colspan", "x"}}));
    }
    {
        // 5000 counts as 1000; in a later row it is cut to the columns left.
        const Table t = table_of("{|\n|colspan=5000|a\n|-\n|b||colspan=5000|c\n|}");
        ASSERT_EQ(t.column_specs.size(), 1000u);
        // `b` takes the first of the 1,000 columns, which leaves 999 for a cell that asked for
        // 5,000.
        EXPECT_EQ(t.bodies[0].body_rows[1].cells[1].column_span, 999);
    }
    {
        const Table t = table_of("{|\n|rowspan=2|a||b\n|-\n|c\n|-\n|d||e\n|}");
        const auto& rows = t.bodies[0].body_rows;
        EXPECT_EQ(rows[0].cells[0].row_span, 2);
        // The cell `a` still fills the first column of this row, so one cell is enough and none is
        // added. In the next row that span has ended and two are needed.
        ASSERT_EQ(rows[1].cells.size(), 1u);  // "c" goes to the second column
        EXPECT_EQ(rows[2].cells.size(), 2u);
    }
    {
        const Table t = table_of("{|\n|id=x class=\"p q\" align=right data-k=v|cell\n|align=justify|y\n|}");
        const Cell& cell = t.bodies[0].body_rows[0].cells[0];
        EXPECT_EQ(cell.attr.identifier, "x");
        EXPECT_EQ(cell.attr.classes, (std::vector<SmallString>{"p", "q"}));
        EXPECT_EQ(cell.alignment, Alignment::Right);
        // `id`, `class` and a known `align` move into fields of their own, so only the remaining
        // attribute is left in the list.
        EXPECT_EQ(cell.attr.attributes, (decltype(cell.attr.attributes){{"data-k", "v"}}));
        const Cell& second = t.bodies[0].body_rows[0].cells[1];
        EXPECT_EQ(second.alignment, Alignment::Default);
        // `justify` has no matching alignment, so the attribute is kept as written and the cell
        // stays at the default.
        EXPECT_EQ(second.attr.attributes, (decltype(second.attr.attributes){{"align", "justify"}}));
    }
    {
        // A short row gets empty cells up to the width of the first row.
        const Table t = table_of("{|\n|a||b||c\n|-\n|d\n|}");
        EXPECT_EQ(t.bodies[0].body_rows[1].cells.size(), 3u);
    }
}

TEST(MediaWikiReader, HeadingIdentifierStyles) {
    // What comes before the first letter is dropped, so `1. Intro Part` gives `intro_part`, and
    // `2024`, with no letter, gives `section`. In `A - B` the two spaces and the hyphen each turn
    // into an underscore. Tabs advance to the next multiple of four: the leading one makes four
    // spaces, of which the first marks preformatted text and three remain; the one after `==`
    // fills a single column, from 11 to 12, and the one after `a` three.
    check_cases({
        {"History\n== History ==\n== History ==\n== 1. Intro Part ==\n== A - B ==\n== Intro (x) ==\n== 2024 ==",
         "Para(\"History\") H2{#history}(\"History\") H2{#history_1}(\"History\") H2{#intro_part}(\"1.\" sp \"Intro\" sp \"Part\") H2{#a___b}(\"A\" sp \"-\" sp \"B\") H2{#intro_x}(\"Intro\" sp \"(x)\") H2{#section}(\"2024\")"},
        {"\t== x ==\ta\tb",
         "Para(code\"   == x == a   b\")"},
        {"ab\tc",
         "Para(\"ab\" sp \"c\")"},
    });
    // Ü folds to `u` and the Kelvin sign to `k`. Æ and ø have no single base letter in the table
    // and drop out, so `Ærø` is left with `r`.
    check_cases({{"== Über ==\n== Ærø ==\n== K\u212A ==", "H2{#uber}(\"Über\") H2{#r}(\"Ærø\") H2{#kk}(\"K\u212A\")"}},
                wiki_options({Extension::auto_identifiers, Extension::ascii_identifiers}));
    // In this style spaces become hyphens and an emoji is replaced by its name, while the
    // variation selector U+FE0F adds nothing. A repeated heading gets `-1`, where the default
    // style writes `_1`.
    check_cases({{"== Thumbs \U0001F44D up ==\n== Thumbs \U0001F44D up ==\n== \u260E\uFE0F x ==\n== \U0001F4A5 ==",
                  "H2{#thumbs-thumbsup-up}(\"Thumbs\" sp \"\U0001F44D\" sp \"up\") "
                  "H2{#thumbs-thumbsup-up-1}(\"Thumbs\" sp \"\U0001F44D\" sp \"up\") "
                  "H2{#telephone-x}(\"\u260E\uFE0F\" sp \"x\") H2{#collision}(\"\U0001F4A5\")"}},
                wiki_options({Extension::gfm_auto_identifiers}));
    // Without any identifier extension, equal headings stay equal and nothing is numbered.
    check_cases({{"== A ==\n== A ==", "H2(\"A\") H2(\"A\")"}}, wiki_options({}));
}

// The reader's fold table: the shared one without the dotless i, with the Kelvin and Angstrom
// signs; 490 pairs in all. Both fixed tables the identifiers use stay in ascending order.
TEST(MediaWikiReader, FoldAndEmojiTables) {
    // Both ends are included, and `letter` is in lower case for capital and small letters alike.
    struct Range {
        char32_t first;
        char32_t last;
        char letter;
    };
    // Sorted by letter and not by code point. The range for `i` stops at 0x130 because 0x131 is
    // the dotless i, which must not fold.
    const Range ranges[] = {
        {0xC0, 0xC5, 'a'}, {0xE0, 0xE5, 'a'}, {0x100, 0x105, 'a'}, {0x1CD, 0x1CE, 'a'}, {0x1DE, 0x1E1, 'a'},
        {0x1FA, 0x1FB, 'a'}, {0x200, 0x203, 'a'}, {0x226, 0x227, 'a'}, {0x1E00, 0x1E01, 'a'}, {0x1EA0, 0x1EB7, 'a'},
        {0x212B, 0x212B, 'a'}, {0x1E02, 0x1E07, 'b'}, {0xC7, 0xC7, 'c'}, {0xE7, 0xE7, 'c'}, {0x106, 0x10D, 'c'},
        {0x1E08, 0x1E09, 'c'}, {0x10E, 0x10F, 'd'}, {0x1E0A, 0x1E13, 'd'}, {0xC8, 0xCB, 'e'}, {0xE8, 0xEB, 'e'},
        {0x112, 0x11B, 'e'}, {0x204, 0x207, 'e'}, {0x228, 0x229, 'e'}, {0x1E14, 0x1E1D, 'e'}, {0x1EB8, 0x1EC7, 'e'},
        {0x1E1E, 0x1E1F, 'f'}, {0x11C, 0x123, 'g'}, {0x1E6, 0x1E7, 'g'}, {0x1F4, 0x1F5, 'g'}, {0x1E20, 0x1E21, 'g'},
        {0x124, 0x125, 'h'}, {0x21E, 0x21F, 'h'}, {0x1E22, 0x1E2B, 'h'}, {0x1E96, 0x1E96, 'h'}, {0xCC, 0xCF, 'i'},
        {0xEC, 0xEF, 'i'}, {0x128, 0x130, 'i'}, {0x1CF, 0x1D0, 'i'}, {0x208, 0x20B, 'i'}, {0x1E2C, 0x1E2F, 'i'},
        {0x1EC8, 0x1ECB, 'i'}, {0x134, 0x135, 'j'}, {0x1F0, 0x1F0, 'j'}, {0x136, 0x137, 'k'}, {0x1E8, 0x1E9, 'k'},
        {0x1E30, 0x1E35, 'k'}, {0x212A, 0x212A, 'k'}, {0x139, 0x13E, 'l'}, {0x1E36, 0x1E3D, 'l'}, {0x1E3E, 0x1E43, 'm'},
        {0xD1, 0xD1, 'n'}, {0xF1, 0xF1, 'n'}, {0x143, 0x148, 'n'}, {0x1F8, 0x1F9, 'n'}, {0x1E44, 0x1E4B, 'n'},
        {0xD2, 0xD6, 'o'}, {0xF2, 0xF6, 'o'}, {0x14C, 0x151, 'o'}, {0x1A0, 0x1A1, 'o'}, {0x1D1, 0x1D2, 'o'},
        {0x1EA, 0x1ED, 'o'}, {0x20C, 0x20F, 'o'}, {0x22A, 0x231, 'o'}, {0x1E4C, 0x1E53, 'o'}, {0x1ECC, 0x1EE3, 'o'},
        {0x1E54, 0x1E57, 'p'}, {0x154, 0x159, 'r'}, {0x210, 0x213, 'r'}, {0x1E58, 0x1E5F, 'r'}, {0x15A, 0x161, 's'},
        {0x218, 0x219, 's'}, {0x1E60, 0x1E69, 's'}, {0x162, 0x165, 't'}, {0x21A, 0x21B, 't'}, {0x1E6A, 0x1E71, 't'},
        {0x1E97, 0x1E97, 't'}, {0xD9, 0xDC, 'u'}, {0xF9, 0xFC, 'u'}, {0x168, 0x173, 'u'}, {0x1AF, 0x1B0, 'u'},
        {0x1D3, 0x1DC, 'u'}, {0x214, 0x217, 'u'}, {0x1E72, 0x1E7B, 'u'}, {0x1EE4, 0x1EF1, 'u'}, {0x1E7C, 0x1E7F, 'v'},
        {0x174, 0x175, 'w'}, {0x1E80, 0x1E89, 'w'}, {0x1E98, 0x1E98, 'w'}, {0x1E8A, 0x1E8D, 'x'}, {0xDD, 0xDD, 'y'},
        {0xFD, 0xFD, 'y'}, {0xFF, 0xFF, 'y'}, {0x176, 0x178, 'y'}, {0x232, 0x233, 'y'}, {0x1E8E, 0x1E8F, 'y'},
        {0x1E99, 0x1E99, 'y'}, {0x1EF2, 0x1EF9, 'y'}, {0x179, 0x17E, 'z'}, {0x1E90, 0x1E95, 'z'},
    };
    std::size_t pairs = 0;
    for (const Range& r : ranges) {
        for (char32_t c = r.first; c <= r.last; ++c) {
            EXPECT_EQ(mediawiki::mediawiki_ascii_fold(c), r.letter) << std::hex << static_cast<std::uint32_t>(c);
            ++pairs;
        }
    }
    // Checks the list above as much as the table: a range mistyped by one changes the sum. The
    // first range alone, 0xC0 to 0xC5, adds six.
    EXPECT_EQ(pairs, 490u);
    std::size_t folded = 0;
    // The loop above shows that the listed characters fold; this count shows that no others do
    // between 0x80 and 0x2FFF, since an additional entry would push it past 490. All ranges lie
    // within these bounds.
    for (char32_t c = 0x80; c < 0x3000; ++c) folded += mediawiki::mediawiki_ascii_fold(c) != 0 ? 1 : 0;
    EXPECT_EQ(folded, 490u);
    // Zero is the answer for a character that has no fold.
    EXPECT_EQ(mediawiki::mediawiki_ascii_fold(0x131), 0);

    const auto emoji = emoji_table();
    ASSERT_EQ(emoji.size(), 255u);
    // The comparison is strict, so a repeated emoji fails just like one out of order.
    for (std::size_t k = 1; k < emoji.size(); ++k) EXPECT_LT(emoji[k - 1].first, emoji[k].first) << k;
}

TEST(MediaWikiReader, RawTagsKeepNoScript) {
    using mediawiki::sanitize_raw_tag;
    // A tag with nothing to remove comes back unchanged, even with unquoted values. Once an
    // attribute is dropped the tag is written anew, so `title=a` returns as `title="a"`. Values
    // are judged after decoding: `&#115;` is an `s`, and the style escapes `\65 ` and `\61` are
    // `e` and `a`. An offending style is removed as a whole and not trimmed. A quote left open
    // takes its attribute with it, and an end tag keeps only its name.
    const struct {
        const char* tag;
        const char* expected;
    } cases[] = {
        {"<span title=x>", "<span title=x>"},
        {"</span>", "</span>"},
        {"<br/>", "<br/>"},
        {"<span onclick=\"alert(1)\" title=a>", "<span title=\"a\">"},
        {"<div ONMOUSEOVER=x>", "<div>"},
        {"<span style=\"background:url(java&#115;cript:alert(1))\">", "<span>"},
        {"<div style=\"width: expression(alert(1))\" title=t>", "<div title=\"t\">"},
        {"<div style=\"width: EXPR/**/ession (alert(1))\">", "<div>"},
        {"<div style=\"x:\\65 xpression(alert(1))\">", "<div>"},
        {"<div style=\"background:url(j\\61vascript:alert(1))\">", "<div>"},
        {"<div style=\"color: red\">", "<div style=\"color: red\">"},
        {"<q cite=\" javascript:x\">", "<q>"},
        {"<span x'y=\">\" onclick=\"alert(1)\" '>", "<span>"},
        {"<b title=\"a>", "<b>"},
        {"</b x=\">", "</b>"},
        {"<span a=\"&quot;\">", "<span a=\"&quot;\">"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_raw_tag(c.tag), c.expected) << c.tag;
}

// The lookups of a character sequence, built once and kept compact, answer every position as a
// plain forward scan does: texts of a few hundred characters made of the marks the lookups
// search for, so that runs of marks and gaps fall on every side of a 64-position boundary.
TEST(MediaWikiReader, CharIndexLookupsMatchAForwardScan) {
    using mediawiki::kNotFound;
    // `hit` is given the position and not the character, so a condition can also look at the
    // character that follows.
    const auto first = [](std::u32string_view t, std::size_t from, auto hit) {
        for (std::size_t i = from; i < t.size(); ++i)
            if (hit(i)) return i;
        // Must have the same type as `i`, because the lambda's return type is deduced from both
        // returns.
        return kNotFound;
    };
    // Finds the `>` that ends a tag and skips quoted stretches. In `"a>b">` the answer from
    // position 0 is 5, but from position 1, already within the quotes, it is 2.
    const auto tag_gt = [](std::u32string_view t, std::size_t i) {
        while (i < t.size()) {
            if (t[i] == '>') return i;
            if (t[i] == '"' || t[i] == '\'') {
                const std::size_t close = t.find(t[i], i + 1);
                // An open quote swallows the rest of the text, so there is no answer even if a `>`
                // follows.
                if (close == std::u32string_view::npos) return kNotFound;
                // Lands on the closing quote, and the step below moves past it; otherwise it would
                // be taken for the start of a new quotation.
                i = close;
            }
            ++i;
        }
        return kNotFound;
    };
    // Finds the pair that closes a construct whose opening lies before `i`, and returns the
    // position of its first character. In `{{b}}}}` from position 0, the pair at 3 closes the
    // inner one and the answer is 5.
    const auto pair_close = [](std::u32string_view t, std::size_t i, char32_t open, char32_t close) {
        std::size_t depth = 0;
        while (i + 1 < t.size()) {
            if (t[i] == close && t[i + 1] == close) {
                if (depth == 0) return i;
                --depth;
                // Both characters of a pair are used up together, so three marks in a row count as
                // one pair from the left and a single mark.
                i += 2;
            } else if (t[i] == open && t[i + 1] == open) {
                ++depth;
                i += 2;
            } else {
                ++i;
            }
        }
        return kNotFound;
    };
    const std::u32string alphabet = U"{}[]|>\"' x";
    // Fixed seeds give the same texts on each run, so a failure can be repeated.
    for (std::uint32_t seed : {1u, 7u, 42u, 2024u}) {
        std::u32string text;
        std::uint32_t state = seed;
        for (int i = 0; i < 400; ++i) {
            // The product is meant to wrap at 32 bits, which is well defined for unsigned numbers.
            state = state * 1664525u + 1013904223u;
            // Long gaps now and then, so that whole 64-position words hold no mark.
            const std::uint32_t pick = state >> 24;
            // `pick` is the top byte, 0 to 255, so about one step in 32 adds a long gap, some 12
            // of the 400. The other values choose one of the ten characters by remainder.
            if (pick < 8) text.append(70, U'x');
            else text.push_back(alphabet[pick % alphabet.size()]);
        }
        const std::u32string_view t = text;
        // One index serves all the positions of a text, so whatever it stores between calls is
        // tested too. `text` must not change from here on, as `t` points into it.
        mediawiki::CharIndex index(t);
        for (std::size_t p = 0; p < t.size(); ++p) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " at " + std::to_string(p));
            // `ASSERT_EQ` ends the test at the first difference; a faulty lookup would otherwise
            // report a failure for nearly each position. The trace above adds the seed and the
            // position.
            ASSERT_EQ(index.next_gt(p), first(t, p, [&](std::size_t i) { return t[i] == '>'; }));
            ASSERT_EQ(index.next_bracket_close(p), first(t, p, [&](std::size_t i) { return t[i] == ']'; }));
            ASSERT_EQ(index.next_pipe(p), first(t, p, [&](std::size_t i) { return t[i] == '|'; }));
            // The bound is tested before the next character is read. Pairs may overlap here: in
            // `]]]` positions 0 and 1 both count.
            ASSERT_EQ(index.next_double_bracket_close(p),
                      first(t, p, [&](std::size_t i) { return t[i] == ']' && i + 1 < t.size() && t[i + 1] == ']'; }));
            ASSERT_EQ(index.next_space(p), first(t, p, [&](std::size_t i) { return t[i] == ' '; }));
            ASSERT_EQ(index.tag_gt(p), tag_gt(t, p));
            // The query may start anywhere, even between two braces of a pair, and that place
            // counts as depth zero.
            ASSERT_EQ(index.brace_close(p), pair_close(t, p, '{', '}'));
            ASSERT_EQ(index.bracket_close(p), pair_close(t, p, '[', ']'));
        }
        // The loop stops short of the text's length, which is a valid question too and has nothing
        // after it to find.
        EXPECT_EQ(index.next_gt(t.size()), kNotFound);
    }
}

}  // namespace
}  // namespace varne
