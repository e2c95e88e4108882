// The status line on row 0 and the F1 command menu.
#include "core/status.h"

#include "core/config.h"
#include "core/program.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"

namespace {

// Paints the labels and current settings on the status line, and runs the F1 menu as a modal loop
// that turns a choice into a key code. The status line is rebuilt from the capture, config and
// modem globals at each call and keeps nothing of its own. The menu is driven by one table:
// compile-time code picks out the command rows, so the selection index counts commands and skips
// section headings. command_menu opens its window, draws the table once, then repaints just two
// labels per key until a choice or ESC. It runs no command itself; the caller dispatches the
// returned scan code.
constexpr uint8_t kDcd = 0x80;

// A handle of 0 means no capture file is open; with one open, capture_on tells running from
// paused. The three texts are all five characters wide, so a new state fully covers the old one.
const char* capture_state_text()
{
    if (capture_handle == 0) return "OFF  ";
    return capture_on ? "ON   " : "PAUSE";
}

}  // namespace

void draw_status_line()
{
    status_text(1, "Help Menu <F1>", kStatusNormal);
    // The gaps in this text are the value fields: "Buffer:" fills columns 18-24, so its value goes
    // at 25, "Echo:" ends at 36 with its value at 37, and "Linefeeds:" ends at 51 with its value
    // at 52. Changing the spacing means moving those columns too.
    status_text(18, "Buffer:       Echo:     Linefeeds:", kStatusNormal);
    status_text(25, capture_state_text(), kStatusNormal);
    status_text(37, on_off_texts[config.local_echo ? 1 : 0], kStatusNormal);
    status_text(52, on_off_texts[config.add_linefeeds ? 1 : 0], kStatusNormal);
    status_text(57, rate_texts[config.rate_index], kStatusNormal);
    status_text(62, line_settings_text, kStatusNormal);
    // Taken once, so the word and the decision to draw the clock rest on the same reading.
    const bool carrier = (modem_status & kDcd) != 0;
    // "Offline" is padded to 12 characters, columns 67-78, to wipe the five clock characters left
    // at 74-78 when the carrier drops. "Online " stops at 73, just before the clock.
    status_text(67, carrier ? "Online " : "Offline     ", kStatusNormal);
    if (carrier) {
        // Unlike the main loop's once-a-minute update, the clock is shown
        // whatever the seconds are.
        char clock[12];
        format_elapsed(clock, read_seconds());
        // Cuts the formatted time to its first five characters, the room left at columns 74-78.
        clock[5] = 0;
        status_text(74, clock, kStatusNormal);
    }
}

// ---- F1 command menu --------------------------------------------------------------

namespace {

struct MenuRow {
    const char* label;        // nullptr on a section row
    const char* hint;         // "(" starts a command's hint; a section row has " "
    const char* description;  // or the section's title
    uint8_t     scan;         // scan code the main loop dispatches
};

// The position in this table is also the window row, headings included. Reordering or adding rows
// moves the commands' selection indexes, and so what the initial menu_selection points at.
constexpr MenuRow kMenuRows[] = {
    {nullptr,      " ",       "File Functions",                            0},
    {"Files     ", "(Alt-F)", "List files on disk.",                       0x21},
    {"Path      ", "(Alt-P)", "Change current directory.",                 0x19},
    {"Shell     ", "(Alt-S)", "Execute DOS command or drop to DOS shell.", 0x1F},
    {"eXit      ", "(Alt-X)", "Exit Palvero.",                             0x2D},
    {nullptr,      " ",       "Terminal Functions",                        0},
    {"Dial      ", "(Alt-D)", "Enter dialing directory menu.",             0x20},
    {"Buffer    ", "(Alt-B)", "Open/Close/Pause capture buffer file.",     0x30},
    {"Hangup    ", "(Alt-H)", "Drop DTR to hangup modem.",                 0x23},
    {"Download  ", "(PG DN)", "Receive a file from remote.",               0x51},
    {"Upload    ", "(PG UP)", "Send a file to remote.",                    0x49},
    {"Echo      ", "(Alt-E)", "Toggle local echoing on/off.",              0x12},
    {"Linefeeds ", "(Alt-L)", "Toggle adding linefeeds on/off.",           0x26},
    {"Initialize", "(Alt-I)", "Send initialization string to modem.",      0x17},
    {nullptr,      " ",       "Misc. Functions",                           0},
    {"Clear     ", "(Alt-C)", "Clear terminal display.",                   0x2E},
    {"Options   ", "(Alt-O)", "Enter configuration options menu.",         0x18},
};
constexpr int kMenuRowCount = sizeof(kMenuRows) / sizeof(kMenuRows[0]);
// The menu window and its save buffer are sized for 17 rows with literal numbers; a longer table
// must change those too.
static_assert(kMenuRowCount == 17);

constexpr bool is_command(const MenuRow& r) { return r.hint[0] == '('; }

constexpr int count_commands()
{
    int n = 0;
    for (const MenuRow& r : kMenuRows) n += is_command(r) ? 1 : 0;
    return n;
}
constexpr int kCommandCount = count_commands();
static_assert(kCommandCount == 14);

// Window row of each command, in selection order.
struct CommandRows { uint8_t row[kCommandCount]; };
// Maps a selection index to its table row by skipping headings: index 0 is row 1 (Files), index 4
// is row 6 (Dial) and index 13 is row 16 (Options). It is evaluated at compile time, so writing
// past the array would fail the build.
constexpr CommandRows make_command_rows()
{
    CommandRows rows{};
    int i = 0;
    for (int r = 0; r < kMenuRowCount; ++r)
        if (is_command(kMenuRows[r])) rows.row[i++] = static_cast<uint8_t>(r);
    return rows;
}
constexpr CommandRows kCommandRows = make_command_rows();

constexpr uint8_t kMenuLabelCol = 1, kMenuHintCol = 13, kMenuDescriptionCol = 22;
constexpr uint8_t kSectionRuleLength = 62, kSectionTitleCol = 14;
constexpr uint16_t kEscKey = 0x011B;

uint8_t menu_save[window_save_size(64, 17)];
Window menu_window{8, 2, 64, 17, nullptr, menu_save, {0, 0}, 0, 0};

// Kept for the whole run; the first opening selects "Dial".
uint8_t menu_selection = 4;

void draw_label(int index, uint8_t colour)
{
    const uint8_t row = kCommandRows.row[index];
    print_at(row, kMenuLabelCol, kMenuRows[row].label, colour);
}

// Headings carry scan code 0, so the is_command test keeps a key with scan code 0 from matching
// one of them.
bool is_command_scan(uint8_t scan)
{
    for (const MenuRow& r : kMenuRows)
        if (is_command(r) && r.scan == scan) return true;
    return false;
}

}  // namespace

