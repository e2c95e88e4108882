// Everything a transfer does on the disk: the file prompt, received names,
// opening (or continuing) and closing received files, the file header of
// YMODEM block 0 and the ZMODEM file frame, the transfer buffer both ways and
// the DOS date <-> Unix time conversion. State lives in transfer_session.
//
// Received names. The remote chooses them, so a received name is made safe:
// its last component ('/' separates), leading dots dropped (never a
// dot-file), trailing dots and spaces dropped, control bytes, '\\', ':', '*'
// and '?' as '_', at most 255 bytes. The file is stored under that long name
// (the DOS view lists it under its alias, and path names it so).
//
// A name the remote chose never replaces or extends a file that was there
// before: such a file stays and the new one takes the first free variant,
// BASE~N.EXT (NOTES~1.TXT, numbers-list~1.txt). The exceptions are the
// sender's explicit "replace" (ZMODEM's ZMCLOB) and a resume: when
// resume_allowed, an existing file no longer than the offer is continued
// only once the caller has found it to be the start of the offer (ZMODEM asks
// the sender for the CRC of that many bytes); one that is whole and equal is
// not received again. Within one batch (one run_transfer) a file written
// earlier is never replaced nor continued by a later file of the same name.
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

// A stored name: the host's 255 bytes and a terminator.
constexpr int kStoredNameSize = 256;

// A received header parsed: the sender's name made safe, the expected length
// (0 unknown), the stamp (0, 0 none) and whether the header had fields.
struct ReceivedHeader {
    char     name[kStoredNameSize];
    uint32_t length;
    uint16_t date, time;
    bool     has_fields;
};
// Reads a header of `size` bytes (a block's data). False when nothing usable
// is left of the name (empty, only dots, or no end within the block).
bool parse_file_header(const uint8_t* header, int size, ReceivedHeader* out);

// A new batch: no received names remembered.
void transfer_names_reset();

// Results of opening a received file besides 0 (open), -1 (the create
// failed) and -2 (the name was refused: nothing is left of it).
constexpr int16_t kReceivedCheck = 1;   // a file of that name may be the start of the offer
constexpr int16_t kReceivedWhole = 2;   // it is the whole offer: nothing to receive

// Opens the file a received header names in the download directory (see
// Received names): 0 when a new file is open, -1 when it could not be created
// (the directory read-only or not there, the disk refusing),
// -2 when its name was refused (only with resume_allowed: YMODEM cannot skip,
// so there a name with nothing left is "_"), kReceivedCheck when an existing
// file may be continued: nothing is open yet, the caller compares
// existing_received_crc with the sender's and calls settle_received_file.
// `replace` (the sender asked to overwrite, with resume_allowed) replaces an
// existing file; one that cannot be replaced (read-only, a directory) stays
// and the offer goes to a fresh name. Sets byte_count to the expected length, file_date,
// file_time and the size and name fields.
int16_t open_received_file(const uint8_t* header, int size, bool replace = false);
// The length of the existing file after kReceivedCheck.
uint32_t existing_received_length();
// Its CRC-32 (as ZMODEM's ZCRC gives it) over that length: 0, or -1 when it
// could not be read. Uses the transfer buffer.
int16_t existing_received_crc(uint32_t* crc);
// After kReceivedCheck: `same_start` continues the existing file (0, "RESUMED"
// shown, the file open at its end) or, when it already holds the whole offer,
// gives kReceivedWhole with nothing open; otherwise the offer goes to a fresh
// name (0, or -1 when that create failed).
int16_t settle_received_file(bool same_start);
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
// byte count written (both final zero bytes included), at most `capacity`.
// The name is the file's own long name (a DOS name in upper case in lower
// case, as DOS senders give it); one too long for the room falls back to the
// DOS name.
int build_file_header(uint8_t* destination, int capacity = 128);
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
