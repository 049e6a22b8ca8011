// The man reader's blocks: the dispatcher, macros, strings and conditionals, lists, tables and
// the requests that read lines of their own, as whole trees.
#include <gtest/gtest.h>

#include <string>

#include "tests/varne-readers/inline_dump.h"
#include "varne-core/extensions.h"
#include "varne-core/options.h"
#include "varne-readers/readers.h"

namespace varne {
namespace {

using inline_dump::dump;

// Automatic identifiers are on by default, which is why expected headings carry an id such as
// {#h}. Tests about identifiers pass their own set instead. Every call reads a separate document,
// so ids, macros and strings never carry over from one case to the next.
Document read(std::string_view text, Extensions extensions = extensions_of({Extension::auto_identifiers})) {
    ReaderOptions options;
    options.extensions = extensions;
    Result<Document> doc = read_man(text, options);
    EXPECT_TRUE(doc.ok());
    // The document is moved out of the local result, so the caller owns the whole tree.
    return std::move(*doc);
}

// The expected text is in the notation of dump: sp is a space between words, lb a line break, and
// quotes or backslashes inside a word are written with a backslash before them. The Tables test
// also uses this type for rows whose expected text is a list of column spans.
struct Case {
    const char* name;
    const char* input;
    const char* expected;
};

// The range is half open, as std::begin and std::end give it. A mismatch is recorded with the
// case's name and input and the loop goes on, so one run shows all the cases that fail.
void check(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        // The dump covers the complete block list, so an extra empty paragraph or a block at the
        // wrong level fails as surely as a wrong word.
        EXPECT_EQ(dump(read(c->input).blocks), c->expected) << c->input;
    }
}

// Line ends matter most here: a plain one becomes a space, a single backslash before it joins the
// lines ("ab"), and two backslashes are an escaped one, so the line ends as usual. Expected
// strings that contain a closing parenthesis followed by a quote, as "(1)" does, need the R"~(
// form, since the plain raw string would end there.
TEST(ManReader, LinesAndParagraphs) {
    const Case cases[] = {
        {"one line", "text\n", R"(Para("text"))"},
        {"two lines join", "a\nb\n\nc", R"(Para("a" sp "b") Para("c"))"},
        {"continued line", "a\\\nb\n", R"(Para("ab"))"},
        {"two backslashes end the line", "a\\\\\nb\n", R"(Para("a\\" sp "b"))"},
        {"crlf", "a\r\nb\r\n", R"(Para("a" sp "b"))"},
        {"lone cr stays", "a\rb\n", "Para(\"a\rb\")"},
        {"blank text gives an empty paragraph", "  \n\n\\&\n\nx", R"(Para() Para() Para("x"))"},
        {"B at the end", ".B", "Para()"},
        {"B takes the next line", ".B\nx y\n.BR\nz (1)", R"~(Para(strong("x" sp "y") sp strong("z") "(1)"))~"},
        // A request after a font request without words is read as a request.
        {"B before a request", "a\n.B\n.IP KEY\nkey\n.I\n.SH H", R"(Para("a") Defs[term("KEY")=>[[Para("key")]]] H1{#h}("H"))"},
        {"br and sp", "a\n.br\nb\n.sp\nc", R"(Para("a" lb "b") Para("c"))"},
        {"fonts", ".BR ls (1)\n.I it", R"~(Para(strong("ls") "(1)" sp em("it")))~"},
        {"SM and SB keep their words", "a\n.SM SMALL\n.SB bold\nb", R"(Para("a" sp "SMALL" sp strong("bold") sp "b"))"},
        {"unknown requests end the paragraph", "a\n.in 4\nb\n..\nc\n.\nd",
         R"(Para("a") Para("b" sp "c" sp "d"))"},
        {"comments", ".\\\" note\na\n'\\# other\nb", R"(Para("a" sp "b"))"},
        {"YS does not flush, fi does", "a\n.YS\nb\n.fi\nc", R"(Para("a" sp "b") Para("c"))"},
        {"so reads nothing", ".so man1/other.1\nx", R"(Para("x"))"},
        // A font left open goes on in the next text lines, up to the next request.
        {"fonts carry over lines", "\\fBa\nb\\fR c\n.B d\ne", R"(Para(strong("a" sp "b") sp "c" sp strong("d") sp "e"))"},
        {"a closed run does not", "\\fBa\\fR \\fB\nb", R"(Para(strong("a") sp strong("b")))"},
        {"italic run around code", "\\f[I]a \\f[CI]x\\f[I]\nb\\f[R]", R"(Para(em("a" sp code"x" sp "b")))"},
        // "\c" joins the next text without the line end's space; a blank before it stays.
        {"continuation", "word\\c\n.B bold\nmore \\c\nnext", R"(Para("word" strong("bold") sp "more" sp "next"))"},
        {"continuation before an escaped blank", "a\\c\n\\ b", R"(Para("a" sp "b"))"},
    };
    check(std::begin(cases), std::end(cases));
}

// A heading without arguments takes the next line as its title, and takes it as text: ".B x" gives
// the words ".B" and "x" and the id b-x, not a bold x. Ids stay unique within a document, so a
// second "A" gets a-1, and an empty title falls back to "section".
TEST(ManReader, HeadersAndTitle) {
    const Case cases[] = {
        {"levels", ".SH NAME\nx\n.SS \"Sub part\"", R"(H1{#name}("NAME") Para("x") H2{#sub-part}("Sub" sp "part"))"},
        {"title from the next line", ".SH\n.B x\n", R"(H1{#b-x}(".B" sp "x"))"},
        {"repeated and empty titles", ".SH A\n.SH A\n.SH \"\"", R"(H1{#a}("A") H1{#a-1}("A") H1{#section}())"},
    };
    check(std::begin(cases), std::end(cases));

    // The third argument of .TH is empty and must leave no metadata entry, so the four arguments
    // give three entries. Counting them catches an empty date that a lookup of the other keys
    // would miss.
    const Document doc = read(".TH LS 1 \"\" Foo\ntext");
    EXPECT_EQ(doc.meta.size(), 3u);
    EXPECT_EQ(dump(doc.meta.at("title").as<MetaValue::Inlines>().value), R"("LS")");
    EXPECT_EQ(dump(doc.meta.at("section").as<MetaValue::Inlines>().value), R"("1")");
    EXPECT_EQ(dump(doc.meta.at("footer").as<MetaValue::Inlines>().value), R"("Foo")");
}

TEST(ManReader, IdentifierStyles) {
    // With no identifier extension a heading has no id at all, and the dump then leaves out the
    // braces.
    const Extensions none{};
    const Extensions gfm = extensions_of({Extension::gfm_auto_identifiers});
    // ascii_identifiers changes only the id: the accented letters fold to plain ones there, giving
    // ete-x, while the heading text keeps its UTF-8 bytes.
    const Extensions ascii = extensions_of({Extension::auto_identifiers, Extension::ascii_identifiers});
    EXPECT_EQ(dump(read(".SH A b", none).blocks), R"(H1("A" sp "b"))");
    EXPECT_EQ(dump(read(".SH A b", gfm).blocks), R"(H1{#a-b}("A" sp "b"))");
    EXPECT_EQ(dump(read(".SH \xC3\x89t\xC3\xA9 x", ascii).blocks), "H1{#ete-x}(\"\xC3\x89t\xC3\xA9\" sp \"x\")");
    // The folded base never starts with anything but a letter.
    EXPECT_EQ(dump(read(".SH \xCE\xB1-b", ascii).blocks), "H1{#b}(\"\xCE\xB1-b\")");
}

// In "quoted argument" the call passes "a b" and "c". Only one digit belongs to an argument
// reference, so \$10 is the first argument followed by 0, which gives "b0" at the end. A macro's
// call to itself is not expanded again, and a page cannot redefine .SH. Of the conditions, n is
// true and t is false throughout, so .el runs only after .ie t. A false braced block must be
// skipped to its own closing brace, past any nested one, or its tail would show as text.
TEST(ManReader, MacrosStringsAndConditionals) {
    const Case cases[] = {
        {"macro with an argument", ".de Xx\n.B \\\\$1\n..\n.Xx word", R"(Para(strong("word")))"},
        {"quoted argument", ".de Q\n\\\\$1|\\\\$2|\\\\$10\n..\n.Q \"a b\" c", R"(Para("a" sp "b|c|a" sp "b0"))"},
        {"self call expands once", ".de A\nx\n.A\n..\n.A", R"(Para("x"))"},
        {"known requests keep their meaning", ".de SH\nno\n..\n.SH T", R"(H1{#t}("T"))"},
        {"comment after the macro name", ".de Sp \\\" vertical space\ntext\n..\n.Sp", R"(Para("text"))"},
        {"end marker", ".de Yy END\nin\n..\n.END\n.Yy", R"(Para("in"))"},
        {"string", ".ds Vn 1.2  \\\" comment\nv\\*(Vn", R"(Para("v1.2"))"},
        {"string with a quote", ".ds q \"x\n\\*q", R"(Para("\"x"))"},
        {"if true and false", ".if n .B x\n.if t .B y\n.if n", R"(Para(strong("x")))"},
        {"ie el", ".ie n A\n.el B\n.ie t C\n.el D", R"(Para("A" sp "D"))"},
        {"false brace block skipped whole", ".if t \\{\\\n.B troff\nmore\n.\\}\nafter",
         R"(Para("after"))"},
        {"true brace block read", ".if n \\{\\\n.B nroff\nmore\n.\\}\nafter",
         R"(Para(strong("nroff") sp "more" sp "after"))"},
        {"nested brace blocks", ".ie t \\{\\\n.if n \\{ x \\}\ny\n.\\}\n.el \\{ z\n.\\}",
         R"(Para("z"))"},
        {"alias of a macro", ".de URL\n\\fI\\\\$2\\fP <\\\\$1>\n..\n.als MTO URL\n.MTO \"a@b.c\" \"Linus T\" \".\"",
         R"(Para(em("Linus" sp "T") sp link<mailto:a@b.c>("a@b.c")))"},
        {"alias of a request", ".als Bold B\n.Bold word", R"(Para(strong("word")))"},
        {"alias of an alias", ".de Xx\nx\n..\n.als Yy Xx\n.als Zz Yy\n.Zz", R"(Para("x"))"},
        {"macro called by its alias from a macro", ".de Xx\nin\n..\n.als Yy Xx\n.de Zz\n.Yy\n..\n.Zz", R"(Para("in"))"},
        {"a later definition replaces the alias", ".als Yy B\n.de Yy\nnew\n..\n.Yy x", R"(Para("new"))"},
        {"pod preamble", ".ie n \\{\\\n.    ds C` \"\"\n.    ds C' \"\"\n'br\\}\n.el\\{\\\n.    ds C`\n'br\\}\n\\*(C`x\\*(C'",
         R"(Para("\"\"x\"\""))"},
    };
    // The string cases show that a quote at the start of a .ds value is kept: the pod preamble
    // sets both strings to two quotes in the n branch, and the x ends up between two pairs. Had
    // the .el branch been read as well, it would have emptied the first string.
    check(std::begin(cases), std::end(cases));
}

