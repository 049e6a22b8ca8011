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
