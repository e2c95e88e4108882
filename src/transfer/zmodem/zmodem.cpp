// ZMODEM receiver and sender.
#include "transfer/zmodem/zmodem.h"

#include "base/dos.h"
#include "base/text.h"
#include "base/transfer_buffer.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "transfer/block_check.h"
#include "transfer/session.h"
#include "transfer/transfer_files.h"
#include "transfer/zmodem/zmodem_frames.h"

namespace {

constexpr uint16_t kReceiveTimeout = 0x01B6;   // 182 ticks, 10 seconds a byte
constexpr uint16_t kSendTimeout = 0x3C13;      // 1081 ticks, about 59 seconds a byte
constexpr uint16_t kFinTimeout = 0x015B;       // 91 ticks, 5 seconds
constexpr uint16_t kOTimeout = 0x0102;         // 2 ticks
constexpr uint16_t kXoffTimeout = 0x01B6;
constexpr uint8_t  kReceiverFlags = CANFDX | CANOVIO | CANBRK | CANFC32;   // 0x27
constexpr int      kOfferAttempts = 10;
constexpr int      kReceiverAttempts = 10;
constexpr int      kErrorBudget = 10;
constexpr int      kFinAttempts = 3;
constexpr int      kComplSendings = 10;
constexpr uint8_t  kRedrawTicks = 5;            // counters about 3.6 times a second
constexpr uint8_t  kTicksPerCycle = 91;
constexpr uint8_t  kAttnPause = 18;           // ticks of an Attn 0xDE
constexpr uint8_t  kBreakTicks = 5;           // serial_send_break's hold
// All the pauses and breaks of one Attn together: a remote's Attn of 32 pause
// bytes would otherwise hold the receiver half a minute for every error.
constexpr int      kAttnBudget = 36;
// ZCOMPL's status for a ZCOMMAND: nonzero, the command was not run.
constexpr uint8_t  kCommandRefused = 1;

const char kShortFileText[] = "File ended short";
const char kRefusedText[] = "Remote command refused";
const char kPastEndText[] = "Position past end of file";

uint8_t header_in[4];
uint8_t last_redraw_cycle;
uint32_t offered_length;   // the length the last ZFILE announced, 0 unknown
uint32_t sending_length;   // the length of the file being sent


void show_result(int16_t h)
{
    if (const char* text = zm_result_name(h)) show_transfer_status(text);
}

void show_crc_kind(bool crc32) { print_at(4, 56, crc32 ? "32" : "16", kValueColour); }

void set_tx_position(uint32_t position) { zm_set_position(zm_link.tx_header, position); }

uint8_t ticks_since(uint8_t cycle)
{
    return static_cast<uint8_t>((timer_counts.cycle_count + kTicksPerCycle - cycle) % kTicksPerCycle);
}

// The counters while data streams: redrawn a few times a second, not for
// every subpacket.
void refresh_counters_when_due()
{
    if (ticks_since(last_redraw_cycle) < kRedrawTicks) return;
    last_redraw_cycle = timer_counts.cycle_count;
    refresh_transfer_counters();
}

// A write that could not wait for room: what the link says, shown.
bool transmit_failed()
{
    if (zm_link.tx_failed == 0) return false;
    serial_tx_discard();
    show_transfer_status(zm_link.tx_failed == kZmTxCarrierLost ? "Carrier Lost" : "Aborting Transfer");
    return true;
}

// ---- receiving ----------------------------------------------------------------------

int16_t receive()
{
    TransferSession& s = transfer_session;
    ZmodemLink& z = zm_link;
    s.resume_allowed = 1;
    s.file_handle = 0;
    z = ZmodemLink{};
    z.rx_timeout = kReceiveTimeout;
    z.next_header_type = ZRINIT;
    print_at(4, 56, "16-bit CRC", kValueColour);
    window_title(1, "Zmodem Download");
    print_at(1, 1, s.path, kValueColour);
    s.buffer_pos = 0;
    s.byte_count = 0;
    s.start_time = timer_counts.seconds_counter;

    int16_t r = zm_receive_init();
    if (r == ZFILE) r = zm_receive_batch();
    if (r == kZmFailed) send_cancel_sequence();
    if (s.file_handle != 0) close_received_file();   // what came so far is kept, to be continued
    return r;
}

// Takes one off the file's error budget: false when it was already spent.
int error_budget;
bool count_error()
{
    if (error_budget == 0) return false;
    --error_budget;
    return true;
}

// ESC in any wait of a download: what came of the file is kept (the handler
// closes it) and the cancel sequence goes out once, from the handler. No
// ZABORT besides: a sender that has gone already would leave them to
// whatever reads the line after it.
int16_t receive_escaped()
{
    serial_tx_discard();
    show_transfer_status("Aborting Transfer");
    return kZmFailed;
}

// `count` bytes at buffer_pos belong to the file. The next subpacket is read
// behind them, so the disk takes what waits whenever the longest subpacket
// would no longer fit. False when that write failed.
bool commit_block(int count)
{
    TransferSession& s = transfer_session;
    s.buffer_pos += count;
    if (kTransferBufferSize - s.buffer_pos < kZmMaxReceive && flush_received_buffer() != 0) return false;
    refresh_counters_when_due();
    return true;
}

// A pause of the Attn sequence; false when ESC ended it.
bool attn_pause(uint8_t ticks)
{
    countdown_start(1, ticks);
    while (countdown_running()) {
        if (zm_escape_due()) return false;
        plat_idle();
    }
    return true;
}

// ---- sending ------------------------------------------------------------------------

int16_t send()
{
    TransferSession& s = transfer_session;
    ZmodemLink& z = zm_link;
    s.resume_allowed = 1;
    s.file_handle = 0;
    z = ZmodemLink{};
    print_at(4, 56, "16-bit CRC", kValueColour);
    window_title(1, "Zmodem Upload");
    if (prompt_transfer_file('s') == -1) return kNothingAttempted;
    s.path[s.name_part] = 0;
    print_at(1, 1, s.path, kValueColour);
    z.rx_timeout = kSendTimeout;
    const int16_t r = zm_send_batch();
    if (r == kZmFailed) send_cancel_sequence();
    if (s.file_handle != 0) {
        file_close(s.file_handle);
        s.file_handle = 0;
    }
    return r;
}

// An XOFF from the receiver: wait for whatever it sends next (XON) and drop it.
bool is_xoff(int16_t c) { return c == 0x13 || c == 0x93; }

// ESC in any wait of an upload: the queue is dropped; the handler sends the
// cancel sequence.
int16_t send_escaped()
{
    serial_tx_discard();
    show_transfer_status("Aborting Transfer");
    return kZmFailed;
}

// The receiver asks for a position: one past the end of the file is refused,
// so the counters never pass its length.
bool position_in_file(uint32_t position)
{
    if (position <= sending_length) return true;
    serial_tx_discard();
    show_transfer_status(kPastEndText);
    return false;
}

// The CRC-32 of the first `count` bytes of the file being sent (all of it for
// 0 or more than it holds), as ZCRC asks: a receiver that has part of a file
// by this name continues it only when it is the start of this one. A read that
// fails gives the CRC of what was read, which can only make it start afresh.
uint32_t sending_start_crc(uint32_t count)
{
    const int handle = transfer_session.file_handle;
    if (count == 0 || count > sending_length) count = sending_length;
    uint8_t chunk[1024];
    uint32_t crc = 0xFFFFFFFFu;
    file_seek(handle, 0, 0);
    while (count > 0) {
        const int want = count < sizeof chunk ? static_cast<int>(count) : static_cast<int>(sizeof chunk);
        const int got = file_read(handle, want, chunk);
        if (got <= 0) break;
        for (int i = 0; i < got; ++i) crc = crc32_update(crc, chunk[i]);
        count -= static_cast<uint32_t>(got);
    }
    return ~crc;
}

}  // namespace

