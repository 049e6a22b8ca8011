// The tree arena: blocks of every size class, reuse of freed blocks, chunks handed back as they
// empty, values that outlive their arena, and the lists and strings that draw on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "varne-core/node_list.h"
#include "varne-core/small_string.h"
#include "varne-core/stack_runner.h"
#include "varne-core/tree_arena.h"

namespace varne {
namespace {

TEST(TreeArena, BlocksOfEverySizeAreAlignedDistinctAndReusedByTheirClass) {
    TreeArena arena;
    struct Held {
        char* block;
        std::size_t bytes;
    };
    std::vector<Held> held;
    for (std::size_t bytes : {1, 15, 16, 17, 40, 255, 1024, 1025, 1153, 4000, 20000, 32768}) {
        auto* block = static_cast<char*>(arena.allocate(bytes));
        ASSERT_NE(block, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << bytes;
        std::memset(block, static_cast<int>(bytes & 0x7f), bytes);
        held.push_back({block, bytes});
    }
    for (const Held& h : held) {
        for (std::size_t i = 0; i < h.bytes; ++i) ASSERT_EQ(h.block[i], static_cast<char>(h.bytes & 0x7f)) << h.bytes;
    }
    EXPECT_EQ(arena.allocate(TreeArena::kMaxArenaBlock + 1), nullptr);
    EXPECT_EQ(arena.allocate(0), nullptr);

    // A freed block serves the next request of its class, from whichever size in the class.
    TreeArena::release(held[4].block, 40);
    EXPECT_EQ(arena.allocate(33), held[4].block);
    TreeArena::release(held[8].block, 1153);
    EXPECT_EQ(arena.allocate(1280), held[8].block);
    held[4].bytes = 33;
    held[8].bytes = 1280;
    for (const Held& h : held) TreeArena::release(h.block, h.bytes);
}

TEST(TreeArena, AnOlderChunkGoesBackOnceEmptiedAndTheArenaEndsWithNothingOrphaned) {
    const std::uint64_t orphans = orphaned_tree_chunks();
    {
        TreeArena arena;
        constexpr std::size_t kBlock = 4096;
        constexpr std::size_t kPerChunk = TreeArena::kChunkSize / kBlock;
        std::vector<void*> blocks;
        for (std::size_t i = 0; i < 3 * kPerChunk; ++i) blocks.push_back(arena.allocate(kBlock));
        const std::size_t chunks = arena.chunk_count();
        EXPECT_GE(chunks, 3u);
        // The first chunk's blocks are the first ones handed out.
        for (std::size_t i = 0; i < kPerChunk - 1; ++i) TreeArena::release(blocks[i], kBlock);
        EXPECT_EQ(arena.chunk_count(), chunks - 1);
        for (std::size_t i = kPerChunk - 1; i < blocks.size(); ++i) TreeArena::release(blocks[i], kBlock);
        EXPECT_EQ(arena.chunk_count(), 1u);  // the newest chunk stays until the arena ends
    }
    EXPECT_EQ(orphaned_tree_chunks(), orphans);
}

// The reader's large scratch stores borrow whole chunks; given back, the next arena builds in them.
TEST(TreeArena, WholeChunksLentToAStoreGoToTheNextArena) {
    void* memory = TreeArena::take_chunk_memory();
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % TreeArena::kChunkSize, 0u);
    std::memset(memory, 0x5a, TreeArena::kChunkSize);  // every byte is the store's
    TreeArena::release_chunk_memory(memory);

    TreeArena arena;
    auto* block = static_cast<char*>(arena.allocate(64));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) & ~(std::uintptr_t{TreeArena::kChunkSize} - 1),
              reinterpret_cast<std::uintptr_t>(memory));
    TreeArena::release(block, 64);
}

TEST(TreeArena, AValueThatOutlivesItsArenaStaysReadable) {
    const std::uint64_t orphans = orphaned_tree_chunks();
    SmallString escaped;
    {
        TreeArena arena;
        TreeArenaScope scope(&arena);
        escaped = SmallString(std::string(100, 'x'));
    }
    EXPECT_EQ(orphaned_tree_chunks(), orphans + 1);
    EXPECT_EQ(escaped.view(), std::string(100, 'x'));
    escaped = SmallString();  // released into the orphaned chunk: nothing happens
}

