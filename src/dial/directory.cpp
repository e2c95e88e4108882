// The dialing directory screen and its entry editor.
#include "dial/directory.h"

#include "base/dos.h"
#include "base/keys.h"
#include "base/text.h"
#include "dial/dialer.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "setup/config_menu.h"

// Shows the dialing directory a page at a time, lets the user tag, edit and dial entries, and
// saves edits on the way out. dialing_directory is the key loop: it repaints the old and new
// highlighted lines, then passes one key to paging, the edit form, run_dialer or the tags. The
// page, row and tags sit in dial_state, which the dialer also reads and changes, while the entries
// themselves are edited in place in dial_directory. Lines are formatted afresh from the entry
// whenever they are drawn, so an edit shows at the next repaint. The tag count must match the tags
// that are set, so the two change together.
DialDirectoryState dial_state = {
    .dial_page_start = 0,
    .dial_row = 0,
    .dial_tags = {},
    .dial_tag_count = 0,
    .directory_edited = false,
};

namespace {

constexpr uint8_t kScanEsc = key_scan(kEsc), kScanTab = key_scan(kTab), kScanEnter = key_scan(kEnter),
                  kScanUp = key_scan(kUp), kScanDown = key_scan(kDown), kScanE = letter_scan('E'),
                  kScanSpace = 0x39;
constexpr uint8_t kLastRow = kDirectoryPageSize - 1;
constexpr uint8_t kMessageTicks = 27;

constexpr int kNameMax = sizeof(DialEntry::name) - 1;      // 25
constexpr int kNumberMax = sizeof(DialEntry::number) - 1;  // 30
// A full 30-character number starts at 26, which leaves column 25 blank after a full 25-character
// name at 0-24.
constexpr int kNumberEnd = 55;                             // the number's last character
constexpr int kRateAt = 57, kSettingsAt = 62;

uint8_t directory_save[window_save_size(68, 21)];
Window directory_window{6, 2, 68, 21, nullptr, directory_save, {0, 0}, 0, 0};
uint8_t editor_save[window_save_size(38, 9)];
Window editor_window{21, 4, 38, 9, nullptr, editor_save, {0, 0}, 0, 0};

// An index the tables do not have shows as their first value rather than
// read past them (the loader repairs such values; this keeps the screen safe
// whatever put them there).
constexpr int in_table(uint8_t value, int count) { return value < count ? value : 0; }

// The text of a field without its terminator, never past the field.
template <int N>
int field_length(const char (&field)[N])
{
    int n = 0;
    while (n < N - 1 && field[n] != 0) ++n;
    return n;
}

void draw_page_title()
{
    char title[] = "Page 1";
    // Overwrites the digit in a local copy of the title: page starts 0, 15 and 30 give '1', '2'
    // and '3'.
    title[5] = static_cast<char>('1' + dial_state.dial_page_start / kDirectoryPageSize);
    window_title(59, title);
}

void draw_line(uint8_t row, uint8_t colour)
{
    char line[kDirectoryLineWidth + 1];
    format_directory_line(line, dial_directory[dial_state.dial_page_start + row]);
    // Window row 0 holds the column headings, so page rows 0-14 land on 1-15, just above the rule
    // on row 16.
    print_at(static_cast<uint8_t>(row + 1), 1, line, colour);
}

uint8_t line_colour(uint8_t row) { return dial_state.dial_tags[dial_state.dial_page_start + row] ? kMenuHighlight : kMenuNormal; }

void draw_screen()
{
    window_open(&directory_window);
    window_title(2, "Dialing Directory");
    draw_page_title();
    print_at(0, 7, "Board Name", kMenuHighlight);
    print_at(0, 35, "Phone Number", kMenuHighlight);
    print_at(0, 59, "Settings", kMenuHighlight);
    // fill_at paints in current_attr, so the rule borrows the border colour.
    const uint8_t interior = terminal.current_attr;
    terminal.current_attr = video.active_colours[kMenuBorderNormal];
    fill_at(16, 1, 0xC4, kDirectoryLineWidth);
    terminal.current_attr = interior;
    print_at(kDialingRow, 1, "Dialing:", kMenuNormal);
    print_at(kLastStatusRow, 1, "Last Status:", kMenuNormal);
    print_at(20, 3, "ESC:exit ENTER:dial E:edit TAB:next page SPACE:tag highlighted", kMenuHighlight);
    // Uses the remembered page start, so the screen reopens on the page it was left on.
    draw_directory_page(dial_state.dial_page_start);
}

// Written over the existing file from its start; a file that is gone is not
// made again here. The flag stays set until the bytes are out, so a later
// visit tries again.
void write_directory()
{
    // Has to come before the open, which takes its name from program_path.
    set_path_extension("PHN");
    const int handle = file_open(program_path, 1);
    if (handle == -1) {
        message_box("Can't find PALVERO.PHN", kMessageTicks);
        return;
    }
    // The handle is closed before the count is checked, so a short write, such as on a full disk,
    // releases it too and still leaves the entries marked as unsaved.
    const int written = file_write(handle, kDialFileSize, dial_directory);
    file_close(handle);
    if (written == kDialFileSize) dial_state.directory_edited = false;
}

// ---- the edit form -----------------------------------------------------------------

constexpr int kFields = 9;
// The order must match the Field values and kPopups, because the index pick_list returns is used
// for all three. Each label's row is also the row on which draw_values puts its value.
constexpr PickItem kFieldItems[kFields] = {
    {1, 0, "Name:"},      {1, 1, "Phone:"},       {1, 2, "Baud:"},
    {1, 3, "Data Bits:"}, {1, 4, "Parity:"},      {1, 5, "Stop Bits:"},
    {1, 6, "Local Echo:"}, {1, 7, "Add Linefeeds:"}, {1, 8, "Transfer Protocol:"},
};
enum Field { kName, kPhone, kBaud, kDataBits, kParity, kStopBits, kEcho, kLinefeeds, kProtocol };

// Screen row and column of each setting's pop-up, and its list for pick_line_setting.
struct SettingPopup { uint8_t row, col, list; };
// The screen row is the form's top row, 4, plus the field number: baud is 4 + 2 = 6, protocol 4 +
// 8 = 12. The empty elements belong to the fields edited without a pop-up and keep the others at
// their field index.
constexpr SettingPopup kPopups[kFields] = {
    {}, {}, {6, 37, 0}, {7, 38, 1}, {8, 36, 2}, {9, 38, 3}, {}, {}, {12, 40, 4},
};

void draw_values(const DialEntry& e)
{
    print_at(0, 7, e.name, kMenuHighlight);
    print_at(1, 8, e.number, kMenuHighlight);
    print_at(2, 6, rate_texts[in_table(e.rate_index, kRateCount)], kMenuHighlight);
    print_at(3, 11, data_texts[in_table(e.data_index, 2)], kMenuHighlight);
    print_at(4, 8, parity_texts[in_table(e.parity_index, 5)], kMenuHighlight);
    print_at(5, 11, stop_texts[in_table(e.stop_index, 2)], kMenuHighlight);
    print_at(6, 13, on_off_texts[in_table(e.local_echo, 2)], kMenuHighlight);
    print_at(7, 16, on_off_texts[in_table(e.add_linefeeds, 2)], kMenuHighlight);
    print_at(8, 19, protocol_texts[in_table(e.protocol_index, 5)], kMenuHighlight);
}

// Edits a copy, so ESC leaves the field as it was; then blanks the field for
// the redraw of the values.
template <int N>
void edit_text_field(uint8_t row, uint8_t col, char (&field)[N])
{
    char text[N];
    const int length = field_length(field);
    for (int i = 0; i < length; ++i) text[i] = field[i];
    text[length] = 0;
    // A global that applies to the next edit, so it is set here instead of relying on its last
    // value.
    upper_case_input = 0;
    if (edit_line(row, col, text, N - 1) != -1) text_copy(field, text);
    // Without the blanking, a shorter new text would leave the tail of the old one on screen. It
    // covers the field's full width, 25 cells for the name and 30 for the number.
    fill_at(row, col, ' ', N - 1);
}

// Returns a pointer into the entry, so the caller's assignment changes the entry directly. The
// default stands for the protocol: the text and on/off fields are handled in edit_dial_entry
// before this is called.
uint8_t* setting_of(DialEntry& e, int field)
{
    switch (field) {
    case kBaud: return &e.rate_index;
    case kDataBits: return &e.data_index;
    case kParity: return &e.parity_index;
    case kStopBits: return &e.stop_index;
    default: return &e.protocol_index;
    }
}

}  // namespace

