/* The public header compiles as C11 and its types are usable from C. */
#include "ostrelvarne.h"

int varne_header_compiles_as_c(void) {
    ConvertOptions options = {0};
    options.from = "markdown";
    options.to = "html";
    uint8_t *out = 0;
    size_t len = 0;
    int32_t (*convert)(const uint8_t *, size_t, const ConvertOptions *, uint8_t **, size_t *) = varne_convert;
    (void)convert;
    (void)out;
    (void)len;
    return options.standalone + VARNE_STATUS_PANIC;
}
