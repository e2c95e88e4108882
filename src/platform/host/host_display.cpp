// The choice of display, and the seam the idle wait asks about it.
#include <cstdint>
#include <cstring>

#include "platform/host/host.h"
#include "platform/host/host_screen_internal.h"
#include "platform/host/host_window.h"

namespace {
HostDisplay chosen = HostDisplay::terminal;
}

void host_display_set(HostDisplay display) { chosen = display; }

HostDisplay host_display() { return chosen; }

// The command line outranks env, and env outranks the surroundings. The last matching option wins,
// so "--window --terminal" gives terminal. An env value other than the two exact words counts as
// unset.
HostDisplay host_display_choose(int argc, const char* const* argv, const char* env, bool in_terminal,
                                bool have_display) {
    int option = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--window") == 0) option = int(HostDisplay::window);
        else if (std::strcmp(argv[i], "--terminal") == 0) option = int(HostDisplay::terminal);
    }
    if (option >= 0) return HostDisplay(option);
    if (env && std::strcmp(env, "window") == 0) return HostDisplay::window;
    if (env && std::strcmp(env, "terminal") == 0) return HostDisplay::terminal;
    // A terminal is kept even when a display is available; the window needs both a start outside a
    // terminal and a display.
    if (in_terminal || !have_display) return HostDisplay::terminal;
    return HostDisplay::window;
}

uint64_t host_screen_wait_ns() { return chosen == HostDisplay::window ? window_wait_ns() : render_wait_ns(); }
