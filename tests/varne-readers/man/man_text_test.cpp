// The roff text layer: escapes, fonts, special characters, strings and argument splitting.
#include <gtest/gtest.h>

#include <string>

#include "tests/varne-readers/inline_dump.h"
#include "varne-readers/man/man_reader.h"

namespace varne::man {
namespace {

using inline_dump::dump;

// Each call starts from a default-constructed RoffStrings, so no case sees a string defined by
// another. The registered and trademark signs that \*R and \*(Tm give therefore need no definition
// from a test, and the undefined \*(zz prints nothing.
std::string parsed(std::string_view text) {
    RoffStrings strings;
    return dump(parse_roff_text(text, strings));
}

TEST(ManText, EscapesFontsAndWords) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // In the expected dumps a quoted piece is a word, sp is a blank between words, and strong, em,
    // code and link wrap what they format. The no-break space case splits its literal before the b
    // because b is a hex digit and would be taken into the \xA0 escape. Size escapes show how many
    // digits are read: \s12x leaves x, while \s123 takes 12 and leaves 3 as text.
    const Case cases[] = {
        {"a\\ b", R"("a" sp "b")"},
        {"a\\~b", "\"a\xC2\xA0" "b\""},
        {"\\(em \\[em] \\[u2014] \\C'em'", "\"\xE2\x80\x94\" sp \"\xE2\x80\x94\" sp \"\xE2\x80\x94\" sp \"\xE2\x80\x94\""},
        {"\\[bullet] \\[uD800] x\\(e", "\"\xEF\xBF\xBD\" sp \"\xEF\xBF\xBD\" sp \"x\xEF\xBF\xBD\""},
        {"\\(bu \\(br \\(an \\(:Y \\('c \\(*W \\(ts", "\"\xC2\xB7\" sp \"\xE2\x94\x82\" sp \"\xE2\x8E\xAF\" sp \"\xC5\xB8\" sp "
                                                     "\"\xC4\x87\" sp \"\xCE\xA9\" sp \"\xCF\x82\""},
        {"\\fBbold\\fP plain", R"(strong("bold") sp "plain")"},
        {"\\fBa b\\fR c", R"(strong("a" sp "b") sp "c")"},
        {"foo\\fBbar", R"("foo" strong("bar"))"},
        {"\\f(CWcode", R"(code"code")"},
        {"\\fIa\\fB b", R"(em("a") sp strong("b"))"},
        {"\\f[BI]x\\f[CB]y\\f[CI]z", R"(em(strong("x")) strong(code"y") em(code"z"))"},
        // Code and italic words inside bold text stay inside it; a roman blank parts two code words.
        {"\\fBa \\f(CBx\\fB b\\fR", R"(strong("a" sp code"x" sp "b"))"},
        {"\\f[I]a \\f[BI]b\\f[I] c\\f[R]", R"(em("a" sp strong("b") sp "c"))"},
        {"\\f[B]a \\f[BI]b\\f[R]", R"(strong("a" sp em("b")))"},
        {"\\f[CR]a\\f[R] \\f[CR]b\\f[R]", R"(code"a" sp code"b")"},
        {"\\f[CR]a b\\f[R]", R"(code"a b")"},
        // Addresses in angle brackets are links; other bracketed words are text.
        {"see <https://e.org>. \\(lamailto:x@y.z\\(ra", R"("see" sp link<https://e.org>("https://e.org") "." sp link<mailto:x@y.z>("mailto:x@y.z"))"},
        {"<file> <notascheme:y> \\(lanone\\(ra <<a b>", "\"<file>\" sp \"<notascheme:y>\" sp \"\xE2\x9F\xA8none\xE2\x9F\xA9\" sp \"<<a\" sp \"b>\""},
        {"\\f3x", R"("x")"},
        {"x\\\" a comment", R"("x")"},
        {"x \\# more", R"("x")"},
        {"end\\", R"("end")"},
        {"\\s+2big\\s0 \\s12x \\s123 \\s(12y \\s'3'z", R"("big" sp "x" sp "3" sp "y" sp "z")"},
        {"\\h'1i'x \\o''y \\w'abc'z", R"("x" sp "y" sp "z")"},
        {"\\zab", R"("b")"},
        {"\\n(.gx \\n[reg]y \\*(zz", R"("x" sp "y")"},
        {"\\&.\\e\\-\\.\\%\\c", R"(".\\-.")"},
        {"   \t ", ""},
        {"  a   b  ", R"("a" sp "b")"},
        {"a\\tb", R"("a" sp "b")"},
        {"\\*R\\*(Tm \\*(lqq\\*(rq", "\"\xC2\xAE\xE2\x84\xA2\" sp \"\xE2\x80\x9Cq\xE2\x80\x9D\""},
    };
    for (const Case& c : cases) {
        // All cases share one assertion, so the trace is what names the failing input; EXPECT_EQ
        // lets the cases after it run.
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parsed(c.input), c.expected);
    }
}

TEST(ManText, StringsInterpolateWithTheirFonts) {
    RoffStrings strings;
    // The string turns bold on and never off, so the font outlives the interpolation and "after"
    // is bold too.
    strings.table["x"] = "\\fBbold";
    // Each level prints one s before expanding itself again, so the number of letters in the
    // result is the depth reached.
    strings.table["self"] = "s\\*[self]";
    EXPECT_EQ(dump(parse_roff_text("\\*x after", strings)), R"(strong("bold" sp "after"))");
    // A string that interpolates itself stops eight levels down.
    EXPECT_EQ(dump(parse_roff_text("\\*[self]", strings)), R"("ssssssss")");
    // Plain text drops the fonts but keeps \t as a real tab, where the inline parse above turns it
    // into an ordinary blank.
    EXPECT_EQ(roff_text_to_plain("a\\ b\\tc \\fBd", strings), "a b\tc d");
}

TEST(ManText, SpecialCharacterNames) {
    // The plus sign is optional and the hex digits may be lower case.
    EXPECT_EQ(special_char_by_name("u+00e9"), U'\u00E9');
    EXPECT_EQ(special_char_by_name("u10FFFF"), U'\U0010FFFF');
    // Refused here are missing digits, a value past U+10FFFF, a surrogate, a non-hex digit and
    // unknown names. The parser prints U+FFFD for such names, as the \[bullet] and \[uD800] cases
    // show.
    for (const char* none : {"u", "u+", "u-", "u110000", "uD800", "u12G", "bullet", "x", ""}) {
        EXPECT_EQ(special_char_by_name(none), std::nullopt) << none;
    }
    EXPECT_EQ(special_char_by_name("'C"), U'\u0106');
    EXPECT_EQ(special_char_by_name("*Q"), U'\u03A8');
    EXPECT_EQ(special_char_by_name("Fi"), U'\uFB03');
    // Neighbours whose order by bytes differs from their order by letters.
    EXPECT_EQ(special_char_by_name("->"), U'\u2192');
    // As bytes, > (0x3E) comes before D (0x44).
    EXPECT_EQ(special_char_by_name("-D"), U'\u00D0');
}

TEST(ManText, ArgumentSplitting) {
    // The quoted empty argument is kept, and a doubled quote inside quotes stands for one quote
    // character.
    const std::vector<std::string> expected = {"a", "b c", "", "d\"e"};
    EXPECT_EQ(split_macro_arguments("a \"b c\" \"\" \"d\"\"e\""), expected);
    // A closing quote ends its argument even with no blank after it, so "ab"cd gives two. An
    // escaped blank does not split, and its backslash stays for the text parser. An unclosed quote
    // runs to the end. The parentheses keep the commas in the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(split_macro_arguments("\"ab\"cd a\\ b \"open end"),
              (std::vector<std::string>{"ab", "cd", "a\\ b", "open end"}));
    EXPECT_TRUE(split_macro_arguments(" \t ").empty());
    // The comment escape ends the line even when it touches a word, so b survives and d does not.
    EXPECT_EQ(split_macro_arguments("a b\\\"c d"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split_macro_arguments("a \\\" c"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(joined_arguments("  x   \"y z\" "), "x y z");
}

TEST(ManText, AlternatingFonts) {
    RoffStrings strings;
    // The two fonts take turns by argument, and the blanks that separate arguments are not
    // printed.
    EXPECT_EQ(dump(parse_alternating_fonts("x y z", ManFont::Bold, ManFont::Roman, strings)),
              R"(strong("x") "y" strong("z"))");
    // An empty argument prints nothing but still uses its turn, so y gets the second font, bold.
    EXPECT_EQ(dump(parse_alternating_fonts("\"\" y", ManFont::Italic, ManFont::Bold, strings)), R"(strong("y"))");
    // Blanks inside quoted arguments and escaped ones at their edges are printed between the words.
    EXPECT_EQ(dump(parse_alternating_fonts("tc \" \" filter", ManFont::Bold, ManFont::Roman, strings)),
              R"(strong("tc") sp strong("filter"))");
    EXPECT_EQ(dump(parse_alternating_fonts("action \" SPEC\"", ManFont::Bold, ManFont::Italic, strings)),
              R"(strong("action") sp em("SPEC"))");
    // The blank at the end of the first argument separates the words; the escaped one after b has
    // no word after it and is dropped.
    EXPECT_EQ(dump(parse_alternating_fonts("\"a \" b\\ ", ManFont::Bold, ManFont::Roman, strings)), R"(strong("a") sp "b")");
}

}  // namespace
}  // namespace varne::man
