// man pages through the C interface: the main paths into gfm and html, the refused extensions, and
// large hostile inputs, which must finish with their content kept.
#include <gtest/gtest.h>

#include <string>

#include "tests/capi/convert_support.h"
#include "tests/varne-readers/man/man_test_support.h"

namespace varne {
namespace {

using testing_support::convert;
using testing_support::convert_with;
using testing_support::Converted;

// Two layers of escaping meet here. C++ takes one off, so the body of Op reaches the reader with
// two backslashes before $1, which is how roff leaves an argument to be filled in when the macro
// is called. The parts depend on each other: .Op works only because .de comes first, \*(Dm needs
// the .ds above it, and .el answers the .ie on the line before.
constexpr std::string_view kPage =
    ".\\\" A page with the usual parts.\n"
    ".TH DEMO 1 2024-01-01 \"demo 1.0\" \"User Commands\"\n"
    ".de Op\n.RB [ \\\\$1 ]\n..\n"
    ".ds Dm \\fBdemo\\fP\n"
    ".SH NAME\n\\*(Dm \\- show things\n"
    ".SH SYNOPSIS\n.B demo\n.Op \\-v\n"
    ".SH OPTIONS\n.TP\n.BR \\-v \", \" \\-\\-verbose\nSay more.\n"
    ".IP \\(bu 2\nfirst\n.IP \\(bu\nsecond\n"
    ".SH EXAMPLE\n.EX\n$ demo \\-v\n.EE\n"
    ".ie n .SS \"For terminals\"\n.el .SS \"For print\"\n"
    ".TS\ntab(;);\nl l.\nKey;Value\n_\na;\\fI1\\fR\n.TE\n"
    "See\n.UR https://example.org\nthe site\n.UE .\n";

TEST(ManConversion, ReadsAPageIntoGfm) {
    const Converted c = convert(kPage, "man", "gfm");
    ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    // The pieces are searched for one by one, so a change elsewhere in the output does not fail
    // the test. Op called with \-v must give a bold -v in escaped brackets, the .TP tag ends in
    // two spaces (a hard line break) before its body, and the rule under "Key;Value" makes that
    // row the table's head.
    for (const char* piece : {"# NAME\n\n**demo** - show things", "**demo** \\[**-v**\\]", "**-v**, **--verbose**  \nSay more.",
                              "- first\n\n- second", "    $ demo -v", "## For terminals", "| Key | Value |",
                              "See [the site](https://example.org)."}) {
        EXPECT_NE(c.text.find(piece), std::string::npos) << piece << "\n" << c.text;
    }
    // The condition n holds in this reader, so .ie keeps its heading and the .el branch must leave
    // no trace.
    EXPECT_EQ(c.text.find("For print"), std::string::npos) << c.text;
}

TEST(ManConversion, ReadsIntoHtmlWithMetadata) {
    ConvertOptions o{};
    o.from = "man";
    o.to = "html";
    // The title element belongs to a whole page, not to a fragment. Its text, DEMO, is the first
    // argument of .TH.
    o.standalone = 1;
    const Converted c = convert_with(kPage, o);
    ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    // Heading ids are made from the text, as "For terminals" becomes for-terminals. The cell with
    // the em element shows that \fI inside a table entry is read as a font change.
    for (const char* piece : {"<title>DEMO</title>", "<h1 id=\"name\">NAME</h1>", "<h2 id=\"for-terminals\">",
                              "<em>1</em></td>", "<a href=\"https://example.org\">the site</a>."}) {
        EXPECT_NE(c.text.find(piece), std::string::npos) << piece << "\n" << c.text;
    }
}

TEST(ManConversion, ExtensionsTheReaderDoesNotKnowAreRefused) {
    // A refused extension has to fail the conversion and be named in the message, so that the
    // caller can tell which one it was.
    const Converted c = convert(".SH A\n", "man+smart", "gfm");
    EXPECT_NE(c.status, VARNE_STATUS_OK);
    EXPECT_NE(c.error.find("smart"), std::string::npos) << c.error;
    // An extension the reader does know passes in the same syntax and shows its effect in the id:
    // "A b" becomes a-b.
    const Converted gfm_ids = convert(".SH A b\n", "man+gfm_auto_identifiers", "html");
    ASSERT_EQ(gfm_ids.status, VARNE_STATUS_OK) << gfm_ids.error;
    EXPECT_NE(gfm_ids.text.find("<h1 id=\"a-b\">"), std::string::npos) << gfm_ids.text;
}

// Pages whose structure or characters once came out wrong, and links written into man.
TEST(ManConversion, NestedIndentsAliasesAndSpecialCharacters) {
    // Whole outputs are compared, so an item at the wrong depth or a stray blank line fails. In
    // the first row .RE closes the nested list and .PP the outer one, which puts the last
    // paragraph at the margin. In the third, \(-> and \[->] are two spellings of one arrow.
    const struct {
        const char* from;
        const char* to;
        const char* input;
        const char* expected;
    } cases[] = {
        {"man", "gfm", ".TH T 1\n.SH D\n.IP \\(bu\none\n.RS\n.IP \\(bu\nnested\n.RE\n.PP\nAfter para.\n",
         "# D\n\n- one\n\n  - nested\n\nAfter para.\n"},
        {"man", "gfm", ".TH T 1\n.de URL\n\\fI\\\\$2\\fP <\\\\$1>\n..\n.als MTO URL\n.SH A\n.MTO \"a@b.c\" \"Linus T\" \".\"\n",
         "# A\n\n*Linus T* <a@b.c>\n"},
        {"man", "plain", "\\(-> \\[->] \\(-D\n", "\u2192 \u2192 \u00D0\n"},
    };
    for (const auto& c : cases) {
        const Converted r = convert(c.input, c.from, c.to);
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
        EXPECT_EQ(r.text, c.expected) << c.input;
    }
    // A link keeps its address in a table cell, and one whose text is its address shows it once.
    const Converted links = convert("| a |\n|---|\n| [site](http://x.org) |\n\nsee <http://x.org>\n", "gfm", "man");
    ASSERT_EQ(links.status, VARNE_STATUS_OK) << links.error;
    // \(la and \(ra are roff's names for the angle brackets, so in a cell the address follows the
    // text as ordinary characters, while the paragraph's link is written with .UR and .UE.
    EXPECT_NE(links.text.find("site \\(lahttp://x.org\\(ra"), std::string::npos) << links.text;
    EXPECT_NE(links.text.find("see \\c\n.UR http://x.org\n\\c\n.UE \\c"), std::string::npos) << links.text;
}

// Shapes of installed pages that lost text or structure: renumbered ".IP" tags (exit statuses),
// a tbl title spanning the columns, a pod2man no-fill block ended by the page's own macro, an
// ignored block, and an ellipsis written into man.
TEST(ManConversion, PagesKeepTheirTagsTablesAndText) {
    // The exit statuses run 0, 1, 3, 4; as a numbered list they would be counted on as 0, 1, 2, 3
    // and the last two would change meaning, so they must stay tags.
    const struct {
        const char* from;
        const char* to;
        const char* input;
        const char* expected;
    } cases[] = {
        {"man", "plain",
         ".TH T 8\n.SH EXIT STATUS\n.IP 0 4\nrunning.\n.IP 1 4\npid file exists.\n.IP 3 4\nnot running.\n.IP 4 4\nunknown.\n",
         "EXIT STATUS\n\n0\n\n  running.\n\n1\n\n  pid file exists.\n\n3\n\n  not running.\n\n4\n\n  unknown.\n"},
        {"man", "plain",
         ".TH T 7\n.SH A\n.TS\ntab(:);\nc s s\nlb l l.\nRouting attributes\nrta_type:Value type:Description\n_\n"
         "IFLA_MTU:unsigned int:MTU of the device\n.TE\n",
         "A\n\n+:---------+:-------------+:------------------+\n| Routing attributes                          |\n"
         "+----------+--------------+-------------------+\n| rta_type | Value type   | Description       |\n"
         "+----------+--------------+-------------------+\n| IFLA_MTU | unsigned int | MTU of the device |\n"
         "+----------+--------------+-------------------+\n"},
        {"man", "plain", ".de Ve\n.fi\n..\n.TH T 1\n.SH A\n.nf\ncode\n.Ve\n.IP \"second\" 4\nmore text\n",
         "A\n\n    code\n\nsecond\n\n  more text\n"},
        {"man", "plain", ".TH T 1\n.ig\nCopyright notice that must not show.\n..\n.SH NAME\nt \\- test\n", "NAME\n\nt - test\n"},
        {"markdown", "man", "Wait\u2026 then\n", ".PP\nWait\\&... then\n"},
    };
    for (const auto& c : cases) {
        const Converted r = convert(c.input, c.from, c.to);
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
        EXPECT_EQ(r.text, c.expected) << c.input;
    }
}

using man_test::repeat;

TEST(ManConversion, HostileShapesFinishWithTheirContent) {
    struct Shape {
        const char* name;
        std::string input;
        const char* kept;  // a piece of text the output still holds
    };
    // Each macro passes its argument on doubled: A0 gets 2 characters, A1 gets 4, and A40 would
    // get 2 to the power 41. The reader can only finish by cutting this short, and the line after
    // the call must still be read.
    std::string doubling;
    for (int i = 0; i < 40; ++i) {
        doubling += ".de A" + std::to_string(i) + "\n.A" + std::to_string(i + 1) + " \\\\$1\\\\$1\n..\n";
    }
    doubling += ".de A40\n\\\\$1\n..\n.A0 ab\nkept\n";
    std::string strings = ".ds s0 ab\n";
    // Every level holds 64 copies of the one below, so s7 would come to 2 times 64 to the power 7
    // bytes, and the page uses it 2,000 times.
    for (int i = 1; i < 8; ++i) strings += ".ds s" + std::to_string(i) + " " + repeat("\\*(s" + std::to_string(i - 1), 64) + "\n";
    strings += repeat("\\*(s7\n", 2'000) + "kept\n";
    const Shape shapes[] = {
        {"nested RS", repeat(".RS\n", 100'000) + "kept\n", "kept"},
        {"tag-only TP", repeat(".TP\nt\n", 100'000) + "kept\n", "kept"},
        {"doubling macro chain", doubling, "kept"},
        {"doubling strings", strings, "kept"},
        {"macro calling itself through if", ".de A\nx\n.if n .A\n..\n.A\n.SH kept\n", "kept"},
        {"unclosed braced block", ".if t \\{\n" + repeat("x\n", 10'000), ""},
        {"unclosed macro", ".de M\n" + repeat(".M\n", 10'000), ""},
    };
    // An empty kept piece is found in any output, so for the two unclosed shapes the status is the
    // real check: the open block or definition takes in the lines that follow.
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const Converted c = convert(s.input, "man", "html");
        ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
        EXPECT_NE(c.text.find(s.kept), std::string::npos);
    }
}

}  // namespace
}  // namespace varne
