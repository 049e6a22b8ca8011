// A document whose top-level blocks are built as a writer asks for them. A writer that writes
// blocks in order and lets each go once written then never holds the whole tree: the memory of a
// conversion stays near that of its largest block, whatever the length of the document.
#pragma once

#include <memory>

#include "varne-core/ast.h"

namespace varne {

class BlockStream {
public:
    virtual ~BlockStream() = default;
    // Appends the next blocks (those of one source block, possibly none) to `out`; false, with
    // `out` unchanged, once every block has been handed out.
    virtual bool next(Blocks& out) = 0;
};

struct StreamedDocument {
    Metadata meta;
    std::unique_ptr<BlockStream> blocks;
};

}  // namespace varne
