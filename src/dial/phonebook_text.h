// The dialing directory as text: import of board lists into the free entries,
// and export of all 45 entries in a form that imports back byte for byte.
//
// Import takes two forms, line by line, in one file if need be:
//   - an INI list in the form of SyncTERM's syncterm.lst: "[Board name]" opens
//     a board, "Key=Value" lines describe it (keys case-blind; blanks around
//     both dropped), ';' or '#' at the start of a line is a comment. Read:
//     Address, Port, ConnectionType (Telnet, Raw or SSH; none is Telnet),
//     Username (SSH: ssh://user@host), BPSRate (when it is one of our rates).
//     Comment, Password and SyncTERM's other keys are passed over: an entry
//     has no field for them, and a password is never stored.
//     Our own keys, which the export writes: Entry (slot 1-45), Name, Number,
//     NameTail, NumberTail, Rate, DataBits, Parity, StopBits, Echo,
//     Linefeeds, Protocol.
//   - plain "name, address[:port]" lines before the first section; the address
//     may be written telnet://, raw:// or ssh://[user@].
// A board becomes the number the built-in modem dials: "host" or "host:port"
// for telnet (the dial prefix's T is the tone letter), "raw://host[:port]",
// "ssh://[user@]host[:port]"; a default port is left out. A number that would
// pass the field's 30 characters is refused, never cut: a cut name dials
// another host. A number from a list holds only letters, digits and
// " .-_:/@[],()*#+" (a user name: letters, digits, "._-+"): the dial string
// goes to whatever stands behind the port, a shell on an exec: line
// included, so nothing in a list can end the dial command (a carriage
// return) or add a command of its own (; & | $ ` and the like).
// A name is cut to 25 characters; a byte outside printable ASCII in a
// section's name shows as '?' (one per UTF-8 character).
//
// An entry is free when its name is empty and its number is empty or the
// default "000-0000"; only free entries are written, a board with Entry=N goes
// to entry N when that one is free and to the first free one otherwise. A
// board with no free entry left "did not fit"; one that cannot be dialled
// (no address, an unknown connection type, a bad port or value, a number too
// long, a line that is neither a section, a key nor a comment) "could not be
// read". A section that describes a free entry (no name, the default number)
// sets that free entry's line settings and counts as neither.
//
// Export writes each entry as a section: the name (or "Entry N" for a free one
// or a name a header cannot hold, then Name= with \xHH escapes), the
// SyncTERM keys when the number is a modem address, and every field as our
// keys, bytes after a field's terminator included, so an import into an
// empty directory gives the same PALVERO.PHN.
//
//   book_import_start()          counts to 0, no section open
//   book_import_line(l, n)       one line (its newline removed; a CR at the end
//                                is dropped); works on dial_directory
//   book_import_finish()         ends the last section
//   book_counts()                imported, did not fit, could not be read
//   book_take_note(out, size)    the next problem to tell ("line 12 [Foo]:
//                                no Address"), false when none is waiting
//   book_entry_free(e)           see above
//   book_export_entry(i, o, n)   the section of entry i (0-44) into o; its length
#pragma once
#include <cstdint>

#include "base/config.h"

constexpr int kBookLineMax = 512;          // a longer line cannot be read
constexpr int kBookNotesMax = 16;          // problems kept for telling; later ones are only counted
constexpr int kBookNoteSize = 96;
constexpr int kBookSectionMax = 1024;      // one exported section fits in this

struct BookCounts {
    int imported;
    int did_not_fit;
    int unreadable;
};

void book_import_start();
void book_import_line(const char* line, int length);
void book_import_finish();
BookCounts book_counts();
bool book_take_note(char* out, int size);

bool book_entry_free(const DialEntry& entry);
int  book_export_entry(int index, char* out, int size);