int16_t zmodem_handler(char direction) { return direction == 'r' ? receive() : send(); }

// ---- the receiver's steps -------------------------------------------------------------

int16_t zm_receive_init()
{
    TransferSession& s = transfer_session;
    ZmodemLink& z = zm_link;
    for (int attempt = 0; attempt < kOfferAttempts; ++attempt) {
        z.tx_header[0] = z.tx_header[1] = z.tx_header[2] = 0;
        z.tx_header[3] = static_cast<uint8_t>(kReceiverFlags | (z.escape_controls ? ESCCTL : 0));
        zm_send_hex_header(static_cast<uint8_t>(z.next_header_type), z.tx_header);
        for (;;) {
            if (zm_escape_due()) return receive_escaped();
            const int16_t h = zm_read_header(header_in);
            if (h == kZmEscape) return receive_escaped();
            show_crc_kind(s.crc_mode != 0);
            show_result(h);
            if (h == kZmCarrierLost || h == ZCAN) return kZmFailed;
            if (h == ZFIN) {
                zm_finish_receive();
                return ZCOMPL;
            }
            if (h == ZCOMPL) continue;
            if (h == ZFILE) {
                s.buffer_pos = 0;
                if (zm_read_data(transfer_buffer, kZmMaxData) == kZmEndW) {
                    z.next_header_type = ZRINIT;
                    static ReceivedHeader offer;
                    parse_file_header(transfer_buffer, z.data_length, &offer);
                    offered_length = offer.length;
                    return ZFILE;
                }
                zm_send_hex_header(ZNAK, z.tx_header);
                continue;
            }
            if (h == ZSINIT) {
                z.escape_controls = z.rx_header[3] & ESCCTL;
                const bool good = zm_read_data(z.attn, kZmAttnSize) == kZmEndW;
                z.attn[good ? z.data_length : 0] = 0;
                zm_send_hex_header(good ? ZACK : ZNAK, z.tx_header);
                continue;
            }
            if (h == ZFREECNT) {
                z.tx_header[0] = z.tx_header[1] = z.tx_header[2] = z.tx_header[3] = 0xFF;
                zm_send_hex_header(ZACK, z.tx_header);
                continue;
            }
            if (h == ZCOMMAND) {
                // Read so the line stays in step; what it asks for is never
                // done, and the sender is told so.
                if (zm_read_data(transfer_buffer, kZmMaxReceive) == kZmEndW) {
                    zm_set_position(z.tx_header, kCommandRefused);
                    for (int i = 0; i < kComplSendings; ++i) {
                        zm_send_hex_header(ZCOMPL, z.tx_header);
                        const int16_t answer = zm_read_header(header_in);
                        if (answer == kZmEscape) return receive_escaped();
                        show_result(answer);
                        if (answer == ZFIN || answer == kZmCarrierLost) break;
                    }
                    zm_finish_receive();
                    show_transfer_status(kRefusedText);
                    return ZCOMPL;
                }
                zm_send_hex_header(ZNAK, z.tx_header);
                continue;
            }
            break;   // anything else: the next attempt
        }
    }
    return 0;
}

