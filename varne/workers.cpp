// Starting and joining the worker thread of the packaged readers.
#include "varne/workers.h"

#include <system_error>

namespace varne {

bool run_on_worker_thread(std::size_t stack_size, void (*fn)(void*) noexcept, void* context) {
    try {
        run_on_new_stack(stack_size, fn, context);
    } catch (const std::system_error&) {
        // fn cannot throw, so this is the thread's creation failing.
        return false;
    }
    return true;
}

}  // namespace varne
