// The memory of one conversion's document tree: the storage of its lists and long strings comes
// from large chunks that belong to the conversion, instead of one heap allocation per list.
//
// A chunk is 2 MiB, aligned to its size and asked of the system as huge pages where it offers
// them, so a large document costs a few page faults instead of one per 4 KiB. Blocks are handed
// out in size classes, first a freed block of the class from any chunk, then from the newest
// chunk's untouched end; a freed block goes back to its own chunk's list, found from its address.
// An older chunk whose blocks have all been freed goes back at once (a writer that releases the
// tree as it writes keeps only what is still to be written), and the arena gives back the rest
// when it ends. Emptied chunks are kept for the process's later arenas, up to 64 (128 MiB): the
// system would have to clear fresh ones, at a fault each.
//
// An arena serves the thread that made it current (TreeArenaScope), on its own stack and on its
// stack segments, and the threads it starts with a stack of their own and waits for; one arena is
// never used by two threads at once. Code outside any scope, and
// blocks larger than kMaxArenaBlock, use the general heap, so a list or string built anywhere can
// be released anywhere: which of the two holds a block is kept with the block's owner.
//
// A block still in use when its arena ends (a value that outlived its conversion) keeps its chunk
// alive: the chunk is left to the process instead of being reused, so the value stays readable,
// and the event is counted (orphaned_tree_chunks) for the tests.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "varne-core/large_pages.h"

namespace varne {

class TreeArena {
public:
    static constexpr std::size_t kChunkSize = std::size_t{2} << 20;
    static constexpr std::size_t kMaxArenaBlock = std::size_t{32} << 10;
    static constexpr std::size_t kClassCount = 104;  // size classes up to kMaxArenaBlock

    TreeArena() noexcept = default;
    ~TreeArena();
    TreeArena(const TreeArena&) = delete;
    TreeArena& operator=(const TreeArena&) = delete;

    // A block of at least `bytes` bytes (1..kMaxArenaBlock), 16-byte aligned; nullptr when the
    // arena cannot serve it (too large, or the system refused a chunk): the caller then uses the
    // general heap.
    void* allocate(std::size_t bytes) noexcept;
    // Gives back a block this arena (or an arena since ended) handed out for `bytes` bytes.
    static void release(void* block, std::size_t bytes) noexcept;

    // A whole chunk (kChunkSize bytes, aligned to its size) for a large store of the reader's own
    // that lives only while the document is parsed: one of the chunks kept for later arenas when
    // there is one, else a fresh one; nullptr when the system refuses. release_chunk_memory keeps
    // it for the arenas, so the tree that is built next takes pages already faulted in.
    static void* take_chunk_memory() noexcept;
    static void release_chunk_memory(void* memory) noexcept;

    // Chunks the arena holds now.
    std::size_t chunk_count() const noexcept { return chunk_count_; }

    struct Chunk;

private:
    // The rare paths of allocate and release: a new chunk, a chunk that empties, and every call
    // in a sanitized build (which marks the blocks).
    void* allocate_slow(std::size_t bytes) noexcept;
    static void release_slow(void* block, std::size_t bytes) noexcept;
    Chunk* take_chunk() noexcept;
    void drop_chunk(Chunk* chunk) noexcept;
    void link_class(Chunk* chunk, std::size_t cls) noexcept;
    void unlink_class(Chunk* chunk, std::size_t cls) noexcept;
    // Takes the first free block of the class from a chunk that has one.
    void* pop_free(Chunk* chunk, std::size_t cls) noexcept;

