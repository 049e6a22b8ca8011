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
