// FormatName's heap names: a length word, then the bytes.
#include "varne-core/format_name.h"

#include <stdexcept>

#include "varne-core/tree_arena.h"

namespace varne {

// Overwrites bytes_ without releasing anything, so it may run only on a name that owns no block.
void FormatName::assign_heap(std::string_view name) {
    // Keeps the doubled length within the 64-bit header word.
    if (name.size() > (std::uint64_t{1} << 62)) throw std::length_error("FormatName: name too long");
    bool in_arena = false;
    char* block = static_cast<char*>(allocate_tree_storage(kHeader + name.size(), in_arena));
    // An 8-byte name gives 17 when the arena holds the block and 16 otherwise.
    const std::uint64_t word = (static_cast<std::uint64_t>(name.size()) << 1) | (in_arena ? 1 : 0);
    std::memcpy(block, &word, sizeof word);
    std::memcpy(block + kHeader, name.data(), name.size());
    std::memcpy(bytes_, &block, sizeof block);
}

// The header supplies the size and arena flag that the release needs, so it is read first.
void FormatName::release_heap() noexcept {
    char* block = heap_block();
    std::uint64_t word;
    std::memcpy(&word, block, sizeof word);
    release_tree_storage(block, kHeader + static_cast<std::size_t>(word >> 1), (word & 1) != 0);
    // Back to an empty name in place, so no pointer to the released block remains.
    set_inline(nullptr, 0);
}

}  // namespace varne