int16_t zm_receive_batch()
{
    for (;;) {
        transfer_session.start_time = timer_counts.seconds_counter;
        const int16_t r = zm_receive_file();
        if (r != ZSKIP && r != ZEOF) return r;
        const int16_t next = zm_receive_init();
        if (next == ZFILE) continue;
        return next == ZCOMPL ? 0 : kZmFailed;
    }
}

namespace {

constexpr uint8_t kManagementMask = 0x1F;   // ZFILE flag 1: the management option
constexpr uint8_t kManageClobber = 4;       // ZMCLOB: replace an existing file
constexpr int     kCrcAsks = 2;

// Whether the file here is the start of the offer: the sender gives the CRC-32
// of that many bytes of its file in answer to ZCRC. A sender that repeats its
// offer instead, or says nothing, cannot tell: no.
bool sender_crc_matches()
{
    ZmodemLink& z = zm_link;
    uint32_t mine;
    if (existing_received_crc(&mine) != 0) return false;
    for (int ask = 0; ask < kCrcAsks; ++ask) {
        set_tx_position(existing_received_length());
        zm_send_hex_header(ZCRC, z.tx_header);
        const int16_t h = zm_read_header(header_in);
        if (h == ZCRC) return z.rx_position == mine;
        if (h == ZFILE) {
            zm_read_data(transfer_buffer, kZmMaxData);
            return false;
        }
        if (h != kZmBadPacket && h != kZmTimeout) return false;
    }
    return false;
}

// The file the offer in the transfer buffer names, opened (read before any
// other use of the buffer): 0 to receive it; ZSKIP when it is not wanted (a
// name with nothing usable left, or a file that is here already, whole and
// equal); kZmFailed when it could not be created, which ends the batch.
int16_t open_offered_file()
{
    ZmodemLink& z = zm_link;
    const bool clobber = (z.rx_header[2] & kManagementMask) == kManageClobber;
    int16_t opened = open_received_file(transfer_buffer, z.data_length, clobber);
    if (opened == kReceivedCheck) opened = settle_received_file(sender_crc_matches());
    switch (opened) {
    case 0:
        return 0;
    case kReceivedWhole:
        show_transfer_status("Already Received. Skipping.");
        return ZSKIP;
    case kZmTimeout:
        show_transfer_status("Refused File Name");
        return ZSKIP;
    default:
        show_transfer_status("Can't Create File.");
        return kZmFailed;
    }
}

}  // namespace

