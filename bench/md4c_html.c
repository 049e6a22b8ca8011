/* Markdown to HTML through md4c's HTML renderer, standard input to standard output: the md4c
 * figure of bench/instructions.sh (which builds it with the C compiler) and of bench_core's ratio
 * section (the build makes it as bench/md4c_html), where md4c-html.h and libmd4c-html are
 * installed.
 *
 *   md4c_html [--github] < FILE
 *
 * --github turns on md4c's GitHub dialect (tables, strikethrough, task lists, bare addresses). */
#include <md4c-html.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void write_chunk(const MD_CHAR* text, MD_SIZE size, void* out) { fwrite(text, 1, size, (FILE*)out); }

int main(int argc, char** argv) {
    unsigned flags = MD_DIALECT_COMMONMARK;
    if (argc > 1 && strcmp(argv[1], "--github") == 0) flags = MD_DIALECT_GITHUB;
    size_t size = 0, room = 1 << 16;
    char* text = malloc(room);
    if (text == NULL) return 1;
    size_t got;
    while ((got = fread(text + size, 1, room - size, stdin)) > 0) {
        size += got;
        if (size == room) {
            room *= 2;
            char* grown = realloc(text, room);
            if (grown == NULL) return 1;
            text = grown;
        }
    }
    const int status = md_html(text, (MD_SIZE)size, write_chunk, stdout, flags, 0);
    free(text);
    return status == 0 ? 0 : 1;
}
