/*
 * Gives free heap pages back through glibc's malloc_trim; with other C libraries the call does
 * nothing.
 */
#include "varne-core/freed_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace varne {

void return_freed_memory() noexcept {
#if defined(__GLIBC__)
    // Zero asks for no spare room to be kept at the top of the heap.
    malloc_trim(0);
#endif
}

}  // namespace varne
