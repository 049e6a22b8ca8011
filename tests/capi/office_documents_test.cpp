// Office documents written by other programs (LibreOffice, a Word-format file saved by it), read
// through the C interface: what they hold reaches the output as those programs show it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/capi/convert_support.h"

namespace {

using varne::testing_support::convert_with;
using varne::testing_support::Converted;
using varne::testing_support::unwrapped_options;

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VARNE_TEST_DATA) + "/office/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct DocumentCase {
    const char* file;
    std::string gfm;
};

void expect_documents(const char* format, std::initializer_list<DocumentCase> cases) {
    for (const DocumentCase& c : cases) {
        const Converted r = convert_with(fixture(c.file), unwrapped_options(format, "gfm"));
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << c.file << ": " << r.error;
        EXPECT_EQ(r.text, c.gfm) << c.file;
    }
}

TEST(OfficeDocuments, Docx) {
    expect_documents(
        "docx",
        {
            // A positioned text box, drawn once as a shape and once more as a fallback picture
            // for older programs: its text once, after the paragraph that anchors it.
            {"text-box.docx", "# Title\n\nAfter.\n\nText inside a positioned box.\n"},
            // Ruby: the base, then the reading.
            {"ruby.docx", "Read 漢字(かんじ) here.\n"},
        });
}

// A code block of 200 lines, each indented by 150 spaces, after a paragraph.
std::string indented_code_gfm() {
    std::string out = "Text.\n\n";
    for (int i = 0; i < 200; ++i) out += std::string(4 + 150, ' ') + "line " + std::to_string(i) + "\n";
    return out;
}

TEST(OfficeDocuments, Odt) {
    expect_documents(
        "odt",
        {
            {"text-box.odt", "# Title\n\nAfter.\n\nText inside a positioned box.\n"},
            {"ruby.odt", "Read 漢字(かんじ) here.\n"},
            // Headings numbered by the outline, each in a list of its own.
            {"numbered-headings.odt", "# Introduction\n\nBody of Introduction.\n\n# Method\n\nBody of Method.\n"},
            // Preformatted text indented by space elements, more spaces than the content part
            // has bytes.
            {"deep-indented-code.odt", indented_code_gfm()},
            // A picture (linked, not in the package) whose title is its text alternative.
            {"picture-title.odt",
             "A dot:\n\n<img src=\"../dot.png\" width=\"0.4165in\" height=\"0.4165in\" alt=\"A red dot on white\" />\n\n"
             "After.\n"},
        });
}

}  // namespace
