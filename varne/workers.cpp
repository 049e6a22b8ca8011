// Starting and joining the worker thread of the packaged readers.
#include "varne/workers.h"

namespace varne {

bool run_on_worker_thread(std::size_t stack_size, void (*fn)(void*) noexcept, void* context) {
    // fn cannot throw, so a failure is the thread's creation failing.
    return try_run_on_new_stack(stack_size, fn, context) == 0;
}

}  // namespace varne
