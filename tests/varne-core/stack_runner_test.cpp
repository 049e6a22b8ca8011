// The stack-growth facility: the remaining-stack query and runs on new segments.
#include <gtest/gtest.h>

#include <cstddef>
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

}  // namespace
}  // namespace varne
