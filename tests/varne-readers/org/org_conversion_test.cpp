// Org through the C interface: the main paths into gfm and html, the copied-note error, and the
// large hostile inputs, which must finish with their content kept.
#include <gtest/gtest.h>

#include <string>

#include "tests/capi/convert_support.h"

namespace varne {
namespace {

using testing_support::convert;
using testing_support::Converted;

// Converts Org text to gfm or html through the convert helper, which gives back a status, the
// output and an error text. Short samples look for chosen pieces of the output, not the whole of
// it, so a change of layout elsewhere does not fail them. The rest feeds in heavily repeated,
// nested or unclosed markup and expects either the note budget's error or a normal finish with the
// text still there.
TEST(OrgConversion, ReadsADocumentIntoGfm) {
    const Converted c = convert(
        "#+TITLE: T\n* TODO Head :x:\nSome /text/ and a [[https://x.org][link]][fn:1].\n\n"
        "- a\n- b\n\n| h |\n|---|\n| 1 |\n\n#+begin_src c\nint x;\n#+end_src\n\n[fn:1] The note.\n",
        "org", "gfm");
    ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    for (const char* piece : {"TODO</span> Head", "Some *text* and a [link](https://x.org)[^1].", "- a\n- b",
                              "| h ", "``` c\nint x;\n", "[^1]: The note."}) {
        EXPECT_NE(c.text.find(piece), std::string::npos) << piece << "\n" << c.text;
    }
}

TEST(OrgConversion, ReadsIntoHtml) {
    const Converted c = convert("* Intro\n*bold* <<t>>\\alpha $x$\n", "org", "html");
    ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    EXPECT_NE(c.text.find("<h1 id=\"intro\">Intro</h1>"), std::string::npos) << c.text;
    EXPECT_NE(c.text.find("<strong>bold</strong>"), std::string::npos) << c.text;
    // The target turns into an empty span with its name as id, and \alpha into the Greek letter,
    // whose UTF-8 bytes are CE B1.
    EXPECT_NE(c.text.find("<span id=\"t\"></span>\xCE\xB1"), std::string::npos) << c.text;
}

TEST(OrgConversion, CopiedNotesPastTheBudgetFailTheRead) {
    // A note of about 200 nodes referred to 100,000 times would insert 20 million nodes.
    std::string input = "x";
    for (int i = 0; i < 100'000; ++i) input += " [fn:1]";
    input += "\n\n\n[fn:1]";
    // Each word comes with a space, so 100 rounds give about 200 nodes; the limit of 10,000,000
    // then allows about 50,000 copies, half the references above.
    for (int i = 0; i < 100; ++i) input += " word";
    input += '\n';
    const Converted c = convert(input, "org", "gfm");
    EXPECT_EQ(c.status, VARNE_STATUS_READ_ERROR);
    EXPECT_EQ(c.error, "container error: copied notes would insert more than 10000000 nodes into the document");

    // Within the budget the same shape converts.
    std::string small = "x";
    for (int i = 0; i < 1'000; ++i) small += " [fn:1]";
    small += "\n\n\n[fn:1] short\n";
    EXPECT_EQ(convert(small, "org", "gfm").status, VARNE_STATUS_OK);
}

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(OrgConversion, HostileShapesFinishWithTheirContent) {
    struct Shape {
        const char* name;
        std::string input;
        const char* kept;  // a piece of text the output still holds
        const char* to = "gfm";
    };
    // Unclosed stars come out as literal stars, escaped for gfm, which is why the first case looks
    // for a backslash before the star.
    const Shape shapes[] = {
        {"unclosed stars", repeat("*a ", 100'000), "\\*a"},
        {"nested quote blocks", repeat("#+begin_quote\n", 50'000) + "deep\n" + repeat("#+end_quote\n", 50'000),
         "deep", "html"},
        {"list nested on one line", repeat("- ", 100'000) + "leaf\n", "leaf"},
        {"nested emphasis", repeat("*/", 50'000) + "x" + repeat("/*", 50'000), "x"},
        {"unmatched brackets", repeat("[fn:x [[a ", 50'000), "a"},
        {"nested drawers", repeat(":D:\n", 50'000) + "inside\n", "inside"},
    };
    for (const Shape& s : shapes) {
        // The trace gives the shape's name when a check fails, since the inputs are too long to
        // print.
        SCOPED_TRACE(s.name);
        const Converted c = convert(s.input, "org", s.to);
        ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
        EXPECT_NE(c.text.find(s.kept), std::string::npos);
    }
}

}  // namespace
}  // namespace varne
