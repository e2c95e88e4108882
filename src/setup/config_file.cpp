// The configuration file and the dialing-directory file: loading (rewriting a
// file of the wrong length with the defaults) and saving the configuration.
#include "setup/config_file.h"

#include "base/config.h"
#include "base/dos.h"
#include "base/text.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "setup/run_line.h"

// ---- damaged fields ------------------------------------------------------------------
//
// A file of the right length is taken as it is, but a field whose value can
// only come from damage must not send a table lookup or a string copy outside
// its table or field. Every such field takes its default in memory: an index
// or on/off flag outside its table, a string with no terminator inside its
// field. The file itself is left alone; the corrected values reach it only if
// the user saves. Fields that index nothing (dial_wait, dial_pause,
// snow_checks, the colours) are taken as they are.

template <int N>
static void keep_terminated(char (&field)[N], const char* fallback)
{
    for (char c : field)
        if (c == 0) return;
    for (char& c : field) c = 0;
    text_copy(field, fallback);
}

static void keep_below(uint8_t& field, int limit, uint8_t fallback)
{
    if (field >= limit) field = fallback;
}

static void repair_config()
{
    const ConfigRecord& d = default_config;
    keep_below(config.port_index, 4, d.port_index);
    keep_below(config.rate_index, kRateCount, d.rate_index);
    keep_below(config.data_index, 2, d.data_index);
    keep_below(config.parity_index, 5, d.parity_index);
    keep_below(config.stop_index, 2, d.stop_index);
    keep_below(config.local_echo, 2, d.local_echo);
    keep_below(config.add_linefeeds, 2, d.add_linefeeds);
    keep_terminated(config.init_string, d.init_string);
    keep_terminated(config.dial_prefix, d.dial_prefix);
    keep_terminated(config.dial_cancel, d.dial_cancel);
    keep_terminated(config.download_dir, d.download_dir);
    keep_terminated(config.upload_dir, d.upload_dir);
}

// A new entry takes its line settings and flags from the configuration; a
// damaged one falls back to the same values.
static void repair_entry(DialEntry& e)
{
    keep_terminated(e.name, "");
    keep_terminated(e.number, kDefaultNumber);
    keep_below(e.rate_index, kRateCount, config.rate_index);
    keep_below(e.data_index, 2, config.data_index);
    keep_below(e.parity_index, 5, config.parity_index);
    keep_below(e.stop_index, 2, config.stop_index);
    keep_below(e.local_echo, 2, config.local_echo);
    keep_below(e.add_linefeeds, 2, config.add_linefeeds);
    keep_below(e.protocol_index, 5, kDefaultProtocol);
}

// ---- keeping a file before it is rewritten -----------------------------------------

char config_backup_note[kBackupNoteMax + 1];
char directory_backup_note[kBackupNoteMax + 1];

// The last letter of the extension, in the order the backup names are tried.
constexpr char kBackupLetters[] = "~123456789";

static uint8_t copy_buffer[512];

// The file's own name, after its directory.
static const char* name_part(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p != 0; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    return name;
}

// Copies the open file `handle` (any length) to the first free backup name of
// `path` and writes the note; false when every name is taken or the copy fell
// short (a partial copy stays; the file itself is untouched either way).
static bool keep_backup(int handle, const char* path, char* note)
{
    char backup[kProgramPathMax + 1];
    const int length = text_length(path);
    if (length == 0 || length > kProgramPathMax) return false;
    text_copy(backup, path);
    bool found = false;
    for (const char* letter = kBackupLetters; *letter != 0 && !found; ++letter) {
        backup[length - 1] = *letter;
        const int existing = file_open(backup, 0);
        if (existing == -1) found = true;
        else file_close(existing);
    }
    if (!found) return false;
    const int out = file_create(backup, 0);
    if (out == -1) return false;
    bool copied = file_seek(handle, 0, 0) == 0;
    while (copied) {
        const int n = file_read(handle, sizeof copy_buffer, copy_buffer);
        if (n <= 0) {
            copied = n == 0;
            break;
        }
        copied = file_write(out, n, copy_buffer) == n;
    }
    if (file_close(out) != 0) copied = false;
    if (!copied) return false;

    // Data file names are 8.3, 12 characters at most; a longer one (a DOS 3
    // program name of the host's) is not named rather than cut.
    constexpr int kNoteWords = 48;   // the note without the two names
    if (2 * text_length(name_part(path)) + kNoteWords > kBackupNoteMax) {
        text_copy(note, "A data file had the wrong size; it is kept beside it.");
        return true;
    }
    char* at = text_copy(note, name_part(path));
    at = text_copy(at, " had the wrong size; kept as ");
    at = text_copy(at, name_part(backup));
    text_copy(at, ", defaults written.");
    return true;
}

// ---- the files ------------------------------------------------------------------

static void config_error(int handle, const char* message)
{
    file_close(handle);
    fatal_error(message, 1);
}