int16_t zm_receive_file()
{
    TransferSession& s = transfer_session;
    ZmodemLink& z = zm_link;
    const int16_t opened = open_offered_file();
    if (opened != 0) {
        if (opened == ZSKIP) z.next_header_type = ZSKIP;
        return opened;
    }
    s.buffer_pos = 0;
    error_budget = kErrorBudget;
    const int32_t at = file_seek(s.file_handle, 0, 2);
    s.byte_count = at > 0 ? static_cast<uint32_t>(at) : 0;
    last_redraw_cycle = timer_counts.cycle_count;

    for (;;) {
        // Ask for the data from byte_count on.
        refresh_transfer_counters();
        set_tx_position(s.byte_count);
        zm_send_hex_header(ZRPOS, z.tx_header);

        bool ask = false;
        while (!ask) {
            if (zm_escape_due()) return receive_escaped();
            const int16_t h = zm_read_header(header_in);
            if (h == kZmEscape) return receive_escaped();
            show_crc_kind(s.crc_mode != 0);
            show_result(h);
            switch (h) {
            case kZmCarrierLost:
                return kZmFailed;
            case kZmTimeout:
            case ZNAK:
                if (!count_error()) return kZmFailed;
                ask = true;
                continue;
            case kZmBadPacket:
                if (!count_error()) {
                    show_transfer_status("Too much line noise!");
                    return kZmFailed;
                }
                if (!zm_send_attn()) return receive_escaped();
                ask = true;
                continue;
            case ZFILE:   // the offer again: its subpacket is dropped
                zm_read_data(transfer_buffer + s.buffer_pos, kZmMaxData);
                ask = true;
                continue;
            case ZEOF: {
                if (z.rx_position != s.byte_count) {
                    ask = true;
                    continue;
                }
                if (offered_length != 0 && s.byte_count < offered_length) {
                    // Kept as it is, to be continued; but never called complete.
                    close_received_file();
                    show_transfer_status(kShortFileText);
                    return kZmFailed;
                }
                const int16_t closed = close_received_file();
                if (closed == -1) {
                    show_transfer_status("Can't close file");
                    return kZmFailed;
                }
                if (closed == -2) {
                    show_transfer_status(kWriteFailedText);
                    return kZmFailed;
                }
                return ZEOF;
            }
            case ZDATA:
                if (z.rx_position != s.byte_count) {
                    if (!count_error()) return kZmFailed;
                    if (!zm_send_attn()) return receive_escaped();
                    ask = true;
                    continue;
                }
                break;
            default:
                show_transfer_status("Bad Packet");
                return kZmFailed;
            }

            // Subpackets until a frame end that is followed by a header.
            for (;;) {
                if (zm_escape_due()) return receive_escaped();
                // commit_block keeps room for the longest subpacket here.
                const int16_t d = zm_read_data(transfer_buffer + s.buffer_pos, kZmMaxReceive);
                if (d == kZmEscape) return receive_escaped();
                if (d == kZmCarrierLost) {
                    show_transfer_status("Carrier Lost");
                    return kZmFailed;
                }
                if (d == kZmTimeout || d == kZmBadPacket) {
                    show_transfer_status(d == kZmTimeout ? "Timeout" : "Bad CRC");
                    if (!count_error()) return kZmFailed;
                    if (d == kZmBadPacket && !zm_send_attn()) return receive_escaped();
                    ask = true;
                    break;
                }
                if (d == ZCAN) {
                    show_transfer_status("Sender Aborted");
                    return kZmFailed;
                }
                error_budget = kErrorBudget;
                s.byte_count += z.data_length;
                if (d == kZmEndW || d == kZmEndQ) {
                    set_tx_position(s.byte_count);
                    // After ZCRCQ the sender goes on streaming: what has already
                    // arrived of the next subpacket is kept.
                    zm_send_hex_header(ZACK, z.tx_header, d == kZmEndQ);
                }
                if (!commit_block(z.data_length)) {
                    show_transfer_status(kWriteFailedText);
                    return kZmFailed;
                }
                if (d == kZmEndW || d == kZmEndE) break;   // a header follows
            }
        }
    }
}

