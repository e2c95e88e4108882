// Which emulation is in force, what Backspace sends, and the terminal type the
// line announces.
//
// The default follows the line: ANSI on the built-in modem (boards, through
// telnet and raw calls), VT on a serial device, an exec: line and an ssh://
// call (Unix hosts). The settings emulation and backspace, when not auto, stand
// over that for every line and call. The switch (Alt-T) chooses for the port,
// or, while a call is on line, for that call only: it ends with the call, and
// a port change forgets the port's choice. Nothing of it is saved.
//
// The terminal type names what the emulation does: VT announces "vt102"; ANSI
// announces "ansi.sys", whose terminfo entry promises no more than the ANSI
// emulation does (no insert or delete of lines or characters, no scroll
// region) and which a board still reads as ANSI (the type begins "ANSI").
//
// State: EmulationState, one static record.
//
//   emulation_start()        at start-up, before the port opens: the choice for
//                            config.port_index, the terminal type told to the line
//   emulation_follow_line()  once a main-loop pass: the port or the call changed
//                            kind (an ssh:// call began or ended, the port changed)
//   emulation_switch()       the Alt-T command: the pick window
//   emulation_backspace_del() Backspace sends DEL (else BS)
//   emulation_send_key(key)  the key's bytes to the line, whole or not at all;
//                            false when it sends nothing (an extended key)
#pragma once
#include <cstdint>

struct EmulationState {
    uint8_t port;             // config.port_index when last looked at
    int     kind;             // plat_com_kind(port) then
    bool    on_call;          // the modem had a carrier then
    uint8_t port_emulation;   // kSettingAuto, or kEmulationSettingAnsi/Vt chosen for the port
    uint8_t port_backspace;   // kSettingAuto, or kBackspaceSettingBs/Del
    uint8_t call_emulation;   // the same, chosen during the call on line; auto without one
    uint8_t call_backspace;
    bool    backspace_del;    // in force
};
extern EmulationState emulation;

void emulation_start();
void emulation_follow_line();
void emulation_switch();
bool emulation_backspace_del();
bool emulation_send_key(uint16_t key);
const char* emulation_terminal_type(uint8_t emulation_in_force);
