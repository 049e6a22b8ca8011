/* varne: a command-line driver over the C interface of libostrelvarne. */
#define _XOPEN_SOURCE 700
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "format_lists.h"
#include "ostrelvarne.h"

static const char usage[] =
    "usage: varne --from SPEC --to SPEC [--standalone] [--no-wrap] [--embed-resources]\n"
    "             [--resource-root DIR] [--source-name NAME] [-o FILE] [--] [FILE]\n"
    "       varne --list-input-formats | --list-output-formats | --list-extensions[=FORMAT]\n"
    "\n"
    "Converts FILE (or standard input) from the input format to the output format and writes\n"
    "the result to the -o FILE (or standard output). A FILE of \"-\" is standard input; \"--\"\n"
    "ends the options.\n"
    "\n"
    "  --from SPEC               input format, optionally with +extension/-extension modifiers\n"
    "  --to SPEC                 output format, optionally with +extension/-extension modifiers\n"
    "  --standalone, -s          wrap the output in the format's default template\n"
    "  --no-wrap                 do not wrap text lines\n"
    "  --embed-resources         make HTML output self-contained (needs --resource-root)\n"
    "  --resource-root DIR       read local images, scripts and stylesheets under DIR\n"
    "  --source-name NAME        name of the input document (default: FILE)\n"
    "  -o FILE                   write the output to FILE (\"-\": standard output); FILE is\n"
    "                            replaced only once the whole output is written; binary\n"
    "                            output (docx, odt, epub) goes to a terminal only with -o -\n"
    "  --list-input-formats      list the input formats of this build\n"
    "  --list-output-formats     list the output formats of this build\n"
    "  --list-extensions[=FORMAT]  list the extensions of FORMAT (default markdown): +name\n"
    "                            when on by default, -name when off\n"
    "  --help, -h                show this text\n"
    "  --version                 show the version\n"
    "\n"
    "Exit codes: 0 success; 1 bad command line or argument; 2 unknown, unsupported or not\n"
    "enabled format or extension; 3 the input cannot be opened, read or converted; 4 the output\n"
    "cannot be written; 5 internal error. Messages go to standard error.\n";

enum {
    EXIT_USAGE = 1,
    EXIT_FORMAT = 2,
    EXIT_READ = 3,
    EXIT_WRITE = 4
};

static int usage_error(const char *message, const char *detail) {
    fprintf(stderr, "varne: %s%s\nvarne: try 'varne --help' for more information.\n", message, detail ? detail : "");
    return EXIT_USAGE;
}

/* Prints a message of the library in the driver's style: every line begins with "varne: ", and a
 * line that begins with a capitalised word (not a name such as "PDF") begins in lower case, as the
 * driver's own messages do. */
static void print_library_message(const char *message) {
    for (;;) {
        size_t n = strcspn(message, "\n");
        fputs("varne: ", stderr);
        if (n >= 2 && isupper((unsigned char)message[0]) && islower((unsigned char)message[1])) {
            fputc(tolower((unsigned char)message[0]), stderr);
            fwrite(message + 1, 1, n - 1, stderr);
        } else {
            fwrite(message, 1, n, stderr);
        }
        fputc('\n', stderr);
        if (message[n] == '\0' || message[n + 1] == '\0') return;
        message += n + 1;
    }
}

/* The format name of a --from or --to argument: the text before its first +/- modifier. */
static size_t base_name_length(const char *spec) { return strcspn(spec, "+-"); }

static int names_one_of(const char *spec, const char *const *names) {
    size_t n = base_name_length(spec);
    for (; *names; ++names)
        if (strlen(*names) == n && strncmp(*names, spec, n) == 0) return 1;
    return 0;
}

