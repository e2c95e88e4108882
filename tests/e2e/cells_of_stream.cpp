// The terminal's cells for a stream of received bytes, worked out on the
// simulator: the screen as the program starts it on the default colours, then
// every byte of the file through the terminal output. Prints rows 1-24 (the
// terminal area), one line a row, each cell as four hex digits: character,
// attribute. The end-to-end screen test compares these with what the user's
// terminal shows for the same stream.
//
// --vt: in the VT emulation, the bytes taken as the main loop takes them (runs
// of printable bytes through term_put_printable, the rest one by one), and a
// last line "cursor ROW COL" (screen row 1-24, column 0-79). The replays of
// recorded sessions compare this with an independent VT emulator.
//   cells_of_stream [--vt] FILE
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "base/config.h"
#include "screen/screen.h"
#include "sim/sim.h"

int main(int argc, char** argv)
{
    const bool vt = argc == 3 && std::strcmp(argv[1], "--vt") == 0;
    if (argc != 2 && !vt) {
        std::fprintf(stderr, "usage: cells_of_stream [--vt] FILE\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cells_of_stream: cannot read %s\n", path);
        return 2;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    sim_reset();
    config_defaults();
    screen_init();
    if (vt) {
        term_set_emulation(kEmulationVt);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        const int size = static_cast<int>(bytes.size());
        for (int i = 0; i < size;) {
            const int shown = term_put_printable(data + i, size - i, -1);
            if (shown != 0) {
                i += shown;
                continue;
            }
            term_put_char(data[i++]);
        }
    } else {
        for (char c : bytes) term_put_char(static_cast<uint8_t>(c));
    }
    for (int row = 1; row < kScreenRows; ++row) {
        for (int col = 0; col < kScreenCols; ++col) std::printf("%02x%02x", sim_char(row, col), sim_attr(row, col));
        std::printf("\n");
    }
    if (vt) std::printf("cursor %d %d\n", terminal.cursor_row, terminal.cursor_col);
    return 0;
}
