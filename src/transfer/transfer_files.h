// Everything a transfer does on the disk: the file prompt, received names,
// opening (or continuing) and closing received files, the file header of
// YMODEM block 0 and the ZMODEM file frame, the transfer buffer both ways and
// the DOS date <-> Unix time conversion. State lives in transfer_session.
//
// Received names. The remote chooses them, so a received name is reduced to
// its last component (any path, either separator, or a drive is dropped) and
// refused when that is empty, ".", "..", a dot-name or holds control bytes.
// The file is stored under the DOS name the DOS view gives that component
// (file_received_name: create's own shortening), so a file by the same long
// name may resume. Within one batch (one run_transfer) a later file whose name
// comes out as one already written in this batch takes the view's first free
// BASE~N.EXT instead, so it never replaces or continues the earlier one. The
// window and path show the name stored.
//
// Writes. A write that comes up short (disk full, an I/O error) is a failure:
// store_received_block and flush_received_buffer report it, and nothing that
// follows calls such a file complete.
#pragma once
#include <cstdint>

constexpr int kDosNameSize = 13;              // 8 + "." + 3 + terminator
constexpr int kSendBufferWindow = 11264;      // the whole transfer buffer
constexpr int kReceiveWriteThreshold = 10240; // buffered bytes written beyond this

// Status text of a received file that could not be wholly written.
extern const char kWriteFailedText[];

// The file-name window; -1 when it was left, else 0 with path, name_part and
// (when the file exists) send_file_info set.
int16_t prompt_transfer_file(char direction);

// Index just after the last '/', '\' or ':' of path (0 when there is none).
int base_name(const char* path);

// The longest name a header can carry: a 1024-byte block less its terminator.
constexpr int kSenderNameSize = 1024;

// A received header parsed: the last component of the sender's name (checked,
// not yet in DOS form), the expected length (0 unknown), the stamp (0, 0 none)
// and whether the header had fields.
struct ReceivedHeader {
    char     name[kSenderNameSize];
    uint32_t length;
    uint16_t date, time;
    bool     has_fields;
};
// Reads a header of `size` bytes (a block's data). False when the name is
// refused (empty, ".", "..", a dot-name, control bytes, or no end within the
// block): then nothing may be created for it.
bool parse_file_header(const uint8_t* header, int size, ReceivedHeader* out);

// A new batch: no received names remembered.
void transfer_names_reset();

// Opens the file a received header names in the download directory: 0 when it
// is open (new, or continued when resume_allowed and it is shorter than the
// expected length; "RESUMED" then shows), -1 when it could not be created, -2
// when its name was refused (nothing was created). Sets byte_count to the
// expected length, file_date, file_time and the size and name fields.
int16_t open_received_file(const uint8_t* header, int size);
// Writes what is buffered, dates the file and closes it. 0; -1 when DOS
// refused the close (file_handle stays), -2 when the last write failed (the
// file is closed with what was written).
int16_t close_received_file();
// Writes what is buffered and starts the buffer again: 0, or -1 when the
// write failed.
int16_t flush_received_buffer();
// Commits `count` bytes just placed at buffer_pos: 0, or -1 when the write
// they caused failed.
int16_t store_received_block(int count);

// The header of the file at name_part with send_file_info's size and date; the
// byte count written (both final zero bytes included).
int build_file_header(uint8_t* destination);
// The next file of a batch being sent (send_file_info): its name after the upload directory in
// path and in the window, its size at its field; then it is opened for reading. The handle, or -1.
int open_batch_send_file();
// Bytes available at file_position (at most block_size), buffer_pos set to them.
int fill_send_buffer();

// Length (decimal), one separator, then the octal time; bounded by `end`.
void parse_header_fields(const uint8_t* text, const uint8_t* end, uint32_t* length, uint16_t* date,
                         uint16_t* time);
// Seconds since 1970 (local time taken as UTC) in octal, no leading zeros:
// writes at most 12 bytes and returns the position of the terminator.
char* format_unix_time(uint16_t date, uint16_t time, char* out);
// Octal seconds to a DOS stamp; 0, 0 for 0 and for times a DOS date cannot
// hold (before 1980, after 2107).
void parse_unix_time(const uint8_t* text, const uint8_t* end, uint16_t* date, uint16_t* time);
