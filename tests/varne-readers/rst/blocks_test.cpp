// The block parser: lines, targets, quotes, sections, transitions, explicit markup, line blocks,
// option lists, paragraphs and literal blocks.
#include "tests/varne-readers/rst/rst_test_support.h"
#include "varne-readers/rst/rst_internal.h"

namespace varne::rsttest {
namespace {

// The block parser works by columns, so these cases fix what a line looks like before any markup
// is recognised.
TEST(RstLines, SplitsExpandsAndTrims) {
    // Empty text is one empty line, not an empty list.
    EXPECT_EQ(rst::split_rst_lines(""), (std::vector<std::string>{""}));
    // A CR LF pair ends one line, not two, and a lone CR ends a line as well.
    EXPECT_EQ(rst::split_rst_lines("a\r\nb\rc"), (std::vector<std::string>{"a", "b", "c"}));
    // A final newline leaves an empty last line.
    EXPECT_EQ(rst::split_rst_lines("a\n"), (std::vector<std::string>{"a", ""}));
    // Tab stops are 8 columns apart: after three characters the TAB fills columns 3 to 7 with five
    // spaces.
    EXPECT_EQ(rst::split_rst_lines("abc\tx"), (std::vector<std::string>{"abc     x"}));
    // At column 8 the TAB sits on a stop already and moves on to 16, so it becomes eight spaces
    // and not none.
    EXPECT_EQ(rst::split_rst_lines("abcdefgh\tx"), (std::vector<std::string>{"abcdefgh        x"}));
    // Columns count characters: two 3-byte characters leave the TAB at column 2.
    EXPECT_EQ(rst::split_rst_lines("\u20ac\u20ac\tx"), (std::vector<std::string>{"\u20ac\u20ac      x"}));
    // Trimming at the end of a line takes no-break spaces too, so the first line becomes empty.
    EXPECT_EQ(rst::split_rst_lines("  \u00a0 \nx  "), (std::vector<std::string>{"", "x"}));
}

TEST(RstBlocks, EmptyTextGivesNoBlocks) {
    const Document doc = read_doc("");
    EXPECT_TRUE(doc.blocks.empty());
    EXPECT_TRUE(doc.meta.empty());
    // A field list at the top adds nothing to the metadata with the options `read_doc` uses by
    // default.
    EXPECT_TRUE(read_doc(":Author: Me\n").meta.empty());
}

// Reference names match regardless of case and runs of white space, so `two words` finds "Two
// Words". A space within an address becomes %20, but an address continued on the next line is
// joined without one. Names that point at each other in a circle end as links with an empty
// address, the same as an undefined name.
TEST(RstBlocks, TargetsAndReferences) {
    // With two internal targets before a title, the nearer one gives the header its identifier and
    // the other stays as an empty span inside it, so both can still be linked to.
    check_cases({
        {"see home_\n\n.. _home: http://x.org/a b\n", "Para(\"see\" sp link<http://x.org/a%20b>(\"home\"))"},
        {".. _`Two  Words`: http://x\n\n`two words`_\n", "Para(link<http://x>(\"two\" sp \"words\"))"},
        {".. _a\\:b: u\n\na:b_\n", "Para(link<u>(\"a:b\"))"},
        {".. _long: http://x.org/\n   more/path\n\nlong_\n", "Para(link<http://x.org/more/path>(\"long\"))"},
        {".. _a: b_\n.. _b: a_\n\na_ b_\n", "Para(link<>(\"a\") sp link<>(\"b\"))"},
        {".. _a: `B  c`_\n.. _b c: http://y\n\na_\n", "Para(link<http://y>(\"a\"))"},
        {"missing_\n", "Para(link<>(\"missing\"))"},
        // Internal targets wrap the next block, or name the next header.
        {".. _here:\n\npara\n", "Div{#here}[Para(\"para\")]"},
        {".. _a:\n.. _b:\n\npara\n", "Div{#a}[Div{#b}[Para(\"para\")]]"},
        {".. _a:\n.. _b:\n\nTitle\n=====\n\nb_\n",
         "H1{#b}(\"Title\" span{#a}()) Para(link<#b>(\"b\"))"},
        // A target at the end of a body has no block after it there: it stays as an empty
        // division, so a reference to it does not dangle.
        {"- .. _x:\n\nx_\n", "Bullets[[Div{#x}[]]] Para(link<#x>(\"x\"))"},
        {"para\n\n.. _end:\n", "Para(\"para\") Div{#end}[]"},
        // An identifier holds no white space.
        {".. _Two  words:\n\n`two words`_\n", "Div{#Two-words}[Para(link<#Two-words>(\"two\" sp \"words\"))]"},
    });
}

// A blank line between targets doesn't break the chain. Once a name has taken over an address it
// no longer marks a place: "q" isn't wrapped in a division for `a`, while `c`, which has no target
// after it, still wraps its paragraph.
TEST(RstBlocks, ChainedTargets) {
    // Internal targets directly before another target are other names for it; a step between
    // them (here a comment) breaks the chain.
    check_cases({
        {".. _a:\n.. _b: http://x\n\np a_ b_\n",
         "Para(\"p\" sp link<http://x>(\"a\") sp link<http://x>(\"b\"))"},
        {".. _a:\n\n.. _b:\n.. _c: http://x\n\np a_ b_\n",
         "Para(\"p\" sp link<http://x>(\"a\") sp link<http://x>(\"b\"))"},
        {".. _a:\n.. _b: c_\n.. _c: http://y\n\np a_\n", "Para(\"p\" sp link<http://y>(\"a\"))"},
        {".. _a:\n\n..\n\n.. _b: http://x\n\np a_\n", "Div{#a}[Para(\"p\" sp link<#a>(\"a\"))]"},
        {"p\n\n.. _a:\n.. _b: http://x\n\nq\n\n.. _c:\n\nr a_ c_\n",
         "Para(\"p\") Para(\"q\") Div{#c}[Para(\"r\" sp link<http://x>(\"a\") sp link<#c>(\"c\"))]"},
        // An anonymous target ends a chain too; one without a destination names nothing.
        {".. _a:\n.. _b:\n__ http://x\n\np a_ b_ y__\n",
         "Para(\"p\" sp link<http://x>(\"a\") sp link<http://x>(\"b\") sp link<http://x>(\"y\"))"},
        {".. _a:\n__ b_\n.. _b: http://y\n\np a_\n", "Para(\"p\" sp link<http://y>(\"a\"))"},
        {".. _a:\n__\n\np a_\n", "Div{#a}[Para(\"p\" sp link<#a>(\"a\"))]"},
    });
}

// The generated identifier gives way to the target's: "Command line" gets `cli` and not
// `command-line`, and references by title must go there too or they would point nowhere.
TEST(RstBlocks, TargetBeforeTitle) {
    // The header takes the target's identifier, and its title's own target follows it there.
    check_cases({
        {".. _cli:\n\nCommand line\n============\n\n`command line`_ cli_\n",
         "H1{#cli}(\"Command\" sp \"line\") Para(link<#cli>(\"command\" sp \"line\") sp link<#cli>(\"cli\"))"},
        {".. _command-line tools:\n\nTools\n=====\n\ntools_\n",
         "H1{#command-line-tools}(\"Tools\") Para(link<#command-line-tools>(\"tools\"))"},
    }, extensions_of({Extension::auto_identifiers}));
    EXPECT_EQ(read(".. _t:\n\nTitle\n=====\n\ntitle_\n"), "H1{#t}(\"Title\") Para(link<#t>(\"title\"))");
}

// A heading's level comes from the order in which adornment styles first appear. After =, - and ~,
// a return to = is level 1 again, and the new ^ is level 4 even directly after a level 1 title. A
// line above and below the title is a style of its own, so "=" with an overline and "=" without
// one give H1 and H2.
TEST(RstBlocks, QuotesSectionsTransitions) {
    // An underline shorter than its title is text, and a transition needs four characters, so
    // "---" is a paragraph. Rules of unequal length around a line read as a simple table. When two
    // titles are the same, the reference goes to the later one, `same-1`.
    check_cases({
        {"a\n\n   quoted\n   more\n\n     deeper\nb\n",
         "Para(\"a\") Quote[Para(\"quoted\" sb \"more\") Quote[Para(\"deeper\")]] Para(\"b\")"},
        {"Title\n=====\n\nSub\n---\n\nOther\n=====\n",
         "H1{#title}(\"Title\") H2{#sub}(\"Sub\") H1{#other}(\"Other\")"},
        {"=====\nTitle\n=====\n\nTwo\n=====\n", "H1{#title}(\"Title\") H2{#two}(\"Two\")"},
        {"A\n=\n\nB\n-\n\nC\n~\n\nA2\n==\n\nD\n^\n",
         "H1{#a}(\"A\") H2{#b}(\"B\") H3{#c}(\"C\") H1{#a2}(\"A2\") H4{#d}(\"D\")"},
        {"Long title\n====\n", "Para(\"Long\" sp \"title\" sb \"====\")"},
        {"=====\nTitle\n======\n", "Tablecap[]cols[D]head[]body[(Plain(\"Title\"))]foot[]"},
        {"a\n\n----\n\nb\n", "Para(\"a\") HR Para(\"b\")"},
        {"a\n\n---\n\nb\n", "Para(\"a\") Para(\"---\") Para(\"b\")"},
        {"*Big* title\n===========\n\n`big title`_\n",
         "H1{#big-title}(em(\"Big\") sp \"title\") Para(link<#big-title>(\"big\" sp \"title\"))"},
        {"Same\n====\n\nSame\n====\n\nsame_\n", "H1{#same}(\"Same\") H1{#same-1}(\"Same\") Para(link<#same-1>(\"same\"))"},
        {"a\n  b\n", "Defs[term(\"a\")=>[[Para(\"b\")]]]"},
        {"  .. comment\n", "Quote[]"},
        {"  .. _t: u\n\nt_\n", "Para(link<u>(\"t\"))"},
    }, extensions_of({Extension::auto_identifiers}));
}

TEST(RstBlocks, SectionIdentifiers) {
    // Accents are stripped, but U+0141 has no base letter to fall back to and is dropped, so the
    // second word gives "odz".
    const Extensions ids = extensions_of({Extension::auto_identifiers, Extension::ascii_identifiers});
    EXPECT_EQ(read("\u00c9t\u00e9 \u0141\u00f3d\u017a\n==========\n", ids), "H1{#ete-odz}(\"\u00c9t\u00e9\" sp \"\u0141\u00f3d\u017a\")");
    // A title with no usable character falls back to "section".
    EXPECT_EQ(read("!!!\n===\n", extensions_of({Extension::gfm_auto_identifiers})), "H1{#section}(\"!!!\")");
    // Without an identifier on the header, the reference is still a link, but its fragment is
    // empty.
    EXPECT_EQ(read("Title\n=====\n\ntitle_\n", Extensions{}), "H1(\"Title\") Para(link<#>(\"title\"))");
}

// A comment swallows the indented lines below it, across blank lines, up to the first line at the
// margin. A footnote that nothing refers to leaves no output, while a citation is listed even when
// unused. In a line block, extra indentation turns into no-break spaces, and an indented line
// without a bar continues the one before. A class applies to the next block, but a comment in
// between uses it up.
TEST(RstBlocks, ExplicitMarkupLineBlocksOptionLists) {
    check_cases({
        {".. a comment\n   swallowed\n\n   also swallowed\nnext\n", "Para(\"next\")"},
        {"..\n   x\n", ""},
        // ".." alone before a blank line is an empty comment: the quote after it stays.
        {"a\n\n..\n\n   quoted\n", "Para(\"a\") Quote[Para(\"quoted\")]"},
        {".. [1] note body\n.. [cit] cited\n", "Div{#citations}[Defs[term(span{#cit .citation-label}(\"cit\"))=>[[Para(\"cited\")]]]]"},
        {"| a\n|   b\n|\n", "LineBlock[(\"a\") (\"\u00a0\u00a0b\") ()]"},
        {"| a\n  continued\n| b\n", "LineBlock[(\"a\" sp \"continued\") (\"b\")]"},
        {"|a\n", "Para(\"|a\")"},
        {"-a, --all  Everything.\n-f FILE    Read it.\n\n--long\n    Described below.\n",
         "Defs[term(code\"-a, --all\")=>[[Para(\"Everything.\")]] term(code\"-f FILE\")=>[[Para(\"Read\" sp \"it.\")]] "
         "term(code\"--long\")=>[[Para(\"Described\" sp \"below.\")]]]"},
        {"-  x\n", "Bullets[[Plain(\"x\")]]"},
        {".. class:: special\n\npara\n", "Div{.special}[Para(\"para\")]"},
        {".. class:: special\n.. comment\n\npara\n", "Para(\"para\")"},
    });
}

TEST(RstBlocks, OptionMarkers) {
    struct OptionCase {
        const char* line;
        const char* text;  // nullptr: no option-list line
        // Zero-based column where the description starts: "-a, --all" is 9 characters plus two
        // spaces, so 11. Without a description it is the length of the line, 6 for "--long".
        std::size_t column;
    };
    const OptionCase cases[] = {
        {"-a, --all  desc", "-a, --all", 11},
        {"--file=name  x", "--file=name", 13},
        {"-f name  x", "-f name", 9},
        {"/V  x", "/V", 4},
        {"-abc  x", "-abc", 6},
        {"--long", "--long", 6},
        {"-  x", nullptr, 0},
        {"--  x", nullptr, 0},
        {"-a,  x", nullptr, 0},
        {"word  x", nullptr, 0},
    };
    for (const OptionCase& c : cases) {
        const std::optional<rst::OptionMarker> m = rst::parse_rst_option_marker(c.line);
        if (c.text == nullptr) {
            // The expected result here is an empty optional, so the loop has to move on before the
            // checks below read through it.
            EXPECT_FALSE(m) << c.line;
            continue;
        }
        // ASSERT leaves the test at once, because the next lines dereference `m`.
        ASSERT_TRUE(m) << c.line;
        EXPECT_EQ(m->text, c.text);
        EXPECT_EQ(m->column, c.column) << c.line;
    }
}

// "Example::" keeps one colon, "Example ::" loses both, and "::" alone leaves no paragraph. If no
// literal block follows, both colons stay as text. An unindented literal block lasts as long as
// its lines begin with the same quote character, so "c" after "> b" is a paragraph again.
TEST(RstBlocks, ParagraphsAndLiteralBlocks) {
    check_cases({
        {"Example::\n\n    code\n      deeper\n\n    more\n\nafter\n",
         "Para(\"Example:\") Code\"code\\n  deeper\\n\\nmore\" Para(\"after\")"},
        {"Example ::\n\n    code\n", "Para(\"Example\") Code\"code\""},
        {"::\n\n    code\n", "Code\"code\""},
        {"End::\n", "Para(\"End::\")"},
        {"End::\n\n\n", "Para(\"End::\")"},
        {"Quoted::\n\n> a\n> b\nc\n", "Para(\"Quoted:\") Code\"> a\\n> b\" Para(\"c\")"},
        {"text\n=====\n", "H1{#text}(\"text\")"},
        {"  lead  \n  trail  \n", "Quote[Para(\"lead\" sb \"trail\")]"},
        {"line\n==\nmore\n", "Para(\"line\" sb \"==\" sb \"more\")"},
    }, extensions_of({Extension::auto_identifiers}));
    // Replacement text is parsed as inline markup, so a role declared earlier also works inside
    // it.
    check_cases({
        {".. |s| replace:: two words\n\n|s|\n", "Para(\"two\" sp \"words\")"},
        {".. role:: c\n\n.. |s| replace:: :c:`x`\n\n|s|\n", "Para(span{.c}(\"x\"))"},
    });
}

}  // namespace
}  // namespace varne::rsttest