bool load_config_file(const char* path)
{
    console_print("\r\n");
    console_print("Reading ");
    console_print(path);
    console_print("\r\n");

    int handle = file_open(path, 2);
    if (handle == -1) handle = file_create(path, 0);
    if (handle == -1) fatal_error("Can't Create Config File.", 1);

    bool first_run_flag = false;
    config_backup_note[0] = 0;
    const int32_t length = file_seek(handle, 0, 2);
    if (length == kConfigFileSize) {
        file_seek(handle, 0, 0);
        if (file_read(handle, sizeof config, &config) != static_cast<int>(sizeof config) ||
            file_read(handle, sizeof colour_set, &colour_set) != static_cast<int>(sizeof colour_set) ||
            file_read(handle, sizeof mono_set, &mono_set) != static_cast<int>(sizeof mono_set))
            config_error(handle, "Can't Read Config File.");
        repair_config();
    } else {
        if (length != 0 && !keep_backup(handle, path, config_backup_note))
            config_error(handle, "Can't Back Up Config File.");
        config_defaults();
        file_seek(handle, 0, 0);
        if (file_write(handle, sizeof config, &config) != static_cast<int>(sizeof config) ||
            file_write(handle, sizeof colour_set, &colour_set) != static_cast<int>(sizeof colour_set) ||
            file_write(handle, sizeof mono_set, &mono_set) != static_cast<int>(sizeof mono_set))
            config_error(handle, "Can't Write Config File.");
        file_write(handle, 0, &config);   // cut the file here: exactly 232 bytes
        first_run_flag = true;
    }
    file_close(handle);
    return first_run_flag;
}

void default_dial_entry(DialEntry& fresh)
{
    fresh = DialEntry{};
    text_copy(fresh.number, kDefaultNumber);
    fresh.rate_index = config.rate_index;
    fresh.data_index = config.data_index;
    fresh.parity_index = config.parity_index;
    fresh.stop_index = config.stop_index;
    fresh.local_echo = config.local_echo;
    fresh.add_linefeeds = config.add_linefeeds;
    fresh.protocol_index = kDefaultProtocol;
}

// Reads a whole file of exactly `size` bytes into `to`; false otherwise.
static bool read_exactly(const char* path, void* to, int size)
{
    const int handle = file_open(path, 0);
    if (handle == -1) return false;
    const bool whole = file_seek(handle, 0, 2) == size && file_seek(handle, 0, 0) == 0 &&
                       file_read(handle, size, to) == size;
    file_close(handle);
    return whole;
}

bool read_config_file(const char* path)
{
    uint8_t bytes[kConfigFileSize];
    if (!read_exactly(path, bytes, kConfigFileSize)) return false;
    const uint8_t* at = bytes;
    auto take = [&at](void* to, int size) {
        for (int i = 0; i < size; ++i) static_cast<uint8_t*>(to)[i] = at[i];
        at += size;
    };
    take(&config, sizeof config);
    take(&colour_set, sizeof colour_set);
    take(&mono_set, sizeof mono_set);
    repair_config();
    return true;
}

bool read_dial_directory(const char* path)
{
    if (read_exactly(path, dial_directory, kDialFileSize)) {
        for (DialEntry& e : dial_directory) repair_entry(e);
        return true;
    }
    for (DialEntry& e : dial_directory) default_dial_entry(e);
    return false;
}

void load_dial_directory(const char* path)
{
    int handle = file_open(path, 2);
    if (handle == -1) handle = file_create(path, 0);
    if (handle == -1) fatal_error("Can't create dialing directory file.", 2);

    directory_backup_note[0] = 0;
    if (const int32_t length = file_seek(handle, 0, 2); length != kDialFileSize) {
        if (length != 0 && !keep_backup(handle, path, directory_backup_note)) {
            file_close(handle);
            fatal_error("Can't back up dialing directory file.", 2);
        }
        file_seek(handle, 0, 0);
        DialEntry& fresh = dial_directory[0];
        default_dial_entry(fresh);
        for (int i = 0; i < kDialEntries; ++i) {
            if (file_write(handle, sizeof fresh, &fresh) != static_cast<int>(sizeof fresh)) {
                file_close(handle);
                fatal_error("Can't write dialing directory file.", 2);
            }
        }
        file_write(handle, 0, &fresh);    // cut the file here: exactly 2880 bytes
    }

    file_seek(handle, 0, 0);
    if (file_read(handle, kDialFileSize, dial_directory) != kDialFileSize) {
        file_close(handle);
        fatal_error("Can't read dialing directory file.", 2);
    }
    file_close(handle);
    for (DialEntry& e : dial_directory) repair_entry(e);
}

void save_config_file(const char* path)
{
    int handle = file_open(path, 1);   // the existing file only: not created, not cut
    if (handle == -1) {
        message_box("Can't find Config File.", 27);
        return;
    }
    // The command line's port and rate were for this run: the file keeps its own.
    ConfigRecord record = config;
    run_line_for_file(&record);
    // Short writes are not examined: there is nothing better to do with them here.
    file_write(handle, sizeof record, &record);
    file_write(handle, sizeof colour_set, &colour_set);
    file_write(handle, sizeof mono_set, &mono_set);
    file_close(handle);
}
