// EPUB packages built through the writer's internal entry and read back, for the EPUB tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../markdown_test_support.h"
#include "varne-core/text_utils.h"
#include "varne-core/zip/zip_reader.h"
#include "varne-writers/common/package_writers.h"
#include "varne-writers/epub/epub_internal.h"

namespace varne::epubtest {

using namespace mdtest;

// The entries of a built package, in archive order.
struct Package {
    // Both has() and text() scan from the front, so when two entries share a name, text() returns
    // the first; check names() to catch duplicates.
    std::vector<ZipEntry> entries;

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const ZipEntry& e : entries) out.push_back(e.name);
        return out;
    }
    bool has(std::string_view name) const {
        for (const ZipEntry& e : entries)
            if (e.name == name) return true;
        return false;
    }
    // The entry's bytes as text; fails the test when there is no such entry.
    std::string text(std::string_view name) const {
        for (const ZipEntry& e : entries)
            if (e.name == name) return std::string(e.data.begin(), e.data.end());
        // The failure is non-fatal: the test runs on with an empty string, so use has() where an
        // entry may rightly be absent.
        ADD_FAILURE() << "no entry " << name;
        return {};
    }
};

inline WriterOptions options_with(EpubSettings settings) {
    WriterOptions options;
    // A fixed time stands in when the caller gives none, so the settings are the same on every
    // run. It has to be filled in here, as the settings are const once shared below.
    if (!settings.timestamp) settings.timestamp = 1700000000;
    options.epub_settings = std::make_shared<const EpubSettings>(std::move(settings));
    return options;
}

// A failed build and an unreadable archive both end as a recorded failure and an empty package, so
// later text() calls add failures of their own.
inline Package unpack(const Result<Bytes>& bytes) {
    Package package;
    if (!bytes) {
        ADD_FAILURE() << convert_error_message(bytes.error());
        return package;
    }
    std::string_view view(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size());
    Result<std::vector<ZipEntry>> entries = parse_zip_archive(view);
    if (!entries) {
        ADD_FAILURE() << convert_error_message(entries.error());
        return package;
    }
    package.entries = std::move(entries).value();
    return package;
}

// Options passed explicitly replace the default whole, including its fixed timestamp; make them
// with options_with() to keep it.
inline Package build(const Document& document, bool epub3 = true, const WriterOptions& options = options_with({})) {
    return unpack(build_epub_package(document, options, epub3));
}

inline Document doc(Blocks blocks, std::string_view title = {}) {
    Document d;
    d.blocks = std::move(blocks);
    // An empty title leaves the "title" key out of the metadata instead of storing an empty value.
    if (!title.empty()) d.meta.emplace("title", MetaValue(MetaValue::Text{SmallString(title)}));
    return d;
}

inline MetaValue meta_text(std::string_view s) { return MetaValue(MetaValue::Text{SmallString(s)}); }

// The number of non-overlapping occurrences of `needle`.
inline std::size_t count(std::string_view hay, std::string_view needle) {
    std::size_t n = 0;
    // The search resumes after the whole match, so "aa" in "aaaa" is found at 0 and 2 and counts
    // 2, not 3. The needle must not be empty, since its length is what moves the search on.
    for (std::size_t p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}

}  // namespace varne::epubtest
