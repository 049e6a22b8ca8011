// The block phase of the Markdown-family reader, checked through a dump of its records: each
// case is an input in one format (its default input extensions) and the block structure expected.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/varne-readers/block_dump.h"
#include "varne-readers/markdown/block_parser.h"
#include "varne/format_spec.h"

namespace varne {
namespace {

struct Case {
    const char* format;
    const char* input;
    const char* expected;
};

// `format` is an input format specification: a name, perhaps with "+ext" and "-ext".
std::string parse_dump(std::string_view format, std::string_view input) {
    Result<FormatSpec> spec = parse_input_format_spec(format);
    if (!spec.ok()) return "bad format";
    ReaderOptions options;
    options.extensions = spec->extensions;
    options.markdown_family = spec->name.starts_with("markdown");
    const NormalizedText prepared = prepare_markdown_input(input);
    return testing::dump_result(parse_markdown_blocks(prepared.view(), options, options.markdown_family));
}

void check_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.format + "] " + c.input);
        EXPECT_EQ(parse_dump(c.format, c.input), c.expected);
    }
}

TEST(BlockParser, EmptyTextAndFinalLineFeed) {
    EXPECT_EQ(parse_dump("markdown", ""), "");
    EXPECT_EQ(parse_dump("commonmark", "a\nb"), parse_dump("commonmark", "a\nb\n"));
}

// The CommonMark dialect was compared with an independent implementation over the whole
// CommonMark example suite; these cases keep its main paths and the places where the dialect
// deliberately differs.
TEST(BlockParser, CommonMarkContainersAndLeaves) {
    check_cases({
        {"commonmark", "> a\nb", "Quote\n  Para \"a\\nb\"\n"},
        {"commonmark", "> a\n\nb", "Quote\n  Para \"a\"\nPara \"b\"\n"},
        {"commonmark", "a\nb\n---", "H2 \"a\\nb\"\n"},
        {"commonmark", "para\n***", "Para \"para\"\nHR\n"},
        {"commonmark", "####### x", "Para \"####### x\"\n"},
        {"commonmark", "# a#", "H1 \"a#\"\n"},
        {"commonmark", "## ##", "H2 \"\"\n"},
        {"commonmark", "# #a", "H1 \"#a\"\n"},
        {"commonmark", "#a", "Para \"#a\"\n"},
        {"commonmark", "```js\ncode\n```", "Code {.js} \"code\"\n"},
        // A fence left open at the end reads as the same code as a closed one.
        {"commonmark", "```\ncode\n", "Code \"code\"\n"},
        {"commonmark", "```a`b\nx", "Para \"```a`b\\nx\"\n"},
        {"commonmark", "    a\n\n    b\n\n\n", "Code \"a\\n\\nb\"\n"},
        {"commonmark", "<div>\na\n\nb", "Html \"<div>\\na\\n\"\nPara \"b\"\n"},
        {"commonmark", "<span>\nx", "Html \"<span>\\nx\\n\"\n"},
        {"commonmark", "para\n<span>\nx", "Para \"para\\n<span>\\nx\"\n"},
        {"commonmark", "<!-- c -->\nx", "Html \"<!-- c -->\\n\"\nPara \"x\"\n"},
        {"commonmark", "<SCRIPT>\nx\n</SCRIPT>\ny", "Html \"<SCRIPT>\\nx\\n</SCRIPT>\\n\"\nPara \"y\"\n"},
        // A paragraph of definitions only takes no underline; the line is read anew.
        {"commonmark", "[a]: /u\n===", "Para \"===\"\nLink \"a\" -> \"/u\"\n"},
        {"commonmark", "[x]: /u\n---", "HR\nLink \"x\" -> \"/u\"\n"},
        // Tabs are expanded before parsing, so code keeps spaces where the source had tabs.
        {"commonmark", "\tfoo\tbaz", "Code \"foo baz\"\n"},
    });
}

