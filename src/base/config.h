// The records of the two data files: PALVERO.CFG (ConfigRecord, colour_set,
// mono_set; 232 bytes) and PALVERO.PHN (45 DialEntry records; 2880 bytes), their
// built-in defaults and the texts of their index values. The in-memory copies are
// the live state of the run; setup/config_file.h reads and writes the files.
#pragma once
#include <cstdint>

#include "base/colours.h"

struct ConfigRecord {
    uint8_t port_index;        // 0-3 COM1-COM4
    uint8_t rate_index;        // 0-15 300 .. 3000000 (rate_texts)
    uint8_t data_index;        // 0 = 7 bits, 1 = 8 bits
    uint8_t parity_index;      // none, odd, even, mark, space
    uint8_t stop_index;        // 0 = 1 stop bit, 1 = 2
    char    init_string[41];
    char    dial_prefix[10];
    char    dial_cancel[21];
    char    download_dir[65];
    char    upload_dir[65];
    uint8_t dial_wait;         // 2-255 seconds
    uint8_t dial_pause;        // 1-255 seconds
    uint8_t local_echo;
    uint8_t add_linefeeds;
    uint8_t snow_checks;
};
static_assert(sizeof(ConfigRecord) == 212);

struct ColourSet { uint8_t colour[kColourCount]; };
static_assert(sizeof(ColourSet) == 10);

struct DialEntry {
    char    name[26];
    char    number[31];
    uint8_t rate_index;
    uint8_t data_index;
    uint8_t parity_index;
    uint8_t stop_index;
    uint8_t local_echo;
    uint8_t add_linefeeds;
    uint8_t protocol_index;    // 0-4 Ascii .. Zmodem
};
static_assert(sizeof(DialEntry) == 64);

constexpr int kDialEntries = 45;
constexpr int kConfigFileSize = 232;
constexpr int kDialFileSize = kDialEntries * 64;

extern ConfigRecord config;
extern ColourSet colour_set;
extern ColourSet mono_set;
extern DialEntry dial_directory[kDialEntries];

// Texts of the index values, as every screen shows them.
// The rates: the six of a 1.8432 MHz UART's classic divisors first, so the
// data files of those days keep their meaning, then the rates of today's
// USB adapters and boards' consoles. Every text is 5 columns wide.
constexpr int kRateCount = 16;
extern const char* const rate_texts[kRateCount];  // "  300" .. "19200", "115k2" .. "   3M"
extern const uint32_t rate_bps[kRateCount];
extern const char* const port_texts[4];      // " Com1 " ..
extern const char* const data_texts[2];      // " 7 ", " 8 "
extern const char* const parity_texts[5];    // " None  " ..
extern const char* const stop_texts[2];      // " 1 ", " 2 "
extern const char* const protocol_texts[5];  // " Ascii          " ..
extern const char parity_letters[6];         // "NOEMS"
extern const char* const on_off_texts[2];    // "OFF  ", "ON   "

// The built-in defaults; a new or damaged dialing entry takes kDefaultNumber
// and kDefaultProtocol.
extern const ConfigRecord default_config;
constexpr char kDefaultNumber[] = "000-0000";
constexpr uint8_t kDefaultProtocol = 1;   // XMODEM

// Restores the built-in defaults in memory (start of run, and tests).
void config_defaults();

// The program file's path; the data files are named by writing "CFG", "PHN"
// or "CAP" over its last three characters (path_extension is where they are).
constexpr int kProgramPathMax = 80;    // longer paths are refused at start-up
extern char program_path[kProgramPathMax + 1];
extern int  path_extension;
void set_path_extension(const char* ext);   // "CFG", "PHN", "CAP"
