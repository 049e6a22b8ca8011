#include "varne-core/large_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "varne-core/output_buffer.h"

namespace varne {
namespace {

// Small and large blocks, at and around the line between the heap and mapped huge pages, are
// writable end to end and aligned; a large one starts at a huge-page boundary.
TEST(LargePages, BlocksOfEverySizeAreWritableAndAligned) {
    for (std::size_t bytes : {std::size_t{2}, std::size_t{4096}, kLargeBlock - 1, kLargeBlock, kLargeBlock + 1,
                              kHugePageSize, kHugePageSize + 1, 3 * kHugePageSize + 17}) {
        auto* block = static_cast<unsigned char*>(allocate_large(bytes));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << bytes;
        if (bytes >= kLargeBlock) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePageSize, 0u) << bytes;
        }
        block[0] = 1;
        block[bytes - 1] = 2;
        EXPECT_EQ(block[0] + block[bytes - 1], 3) << bytes;
        release_large(block, bytes);
    }
}

// A released block serves the next request of its size, or a smaller one, so that one
// conversion's line index finds pages the last one left. What it held is the caller's to set.
TEST(LargePages, ReleasedBlocksServeLaterRequests) {
    // Blocks other tests of this process left are held meanwhile, so that only this test's are kept.
    const std::size_t smaller_size = 2 * kHugePageSize;
    std::vector<void*> held;
    for (int i = 0; i < 16; ++i) held.push_back(allocate_large(smaller_size));

    const std::size_t size = 3 * kHugePageSize;
    auto* first = static_cast<unsigned char*>(allocate_large(size));
    first[size - 1] = 7;
    release_large(first, size);
    auto* again = static_cast<unsigned char*>(allocate_large(size - 100));
    EXPECT_EQ(again, first);
    again[0] = 1;
    again[size - 101] = 2;
    release_large(again, size - 100);

    // A smaller request takes the kept block cut down to its size; the cut-off pages go back.
    auto* smaller = static_cast<unsigned char*>(allocate_large(smaller_size));
    EXPECT_EQ(smaller, first);
    smaller[smaller_size - 1] = 3;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    unsigned char resident = 0;
    EXPECT_NE(mincore(first + smaller_size, page, &resident), 0);  // no longer mapped
    release_large(smaller, smaller_size);
    for (void* block : held) release_large(block, smaller_size);
}

TEST(LargePages, VectorKeepsItsElementsAcrossTheLine) {
    std::vector<std::uint64_t, LargePageAllocator<std::uint64_t>> values;
    const std::size_t count = 3 * kHugePageSize / sizeof(std::uint64_t);
    for (std::size_t i = 0; i < count; ++i) values.push_back(i * 7);
    for (std::size_t i = 0; i < count; i += 4099) ASSERT_EQ(values[i], i * 7);
    values.resize(10);
    values.shrink_to_fit();
    EXPECT_EQ(values[9], 63u);
}

// An output keeps every byte whether it stays in memory from malloc, grows into huge pages (and
// on within them, by moving pages), or has far more room than bytes; what it hands over is given
// back through free_released with its size, as the C interface's caller does, and a mapped block
// handed over keeps only the huge pages its bytes need.
TEST(LargePages, OutputBufferKeepsItsBytesAndHandsThemOver) {
    const std::size_t mb = std::size_t{1} << 20;
    struct Case {
        std::size_t reserved;
        std::size_t written;
    };
    for (const Case c : {Case{1000, 5 * mb}, Case{1000, 2000}, Case{3 * mb, 100}, Case{8 * mb, 3 * mb}}) {
        OutputBuffer out;
        out.reserve(c.reserved);
        std::string expected;
        for (std::size_t i = 0; expected.size() < c.written; ++i) {
            const std::string piece = std::to_string(i) + ' ';
            out.append(piece);
            expected += piece;
        }
        ASSERT_EQ(out.view(), expected) << c.reserved << " " << c.written;
        EXPECT_GE(out.capacity(), out.size());
        const std::size_t capacity = out.capacity();
        char* bytes = out.release();
        EXPECT_EQ(std::string(bytes, expected.size()), expected);
        EXPECT_TRUE(out.empty());
        if (expected.size() >= mb && capacity > round_to_huge_pages(expected.size())) {
            unsigned char resident = 0;
            EXPECT_NE(mincore(bytes + round_to_huge_pages(expected.size()), 4096, &resident), 0);
        }
        OutputBuffer::free_released(bytes, expected.size());
    }
}

}  // namespace
}  // namespace varne
