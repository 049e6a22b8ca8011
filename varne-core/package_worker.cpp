// Running the body of a packaged reader with the worker's stack.
#include "varne-core/package_worker.h"

namespace varne {

bool run_on_worker_stack(std::size_t stack_size, void (*fn)(void*) noexcept, void* context) {
    // A caller already on a large stack (a long document's conversion runs on a segment) keeps it.
    const std::optional<std::size_t> left = remaining_stack();
    if (left && *left >= stack_size) {
        fn(context);
        return true;
    }
    // fn cannot throw, so a failure is the stack's set-up failing.
    return try_run_on_stack_segment(stack_size, fn, context) == 0;
}

}  // namespace varne