TEST(TreeArena, ListsAndStringsDrawOnTheArenaOnlyInsideAScope) {
    NodeList<std::string> outside{std::string("made on the heap")};
    EXPECT_FALSE(outside.arena_storage());
    TreeArena arena;
    {
        TreeArenaScope scope(&arena);
        NodeList<std::string> inside{std::string("a"), std::string("b")};
        EXPECT_TRUE(inside.arena_storage());
        // Storage larger than the arena's largest block comes from the heap.
        NodeList<std::uint64_t> big(TreeArena::kMaxArenaBlock / 8 + 1);
        EXPECT_FALSE(big.arena_storage());
        // A heap list released inside the scope, and an arena list grown onto the heap.
        outside = std::move(inside);
        EXPECT_TRUE(outside.arena_storage());
        for (int i = 0; i < 3000; ++i) outside.push_back(std::to_string(i));
        EXPECT_FALSE(outside.arena_storage());
        SmallString text(std::string(40, 'y'));
        text.append(std::string(40, 'z'));
        text.truncate(20);
        EXPECT_EQ(text.view(), std::string(20, 'y'));
        // Work handed to a stack segment uses the caller's arena.
        bool segment_in_arena = false;
        run_on_stack_segment(kLargeStackSize, [&] {
            NodeList<int> list{1, 2, 3};
            segment_in_arena = list.arena_storage();
        });
        EXPECT_TRUE(segment_in_arena);
        outside.clear();
        outside.shrink_to_fit();
    }
    NodeList<int> after{1};
    EXPECT_FALSE(after.arena_storage());
    EXPECT_EQ(arena.chunk_count(), 1u);
}

// Working arrays remember where each block came from: one made on the heap and released inside a
// scope goes back to the heap, one made in the arena goes back to the arena, and a long one takes
// huge pages.
TEST(TreeArena, WorkingArraysGoBackWhereTheyCameFrom) {
    using Working = std::vector<std::uint64_t, WorkingAllocator<std::uint64_t>>;
    const std::uint64_t orphans = orphaned_tree_chunks();
    Working from_heap(100, 7);
    Working from_arena;
    {
        TreeArena arena;
        TreeArenaScope scope(&arena);
        const std::size_t chunks = arena.chunk_count();
        from_arena.assign(100, 8);
        EXPECT_GT(arena.chunk_count(), chunks);
        from_heap = Working();  // released inside the scope, to the heap
        Working long_list;
        for (std::uint64_t i = 0; i < kLargeBlock; ++i) long_list.push_back(i);  // past the arena, to huge pages
        EXPECT_EQ(long_list[kLargeBlock - 1], kLargeBlock - 1);
        EXPECT_EQ(from_arena, Working(100, 8));
        from_arena = Working();  // back to the arena before it ends
    }
    Working after(100, 9);
    EXPECT_EQ(after[99], 9u);
    EXPECT_EQ(orphaned_tree_chunks(), orphans);
}

// Random growth, insertion and erasure of lists of strings inside an arena, against std::vector:
// a block handed out twice or released early shows up as a corrupted string, or under the
// address sanitizer as a use of poisoned memory.
TEST(TreeArena, ListsMatchVectorsUnderRandomOperations) {
    TreeArena arena;
    TreeArenaScope scope(&arena);
    std::vector<NodeList<SmallString>> lists(8);
    std::vector<std::vector<std::string>> models(8);
    std::uint32_t state = 99;
    auto next = [&](std::uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % bound;
    };
    for (int step = 0; step < 20000; ++step) {
        const std::uint32_t which = next(8);
        auto& list = lists[which];
        auto& model = models[which];
        const std::string text(next(60), static_cast<char>('a' + step % 26));
        switch (next(5)) {
            case 0:
            case 1:
                list.push_back(SmallString(text));
                model.push_back(text);
                break;
            case 2: {
                const std::uint32_t at = next(static_cast<std::uint32_t>(model.size()) + 1);
                list.insert(list.begin() + at, SmallString(text));
                model.insert(model.begin() + at, text);
                break;
            }
            case 3:
                if (!model.empty()) {
                    const std::uint32_t at = next(static_cast<std::uint32_t>(model.size()));
                    list.erase(list.begin() + at);
                    model.erase(model.begin() + at);
                }
                break;
            default:
                if (next(50) == 0) {
                    list = NodeList<SmallString>();
                    model.clear();
                }
                break;
        }
    }
    for (std::size_t i = 0; i < lists.size(); ++i) {
        ASSERT_EQ(lists[i].size(), models[i].size());
        for (std::size_t j = 0; j < models[i].size(); ++j) ASSERT_EQ(lists[i][j].view(), models[i][j]);
    }
}

}  // namespace
}  // namespace varne
