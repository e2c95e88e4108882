// The directory's import and export as commands of their own.
#include "core/book_command.h"

#include <initializer_list>

#include "base/config.h"
#include "base/dos.h"
#include "base/text.h"
#include "core/program.h"
#include "dial/phonebook_text.h"
#include "setup/config_file.h"

namespace {

constexpr int kChunk = 4096;
constexpr int kTellMax = kBookNoteSize + kProgramPathMax + 40;

struct BookCommand {
    char chunk[kChunk];
    char line[kBookLineMax + 2];     // one more than a line may hold marks it too long
    char text[kBookSectionMax];
    char tell[kTellMax];
};
BookCommand cmd;

// Joins the three parts in cmd.tell, so none of them may point into it. Text that does not fit is
// cut, with the last byte kept for the terminator.
void tell_two(BookTell tell, const char* a, const char* b, const char* c, bool problem)
{
    char* at = text_copy(cmd.tell, "");
    for (const char* part : {a, b, c})
        for (const char* p = part; *p != 0 && at < cmd.tell + kTellMax - 1; ++p) *at++ = *p;
    *at = 0;
    tell(cmd.tell, problem);
}

// Moves the caller's pointer to the new terminator, so the next text_copy continues there. The
// value must not be negative: -1 would print as 4294967295.
void append_number(char*& at, int value)
{
    char digits[11];
    for (const char* d = format_u32_right(digits, static_cast<uint32_t>(value)); *d != 0; ++d) *at++ = *d;
    *at = 0;
}

void tell_notes(const char* file, BookTell tell)
{
    char note[kBookNoteSize];
    while (book_take_note(note, sizeof note)) tell_two(tell, file, ": ", note, true);
}

// The directory's own path; the configuration first, for new entries' settings.
void find_files()
{
    locate_program_directory();
    set_path_extension("CFG");
    read_config_file(program_path);
    // Leaves program_path naming the directory file, which both commands rely on afterwards.
    set_path_extension("PHN");
}

}  // namespace

int book_import_command(const char* file, BookTell tell)
{
    find_files();
    // Loaded before FILE is opened, so the import fills entries around the existing ones.
    load_dial_directory(program_path);
    if (directory_backup_note[0] != 0) tell(directory_backup_note, true);

    const int in = file_open(file, 0);
    if (in == -1) {
        tell_two(tell, "Can't read ", file, ".", true);
        return 1;
    }
    book_import_start();
    // Kept outside the read loop: a line that straddles two chunks goes on where it stopped.
    int length = 0;
    bool failed = false;
    for (;;) {
        const int got = file_read(in, kChunk, cmd.chunk);
        if (got < 0) failed = true;
        if (got <= 0) break;
        for (int i = 0; i < got; ++i) {
            const char c = cmd.chunk[i];
            if (c != '\n') {
                // Further characters are dropped, but the length stays at kBookLineMax + 1, which
                // still marks the line as too long.
                if (length < kBookLineMax + 1) cmd.line[length++] = c;
                continue;
            }
            // The spare place also serves CR LF files: a line of exactly kBookLineMax characters
            // plus its CR is stored whole and fits again once the CR is gone.
            if (length > 0 && cmd.line[length - 1] == '\r') --length;
            book_import_line(cmd.line, length);
            tell_notes(file, tell);
            length = 0;
        }
    }
    file_close(in);
    // Leaves before the write-back, so a read error halfway changes the entries in memory only.
    if (failed) {
        tell_two(tell, "Can't read ", file, ".", true);
        return 1;
    }
    if (length > 0) {   // the last line without its newline
        if (cmd.line[length - 1] == '\r') --length;
        book_import_line(cmd.line, length);
    }
    book_import_finish();
    tell_notes(file, tell);

    const int out = file_open(program_path, 1);   // made by the load above; not cut
    // The whole table is written over the old one from offset 0; a short write counts as a
    // failure.
    const bool written = out != -1 && file_write(out, kDialFileSize, dial_directory) == kDialFileSize;
    // The handle is closed even after a failed write, and an error on closing also fails the
    // import.
    if (out != -1 && file_close(out) != 0) failed = true;
    if (!written || failed) {
        tell("Can't write PALVERO.PHN; nothing was imported.", true);
        return 1;
    }

    const BookCounts counts = book_counts();
    // Each call starts at the terminator the last one left, giving for example "Imported 1 entry;
    // 0 did not fit; 2 could not be read." Entries that did not fit or could not be read still end
    // in status 0.
    char* at = cmd.tell;
    at = text_copy(at, "Imported ");
    append_number(at, counts.imported);
    at = text_copy(at, counts.imported == 1 ? " entry; " : " entries; ");
    append_number(at, counts.did_not_fit);
    at = text_copy(at, " did not fit; ");
    append_number(at, counts.unreadable);
    text_copy(at, " could not be read.");
    tell(cmd.tell, false);
    return 0;
}

int book_export_command(const char* file, BookTell tell)
{
    find_files();
    read_dial_directory(program_path);

    const int out = file_create(file, 0);
    if (out == -1) {
        tell_two(tell, "Can't write ", file, ".", true);
        return 1;
    }
    static constexpr char kHead[] =
        "; Palvero dialing directory: the 45 entries of PALVERO.PHN.\n"
        "; Address, Port, ConnectionType and Username are SyncTERM's keys; the others\n"
        "; are Palvero's own. \"palvero --import FILE\" brings boards into free entries.\n\n";
    bool ok = file_write(out, text_length(kHead), kHead) == text_length(kHead);
    // The first entry that gives no text or is not written whole ends the loop.
    for (int i = 0; i < kDialEntries && ok; ++i) {
        const int n = book_export_entry(i, cmd.text, sizeof cmd.text);
        ok = n > 0 && file_write(out, n, cmd.text) == n;
    }
    // Closed on both paths, before the result is judged, so that a failed close is reported too.
    if (file_close(out) != 0) ok = false;
    if (!ok) {
        tell_two(tell, "Can't write ", file, ".", true);
        return 1;
    }
    tell_two(tell, "Exported 45 entries to ", file, ".", false);
    return 0;
}
