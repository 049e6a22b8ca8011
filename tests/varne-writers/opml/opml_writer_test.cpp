// The OPML writer: the outline tree, heading HTML, note Markdown and attribute escaping.
#include <gtest/gtest.h>

#include <string>

#include "tests/capi/convert_support.h"
#include "tests/varne-writers/markdown_test_support.h"
#include "varne-writers/opml/opml_writer.h"

namespace varne {
namespace {

using namespace mdtest;

// Wraps the blocks in a document without metadata and writes it with default options, so the
// expected strings hold outline elements alone, with no document shell around them.
std::string opml(const Blocks& blocks) {
    Document doc;
    doc.blocks = blocks;
    return write_opml(doc, WriterOptions{}).value();
}

TEST(OpmlWriter, Outline) {
    struct Case {
        const char* name;
        Blocks blocks;
        std::string expected;
    };
    // Depth follows the open headers, not the level numbers: a level 3 directly under a level 1
    // nests one step with no filler for level 2, and a later level 2 closes it and becomes its
    // sibling.
    const Case cases[] = {
        {"header with note and sub-header",
         {header(1, words("A")), para("para"), header(2, words("B"))},
         "<outline text=\"A\" _note=\"para\">\n  <outline text=\"B\">\n  </outline>\n</outline>"},
        {"levels 1, 3, 2 nest as siblings under 1",
         {header(1, words("a")), header(3, words("b")), header(2, words("c"))},
         "<outline text=\"a\">\n  <outline text=\"b\">\n  </outline>\n  <outline text=\"c\">\n  </outline>\n"
         "</outline>"},
        {"levels 2, 1 are two top-level elements",
         {header(2, words("a")), header(1, words("b"))},
         "<outline text=\"a\">\n</outline>\n<outline text=\"b\">\n</outline>"},
        {"two paragraphs give a blank line", {header(1, words("h")), para("x"), para("y")},
         "<outline text=\"h\" _note=\"x&#10;&#10;y\">\n</outline>"},
        {"heading HTML escaped",
         {header(1, {Inline::Emphasis{words("e")}, text("&")})},
         "<outline text=\"&lt;em&gt;e&lt;/em&gt;&amp;amp;\">\n</outline>"},
        {"blocks before the first header keep an outline of their own",
         {para("intro"), header(1, words("h"))},
         "<outline text=\"\" _note=\"intro\">\n</outline>\n<outline text=\"h\">\n</outline>"},
        {"blocks before a first header of level 2 hold the sections of that level",
         {para("intro"), header(2, words("a")), header(3, words("b")), header(2, words("c")), header(1, words("d"))},
         "<outline text=\"\" _note=\"intro\">\n  <outline text=\"a\">\n    <outline text=\"b\">\n    </outline>\n"
         "  </outline>\n  <outline text=\"c\">\n  </outline>\n</outline>\n<outline text=\"d\">\n</outline>"},
        {"no blocks", {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(opml(c.blocks), c.expected) << c.name;
}

TEST(OpmlWriter, AttributeEscapes) {
    // The literal is split before the last letter because a hex escape takes every hex digit after
    // it, so "\x0bb" would be one character. XML 1.0 has no form for the two control characters,
    // so they are dropped; tab and line ends become references because a parser turns literal ones
    // in an attribute into spaces.
    EXPECT_EQ(escape_opml_attribute("a\"&<>\n\t\r\x01\x0b" "b"), "a&quot;&amp;&lt;&gt;&#10;&#9;&#13;b");
    // A tab in a code block survives in the note.
    EXPECT_NE(opml({header(1, words("h")), code("a\tb")}).find("a&#9;b"), std::string::npos);
}

TEST(OpmlWriter, StandaloneIsWellFormedWithEscapedTitle) {
    ConvertOptions options{};
    options.from = "markdown";
    options.to = "opml";
    options.standalone = 1;
    // The Markdown reader takes <B> in the title as raw HTML, so the title is written back as
    // Markdown with a raw attribute and escaped for XML after that.
    const auto c = testing_support::convert_with("---\ntitle: A & <B>\n---\n\n# H\n\nx\n", options);
    ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    EXPECT_NE(c.text.find("<title>A &amp; `&lt;B&gt;`{=html}</title>"), std::string::npos) << c.text;
    EXPECT_NE(c.text.find("<outline text=\"H\" _note=\"x\">"), std::string::npos) << c.text;
}

}  // namespace
}  // namespace varne
