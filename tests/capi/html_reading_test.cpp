// The HTML reader end to end: HTML input through the C interface into Markdown, HTML and plain text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"

namespace {

using varne::testing_support::convert_with;
using varne::testing_support::Converted;

Converted convert(std::string_view input, const char* from, const char* to) {
    ConvertOptions o{};
    o.from = from;
    o.to = to;
    return convert_with(input, o);
}

TEST(HtmlReading, MainPaths) {
    struct Case {
        const char* from;
        const char* to;
        std::string_view input;
        std::string_view expected;
    } cases[] = {
        {"html", "gfm", "<h1>Title</h1><p>Some <em>text</em> and <a href='u'>a link</a>.</p><ul><li>one<li>two</ul>",
         "# Title\n\nSome *text* and [a link](u).\n\n- one\n- two\n"},
        {"html", "html", "<table><tr><th>a<th>b<tr><td>1<td>2</table>",
         "<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>1</td>\n<td>2</td>\n"
         "</tr>\n</tbody>\n</table>\n"},
        {"html", "gfm", "<pre><code class='language-c'>int x;\n</code></pre>", "``` c\nint x;\n```\n"},
        {"html+smart", "plain", "<p>\"Hi\" -- it's...</p>", "\u201CHi\u201D \u2013 it\u2019s\u2026\n"},
        {"html", "html", "<p>1<a href='#n1' role='doc-noteref'>1</a></p><ol role='doc-endnotes'><li id='n1'>Note.</li></ol>",
         "<p>1<a href=\"#fn1\" class=\"footnote-ref\" id=\"fnref1\"\nrole=\"doc-noteref\"><sup>1</sup></a></p>\n"
         "<section id=\"footnotes\" class=\"footnotes footnotes-end-of-document\"\nrole=\"doc-endnotes\">\n<hr />\n<ol>\n"
         "<li id=\"fn1\">Note.<a href=\"#fnref1\" class=\"footnote-back\"\nrole=\"doc-backlink\">\u21A9\uFE0E</a></li>\n"
         "</ol>\n</section>\n"},
        {"html", "gfm", "<p>a</b><i>b<div>c", "a*bc*\n"},
        {"html+raw_html", "html", "<p>x<foo a=1>y</foo></p><nav>n</nav>", "<p>x<foo a=\"1\">y</foo></p>\n<nav>\n<p>n</p>\n</nav>\n"},
        {"html", "gfm", "<html><head><title>T</title></head><body><math><mi>x</mi><mo>+</mo></math></body></html>", "x+\n"},
        // A paragraph start ends the paragraph open around the bold text, which goes on in the new one.
        {"html", "html", "<p>a <b>b\n<p>c\n", "<p>a <strong>b</strong></p>\n<p><strong>c</strong></p>\n"},
        // References to control characters, and repeated attributes.
        {"html", "plain", "<p>a&#1;b&#x7f;c</p>", "a\uFFFDb\uFFFDc\n"},
        {"html+raw_html", "html", "<p><foo x=1 x=2>y</foo></p>", "<p><foo x=\"1\">y</foo></p>\n"},
        // An address that an escape follows is in angle brackets, where a reader of bare
        // addresses cannot take the escape into it; a table after a line of text is parted from it.
        {"html", "gfm", "<p>[see https://e.org/a] x</p>", "\\[see <https://e.org/a>\\] x\n"},
        {"html", "gfm", "Term:<table><tr><td>a</td></tr></table>", "Term:\n\n|     |\n|-----|\n| a   |\n"},
    };
    for (const Case& c : cases) {
        const Converted r = convert(c.input, c.from, c.to);
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << c.input << ": " << r.error;
        EXPECT_EQ(r.text, c.expected) << c.from << " -> " << c.to << ": " << c.input;
    }
}

// Markup a browser repairs reads as the browser shows it: a link started inside a link links its
// own text, a line break in preformatted text is a line feed, and text among a table's rows
// stands before the table.
TEST(HtmlReading, RepairedAsBrowsersShowIt) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<p><a href=u><b><a href=v>x</a></b></a> y</p>", "[](u)**[x](v)** y\n"},
        {"<p><a href=u>w <em>in <a href=v>x</a> out</em> z</a></p>", "[w *in*](u) *[x](v) out* z\n"},
        {"<pre>a<br />b<br>c</pre>", "    a\n    b\n    c\n"},
        {"<table>Note<tr><td>a</td>!</tr></table>", "Note!\n\n|     |\n|-----|\n| a   |\n"},
    };
    for (const auto& [input, expected] : cases) {
        const Converted r = convert(input, "html", "gfm");
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << input << ": " << r.error;
        EXPECT_EQ(r.text, expected) << input;
    }
}

