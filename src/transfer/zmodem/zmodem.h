// ZMODEM batch both ways, following the published ZMODEM protocol, over the
// frame layer of zmodem_frames.h.
//
// Receiving ('r', from the download menu or the main loop's auto-start): a
// hex ZRINIT offers full duplex, overlapped I/O, break and CRC-32 with no
// buffer limit; each ZFILE names a file that goes into the download directory
// under the same safe DOS name YMODEM's block 0 would give it (refused names
// and files that cannot be created are answered with ZSKIP); a shorter
// existing file with a larger announced length is continued where it stopped.
// Data is asked for with ZRPOS, acknowledged where the frame end asks for it,
// and after an error asked for again with the sender's Attn sequence and a new
// ZRPOS; ten errors without a good subpacket between end the file. Subpackets
// of up to 8192 bytes are taken (ZMODEM-8k). A ZEOF short of the length the
// ZFILE announced fails the file, which is kept to be continued. ZFIN is
// answered with ZFIN until the sender's "OO" (again only if the sender repeats
// its ZFIN). A ZCOMMAND is never carried out and is answered with a ZCOMPL of
// nonzero status. A write that fails ends the transfer.
//
// ESC in any wait, either direction, ends the transfer within a tick with the
// cancel sequence, sent once.
//
// Sending ('s'): "rz" CR and ZRQINIT, then every file matching the entry
// (wildcards allowed) offered with ZFILE and streamed from the position the
// receiver asks for, in subpackets of 1024 bytes (256 at 300, 512 at 1200 bits
// per second) ended as the receiver's buffer allows; errors reported on the
// back channel restart the data where the receiver says (a position past the
// end of the file fails it); ZFIN and "OO" close.
#pragma once
#include <cstdint>

// 'r': 0 batch done (or nothing came), 15 the sender ended before any file or
// after a ZCOMMAND, -1 failure (cancel sequence sent).
// 's': 0x00FF prompt left; else 0, 1 or 5 sent, -1 failure, -2 / -3 no answer
// to a ZFILE (kZmTimeout / kZmCarrierLost of zmodem_frames.h, passed on).
int16_t zmodem_handler(char direction);
// The handler's and every step's failure: the handler sends the cancel sequence.
constexpr int16_t kZmFailed = -1;

// The receiver's steps.
int16_t zm_receive_init();
int16_t zm_receive_batch();
int16_t zm_receive_file();
bool    zm_send_attn();          // false: ESC during its pauses (at most 2 s in all)
void    zm_finish_receive();

// The sender's steps.
int16_t zm_send_batch();
int16_t zm_await_receiver();
int16_t zm_send_file();
int16_t zm_send_file_data();
int16_t zm_resync(bool any_ack);
