// Whole conversions through the C interface: output handed out, the empty output, the UTF-8 gate.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <string_view>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"
#include "varne-core/stack_runner.h"

namespace {

using varne::testing_support::convert_with;
using varne::testing_support::Converted;

Converted run(std::string_view input, const char* from, const char* to, bool standalone = false,
              bool no_wrap = false) {
    ConvertOptions o{};
    o.from = from;
    o.to = to;
    o.standalone = standalone;
    o.no_wrap = no_wrap;
    return convert_with(input, o);
}

TEST(Conversion, MarkdownFamilyToTheMarkdownWriters) {
    struct Case {
        const char* from;
        const char* to;
        const char* input;
        const char* expected;
    } cases[] = {
        {"markdown", "gfm", "# Title\n\nSome *emphasis* and `code`.\n", "# Title\n\nSome *emphasis* and `code`.\n"},
        {"commonmark", "commonmark", "* one\n* two\n", "- one\n- two\n"},
        {"gfm", "gfm", "~~gone~~ and www.example.com\n", "~~gone~~ and [www.example.com](http://www.example.com)\n"},
        {"markdown+smart", "commonmark", "\"quoted\" -- dash...\n", "“quoted” – dash…\n"},
        {"markdown_strict", "commonmark", "a_b_c\n", "a*b*c\n"},  // no intraword rule
        {"markdown", "commonmark", "a_b_c\n", "a_b_c\n"},
        {"commonmark_x", "gfm", "H~2~O\n", "H<sub>2</sub>O\n"},
        // An emoji goes back to its shortcode where the output reads shortcodes, else it stays a span.
        {"gfm", "gfm", ":warning: a:x:b\n", ":warning: a:x:b\n"},
        {"gfm", "commonmark+emoji", ":x:\n", ":x:\n"},
        {"gfm", "commonmark", ":x:\n", "<span class=\"emoji\" data-emoji=\"x\">\u274C</span>\n"},
        {"markdown", "gfm", "[**!**]{.emoji data-emoji=x}\n", "<span class=\"emoji\" data-emoji=\"x\">**!**</span>\n"},
    };
    for (const Case& c : cases) {
        Converted r = run(c.input, c.from, c.to);
        EXPECT_EQ(r.status, VARNE_STATUS_OK) << c.from << ": " << r.error;
        EXPECT_EQ(r.text, c.expected) << c.from << " -> " << c.to;
        EXPECT_EQ(r.error, "") << c.from;
    }
}

// A byte order mark before the first line is no text: the heading, title or command on that
// line reads as it does without it.
TEST(Conversion, LeadingByteOrderMarkIsNoText) {
    struct Case {
        const char* from;
        const char* input;
        const char* expected;
    } cases[] = {
        {"rst", "\xEF\xBB\xBFTitle\n=====\n", "# Title\n"},
        {"man", "\xEF\xBB\xBF.TH T 1\n.SH NAME\nt\n", "# NAME\n\nt\n"},
        {"mediawiki", "\xEF\xBB\xBF= Title =\n", "# Title\n"},
        {"latex", "\xEF\xBB\xBF\\section{A}\n", "# A\n"},
    };
    for (const Case& c : cases) {
        Converted r = run(c.input, c.from, "gfm");
        EXPECT_EQ(r.status, VARNE_STATUS_OK) << c.from << ": " << r.error;
        EXPECT_EQ(r.text, c.expected) << c.from;
    }
}

TEST(Conversion, AnElementNeverGetsAnAttributeTwice) {
    // Repeated or element-owned names would make XHTML ill-formed and HTML ambiguous.
    struct Case {
        const char* to;
        const char* input;
        const char* expected;
    } cases[] = {
        {"html", "[x]{#a id=b title=1 title=2}\n", "<p><span id=\"a\" title=\"1\">x</span></p>"},
        {"html", "[x](u \"t\"){title=u href=v}\n", "<p><a href=\"u\" title=\"t\">x</a></p>"},
        {"html", "[x](u){title=only}\n", "<p><a href=\"u\" title=\"only\">x</a></p>"},
        {"html", "![i](p.png \"t\"){title=z alt=q src=r}\n", "<img src=\"p.png\" title=\"t\" alt=\"i\" />"},
        {"html", "<span title=\"1\" title=\"2\">y</span>\n", "<p><span title=\"1\">y</span></p>"},
    };
    for (const Case& c : cases) {
        Converted r = run(c.input, "markdown", c.to);
        EXPECT_EQ(r.status, VARNE_STATUS_OK) << r.error;
        EXPECT_NE(r.text.find(c.expected), std::string::npos) << c.input << "\n" << r.text;
    }
}

TEST(Conversion, EmptyOutputHasLengthZeroAndANonNullAddress) {
    // A fragment always ends with a line feed; a standalone CommonMark document of nothing is empty.
    EXPECT_EQ(run("", "markdown", "commonmark").text, "\n");
    ConvertOptions o{};
    o.standalone = 1;
    o.from = "markdown";
    o.to = "commonmark";
    uint8_t* out = nullptr;
    size_t len = 99;
    ASSERT_EQ(varne_convert(nullptr, 0, &o, &out, &len), VARNE_STATUS_OK);
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(len, 0u);
    varne_free(out, len);
}

TEST(Conversion, InvalidUtf8IsAReadError) {
    struct Case {
        std::string_view input;
        const char* message;
    } cases[] = {
        {std::string_view("\xFF\xFE", 2), "input is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
        {std::string_view("ab\xE2\x82", 4), "input is not valid UTF-8: incomplete utf-8 byte sequence from index 2"},
    };
    for (const Case& c : cases) {
        Converted r = run(c.input, "markdown", "gfm");
        EXPECT_EQ(r.status, VARNE_STATUS_READ_ERROR);
        EXPECT_EQ(r.error, c.message);
    }
}

// A NUL byte, or an escape naming U+0000, is read as U+FFFD by every text reader, and so never
// reaches the output.
TEST(Conversion, NulBytesAreReadAsReplacementCharacters) {
    using namespace std::string_view_literals;
    struct Case {
        const char* from;
        std::string_view input;
    } cases[] = {
        {"org", "a\0b\n"sv},
        {"mediawiki", "a\0b\n"sv},
        {"latex", "a\0b\n"sv},
        {"man", "a\0b\n"sv},
        {"rst", "a\0b\n"sv},
        {"gfm", "a\0b\n"sv},
        {"html", "<p>a\0b</p>"sv},
        // A page in a single-byte encoding, where the byte is the same character.
        {"html", "<meta charset=windows-1252><p>\x93" "a\0b</p>"sv},
        // Read a block at a time as they are written.
        {"csv", "a\0b\n"sv},
        {"tsv", "a\0b\n"sv},
        {"opml", "<opml version=\"2.0\"><head/><body><outline text=\"a\0b\"/></body></opml>"sv},
        {"ipynb", "{\"cells\":[{\"cell_type\":\"code\",\"metadata\":{},\"source\":[\"a\0b\"],\"outputs\":[],"
                  "\"execution_count\":null}],\"metadata\":{},\"nbformat\":4,\"nbformat_minor\":5}"sv},
        // Escapes that name U+0000.
        {"ipynb", "{\"cells\":[{\"cell_type\":\"code\",\"metadata\":{},\"source\":[\"a\\u0000b\"],\"outputs\":[],"
                  "\"execution_count\":null}],\"metadata\":{},\"nbformat\":4,\"nbformat_minor\":5}"sv},
        {"man", "a\\[u0000]b\n"sv},
        {"html", "<p>a&#0;b</p>"sv},
        {"opml", "<opml version=\"2.0\"><head/><body><outline text=\"a&#0;b\"/></body></opml>"sv},
        {"rst", ".. |z| unicode:: U+0000\n\na\\ |z|\\ b\n"sv},
    };
    for (const Case& c : cases) {
        const Converted r = run(c.input, c.from, "html");
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << c.from << ": " << r.error;
        EXPECT_EQ(r.text.find('\0'), std::string::npos) << c.from << ": " << r.text;
        EXPECT_NE(r.text.find("a\uFFFDb"), std::string::npos) << c.from << ": " << r.text;
    }
}

TEST(Conversion, WrappingAndStandalone) {
    const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi\n";
    Converted wrapped = run(words, "markdown", "commonmark");
    EXPECT_EQ(wrapped.text,
              "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi\nomicron pi\n");
    Converted long_line = run(words, "markdown", "commonmark", false, true);
    EXPECT_EQ(long_line.text, words);
    Converted standalone = run("---\ntitle: T\n---\n\nBody\n", "markdown", "markdown_strict", true);
    EXPECT_EQ(standalone.status, VARNE_STATUS_FORMAT_ERROR);  // not an output name
    Converted doc = run("---\ntitle: T\n---\n\nBody\n", "markdown", "gfm", true);
    EXPECT_EQ(doc.status, VARNE_STATUS_OK) << doc.error;
    EXPECT_NE(doc.text.find("Body"), std::string::npos);
}

TEST(Conversion, DeepInputDoesNotCrash) {
    const std::string quotes(200000, '>');
    Converted r = run(quotes + " x\n", "markdown", "gfm");
    EXPECT_EQ(r.status, VARNE_STATUS_OK) << r.error;
    const std::string brackets(100000, '[');
    Converted b = run(brackets, "commonmark", "commonmark");
    EXPECT_EQ(b.status, VARNE_STATUS_OK) << b.error;
}

// Unclosed emphasis nests each run in the one before it, level in level: every text writer
// writes every letter of every level (a writer that copied each level's text into the level
// around it took minutes and gigabytes on a megabyte of such input).
TEST(Conversion, DeeplyNestedEmphasisKeepsEveryLetterInEveryTextWriter) {
    constexpr int kDepth = 20000;
    std::string nested;
    for (int i = 0; i < kDepth; ++i) nested += "*q _";
    nested += "z";
    for (int i = 0; i < kDepth; ++i) nested += "_ q*";
    for (const char* to : {"html", "gfm", "commonmark", "plain", "rst", "org", "asciidoc", "mediawiki", "man", "rtf",
                           "latex", "typst", "opml", "ipynb"}) {
        Converted c = run(nested, "markdown", to);
        ASSERT_EQ(c.status, VARNE_STATUS_OK) << to << ": " << c.error;
        // A few letters of markup may be among them (RTF's \ql).
        const auto q = std::count(c.text.begin(), c.text.end(), 'q');
        EXPECT_GE(q, 2 * kDepth) << to;
        EXPECT_LE(q, 2 * kDepth + 8) << to;
        EXPECT_NE(c.text.find('z'), std::string::npos) << to;
    }
}

// Under a tight address-space limit the system starts no thread with a large stack. Shallow
// documents then convert on the caller's stack, and a document too deep for it fails with the
// stage's code and a message that says why: never as an internal error.
TEST(Conversion, WithoutNewStacksShallowDocumentsStillConvert) {
    struct Refuse {
        Refuse() { varne::refuse_new_stacks_for_testing(true); }
        ~Refuse() { varne::refuse_new_stacks_for_testing(false); }
    } refuse;
    Converted page = run("---\ntitle: T\n---\n\n*x*\n", "markdown", "html", true);
    EXPECT_EQ(page.status, VARNE_STATUS_OK) << page.error;
    EXPECT_NE(page.text.find("<title>T</title>"), std::string::npos);
    EXPECT_NE(page.text.find("<p><em>x</em></p>"), std::string::npos);
    EXPECT_EQ(run("a\n", "markdown", "gfm").text, "a\n");


    // A caller whose thread has little stack left needs new segments for nested levels that the
    // writer takes on the stack (quotations); nested emphasis takes none.
    varne::refuse_new_stacks_for_testing(false);
    varne::run_on_new_stack(512 * 1024, [] {
        varne::refuse_new_stacks_for_testing(true);
        std::string nested;
        for (int i = 0; i < 5000; ++i) nested += "*a ";
        nested += "b";
        for (int i = 0; i < 5000; ++i) nested += " c*";
        Converted emphasis = run(nested, "markdown", "html");
        EXPECT_EQ(emphasis.status, VARNE_STATUS_OK) << emphasis.error;
        EXPECT_TRUE(emphasis.text.starts_with("<p><em>a <em>a "));
        EXPECT_TRUE(emphasis.text.ends_with(" c</em> c</em></p>\n"));
        // Nor does the reStructuredText writer, which flattens the levels into one emphasis and
        // keeps every letter of every level.
        Converted flat = run(nested, "markdown", "rst");
        EXPECT_EQ(flat.status, VARNE_STATUS_OK) << flat.error;
        EXPECT_EQ(std::count(flat.text.begin(), flat.text.end(), 'a'), 5000);
        EXPECT_EQ(std::count(flat.text.begin(), flat.text.end(), 'b'), 1);
        EXPECT_EQ(std::count(flat.text.begin(), flat.text.end(), 'c'), 5000);
        EXPECT_EQ(std::count(flat.text.begin(), flat.text.end(), '*'), 2);
        std::string quoted;
        for (int i = 0; i < 5000; ++i) quoted += "\"a ";
        quoted += "b";
        for (int i = 0; i < 5000; ++i) quoted += " c\"";
        Converted quotes = run(quoted, "markdown+smart", "html");
        EXPECT_EQ(quotes.status, VARNE_STATUS_WRITE_ERROR) << quotes.error;
        EXPECT_EQ(quotes.error, "not enough memory for deeply nested content: Resource temporarily unavailable");
    });
}

}  // namespace
