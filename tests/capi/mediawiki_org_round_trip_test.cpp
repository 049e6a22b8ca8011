// Markdown written as MediaWiki or Org and read back by our reader of that format is the
// document it was: for each small document of a table, gfm -> format -> gfm gives the Markdown
// that gfm -> gfm gives, or, where the format holds something in another form (a remote picture
// in a wiki, say), the Markdown named in the table.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"

namespace {

std::string convert(std::string_view input, const char* from, const char* to) {
    const varne::testing_support::Converted c = varne::testing_support::convert(input, from, to);
    EXPECT_EQ(c.status, VARNE_STATUS_OK) << from << " -> " << to << ": " << c.error;
    return c.text;
}

// Markdown as the gfm writer writes what it reads. The zero-width space is Org's escape: it keeps
// text from reading as markup and stays in the text, unseen; it is left out of the comparison
// (taken from the Markdown, which is then read and written again).
std::string normalized(std::string markdown) {
    for (std::size_t at = markdown.find("\u200B"); at != std::string::npos; at = markdown.find("\u200B", at)) {
        markdown.erase(at, 3);
    }
    return convert(markdown, "gfm", "gfm");
}

struct Case {
    const char* name;
    const char* markdown;
    const char* expected = nullptr;  // null: what gfm -> gfm gives
};

void check_round_trips(const char* format, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        const std::string written = convert(c.markdown, "gfm", format);
        const std::string back = normalized(convert(written, format, "gfm"));
        const std::string expected = normalized(c.expected != nullptr ? c.expected : c.markdown);
        EXPECT_EQ(back, expected) << c.name << "\n" << format << ":\n" << written;
    }
}

TEST(MediawikiOrgRoundTrip, Mediawiki) {
    check_round_trips("mediawiki", {
        {"nowiki in code", "Use `new WASI([options])` and `a&b` or `''x''` now.\n"},
        {"entities in a code block", "```\nsay \"hi\" & <b>\n```\n"},
        {"code block in a language the wiki does not highlight", "``` mjs\nx => y\n```\n"},
        {"display math", "$$x^2$$\n"},
        {"heading identifiers stay out of the text", "# Head\n\ntext\n\n## Two words\n"},
        // A picture the wiki holds no file for keeps its description and its address.
        {"remote picture", "![alt text](https://example.com/a.png)\n", "alt text (https://example.com/a.png)\n"},
        {"links to pages and places", "[FAQ](FAQ.md) and [sec](#usage) and [b](tty.md#x-y)\n",
         "[FAQ](FAQ.md \"FAQ\") and [sec](#usage \"sec\") and [b](tty.md#x-y \"b\")\n"},
        {"brackets in link text", "[`[[Prototype]]`](https://x.org/p) and [`f(a[, b])`](#f)\n",
         "[`[[Prototype]]`](https://x.org/p) and [`f(a[, b])`](#f \"f(a[, b])\")\n"},
        {"a page name holding a colon", "[x](pypug:tut/inst)\n", "[x](pypug:tut/inst \"x\")\n"},
        {"words that read as addresses", "test about:blank and file:linenumber now\n"},
        {"heading holding code with brackets", "## `os.getPriority([pid])`\n\nSee [home](https://x.org/h).\n"},
    });
}

TEST(MediawikiOrgRoundTrip, Org) {
    check_round_trips("org", {
        {"code beside text", "Set `NODE_REPL_HISTORY=''` and `null`/`undefined` ok\n"},
        {"slashes around words", "from the ASoC /ALSA SoC/ tree\n"},
        {"markers in text", "a *b and c* d, +1 or _x_ and x=1 =y= ~z~\n"},
        {"emphasis in emphasis", "*a **b** c* and *x /y/ z*\n"},
        {"scripts, dashes and backslashes in text", "trace_gc and a^b, --prof... and C:\\Users\\foo\n"},
        {"lists with a close paren or a start", "1) a\n2) b\n\n<!-- -->\n\n3. c\n4. d\n"},
        {"a loose list in a tight one", "- a\n  - b\n\n  - c\n- d\n"},
        {"a tight item with code", "1. x\n   ``` sh\n   code\n   ```\n   more\n2. y\n"},
        {"text like a check box", "- \\[ \\] text\n- [ ] 1\\. **Step**\n"},
        {"a link whose text is code", "[`a.txt`](a.txt) and [`b`](https://x.org/b)\n"},
        {"a link in brackets", "\\[[`5e52`](https://x.org/c)] - x\n"},
        {"code with brackets in a link", "[`[[Prototype]]`](https://x.org/p) [`f(a[, b[, c]])`](https://x.org/f)\n"},
        {"brackets and backslashes in an address", "[a](http://x.org/\\[1\\]) [b](https://x.org/a\\\\b)\n"},
        // The picture stands for the link's text: its description has no place beside it.
        {"picture in a link", "[![Build](https://x.org/b.svg)](https://ci.org/p)\n",
         "[![](https://x.org/b.svg)](https://ci.org/p)\n"},
        {"table with an empty row", "| a | b |\n|---|---|\n| 1 | 2 |\n|   |   |\n"},
    });
}

}  // namespace
