// Memory for the rule and context lists of the syntax definitions that the process decodes once and
// keeps for good. They are most of a definition's bytes, and coming from a heap they cost a fresh
// page fault per 4 KiB in every process that highlights code; here they come from huge pages
// that are never given back. Lists made outside a DefinitionMemoryScope (a definition read from
// XML, built by hand or copied) use the general heap, as any vector does.
#pragma once

#include <cstddef>

#include "varne-core/large_pages.h"

namespace varne {

namespace definition_memory {
void* allocate(std::size_t bytes);
void release(void* block, std::size_t bytes) noexcept;
}  // namespace definition_memory

// While one lives on a thread, the definition lists made there come from the permanent pool.
class DefinitionMemoryScope {
public:
    DefinitionMemoryScope() noexcept;
    ~DefinitionMemoryScope();
    DefinitionMemoryScope(const DefinitionMemoryScope&) = delete;
    DefinitionMemoryScope& operator=(const DefinitionMemoryScope&) = delete;

private:
    bool outer_;
};

template <class T>
using DefinitionAllocator = FunctionAllocator<T, definition_memory::allocate, definition_memory::release>;

}  // namespace varne
