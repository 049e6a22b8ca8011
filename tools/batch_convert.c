/* varne_batch: converts many files in one process, for the sweep scripts.
 *
 * Under the sanitizers most of a one-file run of the driver is the process's own start (the
 * library's relocations and the leak scan at exit), so a sweep of thousands of files spends far
 * more time starting processes than converting. This program starts once and reads requests
 * from standard input, one per line, fields separated by tabs:
 *
 *     FROM  TO  INPUT  [OUTPUT]
 *
 * INPUT is read whole (a name ending in ".gz" is unpacked first); OUTPUT, when given and not
 * empty, receives the converted bytes. For each request one line goes to standard output, after
 * the conversion:
 *
 *     RC  SECONDS  [MESSAGE]
 *
 * RC is varne_convert's result (or 100 when the input could not be read, 101 when the output
 * could not be written), SECONDS the processor time the conversion took (every thread of the
 * process), MESSAGE the error text on failure. The caller reads each answer before it sends the
 * next request, so a crash or a hang belongs to the request in flight. Options:
 *
 *     --resource-root DIR   local files are read under DIR
 *     --standalone          standalone documents
 *     --leak-check          under LeakSanitizer, look for leaks after every conversion; a leak
 *                           gives RC 102 (the report is on standard error)
 */
#include <ostrelvarne.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <zlib.h>

/* Present only in a LeakSanitizer build. */
extern int __lsan_do_recoverable_leak_check(void) __attribute__((weak));

enum { RC_READ = 100, RC_WRITE = 101, RC_LEAK = 102 };

static double cpu_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int ends_with(const char *s, const char *suffix) {
    size_t n = strlen(s), m = strlen(suffix);
    return n >= m && memcmp(s + n - m, suffix, m) == 0;
}

/* Reads up to `want` bytes from a plain or gzip file; the count, 0 at the end, -1 on error. */
static long read_some(FILE *plain, gzFile packed, unsigned char *to, size_t want) {
    if (packed) return gzread(packed, to, (unsigned)want);
    size_t got = fread(to, 1, want, plain);
    return got == 0 && ferror(plain) ? -1 : (long)got;
}

/* Reads the whole file (unpacking gzip when the name ends in ".gz"); 0 on success. */
static int read_input(const char *path, unsigned char **data, size_t *len) {
    FILE *plain = NULL;
    gzFile packed = NULL;
    if (ends_with(path, ".gz")) {
        packed = gzopen(path, "rb");
    } else {
        plain = fopen(path, "rb");
    }
    if (!plain && !packed) return -1;
    size_t cap = 1 << 16, n = 0;
    unsigned char *buf = malloc(cap);
    int ok = 0;
    while (buf) {
        if (n == cap) {
            unsigned char *grown = realloc(buf, cap * 2);
            if (!grown) break;
            buf = grown;
            cap *= 2;
        }
        size_t want = cap - n > (1u << 30) ? (1u << 30) : cap - n;
        long got = read_some(plain, packed, buf + n, want);
        if (got < 0) break;
        if (got == 0) {
            ok = 1;
            break;
        }
        n += (size_t)got;
    }
    if (packed) gzclose(packed);
    if (plain) fclose(plain);
    if (!ok) {
        free(buf);
        return -1;
    }
    *data = buf;
    *len = n;
    return 0;
}

static int write_output(const char *path, const uint8_t *data, size_t len) {
    FILE *f = fopen(path, "wb");
    if (!f) return -1;
    int ok = fwrite(data, 1, len, f) == len;
    return fclose(f) == 0 && ok ? 0 : -1;
}

/* Splits the line at tabs into at most `max` fields; returns their number. */
static int split_fields(char *line, char **fields, int max) {
    int n = 0;
    char *p = line;
    while (n < max) {
        fields[n++] = p;
        char *tab = strchr(p, '\t');
        if (!tab) break;
        *tab = '\0';
        p = tab + 1;
    }
    return n;
}

/* The message on one line: tabs and line breaks become spaces. */
static void put_message(const char *text) {
    for (const char *p = text; *p; ++p) putchar(*p == '\n' || *p == '\r' || *p == '\t' ? ' ' : *p);
}

int main(int argc, char **argv) {
    const char *resource_root = NULL;
    int standalone = 0, leak_check = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--resource-root") == 0 && i + 1 < argc) {
            resource_root = argv[++i];
        } else if (strcmp(argv[i], "--standalone") == 0) {
            standalone = 1;
        } else if (strcmp(argv[i], "--leak-check") == 0) {
            leak_check = 1;
        } else {
            fprintf(stderr, "varne_batch: unknown argument %s\n", argv[i]);
            return 2;
        }
    }

    char *line = NULL;
    size_t cap = 0;
    ssize_t got;
    while ((got = getline(&line, &cap, stdin)) > 0) {
        if (line[got - 1] == '\n') line[--got] = '\0';
        if (got == 0) continue;
        char *fields[4] = {0};
        int n = split_fields(line, fields, 4);
        if (n < 3) {
            fprintf(stderr, "varne_batch: a request needs FROM, TO and INPUT\n");
            return 2;
        }
        unsigned char *input = NULL;
        size_t input_len = 0;
        if (read_input(fields[2], &input, &input_len) != 0) {
            printf("%d\t0\tcannot read %s\n", RC_READ, fields[2]);
            fflush(stdout);
            continue;
        }
        ConvertOptions options;
        memset(&options, 0, sizeof options);
        options.from = fields[0];
        options.to = fields[1];
        options.standalone = (uint8_t)standalone;
        options.resource_root = resource_root;
        options.source_name = fields[2];

        uint8_t *out = NULL;
        size_t out_len = 0;
        double start = cpu_seconds();
        int32_t status = varne_convert(input, input_len, &options, &out, &out_len);
        double spent = cpu_seconds() - start;
        free(input);
        int rc = status;
        const char *message = status == VARNE_STATUS_OK ? "" : varne_last_error();
        if (status == VARNE_STATUS_OK) {
            if (n == 4 && fields[3][0] && write_output(fields[3], out, out_len) != 0) {
                rc = RC_WRITE;
                message = "cannot write the output";
            }
            varne_free(out, out_len);
        }
        if (rc == 0 && leak_check && __lsan_do_recoverable_leak_check && __lsan_do_recoverable_leak_check()) {
            rc = RC_LEAK;
            message = "memory leaked (report on standard error)";
        }
        printf("%d\t%.3f\t", rc, spent);
        put_message(message);
        putchar('\n');
        fflush(stdout);
    }
    free(line);
    return 0;
}
