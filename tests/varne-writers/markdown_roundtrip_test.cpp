// Markdown text read, written by the Markdown writer and read again gives the same tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown_roundtrip_support.h"
#include "varne-writers/markdown/markdown_writer.h"

namespace varne {
namespace {

using mdtest::normalized;
using mdtest::read;
using mdtest::shown;

// Checks that Markdown survives being read, written and read again, using tables of named
// snippets. The gfm table goes through `write_markdown` at three widths, and the other table goes
// once through `render_markdown_with_options` with the Markdown extension set. In both, the tree
// from the first reading is the expected value, so what is tested is that writer and reader agree,
// not that the first parse is right. Trees are compared after `normalized`, which makes a moved
// line end equal to a space. The gfm path also demands that writing the second tree gives the same
// text, character for character.
struct RoundTrip {
    // Used only in failure messages, to tell which row broke.
    const char* name;
    // Markdown as a C++ literal, so each backslash the reader should see is doubled: `a\\*b`
    // reaches it as `a\*b`.
    const char* input;
};

// gfm input, written by the `gfm` writer at the given width, read back as gfm.
void expect_gfm_round_trip(const RoundTrip& c, std::uint32_t columns) {
    // A failed read records a test failure inside `read` and yields an empty Document, so the
    // steps below still run; two failed reads would compare equal here, but the test has already
    // failed.
    const Document first = read(c.input, "gfm");
    WriterOptions options;
    // Only the width differs between runs; the wrap mode and the rest keep the `WriterOptions`
    // defaults.
    options.columns = columns;
    const std::string written = write_markdown(first, options).value();
    const Document second = read(written, "gfm");
    // `normalized` takes its argument by value, so both trees keep their soft breaks for the
    // messages and for the second writing. If wrapping turns `a b` into two lines, the second tree
    // has a SoftBreak where the first has a Space, and both compare as Space. The `shown` dumps
    // use the Markdown extension set, not gfm, so their syntax can differ from `written`.
    EXPECT_EQ(normalized(second.blocks), normalized(first.blocks))
        << c.name << " at width " << columns << ":\n" << written << "\n-- read back as --\n" << shown(second.blocks)
        << "\n-- first read --\n" << shown(first.blocks);
    // Writing again changes nothing.
    EXPECT_EQ(write_markdown(second, options).value(), written) << c.name;
}

TEST(MarkdownRoundTrip, GfmDocuments) {
    const std::vector<RoundTrip> cases = {
        {"headings", "# One\n\n## Two *em*\n\n###### Six\n"},
        {"inline markup", "Some *em*, **strong**, ~~gone~~ and [a link](http://x.org \"title\").\n"},
        {"images", "An ![alt *text*](img.png \"t\") here.\n"},
        {"autolinks", "See <https://example.com/a?b=c> and <me@example.com>.\n"},
        {"hard breaks", "one\\\ntwo  \nthree\n"},
        {"escapes", "a\\*b\\* \\_c\\_ \\[d\\] \\<e> 5 \\$ f\\|g \\# h \\\\ i\n"},
        {"literal punctuation", "a_b_c snake_case 2*3 x<y AT&T &amp; \\&copy; C:\\\\ end\\\n"},
        {"block-like words", "\\+ not a list\n\n2\\) not a list\n\n\\# not a heading\n\n\\- nor this\n"},
        {"tight nested list", "- a\n  - b\n  - c\n- d\n"},
        {"loose list", "- a\n\n- b\n"},
        {"item opening with a rule", "- ***\n\n- b\n"},
        {"ordered lists", "3. a\n4. b\n\n<!-- -->\n\n7) c\n8) d\n"},
        {"task list", "- [ ] todo\n- [x] done\n"},
        {"block quote", "> a\n>\n> > b\n> - c\n"},
        {"fenced code", "```python\nprint(1)\n```\n\n~~~\n```\nbare\n~~~\n"},
        {"code after a tight item's text", "- a\n  ```\n  code\n  ```\n- b\n"},
        {"indented code fence inside code", "````c\n  ```\nx\n````\n"},
        {"thematic break", "a\n\n***\n\nb\n"},
        {"html block", "<div class=\"x\">\n<p>hi</p>\n</div>\n\ntext\n"},
        {"footnotes", "Text[^a] more[^b].\n\n[^a]: First.\n\n[^b]: Second.\n\n    With more.\n"},
        {"wrapped words that look like markers",
         "word - word + word 1. word 2) word == word --- word - word + word 1. word 2) word == word --- "
         "word - word + word 1. word 2) word == word --- word\n"},
        {"code opening with a blank line", "```\n\nRe: x\n```\n\n~~~\n  \n  y\n~~~\n"},
        {"code spans", "Use `a` and `` b`c `` and ```d``e```.\n"},
        {"rule after a tight item's text", "- a\n  ***\n- b\n"},
        {"item opening with a rule, tight", "- ***\n- b\n"},
        {"ordered list from 3 in an item", "- a\n\n  3. b\n- c\n"},
        {"empty first item after text", "a\n\n- \n- b\n"},
        {"heading and code in a tight item", "- a\n  # h\n  ```\n  x\n  ```\n  b\n- c\n"},
        {"tight item opening with code", "- a\n- ```c\n  x\n  ```\n- b\n"},
        {"blocks after a nested list", "- a\n  - b\n  ***\n  # h\n  > q\n  3. c\n  ```\n  d\n  ```\n- e\n"},
        {"two lists in an item", "- x\n  - a\n  * b\n  1. c\n  1) d\n- y\n"},
        {"html that opens a block", "word word <div>a</div> word <!-- c --> word <pre>p</pre> word <?pi?> end\n"},
        {"bare code opening an ordered item", "1. ```\n   x\n   ```\n"},
        {"a tag alone on the first line", "<a href=\"http://example.com/long\"> text</a> more words\n"},
        {"math", "Inline $x^2$ and $a`b$, display $$y$$ mid-line, $x$5 and $6.\n"},
        {"display math over lines", "a $$x\n    - y\n    = z$$ b\n\n> $\\frac{1}{2}\n>     + 1$ c\n"},
        {"adjacent emphases", "_a_*b* and __a__**b** and x*a*_b_. _a_*b*c\n"},
        {"tildes", "a ~ b and a\\~b\\~ c and ~~gone~~\n"},
        {"line ends and tabs as references", "a&#10;b&#13;c &#9;d e&#9;f&#9;\n"},
        {"address that is no autolink", "[x@y.z?subject=hi](mailto:x@y.z?subject=hi) and <x@y.z>\n"},
        {"nested emphasis", "*_a_* and __**b**__ and **_c d_** and _***e***_ and *x _y_ z* and *_*f*_*\n"},
        {"colon or parenthesis after a note", "Some words [^1]: more [^1](x)\n\n[^1]: n\n"},
        {"control characters", "&#1;*a*&#127; *&*&#2; _._&#x1f;\n"},
        {"empty code blocks", "```\n```\n\n- a\n  ```\n  ```\n- b\n\n> ~~~\n> ~~~\n"},
        {"emphasis beside punctuation and letters",
         "***2*x* and _a*b*_ and ***p***b and _s_**#** and &AElig;*~* and _>_&AElig; and *&nbsp;*\n"},
    };
    // The checks are EXPECT, not ASSERT, so one broken row doesn't hide the others.
    for (const RoundTrip& c : cases) {
        // Each width puts the line breaks elsewhere, which matters when a word could pass for a
        // block marker at the start of a line. In the "wrapped words" row, `word - word + word`
        // takes 18 columns and adding ` 1.` makes 21, so plain filling to 20 would start the next
        // line with `1. word`, which reads as a list item.
        for (std::uint32_t columns : {72u, 20u, 8u}) expect_gfm_round_trip(c, columns);
    }
}

TEST(MarkdownRoundTrip, MarkdownDialectWithTheMarkdownSet) {
    // Some rows pair a literal character with the markup that yields something else. Under smart,
    // `\-\-` stays two hyphens while `--` becomes a dash, so text holding plain hyphens has to be
    // written escaped or it comes back changed.
    const std::vector<RoundTrip> cases = {
        {"attributes", "# Head {#h .c}\n\n[link](u){#i .k key=\"v\\\\\"}\n\n![img](p.png){width=\"10\"}\n"},
        {"spans and divs", "[span]{.c}\n\n::: note\nInside.\n:::\n"},
        {"definition list", "Term\n:   one\n\nTerm two\n\n:   para\n\n    more\n"},
        {"fancy lists", "(a) x\n(b) y\n\ntext\n\niv. z\nv. w\n"},
        {"super and sub", "H~2~O and x^2^.\n"},
        {"line block", "| a\n|   b\n"},
        {"citations", "[see @doe, p. 3; -@roe] and @poe says.\n"},
        {"smart", "\"Quoted\" -- 'single' --- done...\n"},
        {"ASCII quotes, hyphens and dots under smart", "\\' \\\" a\\-\\-b \\.\\.\\. x\\-\u2014\n\n\u2014\n\n--\n"},
        {"math", "Inline $x^2$ and display $$y$$, not $5 and $6.\n"},
        {"adjacent emphases", "_a_*b* and __a__**b** and x*a*_b_.\n"},
        {"tildes and line ends", "a\\~b and H~2~O and a&#10;b&#9;\n"},
        {"display math over lines", "a $$x\n    - y$$ b\n"},
        {"raw", "`\\x`{=latex} and\n\n```{=html}\n<b>\n```\n"},
        {"code spans empty or before raw HTML", "` ` and `a`<b> and ``x``<i>\n"},
        {"nested emphasis", "*_a_* and __**b**__ and *__c__* and **_d_**\n"},
        {"emphasis beside punctuation and letters",
         "_a*b*_ and ***p***b and _s_**#** and &AElig;*~* and _>_&AElig; and *&nbsp;*\n"},
    };
    for (const RoundTrip& c : cases) {
        // A format name starting with "markdown" also makes `read` set `markdown_family`, which
        // stays false for the gfm rows.
        const Document first = read(c.input, "markdown");
        WriterOptions options;
        // The extension set has to suit the one `read` uses for "markdown": syntax written for an
        // extension the reader has off would come back as ordinary text. Only the blocks are
        // passed, so nothing else in the Document is covered.
        const std::string written = render_markdown_with_options(first.blocks, options, kMarkdownDefaultExtensions, false);
        const Document second = read(written, "markdown");
        // `shown` uses the same renderer and extension set but without wrapping, so the dump of
        // the second tree can be held against `written` directly.
        EXPECT_EQ(normalized(second.blocks), normalized(first.blocks))
            << c.name << ":\n" << written << "\n-- read back as --\n" << shown(second.blocks);
    }
}

}  // namespace
}  // namespace varne