uint16_t command_menu()
{
    window_open(&menu_window);
    window_title(3, "\x18\x19 Selects. ENTER executes or just hit key in brackets.");
    for (int r = 0; r < kMenuRowCount; ++r) {
        const MenuRow& row = kMenuRows[r];
        const uint8_t wr = static_cast<uint8_t>(r);
        if (is_command(row)) {
            print_at(wr, kMenuLabelCol, row.label, kMenuNormal);
            print_at(wr, kMenuHintCol, row.hint, kMenuHighlight);
            print_at(wr, kMenuDescriptionCol, row.description, kMenuNormal);
        } else {
            // fill_at paints in current_attr, so borrow the border colour for the rule.
            const uint8_t interior = current_attr;
            current_attr = active_colours[kMenuBorderNormal];
            fill_at(wr, kMenuLabelCol, 0xC4, kSectionRuleLength);
            current_attr = interior;
            // Printed after the rule, because the title overwrites part of it; the other order
            // would draw the line through the title.
            print_at(wr, kSectionTitleCol, row.description, kMenuBorderHighlight);
        }
    }

    uint16_t result = kEscKey;
    int previous = menu_selection;
    for (;;) {
        // The old label is drawn before the new one, so when both are the same row, as on the
        // first pass or after an ignored key, the select bar is what stays.
        draw_label(previous, kMenuNormal);
        draw_label(menu_selection, kMenuSelectBar);
        previous = menu_selection;

        const uint16_t key = read_key(1);
        const uint8_t ascii = static_cast<uint8_t>(key & 0xFF);
        const uint8_t scan = static_cast<uint8_t>(key >> 8);
        // Tested on the character before any scan code is looked at. The selected command becomes
        // its scan code in the high byte with character 0: Dial gives 0x2000.
        if (ascii == 0x0D) {
            result = static_cast<uint16_t>(kMenuRows[kCommandRows.row[menu_selection]].scan << 8);
            break;
        }
        if (ascii == 0x1B) break;
        // Up and Left step back, Down and Right step forward, wrapping between index 0 and 13. The
        // new position is kept even if the menu is then left with ESC, whereas a command's own key
        // leaves it where it was.
        if (scan == 0x48 || scan == 0x4B) {
            menu_selection = menu_selection == 0 ? kCommandCount - 1 : menu_selection - 1;
        } else if (scan == 0x4D || scan == 0x50) {
            menu_selection = menu_selection == kCommandCount - 1 ? 0 : menu_selection + 1;
        } else if (is_command_scan(scan)) {
            // Only the scan code counts: F, Shift-F, Ctrl-F and Alt-F all choose Files.
            result = static_cast<uint16_t>(scan << 8);
            break;
        }
    }
    window_close();
    // The result replaces the menu's own last keystroke here, so code that looks at last_key sees
    // the same key as the caller.
    last_key = result;
    return result;
}
