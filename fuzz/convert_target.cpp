// A fuzz target that converts its input between two formats fixed at build time through the C
// interface. Any result code but a panic is fine; a panic, a crash, a sanitizer report, a hang or
// a leak is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ostrelvarne.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ConvertOptions options{};
    options.from = VARNE_FUZZ_FROM;
    options.to = VARNE_FUZZ_TO;
    std::uint8_t* out = nullptr;
    std::size_t len = 0;
    const int status = varne_convert(data, size, &options, &out, &len);
    if (status == VARNE_STATUS_OK) varne_free(out, len);
    if (status == VARNE_STATUS_PANIC) std::abort();
    return 0;
}
