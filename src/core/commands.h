// The program's commands: one table that the main loop's key dispatch and the
// F1 menu both read, and the menu itself.
#pragma once
#include <cstdint>

struct Command {
    const char* label;        // nullptr on a section row of the menu
    const char* hint;         // the key in brackets; a section row has " "
    const char* description;  // or the section's title
    uint8_t     scan;         // the extended key's scan code (character 0)
    void (*run)();            // nullptr on a section row
};

constexpr int kCommandRowCount = 21;
extern const Command command_table[kCommandRowCount];

// The command an extended key with this scan code runs, or nullptr.
const Command* command_for_scan(uint8_t scan);

// Shows the menu; returns the key the main loop dispatches: the chosen
// command's scan code with character 0, or ESC (0x011B) when nothing was chosen.
uint16_t command_menu();
// The menu opens on "Dial" again, as at start-up (the selection is otherwise kept).
void command_menu_reset();
