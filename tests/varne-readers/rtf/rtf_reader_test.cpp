// The token loop, the control words and the document builder, through the reader's entry.
#include <gtest/gtest.h>

#include "tests/varne-readers/rtf/rtf_test_support.h"

namespace varne {
namespace {

using rtf_testing::DumpCase;
using rtf_testing::dump_rtf;

void expect_cases(std::initializer_list<DumpCase> cases) {
    for (const DumpCase& c : cases) {
        SCOPED_TRACE(std::string(c.rtf));
        EXPECT_EQ(dump_rtf(c.rtf), c.blocks);
    }
}

TEST(RtfTokenLoop, InputTextEscapesAndSkipping) {
    expect_cases({
        {"", ""},
        {"a b", R"(Para("a" sp "b"))"},
        {"a\nb\r\nc\td", R"(Para("abcd"))"},
        {"{\\rtf1\\ansi a}", R"(Para("a"))"},
        // Not UTF-8: single bytes, read by the code page (Windows-1252 by default).
        {"caf\xE9 \x93q\x94", "Para(\"caf\xC3\xA9\" sp \"\xE2\x80\x9Cq\xE2\x80\x9D\")"},
        // A leading byte-order mark is dropped.
        {"\xEF\xBB\xBF" "a", R"(Para("a"))"},
        {"\\'e9\\'97\\'80\\'81", "Para(\"\xC3\xA9\xE2\x80\x94\xE2\x82\xAC\xC2\x81\")"},
        {"x\\'4", R"(Para("x4"))"},
        {"x\\'", R"(Para("x"))"},
        {"x\\", R"(Para("x"))"},
        {"\\b-x", R"(Para(strong("-x")))"},
        {"\\b1 a\\b0 b\\b5 c", R"(Para(strong("a") "b" strong("c")))"},
        // A parameter beyond 64 bits is dropped (so \b switches on); the digits are consumed.
        {"\\b0 a\\b99999999999999999999 b", R"(Para("a" strong("b")))"},
        {"a\\par;b\\par.c", R"(Para("a") Para(";b") Para(".c"))"},
        {"a\\\nb\\\rc", R"(Para("a") Para("b") Para("c"))"},
        {"{\\b bold} plain", R"(Para(strong("bold") sp "plain"))"},
        {"\\{\\}\\\\\\~\\_\\-", "Para(\"{}\\\\\xC2\xA0\xE2\x80\x91\xC2\xAD\")"},
        {"a\\:b\\|c\\*d", R"(Para("abcd"))"},
        {"}abc", ""},
        {"{\\*\\xyz text}after", R"(Para("after"))"},
        {"{\\xyz text}", R"(Para("text"))"},
        {"{\\b a}}b", R"(Para(strong("a")))"},
        {"{\\b a", R"(Para(strong("a")))"},
        {"\\bin3 abcdef", R"(Para("def"))"},
        {"\\bin99 ab", ""},
        {"\\bin0 ab", R"(Para("ab"))"},
    });
}

TEST(RtfTokenLoop, UnicodeEscapesAndFallbacks) {
    expect_cases({
        {"\\u8212\\'97x", "Para(\"\xE2\x80\x94x\")"},
        {"\\u8212?x", "Para(\"\xE2\x80\x94x\")"},
        {"\\uc0\\u8212 x", "Para(\"\xE2\x80\x94x\")"},
        {"\\uc2\\u8212 ab", "Para(\"\xE2\x80\x94\")"},
        {"\\u8212{\\i y}z", "Para(\"\xE2\x80\x94z\")"},
        {"{\\u8212}x", "Para(\"\xE2\x80\x94x\")"},
        {"{\\uc0 \\u8212}?", "Para(\"\xE2\x80\x94?\")"},
        {"\\u-3913?", "Para(\"\xEF\x82\xB7\")"},
        {"\\u55357?\\u56832?", "Para(\"\xF0\x9F\x98\x80\")"},
        {"\\u56832?x", R"(Para("x"))"},
        {"\\u55357?x", R"(Para("x"))"},
        {"\\u1114112?x", R"(Para("x"))"},
        // A NUL would end the text in some outputs.
        {"a\\u0?b", "Para(\"a\xEF\xBF\xBD" "b\")"},
    });
}

TEST(RtfControlWords, CharacterFormatting) {
    expect_cases({
        {"\\ul0 a\\uld0 b\\ulnone c", R"(Para("a" u("b") "c"))"},
        {"\\super\\sub x\\nosupersub y", R"(Para(sub(sup("x")) "y"))"},
        {"{\\strike a}{\\striked0 b}{\\scaps c}", R"(Para(del("a") "b" sc("c")))"},
        {"\\caps stra\xC3\x9F" "e", R"(Para("STRASSE"))"},
        {"a{\\v hidden }b", R"(Para("ab"))"},
        {"\\b\\i x\\plain y", R"(Para(strong(em("x")) "y"))"},
        // A bold word in italic text stays inside the one emphasis; new wrappers open bold outside.
        {"{\\i x {\\b y} z}", R"(Para(em("x" sp strong("y") sp "z")))"},
        {"{\\b x {\\i y} z}", R"(Para(strong("x" sp em("y") sp "z")))"},
        {"\\b\\i a\\i0 b", R"(Para(strong(em("a") "b")))"},
        {"a {\\b b }c", R"(Para("a" sp strong("b" sp) "c"))"},
        {"\\emdash0 x\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote",
         "Para(\"\xE2\x80\x94x\xE2\x80\x93\xE2\x80\xA2\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D\")"},
        {"a\\tab b\\line c", R"(Para("a" sp "b" lb "c"))"},
        {"a\\sect b\\page c\\column d", R"(Para("abcd"))"},
        {"\\B x\\bold y", R"(Para("xy"))"},
        {"{\\colortbl;\\red255\\green0\\blue0;}{\\header H}{\\*\\generator G}{\\listtext 1.}x", R"(Para("x"))"},
    });
}

TEST(RtfControlWords, FontsStylesAndHeadings) {
    const std::string fonts = "{\\fonttbl{\\f0\\froman Times;}{\\f1\\fmodern Courier;}}";
    expect_cases({
        {fonts + "\\f1 a b\\line c\\par", R"(Code"a b\nc")"},
        // Monospace text keeps every space and tab: its indentation is content.
        {fonts + "\\f1   a  b\\tab c\\line   d\\par", "Code\"  a  b\tc\\n  d\""},
        {fonts + "\\f1 mono\\f0  plain", R"(Para(code"mono" sp "plain"))"},
        // In a table cell only code of several lines is a code block.
        {fonts + "\\intbl\\f1 a b\\cell\\f1 c\\line d\\cell\\row",
         R"(Tablecap[]cols[D D]head[]body[(Para(code"a b") | Code"c\nd")]foot[])"},
        {fonts + "\\f1 a {\\b b}\\par", R"(Para(code"a " strong(code"b")))"},
        // One line of code is a code block when its paragraph mark is in code too.
        {fonts + "{\\f1 x}\\par\\pard\\li360\\ls1 {\\f1 y}\\par\\pard \\f1 z\\par",
         R"(Para(code"x") Bullets[[Para(code"y")]] Code"z")"},
        {fonts + "\\f1 a{\\pict\\pngblip 00}b", R"(Para(code"a" img<5ba93c9db0cff93f52b521d7420e43f6eda2784f.png>("image") code"b"))"},
        {"{\\fonttbl\\f0\\froman Times;\\f1\\fmodern Courier;}\\f1 x", R"(Code"x")"},
        {fonts + "\\f7 x", R"(Para("x"))"},
        {"{\\stylesheet{\\s1\\outlinelevel0\\b Heading 1;}}\\s1 Title\\par\\pard Body\\par", R"(H1("Title") Para("Body"))"},
        {"{\\stylesheet{\\s0 Normal;}{\\s2\\outlinelevel1 H;}}\\s2{\\i T}\\par", R"(H2("T"))"},
        {"{\\stylesheet{\\*\\cs10\\b x;}}\\cs10 a", R"(Para("a"))"},
        {"{\\stylesheet{\\s0\\i Normal;}}\\b x\\pard y", R"(Para(strong("x") em("y")))"},
        {"\\outlinelevel-3 x\\par\\outlinelevel2147483647 y", R"(H1("x") H2147483647("y"))"},
        {"   \\line\\par", ""},
        {"a\\line\\par", R"(Para("a"))"},
        {"a\\line\\line\\par", R"(Para("a" lb))"},
    });
}

TEST(RtfBuilder, Lists) {
    const std::string tables =
        "{\\*\\listtable{\\list{\\listlevel\\levelnfc0\\levelstartat3}{\\listlevel\\levelnfc23}\\listid42}"
        "{\\list\\listid7{\\listname x}{\\listlevel\\levelnfc4{\\leveltext a}}}}"
        "{\\*\\listoverridetable{\\listoverride\\listid42\\ls1}{\\listoverride\\listid7\\ls2}}";
    expect_cases({
        {tables + "\\ls1\\ilvl0 one\\par\\ls1\\ilvl1 two\\par\\ls1\\ilvl0 three\\par\\pard end\\par",
         R"(Ordered:3[[Para("one") Bullets[[Para("two")]]] [Para("three")]] Para("end"))"},
        {tables + "\\ls42 a\\par", R"(Ordered:3[[Para("a")]])"},
        {tables + "\\ls2 a\\par", R"(Ordered:1[[Para("a")]])"},
        {tables + "\\ls1\\ilvl5 a\\par\\ls1\\ilvl-1 b\\par", R"(Bullets[[Para("a")]] Bullets[[Para("b")]])"},
        {"\\ls1 a\\par\\ls2 b\\par", R"(Bullets[[Para("a")]] Bullets[[Para("b")]])"},
        {"\\ls1 a\\pard b\\par", R"(Para("ab"))"},
        // A paragraph outside the lists continues the open item whose text starts at its indent;
        // at another indent it ends the lists (and is quoted when indented by a quote step).
        {"\\pard\\li360\\ls1 a\\par\\pard\\li360 more\\par\\pard\\li720\\ls2\\ilvl1 n\\par"
         "\\pard\\li360 after\\par\\pard\\li360\\ls1 b\\par\\pard\\li720 quoted\\par\\pard\\li360 c\\par",
         R"(Bullets[[Para("a") Para("more") Bullets[[Para("n")]] Para("after")] [Para("b")]] Quote[Para("quoted")] Para("c"))"},
        {"\\pard\\li360\\ls1 a\\par\\pard\\li720\\ls2\\ilvl1 n\\par\\pard\\li720 more\\par\\pard\\li360\\ls1 b\\par",
         R"(Bullets[[Para("a") Bullets[[Para("n") Para("more")]]] [Para("b")]])"},
        // Text that continues an item ends the lists nested in it: what follows at a nested
        // item's indent is no longer that item's.
        {"\\pard\\li360\\ls1 a\\par\\pard\\li720\\ls2\\ilvl1 n\\par\\pard\\li360 more\\par\\pard\\li720 q\\par",
         R"(Bullets[[Para("a") Bullets[[Para("n")]] Para("more")]] Quote[Para("q")])"},
        {"{\\fonttbl{\\f1\\fmodern Courier;}}\\pard\\li360 x\\par\\pard\\li360\\ls1 a\\par\\pard\\li360\\f1 code\\par",
         R"(Para("x") Bullets[[Para("a") Code"code"]])"},
        // Whole quote steps of indent make block quotes, in the text and in items; an empty
        // paragraph parts two quotes; a list quoted as a whole stands right of its declared indent.
        {"\\pard\\li720 a\\par\\pard\\li720 b\\par\\pard\\li1440 c\\par\\pard\\li720\\par\\pard\\li1440 d\\par"
         "\\pard\\par\\pard\\li720 e\\par\\pard x\\par",
         R"(Quote[Para("a") Para("b") Quote[Para("c")] Quote[Para("d")]] Quote[Para("e")] Para("x"))"},
        {"\\pard\\li360\\ls1 a\\par\\pard\\li1080 q\\par\\pard\\li360 b\\par",
         R"(Bullets[[Para("a") Quote[Para("q")] Para("b")]])"},
        {"{\\*\\listtable{\\list{\\listlevel\\levelnfc23\\li360}{\\listlevel\\levelnfc23\\li720}\\listid1}}"
         "{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}"
         "\\pard\\li720 q\\par\\pard\\li1080\\ls1 a\\par\\pard\\li1440\\ls1\\ilvl1 n\\par\\pard\\li720 r\\par",
         R"(Quote[Para("q") Bullets[[Para("a") Bullets[[Para("n")]]]] Para("r")])"},
        // List paragraphs written before a table come out before it.
        {"\\ls1 l1\\par\\pard\\intbl c\\cell\\row\\pard\\ls1 l2\\par\\pard end\\par",
         R"(Bullets[[Para("l1")]] Tablecap[]cols[D]head[]body[(Para("c"))]foot[] Bullets[[Para("l2")]] Para("end"))"},
    });
    const Blocks blocks = rtf_testing::read(tables + "\\ls2 a\\par").document.blocks;
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].as<Block::OrderedList>().list_attributes,
              (ListAttributes{1, ListNumberStyle::LowerAlpha, ListNumberDelimiter::Period}));
}

