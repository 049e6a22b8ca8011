// reStructuredText through the C interface: the main paths into gfm and html, and the error of a
// document whose notes copy themselves past the budget.
#include "tests/capi/convert_support.h"
#include "varne-core/note_budget.h"

namespace {

using varne::testing_support::convert_with;

varne::testing_support::Converted rst_to(std::string_view input, const char* to) {
    ConvertOptions options{};
    options.from = "rst";
    options.to = to;
    return convert_with(input, options);
}

TEST(RstConvert, MainPathsToGfm) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"Title\n=====\n\nSome *emphasis* and ``code``.\n", "# Title\n\nSome *emphasis* and `code`.\n"},
        {"- a\n- b\n\n1. x\n2. y\n", "- a\n- b\n\n1.  x\n2.  y\n"},
        {"See `docs <http://d.org>`_ and docs_.\n", "See [docs](http://d.org) and [docs](http://d.org).\n"},
        {"Note [1]_.\n\n.. [1] The note.\n", "Note[^1].\n\n[^1]: The note.\n"},
        {"::\n\n    code\n", "    code\n"},
    };
    for (const Case& c : cases) {
        const auto r = rst_to(c.input, "gfm");
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
        EXPECT_EQ(r.text, c.expected) << c.input;
    }
}

// Forms read as docutils reads them: a space before a directive's colons, a bar inside a word
// and a substitution with no definition (text, as written), and anonymous references paired
// with the anonymous targets in document order, a footnote's where the footnote stands.
TEST(RstConvert, ReadAsDocutilsReadsThem) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {".. warning ::\n\n   Careful.\n", "> [!Warning]\n> Careful.\n"},
        {"Use \"(standard|booktabs|nolines)\" here and x |undef| y.\n",
         "Use \"(standard\\|booktabs\\|nolines)\" here and x \\|undef\\| y.\n"},
        {"Text [#]_ here.\n\n.. [#] When using the `launcher`__, ok.\n\n   __ https://e.org/l\n\n"
         "Also `anon`__ outside.\n\n__ https://e.org/o\n",
         "Text[^1] here.\n\nAlso [anon](https://e.org/o) outside.\n\n[^1]: When using the [launcher](https://e.org/l), ok.\n"},
        // The note is referenced before a reference of the text that stands before the note, and
        // twice: its reference takes the target after that one, both times.
        {"A [1]_ b__ [1]_\n\n__ https://e.org/b\n\n.. [1] n__\n\n__ https://e.org/n\n",
         "A[^1] [b](https://e.org/b)[^2]\n\n[^1]: [n](https://e.org/n)\n\n[^2]: [n](https://e.org/n)\n"},
    };
    for (const Case& c : cases) {
        const auto r = rst_to(c.input, "gfm");
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
        EXPECT_EQ(r.text, c.expected) << c.input;
    }
}

// A grid table's columns keep their share of 72 characters, borders included.
TEST(RstConvert, GridTableWidths) {
    const auto latex = rst_to("+---+\n| a |\n+---+\n", "latex");
    ASSERT_EQ(latex.status, VARNE_STATUS_OK) << latex.error;
    EXPECT_NE(latex.text.find("\\real{0.0556}"), std::string::npos) << latex.text;
}

varne::testing_support::Converted convert_text(std::string_view input, const char* from, const char* to) {
    ConvertOptions options{};
    options.from = from;
    options.to = to;
    return convert_with(input, options);
}

// What the rst writer makes of Markdown reads back as the same document: quotes, brackets and
// text next to markup, bars, addresses and URIs in text, items that start with a list or a
// directive, and code whose first line is indented deeper than the rest.
TEST(RstConvert, WriterOutputReadsBack) {
    const char* const cases[] = {
        "'[a](u)' and \"*b*\" and <a@b.org>x",
        "{A|B} npm@5 see http://localhost/",
        "\"<https://x.org/>\" (<https://x.org/>s)",
        "- - x\n  - y\n- ```sh\n  x\n  ```\n",
        "1. - a\n2. b\n",
        "```\n    deep\nshallow\n```\n",
        ":math: and `` a`b ``",
    };
    for (const char* md : cases) {
        const auto direct = convert_text(md, "gfm", "html");
        const auto rst = convert_text(md, "gfm", "rst");
        ASSERT_EQ(rst.status, VARNE_STATUS_OK) << rst.error;
        const auto back = convert_text(rst.text, "rst", "html");
        EXPECT_EQ(back.text, direct.text) << md << "\n" << rst.text;
    }
}

TEST(RstConvert, TablesAndDirectivesToHtml) {
    const auto r = rst_to("+---+---+\n| a | b |\n+===+===+\n| c | d |\n+---+---+\n\n.. note:: Careful.\n", "html");
    ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
    EXPECT_NE(r.text.find("<th>a</th>"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("<td>d</td>"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("<div class=\"note\">"), std::string::npos) << r.text;
}

TEST(RstConvert, IncludeWithoutRootAppendsNothing) {
    const auto r = rst_to(".. include:: /etc/passwd\n\nafter\n", "gfm");
    ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
    EXPECT_EQ(r.text, "after\n");
}

TEST(RstConvert, NoteCopiesPastTheBudgetFailTheRead) {
    std::string text = "x [0]_\n\n";
    for (int k = 0; k < 30; ++k)
        text += ".. [" + std::to_string(k) + "] a [" + std::to_string(k + 1) + "]_ [" + std::to_string(k + 1) + "]_\n";
    const auto r = rst_to(text, "gfm");
    EXPECT_EQ(r.status, VARNE_STATUS_READ_ERROR);
    EXPECT_NE(r.error.find(varne::kNoteCopyLimitText), std::string::npos) << r.error;
}

TEST(RstConvert, HostileInputsComplete) {
    std::string selfish = ".. [1] a [1]_\n\nx [1]_\n";
    std::string stars(1 << 20, '*');
    std::string unclosed;
    while (unclosed.size() < (1u << 20)) unclosed += "*a **b `c [d |e ";
    for (const std::string* input : {&selfish, &stars, &unclosed}) {
        const auto r = rst_to(*input, "gfm");
        EXPECT_EQ(r.status, VARNE_STATUS_OK) << r.error;
    }
}

}  // namespace
