// A document whose top-level blocks are built as a writer asks for them. A writer that writes
// blocks in order and lets each go once written then never holds the whole tree: the memory of a
// conversion stays near that of its largest block, whatever the length of the document.
#pragma once

#include <memory>
#include <string>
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
    // Hands out the rows that follow the table last handed out again, from the first, for a
    // writer that must see every row before it writes one (to measure its columns). False where
    // the rows cannot be read again: next_table_rows then goes on where it was.
    virtual bool restart_table_rows() { return false; }
};

// Takes every row the stream still has for `table` into its last body (a new one when it has
// none), for a writer that needs the whole table after all.
inline void take_table_rows(BlockStream& stream, Table& table) {
    std::vector<Row> rows;
    while (stream.next_table_rows(rows)) {
    }
    if (rows.empty()) return;
    if (table.bodies.empty()) table.bodies.emplace_back();
    std::vector<Row>& body = table.bodies.back().body_rows;
    body.reserve(body.size() + rows.size());
    for (Row& row : rows) body.push_back(std::move(row));
}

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
    // The input the stream reads when the driver had to change it before reading (declared
    // before the stream, so that it outlives it); empty when the stream reads the caller's bytes.
    std::unique_ptr<const std::string> owned_input;
    Metadata meta;
    std::unique_ptr<BlockStream> blocks;
};

}  // namespace varne
