// POSIX implementation of the stack-growth facility. Porting to another system means changing
// stack_bounds() and release_stack_pages() only; segments are plain pthreads.
#include "varne-core/stack_runner.h"

#include "varne-core/tree_arena.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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

// Stack the segment thread keeps in use between runs; the pages below it are given back.
constexpr std::size_t kKeptStack = kMiB;

// Gives the pages of this thread's stack below `keep_from` back to the system: they read as zero
// when touched again.
void release_stack_pages(std::uintptr_t keep_from) noexcept {
#if defined(__linux__)
    const StackBounds& b = this_thread_bounds();
    if (!b.known) return;
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    if (page == 0 || page > kMiB) return;
    const std::uintptr_t low = (b.low + page - 1) & ~(page - 1);
    const std::uintptr_t high = keep_from & ~(page - 1);
    if (high > low) madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
#else
    (void)keep_from;
#endif
}

// Bumped in the child of a fork: the segment threads of the parent do not exist there.
std::atomic<std::uint64_t> fork_generation{0};

void note_fork_in_child() noexcept { fork_generation.fetch_add(1, std::memory_order_relaxed); }

// The segment thread of one calling thread: it waits for a call, runs it, gives back the stack
// pages the call used beyond kKeptStack and waits again, until its owner ends.
class SegmentThread {
public:
    // Starts the thread; the system's error code when it cannot.
    static int start(std::unique_ptr<SegmentThread>& slot) {
        static const bool fork_handler = pthread_atfork(nullptr, nullptr, note_fork_in_child) == 0;
        (void)fork_handler;
        auto worker = std::make_unique<SegmentThread>();
        const int rc = start_thread(worker->thread_, kSegmentThreadStackSize, entry, worker.get());
        if (rc != 0) return rc;
        slot = std::move(worker);
        return 0;
    }

    SegmentThread() : generation_(fork_generation.load(std::memory_order_relaxed)) {}
    SegmentThread(const SegmentThread&) = delete;
    SegmentThread& operator=(const SegmentThread&) = delete;

    ~SegmentThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        pthread_join(thread_, nullptr);
    }

    // False after a fork: the thread was the parent's. The object must then be abandoned, not
    // destroyed (there is nothing to join).
    bool usable() const noexcept { return generation_ == fork_generation.load(std::memory_order_relaxed); }

    bool busy() const noexcept { return call_ != nullptr; }

    void run(SegmentCall& call) {
        std::unique_lock<std::mutex> lock(mutex_);
        call_ = &call;
        done_ = false;
        wake_.notify_one();
        finished_.wait(lock, [this] { return done_; });
        call_ = nullptr;
    }

private:
    static void* entry(void* arg) {
        static_cast<SegmentThread*>(arg)->serve();
        return nullptr;
    }

    void serve() {
        const auto top = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stop_ || (call_ != nullptr && !done_); });
            if (stop_) return;
            SegmentCall* call = call_;
            lock.unlock();
            run_call(*call);
            if (top > kKeptStack) release_stack_pages(top - kKeptStack);
            lock.lock();
            done_ = true;
            finished_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    SegmentCall* call_ = nullptr;
    bool done_ = false;
    bool stop_ = false;
    pthread_t thread_{};
    std::uint64_t generation_;
};

// Segment threads whose owners have ended, kept for the next threads that need one. A host that
// starts a thread per request then pays no thread start and no fresh stack per conversion, and
// the conversion runs where the heap and the caches of an earlier one are already warm. At most
// one per core is kept, for as long as the process lives.
struct IdleSegmentThreads {
    static constexpr std::size_t kMaxIdle = 64;

    std::mutex mutex;
    const std::size_t capacity = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxIdle);
    std::size_t count = 0;
    SegmentThread* idle[kMaxIdle] = {};

    // A kept segment thread, or nothing. Those of a parent process are left behind in a child.
    std::unique_ptr<SegmentThread> take() {
        std::lock_guard<std::mutex> lock(mutex);
        while (count > 0) {
            std::unique_ptr<SegmentThread> worker(idle[--count]);
            if (worker->usable()) return worker;
            (void)worker.release();
        }
        return nullptr;
    }

    // Keeps the worker when there is room; otherwise it stays with the caller, who ends it.
    void keep(std::unique_ptr<SegmentThread>& worker) {
        std::lock_guard<std::mutex> lock(mutex);
        if (count < capacity) idle[count++] = worker.release();
    }
};

IdleSegmentThreads* idle_segment_threads_instance = nullptr;

IdleSegmentThreads& idle_segment_threads() {
    static IdleSegmentThreads* const pool = [] {
        idle_segment_threads_instance = new IdleSegmentThreads;
        // A fork while another thread holds the lock must not leave it held in the child.
        ::pthread_atfork([] { idle_segment_threads_instance->mutex.lock(); },
                         [] { idle_segment_threads_instance->mutex.unlock(); },
                         [] { idle_segment_threads_instance->mutex.unlock(); });
        return idle_segment_threads_instance;
    }();
    return *pool;
}

// This thread's segment thread. When this thread ends, it goes to the idle pool, or is joined when
// the pool is full.
struct SegmentThreadSlot {
    std::unique_ptr<SegmentThread> worker;
    ~SegmentThreadSlot() {
        if (!worker) return;
        if (!worker->usable()) {
            (void)worker.release();
            return;
        }
        idle_segment_threads().keep(worker);
    }
};

int run_on_new_thread(std::size_t stack_size, SegmentCall& call) {
    pthread_t thread;
    const int rc = start_thread(thread, stack_size, segment_entry, &call);
    if (rc != 0) return rc;
    pthread_join(thread, nullptr);
    return 0;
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
    thread_local SegmentThreadSlot slot;
    if (slot.worker && !slot.worker->usable()) (void)slot.worker.release();
    int rc = 0;
    if (min_size > kSegmentThreadStackSize || (slot.worker && slot.worker->busy())) {
        rc = run_on_new_thread(min_size, call);
    } else {
        if (!slot.worker) slot.worker = idle_segment_threads().take();
        if (!slot.worker) rc = SegmentThread::start(slot.worker);
        if (rc == 0) slot.worker->run(call);
    }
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