    Chunk* current_ = nullptr;  // the newest chunk, the one whose untouched end hands out blocks
    // Per size class, the chunks holding a free block of that class: freed blocks are used again
    // before any untouched memory, whichever chunk they are in.
    Chunk* class_heads_[kClassCount] = {};
    std::size_t chunk_count_ = 0;
    std::size_t system_chunks_ = 0;  // chunks asked of the system
    static constexpr std::size_t kChunksBetweenHandBacks = 64;
    bool refused_ = false;  // the system gave no chunk: stop asking
};

namespace tree_arena_detail {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Size classes: 16-byte steps up to 1 KiB, then eight steps per doubling up to kMaxArenaBlock, so
// that no block is more than an eighth larger than asked for.
inline constexpr std::size_t kSmallStep = 16;
inline constexpr std::size_t kSmallLimit = 1024;
inline constexpr std::size_t kSmallClasses = kSmallLimit / kSmallStep;  // 64
inline constexpr std::size_t kStepsPerDoubling = 8;

constexpr std::size_t class_of(std::size_t bytes) noexcept {
    if (bytes <= kSmallStep) return 0;
    if (bytes <= kSmallLimit) return (bytes + kSmallStep - 1) / kSmallStep - 1;
    const std::size_t b = bytes - 1;
    const auto e = static_cast<std::size_t>(std::bit_width(b)) - 1;  // 10 and up
    const std::size_t step = (b >> (e - 3)) & (kStepsPerDoubling - 1);
    return kSmallClasses + (e - 10) * kStepsPerDoubling + step;
}

constexpr std::size_t class_size(std::size_t cls) noexcept {
    if (cls < kSmallClasses) return (cls + 1) * kSmallStep;
    const std::size_t e = (cls - kSmallClasses) / kStepsPerDoubling + 10;
    const std::size_t step = (cls - kSmallClasses) % kStepsPerDoubling;
    return (std::size_t{1} << e) + (step + 1) * (std::size_t{1} << (e - 3));
}

}  // namespace tree_arena_detail

struct TreeArena::Chunk {
    TreeArena* arena;  // nullptr once orphaned
    Chunk* prev;
    Chunk* next;
    char* bump;  // the untouched rest of the chunk
    char* end;
    std::size_t live;  // blocks handed out and not yet released
    void* free_lists[kClassCount];
    // Links of the arena's list of chunks with a free block of each class (see TreeArena).
    Chunk* class_prev[kClassCount];
    Chunk* class_next[kClassCount];
};

// A freed block of the class, else the newest chunk's untouched end; anything else out of line.
inline void* TreeArena::allocate(std::size_t bytes) noexcept {
    if (tree_arena_detail::kSanitized || bytes == 0 || bytes > kMaxArenaBlock) return allocate_slow(bytes);
    const std::size_t cls = tree_arena_detail::class_of(bytes);
    if (Chunk* chunk = class_heads_[cls]) return pop_free(chunk, cls);
    const std::size_t size = tree_arena_detail::class_size(cls);
    Chunk* chunk = current_;
    if (chunk == nullptr || static_cast<std::size_t>(chunk->end - chunk->bump) < size) return allocate_slow(bytes);
    void* block = chunk->bump;
    chunk->bump += size;
    ++chunk->live;
    return block;
}

inline void TreeArena::link_class(Chunk* chunk, std::size_t cls) noexcept {
    chunk->class_prev[cls] = nullptr;
    chunk->class_next[cls] = class_heads_[cls];
    if (class_heads_[cls] != nullptr) class_heads_[cls]->class_prev[cls] = chunk;
    class_heads_[cls] = chunk;
}

inline void* TreeArena::pop_free(Chunk* chunk, std::size_t cls) noexcept {
    void* block = chunk->free_lists[cls];
    void* next;
    std::memcpy(&next, block, sizeof next);
    chunk->free_lists[cls] = next;
    if (next == nullptr) unlink_class(chunk, cls);
    ++chunk->live;
    return block;
}

inline void TreeArena::unlink_class(Chunk* chunk, std::size_t cls) noexcept {
    Chunk* prev = chunk->class_prev[cls];
    Chunk* next = chunk->class_next[cls];
    if (prev != nullptr) prev->class_next[cls] = next;
    else class_heads_[cls] = next;
    if (next != nullptr) next->class_prev[cls] = prev;
}

// The block goes onto its chunk's free list; a chunk that empties, out of line.
inline void TreeArena::release(void* block, std::size_t bytes) noexcept {
    if (tree_arena_detail::kSanitized) {
        release_slow(block, bytes);
        return;
    }
    auto* chunk = reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(std::uintptr_t{kChunkSize} - 1));
    TreeArena* arena = chunk->arena;
    if (arena == nullptr) return;  // orphaned: the chunk stays as it is
    const std::size_t cls = tree_arena_detail::class_of(bytes);
    void* head = chunk->free_lists[cls];
    std::memcpy(block, &head, sizeof head);
    chunk->free_lists[cls] = block;
    if (head == nullptr) arena->link_class(chunk, cls);
    if (--chunk->live == 0 && chunk != arena->current_) arena->drop_chunk(chunk);
}

namespace tree_arena_detail {
[[gnu::tls_model("initial-exec")]] inline thread_local TreeArena* current_arena = nullptr;
}  // namespace tree_arena_detail

// The arena of the conversion running on this thread, or nullptr.
inline TreeArena* current_tree_arena() noexcept { return tree_arena_detail::current_arena; }

// Makes `arena` (which may be nullptr) this thread's arena until the scope ends.
class TreeArenaScope {
public:
    explicit TreeArenaScope(TreeArena* arena) noexcept : saved_(tree_arena_detail::current_arena) {
        tree_arena_detail::current_arena = arena;
    }
    ~TreeArenaScope() { tree_arena_detail::current_arena = saved_; }
    TreeArenaScope(const TreeArenaScope&) = delete;
    TreeArenaScope& operator=(const TreeArenaScope&) = delete;

private:
    TreeArena* saved_;
};

// Storage for a tree list or string of `bytes` bytes (non-zero): from this thread's arena when it
// has one that serves the size, else from the general heap. `from_arena` says which, for
// release_tree_storage.
inline void* allocate_tree_storage(std::size_t bytes, bool& from_arena) {
    if (TreeArena* arena = current_tree_arena(); arena != nullptr && bytes <= TreeArena::kMaxArenaBlock) {
        if (void* block = arena->allocate(bytes)) {
            from_arena = true;
            return block;
        }
    }
    from_arena = false;
    if (void* block = std::malloc(bytes)) return block;
    throw std::bad_alloc();
}

// `bytes` is the size asked for, or for arena storage anything from 0 up to it.
inline void release_tree_storage(void* block, std::size_t bytes, bool from_arena) noexcept {
    if (from_arena) TreeArena::release(block, bytes);
    else std::free(block);
}

// General-heap storage (not from an arena) resized to `bytes` (non-zero), its contents kept as
// bytes. A large block is remapped by the system instead of copied, so no second copy of it
// exists meanwhile. On failure the block is unchanged and std::bad_alloc is thrown.
inline void* resize_heap_tree_storage(void* block, std::size_t bytes) {
    if (void* resized = std::realloc(block, bytes)) return resized;
    throw std::bad_alloc();
}

// Chunks left to the process because a block in them outlived its arena (see above).
std::uint64_t orphaned_tree_chunks() noexcept;

// Storage for a conversion's working arrays that are usually short but may grow long (the block
// records of a Markdown document): from kLargeBlock bytes on as allocate_large gives it, smaller
// blocks from this thread's arena when it has one that serves the size, else from the general
// heap. A small block carries its origin in 16 bytes in front of it.
void* allocate_working_storage(std::size_t bytes);
void release_working_storage(void* block, std::size_t bytes) noexcept;

// For a std::vector of such an array.
template <class T>
using WorkingAllocator = FunctionAllocator<T, allocate_working_storage, release_working_storage>;

}  // namespace varne
