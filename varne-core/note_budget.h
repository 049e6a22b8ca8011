// The budget of nodes that readers insert when they copy a note's body to each place that
// refers to it. A document whose notes refer to each other can otherwise multiply its size with
// every level; one budget per document, shared by every copy the reader makes, bounds the tree.
#pragma once

#include <cstdint>
#include <string_view>

#include "varne-core/ast.h"
#include "varne-core/error.h"

namespace varne {

inline constexpr std::uint64_t kNoteCopyNodeLimit = 10'000'000;
inline constexpr std::string_view kNoteCopyLimitText =
    "copied notes would insert more than 10000000 nodes into the document";

// The number of nodes in a tree: every block, inline, list item, definition, table cell and
// caption block counts one. Walks with an explicit work list, so any depth is fine.
std::uint64_t count_nodes(const Blocks& blocks);
std::uint64_t count_nodes(const Inlines& inlines);
// The same without the blocks of the notes in the tree (each note counts one): for a reader that
// charged the notes inside a copy when it made them.
std::uint64_t count_nodes_outside_notes(const Blocks& blocks);

class NoteCopyBudget {
public:
    // Records the insertion of `nodes` nodes. False, and nothing recorded, when that would pass
    // the limit; the budget then stays exhausted for the rest of the document.
    bool charge(std::uint64_t nodes) noexcept {
        if (exhausted_ || nodes > kNoteCopyNodeLimit - used_) {
            exhausted_ = true;
            return false;
        }
        used_ += nodes;
        return true;
    }
    bool charge(const Blocks& copy) { return charge(count_nodes(copy)); }

    bool exhausted() const noexcept { return exhausted_; }
    std::uint64_t used() const noexcept { return used_; }

    // The read error a reader returns once the budget is exhausted.
    static ConvertError error() { return ConvertError(ConvertError::Container, std::string(kNoteCopyLimitText)); }

private:
    std::uint64_t used_ = 0;
    bool exhausted_ = false;
};

}  // namespace varne
