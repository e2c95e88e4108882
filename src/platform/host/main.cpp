// The palvero executable: host set-up around the program.
#include <clocale>

#include "core/program.h"
#include "platform/host/host_line.h"
#include "platform/platform.h"

int main() {
    std::setlocale(LC_ALL, "");   // the renderer writes code page 437 glyphs as UTF-8
    host_line_start();
    int status = palvero_main();
    plat_exit(status);
}
