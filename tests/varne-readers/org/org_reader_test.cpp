// The Org reader: blocks, inlines, brackets, headlines, lists and tables as trees.
#include <gtest/gtest.h>

#include <string>

#include "tests/varne-readers/inline_dump.h"
#include "varne-core/extensions.h"
#include "varne-readers/readers.h"

namespace varne {
namespace {

// Options the Org cases start from. `extra` adds to the three extensions set here and can't switch
// one of them off, so a test that needs headings without identifiers starts from a plain
// ReaderOptions, as IdentifierStyles does.
ReaderOptions org_options(std::initializer_list<Extension> extra = {}) {
    ReaderOptions o;
    o.extensions.set(Extension::task_lists);
    o.extensions.set(Extension::auto_identifiers);
    o.extensions.set(Extension::citations);
    for (Extension e : extra) o.extensions.set(e);
    return o;
}

// A failed read comes back as the text "error" instead of stopping the test, so it shows up as an
// ordinary mismatch and the cases after it still run.
std::string read_dump(std::string_view text, const ReaderOptions& options = org_options()) {
    auto result = read_org(text, options);
    if (!result) return "error";
    // The blocks alone are dumped, so what a keyword puts into the metadata can't be seen here;
    // KeywordsFillTheMetadata calls read_org itself for that reason.
    return inline_dump::dump(result.value().blocks);
}

// `input` is Org text and `expected` the dump of its tree. Both are C strings, so an input ends at
// its first NUL character.
struct Case {
    const char* input;
    const char* expected;
};

// Each case is a read of its own, so an identifier such as "a" in one case doesn't turn the next
// into "a-1". EXPECT_EQ lets the rest run after a mismatch, and the streamed input tells which
// case failed.
void check_cases(std::initializer_list<Case> cases, const ReaderOptions& options = org_options()) {
    for (const Case& c : cases) EXPECT_EQ(read_dump(c.input, options), c.expected) << c.input;
}

// In the expected trees `sp` is a space, `sb` a line end inside a paragraph and `lb` a forced
// break. Code and export blocks lose the indentation their lines share: "  x = 1" and "    y"
// share two columns, which leaves "x = 1" and "  y". Raw export text keeps its last newline, while
// code drops the one before the end line.
TEST(OrgReader, Blocks) {
    // Several cases sit just beside a form that would read differently. An end line with a space
    // after it doesn't close the block, which then runs to the end of the text. Four hyphens are
    // text and five a rule. "#comment" is text, but "# comment" vanishes. One blank line keeps the
    // next paragraph inside a footnote and two end the note; an indented "[fn:1]" defines nothing,
    // so it reads as a reference with an empty note.
    check_cases({
        {"a\r\nb\rc",
         "Para(\"a\" sb \"b\" sb \"c\")"},
        {"#+begin_src python -n\n  x = 1\n    y\n#+end_src",
         "Code{.python}\"x = 1\\n  y\""},
        {"#+BEGIN_SRC\nx\n#+END_SRC",
         "Code\"x\""},
        // The code ends with its last line; a blank line before the end is a line of the code.
        {"#+begin_example\nx\n\n#+end_example",
         "Code\"x\\n\""},
        // One of the commas that keep a line from reading as a heading or keyword is taken away.
        {"#+begin_example\n,* a\n  ,,#+b\n,c\n, *\n#+end_example",
         "Code\"* a\\n  ,#+b\\n,c\\n, *\""},
        {"#+begin_export html\n  <b>\n    x\n#+end_export",
         "Raw:html\"<b>\\n  x\\n\""},
        {"#+begin_src\nx\n#+end_src \ny",
         "Code\"x\\n#+end_src \\ny\""},
        {"#+begin_quote\na\n#+begin_quote\nb\n#+end_quote\nc\n#+end_quote",
         "Quote[Para(\"a\") Quote[Para(\"b\")] Para(\"c\")]"},
        {"#+begin_center\nx\n#+end_center\n#+begin_Center\ny\n#+end_center",
         "Div{.center}[Para(\"x\")] Div{.Center}[Para(\"y\")]"},
        {"#+NAME: fig1\n#+CAPTION: A cat\n[[file:cat.png]]",
         "Figure{#fig1}cap[Plain(\"A\" sp \"cat\")][Plain(img<cat.png>())]"},
        {"#+NAME: code1\n#+begin_src c\nx\n#+end_src",
         "Code{#code1 .c}\"x\""},
        {":NOTES:\nn\n:END:\n:LOGBOOK:\nl\n:END:",
         "Div{.NOTES .drawer}[Para(\"n\")]"},
        {": a\n:",
         "Code\"a\\n\""},
        {"----\n\n-----",
         "Para(\"—-\") HR"},
        {"#+end_src\n#comment\n# comment",
         "Para(\"#+end\" sub(\"src\") sb \"#comment\")"},
        {"[fn:1] Note text.\n\n\nx[fn:1]",
         "Para(\"x\" note[Para(\"Note\" sp \"text.\")])"},
        {"  [fn:1] x\n[fn:a.b] x",
         "Para(note[] sp \"x\" sb note[] sp \"x\")"},
        {"[fn:1] a\n\n  b\n\n\nx[fn:1]",
         "Para(\"x\" note[Para(\"a\") Para(\"b\")])"},
        {"[fn:1] a\n\n\nb[fn:1]",
         "Para(\"b\" note[Para(\"a\")])"},
        {"#+begin_export html\n<b>\n#+end_export",
         "Raw:html\"<b>\\n\""},
        {"#+begin_verse\n  a *b*\n\n c\n#+end_verse",
         "LineBlock[(\"a\" sp strong(\"b\")) () (\"c\")]"},
        {"#+begin_comment\nx\n#+end_comment\n#+NAME: n\n#+begin_example\n x\n#+end_example",
         "Code{#n}\"x\""},
        {"line\\\\\nnext",
         "Para(\"line\" lb \"next\")"},
        {"x\n#+begin_quote\n\n* h :a:b:\n#+begin_src\n#+end_src\n#+end_quote",
         "Para(\"x\") Quote[H1{#h}(\"h\" sp span{.tag tag-name=\"a\"}(sc(\"a\")) \" \" span{.tag tag-name=\"b\"}(sc(\"b\"))) Code\"\"]"},
    });
}

// Markup needs a boundary outside it: "2*3*4" and "a$x$" stay text. An unbraced subscript takes
// the letters and digits that follow, so "H_2O" lowers "2O" and "H_{2}O" just "2"; in "a^-1." the
// sign belongs to the superscript and the full stop doesn't.
TEST(OrgReader, Inlines) {
    // In a link path, a doubled backslash stays as it is in the middle but becomes a single one
    // right before the closing bracket. The ending decides between picture and link whatever its
    // case: "a.PNG" is a picture, "a.tif" a link. A citation without any @key falls back to text.
    // With `cite/na` the first key has mode `s` and the second `n`.
    check_cases({
        {"a *b* c",
         "Para(\"a\" sp strong(\"b\") sp \"c\")"},
        {"2*3*4",
         "Para(\"2*3*4\")"},
        {"=a*b*c= ~x~",
         "Para(code{.verbatim}\"a*b*c\" sp code\"x\")"},
        {"H_2O H_{2}O x^{a b} a^-1.",
         "Para(\"H\" sub(\"2O\") sp \"H\" sub(\"2\") \"O\" sp \"x\" sup(\"a\" sp \"b\") sp \"a\" sup(\"-1\") \".\")"},
        {"_under_",
         "Para(u(\"under\"))"},
        {"a--b a---b wait...",
         "Para(\"a–b\" sp \"a—b\" sp \"wait…\")"},
        {"$x$ a$x$ $$x$$",
         "Para(math\"x\" sp \"a$x$\" sp dmath\"x\")"},
        {"$5 and $6",
         "Para(\"$5\" sp \"and\" sp \"$6\")"},
        {"\\alpha \\alpha{}b \\foo \\cdot",
         "Para(\"α\" sp \"αb\" sp raw:latex\"\\\\foo\" sp \"⋅\")"},
        {"<<anchor>> text",
         "Para(span{#anchor}() \"text\")"},
        {"<urn:x> see http://x.org/a. <2024-01-31 Wed>",
         "Para(link<urn:x>(\"urn:x\") sp \"see\" sp link<http://x.org/a>(\"http://x.org/a\") \".\" sp \"<2024-01-31\" sp \"Wed>\")"},
        {"@@html:<b>@@",
         "Para(raw:html\"<b>\")"},
        {"[[file:a.PNG]] [[file:a.tif]]",
         "Para(img<a.PNG>() sp link<a.tif>(\"file:a.tif\"))"},
        // A path ends at its first "]" that no backslash escapes.
        {"[[img.png][A picture]] [[#sec][x]] [[a]b]] [[a",
         "Para(link<img.png>(\"A\" sp \"picture\") sp link<#sec>(\"x\") sp \"[[a]b]]\" sp \"[[a\")"},
        {"[[http://x.org/\\[1\\]][a]] [[file:a\\\\b][c]] [[file:x\\\\][d]] [[[https://x.org/c][=c=]]]",
         "Para(link<http://x.org/[1]>(\"a\") sp link<a\\\\b>(\"c\") sp link<x\\>(\"d\") sp \"[\" link<https://x.org/c>(code{.verbatim}\"c\") \"]\")"},
        // A description holds no further links: a picture's address is the picture, other text
        // stays text, and the zero-width space that keeps two "]" apart is an escape.
        {"[[https://ci.org/p][https://x.org/b.svg]] [[u][file:b.png]] [[u][see https://x.org/b]] [[u][=[[P]\u200B]=]]",
         "Para(link<https://ci.org/p>(img<https://x.org/b.svg>()) sp link<u>(img<b.png>()) sp link<u>(\"see\" sp \"https://x.org/b\") sp link<u>(code{.verbatim}\"[[P]]\"))"},
        // Emacs counts the zero-width space as a blank beside markup.
        {"=null=\u200B/\u200B=undefined= /\u200Ba b/ a\u200B_b",
         "Para(code{.verbatim}\"null\" \"\u200B/\u200B\" code{.verbatim}\"undefined\" sp \"/\u200Ba\" sp \"b/\" sp \"a\u200B_b\")"},
        {"x [fn:2] [fn:: inline *note*]",
         "Para(\"x\" sp note[] sp note[Para(\"inline\" sp strong(\"note\"))])"},
        {"[cite:@doe] [cite/t:@doe p. 5] [cite/na:@a;@b]",
         "Para(cite[@doe:n:0](\"[cite:@doe]\") sp cite[@doe:t:0 suf(sp \"p.\" sp \"5\")](\"[cite/t:@doe\" sp \"p.\" sp \"5]\") sp cite[@a:s:0; @b:n:0](\"[cite/na:@a;@b]\"))"},
        {"[cite:See;@a; and more]",
         "Para(cite[@a:n:0 pre(\"See;\") suf(\"and\" sp \"more\")](\"[cite:See;@a;\" sp \"and\" sp \"more]\"))"},
        {"[cite:no key]",
         "Para(\"[cite:no\" sp \"key]\")"},
    });
}

// A star and a space at the start of a line open a headline before inline markup is matched, so in
// "*a\n* a*" the first star finds no partner. Strong text may cross one line end but not two.
// Levels stop at 6, so seven stars give H6, and an indented star is a bullet.
TEST(OrgReader, Headlines) {
    check_cases({
        {"*a\n* a*",
         "Para(\"*a\") H1{#a}(\"a*\")"},
        {"*a\nb*",
         "Para(strong(\"a\" sb \"b\"))"},
        {"*a\nb\nc*",
         "Para(\"*a\" sb \"b\" sb \"c*\")"},
        {"* Title\n******* Deep",
         "H1{#title}(\"Title\") H6{#deep}(\"Deep\")"},
        {"** TODO Write spec :work:urgent:",
         "H2{#write-spec}(span{.todo .TODO}(\"TODO\") sp \"Write\" sp \"spec\" sp span{.tag tag-name=\"work\"}(sc(\"work\")) \" \" span{.tag tag-name=\"urgent\"}(sc(\"urgent\")))"},
        {"* TODO\n* TODOS list",
         "H1{#section-1}(span{.todo .TODO}(\"TODO\") sp) H1{#todos-list}(\"TODOS\" sp \"list\")"},
        {"* Title :not a tag:\n* :tag:\n* A::",
         "H1{#title-not-a-tag}(\"Title\" sp \":not\" sp \"a\" sp \"tag:\") H1{#tag}(\":tag:\") H1{#a}(\"A::\")"},
        {"* A\n* A\n* ",
         "H1{#a}(\"A\") H1{#a-1}(\"A\") H1{#section-1}()"},
        {"* Intro\n:PROPERTIES:\n:CUSTOM_ID: intro\n:END:\n* intro",
         "H1{#intro}(\"Intro\") H1{#intro-1}(\"intro\")"},
        {"* x\n  * x",
         "H1{#x}(\"x\") Bullets[[Plain(\"x\")]]"},
    });
}

// Plain marks a tight item and Para a loose one; a blank line between two items loosens both. The
// written number doesn't set the start: "3. x" starts at 1, and it takes "[@3]" to start at 3. A
// change from bullets to numbers begins a new list. A capital "[X]" is a ticked box, "[x]" is
// text, and "[-]" shows as an empty box.
TEST(OrgReader, ListsTables) {
    // One "::" item turns the whole list into definitions, so "other" becomes a term with an empty
    // definition. A table has as many columns as its widest row, with empty cells filling the
    // shorter ones, and a rule below the first row makes that row the head. A lone rule gives a
    // table without columns.
    check_cases({
        {"- a\n- b",
         "Bullets[[Plain(\"a\")] [Plain(\"b\")]]"},
        {"- a\n\n- b",
         "Bullets[[Para(\"a\")] [Para(\"b\")]]"},
        {"- a\n  continued",
         "Bullets[[Plain(\"a\" sb \"continued\")]]"},
        {"- a\n  - b",
         "Bullets[[Plain(\"a\") Bullets[[Plain(\"b\")]]]]"},
        {"1. x\n2. y",
         "Ordered:1[[Plain(\"x\")] [Plain(\"y\")]]"},
        {"3. x",
         "Ordered:1[[Plain(\"x\")]]"},
        {"- a\n1. b",
         "Bullets[[Plain(\"a\")]] Ordered:1[[Plain(\"b\")]]"},
        {"- [X] done\n- [x] done\n- [ ]\n- [-] part",
         "Bullets[[Plain(\"☒\" sp \"done\")] [Plain(\"[x]\" sp \"done\")] [Plain(\"☐\")] [Plain(\"☐\" sp \"part\")]]"},
        {"- term :: definition\n- other",
         "Defs[term(\"term\")=>[[Plain(\"definition\")]] term(\"other\")=>[[]]]"},
        {"| a | b |\n|---+---|\n| 1 | 2 |",
         "Tablecap[]cols[D D]head[(Plain(\"a\") | Plain(\"b\"))]body[(Plain(\"1\") | Plain(\"2\"))]foot[]"},
        {"| a |\n| 1 | 2 |",
         "Tablecap[]cols[D D]head[]body[(Plain(\"a\") | ) (Plain(\"1\") | Plain(\"2\"))]foot[]"},
        {"|---|",
         "Tablecap[]cols[]head[]body[]foot[]"},
        {"#+CAPTION: Data\n| x |",
         "Tablecap[Plain(\"Data\")]cols[D]head[]body[(Plain(\"x\"))]foot[]"},
        {"a) x\nb) y",
         "Ordered:1[[Plain(\"x\")] [Plain(\"y\")]]"},
        {"3) [@3] x\n4) y",
         "Ordered:3[[Plain(\"x\")] [Plain(\"y\")]]"},
        // The text after a marker (and a check box) is the item's text, never a list.
        {"- [ ] 1. *Step*\n- - x",
         "Bullets[[Plain(\"\u2610\" sp \"1.\" sp strong(\"Step\"))] [Plain(\"-\" sp \"x\")]]"},
        // Blank lines inside a list or a block of an item leave the list around it tight.
        {"- a\n  - b\n\n  - c\n- d\n- x\n  #+begin_example\n  c\n\n  d\n  #+end_example\n- y",
         "Bullets[[Plain(\"a\") Bullets[[Para(\"b\")] [Para(\"c\")]]] [Plain(\"d\")] [Plain(\"x\") Code\"c\\n\\nd\"] [Plain(\"y\")]]"},
        {"| a |\n|   |",
         "Tablecap[]cols[D]head[]body[(Plain(\"a\")) ()]foot[]"},
        // Two blank lines in a row end the list, and the lists around it.
        {"- a\n\n\n- b",
         "Bullets[[Plain(\"a\")]] Bullets[[Plain(\"b\")]]"},
        {"- a\n  - b\n\n\n  - c",
         "Bullets[[Plain(\"a\") Bullets[[Plain(\"b\")]]]] Bullets[[Plain(\"c\")]]"},
    });
}

TEST(OrgReader, SmartQuotesAndFancyLists) {
    const ReaderOptions smart = org_options({Extension::smart, Extension::fancy_lists});
    // The apostrophe inside a word becomes a curly character in the text, whereas a matched pair
    // of quotes becomes a node around its content.
    EXPECT_EQ(read_dump("don't \"a word\" 'x'", smart), "Para(\"don\u2019t\" sp q2(\"a\" sp \"word\") sp q1(\"x\"))");
    // Without the extension the quotes stay plain characters. The backslashes before them are the
    // dump's own escapes and not part of the text.
    EXPECT_EQ(read_dump("don't \"a word\""), "Para(\"don't\" sp \"\\\"a\" sp \"word\\\"\")");
    // The dump gives a list's start but not its delimiter ("a) x" shows as Ordered:1 in
    // ListsTables), so the attributes are read from the tree.
    auto doc = read_org("a) x\nb) y", smart);
    ASSERT_TRUE(doc);
    // `list` refers into `doc`, which has to stay alive for the checks below.
    const auto& list = doc.value().blocks.at(0).as<Block::OrderedList>();
    EXPECT_EQ(list.list_attributes.style, ListNumberStyle::LowerAlpha);
    EXPECT_EQ(list.list_attributes.delimiter, ListNumberDelimiter::CloseParen);
    // Without fancy lists the numbers are plain, and the delimiter is the source's.
    auto plain = read_org("a) x", org_options());
    // Comparing the whole struct checks the start number as well. The parentheses around the
    // braces keep the macro from splitting its arguments at the commas.
    EXPECT_EQ(plain.value().blocks.at(0).as<Block::OrderedList>().list_attributes,
              (ListAttributes{1, ListNumberStyle::Default, ListNumberDelimiter::CloseParen}));
}

TEST(OrgReader, KeywordsFillTheMetadata) {
    // The input pairs keywords that interact: two authors compete for one entry, the title has no
    // value, and the LaTeX and HTML lines go into one shared list.
    auto doc = read_org("#+LANGUAGE: de\n#+AUTHOR: a\n#+AUTHOR: b\n#+title:\n#+LATEX_HEADER: \\usepackage{x}\n"
                        "#+HTML_HEAD: <meta>\n#+DATE: *d*",
                        org_options());
    ASSERT_TRUE(doc);
    const Metadata& meta = doc.value().meta;
    // The language is stored as plain text, unlike the author, title and date, which are stored as
    // inlines.
    EXPECT_EQ(meta.at("lang"), MetaValue(MetaValue::Text{SmallString("de")}));
    // A repeated AUTHOR replaces the value before it, so "a" is gone.
    EXPECT_EQ(inline_dump::dump(meta.at("author").as<MetaValue::Inlines>().value), "\"b\"");
    // A keyword without a value still makes an entry; `at` would throw if the key were absent.
    EXPECT_TRUE(meta.at("title").as<MetaValue::Inlines>().value.empty());
    // The value is parsed as Org markup, so the stars become strong text.
    EXPECT_EQ(inline_dump::dump(meta.at("date").as<MetaValue::Inlines>().value), "strong(\"d\")");
    const auto& includes = meta.at("header-includes").as<MetaValue::List>().value;
    // This has to be an ASSERT, since the next lines index both elements.
    ASSERT_EQ(includes.size(), 2u);
    // Header lines keep source order and carry their format. The dump doubles the backslash, so
    // the stored text has just one.
    EXPECT_EQ(inline_dump::dump(includes[0].as<MetaValue::Inlines>().value), "raw:latex\"\\\\usepackage{x}\"");
    EXPECT_EQ(inline_dump::dump(includes[1].as<MetaValue::Inlines>().value), "raw:html\"<meta>\"");
}

TEST(OrgReader, IdentifierStyles) {
    // The extra style is set on top of auto_identifiers: punctuation goes, letters are lowered and
    // the space becomes a hyphen.
    EXPECT_EQ(read_dump("* Hello, World!", org_options({Extension::gfm_auto_identifiers})),
              "H1{#hello-world}(\"Hello,\" sp \"World!\")");
    // Accented letters fall back to their base letter. The last character has no ASCII form, so it
    // is dropped and leaves no hyphen behind; the title text itself is unchanged.
    EXPECT_EQ(read_dump("* \u00C9t\u00E9 \u65E5", org_options({Extension::ascii_identifiers})), "H1{#ete}(\"\u00C9t\u00E9\" sp \"\u65E5\")");
    ReaderOptions none;
    // Read with and without auto_identifiers, the same headline shows that the identifier comes
    // from the options and not from the title alone.
    EXPECT_EQ(read_dump("* A", none), "H1(\"A\")");
    EXPECT_EQ(read_dump("* A", org_options()), "H1{#a}(\"A\")");
}

// The names stand back to back, so each has to end exactly at the next backslash. "\sigmaf" must
// not stop at "\sigma", and names may hold digits, as in "\there4" and "\frac34". Two names may
// give one character, as "\cdot" and "\sdot" do. An unknown name would come out as raw LaTeX, as
// "\foo" does in Inlines.
TEST(OrgReader, EveryEntityNameGivesOneCharacter) {
    // A sample of the table, the mended dot operator among them.
    check_cases({
        {"\\epsilon\\Omega\\sigmaf\\varphi\\Leftrightarrow\\empty\\dots\\cdot\\sdot\\minus\\nbsp\\frac34",
         "Para(\"\u03F5\u03A9\u03C2\u03D5\u21D4\u2205\u2026\u22C5\u22C5\u2212\u00A0\u00BE\")"},
        {"\\lt\\gt\\amp\\or\\there4\\Prime\\szlig", "Para(\"<>&\u2228\u2234\u2033\u00DF\")"},
    });
}

}  // namespace
}  // namespace varne
