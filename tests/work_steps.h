#pragma once
// Bounds on the work a scan does, read from the library's work meter instead of a clock: the
// steps taken on an input of size n and on one of size 4n must grow no faster than the input.
#include <gtest/gtest.h>

#include <cstdint>

#include "varne-core/work_meter.h"

namespace varne {

// The steps counted while `run` executes.
template <class Run>
std::uint64_t steps_of(Run&& run) {
    const std::uint64_t before = work_steps;
    run();
    return work_steps - before;
}

// Four times the input may take a little over four times the steps (fixed costs aside), never
// the sixteen times a quadratic scan takes. `small` must be counted at all: a scan that counts
// nothing proves nothing.
inline ::testing::AssertionResult grows_linearly(std::uint64_t small, std::uint64_t large) {
    if (small == 0) return ::testing::AssertionFailure() << "no steps counted on the small input";
    if (2 * large > 9 * small)
        return ::testing::AssertionFailure() << large << " steps on the large input against " << small
                                             << " on one a quarter of its size";
    return ::testing::AssertionSuccess() << small << " -> " << large;
}

}  // namespace varne
