/* A program outside the project that uses the installed library. */
#include <stdio.h>
#include <string.h>
#include <ostrelvarne.h>

/* Converts one line of Markdown to HTML through the installed C interface and prints it, or
   reports the library's error and exits with 1. */
int main(void) {
    const char *text = "Hello, *world*.\n";
    ConvertOptions options = {0};
    options.from = "markdown";
    options.to = "html";
    uint8_t *out;
    size_t len;
    int32_t rc = varne_convert((const uint8_t *)text, strlen(text), &options, &out, &len);
    if (rc != 0) {
        fprintf(stderr, "error %d: %s\n", (int)rc, varne_last_error());
        return 1;
    }
    /* The precision limits the read to len bytes, so no terminating zero is relied on. */
    printf("%s %.*s", VARNE_VERSION_STRING, (int)len, (const char *)out);
    varne_free(out, len);
    return 0;
}
