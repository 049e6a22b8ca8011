// The stack-growth facility: the remaining-stack query and runs on new segments.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "varne-core/stack_runner.h"

namespace varne {
namespace {

// Kept out of line and not a tail call: an optimised build would otherwise fold its frame into
// the caller's.
[[gnu::noinline]] std::optional<std::size_t> remaining_stack_one_frame_down() {
    volatile char pad[8192];
    pad[0] = 1;
    auto left = remaining_stack();
    pad[1] = 2;  // used after the call, so the call is not made from the caller's frame
    (void)pad[1];
    return left;
}

TEST(StackRunner, RemainingStackIsKnownAndShrinksWithDepth) {
    auto outer = remaining_stack();
    ASSERT_TRUE(outer.has_value());
    EXPECT_GT(*outer, 0u);
    auto inner = remaining_stack_one_frame_down();
    ASSERT_TRUE(inner.has_value());
    EXPECT_LT(*inner, *outer);
}

#if defined(__linux__)
// The main thread's bounds are worked out without the system's stack query (which reads the
// process's memory map); they must still be the ones that query gives.
TEST(StackRunner, MainThreadStackAgreesWithTheSystemsView) {
    ASSERT_EQ(::getpid(), ::gettid()) << "the test runs on the main thread";
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    void* low = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(pthread_attr_getstack(&attr, &low, &size), 0);
    pthread_attr_destroy(&attr);
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::size_t system_left = here - reinterpret_cast<std::uintptr_t>(low) - 64 * 1024;
    const std::optional<std::size_t> left = remaining_stack();
    ASSERT_TRUE(left.has_value());
    // remaining_stack's own frame lies a little below this one.
    EXPECT_LE(*left, system_left);
    EXPECT_GE(*left + 4096, system_left);
}
#endif

TEST(StackRunner, NewSegmentHasTheRequestedSize) {
    auto left = run_on_new_stack(64 * kMiB, [] { return remaining_stack(); });
    ASSERT_TRUE(left.has_value());
    EXPECT_GT(*left, 63 * kMiB);
    EXPECT_LE(*left, 64 * kMiB);
}

TEST(StackRunner, ValuesAndExceptionsCrossTheSegment) {
    EXPECT_EQ(run_on_new_stack(kMiB, [] { return std::string("result"); }), "result");
    EXPECT_THROW(run_on_new_stack(kMiB, []() -> int { throw std::runtime_error("inner"); }),
                 std::runtime_error);
}

int depth_of_recursion(int n) {
    if (n == 0) return 0;
    return with_stack_guard([n] {
        volatile char pad[512];
        pad[0] = static_cast<char>(n);
        return 1 + depth_of_recursion(n - 1) + (pad[0] == static_cast<char>(n) ? 0 : 1);
    });
}

TEST(StackRunner, GuardedRecursionOutgrowsOneStack) {
    // About 1 GiB of frames in all: only possible by continuing on new segments.
    EXPECT_EQ(depth_of_recursion(1'000'000), 1'000'000);
}

// Runs fn on a fresh thread with an ordinary stack.
template <class F>
void on_fresh_thread(F&& fn) {
    run_on_new_stack(8 * kMiB, std::forward<F>(fn));
}

thread_local int marker = 0;

TEST(StackSegment, SegmentsRunOnTheCallingThreadAndStartNoThread) {
    on_fresh_thread([] {
        const std::uint64_t before = stack_threads_started_for_testing();
        const pthread_t self = pthread_self();
        marker = 5;
        const std::optional<std::size_t> outside = remaining_stack();
        for (int i = 0; i < 20; ++i) {
            auto left = run_on_stack_segment(kLargeStackSize, [&] {
                EXPECT_TRUE(pthread_equal(pthread_self(), self));
                EXPECT_EQ(marker, 5);  // this thread's own thread-local state
                return remaining_stack();
            });
            ASSERT_TRUE(left.has_value());
            EXPECT_GE(*left, kLargeStackSize - kMiB);
        }
        // Back on the thread's own stack, which reports its own bounds again.
        const std::optional<std::size_t> after = remaining_stack();
        ASSERT_TRUE(outside && after);
        EXPECT_LT(*after, 8 * kMiB);
        EXPECT_EQ(run_on_stack_segment(kMiB, [] { return std::string("result"); }), "result");
        EXPECT_THROW(run_on_stack_segment(kMiB, []() -> int { throw std::runtime_error("inner"); }),
                     std::runtime_error);
        EXPECT_EQ(stack_threads_started_for_testing(), before);
    });
}

// A segment entered from a segment is a region of its own, and each level returns to the one
// that entered it.
TEST(StackSegment, SegmentsNest) {
    const std::string result = run_on_stack_segment(kLargeStackSize, [] {
        const std::uintptr_t outer = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        std::string inner = run_on_stack_segment(kLargeStackSize, [&] {
            const std::uintptr_t here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
            const std::uintptr_t distance = here > outer ? here - outer : outer - here;
            EXPECT_GE(distance, kLargeStackSize / 2);
            return std::string("inner");
        });
        return inner + "+outer";
    });
    EXPECT_EQ(result, "inner+outer");
}

TEST(StackSegment, MoreThanASegmentHoldsGoesToANewThread) {
    const std::size_t size = kSegmentStackSize + 16 * kMiB;
    auto left = run_on_stack_segment(size, [] { return remaining_stack(); });
    ASSERT_TRUE(left.has_value());
    EXPECT_GT(*left, kSegmentStackSize);
}

// The address of the deepest frame of a recursion that uses about `depth` bytes of stack.
[[gnu::noinline]] std::uintptr_t touch_stack_down_to(std::size_t depth) {
    volatile char pad[4096];
    pad[0] = 1;
    std::uintptr_t deepest = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (depth > sizeof pad) deepest = touch_stack_down_to(depth - sizeof pad);
    pad[1] = 2;  // used after the call, so the call is not a tail call
    return deepest;
}

TEST(StackSegment, StackPagesADeepRunUsedAreGivenBack) {
    on_fresh_thread([] {
        const std::uintptr_t deepest = run_on_stack_segment(kLargeStackSize, [] { return touch_stack_down_to(64 * kMiB); });
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        unsigned char resident = 1;
        ASSERT_EQ(mincore(reinterpret_cast<void*>(deepest & ~(page - 1)), page, &resident), 0);
        EXPECT_EQ(resident & 1, 0);
    });
}

TEST(StackSegment, AForkedChildUsesItsSegments) {
    // The segments are memory of the process, so a forked child has them too.
    ASSERT_EQ(run_on_stack_segment(kLargeStackSize, [] { return 1; }), 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int value = 0;
        int fresh_value = 0;
        try {
            value = run_on_stack_segment(kLargeStackSize, [] { return 7; });
            on_fresh_thread([&] { fresh_value = run_on_stack_segment(kLargeStackSize, [] { return 8; }); });
        } catch (...) {
        }
        _exit(value == 7 && fresh_value == 8 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace varne
