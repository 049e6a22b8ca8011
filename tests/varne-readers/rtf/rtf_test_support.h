// Test-only: reads RTF with the reader's entry and dumps the blocks in the one-line form of
// inline_dump.h.
#pragma once

#include <string>
#include <string_view>

#include "tests/varne-readers/inline_dump.h"
#include "varne-readers/readers.h"

namespace varne::rtf_testing {

inline ReadResult read(std::string_view rtf) {
    Result<ReadResult> r = read_rtf_with_media(rtf, ReaderOptions{});
    EXPECT_TRUE(r.ok());
    return std::move(r).value();
}

inline std::string dump_rtf(std::string_view rtf) {
    return inline_dump::dump(read(rtf).document.blocks);
}

// A case of a table: the input and the dump of its blocks.
struct DumpCase {
    std::string_view rtf;
    std::string_view blocks;
};

}  // namespace varne::rtf_testing
