// Directory listing, change of path, DOS command or shell, hang-up.
#include "session/files.h"

#include "base/config.h"
#include "base/dos.h"
#include "base/keys.h"
#include "base/text.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/status.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"

namespace {

constexpr uint8_t kDirectoryAttr = 0x10;
constexpr uint8_t kScanN = letter_scan('N');
constexpr uint8_t kDcd = 0x80;
// Rows 0-20 hold entries, three to a row; row 21 is for the question.
constexpr int kLastEntryRow = 20;
constexpr int kQuestionRow = 21;

char scratch[81];   // file pattern, path or command line

Window listing_window{4, 2, 72, 22, nullptr, nullptr, {0, 0}, 0, 0};
uint8_t listing_save[window_save_size(72, 22)];
uint8_t whole_screen[kWholeScreenSize];

void clear_scratch()
{
    for (char& c : scratch) c = 0;
}

// Drive letter, ":" and the current directory with its leading "\"; nothing
// when the directory has no DOS form short enough (the text stays empty).
char* drive_and_directory(char* to)
{
    clear_scratch();
    to[0] = current_drive();
    to[1] = ':';
    if (current_directory(to + 2) != 0) to[0] = 0;
    return to + text_length(to);
}

void show_entry(uint8_t row, uint8_t col, const FindRecord& rec)
{
    char base[13];
    const char* ext = "";
    int i = 0;
    if (rec.name[0] == '.') {
        text_copy(base, rec.name);   // "." and ".." whole
    } else {
        for (; rec.name[i] != 0 && rec.name[i] != '.'; ++i) base[i] = rec.name[i];
        base[i] = 0;
        if (rec.name[i] == '.') ext = rec.name + i + 1;
    }
    print_at(row, col, base, kMenuHighlight);
    print_at(row, uint8_t(col + 9), ext, kMenuHighlight);
    if (rec.attribute & kDirectoryAttr) {
        print_at(row, uint8_t(col + 17), "<DIR>", kMenuNormal);
    } else {
        char size[11];
        format_u32_right(size, rec.size);
        print_at(row, uint8_t(col + 12), size, kMenuNormal);
    }
}

// Decimal without leading zeros into 21 bytes; returns the first digit. A
// disk of today holds more than a 32-bit count, and a clamped figure reads as
// 4294967295 bytes free.
const char* format_free_bytes(char* figure, uint64_t value)
{
    char* p = figure + 20;
    *p = 0;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return p;
}

// At most 20 digits: the line still ends well inside the listing window.
void show_free_space(uint8_t row, char drive)
{
    char figure[21];
    const char* digits = format_free_bytes(figure, disk_free_bytes(drive - 'A'));
    const int n = print_at(row, 1, digits, kMenuNormal);
    print_at(row, uint8_t(n + 1), " bytes free -", kMenuNormal);
    print_at(row, uint8_t(n + 15), "Press Any Key", kMenuHighlight);
}

}  // namespace

void list_files()
{
    general_window_open(1, 11, 78, 1);
    window_title(2, "Enter desired filespec");
    char* end = drive_and_directory(scratch);
    // In the root the directory is "\" alone: the pattern takes its place.
    // Without a directory text the pattern alone lists the current directory.
    if (end == scratch) {
        text_copy(end, "*.*");
    } else {
        if (end[-1] == '\\') --end;
        text_copy(end, "\\*.*");
    }

    terminal.current_attr = video.active_colours[kMenuHighlight];
    upper_case_input = 1;
    const int16_t edited = edit_line(0, 0, scratch, 78);
    upper_case_input = 0;
    window_close();
    if (edited == -1) return;

    const char drive = scratch[1] == ':' ? scratch[0] : current_drive();
    FindRecord rec{};
    const int error = find_first(scratch, &rec, 0x11);
    if (error != 0 && error != 18) {
        message_box("Invalid Path", 27);
        return;
    }

    listing_window.save_area = listing_save;
    window_open(&listing_window);
    uint8_t row = 0;
    uint8_t col = 1;
    if (error == 18) {
        print_at(1, 27, "No Matching Files", kMenuHighlight);
        row = 3;
    } else {
        bool found = true;
        bool stopped = false;
        while (found) {
            show_entry(row, col, rec);
            col = uint8_t(col + 24);
            if (col > 49) {
                col = 1;
                ++row;
            }
            if (row > kLastEntryRow) {
                print_at(kQuestionRow, 1, "More Y/N", kMenuHighlight);
                if ((read_key(1) >> 8) == kScanN) {
                    stopped = true;
                    row = kQuestionRow;
                    break;
                }
                window_clear();
                row = 0;
                col = 1;
            }
            found = find_next(&rec);
        }
        if (!stopped && col != 1) ++row;
    }
    show_free_space(row, drive);
    read_key(1);
    window_close();
}

void edit_path()
{
    upper_case_input = 1;
    drive_and_directory(scratch);
    general_window_open(6, 11, 68, 1);
    window_title(2, "Edit Path. Press ESC to abort changes");
    terminal.current_attr = video.active_colours[kMenuHighlight];
    const int16_t edited = edit_line(0, 0, scratch, 67);
    window_close();
    if (edited != -1) {
        if (change_directory(scratch) == 3) {
            message_box("Invalid Path", 27);
        } else if (scratch[1] == ':') {
            select_drive(scratch[0]);
        }
    }
    upper_case_input = 0;
}

void dos_shell()
{
    const uint8_t saved_capture = capture.capture_on;
    capture.capture_on = 0;

    general_window_open(1, 11, 78, 1);
    window_title(2, "Enter DOS command or ENTER alone for DOS shell");
    const char prompt[3] = {current_drive(), '>', 0};
    print_at(0, 0, prompt, kMenuNormal);
    terminal.current_attr = video.active_colours[kMenuHighlight];
    clear_scratch();
    const int16_t length = edit_line(0, 2, scratch, 75);
    window_close();
    if (length == -1) {
        capture.capture_on = saved_capture;
        return;
    }

    // The platform takes the tail's text: " /C " and the command, or nothing
    // for an interactive interpreter (DOS's count byte and CR are its own).
    char tail[81];
    tail[0] = 0;
    if (length > 0) text_copy(text_copy(tail, " /C "), scratch);

    save_whole_screen(whole_screen);
    screen_done();
    if (length == 0) term_put_string("Type \x1b[1mEXIT\x1b[m to return to Palvero.");
    run_program(comspec, tail);
    if (length > 0) {
        const uint8_t saved_attr = terminal.current_attr;
        console_print("\r\n");
        terminal.current_attr = video.active_colours[kTerminalHighlight];
        console_print("Press any key to return to Palvero.");
        read_key(1);
        terminal.current_attr = saved_attr;
    }
    restore_whole_screen(whole_screen);
    serial_rearm();
    capture.capture_on = saved_capture;
}

void hang_up()
{
    general_window_open(33, 11, 12, 1);
    print_at(0, 1, "Hanging Up", kMenuNormal);
    serial_set_dtr(0);
    wait_ticks(27);
    serial_set_dtr(1);
    window_close();
    if (modem_status & kDcd) message_box("Hang up Failed", 27);
    draw_status_line();
}
