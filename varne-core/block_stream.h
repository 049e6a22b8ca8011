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
    // Starts over: next() then hands out the same blocks again from the first, for a writer that
    // must know the whole document before it writes (where its identifiers are, say). False, with
    // nothing more to hand out, where the source cannot be read again.
    virtual bool rewind() { return false; }
};

struct StreamedDocument {
    Metadata meta;
    std::unique_ptr<BlockStream> blocks;
};

}  // namespace varne
