// DOS bits on the host: version, environment block, the program's own path.
#include <unistd.h>

#include "platform/platform.h"

extern char** environ;

int plat_dos_version() { return 5; }   // so the program directory is PALVERO= or the current one

const char* plat_environment(int index) {
    if (index < 0 || environ == nullptr) return nullptr;
    for (int i = 0; i < index; ++i)
        if (environ[i] == nullptr) return nullptr;
    return environ[index];
}

const char* plat_program_file() {
    static char path[4096];
    if (path[0] == 0) {
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        path[n > 0 ? n : 0] = 0;
    }
    return path;
}
