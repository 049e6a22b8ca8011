// The worker of the packaged readers (ODT, DOCX, EPUB): their bodies walk deeply nested XML and
// recurse far, so they run with at least a 256 MiB stack. The body runs on this thread: where the
// caller's stack has that much left it runs there, else on one of this thread's stack segments
// (see stack_runner.h), which is mapped once per thread and kept. A call therefore starts no
// thread and no new malloc arena, and many threads reading at once do not contend on the system.
//
// All three formats report alike: the body's own result passes through; an exception thrown by
// the body is caught and becomes the container error "worker thread failed"; and when no stack
// of the size can be set up the call fails with "worker thread could not be spawned" rather than
// running the body on the caller's stack, which may be far too small for it.
//
// Each of the three readers calls read_zip_package_on_worker with its package body.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/options.h"
#include "varne-core/stack_runner.h"
#include "varne-core/zip/zip_reader.h"

namespace varne {

inline constexpr std::size_t kWorkerStackSize = kLargeStackSize;

inline constexpr std::string_view kWorkerFailedText = "worker thread failed";
inline constexpr std::string_view kWorkerNotSpawnedText = "worker thread could not be spawned";

// Runs fn(context) with at least stack_size bytes of stack: here when that much is left, else on
// a stack segment of this thread (or a thread of its own for sizes beyond a segment's). False
// when no such stack could be set up, in which case fn has not run. fn must not throw.
bool run_on_worker_stack(std::size_t stack_size, void (*fn)(void*) noexcept, void* context);

// Runs body() (returning a Result) with the worker's stack and returns its result, or one of the
// two worker errors. The body may borrow the caller's data: the call returns only after the body
// has ended.
template <class Body>
std::invoke_result_t<Body&> run_package_worker(Body&& body, std::size_t stack_size = kWorkerStackSize) {
    using R = std::invoke_result_t<Body&>;
    struct Slot {
        std::remove_reference_t<Body>* body;
        std::optional<R> result;
        bool failed = false;
    } slot{&body, std::nullopt, false};
    const bool started = run_on_worker_stack(
        stack_size,
        [](void* c) noexcept {
            auto* s = static_cast<Slot*>(c);
            try {
                s->result.emplace((*s->body)());
            } catch (...) {
                s->failed = true;
            }
        },
        &slot);
    if (!started) return ConvertError(ConvertError::Container, std::string(kWorkerNotSpawnedText));
    if (slot.failed || !slot.result)
        return ConvertError(ConvertError::Container, std::string(kWorkerFailedText));
    return std::move(*slot.result);
}

// The read operation of the packaged readers around their body: the input is opened as a zip
// archive first, every entry located and checked (a corrupt package costs no worker stack), then
// body(parts, options, media) converts it on the worker, filling a fresh MediaBag. Only the
// parts the body looks up are inflated, each once; one of them whose data does not decode fails
// the package, as a damaged archive, while a damaged entry the body never reads is no error.
// The result is the body's document with that bag.
template <class Body>
Result<ReadResult> read_zip_package_on_worker(std::string_view bytes, const ReaderOptions& options,
                                              Body&& body, std::size_t stack_size = kWorkerStackSize) {
    Result<LazyZipArchive> archive = LazyZipArchive::open(bytes);
    if (!archive) return std::move(archive).error();
    const ZipParts parts(archive.value());
    return run_package_worker(
        [&]() -> Result<ReadResult> {
            ReadResult out;
            Result<Document> document = body(parts, options, out.media);
            if (std::optional<ConvertError> damaged = parts.error()) return std::move(*damaged);
            if (!document) return std::move(document).error();
            out.document = std::move(document).value();
            return out;
        },
        stack_size);
}

}  // namespace varne