TEST(RtfBuilder, Tables) {
    expect_cases({
        // Header rows at the top make the head; one after a body row does not.
        {"\\trowd\\trhdr\\intbl h\\cell\\row\\trowd\\intbl a\\cell\\row\\trowd\\trhdr\\intbl b\\cell\\row\\pard x\\par"
         "\\trowd\\trhdr\\intbl c\\cell\\row",
         R"(Tablecap[]cols[D]head[(Para("h"))]body[(Para("a")) (Para("b"))]foot[] Para("x") )"
         R"(Tablecap[]cols[D]head[(Para("c"))]body[]foot[])"},
        {"\\intbl a\\cell b\\cell\\row\\intbl c\\cell d\\cell e\\cell\\row after\\par",
         R"(Tablecap[]cols[D D D]head[]body[(Para("a") | Para("b") | ) (Para("c") | Para("d") | Para("e"))]foot[] Para("after"))"},
        {"\\trowd\\cellx1\\cellx2\\cellx3\\cellx4\\intbl a\\cell b\\cell\\row",
         R"(Tablecap[]cols[D D D D]head[]body[(Para("a") | Para("b") |  | )]foot[])"},
        {"\\intbl a\\cell b\\row", R"(Tablecap[]cols[D D]head[]body[(Para("a") | Para("b"))]foot[])"},
        {"\\ls1\\intbl a\\cell\\row", R"(Tablecap[]cols[D]head[]body[(Para("a"))]foot[])"},
        // Table text that no cell or row mark closed is kept as the table's last cell.
        {"\\intbl a\\par", R"(Tablecap[]cols[D]head[]body[(Para("a"))]foot[])"},
        {"\\intbl a\\cell\\row\\intbl b\\par\\pard c\\par",
         R"(Tablecap[]cols[D]head[]body[(Para("a")) (Para("b"))]foot[] Para("c"))"},
        // Nested table marks act on the one table.
        {"\\intbl a\\nestcell b\\nestcell\\nestrow\\intbl c\\cell\\row",
         R"(Tablecap[]cols[D D]head[]body[(Para("a") | Para("b")) (Para("c") | )]foot[])"},
    });
}

TEST(RtfBuilder, Bookmarks) {
    expect_cases({
        {"a {\\*\\bkmkstart A}b{\\*\\bkmkend A} c", R"(Para("a" sp span{#A}("b") sp "c"))"},
        {"{\\*\\bkmkstart A}x\\par y{\\*\\bkmkend A}\\par", R"(Para(span{#A}("x")) Para("y"))"},
        {"{\\*\\bkmkstart A}{\\*\\bkmkstart B}x{\\*\\bkmkend A}y\\par", R"(Para(span{#A}(span{#B}("x") "y")))"},
        {"{\\*\\bkmkstart A}{\\*\\bkmkend A}x\\par", R"(Para("x"))"},
        {"{\\*\\bkmkstart \\'92 n }x", "Para(span{#\xE2\x80\x99 n}(\"x\"))"},
    });
}

}  // namespace
}  // namespace varne
