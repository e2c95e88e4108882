// The palvero executable: host set-up around the program.
#include <unistd.h>

#include <clocale>
#include <cstdio>

#include "core/program.h"
#include "platform/host/host_line.h"
#include "platform/platform.h"

int main() {
    // Without a terminal on both sides nothing could be seen or typed: a piped
    // run would sit in an invisible menu until killed. Refused before any data
    // file is read or made.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("Palvero needs a terminal\n", stderr);
        return 1;
    }
    std::setlocale(LC_ALL, "");   // the renderer writes code page 437 glyphs as UTF-8
    host_line_start();
    int status = palvero_main();
    plat_exit(status);
}
