// The stack-growth facility: how much stack the current thread has left, and running a closure on
// a freshly allocated stack so that recursion over deep input never overflows.
//
// A stack segment is a region that the calling thread switches onto to run the closure, and
// switches back from once it returns (run_on_stack_segment and the guards built on it): the call
// stays on the calling thread, with its thread-local state, and recursion that outgrows a stack
// costs a switch, not a thread start or a wait for another thread to be scheduled. Each thread
// maps a region per nesting level on first use and keeps it. A new thread with exactly the
// asked-for stack (run_on_new_stack) serves sizes beyond a segment's. Exceptions thrown by the
// closure are carried back and rethrown by the caller. Only the stack bounds and the switch
// depend on the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

namespace varne {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// Stack given to the write step and to the workers of the packaged readers.
inline constexpr std::size_t kLargeStackSize = 256 * kMiB;

// Recursive tree code continues on a new segment once less than this remains. Generous because
// sanitizer builds use several times the stack of an optimised build per frame.
inline constexpr std::size_t kStackRedZone = 1 * kMiB;

// Bytes of stack left below the current frame on this thread, or nothing when unknown.
std::optional<std::size_t> remaining_stack() noexcept;

// The failure to start a new stack segment: the system refused the thread or its stack, as it
// does under a tight address-space limit. The closure has not run.
class StackSegmentUnavailable : public std::system_error {
public:
    explicit StackSegmentUnavailable(int code)
        : std::system_error(code, std::generic_category(), "new stack segment") {}
};

// Runs fn on a new stack of the given size and waits for it. Returns 0 once fn has run
// (rethrowing whatever it threw), or the system's error code when no segment could be started,
// in which case fn has not run.
int try_run_on_new_stack(std::size_t stack_size, void (*fn)(void*), void* context);

// Runs fn on a new stack of the given size and waits for it. Throws StackSegmentUnavailable when
// the stack cannot be set up; rethrows whatever fn throws.
void run_on_new_stack(std::size_t stack_size, void (*fn)(void*), void* context);

// Size of a stack segment: a little more than kLargeStackSize, so that a closure that asked for
// that much still has it after its first frames.
inline constexpr std::size_t kSegmentStackSize = kLargeStackSize + kMiB;

// Runs fn on another stack of at least min_size bytes and waits for it: on one of this thread's
// segments when min_size fits one, else on a new thread of min_size bytes. After each run the
// segment's pages below its top MiB go back to the system, so its memory does not stay at the
// deepest input seen. Returns 0 once fn has run (rethrowing whatever it threw), or the system's
// error code when no segment or thread could be set up, in which case fn has not run.
int try_run_on_stack_segment(std::size_t min_size, void (*fn)(void*), void* context);

// As try_run_on_stack_segment; throws StackSegmentUnavailable when no thread could be started.
void run_on_stack_segment(std::size_t min_size, void (*fn)(void*), void* context);

// For tests: while set, no new segment is mapped and no thread starts, as under a tight
// address-space limit. A segment already mapped is still used.
void refuse_new_stacks_for_testing(bool refuse) noexcept;

// For tests: how many threads the facility has started since the process began.
std::uint64_t stack_threads_started_for_testing() noexcept;

namespace stack_runner_detail {

// A call of fn packed for the runners above, which take a plain function and a context; the
// result, if fn has one, is kept for the caller.
template <class F>
struct PackedCall {
    using R = std::invoke_result_t<F&>;
    F* fn;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};

    static void invoke(void* context) {
        auto* call = static_cast<PackedCall*>(context);
        if constexpr (std::is_void_v<R>) {
            (*call->fn)();
            call->result = true;
        } else {
            call->result.emplace((*call->fn)());
        }
    }

    R take() {
        if constexpr (!std::is_void_v<R>) return R(std::move(*result));
    }
};

}  // namespace stack_runner_detail

template <class F>
decltype(auto) run_on_new_stack(std::size_t stack_size, F&& fn) {
    stack_runner_detail::PackedCall<std::remove_reference_t<F>> call{&fn};
    run_on_new_stack(stack_size, &call.invoke, &call);
    return call.take();
}

template <class F>
decltype(auto) run_on_stack_segment(std::size_t min_size, F&& fn) {
    stack_runner_detail::PackedCall<std::remove_reference_t<F>> call{&fn};
    run_on_stack_segment(min_size, &call.invoke, &call);
    return call.take();
}

// Runs fn on another stack segment of at least the given size (see try_run_on_stack_segment), or
// on this one when no segment can be started. Only for steps whose recursion is guarded level by
// level (with_stack_guard, with_nesting_guard): should such a step run low on this stack, it then
// fails with StackSegmentUnavailable instead of overflowing it.
template <class F>
decltype(auto) run_on_new_stack_or_here(std::size_t stack_size, F&& fn) {
    using R = std::invoke_result_t<F&>;
    stack_runner_detail::PackedCall<std::remove_reference_t<F>> call{&fn};
    if (try_run_on_stack_segment(stack_size, &call.invoke, &call) != 0) return R(fn());
    return call.take();
}

// Runs fn here when at least red_zone bytes of stack remain, else on a segment of at least
// kLargeStackSize bytes. Recursive walkers call this once per level.
template <class F>
decltype(auto) with_stack_guard(F&& fn, std::size_t red_zone = kStackRedZone) {
    auto left = remaining_stack();
    if (left && *left >= red_zone) return std::forward<F>(fn)();
    return run_on_stack_segment(kLargeStackSize, std::forward<F>(fn));
}

// One nesting level of a recursive walker that bounds its depth: runs fn with depth raised by one,
// here when at least red_zone bytes of stack remain, else on a segment of at least segment bytes.
// Returns false without running fn when depth has reached max_depth.
template <class F>
bool with_nesting_guard(std::uint32_t& depth, std::uint32_t max_depth, std::size_t red_zone, std::size_t segment,
                        F&& fn) {
    if (depth >= max_depth) return false;
    ++depth;
    struct Leave {
        std::uint32_t& depth;
        ~Leave() { --depth; }
    } leave{depth};
    auto left = remaining_stack();
    if (left && *left >= red_zone) {
        fn();
    } else {
        run_on_stack_segment(segment, fn);
    }
    return true;
}

}  // namespace varne
