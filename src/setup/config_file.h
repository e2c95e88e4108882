// Reading and writing the data files PALVERO.CFG and PALVERO.PHN: fixed-size
// images of the records in base/config.h, no header; a file of any other length
// is rewritten with the defaults.
//
// Nothing of a user's file is lost: before a file of the wrong length (one
// extra byte from an editor is enough) is rewritten, its bytes are copied
// beside it under the first free of NAME.CF~ and NAME.CF1 .. NAME.CF9 (for
// PALVERO.PHN: .PH~, .PH1 ..), never over an earlier backup. When no name is
// free or the copy fails the program ends (exit code 1 or 2) and the file is
// left as it was. An empty or missing file holds nothing and is not kept.
#pragma once

// What the last load kept, for start-up to show: "PALVERO.CFG had the wrong
// size; kept as PALVERO.CF~, defaults written." Empty when nothing was kept.
constexpr int kBackupNoteMax = 75;
extern char config_backup_note[kBackupNoteMax + 1];
extern char directory_backup_note[kBackupNoteMax + 1];

// Returns the first-run flag (defaults were just written). Ends the program
// through fatal_error on failure.
bool load_config_file(const char* path);
void load_dial_directory(const char* path);
void save_config_file(const char* path);

// For commands that run without the program (the directory's import and
// export): the files as they are, nothing created or rewritten. False when a
// file is missing or of the wrong size; the records then keep their defaults
// (the configuration as it was, 45 default entries).
bool read_config_file(const char* path);
bool read_dial_directory(const char* path);
// What each entry of a new directory holds: number "000-0000", the line
// settings, echo and linefeeds of the configuration, XMODEM.
struct DialEntry;
void default_dial_entry(DialEntry& entry);
