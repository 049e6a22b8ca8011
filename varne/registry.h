// The registry: which reader or writer handles a base format name, and the read call.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "varne-core/error.h"
#include "varne-core/options.h"
#include "varne-readers/reader.h"
#include "varne-writers/writer.h"

namespace varne {

struct ReaderEntry {
    bool binary;  // the reader takes the raw input bytes; text readers get validated UTF-8
    const Reader* reader;
};

// The reader of a base name (compared byte for byte). A recognised name without a reader in
// this build gives FormatNotEnabled; any other name UnsupportedFormat. Both carry the name.
Result<ReaderEntry> reader_for_name(std::string_view name);

// True for every input name the library knows, whether or not this build can read it.
bool is_known_input_format(std::string_view name);

// Every input (resp. output) name the library knows, whether or not this build handles it.
std::vector<std::string_view> known_input_formats();
std::vector<std::string_view> known_output_formats();

struct WriterEntry {
    enum class Kind : std::uint8_t { Text = 0, Package = 1 };
    Kind kind;
    const Writer* text;            // set for Kind::Text
    const PackageWriter* package;  // set for Kind::Package
    // The writer moves its deep parts to new stack segments itself: every recursion of its
    // write (and of its fragment writes for metadata) goes through with_stack_guard or
    // with_nesting_guard with a red zone that covers the frames between two guards. Its write
    // step may then run on the caller's stack; any other writer gets a large stack for it.
    bool recursion_guarded;
};

// The writer of a base name, with the same outcomes as reader_for_name.
Result<WriterEntry> writer_for_name(std::string_view name);

// Runs the reader of the entry. Text readers only ever see valid UTF-8: anything else fails
// with InvalidUtf8 before the reader is called. Each NUL byte reaches a text reader as U+FFFD;
// the input is otherwise passed unchanged (a byte-order mark and line ends are left to the
// reader). The entry must come from reader_for_name.
Result<ReadResult> read_text_input(const ReaderEntry& entry, std::string_view input,
                                   const ReaderOptions& options);
// The same through the entry's read_streamed, which the entry must have.
Result<StreamedDocument> read_text_input_streamed(const ReaderEntry& entry, std::string_view input,
                                                  const ReaderOptions& options);

}  // namespace varne
