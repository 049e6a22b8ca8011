// The walk of a text writer that takes its top-level blocks from a BlockStream: each block is
// written, then destroyed, so the tree never exists whole; the output grows in a buffer the caller
// takes over.
#pragma once

#include <utility>

#include "varne-core/ast.h"
#include "varne-core/block_stream.h"
#include "varne-core/freed_memory.h"
#include "varne-core/options.h"
#include "varne-core/output_buffer.h"

namespace varne {

// Hands each block of the stream to `write` in order and destroys it once written; the memory it
// held goes back to the system as the output grows.
template <class Write>
void write_streamed_blocks(BlockStream& stream, const OutputBuffer& out, Write&& write) {
    Blocks batch;
    FreedMemoryPacer pacer;
    while (stream.next(batch)) {
        for (Block& block : batch) {
            write(block);
            { const Block released = std::move(block); }
            pacer.output_at(out.size());
        }
        batch.clear();
    }
}

// An empty buffer with room for the output the options expect, and the line feed the fragment
// ends with.
inline OutputBuffer streamed_output_buffer(const WriterOptions& options) {
    OutputBuffer out;
    if (options.output_size_hint > 0) out.reserve(options.output_size_hint + 1);
    return out;
}

// Drops the line feeds the output ends with.
inline void strip_trailing_line_feeds(OutputBuffer& out) {
    std::size_t size = out.size();
    while (size > 0 && out[size - 1] == '\n') --size;
    out.truncate(size);
}

}  // namespace varne
