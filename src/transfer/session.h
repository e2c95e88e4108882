// The transfer screen and the state every protocol handler shares.
//
// run_transfer is the one way into a transfer: Page Down ('r') and Page Up
// ('s') open the protocol menu, a request below 0x20 names protocol and
// direction directly (low four bits the protocol index, bit 4 set for send;
// 0x04 is the ZMODEM receive of the auto-start). Around the handler it
// suspends the capture (its buffer is the transfer buffer), puts the
// configured directory into `path`, opens the transfer window (not for ASCII),
// plays the end tune and puts everything back.
//
// Handlers report through the window: show_transfer_status writes the
// Status/Error field, refresh_transfer_counters the byte count, elapsed time
// and speed; send_cancel_sequence tells the remote that the transfer is over.
#pragma once
#include <cstdint>

#include "base/dos.h"

constexpr int kTransferPathSize = 83;

struct TransferSession {
    char       path[kTransferPathSize]; // directory + file name, or the path as typed
    int        name_part;               // index in path where the file name begins
    int        file_handle;             // 0 when no transfer file is open
    uint16_t   block_size;              // data bytes per block
    uint8_t    crc_mode;                // 0 checksum, nonzero CRC-16
    uint8_t    resume_allowed;          // a receiver may continue a shorter file
    uint32_t   byte_count;              // bytes of the current file so far
    uint32_t   start_time;              // seconds_counter when counting began
    uint32_t   file_position;           // offset of the next block to send
    uint32_t   buffer_file_offset;      // file offset of transfer_buffer[0] (sending)
    uint16_t   buffer_fill;             // valid bytes in the buffer (sending)
    int        buffer_pos;              // index of the next byte to send / next free byte
    uint16_t   file_date, file_time;    // stamp from a received header; 0, 0 none
    uint32_t   line_rate;               // bits per second
    FindRecord send_file_info;          // the file to send, as the DOS find gave it
};

extern TransferSession transfer_session;
extern char scratch_text[80];

// Result of a handler whose prompt was left: no tune, no pause.
constexpr int16_t kNothingAttempted = 0x00FF;
using ProtocolHandler = int16_t (*)(char direction);

constexpr int kProtocolCount = 5;
extern const ProtocolHandler protocol_handlers[kProtocolCount];

// Colours of the transfer window, as indexes into active_colours.
constexpr uint8_t kLabelColour = 4;   // "Menu Normal"
constexpr uint8_t kValueColour = 5;   // "Menu Highlight"
constexpr uint8_t kFrameColour = 6;   // "Menu Border Normal"

// Line bytes the block protocols share.
constexpr uint8_t kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18;
constexpr uint8_t kScanEscape = 0x01;

// The protocol menu's remembered entry (1, XMODEM, at start); the dialer
// sets it to the entry that connected.
void    select_transfer_protocol(uint8_t index);
uint8_t selected_transfer_protocol();
// The tune that ends a transfer and announces a connection (zero-terminated).
extern const uint8_t transfer_end_tune[17];

void run_transfer(char request);
// The transfer window with its frame and labels for the direction ('r' or
// 's'), as run_transfer opens it around a handler; window_close closes it.
void open_transfer_window(char direction);

void show_transfer_status(const char* text);
// `text` followed by `count` right-aligned in five characters ("NAK:    3").
void show_transfer_count(const char* text, uint16_t count);
void refresh_transfer_counters();
void reset_transfer_counters();
void send_cancel_sequence();
// "16-bit CRC" or " Checksum " in the error-checking field, by crc_mode.
void show_check_mode();
// The ESC key (by scan code, so Alt-Esc too) was waiting: true, and it is taken.
bool escape_pressed();
