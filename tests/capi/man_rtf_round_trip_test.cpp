// Markdown written as a man page or as RTF and read back by our own reader of that format comes
// back as the same document wherever the format can hold it. Each case goes gfm -> FORMAT -> gfm
// (the page written standalone, as it is read from a file) and must give what gfm -> gfm gives
// for its expected Markdown: the input itself, or the input in the form the format keeps (lists
// lose their tightness, a table column its default alignment, a link in a table cell keeps its
// address as text).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"

namespace {

using varne::testing_support::converted;

struct Case {
    const char* name;
    std::string_view markdown;
    std::string_view expected;  // empty: the input itself
};

void expect_round_trips(const char* format, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(format) + ": " + c.name);
        const std::string written = converted(c.markdown, "gfm", format, true);
        const std::string back = converted(written, format, "gfm", false);
        const std::string expected = converted(c.expected.empty() ? c.markdown : c.expected, "gfm", "gfm", false);
        EXPECT_EQ(back, expected) << written;
    }
}

TEST(RoundTrip, Man) {
    expect_round_trips(
        "man",
        {
            {"code block", "Text.\n\n```\ncode here\n```\n", ""},
            {"punctuation after a link", "See the [site](https://e.com/).\n", ""},
            {"code and strong in items", "- `-Dx=` **bold `code` *it* here**\n- b\n",
             "- `-Dx=` **bold `code` *it* here**\n\n- b\n"},
            {"code and strong in a heading", "## Use `x` and **y**\n", ""},
            {"fonts around links, adjacent code spans", "*[Corepack](https://c.org)* is **[`a`](https://a.org)** `b` `c`.\n",
             ""},
            {"a font run over several lines",
             "**This is only provided for compatibility with legacy web platform APIs and should never be used "
             "in new code, because they use `strings` for binary data.**\n",
             ""},
            // Code keeps the ellipsis; running text writes it as three full stops.
            {"ellipsis in code", "Use `try…catch` here…\n", "Use `try…catch` here...\n"},
            {"ten ordered items", "1. a\n2. b\n3. c\n4. d\n5. e\n6. f\n7. g\n8. h\n9. i\n10. j\n",
             "1. a\n\n2. b\n\n3. c\n\n4. d\n\n5. e\n\n6. f\n\n7. g\n\n8. h\n\n9. i\n\n10. j\n"},
            {"line break in an item", "- a  \n  b\n- c\n", "- a  \n  b\n\n- c\n"},
            {"text after code in an item", "1. Disable by:\n   ```\n   echo 0\n   ```\n   See more.\n",
             "1. Disable by:\n\n   ```\n   echo 0\n   ```\n\n   See more.\n"},
            {"code opening an item", "- ```\n  x\n  ```\n- b\n", "- ```\n  x\n  ```\n\n- b\n"},
            {"quote after a list", "- item\n\n> quoted\n", ""},
            {"link in a table cell and a heading", "## Get [it](https://h.org)\n\n| A |\n|---|\n| [Yarn](https://y.com) |\n",
             "## Get it <https://h.org>\n\n| A |\n|:--|\n| Yarn <https://y.com> |\n"},
            {"address links", "Mail <me@x.org> or see <https://auto.org>.\n", ""},
        });
}

TEST(RoundTrip, Rtf) {
    expect_round_trips(
        "rtf",
        {
            {"block quote", "> quoted\n\nafter\n", ""},
            {"nested quotes", "> a\n>\n> > b\n>\n> c\n", ""},
            {"two quotes in a row", "> a\n\n<!-- apart -->\n\n> b\n", "> a\n\n> b\n"},
            {"list in a quote", "> q\n>\n> - a\n>   - b\n>\n> c\n", "> q\n>\n> - a\n>\n>   - b\n>\n> c\n"},
            {"quote in an item", "- a\n\n  > q\n\n  b\n", ""},
            {"quote after a nested list", "- a\n  - b\n\n> q\n", "- a\n\n  - b\n\n> q\n"},
            {"quote after a nested list in an item", "- a\n  - b\n    - c\n\n  > q\n",
             "- a\n\n  - b\n\n    - c\n\n  > q\n"},
            // Indented as the nested item's text and as its quote: the styled empty paragraph
            // before it tells them apart.
            {"quote two deep after a nested list", "- a\n  - b\n\n> > q\n", "- a\n\n  - b\n\n> > q\n"},
            {"quote after an item's text that follows its nested list", "- a\n  - b\n    - c\n\n  more\n\n  > > q\n",
             "- a\n\n  - b\n\n    - c\n\n  more\n\n  > > q\n"},
            {"inline code alone in items", "- `-Dx=`\n- `-Dy=`\n", "- `-Dx=`\n\n- `-Dy=`\n"},
            {"inline code and a code line", "`alone`\n\n```\none line\n```\n", ""},
            {"formats inside a link", "[a **b** c](https://x.org)\n", ""},
            {"bold inside italic", "*Note: version **1.4.0** was tagged.*\n", ""},
        });
}

}  // namespace