// Code is data: every line of a fenced block stays, blank ones at its end included, whether a fence
// closes it or the text (or its container) ends. The text has no line feed after its last line.
TEST(BlockParser, FencedCodeKeepsEveryLine) {
    for (const char* format : {"commonmark", "markdown"}) {
        check_cases({
            {format, "```\nb\n\n\n```", "Code \"b\\n\\n\"\n"},
            {format, "- a\n- ```\n  b\n\n\n  ```\n- c",
             "Bullets\n  Item\n    Plain \"a\"\n  Item\n    Code \"b\\n\\n\"\n  Item\n    Plain \"c\"\n"},
            {format, "> ```\n> b\n>\n>\n> ```", "Quote\n  Code \"b\\n\\n\"\n"},
        });
    }
    check_cases({
        {"commonmark", "```\n\n\n", "Code \"\\n\"\n"},
        {"commonmark", "~~~\n\n  \n\n", "Code \"\\n  \\n\"\n"},
        {"commonmark", "- ```\n  b\n\n\n", "Bullets\n  Item\n    Code \"b\\n\\n\"\n"},
        {"commonmark", "> ```\n> b\n>\n>\n", "Quote\n  Code \"b\\n\\n\"\n"},
    });
}

// Paragraphs and headings lose the spaces, tabs and line ends around them; a no-break space is
// text and stays, alone or at either edge.
TEST(BlockParser, OnlyAsciiSpaceIsTrimmedFromParagraphs) {
    for (const char* format : {"commonmark", "gfm", "markdown"}) {
        check_cases({
            {format, "\u00A0a\u00A0 \n", "Para \"\u00A0a\u00A0\"\n"},
            {format, "\u00A0", "Para \"\u00A0\"\n"},
            // Alone behind a marker it is the item's text, not a blank rest of the line.
            {format, "- \u00A0", "Bullets\n  Item\n    Plain \"\u00A0\"\n"},
            {format, "> \u00A0", "Quote\n  Para \"\u00A0\"\n"},
            {format, "# \u00A0a\u00A0", "H1 \"\u00A0a\u00A0\"\n"},
            {format, "\u00A0a\u00A0\n===", "H1 \"\u00A0a\u00A0\"\n"},
            {format, "a\f\t", "Para \"a\"\n"},
        });
    }
}

// A continuation line loses all its indentation (less than four columns is taken by the block
// starts already); the extended dialect keeps four columns and more.
TEST(BlockParser, ContinuationLinesLoseTheirIndentation) {
    check_cases({
        {"commonmark", "a\n  b", "Para \"a\\nb\"\n"},
        {"commonmark", "a\n      b\n\tc", "Para \"a\\nb\\nc\"\n"},
        {"gfm", "> a\n>      b", "Quote\n  Para \"a\\nb\"\n"},
        {"markdown", "a\n      b", "Para \"a\\n      b\"\n"},
    });
}

TEST(BlockParser, CommonMarkLists) {
    check_cases({
        {"commonmark", "- a\n- b", "Bullets\n  Item\n    Plain \"a\"\n  Item\n    Plain \"b\"\n"},
        {"commonmark", "- a\n\n- b", "Bullets\n  Item\n    Para \"a\"\n  Item\n    Para \"b\"\n"},
        {"commonmark", "- a\n- b\n\n", "Bullets\n  Item\n    Plain \"a\"\n  Item\n    Plain \"b\"\n"},
        {"commonmark", "- a\n\n  b", "Bullets\n  Item\n    Para \"a\"\n    Para \"b\"\n"},
        {"commonmark", "- a\n  - b\n\n- c",
         "Bullets\n  Item\n    Para \"a\"\n    Bullets\n      Item\n        Plain \"b\"\n  Item\n    Para "
         "\"c\"\n"},
        {"commonmark", "- - -", "HR\n"},
        {"commonmark", "1234567890. a", "Para \"1234567890. a\"\n"},
        {"commonmark", "123456789. a", "Ordered 123456789 Decimal Period\n  Item\n    Plain \"a\"\n"},
        {"commonmark", "para\n2. x", "Para \"para\\n2. x\"\n"},
        {"commonmark", "para\n1. x", "Para \"para\"\nOrdered 1 Decimal Period\n  Item\n    Plain \"x\"\n"},
        {"commonmark", "3) a", "Ordered 3 Decimal CloseParen\n  Item\n    Plain \"a\"\n"},
        {"commonmark", "1. a\n2) b",
         "Ordered 1 Decimal Period\n  Item\n    Plain \"a\"\nOrdered 2 Decimal CloseParen\n  Item\n    Plain "
         "\"b\"\n"},
        {"commonmark", "- a\n+ b", "Bullets\n  Item\n    Plain \"a\"\nBullets\n  Item\n    Plain \"b\"\n"},
        {"commonmark", "-     code", "Bullets\n  Item\n    Code \"code\"\n"},
    });
}

