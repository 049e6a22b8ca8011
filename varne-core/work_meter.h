#pragma once
// A count of the steps taken by the scans that must stay linear on hostile input: tests read it
// around a scan at two input sizes and bound the growth of the steps. Internal, not part of the
// C interface; one addition per scan or loop step, kept per thread so that concurrent
// conversions do not race on it.
#include <cstddef>
#include <cstdint>

namespace varne {

// Initial-exec: an addition in the scanning loops of the shared library must not cost a call to
// find the variable; eight bytes fit the static TLS that the loader reserves.
[[gnu::tls_model("initial-exec")]] inline thread_local std::uint64_t work_steps = 0;

inline void count_work(std::size_t steps) noexcept { work_steps += steps; }

}  // namespace varne