// A tag with no body takes the next .TP into its definition, so "c" in the nesting case ends up
// inside the item of "a" and not beside it. .RE closes the .RS it belongs to together with every
// list opened since. An .RS inside an item adds no quote: its blocks join the item's own.
TEST(ManReader, Lists) {
    const Case cases[] = {
        {"bullets", ".IP \\(bu 2\na\n.IP *\nb\n.IP -\nc", R"(Bullets[[Para("a")] [Para("b")] [Para("c")]])"},
        // Markers make an ordered list only where each counts on from the one before in one
        // style; otherwise they are terms as written, with any definitions just before them.
        {"counting markers", ".IP 1.\na\n.IP 2.\nb", R"(Ordered:1[[Para("a")] [Para("b")]])"},
        {"a skipped number keeps the markers", ".IP 1.\na\n.IP 7.\nb",
         R"(Defs[term("1.")=>[[Para("a")]] term("7.")=>[[Para("b")]]])"},
        {"another delimiter keeps the markers", ".IP 1.\na\n.IP 2)\nb",
         R"~(Defs[term("1.")=>[[Para("a")]] term("2)")=>[[Para("b")]]])~"},
        {"markers join the definitions before them", ".IP -v\nverbose\n.IP 0\nok\n.IP 2\nfail\n.IP -q\nquiet",
         R"(Defs[term("-v")=>[[Para("verbose")]] term("0")=>[[Para("ok")]] term("2")=>[[Para("fail")]] term("-q")=>[[Para("quiet")]]])"},
        {"letters that are roman digits count on letters", ".IP a)\nx\n.IP b)\ny\n.IP c)\nz",
         R"(Ordered:1[[Para("x")] [Para("y")] [Para("z")]])"},
        {"roman numbers", ".IP i.\nx\n.IP ii.\ny\n.IP iii.\nz", R"(Ordered:1[[Para("x")] [Para("y")] [Para("z")]])"},
        {"x y z", ".IP x\na\n.IP y\nb\n.IP z\nc", R"(Ordered:24[[Para("a")] [Para("b")] [Para("c")]])"},
        {"bullet then numbered", ".IP *\na\n.IP (iv)\nb", R"(Bullets[[Para("a")]] Ordered:4[[Para("b")]])"},
        {"word markers", ".IP -v\nverbose\n.IP \"\"\nx", R"(Defs[term("-v")=>[[Para("verbose")]] term()=>[[Para("x")]]])"},
        {"IP without arguments", ".IP *\na\n.IP\nquoted", R"(Bullets[[Para("a")]] Quote[Para("quoted")])"},
        {"IP with only code", ".IP\n.EX\ncode\n.EE\n.IP\n.nf\nmore\n.fi\ntext", R"(Code"code" Quote[Code"more" Para("text")])"},
        {"markers padded to align", ".IP \" 9.\" 4\na\n.IP \"10.\" 4\nb", R"(Ordered:9[[Para("a")] [Para("b")]])"},
        {"empty body", ".IP 1.\n.IP 2.\nb", R"(Ordered:1[[Para()] [Para("b")]])"},
        {"TP with TQ", ".TP\n-a\n.TQ\n.B \\-\\-all\nall", R"(Defs[term("-a" lb strong("--all"))=>[[Para("all")]]])"},
        {"tag-only TP nests", ".TP\na\n.TP\nb\nbody\n.TP\nc",
         R"(Defs[term("a")=>[[Defs[term("b")=>[[Para("body")]]] Para("c")]]])"},
        {"body with blank lines and RS", ".TP\nt\none\n\ntwo\n.RS\nin\n.RE\n.SH H",
         R"(Defs[term("t")=>[[Para("one") Para("two") Para("in")]]] H1{#h}("H"))"},
        {"PP ends the list", ".TP\nt\nb\n.PP\nafter", R"(Defs[term("t")=>[[Para("b")]]] Para("after"))"},
        {"RS RE", "a\n.RS\nb\n.RE\nc", R"(Para("a") Quote[Para("b")] Para("c"))"},
        {"SS ends an RS", ".RS\nb\n.SS S\nc", R"(Quote[Para("b")] H2{#s}("S") Para("c"))"},
        // An RE closing an RS opened before an item ends the item, and the list with it.
        {"RE after a nested list", ".IP \\(bu\none\n.RS\n.IP \\(bu\nnested\n.RE\n.PP\nAfter para.",
         R"(Bullets[[Para("one") Bullets[[Para("nested")]]]] Para("After" sp "para."))"},
        {"RE in a list inside an RS", "a\n.RS\n.TP\nt\nin\n.RE\nout",
         R"(Para("a") Quote[Defs[term("t")=>[[Para("in")]]]] Para("out"))"},
        {"RS and RE inside one item", ".TP\nt\none\n.RS\nin\n.RE\ntwo",
         R"(Defs[term("t")=>[[Para("one") Para("in") Para("two")]]])"},
    };
    check(std::begin(cases), std::end(cases));

    // The dump shows an ordered list's start number but not its style or delimiter, so these runs
    // compare the attributes themselves.
    struct Run {
        const char* input;
        ListAttributes list;
    };
    // A marker such as "i." is both a roman number and a letter, and its neighbours decide. After
    // "h." (8) it has to be the letter 9, since roman 1 would not count on. "C" and "D" are 3 and
    // 4 as letters but 100 and 500 as roman numbers, so only the letters make a run.
    const Run runs[] = {
        {".IP (iv)\na\n.IP (v)\nb", {4, ListNumberStyle::LowerRoman, ListNumberDelimiter::EnclosingParens}},
        {".IP h.\na\n.IP i.\nb\n.IP j.\nc", {8, ListNumberStyle::LowerAlpha, ListNumberDelimiter::Period}},
        {".IP C\na\n.IP D\nb", {3, ListNumberStyle::UpperAlpha, ListNumberDelimiter::Default}},
    };
    for (const Run& run : runs) {
        const Document doc = read(run.input);
        // A marker that did not count on would break up the run, so the block count is checked
        // before the first block is taken as a list.
        ASSERT_EQ(doc.blocks.size(), 1u) << run.input;
        EXPECT_EQ(doc.blocks[0].as<Block::OrderedList>().list_attributes, run.list) << run.input;
    }
    struct Marker {
        const char* marker;
        std::int32_t start;
        ListNumberStyle style;
        ListNumberDelimiter delimiter;
    };
    // With no neighbour to decide, a marker that can be roman is taken as roman: "c." starts at
    // 100, though in a run a), b), c) it would be the third letter. "a." and "B)" are no roman
    // digits and count as letters. 2147483647 is the largest start that a 32-bit signed number can
    // hold.
    const Marker markers[] = {
        {"IV", 4, ListNumberStyle::UpperRoman, ListNumberDelimiter::Default},
        {"c.", 100, ListNumberStyle::LowerRoman, ListNumberDelimiter::Period},
        {"i)", 1, ListNumberStyle::LowerRoman, ListNumberDelimiter::CloseParen},
        {"a.", 1, ListNumberStyle::LowerAlpha, ListNumberDelimiter::Period},
        {"B)", 2, ListNumberStyle::UpperAlpha, ListNumberDelimiter::CloseParen},
        {"mcmxcix", 1999, ListNumberStyle::LowerRoman, ListNumberDelimiter::Default},
        {"2147483647", 2147483647, ListNumberStyle::Decimal, ListNumberDelimiter::Default},
    };
    for (const Marker& m : markers) {
        SCOPED_TRACE(m.marker);
        const Document d = read(std::string(".IP ") + m.marker + "\nx");
        // Stops the test when the marker was read as a term, since the attributes below exist only
        // on an ordered list.
        ASSERT_TRUE(d.blocks[0].is<Block::OrderedList>());
        const auto& a = d.blocks[0].as<Block::OrderedList>().list_attributes;
        EXPECT_EQ(a.start, m.start);
        EXPECT_EQ(a.style, m.style);
        EXPECT_EQ(a.delimiter, m.delimiter);
    }
    // Markers that a list would show changed are words: roman numerals written otherwise than
    // lists write them ("id" would be 499, shown "cdxcix"), and leading zeros.
    for (const char* other : {"2147483648", "()", ".", "ab", "id", "ic", "iiii", "Iv", "mmmm", "01"}) {
        // A definition list is how a marker shows up when it is kept as a word. "2147483648" is
        // one past the largest start, "()" and "." have delimiters but no number, "ic" would come
        // back as xcix and "iiii" as iv, and "Iv" mixes cases.
        EXPECT_TRUE(read(std::string(".IP ") + other + "\nx").blocks[0].is<Block::DefinitionList>()) << other;
    }
    // A roman number past the 32-bit range is a word.
    EXPECT_TRUE(read(".IP " + std::string(2'200'000, 'm') + "\nx").blocks[0].is<Block::DefinitionList>());
}