TEST(BlockParser, ExtendedDialectParagraphInterruptions) {
    check_cases({
        {"markdown", "a\nb\n---", "Para \"a\\nb\\n---\"\n"},
        {"markdown", "[a]: /u\n===", "Para \"===\"\nLink \"a\" -> \"/u\"\n"},
        {"markdown", "para\n***", "Para \"para\\n***\"\n"},
        {"markdown", "para\n~~~\nfn\n~~~", "Para \"para\\n~~~\\nfn\\n~~~\"\n"},
        {"markdown", "para\n| text", "Para \"para\\n| text\"\n"},
        {"markdown_strict", "para\n<div>x</div> after", "Para \"para\\n<div>x</div> after\"\n"},
        {"markdown_mmd", "para\n<div>x</div> after",
         "Plain \"para\"\nHtml \"<div>x</div>\"\nPara \"after\"\n"},
        // With lists_without_preceding_blankline, example and definition markers split a
        // paragraph; a number with a parenthesis does not.
        {"markdown_github", "para\n(@) ex", "Para \"para\"\nPara \"(@) ex\"\n"},
        {"markdown_github", "para\n: def", "Para \"para\"\nPara \": def\"\n"},
        {"markdown_github", "para\n1) x", "Para \"para\\n1) x\"\n"},
        // A letter marker splits it too, though most lines that begin with a letter start nothing.
        {"markdown_github", "para\nb. x", "Para \"para\"\nPara \"b. x\"\n"},
    });
}

TEST(BlockParser, ExtendedDialectHeadingsFencesAndDivs) {
    check_cases({
        {"markdown", "####### x", "H7 \"x\"\n"},
        {"markdown", "# a#", "H1 \"a#\"\n"},
        {"markdown_strict", "# a#", "H1 \"a\"\n"},
        {"markdown_strict", "#a", "H1 \"a\"\n"},
        {"markdown", " # a", "Para \"# a\"\n"},
        {"markdown", "```rust\nfn\n```", "Code {.rust} \"fn\"\n"},
        {"markdown", "```rust\nfn", "Para \"```rust\\nfn\"\n"},
        {"markdown", "```python extra words\nx\n```", "Code {.python} \"x\"\n"},
        {"markdown_strict", "```rust\nfn\n```", "Para \"```rust\\nfn\\n```\"\n"},
        {"markdown_github", "```rust x\nfn\n```", "Para \"```rust x\\nfn\\n```\"\n"},
        {"markdown_github", "~~~\nfn\n~~~", "Code \"fn\"\n"},
        {"markdown", "```a`b\nx\n```", "Para \"```a`b\\nx\\n```\"\n"},
        {"markdown", "```{=html}\n<b>\n```", "Raw html \"<b>\"\n"},
        {"markdown", "```{#id .c k=v}\nx\n```", "Code {#id .c k=\"v\"} \"x\"\n"},
        {"markdown", "```{.a #i #j}\nx\n```", "Code {#j .a} \"x\"\n"},
        // A refused fence keeps its closing line out of the block starts.
        {"markdown", "```\nnot closed\n\n> q", "Para \"```\\nnot closed\"\nQuote\n  Para \"q\"\n"},
        {"markdown", "> ```a\n> b\n> ```\nc", "Quote\n  Code {.a} \"b\"\nPara \"c\"\n"},
        {"markdown", "::: warn\nx\n:::", "Div {.warn}\n  Para \"x\"\n"},
        {"markdown", "::: {#i .c}\nx\n:::", "Div {#i .c}\n  Para \"x\"\n"},
        {"markdown", "::: {#i} more\nx", "Para \"::: {#i} more\\nx\"\n"},
        {"markdown", "::: two words\nx", "Para \"::: two words\\nx\"\n"},
        {"markdown", ":::::{#x}\ntext\n:::\n    :::::\n::::::\nafter",
         "Div {#x}\n  Para \"text\\n:::\\n    :::::\"\nPara \"after\"\n"},
        {"markdown", "\\begin{align*}\nx\n\\end{align*}",
         "Para \"\\\\begin{align*}\\nx\\n\\\\end{align*}\"\n"},
        {"markdown", "\\begin {tikzpicture}\ndraw\n\\end{tikzpicture} after",
         "Raw tex \"\\\\begin {tikzpicture}\\ndraw\\n\\\\end{tikzpicture}\"\nPara \"after\"\n"},
        {"markdown", "\\begin{a}\\begin{a}x\\end{a}\n\\end{a}",
         "Raw tex \"\\\\begin{a}\\\\begin{a}x\\\\end{a}\\n\\\\end{a}\"\n"},
        {"markdown", "\\begin{x}\nno end", "Para \"\\\\begin{x}\\nno end\"\n"},
    });
}

