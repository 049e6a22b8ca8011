// The last-error slot: one text per thread, released when the thread ends.
#include "capi/last_error.h"

#include <string>

namespace varne {

namespace {

std::string& slot() {
    thread_local std::string text;
    return text;
}

}  // namespace

void set_last_error(std::string_view message) {
    std::string& text = slot();
    text.assign(message);
    for (char& c : text)
        if (c == '\0') c = ' ';
}

const char* last_error_text() noexcept { return slot().c_str(); }

}  // namespace varne
