// A document whose top-level blocks are built as a writer asks for them. A writer that writes
// blocks in order and lets each go once written then never holds the whole tree: the memory of a
// conversion stays near that of its largest block, whatever the length of the document.
#pragma once

#include <memory>
#include <utility>
#include <vector>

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
    // Asked by a writer that writes the body rows of a table in order and lets each go once
    // written: a table that next() hands out from then on may come with only its first rows, the
    // rest of its last body following from next_table_rows before the next call to next(). A
    // stream that builds whole tables ignores it.
    virtual void defer_table_rows() {}
    // Appends the next body rows of the table last handed out to `rows`; false, with `rows`
    // unchanged, once it has none left.
    virtual bool next_table_rows(std::vector<Row>& rows) {
        (void)rows;
        return false;
    }
};

// Hands each block of the list to `write`, in order, and releases it once written.
template <class Write>
void write_each_released(Blocks& blocks, Write&& write) {
    for (Block& block : blocks) {
        write(static_cast<const Block&>(block));
        const Block released = std::move(block);
    }
}

// The same for every block of a stream: each batch is asked for once the one before is written.
template <class Write>
void write_each_released(BlockStream& stream, Write&& write) {
    Blocks batch;
    while (stream.next(batch)) {
        write_each_released(batch, write);
        batch.clear();
    }
}

struct StreamedDocument {
    Metadata meta;
    std::unique_ptr<BlockStream> blocks;
};

}  // namespace varne
