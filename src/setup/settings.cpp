// The text settings file and the run's own settings (see settings.h).
#include "setup/settings.h"

#include "base/dos.h"
#include "base/text.h"
#include "platform/platform.h"

// Turns "name = value" text into fields of one global record, guided by a table that ties each
// name to a field address, a kind, its limits and a default. Loading first resets the record, then
// passes the file's lines and after them the run's own settings through settings_apply, so the
// last accepted value for a name wins. A refused line leaves its field untouched and adds to the
// returned count; the first one refused in the file is also described in settings_note.
SettingsRecord settings;
char settings_note[kSettingsNoteMax + 1];

namespace {

// A word's position is the value stored, so the order in these lists must agree with the constants
// in settings.h: "ansi" is 1 and "vt" is 2. The words must be lower case, because same_word lowers
// only the user's text.
constexpr const char* kEmulationWords[] = {"auto", "ansi", "vt"};
constexpr const char* kBackspaceWords[] = {"auto", "bs", "del"};
constexpr const char* kInitWords[] = {"auto", "always", "never"};
constexpr const char* kOffOnWords[] = {"off", "on"};
constexpr const char* kPacingWords[] = {"quiet", "delay", "none"};
constexpr const char* kFlowWords[] = {"none", "rtscts", "xonxoff"};

// The kind decides how the untyped field pointer is cast: a number row writes four bytes, a choice
// row one. For a choice, high must equal the length of its word list, since set_row walks that
// many entries.
constexpr SettingRow kRows[] = {
    {"emulation", SettingKind::choice, &settings.emulation, kEmulationWords, 0, 3, kSettingAuto,
     "auto, ansi or vt: auto is ANSI through the built-in modem, VT on a device, exec: line or ssh:// call"},
    {"backspace", SettingKind::choice, &settings.backspace, kBackspaceWords, 0, 3, kSettingAuto,
     "auto, bs or del: what Backspace sends; auto is BS in ANSI, DEL in VT"},
    {"init", SettingKind::choice, &settings.init, kInitWords, 0, 3, kSettingAuto,
     "auto, always or never: the init string at start-up; auto sends it to the built-in modem only"},
    {"log", SettingKind::text, settings.log_file, nullptr, 0, kLogPathSize, 0,
     "a file that takes every byte the line brings, exactly as it came (appended to)"},
    {"log_timestamps", SettingKind::choice, &settings.log_timestamps, kOffOnWords, 0, 2, 0,
     "off or on: each line of the log begins with the time it began, [YYYY-MM-DDThh:mm:ss.sss]"},
    {"ascii_pacing", SettingKind::choice, &settings.ascii_pacing, kPacingWords, 0, 3, kAsciiPacingQuiet,
     "quiet, delay or none: an ASCII upload waits after each line for 3 ticks of quiet, a fixed delay, or not"},
    {"ascii_line_delay", SettingKind::number, &settings.ascii_line_delay, nullptr, 0, kAsciiDelayMaxMs, 100,
     "milliseconds after each line of an ASCII upload at ascii_pacing = delay"},
    {"ascii_char_delay", SettingKind::number, &settings.ascii_char_delay, nullptr, 0, kAsciiDelayMaxMs, 0,
     "milliseconds after each character of an ASCII upload at ascii_pacing = delay"},
    {"pacing", SettingKind::choice, &settings.pacing, kOffOnWords, 0, 2, 0,
     "off or on: bytes of a call through the built-in modem come at the port's rate (Alt-A)"},
    {"pacing_transfers", SettingKind::choice, &settings.pacing_transfers, kOffOnWords, 0, 2, 0,
     "off or on: with pacing on, transfers are paced too (off: they run at full speed)"},
    {"music", SettingKind::choice, &settings.music, kOffOnWords, 0, 2, kMusicSettingOn,
     "on or off: off takes ANSI music strings (ESC [ M ... Ctrl-N) and plays nothing"},
    {"com1.flow", SettingKind::choice, &settings.flow[0], kFlowWords, 0, 3, 0,
     "none, rtscts or xonxoff: flow control of COM1's device (a serial port)"},
    {"com2.flow", SettingKind::choice, &settings.flow[1], kFlowWords, 0, 3, 0, "the same for COM2"},
    {"com3.flow", SettingKind::choice, &settings.flow[2], kFlowWords, 0, 3, 0, "the same for COM3"},
    {"com4.flow", SettingKind::choice, &settings.flow[3], kFlowWords, 0, 3, 0, "the same for COM4"},
};

// A line of the file is at most this long; a longer one is skipped whole.
constexpr int kLineMax = 255;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Counting the carriage return as blank lets files with CR LF line ends read like those with LF
// alone.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Case-blind equality of [text, text + length) and a lower-case word.
bool same_word(const char* text, int length, const char* word)
{
    int i = 0;
    for (; i < length && word[i] != 0; ++i)
        if (lower(text[i]) != word[i]) return false;
    // Both must end together, so neither "ans" nor "ansix" matches "ansi".
    return i == length && word[i] == 0;
}

bool read_number(const char* text, int length, int32_t low, int32_t high, int32_t* value)
{
    // Ten digits reach at most 9999999999, which fits the 64-bit sum, so the range test sees the
    // true value. An empty value is refused here, and a sign fails the digit test.
    if (length == 0 || length > 10) return false;
    int64_t n = 0;
    for (int i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        n = n * 10 + (text[i] - '0');
    }
    if (n < low || n > high) return false;
    *value = static_cast<int32_t>(n);
    return true;
}

bool set_row(const SettingRow& row, const char* value, int length)
{
    switch (row.kind) {
    case SettingKind::choice:
        // An empty value matches no word and is refused.
        for (int32_t i = 0; i < row.high; ++i) {
            if (same_word(value, length, row.choices[i])) {
                *static_cast<uint8_t*>(row.field) = static_cast<uint8_t>(i);
                return true;
            }
        }
        return false;
    case SettingKind::number:
        return read_number(value, length, row.low, row.high, static_cast<int32_t*>(row.field));
    case SettingKind::text: {
        // high is the field's size; a value that does not fit is refused, never cut.
        if (length >= row.high) return false;
        char* field = static_cast<char*>(row.field);
        for (int i = 0; i < length; ++i) field[i] = value[i];
        field[length] = 0;
        return true;
    }
    }
    return false;
}

void note_line(int number, const char* why)
{
    // Later bad lines are only counted; settings_load empties the note before each pass.
    if (settings_note[0] != 0) return;
    char* p = text_copy(settings_note, "PALVERO.INI line ");
    // Ten digits and the terminator. With the longest reason used here the whole note takes 54
    // characters, within the 75 allowed.
    char digits[11];
    p = text_copy(p, format_u32_right(digits, static_cast<uint32_t>(number)));
    p = text_copy(p, ": ");
    text_copy(p, why);
}

}  // namespace

