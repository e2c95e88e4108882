// The commands of the key table: one row each, read both by the main loop's
// key dispatch and by the F1 menu, which shows them in this order.
#include "core/commands.h"

#include "base/config.h"
#include "base/keys.h"
#include "core/emulation.h"
#include "core/program.h"
#include "dial/directory.h"
#include "screen/editor.h"
#include "screen/scrollback.h"
#include "screen/screen.h"
#include "screen/status.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "session/capture.h"
#include "session/files.h"
#include "setup/config_menu.h"
#include "transfer/session.h"

// ---- the commands ------------------------------------------------------------------

namespace {

void toggle_echo()
{
    config.local_echo ^= 1;
    status_show_echo();
}

void toggle_linefeeds()
{
    config.add_linefeeds ^= 1;
    status_show_linefeeds();
}

void send_init_string() { serial_put_string(config.init_string); }

constexpr uint8_t kPacingMessageTicks = 18;   // about a second; the modem holds what comes meanwhile

void toggle_pacing()
{
    serial_set_pacing(!serial_pacing());
    message_box(serial_pacing() ? "Line-rate pacing on" : "Line-rate pacing off", kPacingMessageTicks);
}

// What was typed before the break goes out first: a break that cut it off
// would garble the last characters the far end sees. A line that flow
// control holds gets its break all the same: it may be what frees it.
void send_break()
{
    serial_drain();
    serial_send_break();
}

void ask_exit() { quit_requested = confirm_exit(); }

void clear_terminal()
{
    terminal.current_attr = video.active_colours[kTerminalNormal];
    term_put_char(0x0C);
}

void upload() { run_transfer('s'); }
void download() { run_transfer('r'); }

constexpr uint8_t alt(char letter) { return letter_scan(letter); }


}  // namespace

// A section row has no command: its description is the section's title.
constexpr Command command_table[kCommandRowCount] = {
    {nullptr,      " ",       "File Functions",                            0,                nullptr},
    {"Files     ", "(Alt-F)", "List files on disk.",                       alt('F'),         list_files},
    {"Path      ", "(Alt-P)", "Change current directory.",                 alt('P'),         edit_path},
    {"Shell     ", "(Alt-S)", "Execute DOS command or drop to DOS shell.", alt('S'),         dos_shell},
    {"eXit      ", "(Alt-X)", "Exit Palvero.",                             alt('X'),         ask_exit},
    {nullptr,      " ",       "Terminal Functions",                        0,                nullptr},
    {"Dial      ", "(Alt-D)", "Enter dialing directory menu.",             alt('D'),         dialing_directory},
    {"Buffer    ", "(Alt-B)", "Open/Close/Pause capture buffer file.",     alt('B'),         capture_menu},
    {"Hangup    ", "(Alt-H)", "Drop DTR to hangup modem.",                 alt('H'),         hang_up},
    {"Download  ", "(PG DN)", "Receive a file from remote.",               key_scan(kPgDn),  download},
    {"Upload    ", "(PG UP)", "Send a file to remote.",                    key_scan(kPgUp),  upload},
    {"Echo      ", "(Alt-E)", "Toggle local echoing on/off.",              alt('E'),         toggle_echo},
    {"Linefeeds ", "(Alt-L)", "Toggle adding linefeeds on/off.",           alt('L'),         toggle_linefeeds},
    {"Initialize", "(Alt-I)", "Send initialization string to modem.",      alt('I'),         send_init_string},
    {"Emulation ", "(Alt-T)", "Switch ANSI/VT emulation and Backspace.",   alt('T'),         emulation_switch},
    {"pAcing    ", "(Alt-A)", "Pace the call at its line rate on/off.",    alt('A'),         toggle_pacing},
    {"breaK     ", "(Alt-K)", "Send a break signal to the line.",          alt('K'),         send_break},
    {nullptr,      " ",       "Misc. Functions",                           0,                nullptr},
    {"Clear     ", "(Alt-C)", "Clear terminal display.",                   alt('C'),         clear_terminal},
    {"reView    ", "(Alt-V)", "Review lines scrolled off the screen.",     alt('V'),         scrollback_view},
    {"Options   ", "(Alt-O)", "Enter configuration options menu.",         alt('O'),         config_menu},
};

