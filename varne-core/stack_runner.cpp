// POSIX implementation of the stack-growth facility: a segment is a mapped region that the
// calling thread switches onto (ucontext), a new stack of a chosen size is a plain pthread.
// Porting to another system means changing stack_bounds() and the switch in ThreadSegments.
#include "varne-core/stack_runner.h"

#include "varne-core/tree_arena.h"

#include <pthread.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VARNE_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNE_ASAN_FIBERS 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VARNE_TSAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VARNE_TSAN_FIBERS 1
#endif
#endif
#ifndef VARNE_ASAN_FIBERS
#define VARNE_ASAN_FIBERS 0
#endif
#ifndef VARNE_TSAN_FIBERS
#define VARNE_TSAN_FIBERS 0
#endif
#if VARNE_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif
#if VARNE_TSAN_FIBERS
#include <sanitizer/tsan_interface.h>
#endif

namespace varne {

namespace {

struct StackBounds {
    bool known = false;
    std::uintptr_t low = 0;  // lowest usable address; the stack grows down towards it
};

#if defined(__linux__) && !defined(__APPLE__)
// The main thread's stack without reading /proc/self/maps, as pthread_getattr_np does for it
// (the stdio and scanf machinery that read pulls in is a good part of a short run's memory).
// The kernel places the executable's name just below the top of the stack mapping, and the
// mapping may grow down to the stack limit below that top. An unlimited or unknown limit gives
// no answer here, and the general way is taken.
bool main_thread_bounds(StackBounds& b) noexcept {
    if (::getpid() != ::gettid()) return false;
    const auto name = static_cast<std::uintptr_t>(::getauxval(AT_EXECFN));
    struct rlimit limit {};
    if (name == 0 || ::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return false;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    if (page == 0 || (page & (page - 1)) != 0) return false;
    // The name, its NUL and the null pointer above it end the mapping.
    const std::uintptr_t end = name + std::strlen(reinterpret_cast<const char*>(name)) + 1 + sizeof(void*);
    const std::uintptr_t top = (end + page - 1) & ~(page - 1);
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (here >= top || limit.rlim_cur >= top || top - limit.rlim_cur >= here) return false;
    b.low = top - static_cast<std::uintptr_t>(limit.rlim_cur);
    b.known = true;
    return true;
}
#endif

StackBounds stack_bounds() noexcept {
    StackBounds b;
#if defined(__APPLE__)
    pthread_t self = pthread_self();
    auto high = reinterpret_cast<std::uintptr_t>(pthread_get_stackaddr_np(self));
    b.low = high - pthread_get_stacksize_np(self);
    b.known = true;
#elif defined(__linux__)
    if (main_thread_bounds(b)) return b;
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
    [[gnu::tls_model("initial-exec")]] thread_local StackBounds bounds = stack_bounds();
    return bounds;
}

std::atomic<bool> refuse_new_stacks{false};
std::atomic<std::uint64_t> threads_started{0};

struct SegmentCall {
    void (*fn)(void*);
    void* context;
    std::exception_ptr failure;
    // The caller's tree arena: the caller waits while the call runs, so the call uses it in turn.
    TreeArena* arena = current_tree_arena();
};

void run_call(SegmentCall& call) noexcept {
    TreeArenaScope arena(call.arena);
    try {
        call.fn(call.context);
    } catch (...) {
        call.failure = std::current_exception();
    }
}

void* segment_entry(void* arg) {
    run_call(*static_cast<SegmentCall*>(arg));
    return nullptr;
}

// Starts a thread with the given stack running entry(arg).
int start_thread(pthread_t& thread, std::size_t stack_size, void* (*entry)(void*), void* arg) {
    if (refuse_new_stacks.load(std::memory_order_relaxed)) return EAGAIN;
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return rc;
    rc = pthread_attr_setstacksize(&attr, stack_size);
    // Counted before the thread exists, so that the new thread itself already sees its own start.
    if (rc == 0) {
        threads_started.fetch_add(1, std::memory_order_relaxed);
        rc = pthread_create(&thread, &attr, entry, arg);
        if (rc != 0) threads_started.fetch_sub(1, std::memory_order_relaxed);
    }
    pthread_attr_destroy(&attr);
    return rc;
}

int run_on_new_thread(std::size_t stack_size, SegmentCall& call) {
    pthread_t thread;
    const int rc = start_thread(thread, stack_size, segment_entry, &call);
    if (rc != 0) return rc;
    pthread_join(thread, nullptr);
    return 0;
}

// Stack a segment keeps in use between runs; the pages below it are given back after each.
constexpr std::size_t kKeptStack = kMiB;

// The stack segments of one thread: a region of kSegmentStackSize bytes per nesting level
// (a run that grows low on a segment continues on the next level's), mapped on first use and
// kept until the thread ends. A run switches this thread onto the region and back, so no other
// thread is involved: nothing waits to be scheduled, and the closure sees this thread's
// thread-local state.
class ThreadSegments {
public:
    ThreadSegments() = default;
    ThreadSegments(const ThreadSegments&) = delete;
    ThreadSegments& operator=(const ThreadSegments&) = delete;
    ~ThreadSegments() {
        for (const Region& region : regions_) ::munmap(region.base, region.size);
    }

    // Bounds of the segment this thread runs on now; nothing when it runs on its own stack.
    std::optional<StackBounds> current() const noexcept {
        if (depth_ == 0) return std::nullopt;
        return StackBounds{true, reinterpret_cast<std::uintptr_t>(regions_[depth_ - 1].base) + kGuardSize};
    }

    // Runs the call on the next level's region; the system's error code when no region could be
    // mapped, in which case the call has not run.
    int run(SegmentCall& call) {
        if (depth_ == regions_.size()) {
            if (refuse_new_stacks.load(std::memory_order_relaxed)) return EAGAIN;
            void* base = ::mmap(nullptr, kSegmentStackSize, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
            if (base == MAP_FAILED) return errno;
            // The lowest kGuardSize bytes stay inaccessible: running off the region faults
            // instead of writing into whatever lies below.
            if (::mprotect(base, kGuardSize, PROT_NONE) != 0) {
                const int error = errno;
                ::munmap(base, kSegmentStackSize);
                return error;
            }
            try {
                regions_.push_back({base, kSegmentStackSize});
            } catch (const std::bad_alloc&) {
                ::munmap(base, kSegmentStackSize);
                return ENOMEM;
            }
        }
        // By value: a nested run may add regions and move the descriptors.
        const Region region = regions_[depth_];
        char* const low = static_cast<char*>(region.base) + kGuardSize;
        const std::size_t usable = region.size - kGuardSize;

        ucontext_t here;
        ucontext_t there;
        if (::getcontext(&there) != 0) return errno;
        there.uc_stack.ss_sp = low;
        there.uc_stack.ss_size = usable;
        there.uc_link = &here;
        ::makecontext(&there, &ThreadSegments::entry, 0);

        const Entry saved_entry = entry_;
        entry_ = Entry{&call, nullptr, 0, nullptr};
        ++depth_;
#if VARNE_TSAN_FIBERS
        entry_.from_fiber = __tsan_get_current_fiber();
        void* const fiber = __tsan_create_fiber(0);
#endif
        void* fake_stack = nullptr;  // the address sanitizer's frames of the stack left behind
        // getcontext returns a second time when the call has returned (through uc_link). A switch
        // by getcontext and setcontext rather than swapcontext, which the address sanitizer warns
        // about on standard error even when told of the switch.
        volatile bool switched = false;
        volatile int error = 0;
        if (::getcontext(&here) != 0) {
            error = errno;
        } else if (!switched) {
            switched = true;
#if VARNE_TSAN_FIBERS
            __tsan_switch_to_fiber(fiber, 0);
#endif
            sanitizer_fiber_enter(&fake_stack, low, usable);
            ::setcontext(&there);
            error = errno;  // reached only when the switch failed
        }
#if VARNE_TSAN_FIBERS
        // Back on this stack: the segment's first frame has returned, so its shadow stack is
        // empty and the thread sanitizer may follow this one again.
        if (switched) __tsan_switch_to_fiber(entry_.from_fiber, 0);
        __tsan_destroy_fiber(fiber);
#endif
        if (switched) sanitizer_fiber_returned(fake_stack);
        --depth_;
        entry_ = saved_entry;
        if (error != 0) return error;
        // The pages the run used below the kept top go back to the system, so that the region's
        // memory does not stay at the deepest input seen.
        if (usable > kKeptStack) ::madvise(low, usable - kKeptStack, MADV_DONTNEED);
        return 0;
    }

private:
    struct Region {
        void* base;
        std::size_t size;
    };
    // What the code on a segment needs to run and to return: the call, and for the sanitizers
    // the stack it came from.
    struct Entry {
        SegmentCall* call;
        const void* from_bottom;
        std::size_t from_size;
        void* from_fiber = nullptr;  // the thread sanitizer's view of the stack that entered
    };

    static constexpr std::size_t kGuardSize = 64 * 1024;

    static void entry();

    // The address sanitizer must know when this thread changes stacks, or it takes the frames of
    // one stack for overflows of the other.
    static void sanitizer_fiber_enter([[maybe_unused]] void** fake_stack, [[maybe_unused]] const void* bottom,
                                      [[maybe_unused]] std::size_t size) {
#if VARNE_ASAN_FIBERS
        __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#endif
    }
    static void sanitizer_fiber_returned([[maybe_unused]] void* fake_stack) {
#if VARNE_ASAN_FIBERS
        __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
    }

    std::vector<Region> regions_;
    std::size_t depth_ = 0;  // segments this thread runs on now, the innermost on regions_[depth_ - 1]
    Entry entry_{nullptr, nullptr, 0, nullptr};
};

ThreadSegments& this_thread_segments() noexcept {
    [[gnu::tls_model("initial-exec")]] thread_local ThreadSegments segments;
    return segments;
}

// The first frame on a segment: runs the call (which catches what it throws) and returns to the
// switch that entered the segment.
void ThreadSegments::entry() {
    ThreadSegments& segments = this_thread_segments();
#if VARNE_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(nullptr, &segments.entry_.from_bottom, &segments.entry_.from_size);
#endif
    run_call(*segments.entry_.call);
#if VARNE_ASAN_FIBERS
    // This segment's frames end here; the next switch is back to the stack that entered it.
    __sanitizer_start_switch_fiber(nullptr, segments.entry_.from_bottom, segments.entry_.from_size);
#endif
}

// The bounds of the stack this thread runs on now: a segment's, or the thread's own.
StackBounds current_bounds() noexcept {
    if (const std::optional<StackBounds> segment = this_thread_segments().current()) return *segment;
    return this_thread_bounds();
}

}  // namespace

std::optional<std::size_t> remaining_stack() noexcept {
    const StackBounds b = current_bounds();
    if (!b.known) return std::nullopt;
    // The frame address, not a local's: sanitizers may move locals to a heap-allocated frame.
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // Keep a guard page's worth of distance from the bottom.
    constexpr std::uintptr_t kGuard = 64 * 1024;
    if (here <= b.low + kGuard) return 0;
    return static_cast<std::size_t>(here - b.low - kGuard);
}

int try_run_on_new_stack(std::size_t stack_size, void (*fn)(void*), void* context) {
    SegmentCall call{fn, context, nullptr};
    const int rc = run_on_new_thread(stack_size, call);
    if (rc != 0) return rc;
    if (call.failure) std::rethrow_exception(call.failure);
    return 0;
}

void run_on_new_stack(std::size_t stack_size, void (*fn)(void*), void* context) {
    const int rc = try_run_on_new_stack(stack_size, fn, context);
    if (rc != 0) throw StackSegmentUnavailable(rc);
}

int try_run_on_stack_segment(std::size_t min_size, void (*fn)(void*), void* context) {
    SegmentCall call{fn, context, nullptr};
    const int rc = min_size > kSegmentStackSize ? run_on_new_thread(min_size, call) : this_thread_segments().run(call);
    if (rc != 0) return rc;
    if (call.failure) std::rethrow_exception(call.failure);
    return 0;
}

void run_on_stack_segment(std::size_t min_size, void (*fn)(void*), void* context) {
    const int rc = try_run_on_stack_segment(min_size, fn, context);
    if (rc != 0) throw StackSegmentUnavailable(rc);
}

void refuse_new_stacks_for_testing(bool refuse) noexcept { refuse_new_stacks.store(refuse, std::memory_order_relaxed); }

std::uint64_t stack_threads_started_for_testing() noexcept { return threads_started.load(std::memory_order_relaxed); }

}  // namespace varne
