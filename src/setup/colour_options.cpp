// File & Colour Options: nine colours on the attribute grid, two directories.
#include "setup/colour_options.h"

#include "base/config.h"
#include "base/keys.h"
#include "base/text.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/status.h"
#include "screen/window.h"

namespace {

// pick_list ends on the Esc key's scan code, Alt-Esc (no character) included.
constexpr uint8_t kScanEsc = key_scan(kEsc);
constexpr int kColourItems = 9;   // colour 9 is stored but has no item
constexpr uint8_t kDirWidth = 64;

constexpr PickItem kItems[11] = {
    {1, 0, "Terminal Normal"},
    {1, 1, "Terminal Highlight"},
    {1, 2, "Status Line Normal"},
    {1, 3, "Status Line Highlight"},
    {1, 4, "Menu Normal"},
    {1, 5, "Menu Highlight"},
    {1, 6, "Menu Border Normal"},
    {1, 7, "Menu Border Highlight"},
    {1, 8, "Menu Select Bar"},
    {1, 9, "Download Files Directory:"},
    {1, 11, "Upload Files Directory:"},
};

PickList options_list{0, 11, kItems};   // the selection is kept for the whole run

Window options_window{6, 2, 66, 16, nullptr, nullptr, {0, 0}, 0, 0};
uint8_t options_save[window_save_size(66, 16)];

void open_options()
{
    options_window.save_area = options_save;
    window_open(&options_window);
    window_title(2, "File & Colour Options");
    print_at(15, 10, "\x18\x19: Select, ENTER: Modify, ESC: Previous Menu", kMenuHighlight);
    terminal.current_attr = video.active_colours[kMenuHighlight];
}

void show_directory(uint8_t row, const char* dir)
{
    // Blank first, so that text left by a cancelled edit does not stay beside it.
    fill_at(row, 1, ' ', kDirWidth);
    print_at(row, 1, dir, kMenuHighlight);
}

void edit_directory(uint8_t row, char* dir)
{
    char text[kDirWidth + 1] = {};
    text_copy(text, dir);
    if (edit_line(row, 1, text, kDirWidth) != -1) text_copy(dir, text);
}

void pick_colour(uint8_t index)
{
    general_window_open(36, 2, 33, 17);
    window_title(0, "Select New Colour or Press ESC");
    colour_pick(index);
    window_close();
    window_close();
    // Repaint in the colours now in force, whether one changed or not.
    terminal.current_attr = video.active_colours[kStatusNormal];
    fill_at(0, 0, ' ', 80);
    draw_status_line();
    terminal.current_attr = video.active_colours[kTerminalNormal];
    term_put_char(0x0C);
}

}  // namespace

void colour_options()
{
    open_options();
    for (;;) {
        show_directory(10, config.download_dir);
        show_directory(12, config.upload_dir);
        const uint8_t item = pick_list(&options_list);
        if ((last_key >> 8) == kScanEsc) break;
        if (item < kColourItems) {
            pick_colour(item);
            open_options();
        } else if (item == 9) {
            edit_directory(10, config.download_dir);
        } else {
            edit_directory(12, config.upload_dir);
        }
    }
    window_close();
}

void colour_options_reset() { options_list.selected = 0; }