TEST(BlockParser, ExtendedDialectListMarkers) {
    check_cases({
        {"markdown", "A. one", "Para \"A. one\"\n"},
        {"markdown", "A.  one", "Ordered 1 UpperAlpha Period\n  Item\n    Plain \"one\"\n"},
        {"markdown", "A) one", "Ordered 1 UpperAlpha CloseParen\n  Item\n    Plain \"one\"\n"},
        {"markdown", "a. x\ni. y",
         "Ordered 1 LowerAlpha Period\n  Item\n    Plain \"x\"\n  Item\n    Plain \"y\"\n"},
        {"markdown", "i. x\nii. y",
         "Ordered 1 LowerRoman Period\n  Item\n    Plain \"x\"\n  Item\n    Plain \"y\"\n"},
        {"markdown", "i. x\nv. y",
         "Ordered 1 LowerRoman Period\n  Item\n    Plain \"x\"\n  Item\n    Plain \"y\"\n"},
        {"markdown", "i. x\nb. y",
         "Ordered 1 LowerRoman Period\n  Item\n    Plain \"x\"\nOrdered 2 LowerAlpha Period\n  Item\n    "
         "Plain \"y\"\n"},
        {"markdown", "1. x\ni. y",
         "Ordered 1 Decimal Period\n  Item\n    Plain \"x\"\nOrdered 9 LowerAlpha Period\n  Item\n    Plain "
         "\"y\"\n"},
        {"markdown", "iiii. x\nvv. y", "Ordered 4 LowerRoman Period\n  Item\n    Plain \"x\\nvv. y\"\n"},
        {"markdown", "1. a\n#. b",
         "Ordered 1 Decimal Period\n  Item\n    Plain \"a\"\n  Item\n    Plain \"b\"\n"},
        {"commonmark", "1. a\n#. b", "Ordered 1 Decimal Period\n  Item\n    Plain \"a\\n#. b\"\n"},
        {"markdown", "3. a\n4. b",
         "Ordered 3 Decimal Period\n  Item\n    Plain \"a\"\n  Item\n    Plain \"b\"\n"},
        {"markdown_strict", "3. a\n4. b",
         "Ordered 1 Default Default\n  Item\n    Plain \"a\"\n  Item\n    Plain \"b\"\n"},
        {"markdown_strict", "3) a", "Para \"3) a\"\n"},
        {"markdown_strict", "(@) a\n@good. b", "Para \"(@) a\\n@good. b\"\n"},
    });
}

TEST(BlockParser, ExampleListsNumberAcrossTheDocument) {
    check_cases({
        {"markdown", "(@) a\n(@) b\n\ntext\n\n(@) c\n(@) d",
         "Ordered 1 Example EnclosingParens\n  Item\n    Plain \"a\"\n  Item\n    Plain \"b\"\nPara "
         "\"text\"\n"
         "Ordered 3 Example EnclosingParens\n  Item\n    Plain \"c\"\n  Item\n    Plain \"d\"\n"},
        {"markdown", "(@x) a\n\ntext\n\n(@x) again\n(@) next",
         "Ordered 1 Example EnclosingParens\n  Item\n    Plain \"a\"\nPara \"text\"\n"
         "Ordered 1 Example EnclosingParens\n  Item\n    Plain \"again\"\n  Item\n    Plain \"next\"\n"
         "Example \"x\" = 1\n"},
        {"markdown", "(@) a\n\n    (@) inner\n\n(@) b",
         "Ordered 1 Example EnclosingParens\n  Item\n    Para \"a\"\n    Ordered 2 Example EnclosingParens\n"
         "      Item\n        Plain \"inner\"\n  Item\n    Para \"b\"\n"},
        {"markdown", "[^n]: (@) in note\n\n(@) after",
         "Ordered 2 Example EnclosingParens\n  Item\n    Plain \"after\"\nNote \"n\"\n"
         "  Ordered 1 Example EnclosingParens\n    Item\n      Plain \"in note\"\n"},
        {"markdown", "(@) a\n@good. b\n@. c",
         "Ordered 1 Example EnclosingParens\n  Item\n    Plain \"a\"\nOrdered 2 Example Period\n  Item\n    "
         "Plain "
         "\"b\"\n  Item\n    Plain \"c\"\nExample \"good\" = 2\n"},
    });
}

