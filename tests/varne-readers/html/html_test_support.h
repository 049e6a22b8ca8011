// Reading HTML in the tests: a format specification ("html+smart") to the dumped blocks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/varne-readers/inline_dump.h"
#include "varne-readers/readers.h"
#include "varne/format_spec.h"

namespace varne::html_test {

// Runs HTML through the reader and turns the resulting blocks into dump text that tests compare
// with literals. Each case goes through blocks to read, which parses the specification and hands
// only its extensions on to read_html; the other reader options keep their defaults.
inline Document read(std::string_view html, std::string_view spec = "html") {
    Result<FormatSpec> format = parse_input_format_spec(spec);
    EXPECT_TRUE(format.ok()) << spec;
    ReaderOptions options;
    options.extensions = format->extensions;
    Result<Document> doc = read_html(html, options);
    EXPECT_TRUE(doc.ok()) << html;
    // A failed read is already reported above; the empty document lets the remaining cases of a
    // table still run.
    return doc.ok() ? std::move(doc).value() : Document{};
}

inline std::string blocks(std::string_view html, std::string_view spec = "html") {
    return inline_dump::dump(read(html, spec).blocks);
}

struct Case {
    std::string_view spec;
    std::string_view html;
    std::string_view expected;
};

inline void expect_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(blocks(c.html, c.spec), c.expected) << c.spec << ": " << c.html;
}

}  // namespace varne::html_test
