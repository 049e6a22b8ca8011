// The stack-growth facility: how much stack the current thread has left, and running a closure on
// a freshly allocated stack so that recursion over deep input never overflows.
//
// A new stack segment is a joined thread whose stack has the asked-for size; exceptions thrown
// by the closure are carried back and rethrown on the calling thread. Only remaining_stack()
// depends on the operating system.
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

// For tests: while set, no new segment starts, as under a tight address-space limit.
void refuse_new_stacks_for_testing(bool refuse) noexcept;

template <class F>
decltype(auto) run_on_new_stack(std::size_t stack_size, F&& fn) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        run_on_new_stack(stack_size, [](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); },
                         static_cast<void*>(&fn));
    } else {
        struct Slot {
            std::remove_reference_t<F>* fn;
            std::optional<R> result;
        } slot{&fn, std::nullopt};
        run_on_new_stack(
            stack_size,
            [](void* c) {
                auto* s = static_cast<Slot*>(c);
                s->result.emplace((*s->fn)());
            },
            &slot);
        return R(std::move(*slot.result));
    }
}

// Runs fn on a new stack of the given size, or on this one when no segment can be started. Only
// for steps whose recursion is guarded level by level (with_stack_guard, with_nesting_guard):
// should such a step run low on this stack, it then fails with StackSegmentUnavailable instead
// of overflowing it.
template <class F>
decltype(auto) run_on_new_stack_or_here(std::size_t stack_size, F&& fn) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        if (try_run_on_new_stack(
                stack_size, [](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); },
                static_cast<void*>(&fn)) != 0)
            fn();
    } else {
        struct Slot {
            std::remove_reference_t<F>* fn;
            std::optional<R> result;
        } slot{&fn, std::nullopt};
        const int failed = try_run_on_new_stack(
            stack_size,
            [](void* c) {
                auto* s = static_cast<Slot*>(c);
                s->result.emplace((*s->fn)());
            },
            &slot);
        if (failed) return R(fn());
        return R(std::move(*slot.result));
    }
}

// Runs fn here when at least red_zone bytes of stack remain, else on a new segment of
// kLargeStackSize bytes. Recursive walkers call this once per level.
template <class F>
decltype(auto) with_stack_guard(F&& fn, std::size_t red_zone = kStackRedZone) {
    auto left = remaining_stack();
    if (left && *left >= red_zone) return std::forward<F>(fn)();
    return run_on_new_stack(kLargeStackSize, std::forward<F>(fn));
}

// One nesting level of a recursive walker that bounds its depth: runs fn with depth raised by one,
// here when at least red_zone bytes of stack remain, else on a new segment of segment bytes.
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
        run_on_new_stack(segment, fn);
    }
    return true;
}

}  // namespace varne
