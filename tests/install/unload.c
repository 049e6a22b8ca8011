/* The installed library can be unloaded: after dlclose() it is no longer mapped. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib || !dlsym(lib, "varne_convert")) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    if (dlclose(lib) != 0) return 1;
    if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD)) {
        fprintf(stderr, "%s stays loaded after dlclose\n", argv[1]);
        return 1;
    }
    return 0;
}
