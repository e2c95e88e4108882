// DOS bits on the host: version, environment block, the program's own path.
#include <unistd.h>

#include <cstdio>

#include "platform/host/host.h"
#include "platform/platform.h"

extern char** environ;

int plat_dos_version() { return 5; }   // so the program directory is PALVERO= or the current one

const char* plat_environment(int index) {
    if (index < 0 || environ == nullptr) return nullptr;
    // Stepping from the start keeps an index past the end from reading beyond the closing null:
    // with two variables, index 2 returns that null and index 3 stops at it.
    for (int i = 0; i < index; ++i)
        if (environ[i] == nullptr) return nullptr;
    return environ[index];
}

namespace {
constexpr int kRunSettingsMax = 32;
char run_settings[kRunSettingsMax][320];
int  run_setting_count;
}

bool host_run_setting_add(const char* name, const char* value) {
    if (run_setting_count >= kRunSettingsMax) return false;
    const int n = std::snprintf(run_settings[run_setting_count], sizeof run_settings[0], "%s=%s", name, value);
    // snprintf returns the length it wanted, so 320 or more means the text was cut. The count then
    // stays put and the next call overwrites the slot.
    if (n < 0 || n >= static_cast<int>(sizeof run_settings[0])) return false;
    ++run_setting_count;
    return true;
}

const char* plat_run_setting(int index) {
    return index >= 0 && index < run_setting_count ? run_settings[index] : nullptr;
}

const char* plat_program_file() {
    static char path[4096];
    if (path[0] == 0) {
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        // readlink writes no terminator. On failure the path stays empty, so the next call tries
        // again.
        path[n > 0 ? n : 0] = 0;
    }
    return path;
}
