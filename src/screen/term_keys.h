// What a typed key sends to the line in the emulation in force.
//
// ANSI (boards): the cursor keys as ESC [ A-D, Home ESC [ H, End ESC [ K,
// Insert ESC [ @, Delete DEL, as SyncTERM and the ANSI-BBS terminals before it
// send them. VT (Unix hosts): xterm's keys (its ctlseqs) without modifiers:
// ESC [ A-D and Home/End ESC [ H / ESC [ F, or ESC O A-D and ESC O H / ESC O F
// while the host has set application cursor keys (DECCKM); the VT220 editing
// keys ESC [ 2~ (Insert) and ESC [ 3~ (Delete); F2-F4 ESC O Q-S, F5-F12
// ESC [ 15~ ... ESC [ 24~, in both emulations.
//
// Backspace sends BS or DEL as told; Ctrl-H is BS always. A typed character
// beyond ASCII (a code page 437 code) goes as that code on an ANSI line and
// as its character in UTF-8 on a VT one.
//
//   term_key_bytes(key, emulation, application, backspace_del, out)
//       the bytes of the key word into out (at most kTermKeyMax); their count,
//       0 for a key that sends nothing (F1, Page Up/Down, the Alt commands)
#pragma once
#include <cstdint>

constexpr int kTermKeyMax = 5;

int term_key_bytes(uint16_t key, uint8_t emulation, bool application, bool backspace_del,
                   uint8_t out[kTermKeyMax]);