const SettingRow* settings_rows(int* count)
{
    *count = static_cast<int>(sizeof kRows / sizeof kRows[0]);
    return kRows;
}

void settings_defaults()
{
    for (const SettingRow& row : kRows) {
        switch (row.kind) {
        case SettingKind::choice: *static_cast<uint8_t*>(row.field) = static_cast<uint8_t>(row.fallback); break;
        case SettingKind::number: *static_cast<int32_t*>(row.field) = row.fallback; break;
        // An empty string is the default of every text row; its fallback is not used.
        case SettingKind::text: static_cast<char*>(row.field)[0] = 0; break;
        }
    }
}

// For "  Log = A B.TXT " the name becomes "Log" and the value "A B.TXT": blanks at the ends go,
// those inside stay. Comments are not known here, so "#music = off" is looked up as a name and
// returns false.
bool settings_apply(const char* line)
{
    int start = 0;
    while (blank(line[start])) ++start;
    // The first equals sign divides the line, so a value may contain more of them.
    int equals = start;
    while (line[equals] != 0 && line[equals] != '=') ++equals;
    if (line[equals] != '=') return false;
    int name_end = equals;
    while (name_end > start && blank(line[name_end - 1])) --name_end;
    int value = equals + 1;
    while (blank(line[value])) ++value;
    // settings_load has already removed the newline, but a string passed in directly may still end
    // with one.
    int value_end = value + text_length(line + value);
    while (value_end > value && (blank(line[value_end - 1]) || line[value_end - 1] == '\n')) --value_end;
    for (const SettingRow& row : kRows)
        if (same_word(line + start, name_end - start, row.name)) return set_row(row, line + value, value_end - value);
    return false;
}

int settings_load(const char* path)
{
    settings_defaults();
    settings_note[0] = 0;
    int skipped = 0;
    const int handle = file_open(path, 0);
    // When the open fails the defaults set above stand, and the run's own settings are still
    // applied.
    if (handle > 0) {
        char chunk[512];
        char line[kLineMax + 1];
        int length = 0, number = 1;
        bool too_long = false;
        int got;
        // The last line may lack its newline: a chunk of 0 ends it like one.
        do {
            got = file_read(handle, sizeof chunk, chunk);
            // A failed read counts as the end of the file, so the lines read before it keep their
            // effect.
            if (got < 0) got = 0;
            // The loop runs one step past the data. After a chunk with bytes that step just
            // leaves, and the unfinished line is carried into the next chunk. "music = off"
            // without a newline waits with length 11 until the read that returns 0 supplies the
            // line end.
            for (int i = 0; i <= got; ++i) {
                const bool end = i == got;
                if (end && got != 0) break;
                const char c = end ? '\n' : chunk[i];
                if (c != '\n') {
                    // Stores at most 255 characters, keeping the last byte for the terminator; the
                    // 256th only marks the line as too long.
                    if (length < kLineMax) line[length++] = c;
                    else too_long = true;
                    continue;
                }
                line[length] = 0;
                int first = 0;
                while (blank(line[first])) ++first;
                const bool nothing = line[first] == 0 || line[first] == '#' || line[first] == ';';
                // Tested before the comment check, so a comment of more than 255 characters is
                // counted as skipped too.
                if (too_long) {
                    ++skipped;
                    note_line(number, "line too long.");
                } else if (!nothing && !settings_apply(line)) {
                    ++skipped;
                    note_line(number, "unknown setting or value.");
                }
                length = 0;
                too_long = false;
                // Blank lines and comments are counted as well, so the number in the note matches
                // what an editor shows.
                ++number;
                if (end) break;
            }
        } while (got != 0);
        file_close(handle);
    }
    // These come after the file so that they override it, and the list ends at the first null
    // pointer. A refusal here adds to the count but writes no note.
    for (int i = 0; const char* line = plat_run_setting(i); ++i)
        if (!settings_apply(line)) ++skipped;   // the command line checked its own words
    return skipped;
}