bool zm_send_attn()
{
    int budget = kAttnBudget;
    for (int i = 0; i < kZmAttnSize && zm_link.attn[i] != 0; ++i) {
        const uint8_t b = zm_link.attn[i];
        if (b == 0xDD) {
            if (budget < kBreakTicks) continue;
            budget -= kBreakTicks;
            while (serial_tx_busy()) {
                if (zm_escape_due()) return false;
                plat_idle();
            }
            serial_send_break();
        } else if (b == 0xDE) {
            if (budget < kAttnPause) continue;
            budget -= kAttnPause;
            if (!attn_pause(kAttnPause)) return false;
        } else {
            serial_put(b);
        }
    }
    return true;
}

void zm_finish_receive()
{
    zm_set_position(zm_link.tx_header, 0);
    show_transfer_status("Ending Transfer");
    for (int i = 0; i < kFinAttempts; ++i) {
        serial_flush_rx();
        zm_send_hex_header(ZFIN, zm_link.tx_header);
        // The sender answers "OO" and ends; it sends its ZFIN again only when
        // ours did not reach it. Anything else (the rest of its last header)
        // is passed over, and silence ends the exchange: a ZFIN sent into it
        // would reach whatever reads the line after the sender, a shell's
        // command line.
        for (;;) {
            const int16_t c = zm_wait_byte(kFinTimeout);
            if (c < 0) return;
            if (c == 'O') {
                serial_get_timed(kOTimeout);
                show_transfer_status("Transfer Complete");
                return;
            }
            if (c == ZPAD) break;   // its next header: ZFIN once more
        }
    }
}

// ---- the sender's steps ---------------------------------------------------------------

