// Reading and writing the data files PALVERO.CFG and PALVERO.PHN: fixed-size
// images of the records in base/config.h, no header; a file of any other length
// is rewritten with the defaults.
#pragma once

// Returns the first-run flag (defaults were just written). Ends the program
// through fatal_error on failure.
bool load_config_file(const char* path);
void load_dial_directory(const char* path);
void save_config_file(const char* path);
