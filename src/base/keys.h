// PC BIOS key words, as read_key returns them: the scan code in the high byte,
// the character code in the low byte (0 for an extended key, Alt-letters
// included). A poll that finds no key returns 0. Menus and pick lists choose by
// scan code alone, so letter case and shift state do not matter to them.
#pragma once
#include <cstdint>

constexpr uint8_t key_scan(uint16_t key) { return static_cast<uint8_t>(key >> 8); }
constexpr uint8_t key_char(uint16_t key) { return static_cast<uint8_t>(key & 0xFF); }

constexpr uint16_t kEnter = 0x1C0D, kEsc = 0x011B, kAltEsc = 0x0100, kBackspace = 0x0E08,
                   kTab = 0x0F09, kF1 = 0x3B00, kUp = 0x4800, kDown = 0x5000, kLeft = 0x4B00,
                   kRight = 0x4D00, kHome = 0x4700, kEnd = 0x4F00, kPgUp = 0x4900,
                   kPgDn = 0x5100, kIns = 0x5200, kDel = 0x5300, kCtrlHome = 0x7700;
// F2-F10 follow F1 (0x3C00-0x4400); the BIOS gives F11 and F12 apart from them.
constexpr uint16_t kF2 = 0x3C00, kF3 = 0x3D00, kF4 = 0x3E00, kF5 = 0x3F00, kF6 = 0x4000,
                   kF7 = 0x4100, kF8 = 0x4200, kF9 = 0x4300, kF10 = 0x4400, kF11 = 0x8500,
                   kF12 = 0x8600;
// Ctrl-H on the H key: BS (0x08) like Backspace, but a key of its own.
constexpr uint16_t kCtrlH = 0x2308;
// Shift-Page Up, where the host's terminal or window passes it: the BIOS gives
// Page Up's own word for it, so the host reports PgUp's scan code with bit 7
// set, a release code that no key word ever carries.
constexpr uint16_t kShiftPgUp = 0xC900;

// The scan code of a letter key (US layout), either case.
constexpr uint8_t letter_scan(char letter)
{
    constexpr uint8_t kScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                    0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                    0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    const char upper = letter >= 'a' ? static_cast<char>(letter - 'a' + 'A') : letter;
    return kScans[upper - 'A'];
}

// Alt and a letter: the letter's scan code, character 0.
constexpr uint16_t alt_key(char letter) { return static_cast<uint16_t>(letter_scan(letter) << 8); }
