// Handing freed heap memory back to the system in the middle of a conversion.
//
// A writer that releases the document as it writes frees the tree's pages bit by bit, but the
// C library keeps freed pages for later allocations, while the output grows in pages of its own.
// Without a hand-back the process holds the whole tree and the whole output at once.
#pragma once

#include <cstdint>

namespace varne {

// Output bytes between two hand-backs: large enough that the call, which walks the allocator's
// free lists, stays a small fraction of the writing.
inline constexpr std::uint64_t kFreedMemoryInterval = std::uint64_t{32} << 20;

// Returns the whole free pages of the heap to the system; nothing where the C library offers no
// way to do so.
void return_freed_memory() noexcept;

// Calls return_freed_memory() each time the output has grown by kFreedMemoryInterval bytes.
class FreedMemoryPacer {
public:
    void output_at(std::uint64_t bytes) noexcept {
        if (bytes - last_ < kFreedMemoryInterval) return;
        last_ = bytes;
        return_freed_memory();
    }

private:
    std::uint64_t last_ = 0;
};

}  // namespace varne