TEST(BlockParser, HtmlInBothDialects) {
    check_cases({
        // The extended dialect without HTML extensions reads a whole element, nested tags
        // counted, across blank lines.
        {"markdown_strict", "<div>\na\n\nb\n</div>\nc", "Html \"<div>\\na\\n\\nb\\n</div>\"\nPara \"c\"\n"},
        {"markdown_strict", "<div><div>x</div>\n\ny\n</div>\nz",
         "Html \"<div><div>x</div>\\n\\ny\\n</div>\"\nPara \"z\"\n"},
        {"markdown_strict", "<div>a</div> word", "Html \"<div>a</div>\"\nPara \"word\"\n"},
        {"markdown_strict", "<div>\nword", "Html \"<div>\"\nPara \"word\"\n"},
        {"markdown_strict", "</div>\nword", "Html \"</div>\"\nPara \"word\"\n"},
        {"markdown_strict", "<hr><hr>x", "Html \"<hr>\"\nHtml \"<hr>\"\nPara \"x\"\n"},
        {"markdown_strict", " <div>x</div>", "Para \"<div>x</div>\"\n"},
        {"markdown_mmd", " <div>x</div>", "Html \"<div>x</div>\"\n"},
        // Element containers hold Markdown; a native div becomes a division.
        {"markdown", "<div id=\"a\" class=\"b c\">text\n</div>", "Div {#a .b .c}\n  Para \"text\"\n"},
        {"markdown", "<div>\ntext</div>", "Div {}\n  Plain \"text\"\n"},
        {"markdown", "<div>\ntext\n</div>", "Div {}\n  Para \"text\"\n"},
        {"markdown", "<div title=\"&amp;\">\n</div>", "Div {title=\"&amp;\"}\n"},
        {"markdown", "para\n<section>\nx\n</section>",
         "Plain \"para\"\nHtml \"<section>\"\nPlain \"x\"\nHtml \"</section>\"\n"},
        {"markdown", "<section>\n\npara\n\n</section>",
         "Html \"<section>\"\nPara \"para\"\nHtml \"</section>\"\n"},
    });
}

// Inside an element container a line that begins with a tag is markup at any indentation, and so
// is the closing tag on a line that continues a paragraph; indented code is still code where the
// element's content starts it.
TEST(BlockParser, IndentedMarkupInsideHtmlElements) {
    check_cases({
        {"markdown", "<table>\n  <tr>\n    <td>cell</td>\n  </tr>\n</table>",
         "Html \"<table>\"\nHtml \"  <tr>\"\nHtml \"    <td>\"\nPlain \"cell\"\nHtml \"</td>\"\n"
         "Html \"</tr>\"\nHtml \"</table>\"\n"},
        // A cell whose text goes on over an indented line, a deeper cell, a closing tag indented.
        {"markdown", "<table>\n  <tr>\n    <td>a\n    b</td>\n        <td><b>c</b></td>\n    </tr>\n</table>",
         "Html \"<table>\"\nHtml \"  <tr>\"\nHtml \"    <td>\"\nPlain \"a\\nb\"\nHtml \"</td>\"\n"
         "Html \"        <td>\"\nPlain \"<b>c</b>\"\nHtml \"</td>\"\nHtml \"</tr>\"\nHtml \"</table>\"\n"},
        {"markdown", "<section>\n\n    <em>x</em>\n\n</section>",
         "Html \"<section>\"\nPara \"<em>x</em>\"\nHtml \"</section>\"\n"},
        {"markdown", "<div>\n\n    <p>x</p>\n</div>",
         "Div {}\n  Html \"    <p>\"\n  Plain \"x\"\n  Html \"</p>\"\n"},
        // Indented code in the element's content: a line without a tag starts it, and a line
        // that continues it is code whatever it holds.
        {"markdown", "<section>\n\n    code\n\n</section>",
         "Html \"<section>\"\nCode \"code\"\nHtml \"</section>\"\n"},
        {"markdown", "<section>\n\n    code\n    </section>\n</section>",
         "Html \"<section>\"\nCode \"code\\n</section>\"\nHtml \"</section>\"\n"},
        {"markdown", "<div>\n- a\n\n      <b>code</b>\n</div>",
         "Div {}\n  Bullets\n    Item\n      Para \"a\"\n      Code \"<b>code</b>\"\n"},
        // Without element containers the table is one raw element.
        {"markdown_strict", "<table>\n  <tr>\n    <td>cell</td>\n  </tr>\n</table>",
         "Html \"<table>\\n  <tr>\\n    <td>cell</td>\\n  </tr>\\n</table>\"\n"},
    });
}

