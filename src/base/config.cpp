// The records of the data files, their built-in defaults and value texts, and
// the program path the data files are named by.
#include "base/config.h"

// ---- built-in defaults ---------------------------------------------------------

constexpr ConfigRecord default_config = {
    .port_index = 0,
    .rate_index = 2,
    .data_index = 1,
    .parity_index = 0,
    .stop_index = 0,
    .init_string = "AT S0=0 S7=30 E1 V1 Q0 X1\r",
    .dial_prefix = "AT DT",
    .dial_cancel = "\r",
    .download_dir = "",
    .upload_dir = "",
    .dial_wait = 30,
    .dial_pause = 5,
    .local_echo = 0,
    .add_linefeeds = 0,
    .snow_checks = 0,
};
// The bytes stand in ColourIndex order, here and in the mono set: the third, 0x5F, is
// kStatusNormal. Reordering the enum means reordering both.
static constexpr ColourSet kDefaultColourSet = {{0x07, 0x0E, 0x5F, 0x4F, 0x5E, 0x5F, 0x5B, 0x5E, 0x31, 0x0D}};
static constexpr ColourSet kDefaultMonoSet = {{0x07, 0x0F, 0x70, 0x0F, 0x07, 0x0F, 0x0F, 0x0F, 0x70, 0x0F}};

ConfigRecord config = default_config;
ColourSet colour_set = kDefaultColourSet;
ColourSet mono_set = kDefaultMonoSet;
DialEntry dial_directory[kDialEntries];

// ---- value texts ------------------------------------------------------------------

const char* const rate_texts[kRateCount] = {"  300", " 1200", " 2400", " 4800", " 9600", "19200",
                                            "38400", "57600", "115k2", "230k4", "460k8", "921k6",
                                            "   1M", "  1M5", "   2M", "   3M"};
// Shares its index with rate_texts: 8 is "115k2" there and 115200 here. Saved records hold that
// index, so a row inserted in the middle would change the rate of existing entries. From 115200 up
// the values no longer fit 16 bits.
const uint32_t rate_bps[kRateCount] = {300,    1200,   2400,   4800,    9600,    19200,   38400,   57600,
                                       115200, 230400, 460800, 921600, 1000000, 1500000, 2000000, 3000000};
const char* const port_texts[4] = {" Com1 ", " Com2 ", " Com3 ", " Com4 "};
const char* const data_texts[2] = {" 7 ", " 8 "};
const char* const parity_texts[5] = {" None  ", " Odd   ", " Even  ", " Mark  ", " Space "};
const char* const stop_texts[2] = {" 1 ", " 2 "};
const char* const protocol_texts[5] = {" Ascii          ", " Xmodem         ", " 1k-Xmodem      ",
                                       " Ymodem (batch) ", " Zmodem         "};
// Indexed by parity_index, in the order of parity_texts; the sixth char is the terminator.
const char parity_letters[6] = "NOEMS";
const char* const on_off_texts[2] = {"OFF  ", "ON   "};

// Copies whole records, so no field keeps an earlier value; dial_directory and program_path are
// left alone.
void config_defaults()
{
    config = default_config;
    colour_set = kDefaultColourSet;
    mono_set = kDefaultMonoSet;
}

// ---- the program path ------------------------------------------------------------

char program_path[kProgramPathMax + 1];
int  path_extension;

// Needs path_extension set first, and reads three characters of ext. With path_extension at 8 the
// letters go to 8-10 and the zero to 11; 77 is the highest offset that keeps the zero inside
// program_path.
void set_path_extension(const char* ext)
{
    for (int i = 0; i < 3; ++i) program_path[path_extension + i] = ext[i];
    program_path[path_extension + 3] = 0;   // the terminator already there, or ends a short path
}
