// palvero --import FILE and --export FILE: the dialing directory as text
// (dial/phonebook_text.h), run without the screen, the line or the timer.
//
// Both find PALVERO.PHN in the program directory as start-up does (PALVERO=
// or the current directory). Import reads PALVERO.CFG as it is (a new entry
// takes its line settings), loads PALVERO.PHN as start-up would (a missing
// one is made), fills free entries from FILE and writes the 45 entries back.
// Export reads both files without making or changing either (missing: the
// defaults) and writes FILE.
//
// Every line of the report goes to `tell`: problem lines (a board that could
// not be read or did not fit, a file that cannot be read or written) with
// problem set, the summary without. Result: the exit status, 0 done, 1 a
// file could not be read or written.
#pragma once

using BookTell = void (*)(const char* text, bool problem);

int book_import_command(const char* file, BookTell tell);
int book_export_command(const char* file, BookTell tell);
