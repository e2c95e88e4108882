// The settings the fixed-size data files cannot hold: PALVERO.INI beside them,
// a text file the user writes (the program reads it and never rewrites it),
// and the command line's settings for one run, which stand over it.
//
// The file: one "name = value" a line; blanks around either are dropped, names
// and choice values match without regard to case, '#' or ';' at the start of a
// line makes it a comment, and a blank line is nothing. A line with an unknown
// name or a value its setting does not take is skipped and the rest of the
// file still read; the first such line is named in settings_note for start-up
// to show. A missing file is the defaults.
//
// Every setting is a row of settings_table: a choice among fixed words, a
// number in a range, or a text of a fixed size. A module that has settings adds
// its fields to SettingsRecord and its rows to the table.
//
// Operations:
//   settings_defaults()       every field to its default
//   settings_load(path)       defaults, then the file's lines, then the run's
//                             own (plat_run_setting); the lines skipped
//   settings_apply(line)      one "name = value"; false when it was skipped
#pragma once
#include <cstdint>

// Choices that follow the line unless the user chose (emulation, backspace).
constexpr uint8_t kSettingAuto = 0;

// emulation: auto, ansi, vt.  backspace: auto, bs, del.
constexpr uint8_t kEmulationSettingAnsi = 1, kEmulationSettingVt = 2;
constexpr uint8_t kBackspaceSettingBs = 1, kBackspaceSettingDel = 2;
// init: auto (the built-in modem only), always, never: the init string at start-up.
constexpr uint8_t kInitSettingAlways = 1, kInitSettingNever = 2;

// ascii_pacing: quiet (after each line, until the remote has been quiet 3
// ticks), delay (fixed milliseconds per line and per character), none.
constexpr uint8_t kAsciiPacingQuiet = 0, kAsciiPacingDelay = 1, kAsciiPacingNone = 2;
constexpr int32_t kAsciiDelayMaxMs = 10000;
constexpr int kLogPathSize = 256;   // a longer path is refused, never cut
// music: off, on.
constexpr uint8_t kMusicSettingOff = 0, kMusicSettingOn = 1;

// comN.flow: none, rtscts, xonxoff (the driver's kFlow values).
constexpr int kSettingsPorts = 4;

struct SettingsRecord {
    uint8_t emulation;        // kSettingAuto: ANSI on the built-in modem, VT on devices and exec:
    uint8_t backspace;        // kSettingAuto: what the emulation in force expects
    uint8_t init;             // kSettingAuto: the init string at start-up to the built-in modem only
    uint8_t log_timestamps;   // 0 off, 1 on: each line of the raw log begins with its time
    uint8_t ascii_pacing;     // kAsciiPacingQuiet, ..Delay, ..None
    int32_t ascii_line_delay; // ms after each CR at "delay"
    int32_t ascii_char_delay; // ms after each byte at "delay"
    char    log_file[kLogPathSize];   // the raw log; empty: none
    uint8_t pacing;           // 1: calls through the built-in modem come at the line rate (Alt-A toggles)
    uint8_t pacing_transfers; // 1: transfers are paced too; 0: they run at full speed
    uint8_t music;            // ANSI music: kMusicSettingOff or kMusicSettingOn
    uint8_t flow[kSettingsPorts];   // per COM port; a device line's flow control
};
extern SettingsRecord settings;

enum class SettingKind : uint8_t { choice, number, text };

struct SettingRow {
    const char*        name;       // lower case
    SettingKind        kind;
    void*              field;      // uint8_t (choice), int32_t (number) or char[size] (text)
    const char* const* choices;    // choice: the words, index = the field's value
    int32_t            low, high;  // choice: the word count in high; number: the range
    int32_t            fallback;   // choice and number: the default
    const char*        help;       // one line for the README's table and a reader of the file
};

constexpr int kSettingsNoteMax = 75;
extern char settings_note[kSettingsNoteMax + 1];   // "PALVERO.INI line 3: unknown setting." or ""

void settings_defaults();
int  settings_load(const char* path);
bool settings_apply(const char* line);

// The table itself, for the help text and the tests.
const SettingRow* settings_rows(int* count);
