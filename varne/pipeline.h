// The conversion behind varne_convert: read, collect, write, finish.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/options.h"
#include "varne-core/stack_runner.h"

namespace varne {

// What the C interface hands over; every text is already validated as UTF-8.
struct ConversionRequest {
    std::string_view input;
    std::string_view from;
    std::string_view to;
    bool standalone = false;
    bool no_wrap = false;
    bool embed_resources = false;
    std::optional<std::string_view> resource_root;
    std::optional<std::string_view> source_name;
};

// Result codes of the C interface that a conversion can end with.
enum class ConvertStatus : std::int32_t {
    Ok = 0,
    InvalidArgument = 1,
    FormatError = 2,
    ReadError = 3,
    WriteError = 4,
    Panic = 5,
};

struct ConversionFailure {
    std::string message;
    ConvertStatus status;
};

// The output bytes, or the failure's message and result code. Internal failures are thrown and
// left to the caller's guard.
struct ConversionOutcome {
    std::string output;
    // The output instead, when the writer wrote it into a buffer of its own (`output` is empty).
    OutputBuffer buffer;
    std::optional<ConversionFailure> failure;
};

ConversionOutcome run_conversion(const ConversionRequest& request);

Result<ReadResult> read_document(std::string_view from, std::string_view input, const ReaderOptions& caller);

// The write step: the output specification parsed, its writer looked up, then the document
// written. A writer whose recursion is guarded writes on the caller's stack when at least
// kCallerStackFloor bytes remain there (it moves its deep parts to stack segments itself); any
// other write runs through run_on_write_stack.
Result<WriteOutput> write_document(std::string_view to, Document document, MediaBag media,
                                   const WriterOptions& options);

// The write step itself, on whatever stack it is called on.
Result<WriteOutput> write_with_spec(std::string_view to, Document document, MediaBag media,
                                    const WriterOptions& options);

// The least stack a guarded writer is started with on the caller's thread: enough for its frames
// down to the first guard and the guards' red zone, so that a shallow document is written without
// a hand-over to a segment.
inline constexpr std::size_t kCallerStackFloor = 2 * kStackRedZone;

// Stack set aside per input byte for the read step when it runs on the caller's stack: a level of
// nesting takes at least one byte of input and a few frames of the reader's recursion.
inline constexpr std::size_t kReadStackPerInputByte = 4096;

// Runs fn on the current stack when at least kLargeStackSize bytes remain there, else on a stack
// segment of this thread (run_on_new_stack_or_here), a little larger than that so the guarantee
// holds after its first frames. When the system cannot give one (a tight
// address-space limit), fn runs here: the writers guard their depth level by level, so a shallow
// document is written as usual and a deep one fails with StackSegmentUnavailable.
template <class F>
decltype(auto) run_on_write_stack(F&& fn) {
    auto left = remaining_stack();
    if (left && *left >= kLargeStackSize) return std::forward<F>(fn)();
    return run_on_new_stack_or_here(kSegmentStackSize, std::forward<F>(fn));
}

// Seconds since 1970 from the system clock; nothing when the clock reads an earlier time.
std::optional<std::int64_t> current_timestamp();

}  // namespace varne