int16_t zm_send_batch()
{
    TransferSession& s = transfer_session;
    ZmodemLink& z = zm_link;
    serial_put_string("rz\r");
    zm_set_position(z.tx_header, 0);
    zm_send_hex_header(ZRQINIT, z.tx_header);
    int16_t r = zm_await_receiver();
    if (r < 0) return r;

    for (;;) {
        terminal.current_attr = video.active_colours[kLabelColour];
        fill_at(0, 1, ' ', 13);
        const int handle = open_batch_send_file();
        if (handle == -1) {
            show_transfer_status("Can't open file. Skipping.");
            r = 0;
        } else {
            s.file_handle = handle;
            s.buffer_pos = 0;
            r = zm_send_file();
            file_close(s.file_handle);
            s.file_handle = 0;
        }
        if (r < 0) return r;
        if (escape_pressed()) {
            show_transfer_status("Aborting Transfer");
            return kZmFailed;
        }
        if (!find_next(&s.send_file_info)) break;
    }

    show_transfer_status("Ending Transfer");
    zm_set_position(z.tx_header, 0);
    for (;;) {
        zm_send_bin_header(ZFIN, z.tx_header);
        if (transmit_failed()) return kZmFailed;
        const int16_t h = zm_read_header(header_in);
        if (h == kZmEscape) return send_escaped();
        if (h == kZmCarrierLost || h == kZmTimeout || h == ZCAN) return r;
        if (h == ZFIN) {
            serial_put_string("OO");
            serial_flush_rx();
            while (serial_tx_busy() && serial_carrier()) plat_idle();   // gone before the handler returns
            show_transfer_status("Transfer Complete");
            return r;
        }
    }
}

int16_t zm_await_receiver()
{
    ZmodemLink& z = zm_link;
    for (int attempt = 0; attempt < kReceiverAttempts; ++attempt) {
        int16_t h = zm_read_header(header_in);
        if (h == kZmEscape || escape_pressed()) {
            show_transfer_status("Aborting Transfer");
            h = ZABORT;
        } else {
            show_result(h);
        }
        switch (h) {
        case kZmCarrierLost:
        case kZmTimeout:
        case ZABORT:
        case ZCAN:
            return kZmFailed;
        case ZRINIT:
            z.use_crc32 = z.rx_header[3] & CANFC32;
            z.escape_controls = z.rx_header[3] & ESCCTL;
            z.rx_buffer_length = static_cast<uint16_t>(z.rx_header[0] | z.rx_header[1] << 8);
            return 0;
        case ZCHALLENGE:
            for (int i = 0; i < 4; ++i) z.tx_header[i] = z.rx_header[i];
            zm_send_hex_header(ZACK, z.tx_header);
            break;
        case ZCOMMAND:   // never carried out
            zm_set_position(z.tx_header, 0);
            zm_send_hex_header(ZRQINIT, z.tx_header);
            break;
        case ZRQINIT:
            if (z.rx_header[3] == ZCOMMAND) break;
            zm_send_hex_header(ZNAK, z.tx_header);
            break;
        default:
            zm_send_hex_header(ZNAK, z.tx_header);
            break;
        }
    }
    return kZmFailed;
}

int16_t zm_send_file()
{
    TransferSession& s = transfer_session;
    ZmodemLink& z = zm_link;
    s.start_time = timer_counts.seconds_counter;
    s.byte_count = 0;
    refresh_transfer_counters();
    uint8_t* header = transfer_buffer + s.buffer_pos;
    const int n = build_file_header(header, kZmMaxData);
    const int32_t length = file_seek(s.file_handle, 0, 2);
    sending_length = length > 0 ? static_cast<uint32_t>(length) : 0;
    for (;;) {
        // The offer.
        zm_set_position(z.tx_header, 0);
        zm_send_bin_header(ZFILE, z.tx_header);
        zm_send_data(header, n, ZCRCW);
        if (transmit_failed()) return kZmFailed;
        show_crc_kind(z.data_crc32 != 0);
        bool offer_again = false;
        while (!offer_again) {
            const int16_t h = zm_read_header(header_in);
            if (h == kZmEscape) return send_escaped();
            show_result(h);
            switch (h) {
            case kZmCarrierLost:
            case kZmTimeout:
                return h;
            case ZRINIT: {
                // It has not seen the offer yet: look for the start of its next header.
                int16_t c;
                do c = zm_wait_byte(kFinTimeout);
                while (c >= 0 && c != ZPAD);
                if (c == kZmEscape) return send_escaped();
                if (c < 0) offer_again = true;
                break;
            }
            case ZSKIP:
                return ZSKIP;
            case ZABORT:
            case ZFIN:
            case ZCAN:
                return kZmFailed;
            case ZCRC:
                zm_set_position(z.tx_header, sending_start_crc(z.rx_position));
                zm_send_hex_header(ZCRC, z.tx_header);
                break;
            case ZRPOS: {
                if (!position_in_file(z.rx_position)) return kZmFailed;
                const int32_t at = file_seek(s.file_handle, static_cast<int32_t>(z.rx_position), 0);
                s.file_position = at > 0 ? static_cast<uint32_t>(at) : 0;
                return zm_send_file_data();
            }
            default:
                offer_again = true;
                break;
            }
        }
    }
}

