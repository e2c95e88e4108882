// The capture file PALVERO.CAP: Alt-B opens (appending), pauses, resumes and
// closes it. capture_char (screen.cpp) fills the buffer while capture_on is set
// and writes it in 10240-byte pieces; this module owns the file around it.
//
// States, as the status line shows them (capture_state_text, screen/status.h):
//   off     capture_handle 0     capture_on false   "OFF  "
//   on      open file            capture_on true    "ON   "
//   paused  open file            capture_on false   "PAUSE"
#pragma once

// The Alt-B window: open or close the file, pause or resume.
void capture_menu();
// Buffer writes go to `handle` from now on; the buffer starts empty.
void capture_restart(int handle);
// Writes what the buffer holds with one DOS write: the count written, or -1.
// The buffer is not emptied: callers close the file or restart the buffer.
int capture_flush();
// The main loop's pass that found no byte waiting: once the buffer has stayed
// unchanged for about a second, what it holds is written to the file (the
// buffer keeps it), so captured text is on disk soon after the line goes
// quiet, not only at the next 10240-byte piece or the close.
void capture_line_quiet();
