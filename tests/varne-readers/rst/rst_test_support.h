// Reading reStructuredText in the tests: the document as a compact dump (see inline_dump.h).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/varne-readers/inline_dump.h"
#include "varne-readers/rst/rst_reader.h"

namespace varne::rsttest {

// 2024-03-05 07:08:09 UTC: the clock of every test that reads a date.
inline constexpr std::int64_t kTestTime = 1709622489;

inline Document read_doc(std::string_view text, Extensions extensions = {}, rst::RstEnvironment env = {}) {
    ReaderOptions options;
    options.extensions = extensions;
    if (!env.clock) env.clock = [] { return kTestTime; };
    Result<Document> doc = rst::read_rst_document(text, options, env);
    EXPECT_TRUE(doc.ok());
    return doc.ok() ? std::move(doc).value() : Document{};
}

inline std::string read(std::string_view text, Extensions extensions = {}, rst::RstEnvironment env = {}) {
    return inline_dump::dump(read_doc(text, extensions, std::move(env)).blocks);
}

struct Case {
    const char* input;
    const char* expected;
};

inline void check_cases(std::initializer_list<Case> cases, Extensions extensions = {}) {
    for (const Case& c : cases) EXPECT_EQ(read(c.input, extensions), c.expected) << "input:\n" << c.input;
}

}  // namespace varne::rsttest
