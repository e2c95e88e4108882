// The terminal's cells for a stream of received bytes, worked out on the
// simulator: the screen as the program starts it on the default colours, then
// every byte of the file through the terminal output. Prints rows 1-24 (the
// terminal area), one line a row, each cell as four hex digits: character,
// attribute. The end-to-end screen test compares these with what the user's
// terminal shows for the same stream.
//   cells_of_stream FILE
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "base/config.h"
#include "screen/screen.h"
#include "sim/sim.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: cells_of_stream FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cells_of_stream: cannot read %s\n", argv[1]);
        return 2;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    sim_reset();
    config_defaults();
    screen_init();
    for (char c : bytes) term_put_char(static_cast<uint8_t>(c));
    for (int row = 1; row < kScreenRows; ++row) {
        for (int col = 0; col < kScreenCols; ++col) std::printf("%02x%02x", sim_char(row, col), sim_attr(row, col));
        std::printf("\n");
    }
    return 0;
}
