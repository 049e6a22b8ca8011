// POSIX implementation of the stack-growth facility. Porting to another system means changing
// stack_bounds() only; the new-segment path uses plain pthreads.
#include "varne-core/stack_runner.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace varne {

namespace {

struct StackBounds {
    bool known = false;
    std::uintptr_t low = 0;  // lowest usable address; the stack grows down towards it
};

StackBounds stack_bounds() noexcept {
    StackBounds b;
#if defined(__APPLE__)
    pthread_t self = pthread_self();
    auto high = reinterpret_cast<std::uintptr_t>(pthread_get_stackaddr_np(self));
    b.low = high - pthread_get_stacksize_np(self);
    b.known = true;
#elif defined(__linux__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return b;
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        b.low = reinterpret_cast<std::uintptr_t>(addr);
        b.known = true;
    }
    pthread_attr_destroy(&attr);
#endif
    return b;
}

// The bounds of a thread's stack do not change; ask the system once per thread.
const StackBounds& this_thread_bounds() noexcept {
    thread_local StackBounds bounds = stack_bounds();
    return bounds;
}

std::atomic<bool> refuse_new_stacks{false};

struct SegmentCall {
    void (*fn)(void*);
    void* context;
    std::exception_ptr failure;
};

void* segment_entry(void* arg) {
    auto* call = static_cast<SegmentCall*>(arg);
    try {
        call->fn(call->context);
    } catch (...) {
        call->failure = std::current_exception();
    }
    return nullptr;
}

}  // namespace

std::optional<std::size_t> remaining_stack() noexcept {
    const StackBounds& b = this_thread_bounds();
    if (!b.known) return std::nullopt;
    // The frame address, not a local's: sanitizers may move locals to a heap-allocated frame.
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // Keep a guard page's worth of distance from the bottom.
    constexpr std::uintptr_t kGuard = 64 * 1024;
    if (here <= b.low + kGuard) return 0;
    return static_cast<std::size_t>(here - b.low - kGuard);
}

int try_run_on_new_stack(std::size_t stack_size, void (*fn)(void*), void* context) {
    if (refuse_new_stacks.load(std::memory_order_relaxed)) return EAGAIN;
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return rc;
    rc = pthread_attr_setstacksize(&attr, stack_size);
    if (rc != 0) {
        pthread_attr_destroy(&attr);
        return rc;
    }
    SegmentCall call{fn, context, nullptr};
    pthread_t thread;
    rc = pthread_create(&thread, &attr, segment_entry, &call);
    pthread_attr_destroy(&attr);
    if (rc != 0) return rc;
    pthread_join(thread, nullptr);
    if (call.failure) std::rethrow_exception(call.failure);
    return 0;
}

void run_on_new_stack(std::size_t stack_size, void (*fn)(void*), void* context) {
    const int rc = try_run_on_new_stack(stack_size, fn, context);
    if (rc != 0) throw StackSegmentUnavailable(rc);
}

void refuse_new_stacks_for_testing(bool refuse) noexcept { refuse_new_stacks.store(refuse, std::memory_order_relaxed); }

}  // namespace varne