// In the dump a bar separates cells, and a cell without content leaves its place blank. The first
// row moves to the head only when a rule line follows it; a later rule line, such as the "=", adds
// no row. The last format line serves all the remaining rows, and the column count is that of the
// widest format line or row. Without a format ended by a period, the lines meant as one are read
// as data, so that their words are not lost.
TEST(ManReader, Tables) {
    const Case cases[] = {
        {"tab option", ".TS\ntab(:);\nl r.\na:b\n.TE", R"(Tablecap[]cols[L R]head[]body[(Plain("a") | Plain("b"))]foot[])"},
        {"short rows padded", ".TS\nc c c.\na\tb\n.TE", R"(Tablecap[]cols[C C C]head[]body[(Plain("a") | Plain("b") | )]foot[])"},
        {"header row", ".TS\nl l.\nName\tValue\n_\nx\t1\n=\ny\t2\n.TE",
         R"(Tablecap[]cols[L L]head[(Plain("Name") | Plain("Value"))]body[(Plain("x") | Plain("1")) (Plain("y") | Plain("2"))]foot[])"},
        // An "s" joins the cell to the one on its left; entries past the cells of a row's
        // format take the spans nearest the end, so that each keeps a cell.
        {"spans", ".TS\ntab(:);\nc s s\nl l l.\nTitle\na:b:c\n.TE",
         R"(Tablecap[]cols[L L L]head[]body[(Plain("Title")) (Plain("a") | Plain("b") | Plain("c"))]foot[])"},
        {"a span in the middle", ".TS\ntab(:);\nl s l.\nab:x\n.TE", R"(Tablecap[]cols[L L L]head[]body[(Plain("ab") | Plain("x"))]foot[])"},
        {"entries past the spans", ".TS\ntab(:);\nc s s.\nT:u:v\nl:m\n.TE",
         R"(Tablecap[]cols[C L L]head[]body[(Plain("T") | Plain("u") | Plain("v")) (Plain("l") | Plain("m"))]foot[])"},
        {"entries past every format", ".TS\ntab(:);\nl l.\na:b:c\n.TE",
         R"(Tablecap[]cols[L L L]head[]body[(Plain("a") | Plain("b") | Plain("c"))]foot[])"},
        {"a rule line of the format takes no row", ".TS\ntab(:);\nc s\n_\nl l.\nT\na:b\n.TE",
         R"(Tablecap[]cols[L L]head[]body[(Plain("T")) (Plain("a") | Plain("b"))]foot[])"},
        {"font letters are no spans", ".TS\nlfB l.\nx\ty\n.TE", R"(Tablecap[]cols[L L]head[]body[(Plain("x") | Plain("y"))]foot[])"},
        {"text block", ".TS\nl l.\nT{\nlong\n.br\ntext\nT}\tz\n.TE",
         R"(Tablecap[]cols[L L]head[]body[(Plain("long" sp "text") | Plain("z"))]foot[])"},
        {"cells read roff", ".TS\nl l.\n\\fB\\-a\\fR\t\\(em\n.TE",
         "Tablecap[]cols[L L]head[]body[(Plain(strong(\"-a\")) | Plain(\"\xE2\x80\x94\"))]foot[]"},
        {"missing TE ends at a header", ".TS\nl.\nx\n.SH H", R"(Tablecap[]cols[L]head[]body[(Plain("x"))]foot[] H1{#h}("H"))"},
        {"the widest format line counts", ".TS\nl l\nl l r.\nx\n.TE", R"(Tablecap[]cols[L L R]head[]body[(Plain("x") |  | )]foot[])"},
        {"no terminated format", ".TS\nl l\nx\ty\tz\n.TE\nafter",
         R"(Tablecap[]cols[L L L]head[]body[(Plain("l" sp "l") |  | ) (Plain("x") | Plain("y") | Plain("z"))]foot[] Para("after"))"},
        {"no format at all", ".TS\nallbox;\na b\n.TE", R"(Tablecap[]cols[L]head[]body[(Plain("a" sp "b"))]foot[])"},
        {"only options", ".TS\nallbox;\n.TE\nafter", R"(Para("after"))"},
    };
    check(std::begin(cases), std::end(cases));

    // The column spans of each row, rows apart by ";".
    const Case spans[] = {
        {"spans", ".TS\ntab(:);\nc s s\nl l l.\nTitle\na:b:c\n.TE", "3;1 1 1"},
        {"a span in the middle", ".TS\ntab(:);\nl s l.\nab:x\n.TE", "2 1"},
        {"entries past the spans", ".TS\ntab(:);\nc s s.\nT:u:v\nl:m\n.TE", "1 1 1;2 1"},
        {"empty entries past the words", ".TS\nc s s.\nT\t\t\n.TE", "3"},
        {"padding spans too", ".TS\ntab(:);\nl l s.\na\n.TE", "1 2"},
    };
    // The dump does not show column spans, so they are collected by hand, as in "1 1 1;2 1". Spans
    // in a row add up to the table's three columns. For that second row the format is c s s with
    // two entries: the second takes the last column and the first keeps the other two.
    for (const Case& c : spans) {
        std::string got;
        const Document doc = read(c.input);
        // The at calls throw if the table or its body is missing, which fails the test instead of
        // reading past the end.
        for (const Row& row : doc.blocks.at(0).as<Block::Table>().table->bodies.at(0).body_rows) {
            if (!got.empty()) got += ';';
            for (const Cell& cell : row.cells) got += std::to_string(cell.column_span) + ' ';
            // Each cell is followed by a space, and the last one is dropped here so that rows meet
            // in a bare ";". This counts on each row having at least one cell.
            got.pop_back();
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// Inside a code block requests no longer shape the text: .B and .IP leave their words without the
// font, .in 2 and a bare .IP leave nothing, and blank lines and leading blanks stay. The page's
// macros and aliases are still expanded there, since they may hold the .fi that ends the block. An
// unclosed .ig swallows the rest of the page, headings included, while an unclosed .UR gives up
// the link and keeps its text.
TEST(ManReader, RequestBodies) {
    const Case cases[] = {
        {"code block", ".nf\n  a  b\n\n\\-x\n.B bold\n.in 2\n.IP \"\\fBtag\\fP x\" 4\n.IP\n.fi\nafter",
         R"(Code"  a  b\n\n-x\nbold\ntag x" Para("after"))"},
        {"code block ends at a header", ".EX\ncode\n.SH H", R"(Code"code" H1{#h}("H"))"},
        // The page's own macros are read inside the block: one holding ".fi" ends it.
        {"code block ended by a macro", ".de Ve\n.ft R\n.fi\n..\n.nf\ncode\n.Ve\n.IP second 4\nmore",
         R"(Code"code" Defs[term("second")=>[[Para("more")]]])"},
        {"macro lines in a code block", ".de Cl\nline \\$1\n..\n.nf\n.Cl one\n.fi", R"(Code"line one")"},
        {"request alias in a code block", ".als Vx fi\n.nf\ncode\n.Vx\nafter", R"(Code"code" Para("after"))"},
        // ".ig" skips to "..", or to the line its argument names.
        {"ignored block", "a\n.ig\nhidden\n.B hidden\n..\nb", R"(Para("a" sp "b"))"},
        {"ignored block with an end name", ".ig xx\nhidden\n..\n.xx\nb", R"(Para("b"))"},
        {"ignored block in a code block", ".nf\ncode\n.ig\nhidden\n..\nmore\n.fi", R"(Code"code\nmore")"},
        {"unclosed ignored block", "a\n.ig\nhidden\n.SH H", R"(Para("a"))"},
        {"link", "see\n.UR https://x.org\nthe\nsite\n.UE .\nnext", R"(Para("see" sp link<https://x.org>("the" sp "site") "." sp "next"))"},
        {"link glued to what follows", "See the \\c\n.UR https://e.com/\nsite\n.UE \\c\n\\&.",
         R"(Para("See" sp "the" sp link<https://e.com/>("site") "."))"},
        {"link without text shows its address", ".UR https://e.org\n\\c\n.UE", R"(Para(link<https://e.org>("https://e.org")))"},
        {"link in a bold run", "\\fBsee \\c\n.UR https://u.org\nx\n.UE \\c\n\\ now\\fR",
         R"(Para(strong("see" sp link<https://u.org>("x") sp "now")))"},
        {"mail", ".MT a@b.c\nme\n.ME", R"(Para(link<mailto:a@b.c>("me")))"},
        {"unclosed link", ".UR https://x.org\ntext\n.PP\nnext", R"(Para("text") Para("next"))"},
        {"option synopsis", ".OP -f file", R"(Para("[" sp strong("-f") sp "file" sp "]"))"},
        {"empty option synopsis", ".OP", R"(Para("[" sp "]"))"},
        {"synopsis", ".SY cmd\n.OP -v\n.YS", R"(Para(strong("cmd") sp "[" sp strong("-v") sp "]"))"},
    };
    // In the link cases the argument of .UE follows the link with no space, so the period sticks
    // to it. \c does the same for the text around a link: with it, "site" and the period on the
    // next line touch, and the space after "the" is there only because a blank stands before the
    // \c.
    check(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace varne