// With the page start at most 30 and the row at most 14, the index stays within 0-44.
int dial_current_entry() { return dial_state.dial_page_start + dial_state.dial_row; }

void dial_tags_clear()
{
    // Tags and count are cleared together: the dialer looks at the tags only while the count is
    // not zero, and counts it down when a tagged entry connects.
    for (bool& tag : dial_state.dial_tags) tag = false;
    dial_state.dial_tag_count = 0;
}

void format_directory_line(char* line, const DialEntry& entry)
{
    // Starting from all spaces lets the pieces be copied in without padding or terminators; the
    // one terminator is at 66.
    for (int i = 0; i < kDirectoryLineWidth; ++i) line[i] = ' ';
    line[kDirectoryLineWidth] = 0;
    const int name_length = field_length(entry.name);
    for (int i = 0; i < name_length && i < kNameMax; ++i) line[i] = entry.name[i];
    const int number_length = field_length(entry.number);
    // Right-aligns the number: 7 characters start at 49 and end at 55. An empty number gives 56,
    // but the loop then copies nothing.
    const int number_at = kNumberEnd + 1 - number_length;
    for (int i = 0; i < number_length && i < kNumberMax; ++i) line[number_at + i] = entry.number[i];
    const char* rate = rate_texts[in_table(entry.rate_index, kRateCount)];
    // Copies exactly five characters without looking for a terminator, so each text in rate_texts
    // must have at least five.
    for (int i = 0; i < 5; ++i) line[kRateAt + i] = rate[i];
    line[kSettingsAt] = 0x07;
    // The digits are computed from the indexes: data index 0 or 1 gives '7' or '8', and stop index
    // 0 or 1 gives '1' or '2' below.
    line[kSettingsAt + 1] = static_cast<char>('7' + in_table(entry.data_index, 2));
    line[kSettingsAt + 2] = parity_letters[in_table(entry.parity_index, 5)];
    line[kSettingsAt + 3] = static_cast<char>('1' + in_table(entry.stop_index, 2));
}

