// Writing a document's top-level blocks one at a time, each let go once written, for the text
// writers whose fragment needs no more of the document than what came before: the tree shrinks
// (or, from a stream, never exists whole) while the output grows.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "varne-core/ast.h"
#include "varne-core/block_stream.h"
#include "varne-core/freed_memory.h"
#include "varne-core/options.h"
#include "varne-core/output_buffer.h"
#include "varne-writers/writer.h"

namespace varne {

// A list the caller gives up, handed out whole by its first call: written through a walk that
// destroys each block once written, the tree shrinks as the output grows.
class GivenUpBlocks final : public BlockStream {
public:
    explicit GivenUpBlocks(Blocks&& blocks) : blocks_(std::move(blocks)) {}
    bool next(Blocks& out) override {
        if (blocks_.empty()) return false;
        if (out.empty())
            out.swap(blocks_);
        else
            blocks_.move_elements_to(out);
        return true;
    }

private:
    Blocks blocks_;
};

// Hands each block of the stream to `write`, in order, and destroys it once written; the freed
// memory goes back to the system as `out` grows.
template <class Write>
void write_each_block(BlockStream& stream, const OutputBuffer& out, Write&& write) {
    FreedMemoryPacer pacer;
    write_each_released(stream, [&](const Block& block) {
        // The block before this one is released by now.
        pacer.output_at(out.size());
        write(block);
    });
}

// An empty buffer with room for the output the options expect, and the line feed the fragment
// ends with.
inline OutputBuffer streamed_output_buffer(const WriterOptions& options) {
    OutputBuffer out;
    if (options.output_size_hint > 0) out.reserve(options.output_size_hint + 1);
    return out;
}

// A writer's write_owned through its streamed write: the blocks the caller gives up are released
// one by one once written.
template <Result<OutputBuffer> (*Streamed)(BlockStream&, const WriterOptions&)>
Result<OutputBuffer> write_owned_through_stream(Document&& document, const WriterOptions& options) {
    GivenUpBlocks blocks(std::move(document.blocks));
    return Streamed(blocks, options);
}

// The table with its streamed write, which also serves a document the caller gives up.
template <Result<OutputBuffer> (*Streamed)(BlockStream&, const WriterOptions&)>
constexpr Writer with_streamed_write(Writer table) {
    table.write_owned = write_owned_through_stream<Streamed>;
    table.write_streamed = Streamed;
    return table;
}

// Drops every trailing line feed of a text being written.
inline void drop_trailing_line_feeds(std::string& text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
}
inline void drop_trailing_line_feeds(OutputBuffer& text) {
    std::size_t size = text.size();
    while (size > 0 && text[size - 1] == '\n') --size;
    text.truncate(size);
}

}  // namespace varne