TEST(BlockParser, LineBlocksDefinitionsFootnotesAndAbbreviations) {
    check_cases({
        {"markdown", "|\n| text", "LineBlock \"\" \"text\"\n"},
        {"markdown", " | text", "Para \"| text\"\n"},
        {"markdown", "| a |  b\n  c\n\n|    d",
         "LineBlock \"a |  b c\"\nLineBlock \"\xC2\xA0\xC2\xA0\xC2\xA0"
         "d\"\n"},
        {"markdown", "| a\n    \n| b", "LineBlock \"a\" \"b\"\n"},
        {"markdown", "term\n: def", "DefList\n  Term \"term\"\n    Def\n      Plain \"def\"\n"},
        {"markdown", "term\n\n: def", "DefList\n  Term \"term\"\n    Def\n      Para \"def\"\n"},
        {"markdown", "a\n: one\n\nb\n: two",
         "DefList\n  Term \"a\"\n    Def\n      Plain \"one\"\n  Term \"b\"\n    Def\n      Plain \"two\"\n"},
        {"markdown", "| a | b |\n|---|---|\n: def", "PipeTable DD \"a\" \"b\" caption=\"def\"\n"},
        {"markdown", "[^1]: note\n\n    more\n\nafter",
         "Para \"after\"\nNote \"1\"\n  Para \"note\"\n  Para \"more\"\n"},
        {"markdown", "[^a[b]: x", "Para \"[^a[b]: x\"\n"},
        {"markdown", "[a]: /first\n[a]: /second\n\n[^n]: one\n\n[^n]: two",
         "Link \"a\" -> \"/first\"\nNote \"n\"\n  Para \"two\"\n"},
        {"markdown_phpextra", "*[HTML]: Hyper Text\nThe HTML spec\n\n  *[CSS]: Style\ntext",
         "Para \"The HTML spec\"\nPara \"*[CSS]: Style\\ntext\"\n"},
    });
}

TEST(BlockParser, AlertsAndCaptions) {
    check_cases({
        {"gfm", "> [!NOTE]", "Div {.note}\n  Div {.title}\n    Para \"Note\"\n"},
        {"gfm", "> [!Note]\n> text", "Div {.note}\n  Div {.title}\n    Para \"Note\"\n  Para \"text\"\n"},
        {"markdown_github", "> [!Note]\n> text", "Quote\n  Para \"[!Note]\\ntext\"\n"},
        {"gfm", "> [!WARNING]   \n> body line\n> more\n>\n> second",
         "Div {.warning}\n  Div {.title}\n    Para \"Warning\"\n  Para \"body line\\nmore\"\n  Para "
         "\"second\"\n"},
        {"gfm", "> [!NOTE] x", "Quote\n  Para \"[!NOTE] x\"\n"},
        {"gfm", "> [!TODO]", "Quote\n  Para \"[!TODO]\"\n"},
        {"gfm", "> # [!NOTE]", "Quote\n  H1 \"[!NOTE]\"\n"},
        {"markdown", "| a | b |\n|---|---|\n| 1 | 2 |\n\nTable: cap {#t .c}",
         "PipeTable DD \"a\" \"b\" | \"1\" \"2\" {#t .c} caption=\"cap\"\n"},
        {"markdown", "Table: first\n\n| a | b |\n|---|---|\n\nTable: second\n\n| c | d |\n|---|---|",
         "PipeTable DD \"a\" \"b\" caption=\"first\"\nPipeTable DD \"c\" \"d\" caption=\"second\"\n"},
        {"markdown", "| a |\n|---|\n\n: cap\n\n| b |\n|---|",
         "PipeTable D \"a\" caption=\"cap\"\nPipeTable D \"b\"\n"},
    });
}

