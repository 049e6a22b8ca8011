// The per-thread last-error text of the C interface.
#pragma once

#include <string_view>

namespace varne {

// Stores a message as the calling thread's last error; NUL bytes become spaces so that the
// stored text is a valid C string of the same length.
void set_last_error(std::string_view message);

// The calling thread's last-error text, created empty on first use; valid until the next
// set_last_error on this thread or the end of the thread.
const char* last_error_text() noexcept;

}  // namespace varne
