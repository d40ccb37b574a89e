/* The load probe's host: a plain C program, as small as a J2534 host gets, that the benchmark runs in a
 * fresh process. With a library path it loads the library with dlopen and opens the device with
 * PassThruOpen, then reads its own resident memory and the shared objects it maps; with "-" it reads
 * them without the library, the empty process; with a path and --load-only it only loads that object
 * (the C++ runtime, the part of the load that any C++ library costs). Prints "microseconds KiB objects
 * qt" on one line. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "velkqx32.h"

enum { most_objects = 512 };

static double now_microseconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static double resident_kib(void)
{
    char line[256];
    double kib = 0;
    FILE *status = fopen("/proc/self/status", "r");
    if (status == NULL)
        return 0;
    while (fgets(line, sizeof line, status) != NULL)
        if (strncmp(line, "VmRSS:", 6) == 0)
            kib = strtod(line + 6, NULL);
    fclose(status);
    return kib;
}

/* Distinct mapped files whose name is a shared object's; `qt` set when one of them is Qt's. */
static int shared_objects(int *qt)
{
    static char names[most_objects][256];
    char line[512];
    int count = 0;
    FILE *maps = fopen("/proc/self/maps", "r");
    *qt = 0;
    if (maps == NULL)
        return 0;
    while (fgets(line, sizeof line, maps) != NULL) {
        char *path = strchr(line, '/');
        int known = 0;
        if (path == NULL || strstr(path, ".so") == NULL)
            continue;
        path[strcspn(path, "\n")] = '\0';
        for (int i = 0; i < count && !known; ++i)
            known = strcmp(names[i], path) == 0;
        if (known || count == most_objects)
            continue;
        snprintf(names[count++], sizeof names[0], "%s", path);
        *qt = *qt || strstr(path, "libQt") != NULL;
    }
    fclose(maps);
    return count;
}

int main(int argc, char **argv)
{
    double microseconds = 0;
    void *library = NULL;
    int32_t (*close_device)(uint32_t) = NULL;
    uint32_t device = 0;
    int qt = 0;
    int objects;
    if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "--load-only") != 0)) {
        fprintf(stderr, "usage: velkbench_load_host LIBRARY|- [--load-only]\n");
        return 2;
    }
    if (argc == 3) {
        const double start = now_microseconds();
        library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        microseconds = now_microseconds() - start;
        if (library == NULL) {
            fprintf(stderr, "velkbench_load_host: %s\n", dlerror());
            return 1;
        }
    } else if (strcmp(argv[1], "-") != 0) {
        int32_t (*open_device)(void *, uint32_t *);
        int32_t status;
        const double start = now_microseconds();
        library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (library == NULL) {
            fprintf(stderr, "velkbench_load_host: %s\n", dlerror());
            return 1;
        }
        *(void **)&open_device = dlsym(library, "PassThruOpen");
        *(void **)&close_device = dlsym(library, "PassThruClose");
        status = open_device != NULL && close_device != NULL ? open_device(NULL, &device) : -1;
        microseconds = now_microseconds() - start;
        if (status != STATUS_NOERROR) {
            fprintf(stderr, "velkbench_load_host: the first PassThruOpen returned %d\n", (int)status);
            return 1;
        }
    }
    objects = shared_objects(&qt);
    printf("%.1f %.0f %d %d\n", microseconds, resident_kib(), objects, qt);
    fflush(stdout);
    if (close_device != NULL && close_device(device) != STATUS_NOERROR)
        return 1;
    return 0;
}
