// The client side of a telnet connection (RFC 854 protocol, RFC 855 options,
// RFC 1143 "Q method" negotiation), as the built-in modem speaks it.
//
// How it works: telnet_receive() takes bytes from the socket and splits them
// into data for the terminal and replies for the socket; telnet_encode() turns
// terminal bytes into socket bytes. Both work on the caller's buffers and keep
// all their state in one TelnetState, so nothing allocates and every limit is
// fixed:
//   - a subnegotiation longer than kTelnetSbMax is read to its IAC SE and
//     dropped, never stored past the buffer;
//   - each received byte yields at most one data byte, and every three bytes at
//     most kTelnetReplyPerByte * 3 reply bytes plus kTelnetReplySlack, so a
//     caller that leaves that much room never loses a reply.
// Options agreed: BINARY both ways, SGA both ways, the server's ECHO, our
// TTYPE (the emulation's terminal type) and NAWS (80 x 24). Everything else is refused. The Q method
// answers each request once, so a negotiation storm cannot make it loop.
#pragma once
#include <cstdint>

constexpr uint8_t kTelIac = 255, kTelDont = 254, kTelDo = 253, kTelWont = 252, kTelWill = 251;
constexpr uint8_t kTelSb = 250, kTelGa = 249, kTelBrk = 243, kTelNop = 241, kTelSe = 240;
constexpr uint8_t kTelOptBinary = 0, kTelOptEcho = 1, kTelOptSga = 3, kTelOptTtype = 24,
                  kTelOptNaws = 31;

constexpr int kTelnetSbMax = 64;        // longest subnegotiation kept (TTYPE SEND needs 1)
constexpr int kTelnetReplyPerByte = 3;  // worst case: a 3-byte request, a 3-byte refusal...
constexpr int kTelnetReplySlack = 16;   // ...plus the NAWS report or TTYPE IS that it may set off
constexpr int kTelnetStartMax = 12;     // bytes telnet_start() may write
constexpr int kTelnetTypeMax = 10;      // TTYPE IS with it stays within kTelnetReplySlack

// RFC 1143 option state: NO, YES, WANTNO, WANTYES, with the one-bit queue.
enum : uint8_t { kQNo = 0, kQYes = 1, kQWantNo = 2, kQWantYes = 3, kQOpposite = 0x80 };

enum : uint8_t {
    kTelData = 0, kTelCr, kTelIacSeen, kTelWillSeen, kTelWontSeen, kTelDoSeen, kTelDontSeen,
    kTelSbOption, kTelSbData, kTelSbIac
};

struct TelnetState {
    uint8_t us[256];        // options on our side (we WILL)
    uint8_t him[256];       // options on the server's side (he WILL)
    uint8_t state;          // receive parser state (kTelData ...)
    uint8_t sb_option;
    bool    sb_overflow;    // the subnegotiation outgrew sb_buf: dropped at IAC SE
    uint16_t sb_len;
    uint8_t sb_buf[kTelnetSbMax];
    char    terminal_type[kTelnetTypeMax + 1];  // the TTYPE IS answer
};

void telnet_init(TelnetState* t);             // the terminal type "ansi.sys" until set
// The type the next TTYPE IS answers with: upper case, as RFC 1091 writes
// types; one longer than kTelnetTypeMax is refused (false), the old one kept.
bool telnet_set_terminal_type(TelnetState* t, const char* type);
// Our opening requests (DO BINARY, WILL BINARY, DO SGA); returns bytes written.
int  telnet_start(TelnetState* t, uint8_t* reply);
// Decodes n socket bytes: data (at most n bytes) into data, replies appended to
// reply at *reply_len. The caller leaves reply room for
// n * kTelnetReplyPerByte + kTelnetReplySlack bytes. Returns the data length.
int  telnet_receive(TelnetState* t, const uint8_t* in, int n, uint8_t* data,
                    uint8_t* reply, int* reply_len);
// Encodes terminal bytes for the socket: IAC doubled; while our BINARY is off a
// CR goes as CR LF when LF follows in the same buffer, else as CR NUL. Takes as
// many bytes as fit in out_cap (each needs at most 2); *taken says how many.
int  telnet_encode(const TelnetState* t, const uint8_t* in, int n, uint8_t* out, int out_cap,
                   int* taken);
bool telnet_binary_in(const TelnetState* t);   // the server sends 8-bit data
bool telnet_binary_out(const TelnetState* t);  // we send 8-bit data
