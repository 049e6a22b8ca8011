// HTML pages of common shapes converted to AsciiDoc through the C interface: layout tables that
// hold headings, lines that open with a styled span and end with a link, index tables whose rows
// hold fewer cells than the table has columns.
#include <gtest/gtest.h>

#include <string>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"

namespace {

TEST(AsciidocPages, SectionsSpansAndShortRowsStayReadable) {
    const char* page =
        "<html><head><title>Page</title></head><body>\n"
        "<table><tr><td><h1>Library</h1><h2>Module</h2></td></tr></table>\n"
        "<h2>Contents</h2>\n"
        "<p><span class=\"dot\">*</span> <a href=\"#a\">Bitmaps</a></p>\n"
        "<table><tr><th>Entry</th><th>Section</th><th>Page</th></tr>\n"
        "<tr><th>A</th></tr>\n"
        "<tr><td>alpha</td><td>one</td><td>1</td></tr></table>\n"
        "</body></html>\n";
    ConvertOptions o{};
    o.from = "html";
    o.to = "asciidoc";
    o.standalone = 1;
    const varne::testing_support::Converted c = varne::testing_support::convert_with(page, o);
    ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    // The cell's sections do not count for the page: its first section is still of level 1.
    EXPECT_NE(c.text.find("a|\n== Library\n\n=== Module\n"), std::string::npos) << c.text;
    EXPECT_NE(c.text.find("\n\n== Contents\n\n"), std::string::npos) << c.text;
    // Not a line of block attributes, which would swallow the paragraph.
    EXPECT_NE(c.text.find("\n[.dot]#++*++# link:#a[Bitmaps]{empty}\n"), std::string::npos) << c.text;
    // The short row is closed, so the next row starts on a row of its own.
    EXPECT_NE(c.text.find("\n|A 2+|\n|alpha |one |1\n"), std::string::npos) << c.text;
}

}  // namespace
