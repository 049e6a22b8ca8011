// Starting and joining the worker thread of the packaged readers.
#include "varne/workers.h"

namespace varne {

bool run_on_worker_thread(std::size_t stack_size, void (*fn)(void*) noexcept, void* context) {
    // fn cannot throw, so a failure is the thread's creation failing. The readers' own stack size
    // fits the segment thread the calling thread keeps, so a package costs no thread start.
    if (stack_size == kWorkerStackSize) return try_run_on_stack_segment(stack_size, fn, context) == 0;
    return try_run_on_new_stack(stack_size, fn, context) == 0;
}

}  // namespace varne
