// The palvero executable: host set-up around the program.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "core/program.h"
#include "platform/host/host.h"
#include "platform/host/host_line.h"
#include "platform/host/host_window.h"
#include "platform/platform.h"

namespace {

// --window / --terminal and PALVERO_DISPLAY; false when the chosen display
// cannot be had (the reason is on stderr).
bool choose_display(int argc, char** argv) {
    const bool in_terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool have_display = (x && *x) || (wayland && *wayland);
    const HostDisplay display =
        host_display_choose(argc, argv, std::getenv("PALVERO_DISPLAY"), in_terminal, have_display);
    host_display_set(display);
    if (display == HostDisplay::terminal) {
        // Without a terminal on both sides nothing could be seen or typed: a piped
        // run would sit in an invisible menu until killed. Refused before any data
        // file is read or made.
        if (in_terminal) return true;
        std::fputs("Palvero needs a terminal\n", stderr);
        return false;
    }
    char why[320];
    if (window_prepare(why, sizeof why)) return true;
    std::fprintf(stderr, "Palvero cannot open its window: %s\n", why);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (!choose_display(argc, argv)) return 1;
    std::setlocale(LC_ALL, "");   // the renderer writes code page 437 glyphs as UTF-8
    host_line_start();
    int status = palvero_main();
    plat_exit(status);
}
