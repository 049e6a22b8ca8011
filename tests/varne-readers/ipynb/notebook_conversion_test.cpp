// Notebooks, CSV and TSV through the C interface: result codes, messages and round trips.
#include <gtest/gtest.h>

#include <string>

#include "tests/capi/convert_support.h"

namespace varne {
namespace {

using testing_support::convert;
using testing_support::Converted;

// Drives whole documents through the convert helper, naming an input and an output format, and
// judges the status, text and error it returns. Successful runs assert the status before reading
// the text, so a failed conversion stops the test and prints its error. The round trip feeds one
// result back in as the next input.
TEST(NotebookConversion, ReadsCellsIntoMarkdown) {
    const Converted c = convert(
        R"({"nbformat":4,"nbformat_minor":5,"metadata":{"kernelspec":{"language":"python"}},"cells":[
            {"cell_type":"markdown","id":"a","source":["# Title\n","Some *text*."]},
            {"cell_type":"code","execution_count":1,"source":"x = 1","outputs":[
                {"output_type":"stream","name":"stdout","text":"1\n"}]}]})",
        "ipynb", "gfm");
    ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    EXPECT_NE(c.text.find("# Title"), std::string::npos) << c.text;
    EXPECT_NE(c.text.find("Some *text*."), std::string::npos) << c.text;
    // The cell itself names no language, so the fence takes python from the kernelspec in the
    // notebook metadata.
    EXPECT_NE(c.text.find("``` python\nx = 1\n```"), std::string::npos) << c.text;
}

TEST(NotebookConversion, BadNotebooksFailWithTheirMessage) {
    // Columns point at the character that stops the reader: in the second input the brace is the
    // eleventh character, where a value was due.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(200, '['), "JSON error: recursion limit exceeded at line 1 column 128"},
        {"{\"cells\":[}", "JSON error: expected value at line 1 column 11"},
        {"{} {}", "JSON error: trailing characters at line 1 column 4"},
    };
    for (const auto& [input, message] : cases) {
        SCOPED_TRACE(input);
        const Converted c = convert(input, "ipynb", "html");
        EXPECT_EQ(c.status, VARNE_STATUS_READ_ERROR);
        EXPECT_EQ(c.error, message);
    }
    // This is well-formed JSON, so it gets past the JSON reader and ends in a format error, not a
    // read error.
    const Converted old = convert(R"({"nbformat":3})", "ipynb", "html");
    EXPECT_EQ(old.status, VARNE_STATUS_FORMAT_ERROR);
    EXPECT_EQ(old.error, "unsupported format: notebook format version 3 (only nbformat 4 and later are read)");
}

TEST(NotebookConversion, MarkdownThroughANotebookKeepsItsBlocks) {
    const std::string source =
        "# Heading\n\nA paragraph with *emphasis*, a [link](https://example.org) and a note.[^1]\n\n"
        "- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```\ncode\n```\n\n[^1]: The note.\n";
    const Converted nb = convert(source, "gfm", "ipynb");
    ASSERT_EQ(nb.status, VARNE_STATUS_OK) << nb.error;
    const Converted back = convert(nb.text, "ipynb", "gfm");
    ASSERT_EQ(back.status, VARNE_STATUS_OK) << back.error;
    for (const char* part : {"# Heading", "*emphasis*", "[link](https://example.org)", "The note.", "- one",
                             "| a", "code"}) {
        EXPECT_NE(back.text.find(part), std::string::npos) << part << "\n" << back.text;
    }
}

TEST(DelimitedConversion, TablesReadThroughTheInterface) {
    // The quoted comma stays inside one cell. Columns are padded to their longest cell, so 1 fills
    // the five characters of value.
    const Converted csv = convert("name,value\n\"a, b\",1\n", "csv", "gfm");
    ASSERT_EQ(csv.status, VARNE_STATUS_OK) << csv.error;
    EXPECT_EQ(csv.text, "| name | value |\n|------|-------|\n| a, b | 1     |\n");
    // The data row has one field under two headers, and the read still succeeds.
    const Converted tsv = convert("x\ty\n1\n", "tsv", "html");
    ASSERT_EQ(tsv.status, VARNE_STATUS_OK) << tsv.error;
    EXPECT_NE(tsv.text.find("<th>x</th>"), std::string::npos) << tsv.text;
    const Converted empty = convert("", "csv", "html");
    ASSERT_EQ(empty.status, VARNE_STATUS_OK) << empty.error;
    EXPECT_EQ(empty.text.find("<table"), std::string::npos);
}

}  // namespace
}  // namespace varne