const Command* command_for_scan(uint8_t scan)
{
    if (scan == key_scan(kShiftPgUp)) scan = alt('V');   // the review's second key
    for (const Command& c : command_table)
        if (c.run != nullptr && c.scan == scan) return &c;
    return nullptr;
}

// ---- F1 command menu --------------------------------------------------------------

namespace {

// A section row has neither label nor command; the label is what a constant
// expression may test (a function's address is not known to it in every build).
constexpr bool is_command(const Command& r) { return r.label != nullptr; }

constexpr int count_commands()
{
    int n = 0;
    for (const Command& r : command_table) n += is_command(r) ? 1 : 0;
    return n;
}
constexpr int kCommandCount = count_commands();

// Window row of each command, in selection order.
struct CommandRows { uint8_t row[kCommandCount]; };
constexpr CommandRows make_command_rows()
{
    CommandRows rows{};
    int i = 0;
    for (int r = 0; r < kCommandRowCount; ++r)
        if (is_command(command_table[r])) rows.row[i++] = static_cast<uint8_t>(r);
    return rows;
}
constexpr CommandRows kCommandRows = make_command_rows();

constexpr uint8_t kMenuLabelCol = 1, kMenuHintCol = 13, kMenuDescriptionCol = 22;
constexpr uint8_t kSectionRuleLength = 62, kSectionTitleCol = 14;

// One interior row a table row; the frame must stay above the terminal's last row.
constexpr uint8_t kMenuRow = 2, kMenuHeight = kCommandRowCount;
static_assert(kMenuRow + kMenuHeight <= 24, "the command menu no longer fits the terminal area");
uint8_t menu_save[window_save_size(64, kMenuHeight)];
Window menu_window{8, kMenuRow, 64, kMenuHeight, nullptr, menu_save, {0, 0}, 0, 0};

// Kept for the whole run; the first opening selects "Dial".
constexpr uint8_t kFirstSelection = 4;
uint8_t menu_selection = kFirstSelection;

void draw_label(int index, uint8_t colour)
{
    const uint8_t row = kCommandRows.row[index];
    print_at(row, kMenuLabelCol, command_table[row].label, colour);
}

}  // namespace

uint16_t command_menu()
{
    window_open(&menu_window);
    window_title(3, "\x18\x19 Selects. ENTER executes or just hit key in brackets.");
    for (int r = 0; r < kCommandRowCount; ++r) {
        const Command& row = command_table[r];
        const uint8_t wr = static_cast<uint8_t>(r);
        if (is_command(row)) {
            print_at(wr, kMenuLabelCol, row.label, kMenuNormal);
            print_at(wr, kMenuHintCol, row.hint, kMenuHighlight);
            print_at(wr, kMenuDescriptionCol, row.description, kMenuNormal);
        } else {
            // fill_at paints in current_attr, so borrow the border colour for the rule.
            const uint8_t interior = terminal.current_attr;
            terminal.current_attr = video.active_colours[kMenuBorderNormal];
            fill_at(wr, kMenuLabelCol, 0xC4, kSectionRuleLength);
            terminal.current_attr = interior;
            print_at(wr, kSectionTitleCol, row.description, kMenuBorderHighlight);
        }
    }

    uint16_t result = kEsc;
    int previous = menu_selection;
    for (;;) {
        draw_label(previous, kMenuNormal);
        draw_label(menu_selection, kMenuSelectBar);
        previous = menu_selection;

        const uint16_t key = read_key(1);
        const uint8_t ascii = key_char(key);
        const uint8_t scan = key_scan(key);
        if (ascii == key_char(kEnter)) {
            result = static_cast<uint16_t>(command_table[kCommandRows.row[menu_selection]].scan << 8);
            break;
        }
        if (ascii == key_char(kEsc)) break;
        if (scan == key_scan(kUp) || scan == key_scan(kLeft)) {
            menu_selection = menu_selection == 0 ? kCommandCount - 1 : menu_selection - 1;
        } else if (scan == key_scan(kRight) || scan == key_scan(kDown)) {
            menu_selection = menu_selection == kCommandCount - 1 ? 0 : menu_selection + 1;
        } else if (command_for_scan(scan) != nullptr) {
            // Only the scan code counts: F, Shift-F, Ctrl-F and Alt-F all choose Files.
            result = static_cast<uint16_t>(scan << 8);
            break;
        }
    }
    window_close();
    last_key = result;
    return result;
}

void command_menu_reset() { menu_selection = kFirstSelection; }
