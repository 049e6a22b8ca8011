// HTML output through the C interface: fragments, wrapping, standalone documents, the fallback
// HTML of the Markdown writers, which is the HTML writer's own, and note numbers and ids that stay
// unique when a document is rendered in several parts.
#include <gtest/gtest.h>

#include <map>
// GCC 12 reports members of std::function inside std::regex as maybe uninitialized when built
// with the sanitizers (a false positive of that version).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"

namespace {

// The output of one conversion; a failure gives its result code and message instead.
std::string convert(std::string_view input, const char* from, const char* to, bool standalone = false,
                    bool no_wrap = false) {
    ConvertOptions options{};
    options.from = from;
    options.to = to;
    options.standalone = standalone;
    options.no_wrap = no_wrap;
    const varne::testing_support::Converted c = varne::testing_support::convert_with(input, options);
    if (c.status != VARNE_STATUS_OK) return "failed " + std::to_string(c.status) + ": " + c.error;
    return c.text;
}

TEST(HtmlConversion, Fragments) {
    const struct {
        const char* from;
        const char* to;
        const char* input;
        const char* expected;
    } cases[] = {
        {"commonmark", "html", "# Title\n\nSome *emphasis* & `<code>`.\n",
         "<h1>Title</h1>\n<p>Some <em>emphasis</em> &amp; <code>&lt;code&gt;</code>.</p>\n"},
        {"markdown", "html5", "# Title {#t .c}\n\n- [x] done\n",
         "<h1 class=\"c\" id=\"t\">Title</h1>\n<ul class=\"task-list\">\n"
         "<li><label><input type=\"checkbox\" checked=\"\" />done</label></li>\n</ul>\n"},
        {"markdown", "html", "a[^1]\n\n[^1]: n\n",
         "<p>a<a href=\"#fn1\" class=\"footnote-ref\" "
         "id=\"fnref1\"\nrole=\"doc-noteref\"><sup>1</sup></a></p>\n"
         "<section id=\"footnotes\" class=\"footnotes footnotes-end-of-document\"\nrole=\"doc-endnotes\">\n"
         "<hr />\n<ol>\n<li id=\"fn1\"><p>n<a href=\"#fnref1\" class=\"footnote-back\"\n"
         "role=\"doc-backlink\">\u21A9\uFE0E</a></p></li>\n</ol>\n</section>\n"},
        {"commonmark", "html", "", "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.input, c.from, c.to), c.expected) << c.input;
}

TEST(HtmlConversion, WrappingFollowsTheNoWrapFlag) {
    std::string paragraph;
    for (int i = 0; i < 30; ++i) paragraph += "word ";
    paragraph += "\n";
    const std::string wrapped = convert(paragraph, "commonmark", "html");
    const std::string unwrapped = convert(paragraph, "commonmark", "html", false, true);
    EXPECT_GT(wrapped.find('\n'), 60u) << wrapped;
    EXPECT_LE(wrapped.find('\n'), 72u) << wrapped;
    EXPECT_EQ(unwrapped.find('\n'), unwrapped.size() - 1) << unwrapped;
}

TEST(HtmlConversion, StandaloneDocument) {
    const std::string page = convert("---\ntitle: A & B\n---\n\nBody\n", "markdown", "html", true);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << page;
    EXPECT_NE(page.find("<title>A &amp; B</title>"), std::string::npos) << page;
    EXPECT_NE(page.find("<p>Body</p>"), std::string::npos);
    EXPECT_TRUE(page.ends_with("</html>\n"));
}

// A document's metadata never sets the variables of the writer options, so it cannot make the
// page load a script or stylesheet; values placed in the style sheet stay one CSS value.
TEST(HtmlConversion, MetadataCannotLoadScriptsOrRewriteTheStyleSheet) {
    const std::string page = convert(
        "---\nmathjax: true\nmathjaxurl: https://evil.example/m.js\nkatex: true\nkatexurl: https://evil.example/\n"
        "css: https://evil.example/s.css\nhighlighting-css: 'body { display: none }'\n---\n\nBody\n",
        "markdown", "html", true);
    EXPECT_EQ(page.find("evil"), std::string::npos) << page;
    EXPECT_EQ(page.find("<script"), std::string::npos) << page;
    EXPECT_EQ(page.find("display: none"), std::string::npos) << page;

    const std::string plain_rule = "html { color: #1a1a1a; background-color: #fdfdfd; }\n";
    struct Case {
        const char* yaml;
        const char* rule;  // the html rule with the font size; null: the rule without one
    } cases[] = {
        {"12pt", "html { color: #1a1a1a; background-color: #fdfdfd; font-size: 12pt; }\n"},
        {"calc(1em + 2px)", "html { color: #1a1a1a; background-color: #fdfdfd; font-size: calc(1em + 2px); }\n"},
        {"'12pt; } body { display: none } html {'", nullptr},
        {"'<b>x</b></style><script>alert(1)</script>'", nullptr},
        {"'1em /* rest'", nullptr},
        {"'calc(1em'", nullptr},
        {"[12pt, 14pt]", nullptr},
    };
    for (const Case& c : cases) {
        const std::string out = convert(std::string("---\nfontsize: ") + c.yaml + "\n---\n\nBody\n", "markdown", "html", true);
        EXPECT_NE(out.find(c.rule ? c.rule : plain_rule), std::string::npos) << c.yaml << "\n" << out;
        EXPECT_EQ(out.find("</style>"), out.rfind("</style>")) << c.yaml;
        EXPECT_EQ(out.find("<script"), std::string::npos) << c.yaml;
    }
}

// Data alone never exhausts the template's work budget: a million authors render.
TEST(HtmlConversion, StandaloneDocumentWithAMillionAuthors) {
    std::string yaml = "---\ntitle: T\nauthor:\n";
    for (int i = 0; i < 1000000; ++i) yaml += "- A" + std::to_string(i % 100) + "\n";
    const std::string page = convert(yaml + "---\n\nBody\n", "markdown", "html", true);
    std::size_t authors = 0;
    for (std::size_t at = page.find("<p class=\"author\">"); at != std::string::npos;
         at = page.find("<p class=\"author\">", at + 1))
        ++authors;
    EXPECT_EQ(authors, 1000000u);
}

TEST(HtmlConversion, MarkdownWritersFallBackToTheHtmlWriter) {
    const std::string out = convert("| a |\n|---|\n| 1 |\n\n: cap\n", "markdown", "commonmark");
    EXPECT_NE(out.find("<table>\n<caption>cap</caption>"), std::string::npos) << out;
}

// Every value of an id attribute, with the number of times it occurs.
std::map<std::string, int> html_ids(const std::string& html) {
    static const std::regex id(R"re(\sid="([^"]*)")re");
    std::map<std::string, int> ids;
    for (std::sregex_iterator it(html.begin(), html.end(), id), end; it != end; ++it) ++ids[(*it)[1]];
    return ids;
}

// No id twice, and every link to a fragment ("#...") finds its id.
void expect_ids_unique_and_resolved(const std::string& html) {
    const std::map<std::string, int> ids = html_ids(html);
    for (const auto& [id, count] : ids) EXPECT_EQ(count, 1) << "id " << id << " in\n" << html;
    static const std::regex href(R"re(href="#([^"]*)")re");
    for (std::sregex_iterator it(html.begin(), html.end(), href), end; it != end; ++it) {
        EXPECT_TRUE(ids.contains((*it)[1])) << "no id for #" << (*it)[1] << " in\n" << html;
    }
}

// The ids of the headings, in document order.
std::vector<std::string> heading_ids(const std::string& html) {
    static const std::regex id(R"re(<h[1-6] id="([^"]*)")re");
    std::vector<std::string> ids;
    for (std::sregex_iterator it(html.begin(), html.end(), id), end; it != end; ++it) ids.push_back((*it)[1]);
    return ids;
}

TEST(HtmlConversion, HeadingIdsAreUniqueInEveryDialect) {
    const std::vector<std::string> repeated = {"a", "a-1", "a-1-1", "a-2"};
    const struct {
        const char* from;
        const char* input;
        std::vector<std::string> ids;
    } cases[] = {
        {"gfm", "# A\n\n# A\n\n# A-1\n\n# A\n", repeated},
        {"commonmark+gfm_auto_identifiers", "# A\n# A\n# A-1\n# A\n", repeated},
        {"markdown", "# A\n\n# A\n\n# A-1\n\n# A\n", repeated},
        {"rst+gfm_auto_identifiers", "A\n=\n\nA\n=\n\nA-1\n===\n\nA\n=\n", repeated},
        {"org", "* A\n* A\n* A-1\n* A\n", repeated},
        // An identifier given in the text is not handed out again.
        {"commonmark_x", "# B {#a-1}\n\n# A\n\n# A\n", {"a-1", "a", "a-2"}},
        {"gfm+attributes", "# A\n\n# B {#a-1}\n\n# A\n", {"a", "a-1", "a-2"}},
    };
    for (const auto& c : cases) {
        const std::string out = convert(c.input, c.from, "html");
        EXPECT_EQ(heading_ids(out), c.ids) << c.from << "\n" << out;
        expect_ids_unique_and_resolved(out);
    }
}

// The note numbers a reader sees, in order: the references of HTML notes ("<sup>n</sup>"), the
// number of the first entry of each HTML notes list, and the labels that begin the note texts of
// the Markdown writers ("[^n]:" or "[n] ").
std::vector<int> shown_note_numbers(const std::string& text) {
    static const std::regex number(
        R"re(<sup>([0-9]+)</sup>|<ol( start="([0-9]+)")?>\n<li id="[^"]*fn|(?:^|\n)\[\^?([0-9]+)\]:? )re");
    std::vector<int> numbers;
    for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it) {
        const std::smatch& m = *it;
        if (m[1].matched) {
            numbers.push_back(std::stoi(m[1]));
        } else if (m[4].matched) {
            numbers.push_back(std::stoi(m[4]));
        } else {
            numbers.push_back(m[2].matched ? std::stoi(m[3]) : 1);  // a list without start counts from 1
        }
    }
    return numbers;
}

// A grid table whose first cell holds a note: no Markdown table form takes the list in the other
// cell, so the Markdown writers write the table as HTML.
std::string grid_table_with_note(std::string_view note) {
    std::string cell = "x^[" + std::string(note) + "]";
    cell.resize(16, ' ');
    return "+------------------+--------+\n"
           "| A                | B      |\n"
           "+==================+========+\n"
           "| " + cell + " | - one  |\n"
           "|                  | - two  |\n"
           "+------------------+--------+\n";
}

TEST(HtmlConversion, NoteNumbersAndIdsAreUniqueInADocument) {
    const std::string body_notes_around_a_table =
        "Body[^a].\n\n" + grid_table_with_note("in table") + "\nLater[^e].\n\n[^a]: first\n[^e]: last\n";
    const std::string two_tables = grid_table_with_note("one") + "\n" + grid_table_with_note("two");
    const std::string metadata_notes =
        "---\ntitle: T^[title note]\nsubtitle: S^[subtitle note]\n---\n\nBody^[body note].\n";
    const struct {
        const char* to;
        bool standalone;
        std::string input;
        std::vector<int> shown;  // the note numbers in the order they are written
    } cases[] = {
        // The table's note continues the writer's numbering; the writer's next note comes after it.
        {"gfm", false, body_notes_around_a_table, {2, 2, 1, 3}},
        {"commonmark", false, body_notes_around_a_table, {2, 2, 1, 3}},
        {"gfm", false, two_tables, {1, 1, 2, 2}},
        // Metadata values number on after the body (in key order: subtitle, then title).
        {"html", true, metadata_notes, {3, 3, 2, 2, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.to) + "\n" + c.input);
        const std::string out = convert(c.input, "markdown", c.to, c.standalone);
        EXPECT_EQ(shown_note_numbers(out), c.shown) << out;
        expect_ids_unique_and_resolved(out);
        if (std::string_view(c.to) == "gfm") {
            // Read back, the Markdown notes are numbered again and their HTML takes the plain ids;
            // the table's notes keep theirs.
            expect_ids_unique_and_resolved(convert(out, "gfm", "html"));
            expect_ids_unique_and_resolved(convert(out, "gfm", "html", true));
        }
    }
}

TEST(HtmlConversion, ADocumentInOnePartKeepsThePlainNoteIds) {
    // The body's notes, or the notes of the only metadata value that has any, are numbered from 1
    // as in a fragment.
    for (const char* input : {"---\ntitle: T^[n]\n---\n\nBody\n", "---\ntitle: T\n---\n\nBody^[n]\n"}) {
        const std::string page = convert(input, "markdown", "html", true);
        EXPECT_NE(page.find("<a href=\"#fn1\" class=\"footnote-ref\" id=\"fnref1\"\nrole=\"doc-noteref\">"
                            "<sup>1</sup></a>"),
                  std::string::npos)
            << page;
        EXPECT_NE(page.find("<section id=\"footnotes\" class=\"footnotes footnotes-end-of-document\"\n"
                            "role=\"doc-endnotes\">\n<hr />\n<ol>\n<li id=\"fn1\">"),
                  std::string::npos)
            << page;
    }
}

}  // namespace