/* What to do instead, after the library refused the output format asked for. */
static void explain_output_refusal(const char *to, const char *message) {
    size_t n = base_name_length(to);
    if (n == 3 && strncmp(to, "pdf", 3) == 0) {
        fputs("varne: PDF is not an output format; write latex or typst output and compile that to PDF\n", stderr);
        return;
    }
    /* A Markdown dialect this build does not write (and the refusal is the output's): name the
     * ones it does. */
    static const char prefix[] = "format '";
    if (!names_one_of(to, varne_unwritten_markdown_dialects) || strncmp(message, prefix, sizeof prefix - 1) != 0 ||
        strncmp(message + sizeof prefix - 1, to, n) != 0 || message[sizeof prefix - 1 + n] != '\'')
        return;
    fputs("varne: the Markdown outputs of this build are", stderr);
    for (const char *const *name = varne_markdown_outputs; *name; ++name)
        fprintf(stderr, "%s %s", name == varne_markdown_outputs ? "" : ",", *name);
    fputs("\n", stderr);
}

/* What to do instead, after the library refused a format or an extension: a format name it does
 * not know gets the list of the names it knows, input or output as the name was given. */
static void explain_refusal(const ConvertOptions *options, const char *message) {
    static const char unsupported[] = "unsupported format: ";
    if (strncmp(message, unsupported, sizeof unsupported - 1) == 0) {
        const char *name = message + sizeof unsupported - 1;
        size_t from_len = base_name_length(options->from), to_len = base_name_length(options->to);
        if (strlen(name) == from_len && strncmp(name, options->from, from_len) == 0 &&
            !names_one_of(options->from, varne_input_formats)) {
            fputs("varne: use --list-input-formats to list supported input formats.\n", stderr);
            return;
        }
        if (strlen(name) == to_len && strncmp(name, options->to, to_len) == 0 &&
            !names_one_of(options->to, varne_output_formats) && !(to_len == 3 && strncmp(name, "pdf", 3) == 0)) {
            fputs("varne: use --list-output-formats to list supported output formats.\n", stderr);
            return;
        }
    }
    explain_output_refusal(options->to, message);
}

/* Reads everything from fd into a malloc'd buffer. Returns 0, or an errno value. A regular file
 * is read into a buffer of its remaining size and one byte more (to see its end without growing
 * the buffer): growing by doubling would leave up to twice the input resident. */
static int read_all(int fd, unsigned char **data, size_t *len) {
    size_t cap = 65536, n = 0;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t at = lseek(fd, 0, SEEK_CUR);
        if (at >= 0 && st.st_size > at && (unsigned long long)(st.st_size - at) < (size_t)-1 / 2)
            cap = (size_t)(st.st_size - at) + 1;
    }
    unsigned char *buf = malloc(cap);
    if (!buf) return ENOMEM;
    for (;;) {
        if (n == cap) {
            unsigned char *bigger;
            if (cap > ((size_t)-1) / 2) {
                free(buf);
                return ENOMEM;
            }
            cap *= 2;
            bigger = realloc(buf, cap);
            if (!bigger) {
                free(buf);
                return ENOMEM;
            }
            buf = bigger;
        }
        ssize_t got = read(fd, buf + n, cap - n);
        if (got < 0) {
            int err = errno;
            if (err == EINTR) continue;
            free(buf);
            return err;
        }
        if (got == 0) break;
        n += (size_t)got;
    }
    *data = buf;
    *len = n;
    return 0;
}

/* Writes all bytes to fd. Returns 0, or an errno value. */
static int write_all(int fd, const unsigned char *data, size_t len) {
    while (len > 0) {
        ssize_t put = write(fd, data, len);
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += put;
        len -= (size_t)put;
    }
    return 0;
}

/* The temporary output file while it is written: a signal that ends the run removes it. */
static char *volatile pending_temp = NULL;

static void remove_pending_temp_and_end(int sig) {
    char *temp = pending_temp;
    if (temp) unlink(temp);
    signal(sig, SIG_DFL);
    raise(sig);
}

