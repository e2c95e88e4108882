// The built-in modem's Hayes interpreter behind the simulated COM port.
//
// sim_modem_attach() takes the peer hook (sim_peer): at every service the
// program's bytes go to the interpreter, and its results and echo come back
// on the line, followed, while on line, by what the remote sent. Carrier
// (DCD) follows the interpreter's: each change is a modem-status change at
// the tick it happens, so the program sees it at its next service. DTR drops
// reach the interpreter (&D), and the port's rate is the one CONNECT reports.
// The line holds unread bytes (sim_line_hold), as the host's modem does.
//
// The test decides each dial: the dial hook sees the address and returns
// what the call comes to; kPending rings until sim_modem_answer() ends it or
// S7 seconds pass (NO ANSWER). Once connected the test plays the remote.
// Times are the virtual clock's ticks in milliseconds.
#pragma once
#include <functional>
#include <string>

#include "platform/hayes.h"

using SimModemDial = std::function<HayesDial(const HayesAddress& to)>;

void sim_modem_attach(SimModemDial on_dial);
void sim_modem_detach();                             // the peer hook is cleared too
void sim_modem_answer(HayesDial outcome);           // a ringing dial ends so
void sim_modem_remote_send(const std::string& bytes); // reach the program while on line
std::string sim_modem_remote_received();           // everything the program sent on line
void sim_modem_remote_hang_up();                    // the far end leaves
HayesCall sim_modem_call();
int sim_modem_hang_ups();                            // calls and dials ended so far
// Called at every service after the modem's own work (nullptr: none), so a
// test can read the screen or press keys while the program waits on the modem.
void sim_modem_watch(std::function<void()> each_service);
