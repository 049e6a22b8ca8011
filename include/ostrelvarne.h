/*
 * ostrelvarne.h: the C interface of libostrelvarne, a universal document converter.
 *
 * One call converts one document: varne_convert() reads the input bytes in the input format,
 * renders the document in the output format and hands the output bytes to the caller. Calls are
 * synchronous and independent; they may run on several threads at once.
 *
 * Ownership:
 *   - The input and the options are only read, and only during the call.
 *   - On success the output buffer belongs to the caller, who releases it with varne_free(),
 *     passing the same pointer and length.
 *   - The text returned by varne_last_error() belongs to the library; it stays valid until the
 *     next varne_convert() on the same thread or the end of that thread.
 *
 * All texts are UTF-8 and NUL-terminated.
 *
 * Trust: converting is not sanitising. Raw HTML in the input passes through to HTML output in
 * every Markdown dialect, and the extension modifier "-raw_html" does not sanitise "commonmark",
 * "commonmark_x" or "gfm" input. A host that shows output converted from untrusted input must sanitise it.
 * Document metadata never sets the template variables of the writer options (style sheets,
 * math and highlighting scripts), so a standalone page loads nothing its document chose.
 */
#ifndef OSTRELVARNE_H
#define OSTRELVARNE_H

#include <stddef.h>
#include <stdint.h>

#include "ostrelvarne_version.h" /* VARNE_VERSION_MAJOR, _MINOR, _PATCH and _STRING */

#if defined(_WIN32)
#define VARNE_API __declspec(dllexport)
#elif defined(__GNUC__)
#define VARNE_API __attribute__((visibility("default")))
#else
#define VARNE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The options of one conversion. The record is only read. */
typedef struct ConvertOptions {
    /* Input format specification: a format name followed by extension modifiers, each a plus or
     * minus sign and an extension name, e.g. "markdown+smart" or "gfm-raw_html". Required. */
    const char *from;
    /* Output format specification, e.g. "html" or "gfm-raw_html". Required. */
    const char *to;
    /* 1: wrap the output in the output format's default template (a standalone document). */
    uint8_t standalone;
    /* 1: do not wrap text lines; 0: wrap at the column width. */
    uint8_t no_wrap;
    /* 1: make HTML output self-contained (images, scripts, stylesheets and fonts inlined).
     * Honoured only when the output specification begins with "html". */
    uint8_t embed_resources;
    /* Directory under which local images, scripts and stylesheets may be read; may be NULL,
     * in which case no file is read. */
    const char *resource_root;
    /* Name of the input document, handed to the writers; may be NULL. */
    const char *source_name;
} ConvertOptions;

/* Result codes of varne_convert(). */
enum {
    VARNE_STATUS_OK = 0,               /* success: the output was handed out */
    VARNE_STATUS_INVALID_ARGUMENT = 1, /* a pointer or text argument failed a check */
    VARNE_STATUS_FORMAT_ERROR = 2,     /* unknown, unsupported or not enabled format or extension */
    VARNE_STATUS_READ_ERROR = 3,       /* the input could not be read */
    VARNE_STATUS_WRITE_ERROR = 4,      /* the output could not be written */
    VARNE_STATUS_PANIC = 5             /* an internal failure was caught; the library stays usable */
};

/*
 * Converts input_len bytes at input (input may be NULL when input_len is 0) as described by
 * options. On success stores the output's address in *out_ptr and its length in *out_len and
 * returns VARNE_STATUS_OK; an empty output has length 0 and a non-NULL address that must not be
 * read. On failure stores NULL and 0 (unless out_ptr or out_len is itself NULL), returns the
 * result code and leaves the message in varne_last_error().
 */
VARNE_API int32_t varne_convert(const uint8_t *input, size_t input_len, const ConvertOptions *options,
                                uint8_t **out_ptr, size_t *out_len);

/* Releases an output buffer of varne_convert(). Does nothing when ptr is NULL or len is 0. */
VARNE_API void varne_free(uint8_t *ptr, size_t len);

/* The message of the calling thread's last failed conversion: never NULL, empty after a success
 * or before any conversion on this thread. Owned by the library. */
VARNE_API const char *varne_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* OSTRELVARNE_H */
