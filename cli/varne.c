/* varne: a command-line driver over the C interface of libostrelvarne. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ostrelvarne.h"

static const char usage[] =
    "usage: varne --from SPEC --to SPEC [--standalone] [--no-wrap] [--embed-resources]\n"
    "             [--resource-root DIR] [--source-name NAME] [-o FILE] [FILE]\n"
    "\n"
    "Converts FILE (or standard input) from the input format to the output format and writes\n"
    "the result to the -o FILE (or standard output).\n"
    "\n"
    "  --from SPEC           input format, optionally with +extension/-extension modifiers\n"
    "  --to SPEC             output format, optionally with +extension/-extension modifiers\n"
    "  --standalone          wrap the output in the format's default template\n"
    "  --no-wrap             do not wrap text lines\n"
    "  --embed-resources     make HTML output self-contained\n"
    "  --resource-root DIR   read local images, scripts and stylesheets under DIR\n"
    "  --source-name NAME    name of the input document\n"
    "  -o FILE               write the output to FILE\n"
    "  --help                show this text\n"
    "  --version             show the version\n"
    "\n"
    "On failure the library's message goes to standard error and the exit code is the result\n"
    "code: 1 bad argument, 2 format error, 3 read error, 4 write error, 5 internal error.\n";

/* Exit code for problems of the command line itself or of its files. */
enum { EXIT_USAGE = 1 };

static int usage_error(const char *message, const char *detail) {
    fprintf(stderr, "varne: %s%s\n%s", message, detail ? detail : "", usage);
    return EXIT_USAGE;
}

/* Reads a whole stream into a malloc'd buffer. Returns 0 on success. */
static int read_all(FILE *f, unsigned char **data, size_t *len) {
    size_t cap = 65536, n = 0;
    unsigned char *buf = malloc(cap);
    if (!buf) return -1;
    for (;;) {
        if (n == cap) {
            unsigned char *bigger;
            if (cap > ((size_t)-1) / 2) {
                free(buf);
                return -1;
            }
            cap *= 2;
            bigger = realloc(buf, cap);
            if (!bigger) {
                free(buf);
                return -1;
            }
            buf = bigger;
        }
        size_t got = fread(buf + n, 1, cap - n, f);
        n += got;
        if (got == 0) {
            if (ferror(f)) {
                free(buf);
                return -1;
            }
            break;
        }
    }
    *data = buf;
    *len = n;
    return 0;
}

/* Takes the value of an option given as "--name VALUE" or "--name=VALUE". */
static int option_value(int argc, char **argv, int *i, const char *name, const char **value) {
    size_t n = strlen(name);
    const char *arg = argv[*i];
    if (strncmp(arg, name, n) != 0) return 0;
    if (arg[n] == '=') {
        *value = arg + n + 1;
        return 1;
    }
    if (arg[n] != '\0') return 0;
    if (*i + 1 >= argc) return -1;
    *value = argv[++*i];
    return 1;
}

int main(int argc, char **argv) {
    ConvertOptions options;
    const char *output_path = NULL, *input_path = NULL;
    memset(&options, 0, sizeof options);

    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const char *value = NULL;
        int r;
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            fputs(usage, stdout);
            return 0;
        }
        if (strcmp(arg, "--version") == 0) {
            fputs("varne " VARNE_VERSION_STRING "\n", stdout);
            return 0;
        }
        if (strcmp(arg, "--standalone") == 0 || strcmp(arg, "-s") == 0) {
            options.standalone = 1;
            continue;
        }
        if (strcmp(arg, "--no-wrap") == 0) {
            options.no_wrap = 1;
            continue;
        }
        if (strcmp(arg, "--embed-resources") == 0) {
            options.embed_resources = 1;
            continue;
        }
        if ((r = option_value(argc, argv, &i, "--from", &value)) != 0) {
            if (r < 0) return usage_error("missing value for ", arg);
            options.from = value;
            continue;
        }
        if ((r = option_value(argc, argv, &i, "--to", &value)) != 0) {
            if (r < 0) return usage_error("missing value for ", arg);
            options.to = value;
            continue;
        }
        if ((r = option_value(argc, argv, &i, "--resource-root", &value)) != 0) {
            if (r < 0) return usage_error("missing value for ", arg);
            options.resource_root = value;
            continue;
        }
        if ((r = option_value(argc, argv, &i, "--source-name", &value)) != 0) {
            if (r < 0) return usage_error("missing value for ", arg);
            options.source_name = value;
            continue;
        }
        if (strcmp(arg, "-o") == 0) {
            if (i + 1 >= argc) return usage_error("missing value for ", arg);
            output_path = argv[++i];
            continue;
        }
        if (arg[0] == '-' && arg[1] != '\0') return usage_error("unknown option ", arg);
        if (input_path) return usage_error("more than one input file: ", arg);
        input_path = arg;
    }

    unsigned char *input = NULL;
    size_t input_len = 0;
    FILE *in = stdin;
    if (input_path && strcmp(input_path, "-") != 0) {
        in = fopen(input_path, "rb");
        if (!in) {
            fprintf(stderr, "varne: cannot open %s: %s\n", input_path, strerror(errno));
            return EXIT_USAGE;
        }
    }
    if (read_all(in, &input, &input_len) != 0) {
        fprintf(stderr, "varne: cannot read %s\n", input_path ? input_path : "standard input");
        if (in != stdin) fclose(in);
        return EXIT_USAGE;
    }
    if (in != stdin) fclose(in);

    uint8_t *out = NULL;
    size_t out_len = 0;
    int32_t status = varne_convert(input, input_len, &options, &out, &out_len);
    free(input);
    if (status != VARNE_STATUS_OK) {
        fprintf(stderr, "%s\n", varne_last_error());
        return status;
    }

    FILE *dest = stdout;
    if (output_path) {
        dest = fopen(output_path, "wb");
        if (!dest) {
            fprintf(stderr, "varne: cannot create %s: %s\n", output_path, strerror(errno));
            varne_free(out, out_len);
            return EXIT_USAGE;
        }
    }
    int write_failed = out_len != 0 && fwrite(out, 1, out_len, dest) != out_len;
    if (fflush(dest) != 0) write_failed = 1;
    if (dest != stdout && fclose(dest) != 0) write_failed = 1;
    varne_free(out, out_len);
    if (write_failed) {
        fprintf(stderr, "varne: cannot write %s\n", output_path ? output_path : "standard output");
        return EXIT_USAGE;
    }
    return 0;
}
