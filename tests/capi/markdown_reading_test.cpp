// The Markdown-family reader end to end: what a document reads as, seen through the HTML writer.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"

namespace {

using varne::testing_support::convert_with;
using varne::testing_support::Converted;

Converted to_html(std::string_view input, const char* from) {
    ConvertOptions o{};
    o.from = from;
    o.to = "html";
    return convert_with(input, o);
}

TEST(MarkdownReading, ReadsAsCommonMarkRenderersDo) {
    struct Case {
        const char* from;
        std::string_view input;
        std::string_view expected;
    } cases[] = {
        {"commonmark", "*a***a*\n", "<p><em>a</em>*<em>a</em></p>\n"},
        {"gfm", "Type $$ then `$$` here\n", "<p>Type $$ then <code>$$</code> here</p>\n"},
        {"gfm", "\u00A0a\u00A0\n", "<p>\u00A0a\u00A0</p>\n"},
        {"gfm+ascii_identifiers", "# Caf\u00E9 \u00DCber\n", "<h1 id=\"cafe-uber\">Caf\u00E9 \u00DCber</h1>\n"},
        {"markdown+ascii_identifiers", "# Caf\u00E9\n", "<h1 id=\"cafe\">Caf\u00E9</h1>\n"},
    };
    for (const Case& c : cases) {
        Converted r = to_html(c.input, c.from);
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << c.from << ": " << r.error;
        EXPECT_EQ(r.text, c.expected) << c.from << ": " << c.input;
    }
}

// In the CommonMark dialects a pipe table interrupts a paragraph: a delimiter row under the
// paragraph's last line makes that line the header, when their cells agree in number. The
// extended dialect needs the table to start its own paragraph.
TEST(MarkdownReading, PipeTableInterruptsAParagraphInCommonMark) {
    constexpr std::string_view table = "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>c</td>\n"
                                       "</tr>\n</tbody>\n</table>\n";
    const std::string after_term = "<p>Term:</p>\n" + std::string(table);
    struct Case {
        const char* from;
        std::string_view input;
        std::string expected;
    } cases[] = {
        {"gfm", "Term:\n| a |\n|---|\n| c |\n", after_term},
        {"commonmark_x", "Term:\n| a |\n|---|\n| c |\n", after_term},
        {"gfm", "Two\nlines\n| a |\n|---|\n| c |\nafter\n", "<p>Two lines</p>\n" + std::string(table) + "<p>after</p>\n"},
        {"gfm", "- Term:\n  | a |\n  |---|\n  | c |\n", "<ul>\n<li>Term:\n" + std::string(table, 0, table.size() - 1) + "</li>\n</ul>\n"},
        {"gfm", "Term:\n| a | b |\n|---|\n", "<p>Term: | a | b | |---|</p>\n"},
        {"markdown", "Term:\n| a |\n|---|\n", "<p>Term: | a | |\u2014|</p>\n"},
    };
    for (const Case& c : cases) {
        Converted r = to_html(c.input, c.from);
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << c.from << ": " << r.error;
        EXPECT_EQ(r.text, c.expected) << c.from << ": " << c.input;
    }
}

// Line ends and tabs are read line by line, front matter included: a document with CR LF or
// lone CR line ends and tabs reads as the same document with LF and spaces.
TEST(MarkdownReading, LineEndsAndTabsReadAsPrepared) {
    struct Case {
        const char* from;
        std::string_view input;
        std::string_view prepared;
    } cases[] = {
        {"markdown", "---\r\ntitle: A\tB\r\n...\r\n\r\n# H\r\n\tcode\r\n",
         "---\ntitle: A    B\n...\n\n# H\n    code\n"},
        {"markdown", "% Ti\ttle\r% Au\r\r\tbody\r", "% Ti    tle\n% Au\n\n    body\n"},
        {"markdown+mmd_title_block", "Title:\tT\r\nAuthor: A\r\n\r\ntext\r\n", "Title:  T\nAuthor: A\n\ntext\n"},
        {"markdown", "---\r\nnot: closed\r\n\ttext\r\n", "---\nnot: closed\n    text\n"},
        {"gfm", "| a\t| b |\r\n|---|---|\r\n| 1 | 2 |\r\n", "| a | b |\n|---|---|\n| 1 | 2 |\n"},
    };
    for (const Case& c : cases) {
        ConvertOptions o{};
        o.from = c.from;
        o.to = "html";
        o.standalone = 1;
        Converted raw = convert_with(c.input, o);
        Converted prepared = convert_with(c.prepared, o);
        ASSERT_EQ(raw.status, VARNE_STATUS_OK) << c.from << ": " << raw.error;
        ASSERT_EQ(prepared.status, VARNE_STATUS_OK) << c.from << ": " << prepared.error;
        EXPECT_EQ(raw.text, prepared.text) << c.from << ": " << c.input;
    }
}

// An HTML table laid out with indentation, as API documentation writes it, stays a table: its rows
// and cells are markup at any depth, and a cell's text may go on over an indented line.
TEST(MarkdownReading, IndentedHtmlTablesStayTables) {
    struct Case {
        const char* from;
        std::string_view input;
        std::string_view expected;
    } cases[] = {
        {"markdown", "<table>\n  <tr>\n    <td>cell</td>\n  </tr>\n</table>\n",
         "<table>\n  <tr>\n    <td>\ncell\n</td>\n</tr>\n</table>\n"},
        {"markdown",
         "<table>\n  <tr>\n    <th>Constant</th>\n  </tr>\n  <tr>\n    <td><code>SIGHUP</code></td>\n"
         "    <td>Sent when a terminal is closed or a parent\n    process exits.</td>\n  </tr>\n</table>\n",
         "<table>\n  <tr>\n    <th>\nConstant\n</th>\n</tr>\n  <tr>\n    <td>\n<code>SIGHUP</code>\n</td>\n"
         "    <td>\nSent when a terminal is closed or a parent process exits.\n</td>\n</tr>\n</table>\n"},
        {"commonmark", "<table>\n  <tr>\n    <td>cell</td>\n  </tr>\n</table>\n",
         "<table>\n  <tr>\n    <td>cell</td>\n  </tr>\n</table>\n"},
    };
    for (const Case& c : cases) {
        Converted r = to_html(c.input, c.from);
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << c.from << ": " << r.error;
        EXPECT_EQ(r.text, c.expected) << c.from << ": " << c.input;
    }
}

TEST(MarkdownReading, GridTableCellsReachTheDocumentsFootnotes) {
    Converted r = to_html("+-------+\n| a[^1] |\n+-------+\n\n[^1]: the note\n", "markdown");
    ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
    EXPECT_EQ(r.text.find("[^1]"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("doc-noteref"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("the note"), std::string::npos) << r.text;
}

// A text table that its container's end interrupts keeps the lines it can use; the others read
// as the blocks they are, inside the container, and the container closes after them.
TEST(MarkdownReading, LinesATableLeavesAtItsContainersEndAreBlocks) {
    const std::string table = "----------- -----\n a           b\n----------- -----\ntext one\n\n- item\n\ntext two\n";
    for (const auto& [open, close] : {std::pair<std::string, std::string>{"::: x\n", ":::\n"},
                                      std::pair<std::string, std::string>{"<div>\n", "</div>\n"}}) {
        Converted r = to_html(open + table + close + "\nafter\n", "markdown");
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
        const std::size_t end = r.text.find("</table>\n<p>text one</p>\n<ul>\n<li>item</li>\n</ul>\n<p>text two</p>\n</div>\n<p>after</p>");
        EXPECT_NE(end, std::string::npos) << open << r.text;
        EXPECT_NE(r.text.find("<td style=\"text-align: center;\">a</td>"), std::string::npos) << r.text;
    }
}

// A footnote that refers to another: the inner note is written too, numbered after its parent.
TEST(MarkdownReading, FootnotesReferringToFootnotesKeepBoth) {
    Converted r = to_html("a[^1]\n\n[^1]: outer[^2]\n\n[^2]: inner\n", "markdown");
    ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
    EXPECT_NE(r.text.find("outer<a href=\"#fn2\""), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("<li id=\"fn2\"><p>inner"), std::string::npos) << r.text;
}

// Bracket pairs nested far beyond any real document: the innermost become spans or images, the
// rest stay text, and the result converts without exhausting the stack.
TEST(MarkdownReading, DeepBracketNestingStaysText) {
    const std::size_t levels = 300000;
    std::string spans;
    std::string images;
    for (std::size_t i = 0; i < levels; ++i) {
        spans += '[';
        images += "![";
    }
    spans += 'a';
    images += 'a';
    for (std::size_t i = 0; i < levels; ++i) {
        spans += "]{.c}";
        images += "](u)";
    }
    for (const std::string* input : {&spans, &images}) {
        Converted r = to_html(*input, "markdown");
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
        // The outer pairs are still there, as text.
        EXPECT_NE(r.text.find(input->substr(0, 1000)), std::string::npos);
        EXPECT_NE(r.text.find(input->substr(input->size() - 1000)), std::string::npos);
    }
}

// A long document's top-level blocks are settled as reading goes on; what refers across them
// (references and notes defined later, example numbers, a definition list that a later term
// joins, the first of two definitions of a label) must read as in a short document. The filler
// paragraphs shift where the settling falls; the long one spans many chunks of block nodes.
TEST(MarkdownReading, LongDocumentsReadAsShortOnes) {
    const std::string head =
        "Uses [ref], [dup] and a note[^n]. Example (@a) and (@b).\n\n(@a) First example.\n\n[dup]: /first\n\n";
    const std::string terms = "Term A\n\n:   Def A\n\nTerm B\n\n:   Def B\n\nTerm C\n\n:   Def C\n\n";
    const std::string tail =
        "(@b) Later example, after (@a).\n\n[dup]: /second\n===\n\n[ref]: /url\n\n[^n]: The note.\n";
    const std::string filler = "Filler.\n\n";
    const std::string filler_html = "<p>Filler.</p>\n";
    std::vector<int> counts;
    for (int count = 1; count <= 140; ++count) counts.push_back(count);
    counts.push_back(20000);
    for (const char* from : {"markdown", "commonmark"}) {
        const Converted expected = to_html(head + terms + tail, from);
        ASSERT_EQ(expected.status, VARNE_STATUS_OK) << expected.error;
        for (int count : counts) {
            std::string fillers;
            for (int i = 0; i < count; ++i) fillers += filler;
            Converted r = to_html(head + fillers + terms + tail, from);
            ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
            std::string without;
            for (std::size_t at = 0; at < r.text.size();) {
                const std::size_t found = r.text.find(filler_html, at);
                without.append(r.text, at, (found == std::string::npos ? r.text.size() : found) - at);
                at = found == std::string::npos ? r.text.size() : found + filler_html.size();
            }
            ASSERT_EQ(without, expected.text) << from << ", " << count << " filler paragraphs";
        }
    }
}

// The reader's texts view the input where they can: an input the process may not write reads
// as the same input in writable memory does, in every dialect and to writers that walk the
// texts in different ways.
TEST(MarkdownReading, ReadOnlyInputReadsAsAWritableCopy) {
    std::string text =
        "# Heading\n\nA paragraph\nover two lines with `code` and *emphasis*.\n\n"
        "Setext\n======\n\n[ref]: /url\n\nUses [ref].\n\n"
        "```python\nx = 1\n\ny = 2\n```\n\n    indented\n    code\n\n"
        "<div>\nraw html\n</div>\n\n> quoted\n> lines\n\n- item\n  more\n- second\n\n"
        "| a | b |\n|---|---|\n| 1 | 2 |\n\nTerm\n\n:   Definition\n\n"
        "CR LF line\r\nand\ttab\r\n\nlast line without an end";
    for (int i = 0; i < 8; ++i) text += text;  // long enough for the blocks to be settled early
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = (text.size() + page - 1) / page * page;
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    std::memcpy(memory, text.data(), text.size());
    ASSERT_EQ(::mprotect(memory, size, PROT_READ), 0);
    const std::string_view read_only(static_cast<const char*>(memory), text.size());
    for (const char* from : {"commonmark", "gfm", "markdown"}) {
        for (const char* to : {"html", "gfm", "plain"}) {
            ConvertOptions o{};
            o.from = from;
            o.to = to;
            const Converted expected = convert_with(text, o);
            ASSERT_EQ(expected.status, VARNE_STATUS_OK) << expected.error;
            const Converted r = convert_with(read_only, o);
            ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
            EXPECT_EQ(r.text, expected.text) << from << " to " << to;
        }
    }
    ::munmap(memory, size);
}

}  // namespace
