// The configuration menu: 14 items over the in-memory ConfigRecord.
#include "setup/config_menu.h"

#include "base/config.h"
#include "base/keys.h"
#include "base/text.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/status.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "setup/caret.h"
#include "setup/colour_options.h"
#include "setup/config_file.h"

namespace {

// Runs a modal window over the shared config record: config_menu draws the frame, then loops
// between printing the values, moving the bar by key and handing the chosen row to change_item.
// Changes go straight into config and, where a port is open, to the serial line, so leaving with
// ESC undoes nothing. One number serves as menu index, window row and switch case, so the tables
// and the switch must keep the same order. The list pop-ups share one window and one save buffer,
// while strings and numbers are edited in their own row.
constexpr uint8_t kScanEsc = key_scan(kEsc), kScanEnter = key_scan(kEnter), kScanS = letter_scan('S'),
                  kScanUp = key_scan(kUp), kScanDown = key_scan(kDown);
constexpr int kItems = 14;
// Items fill rows 0 to 13 and the key help stands on row 15 of the 16, which leaves row 14 free
// for the hint.
constexpr uint8_t kHintRow = 14;
constexpr int kWindowWidth = 66;

struct MenuItem {
    const char* label;
    uint8_t     value_col;
};

constexpr MenuItem kMenu[kItems] = {
    {"Com Port:", 10},
    {"Baud:", 6},
    {"Data Bits:", 11},
    {"Parity:", 8},
    {"Stop Bits:", 11},
    {"Modem Initialization:", 23},
    {"Dialing Prefix:", 17},
    {"Dial Cancel:", 14},
    {"Dial Wait Time:", 17},
    {"Pause Between Dials:", 22},
    {"Local Echo:", 13},
    {"Add Linefeeds:", 16},
    {"Snow Checks:", 14},
    {"File & Colour Options", 0},
};

// The three modem strings: field and the most characters of ^ notation.
struct StringItem {
    char* field;
    int   max;
};
// The limit counts characters of ^ notation, not bytes of the field. The largest, 40, sets the
// 41-byte buffers in draw_values and edit_control_string, so a longer limit needs larger buffers
// there.
StringItem string_item(int item)
{
    switch (item) {
    case 5: return {config.init_string, 40};
    case 6: return {config.dial_prefix, 9};
    default: return {config.dial_cancel, 20};
    }
}

uint8_t selected_item = 0;   // kept between openings for the whole run

Window menu_window{6, 2, 66, 16, nullptr, nullptr, {0, 0}, 0, 0};
uint8_t menu_save[window_save_size(66, 16)];

// Pop-ups of pick_line_setting: the protocol list is the widest, the rate
// list the tallest.
Window popup_window{0, 0, 0, 0, nullptr, nullptr, {0, 0}, 0, 0};
// One buffer is enough because pick_from closes its window before it returns, so two pop-ups are
// never open together.
uint8_t popup_save[window_save_size(16, kRateCount)];

struct SettingList {
    uint8_t            width;
    uint8_t            count;
    const char* const* texts;
};
// The order is that of the list argument of pick_line_setting, and a position within a list is the
// index stored in config.
const SettingList kSettingLists[5] = {
    {5, kRateCount, rate_texts},
    {3, 2, data_texts},
    {7, 5, parity_texts},
    {3, 2, stop_texts},
    {16, 5, protocol_texts},
};

uint8_t pick_from(uint8_t row, uint8_t col, uint8_t width, uint8_t count, const char* const* texts,
                  uint8_t current)
{
    popup_window.col = col;
    popup_window.row = row;
    popup_window.width = width;
    popup_window.height = count;
    popup_window.save_area = popup_save;
    // Sized for the rate list; a list with more than kRateCount entries would write past the end.
    PickItem items[kRateCount];
    for (uint8_t i = 0; i < count; ++i) items[i] = PickItem{0, i, texts[i]};
    PickList list{current, count, items};
    window_open(&popup_window);
    const uint8_t chosen = pick_list(&list);
    window_close();
    return chosen;
}

// The serial call takes all four indexes together, so a change to one of them sends the other
// three again from config.
void apply_line()
{
    if (port_open)
        serial_set_line(config.rate_index, config.data_index, config.parity_index, config.stop_index);
}

// A device that cannot make the rate keeps the one it had, and so does the
// configuration, so that every screen shows the rate on the line.
void apply_rate(uint8_t chosen)
{
    // The new rate must be in config before the call below; this copy is the way back after a
    // refusal. With the port closed the test stops early and the choice stands untried.
    const uint8_t before = config.rate_index;
    config.rate_index = chosen;
    if (!port_open ||
        serial_set_line(config.rate_index, config.data_index, config.parity_index, config.stop_index))
        return;
    config.rate_index = before;
    show_rate_refused(chosen);
}

void edit_number(uint8_t row, uint8_t col, uint8_t* field, uint8_t minimum)
{
    char number[6];
    char text[4] = {0, 0, 0, 0};
    text_copy(text, format_u16_right(number, *field));
    if (edit_line(row, col, text, 3) != -1) {
        uint16_t value = parse_decimal(text);
        // Clamped while still 16 bits wide: 300 becomes 255, where a bare cast would leave 44, and
        // with a minimum of 2 a typed 0 becomes 2.
        if (value < minimum) value = minimum;
        if (value > 255) value = 255;
        *field = static_cast<uint8_t>(value);
    }
    // Blanked after ESC as well, so no digit of the edited text stays behind a shorter number that
    // draw_values prints next.
    fill_at(row, col, ' ', 3);
}

void draw_frame()
{
    menu_window.save_area = menu_save;
    window_open(&menu_window);
    window_title(2, "Current Configuration");
    print_at(15, 7, "\x18\x19: Select, ENTER: Modify, ESC: Exit, S: Save & Exit", kMenuHighlight);
    for (int i = 0; i < kItems; ++i) print_at(uint8_t(i), 1, kMenu[i].label, kMenuNormal);
    // Looked up again on each draw, so the redraw after colour_options takes up colours changed
    // there.
    terminal.current_attr = video.active_colours[kMenuHighlight];
}

void draw_values()
{
    auto value = [](int item, const char* text) {
        print_at(uint8_t(item), kMenu[item].value_col, text, kMenuHighlight);
    };
    // The port and rate indexes are bounded for display only: port index 5 shows entry 1 and a
    // rate past the list shows entry 0, while config keeps its value.
    value(0, port_texts[config.port_index & 3]);
    value(1, rate_texts[config.rate_index < kRateCount ? config.rate_index : 0]);
    value(2, data_texts[config.data_index]);
    value(3, parity_texts[config.parity_index]);
    value(4, stop_texts[config.stop_index]);
    for (int item = 5; item <= 7; ++item) {
        char shown[41];
        const StringItem s = string_item(item);
        caret_encode(shown, s.field, s.max);
        value(item, shown);
    }
    char number[6];
    value(8, format_u16_right(number, config.dial_wait));
    value(9, format_u16_right(number, config.dial_pause));
    value(10, on_off_texts[config.local_echo ? 1 : 0]);
    value(11, on_off_texts[config.add_linefeeds ? 1 : 0]);
    value(12, on_off_texts[config.snow_checks ? 1 : 0]);
}

void change_item(int item)
{
    // The editors take this row within the window; the pop-ups take screen rows, which is why
    // menu_window.row is added for them.
    const uint8_t row = uint8_t(item);
    const uint8_t col = kMenu[item].value_col;
    switch (item) {
    case 0: {
        // ESC returns the current index, the same as choosing the current port again, so only
        // last_key can tell the two apart.
        const uint8_t chosen = pick_from(2, 30, 6, 4, port_texts, config.port_index & 3);
        // ESC leaves the port alone: reopening it would drop DTR and the call.
        if ((last_key >> 8) == kScanEsc) break;
        config.port_index = chosen;
        if (port_open) {
            // The old port is closed before the new one opens, and the line settings follow
            // because serial_open is given nothing but the port index.
            serial_close();
            serial_open(config.port_index);
            apply_line();
        }
        break;
    }
    case 1: apply_rate(pick_line_setting(menu_window.row + row, 30, 0, config.rate_index)); break;
    case 2: config.data_index = pick_line_setting(menu_window.row + row, 30, 1, config.data_index); apply_line(); break;
    case 3: config.parity_index = pick_line_setting(menu_window.row + row, 30, 2, config.parity_index); apply_line(); break;
    case 4: config.stop_index = pick_line_setting(menu_window.row + row, 30, 3, config.stop_index); apply_line(); break;
    case 5:
    case 6:
    case 7: {
        const StringItem s = string_item(item);
        edit_control_string(row, col, s.field, s.max);
        break;
    }
    case 8: edit_number(row, col, &config.dial_wait, 2); break;
    case 9: edit_number(row, col, &config.dial_pause, 1); break;
    case 10: config.local_echo = !config.local_echo; break;
    case 11: config.add_linefeeds = !config.add_linefeeds; break;
    case 12:
        config.snow_checks = !config.snow_checks;
        // The screen code has its own flag; config alone would change only what is saved.
        video.snow_check = config.snow_checks;
        break;
    case 13:
        // The menu window is closed first and opened anew by draw_frame, so the window_close at
        // the end of config_menu still has its partner.
        window_close();
        colour_options();
        draw_frame();
        break;
    }
}

}  // namespace

