// The two data files: PALVERO.CFG (ConfigRecord, colour_set, mono_set; 232 bytes)
// and PALVERO.PHN (45 DialEntry records; 2880 bytes). Fixed-size images of the
// records below, no header; any other length is rewritten with the defaults.
// The in-memory copies are the live state of the run.
#pragma once
#include <cstdint>

struct ConfigRecord {
    uint8_t port_index;        // 0-3 COM1-COM4
    uint8_t rate_index;        // 0-5 300 .. 19200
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

struct ColourSet { uint8_t colour[10]; };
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

// Colour indexes into active_colours.
enum ColourIndex : uint8_t {
    kTerminalNormal = 0, kTerminalHighlight, kStatusNormal, kStatusHighlight, kMenuNormal,
    kMenuHighlight, kMenuBorderNormal, kMenuBorderHighlight, kMenuSelectBar, kColourSpare
};

extern ConfigRecord config;
extern ColourSet colour_set;
extern ColourSet mono_set;
extern DialEntry dial_directory[kDialEntries];

// Texts of the index values, as every screen shows them.
extern const char* const rate_texts[6];      // "  300" .. "19200"
extern const uint16_t rate_bps[6];
extern const char* const port_texts[4];      // " Com1 " ..
extern const char* const data_texts[2];      // " 7 ", " 8 "
extern const char* const parity_texts[5];    // " None  " ..
extern const char* const stop_texts[2];      // " 1 ", " 2 "
extern const char* const protocol_texts[5];  // " Ascii          " ..
extern const char parity_letters[6];         // "NOEMS"
extern const char* const on_off_texts[2];    // "OFF  ", "ON   "

// Returns the first-run flag (defaults were just written). Ends the program
// through fatal_error on failure.
bool load_config_file(const char* path);
void load_dial_directory(const char* path);
void save_config_file(const char* path);
// Restores the built-in defaults in memory (start of run, and tests).
void config_defaults();