TEST(BlockParser, TablesInTheDriver) {
    check_cases({
        {"markdown", "| a | b |\n|---|---|\n| 1 | 2 |\nnot a row",
         "PipeTable DD \"a\" \"b\" | \"1\" \"2\"\nPara \"not a row\"\n"},
        {"gfm", "| a | b |\n| --- | --- |\n| 1 | 2 |\nnot a row",
         "PipeTable DD \"a\" \"b\" | \"1\" \"2\"\nPara \"not a row\"\n"},
        {"markdown", "+---+---+\n| a | b |\n+===+===+\n| 1 | 2 |\n+---+---+\nafter",
         "GridTable cols=2 head=1 body=1 foot=0\nPara \"after\"\n"},
        {"markdown", "  a   b\n---- ----\n  1   2\n\nTable: cap",
         "TextTable cols=2 header=yes rows=1 caption=\"cap\"\n"},
        {"markdown", "--- ---\nx y\n--- ---", "TextTable cols=2 header=no rows=1\n"},
        {"markdown", "----------\nheader\n----------\nrow one\n\nrow two\n----------\n",
         "TextTable cols=1 header=yes rows=2\n"},
        {"markdown", "---\nx\n\ny", "HR\nPara \"x\"\nPara \"y\"\n"},
        {"markdown", "- - -", "HR\n"},
        // Lines after the part a table uses are read again as ordinary lines.
        {"markdown", "a   b\n--- ---\n1   2\n--- ---\n# h", "TextTable cols=2 header=yes rows=1\nH1 \"h\"\n"},
    });
}

// Behaviour that differs from a literal reading of the rules, because that reading would lose
// text or move it out of its container.
TEST(BlockParser, TextStaysInItsContainer) {
    check_cases({
        // The text after an element read again as a line of its own stays in the quote.
        {"markdown_strict", "> <div>a</div> b", "Quote\n  Html \"<div>a</div>\"\n  Para \"b\"\n"},
        // Lines a text table does not use are read again inside the table's container.
        {"markdown", "> ---\n> x\n> ---\n> y\n>\n> z",
         "Quote\n  TextTable cols=1 header=no rows=1\n  Para \"y\"\n  Para \"z\"\n"},
        // A text table cut off by the end of its container keeps its lines: they are read again
        // inside the container, as at the end of the text, before the line that leaves it.
        {"markdown", "> ----\n> foo\nbar", "Quote\n  HR\n  Para \"foo\\nbar\"\n"},
        {"markdown", "+ ---\n      e\n  1. f\n\nx",
         "Bullets\n  Item\n    HR\n    Code \"e\"\n    Ordered 1 Decimal Period\n      Item\n        Plain \"f\"\nPara \"x\"\n"},
        // Lines read again keep their closing fences and tags in view, as when first read.
        {"markdown", "*     t\n  ---\n  ```\n  ```\n",
         "Bullets\n  Item\n    Code \"t\"\n    HR\n    Code \"\"\n"},
        {"markdown", "> ---\n> ```\n> x\n> ```", "Quote\n  HR\n  Code \"x\"\n"},
        {"markdown-native_divs-markdown_in_html_blocks", "* ---\n  <div>\n  x\n\n  y\n  </div>\n",
         "Bullets\n  Item\n    HR\n    Html \"<div>\\nx\\n\\ny\\n</div>\"\n"},
        // Spaces after the end of a TeX environment are no blank line: the list stays tight.
        {"markdown", "- \\begin{x}\n  y\n  \\end{x}   \n- b",
         "Bullets\n  Item\n    Raw tex \"\\\\begin{x}\\ny\\n\\\\end{x}\"\n  Item\n    Plain \"b\"\n"},
        // An HTML element inside an alert keeps its tags and content.
        {"markdown+alerts", "> [!NOTE]\n> <section>\n> x\n> </section>",
         "Div {.note}\n  Div {.title}\n    Para \"Note\"\n  Html \"<section>\"\n  Plain \"x\"\n  Html "
         "\"</section>\"\n"},
    });
}

TEST(BlockParser, DepthOfContainersIsBounded) {
    std::string line;
    for (int i = 0; i < 200; ++i) line += "> ";
    line += "word";
    const std::string dump = parse_dump("markdown", line);
    std::size_t quotes = 0;
    for (std::size_t at = dump.find("Quote"); at != std::string::npos; at = dump.find("Quote", at + 1))
        ++quotes;
    EXPECT_EQ(quotes, 128u);
    EXPECT_NE(dump.find("Para \"> > "), std::string::npos);
    EXPECT_NE(dump.find("word\""), std::string::npos);
}

}  // namespace
}  // namespace varne
