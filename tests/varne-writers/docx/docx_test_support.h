// Building DOCX packages through the writer's entry and reading their parts back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/options.h"
#include "varne-core/zip/zip_reader.h"
#include "varne-writers/common/package_writers.h"

namespace varne::docx_test {

// Turns writer output back into named entries that tests can search as text. build and
// build_blocks call the DOCX writer directly, while convert_markdown goes through the C interface;
// all of them parse the resulting archive into a Package. Failures are recorded without stopping
// the test, and the caller then gets a Package with no entries. The small node builders below
// supply the input documents.
struct Package {
    std::vector<ZipEntry> entries;

    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const ZipEntry& entry : entries) result.push_back(entry.name);
        return result;
    }
    // Returns the first entry of that name. A missing one is recorded as a failure and read as
    // empty text, so use has where absence is allowed.
    std::string part(std::string_view name) const {
        for (const ZipEntry& entry : entries) {
            if (entry.name == name) return std::string(entry.data.begin(), entry.data.end());
        }
        ADD_FAILURE() << "no entry " << name;
        return {};
    }
    bool has(std::string_view name) const {
        for (const ZipEntry& entry : entries) {
            if (entry.name == name) return true;
        }
        return false;
    }
    // The body of word/document.xml without the root and the section properties.
    std::string body() const {
        const std::string document = part("word/document.xml");
        const std::size_t start = document.find("<w:body>");
        const std::size_t end = document.find("<w:sectPr>");
        // Falling back to the whole part lets a failed comparison show what was written. Below, 8
        // is the length of "<w:body>".
        if (start == std::string::npos || end == std::string::npos) return document;
        return document.substr(start + 8, end - start - 8);
    }
};

inline Package build(const Document& document, const WriterOptions& options = {}) {
    Result<Bytes> bytes = build_docx_package(document, options);
    EXPECT_TRUE(bytes.ok());
    // EXPECT_TRUE does not leave the function, so this return keeps the failed result from being
    // read.
    if (!bytes.ok()) return {};
    Result<std::vector<ZipEntry>> entries =
        parse_zip_archive(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    EXPECT_TRUE(entries.ok());
    return Package{entries.ok() ? std::move(entries).value() : std::vector<ZipEntry>{}};
}

inline Package build_blocks(Blocks blocks, const WriterOptions& options = {}) {
    Document document;
    document.blocks = std::move(blocks);
    return build(document, options);
}

inline Inline text(std::string_view t) { return Inline::Text{SmallString(t)}; }
inline Inline space() { return Inline::Space{}; }

// Splits at each single space: "A title" becomes Text, Space, Text. Two spaces in a row leave an
// empty Text between them, and an empty sentence gives one empty Text, because the loop also runs
// when start equals the size.
inline Inlines words(std::string_view sentence) {
    Inlines result;
    std::size_t start = 0;
    while (start <= sentence.size()) {
        const std::size_t end = std::min(sentence.find(' ', start), sentence.size());
        if (!result.empty()) result.push_back(space());
        result.push_back(text(sentence.substr(start, end - start)));
        start = end + 1;
    }
    return result;
}

inline Block para(Inlines content) { return Block::Paragraph{std::move(content)}; }
inline Block plain(Inlines content) { return Block::Plain{std::move(content)}; }

// Moves on by one character after a match, so overlapping matches count: "aa" occurs twice in
// "aaa".
inline std::size_t count(std::string_view haystack, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace varne::docx_test

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"

namespace varne::docx_test {

// Markdown through the C interface to DOCX, read back.
inline Package convert_markdown(std::string_view markdown, const char* from = "markdown") {
    // The braces zero the fields that are not set here, so standalone stays 0.
    ConvertOptions options{};
    options.from = from;
    options.to = "docx";
    const testing_support::Converted converted = testing_support::convert_with(markdown, options);
    EXPECT_EQ(converted.status, VARNE_STATUS_OK) << converted.error;
    Result<std::vector<ZipEntry>> entries = parse_zip_archive(converted.text);
    EXPECT_TRUE(entries.ok());
    return Package{entries.ok() ? std::move(entries).value() : std::vector<ZipEntry>{}};
}

}  // namespace varne::docx_test
