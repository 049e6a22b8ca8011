// Typst and notebook output through the C interface.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"

namespace {

using varne::testing_support::convert_with;

std::string convert(std::string_view input, const char* from, const char* to, bool standalone) {
    ConvertOptions o{};
    o.from = from;
    o.to = to;
    o.standalone = standalone;
    const auto c = convert_with(input, o);
    EXPECT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    return c.text;
}

TEST(TypstConversion, StandaloneDocumentDefinesWhatTheBodyUses) {
    const std::string out =
        convert("# Intro\n\nSee [the intro](#intro).\n\n---\n\nEnd.\n", "gfm", "typst", true);
    EXPECT_NE(out.find("#let horizontalrule = line("), std::string::npos) << out;
    EXPECT_NE(out.find("= Intro\n<intro>\nSee #link(<intro>)[the intro].\n\n#horizontalrule\n\nEnd.\n"),
              std::string::npos)
        << out;
}

// `set document` takes its authors as strings; the visible title block keeps them as content.
TEST(TypstConversion, DocumentAuthorsAreStrings) {
    const std::string out = convert("---\ntitle: T\nauthor: [Ann *B*, Bo]\n---\n\nx\n", "markdown", "typst", true);
    EXPECT_NE(out.find("#set document(title: [T], author: (\"Ann B\", \"Bo\"))\n"), std::string::npos) << out;
    EXPECT_NE(out.find("#align(center)[Ann #emph[B]]\n"), std::string::npos) << out;
    EXPECT_EQ(convert("---\ntitle: T\n---\n\nx\n", "markdown", "typst", true).find("author:"), std::string::npos);
}

// Typst accepts only an ISO 639 code as `lang`: a language tag gives its code and region, and
// a value without a code (or a `region` from the metadata) never reaches the string.
TEST(TypstConversion, LanguageTagsBecomeLangAndRegion) {
    const struct {
        const char* lang;
        const char* line;
    } cases[] = {
        {"en-US", "lang: \"en\", region: \"US\")"},
        {"DE", "lang: \"de\")"},
        {"zh-Hant-TW", "lang: \"zh\", region: \"TW\")"},
        {"es-419", "lang: \"es\", region: \"419\")"},
        {"x-klingon", "lang: \"en\")"},
        {"en\\\"); #x(", "lang: \"en\")"},
    };
    for (const auto& c : cases) {
        const std::string out = convert(std::string("---\nlang: '") + c.lang + "'\nregion: 'Q\"'\n---\n\nx\n",
                                        "markdown", "typst", true);
        EXPECT_NE(out.find(c.line), std::string::npos) << c.lang << "\n" << out;
    }
}

// Typst resolves a citation key only against a bibliography: without one named in the metadata,
// or with citations switched off, a citation is the text it was written as.
TEST(TypstConversion, CitationsWithoutBibliographyKeepTheirText) {
    struct Case {
        const char* to;
        const char* metadata;
        const char* expected;
    };
    const Case cases[] = {
        {"typst", "", "See \\[\\@doe99, p. 3\\] and \\@roe.\n"},
        {"typst", "bibliography: refs.bib\n", "See @doe99 and @roe.\n"},
        {"typst-citations", "bibliography: refs.bib\n", "See \\[\\@doe99, p. 3\\] and \\@roe.\n"},
    };
    for (const Case& c : cases) {
        const std::string input = std::string("---\n") + c.metadata + "title: T\n---\n\nSee [@doe99, p. 3] and @roe.\n";
        EXPECT_EQ(convert(input, "markdown", c.to, false), c.expected) << c.to << " " << c.metadata;
    }
}

TEST(NotebookConversion, CellsFromDivisionsAndStableIds) {
    const std::string input =
        "Intro text.\n\n::: {.cell .code execution_count=\"2\"}\n```python\nprint(1)\n```\n\n"
        "::: {.output .stream .stdout}\n```\n1\n```\n:::\n:::\n\nMore.\n";
    const std::string out = convert(input, "markdown", "ipynb", false);
    EXPECT_NE(out.find("\"cell_type\": \"code\",\n   \"execution_count\": 2,"), std::string::npos) << out;
    EXPECT_NE(out.find("\"output_type\": \"stream\",\n     \"name\": \"stdout\""), std::string::npos) << out;
    EXPECT_EQ(out, convert(input, "markdown", "ipynb", false));
    EXPECT_EQ(out.back(), '\n');
}

}  // namespace