namespace {

// The steps of zm_send_file_data, each saying which comes next.
enum class DataStep : uint8_t {
    kBackChannel,   // (again) at file_position: first what the receiver has said
    kDataHeader,    // ZDATA at file_position
    kSubpacket,     // the next subpacket, queued when its frame end allows
    kEndOfFile,     // all of the file queued: let it leave, then ZEOF
    kAnswer,        // the receiver's answer in `answer` decides
    kDone,          // `result` is the file's
};

struct DataSend {
    bool    force_wait;   // the first subpacket after a ZRPOS ends ZCRCW
    int32_t remaining;    // room left in the receiver's buffer in this ZDATA
    int16_t answer;       // what zm_resync last gave
    int16_t result;
};

DataStep finish_with(DataSend& d, int16_t result)
{
    d.result = result;
    return DataStep::kDone;
}

// A carrier lost or ESC while the transmit ring is being waited on.
bool carrier_or_escape(DataSend& d)
{
    if (!serial_carrier()) {
        serial_tx_discard();
        show_transfer_status("Carrier Lost");
        d.result = kZmFailed;
        return true;
    }
    if (zm_escape_due()) {
        d.result = send_escaped();
        return true;
    }
    return false;
}

DataStep read_back_channel(DataSend& d)
{
    while (serial_rx_count() != 0) {
        const int16_t c = serial_get_timed(0);
        if (is_xoff(c)) {
            if (zm_wait_byte(kXoffTimeout) == kZmEscape) return finish_with(d, send_escaped());
        } else if (c == ZDLE || c == ZPAD) {
            d.answer = zm_resync(true);
            return DataStep::kAnswer;
        }
    }
    return DataStep::kDataHeader;
}

DataStep send_data_header(DataSend& d)
{
    d.remaining = zm_link.rx_buffer_length;
    set_tx_position(transfer_session.file_position);
    zm_send_bin_header(ZDATA, zm_link.tx_header);
    return DataStep::kSubpacket;
}

// A streamed subpacket is queued only behind an empty ring, the back channel
// read meanwhile: kSubpacket to queue it, kAnswer when the receiver broke in
// (the stream is dropped and ended with an empty ZCRCE), kDone on a failure.
DataStep wait_for_empty_ring(DataSend& d)
{
    for (;;) {
        if (carrier_or_escape(d)) return DataStep::kDone;
        const int16_t c = rx_count != 0 ? serial_get_timed(0) : kSerialNoByte;
        if (is_xoff(c)) {
            if (zm_wait_byte(kXoffTimeout) == kZmEscape) return finish_with(d, send_escaped());
            continue;
        }
        if (c == ZDLE || c == ZPAD) {
            d.answer = zm_resync(true);
            if (d.answer == ZACK) continue;
            serial_tx_discard();
            zm_send_data(transfer_buffer, 0, ZCRCE);
            d.force_wait = true;
            return DataStep::kAnswer;
        }
        if (c >= 0) continue;
        if (serial_tx_count() == 0 && rx_count == 0) return DataStep::kSubpacket;
        plat_idle();
    }
}

DataStep send_subpacket(DataSend& d)
{
    TransferSession& s = transfer_session;
    const int n = fill_send_buffer();
    uint8_t end;
    if (n < s.block_size) end = ZCRCE;
    else if (d.force_wait) end = ZCRCW;
    else if (zm_link.rx_buffer_length == 0) end = ZCRCG;
    else end = (d.remaining -= n) <= 0 ? ZCRCW : ZCRCG;

    if (end != ZCRCW) {
        const DataStep waited = wait_for_empty_ring(d);
        if (waited != DataStep::kSubpacket) return waited;
    }
    zm_send_data(transfer_buffer + s.buffer_pos, n, end);
    if (transmit_failed()) return finish_with(d, kZmFailed);
    s.byte_count = s.file_position;
    s.file_position += static_cast<uint32_t>(n);
    refresh_counters_when_due();
    if (end == ZCRCW) {
        d.answer = zm_resync(false);
        d.force_wait = false;
        return DataStep::kAnswer;
    }
    return n == s.block_size ? DataStep::kSubpacket : DataStep::kEndOfFile;
}

DataStep send_end_of_file(DataSend& d)
{
    TransferSession& s = transfer_session;
    while (serial_tx_busy()) {
        if (carrier_or_escape(d)) return DataStep::kDone;
        plat_idle();
    }
    s.byte_count = s.file_position;
    refresh_transfer_counters();
    show_transfer_status("End of file");
    for (;;) {
        set_tx_position(s.file_position);
        zm_send_bin_header(ZEOF, zm_link.tx_header);
        const int16_t h = zm_resync(false);
        if (h == ZRINIT) return finish_with(d, 0);
        if (h == ZACK) continue;
        if (h == ZSKIP) return finish_with(d, ZSKIP);
        if (h == ZRPOS) {
            d.force_wait = true;
            d.answer = ZRPOS;
            return DataStep::kAnswer;
        }
        return finish_with(d, kZmFailed);
    }
}

// ZACK and ZRPOS go on from file_position; ZRINIT and ZSKIP end the file.
DataStep take_answer(DataSend& d)
{
    if (d.answer == ZRINIT || d.answer == ZSKIP) return finish_with(d, d.answer);
    if (d.answer != ZACK && d.answer != ZRPOS) return finish_with(d, kZmFailed);
    return DataStep::kBackChannel;
}

}  // namespace

