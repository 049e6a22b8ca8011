// ODT input through the C interface: the main paths into gfm and html, the read errors, and a
// document our own ODT writer made read back.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "tests/capi/convert_support.h"
#include "tests/varne-readers/damaged_package.h"
#include "tests/varne-readers/odt/odt_test_support.h"

namespace varne {
namespace {

using package_testing::kDamagedEntryError;
using package_testing::package_with_damaged_entry;
using testing_support::convert_with;
using testing_support::unwrapped_options;
using testing_support::Converted;

// The body only names the styles B and L; their meaning comes from kStyles, so a style renamed
// here must be renamed there too. The note sits inside the sentence, before its full stop, and the
// table marks its first row as a header through table-header-rows.
const std::string kBody =
    "<text:h text:outline-level=\"1\">Title</text:h><text:p>Some <text:span text:style-name=\"B\">bold</text:span> "
    "text<text:note><text:note-body><text:p>A note.</text:p></text:note-body></text:note>.</text:p>"
    "<text:list text:style-name=\"L\"><text:list-item><text:p>one</text:p></text:list-item>"
    "<text:list-item><text:p>two</text:p></text:list-item></text:list>"
    "<table:table><table:table-header-rows><table:table-row><table:table-cell><text:p>h1</text:p></table:table-cell>"
    "<table:table-cell><text:p>h2</text:p></table:table-cell></table:table-row></table:table-header-rows>"
    "<table:table-row><table:table-cell><text:p>a</text:p></table:table-cell><table:table-cell><text:p>b</text:p>"
    "</table:table-cell></table:table-row></table:table>";
// B carries the bold weight and L the bullet for level 1. Both are handed to content_xml, so they
// travel inside content.xml and the package needs no separate styles part.
const std::string kStyles =
    "<style:style style:name=\"B\" style:family=\"text\"><style:text-properties fo:font-weight=\"bold\"/></style:style>"
    "<text:list-style style:name=\"L\"><text:list-level-style-bullet text:level=\"1\"/></text:list-style>";

TEST(OdtConvert, ToGfmAndHtml) {
    const std::string odt = odt_testing::package({{"content.xml", odt_testing::content_xml(kBody, kStyles)}});
    Converted gfm = convert_with(odt, unwrapped_options("odt", "gfm"));
    ASSERT_EQ(gfm.status, VARNE_STATUS_OK) << gfm.error;
    // The gfm text is compared whole, which pins order and spacing as well as content: the note
    // leaves `[^1]` in the sentence while its body moves to the end, after the table.
    EXPECT_EQ(gfm.text,
              "# Title\n\nSome **bold** text[^1].\n\n- one\n- two\n\n| h1  | h2  |\n|-----|-----|\n| a   | b   |\n\n"
              "[^1]: A note.\n");
    Converted html = convert_with(odt, unwrapped_options("odt", "html"));
    ASSERT_EQ(html.status, VARNE_STATUS_OK) << html.error;
    // Html is matched by fragments, so the markup around them may change freely. The body gives
    // the heading no identifier; `title` is derived from its text.
    EXPECT_NE(html.text.find("<h1 id=\"title\">Title</h1>"), std::string::npos) << html.text;
    EXPECT_NE(html.text.find("<strong>bold</strong>"), std::string::npos) << html.text;
}

TEST(OdtConvert, ReadErrors) {
    // Each error is matched in full, so a package lacking its content part must stay
    // distinguishable from one whose content part is there but does not parse.
    struct Case {
        std::string input;
        std::string error;
    } cases[] = {
        {odt_testing::package({{"mimetype", "application/vnd.oasis.opendocument.text"}}),
         "container error: could not find content.xml"},
        {odt_testing::package({{"content.xml", ""}}), "container error: content.xml is not well-formed XML"},
    };
    for (const Case& c : cases) {
        Converted r = convert_with(c.input, unwrapped_options("odt", "gfm"));
        EXPECT_EQ(r.status, VARNE_STATUS_READ_ERROR);
        EXPECT_EQ(r.error, c.error);
    }
    Converted garbage = convert_with("not a zip", unwrapped_options("odt", "gfm"));
    EXPECT_EQ(garbage.status, VARNE_STATUS_READ_ERROR);
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    // The detail after the prefix is left open, and the whole message is printed on failure.
    EXPECT_EQ(garbage.error.rfind("container error: corrupt zip archive: ", 0), 0u) << garbage.error;
}

// Parts are inflated only when the reader looks them up: a damaged entry the document never
// uses is no error, a damaged part it reads (the content, the styles, a shown image) fails the
// package.
TEST(OdtConvert, DamagedEntriesFailOnlyWhenRead) {
    // The error is a view and does not own its characters, so a new row must point at a literal or
    // a constant that outlives the loop.
    struct Case {
        const char* damaged;
        std::string_view error;  // empty: the document reads as usual
    };
    // The body never names Pictures/unused.png, so that row converts. It names no style either,
    // yet damage to styles.xml still fails: the reader fetches that part whether or not the
    // content refers to it.
    const Case cases[] = {
        {"Pictures/unused.png", ""},
        {"content.xml", kDamagedEntryError},
        {"styles.xml", kDamagedEntryError},
        {"Pictures/shown.png", kDamagedEntryError},
    };
    // The href must equal the key of the picture in `parts`, or the last case would no longer
    // damage an entry that the document shows.
    const std::string body =
        "<text:h text:outline-level=\"1\">Title</text:h><text:p><draw:frame><draw:image xlink:href=\"Pictures/shown.png\"/>"
        "</draw:frame></text:p>";
    for (const Case& c : cases) {
        // The picture is only a PNG signature followed by filler. The first case still succeeds
        // with it, so reading the entry does not require a picture that can be decoded.
        const std::map<std::string, std::string> parts = {
            {"content.xml", odt_testing::content_xml(body)},
            {"styles.xml", odt_testing::styles_xml("")},
            {"Pictures/shown.png", "\x89PNG\r\n\x1a\nbytes"},
        };
        Converted r = convert_with(package_with_damaged_entry(parts, c.damaged), unwrapped_options("odt", "gfm"));
        if (c.error.empty()) {
            EXPECT_EQ(r.status, VARNE_STATUS_OK) << c.damaged << ": " << r.error;
            EXPECT_EQ(r.text, "# Title\n\n![](Pictures/shown.png)\n") << c.damaged;
        } else {
            EXPECT_EQ(r.status, VARNE_STATUS_READ_ERROR) << c.damaged;
            // The three failing parts share one message, so the error does not say which entry was
            // damaged; the streamed name tells the cases apart.
            EXPECT_EQ(r.error, c.error) << c.damaged;
        }
    }
}

// Markdown through our ODT writer and back keeps what the format holds.
TEST(OdtConvert, ReadsWhatOurWriterWrites) {
    const std::string markdown =
        "# Head *one*\n\nPara with **strong**, *em*, ~~del~~, `code`, [a link](http://x.org) and [rel](docs/a.md).\n\n"
        "1. first\n2. second\n   - nested\n\n> quoted\n\n```\ncode line 1\ncode line 2\n```\n\n"
        "| a | b |\n|---|---|\n| 1 | 2 |\n\nNote[^n].\n\n[^n]: The note.\n";
    Converted odt = convert_with(markdown, unwrapped_options("gfm", "odt"));
    ASSERT_EQ(odt.status, VARNE_STATUS_OK) << odt.error;
    // `text` holds the bytes of a zip package here, not readable text, and goes back in unchanged
    // as the input. It must not be treated as a null-terminated string.
    Converted back = convert_with(odt.text, unwrapped_options("odt", "gfm"));
    ASSERT_EQ(back.status, VARNE_STATUS_OK) << back.error;
    // Pieces are searched for because the spelling changes on the way: `1. first` returns as `1.
    // first`, the fenced code as an indented block, `[^n]` as `[^1]`, and table cells come back
    // padded. The two code lines form one piece, which also proves that they stay adjacent.
    for (const char* piece : {"Head *one*", "**strong**", "*em*", "~~del~~", "`code`", "[a link](http://x.org)", "[rel](docs/a.md)",
                              "1.  first", "second", "nested", "> quoted", "    code line 1\n    code line 2", "| 1   | 2   |",
                              "[^1]: The note."})
        EXPECT_NE(back.text.find(piece), std::string::npos) << piece << "\n" << back.text;
    // The header's bookmark names the header; a tight list with a nested list stays tight.
    Converted tight = convert_with("# Head *one*\n\n1. first\n2. second\n   - nested\n", unwrapped_options("gfm", "odt"));
    ASSERT_EQ(tight.status, VARNE_STATUS_OK) << tight.error;
    Converted read = convert_with(tight.text, unwrapped_options("odt", "gfm"));
    ASSERT_EQ(read.status, VARNE_STATUS_OK) << read.error;
    // Compared whole, so a blank line between items or a leftover bookmark in the header would
    // fail. The nested item moves from three spaces to four because the marker `1.  ` is four
    // columns wide.
    EXPECT_EQ(read.text, "# Head *one*\n\n1.  first\n2.  second\n    - nested\n");
}

// Markdown through our ODT writer and back: each structure comes back as it went in.
TEST(OdtConvert, RoundTripKeepsTheStructure) {
    struct Case {
        const char* name;
        std::string markdown;
        // The expected text after both conversions. It differs from `markdown` where the writers
        // normalise: `x^2` becomes `x^{2}`, and `> 1. a` becomes `> 1.  a`, with its continuation
        // line indented one space more to match.
        std::string gfm;
    };
    const Case cases[] = {
        {"inline and display math", "math $x^2 - 1$ here\n\n$$y$$\n", "math $x^{2} - 1$ here\n\n$$y$$\n"},
        {"loose lists", "- a\n\n- b\n\n1. c\n\n2. d\n", "- a\n\n- b\n\n1.  c\n\n2.  d\n"},
        {"tight list", "- a\n- b\n", "- a\n- b\n"},
        {"quotation in a list item", "- a\n  > q1\n  >\n  > q2\n- b\n", "- a\n  > q1\n  >\n  > q2\n- b\n"},
        {"lists in a quotation", "> q1\n>\n> - a\n> - b\n>   1. c\n>\n> q2\n\n- d\n",
         "> q1\n>\n> - a\n> - b\n>   1.  c\n>\n> q2\n\n- d\n"},
        {"loose list in a quotation", "> 1. a\n>\n>    more\n>\n> 2. b\n", "> 1.  a\n>\n>     more\n>\n> 2.  b\n"},
        // A picture the writer cannot load keeps its address as a link; inside a link, which
        // holds no other, only its description stays.
        {"unavailable images",
         "See ![a picture](https://e.org/p.png) and ![](pics/none.png), *![em](u.png)*.\n\n"
         "[![Badge](https://b.org/b.svg)](https://ci.org/x)\n",
         "See [a picture](https://e.org/p.png) and [pics/none.png](pics/none.png), [*em*](u.png).\n\n"
         "[Badge](https://ci.org/x)\n"},
        {"list in a quotation in a note", "x[^1]\n\n[^1]: > - a\n", "x[^1]\n\n[^1]:\n    > - a\n"},
    };
    // A failed conversion ends the whole test through ASSERT, since there is no output left to
    // compare, whereas a mere difference in text is recorded and the remaining cases still run.
    for (const Case& c : cases) {
        Converted odt = convert_with(c.markdown, unwrapped_options("gfm", "odt"));
        ASSERT_EQ(odt.status, VARNE_STATUS_OK) << c.name << ": " << odt.error;
        Converted back = convert_with(odt.text, unwrapped_options("odt", "gfm"));
        ASSERT_EQ(back.status, VARNE_STATUS_OK) << c.name << ": " << back.error;
        EXPECT_EQ(back.text, c.gfm) << c.name;
    }
}

}  // namespace
}  // namespace varne