void draw_directory_page(uint8_t page_start)
{
    // Stored before drawing, because draw_line and line_colour both take the page from dial_state.
    // The lines get their tag colours only; the select bar is added by the loop in
    // dialing_directory.
    dial_state.dial_page_start = page_start;
    for (uint8_t row = 0; row < kDirectoryPageSize; ++row) draw_line(row, line_colour(row));
}

// Changes reach the entry field by field as they are made, so ESC at the field list ends the form
// without undoing them. The values are redrawn at the top of each pass, after whatever the last
// field changed.
void edit_dial_entry(DialEntry& entry)
{
    window_open(&editor_window);
    window_title(3, "ENTER to change, ESC when done");
    PickList fields{0, kFields, kFieldItems};
    for (;;) {
        draw_values(entry);
        const uint8_t field = pick_list(&fields);
        // ESC is recognised by last_key, not by the returned index, and must be checked before the
        // index is used.
        if (key_scan(last_key) == kScanEsc) break;
        switch (field) {
        case kName: edit_text_field(0, 7, entry.name); break;
        case kPhone: edit_text_field(1, 8, entry.number); break;
        // Flips the stored flag between 0 and 1 on the spot, with no pop-up.
        case kEcho: entry.local_echo ^= 1; break;
        case kLinefeeds: entry.add_linefeeds ^= 1; break;
        default: {
            const SettingPopup& p = kPopups[field];
            uint8_t* setting = setting_of(entry, field);
            *setting = pick_line_setting(p.row, p.col, p.list, *setting);
            break;
        }
        }
        // Moves on to the next field, so repeated ENTER walks through the form; after the
        // protocol, (8 + 1) % 9 returns to the name.
        fields.selected = static_cast<uint8_t>((field + 1) % kFields);
    }
    window_close();
}

void dialing_directory()
{
    draw_screen();
    uint8_t previous = dial_state.dial_row;
    for (;;) {
        // The old line goes back to its tag colour before the bar is drawn, so a line that has
        // just been tagged or edited is refreshed here and needs no drawing of its own.
        draw_line(previous, line_colour(previous));
        draw_line(dial_state.dial_row, kMenuSelectBar);
        previous = dial_state.dial_row;

        const uint8_t scan = key_scan(read_key(1));
        if (scan == kScanEsc) break;
        if (scan == kScanTab) {
            // Steps 0, 15, 30 and back to 0, since (30 + 15) % 45 is 0. The row is left alone, so
            // the bar stays at the same height on the new page.
            draw_directory_page(static_cast<uint8_t>((dial_state.dial_page_start + kDirectoryPageSize) % kDialEntries));
            draw_page_title();
        } else if (scan == kScanE) {
            edit_dial_entry(dial_directory[dial_current_entry()]);
            // Set after each visit to the form, changed or not, because edit_dial_entry does not
            // report whether anything changed.
            dial_state.directory_edited = true;
        } else if (scan == kScanEnter) {
            // A connection closes the directory; when the user stopped dialing, the loop carries
            // on with the same page and row.
            if (run_dialer() == kDialConnected) break;
        } else if (scan == kScanSpace) {
            bool& tag = dial_state.dial_tags[dial_current_entry()];
            tag = !tag;
            // Follows the tag just flipped, so the count goes down only for a tag that was counted
            // when it was set.
            dial_state.dial_tag_count = static_cast<uint8_t>(tag ? dial_state.dial_tag_count + 1 : dial_state.dial_tag_count - 1);
            // The highlight moves on after tagging, so repeated SPACE tags a run of entries; from
            // row 14 it wraps to row 0 of the same page.
            dial_state.dial_row = dial_state.dial_row == kLastRow ? 0 : dial_state.dial_row + 1;
        } else if (scan == kScanUp) {
            dial_state.dial_row = dial_state.dial_row == 0 ? kLastRow : dial_state.dial_row - 1;
        } else if (scan == kScanDown) {
            dial_state.dial_row = dial_state.dial_row == kLastRow ? 0 : dial_state.dial_row + 1;
        }
    }
    // ESC and a connected call both come through here, so edits made before dialing are saved as
    // well.
    if (dial_state.directory_edited) write_directory();
    window_close();
}