// What the HTML writer makes of Markdown reads back as the same Markdown: a highlighted block
// stays one code block with its language, a loose task list stays loose and a tight list with
// code or a quote in an item stays tight.
TEST(HtmlReading, OurOwnHtmlReadsBack) {
    struct Case {
        std::string_view markdown;
        bool standalone;
        std::string_view expected;  // the Markdown read back; the input when empty
    } cases[] = {
        {"``` python\nprint(1)\n```\n", true, ""},
        {"``` c\nint x;\n```\n", false, ""},
        {"- a\n  ``` c\n  int x;\n  ```\n- b\n  > q\n", false, ""},
        {"    plain\n", false, ""},
        {"- [ ] a\n\n- [x] b\n", false, ""},
        {"- [ ] a\n- [x] b\n", false, ""},
        {"- [ ] a\n\n  more\n\n- [x] b\n", false, ""},
    };
    for (const Case& c : cases) {
        ConvertOptions o{};
        o.from = "gfm";
        o.to = "html";
        o.standalone = c.standalone;
        const Converted html = convert_with(c.markdown, o);
        ASSERT_EQ(html.status, VARNE_STATUS_OK) << html.error;
        const Converted back = convert(html.text, "html", "gfm");
        ASSERT_EQ(back.status, VARNE_STATUS_OK) << back.error;
        EXPECT_EQ(back.text, c.expected.empty() ? c.markdown : c.expected) << html.text;
    }
}

// A page that is not UTF-8 is read in the single-byte encoding it declares; a page that declares
// none, or one without a table here, is refused as before.
TEST(HtmlReading, DeclaredSingleByteCharsets) {
    const struct {
        std::string_view input;
        std::string_view expected;
    } read[] = {
        {"<meta charset=\"ISO-8859-1\"><p>caf\xE9</p>", "caf\u00E9\n"},
        {"<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n<html><head>\n"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\" />\n</head>"
         "<body><p>\x93q\x94 \x80</p></body></html>",
         "\u201Cq\u201D \u20AC\n"},
        {"<meta http-equiv=content-type content='text/html;charset=\"cp1251\"'><p>\xC4\xE0</p>", "\u0414\u0430\n"},
    };
    for (const auto& c : read) {
        const Converted r = convert(c.input, "html", "plain");
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << c.input << ": " << r.error;
        EXPECT_EQ(r.text, c.expected) << c.input;
    }
    for (std::string_view refused : {std::string_view("<p>caf\xE9</p>"), std::string_view("<meta charset=koi8-r><p>\xC4</p>"),
                                     std::string_view("<meta charset=utf-8><p>caf\xE9</p>")}) {
        const Converted r = convert(refused, "html", "plain");
        EXPECT_EQ(r.status, VARNE_STATUS_READ_ERROR) << refused;
        EXPECT_NE(r.error.find("input is not valid UTF-8"), std::string::npos) << r.error;
    }
}

TEST(HtmlReading, StandaloneTitleFromHead) {
    ConvertOptions o{};
    o.from = "html";
    o.to = "html";
    o.standalone = 1;
    const Converted r = convert_with("<head><title>My &amp; Page</title></head><p>x</p>", o);
    ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
    EXPECT_NE(r.text.find("<title>My &amp; Page</title>"), std::string::npos);
}

TEST(HtmlReading, MalformedInputIsNeverAnError) {
    for (std::string_view input : {std::string_view("<"), std::string_view("</"), std::string_view("<!--"),
                                   std::string_view("<a href='"), std::string_view("&#xFFFFFFFFF;<table><td colspan=x>"),
                                   std::string_view("<script>"), std::string_view("\xEF\xBB\xBF")}) {
        const Converted r = convert(input, "html", "gfm");
        EXPECT_EQ(r.status, VARNE_STATUS_OK) << input << ": " << r.error;
    }
}

// Notes that copy one another past the document's budget fail with one clear text.
TEST(HtmlReading, NoteAmplificationIsRefused) {
    std::string html = "<p><a role=doc-noteref href=#n9>r</a></p><ol role=doc-endnotes><li id=n0>x</li>";
    for (int i = 1; i <= 9; ++i) {
        html.append("<li id=n").append(std::to_string(i)).append(">");
        for (int k = 0; k < 10; ++k) html.append("<a role=doc-noteref href=#n").append(std::to_string(i - 1)).append(">r</a>");
        html.append("</li>");
    }
    html.append("</ol>");
    const Converted r = convert(html, "html", "gfm");
    EXPECT_EQ(r.status, VARNE_STATUS_READ_ERROR);
    EXPECT_EQ(r.error, "container error: copied notes would insert more than 10000000 nodes into the document");
}

}  // namespace
