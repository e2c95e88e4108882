// The dialer: ENTER in the dialing directory. It dials the highlighted entry,
// or the tagged entries in a circle, pausing between attempts, until the
// carrier comes up or the user presses ESC. A connection is known by the
// carrier (DCD) alone; the modem's words only end an attempt and become the
// last status.
//
// Every wait polls: the countdown of the attempt or the pause, the carrier,
// the receive ring and the keyboard, idling in between, so the screen counts
// down and keys are taken while the modem works on a call.
//
//   run_dialer()     kDialConnected when a call connected (the entry's echo,
//                    linefeeds and transfer protocol are then in force, the
//                    tune has played), kDialStopped when the user stopped.
//   dial_entry(e)    one attempt on the entry's line settings: kDialConnected,
//                    kDialNoConnection (try the next) or kDialStopped (ESC).
//
// Both draw on rows 17-19 of the dialing directory's window, which must be
// the current window.
#pragma once
#include <cstdint>

#include "base/config.h"

// What an attempt or a round of dialing came to (the values callers compare).
enum DialOutcome : int {
    kDialConnected    = 0,
    kDialNoConnection = 1,
    kDialStopped      = -1,
};

DialOutcome run_dialer();
DialOutcome dial_entry(const DialEntry& entry);

// The text on the "Last Status:" line: "Connected", "Time Elapsed", "User
// Cancelled" or what the modem answered (at most 80 characters).
extern char dial_last_status[81];