void show_rate_refused(uint8_t rate_index)
{
    const char* rate = rate_texts[rate_index < kRateCount ? rate_index : 0];
    while (*rate == ' ') ++rate;
    // The fixed words and the terminator take 27 of the 40 bytes, leaving 13 for the rate text.
    char text[40];
    text_copy(text_copy(text_copy(text, "The device refuses "), rate), " bit/s.");
    message_box(text, 27);
}

uint8_t pick_line_setting(uint8_t row, uint8_t col, uint8_t list, uint8_t current)
{
    const SettingList& l = kSettingLists[list];
    return pick_from(row, col, l.width, l.count, l.texts, current);
}

void edit_control_string(uint8_t row, uint8_t col, char* field, int max)
{
    print_at(kHintRow, 2, "Use ^ to prefix control characters eg. ^M for carriage return.", kMenuNormal);
    char text[41] = {};
    // The edit works on a copy in notation, and the field is written only when edit_line does not
    // return -1. Each ^M uses two of the max characters.
    caret_encode(text, field, max);
    if (edit_line(row, col, text, uint8_t(max)) != -1) caret_decode(field, text);
    fill_at(row, col, ' ', max);
    fill_at(kHintRow, 0, ' ', kWindowWidth);
}

void config_menu()
{
    // Stays on while strings are edited too, and goes back to 0, not to an earlier value, at the
    // single way out below.
    upper_case_input = 1;
    draw_frame();
    uint8_t previous = selected_item;
    uint8_t scan = 0;
    for (;;) {
        draw_values();
        for (;;) {
            // The old row is painted normal before the bar is drawn; in the other order the bar
            // would vanish whenever both are the same row, as on opening.
            print_at(previous, 1, kMenu[previous].label, kMenuNormal);
            print_at(selected_item, 1, kMenu[selected_item].label, kMenuSelectBar);
            previous = selected_item;
            scan = static_cast<uint8_t>(read_key(1) >> 8);
            if (scan == kScanEsc || scan == kScanEnter || scan == kScanS) break;
            // The bar wraps: up from item 0 goes to 13, and down from 13 to 0.
            if (scan == kScanUp) selected_item = selected_item == 0 ? kItems - 1 : selected_item - 1;
            if (scan == kScanDown) selected_item = selected_item == kItems - 1 ? 0 : selected_item + 1;
        }
        if (scan != kScanEnter) break;
        change_item(selected_item);
    }
    if (scan == kScanS) {
        set_path_extension("CFG");
        save_config_file(program_path);   // reports a missing file itself
    }
    window_close();
    status_show_rate();
    // The menu changed only indexes in config, so the text has to be built again before the status
    // line shows it.
    build_line_settings_text();
    status_show_line_settings();
    status_show_echo();
    status_show_linefeeds();
    upper_case_input = 0;
}

void config_menu_reset() { selected_item = 0; }