static void remove_pending_temp_on_signals(void) {
    static const int signals[] = {SIGHUP, SIGINT, SIGTERM};
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = remove_pending_temp_and_end;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i) {
        struct sigaction old;
        /* A signal the caller ignores stays ignored. */
        if (sigaction(signals[i], NULL, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(signals[i], &action, NULL);
    }
}

/* The directory part of a path, with a trailing slash ("" for a bare name). Caller frees. */
static char *directory_of(const char *path) {
    const char *slash = strrchr(path, '/');
    size_t n = slash ? (size_t)(slash - path) + 1 : 0;
    char *dir = malloc(n + 1);
    if (!dir) return NULL;
    memcpy(dir, path, n);
    dir[n] = '\0';
    return dir;
}

/*
 * Replaces the file at path with the bytes: they go to a new file in the same directory, which
 * is renamed over path once everything is written and flushed, so a failure leaves the old file
 * as it was and no partial file behind. A path that names something other than a regular file
 * (a terminal, a pipe, /dev/null) is written directly; a symbolic link is followed to its
 * target. The new file takes the old file's permission bits, or those a newly created file
 * would get. Returns 0, or an errno value; when the new file could not be made, *temp_dir is the
 * folder it was to be made in (the caller frees it).
 */
static int replace_file(const char *path, const unsigned char *data, size_t len, char **temp_dir) {
    *temp_dir = NULL;
    struct stat old;
    int have_old = stat(path, &old) == 0;
    if (have_old && S_ISDIR(old.st_mode)) return EISDIR;
    if (have_old && !S_ISREG(old.st_mode)) {
        int fd = open(path, O_WRONLY | O_TRUNC);
        if (fd < 0) return errno;
        int err = write_all(fd, data, len);
        if (close(fd) != 0 && err == 0) err = errno;
        return err;
    }

    /* Write next to the file the path finally names, so that the rename replaces that file. */
    char *resolved = NULL;
    struct stat link;
    if (have_old && lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) resolved = realpath(path, NULL);
    const char *target = resolved ? resolved : path;
    char *dir = directory_of(target);
    size_t dir_len = dir ? strlen(dir) : 0;
    const char *base = target + dir_len;
    size_t tmp_len = dir_len + strlen(base) + sizeof "..XXXXXX";
    char *tmp = dir ? malloc(tmp_len) : NULL;
    if (!tmp) {
        free(dir);
        free(resolved);
        return ENOMEM;
    }
    snprintf(tmp, tmp_len, "%s.%s.XXXXXX", dir, base);

    int err = 0;
    remove_pending_temp_on_signals();
    int fd = mkstemp(tmp);
    if (fd < 0) {
        err = errno;
        *temp_dir = dir;
        dir = NULL;
    } else {
        pending_temp = tmp;
        mode_t mode;
        if (have_old) {
            /* Keep the owner and group where the system allows it, else at least the group
             * (before the mode: a change of owner clears set-id bits). Where neither is
             * permitted, the file is the caller's, as any newly written file would be. */
            if (fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, (uid_t)-1, old.st_gid) != 0) {
                /* nothing more to keep */
            }
            mode = old.st_mode & 07777;
        } else {
            mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        if (fchmod(fd, mode) != 0) err = errno;
        if (!err) err = write_all(fd, data, len);
        /* Disk-full and quota errors of network file systems may surface only here. */
        if (!err && fsync(fd) != 0 && errno != EINVAL) err = errno;
        if (close(fd) != 0 && !err) err = errno;
        if (!err && rename(tmp, target) != 0) err = errno;
        if (err) unlink(tmp);
        pending_temp = NULL;
    }
    free(dir);
    free(tmp);
    free(resolved);
    return err;
}

/* True when the bytes are well-formed UTF-8. */
static int is_utf8(const char *text) {
    const unsigned char *s = (const unsigned char *)text;
    while (*s) {
        unsigned char c = *s;
        size_t n;
        unsigned min;
        unsigned cp;
        if (c < 0x80) {
            ++s;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1, min = 0x80, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2, min = 0x800, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return 0;
        }
        for (size_t i = 1; i <= n; ++i) {
            if ((s[i] & 0xC0) != 0x80) return 0;
            cp = (cp << 6) | (s[i] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        s += n + 1;
    }
    return 1;
}

/* Prints the lines to standard output; 0 or the write-error exit code. */
static int print_list(const char *const *names, const char *text) {
    if (names)
        for (; *names; ++names) printf("%s\n", *names);
    if (text) fputs(text, stdout);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "varne: cannot write standard output: %s\n", strerror(errno));
        return EXIT_WRITE;
    }
    return 0;
}

static int list_extensions(const char *format) {
    for (const struct varne_extension_list *l = varne_extension_lists; l->format; ++l)
        if (strcmp(l->format, format) == 0) return print_list(NULL, l->lines);
    fprintf(stderr, "varne: unsupported format: %s\n", format);
    return EXIT_FORMAT;
}

/* True when `spec` (FORMAT+ext-ext) names a format of the list and only modifiers the format's
 * extension list holds: the library takes it. Anything else may be refused. */
static int surely_taken(const char *spec, const char *const *formats) {
    size_t n = base_name_length(spec);
    if (!names_one_of(spec, formats)) return 0;
    const char *lines = NULL;
    for (const struct varne_extension_list *l = varne_extension_lists; l->format; ++l)
        if (strlen(l->format) == n && strncmp(l->format, spec, n) == 0) lines = l->lines;
    if (!lines) return 0;
    for (const char *at = spec + n; *at;) {
        size_t len = strcspn(at + 1, "+-");
        int listed = 0;
        /* Each line of the list is a sign and a name. */
        for (const char *line = lines; *line && !listed;) {
            size_t line_len = strcspn(line + 1, "\n");
            listed = len > 0 && line_len == len && strncmp(line + 1, at + 1, len) == 0;
            line += 1 + line_len + (line[1 + line_len] == '\n');
        }
        if (!listed) return 0;
        at += 1 + len;
    }
    return 1;
}

/* A format or extension the library refuses is reported before any input is read: standard
 * input may be a pipe that never ends. The library checks the names before it reads, so a
 * conversion of no input is refused exactly as the real one would be; it is tried only when the
 * names are not plainly taken. Returns the exit code, or 0 to go on. */
static int refuse_formats_first(const ConvertOptions *options) {
    if (surely_taken(options->from, varne_input_formats) && surely_taken(options->to, varne_output_formats))
        return 0;
    static const uint8_t nothing = 0;
    uint8_t *out = NULL;
    size_t out_len = 0;
    int32_t status = varne_convert(&nothing, 0, options, &out, &out_len);
    if (status == VARNE_STATUS_OK) varne_free(out, out_len);
    if (status != VARNE_STATUS_FORMAT_ERROR) return 0;
    print_library_message(varne_last_error());
    explain_refusal(options, varne_last_error());
    return EXIT_FORMAT;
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

/* Warns when --embed-resources has no directory to take local files from. */
static void check_resource_root(const char *root) {
    static const char consequence[] = "local images, scripts and stylesheets stay links";
    struct stat st;
    int err = 0;
    if (!root) {
        fprintf(stderr, "varne: warning: --embed-resources without --resource-root: %s\n", consequence);
        return;
    }
    if (stat(root, &st) != 0)
        err = errno;
    else if (!S_ISDIR(st.st_mode))
        err = ENOTDIR;
    else if (access(root, R_OK | X_OK) != 0)
        err = errno;
    if (err) fprintf(stderr, "varne: warning: resource root %s: %s; %s\n", root, strerror(err), consequence);
}

int main(int argc, char **argv) {
    ConvertOptions options;
    const char *output_path = NULL, *input_path = NULL;
    int options_ended = 0;
    memset(&options, 0, sizeof options);
    /* Past a file-size limit, a write fails (and is reported) instead of ending the run. */
    signal(SIGXFSZ, SIG_IGN);

    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const char *value = NULL;
        int r;
        if (options_ended || arg[0] != '-' || strcmp(arg, "-") == 0) {
            if (input_path) return usage_error("more than one input file: ", arg);
            input_path = arg;
            continue;
        }
        if (strcmp(arg, "--") == 0) {
            options_ended = 1;
            continue;
        }
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            fputs(usage, stdout);
            return print_list(NULL, NULL);
        }
        if (strcmp(arg, "--list-input-formats") == 0) return print_list(varne_input_formats, NULL);
        if (strcmp(arg, "--list-output-formats") == 0) return print_list(varne_output_formats, NULL);
        if (strcmp(arg, "--list-extensions") == 0) {
            /* A format given as a separate word would otherwise be silently ignored. */
            if (i + 1 < argc && argv[i + 1][0] != '-')
                return usage_error("--list-extensions takes its format after '=': --list-extensions=", argv[i + 1]);
            return list_extensions("markdown");
        }
        if (strncmp(arg, "--list-extensions=", 18) == 0) return list_extensions(arg + 18);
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
        return usage_error("unknown option ", arg);
    }
    /* Checked before any input is read: standard input may be a terminal. */
    if (!options.from) return usage_error("missing --from", NULL);
    if (!options.to) return usage_error("missing --to", NULL);
    /* Binary output on a terminal is unreadable and can upset it: "-o -" asks for it anyway. */
    if (!output_path && names_one_of(options.to, varne_binary_outputs) && isatty(STDOUT_FILENO)) {
        fprintf(stderr,
                "varne: %.*s output is binary and is not written to a terminal; use -o FILE, or -o - to write "
                "it to standard output anyway\n",
                (int)base_name_length(options.to), options.to);
        return EXIT_USAGE;
    }
    if (output_path && strcmp(output_path, "-") == 0) output_path = NULL;
    if (input_path && strcmp(input_path, "-") == 0) input_path = NULL;
    /* The file's name names the document unless one is given; a name the library would refuse
     * as not UTF-8 is left out rather than failing the conversion. */
    if (!options.source_name && input_path && is_utf8(input_path)) options.source_name = input_path;
    if (options.embed_resources) check_resource_root(options.resource_root);
    int refused = refuse_formats_first(&options);
    if (refused) return refused;

    unsigned char *input = NULL;
    size_t input_len = 0;
    int fd = STDIN_FILENO;
    if (input_path) {
        fd = open(input_path, O_RDONLY);
        if (fd < 0) {
            fprintf(stderr, "varne: cannot open %s: %s\n", input_path, strerror(errno));
            return EXIT_READ;
        }
    }
    int err = read_all(fd, &input, &input_len);
    if (input_path) close(fd);
    if (err) {
        fprintf(stderr, "varne: cannot read %s: %s\n", input_path ? input_path : "standard input", strerror(err));
        return EXIT_READ;
    }

    uint8_t *out = NULL;
    size_t out_len = 0;
    int32_t status = varne_convert(input, input_len, &options, &out, &out_len);
    free(input);
    if (status != VARNE_STATUS_OK) {
        print_library_message(varne_last_error());
        if (status == VARNE_STATUS_FORMAT_ERROR) explain_refusal(&options, varne_last_error());
        return status;
    }

    char *temp_dir = NULL;
    if (output_path) {
        err = replace_file(output_path, out, out_len, &temp_dir);
    } else {
        err = write_all(STDOUT_FILENO, out, out_len);
    }
    varne_free(out, out_len);
    if (temp_dir) {
        /* The output goes to a new file beside the old one first: say that this one failed, not
         * the file named, which may well be writable. */
        fprintf(stderr, "varne: cannot write %s: cannot create a temporary file in the folder %s: %s\n", output_path,
                *temp_dir ? temp_dir : ".", strerror(err));
        free(temp_dir);
        return EXIT_WRITE;
    }
    if (err) {
        fprintf(stderr, "varne: cannot write %s: %s\n", output_path ? output_path : "standard output", strerror(err));
        return EXIT_WRITE;
    }
    return 0;
}