int16_t zm_send_file_data()
{
    TransferSession& s = transfer_session;
    s.buffer_file_offset = s.file_position + 1;   // the first fill reads
    s.block_size = s.line_rate == 300 ? 256 : s.line_rate == 1200 ? 512 : 1024;
    last_redraw_cycle = timer_counts.cycle_count;

    DataSend d{false, 0, 0, 0};
    DataStep step = DataStep::kBackChannel;
    for (;;) {
        switch (step) {
        case DataStep::kBackChannel: step = read_back_channel(d); break;
        case DataStep::kDataHeader:  step = send_data_header(d); break;
        case DataStep::kSubpacket:   step = send_subpacket(d); break;
        case DataStep::kEndOfFile:   step = send_end_of_file(d); break;
        case DataStep::kAnswer:      step = take_answer(d); break;
        case DataStep::kDone:        return d.result;
        }
    }
}

int16_t zm_resync(bool any_ack)
{
    TransferSession& s = transfer_session;
    ZmodemLink& z = zm_link;
    for (;;) {
        if (zm_escape_due()) return send_escaped();
        const int16_t h = zm_read_header(header_in);
        if (h == kZmEscape) return send_escaped();
        show_result(h);
        switch (h) {
        case kZmCarrierLost:
        case kZmTimeout:
        case ZABORT:
        case ZFIN:
        case ZCAN:
            return kZmFailed;
        case ZRINIT:
        case ZSKIP:
            return h;
        case ZACK:
            if (any_ack || z.rx_position == s.file_position) return ZACK;
            break;
        case ZRPOS:
            if (!position_in_file(z.rx_position)) return kZmFailed;
            s.file_position = z.rx_position;
            return ZRPOS;
        default:
            zm_send_bin_header(ZNAK, z.tx_header);
            break;
        }
    }
}
