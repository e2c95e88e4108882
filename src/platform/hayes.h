// The Hayes command interpreter of the built-in modem: AT commands,
// S-registers, result codes, the +++ escape, command and on-line states and
// the carrier they make. It owns no socket, thread or clock: every entry takes
// the time from its caller, and calls go out through a HayesNet, so the host
// puts TCP and telnet behind it and the simulator puts a test's remote there.
//
// Command mode: a line starts with AT (any case), spaces are ignored, S5
// deletes, S3 ends it; A/ repeats the last line at once. Commands: E V Q X Z
// L M &F &C &D Sn=v Sn? H O I D. Results go out as S3 S4 text S3 S4 (V1) or
// as the number and S3 (V0), nothing with Q1; X0-X4 choose which
// call-progress results are told apart, as Hayes defined them:
//   X0 CONNECT only, the rest NO CARRIER      X1 + CONNECT with the line rate
//   X2 X1 + NO DIALTONE (name not found)      X3 X1 + BUSY (refused), NO ANSWER
//   X4 all of them
// Dial: ATD then host, host:port, [v6addr]:port, telnet://host[:port] (the
// default; port 23), raw://host[:port] (plain TCP) or ssh://[user@]host[:port]
// (port 22). A T or P directly after
// the D is the tone or pulse letter and is skipped; after "D " (a space) the
// address is taken as written, so "ATD towel.example" dials towel.example.
// Any byte from the terminal while a call is being made abandons it (NO
// CARRIER), and S7 seconds without an answer end it (NO ANSWER). A network
// side that needs the user during the call (an SSH host key to accept, a
// password) shows its text with hayes_dial_show and takes the typed answer
// through HayesNet::send while hayes_dial_answering is on; S7 waits meanwhile.
// On line: bytes from the terminal go to HayesNet::send; "+++" with S12
// fiftieths of a second of silence before and after returns to command mode
// with the call kept (ATO resumes, ATH hangs up); the far end leaving
// (hayes_lost) or DTR dropping (&D2) hangs up with NO CARRIER. Carrier (DCD)
// is on while a call is up, or always with &C0. Bytes from the far end do not
// pass through here: while hayes_data_mode() holds, the network side hands
// them to the terminal itself.
//
// Limits: the command line holds kHayesLineMax characters (longer: ERROR);
// results wait in a kHayesToDte buffer, and commands stop being taken while
// less than kHayesDteReserve of it is free, so one line's results always fit.
#pragma once
#include <cstdint>

constexpr int kHayesLineMax = 128;
constexpr int kHayesToDte = 4096;
constexpr int kHayesDteReserve = 1024;
constexpr int kHayesSRegs = 13;

// How a call reaches its host. A new scheme is one more value here and one
// more row in the interpreter's prefix table.
enum class HayesScheme : uint8_t { kTelnet, kRaw, kSsh };

struct HayesAddress {
    HayesScheme scheme;
    uint16_t port;                       // 1-65535
    char host[kHayesLineMax + 1];        // name or address, brackets of a v6 address removed
    char user[kHayesLineMax + 1];        // ssh:// only: the name before '@'; empty when none was given
};

// What a dial came to. kPending: still under way; the network side tells
// the end later through hayes_dial_result (or S7 runs out first).
enum class HayesDial : uint8_t { kPending, kConnected, kBusy, kNoAnswer, kNoDialtone, kNoCarrier };

enum class HayesCall : uint8_t { kIdle, kDialing, kOnline, kOnlineCommand };

// The network side. The interpreter calls dial only while no call is up,
// send only on line, and hang_up whenever a call or a dial ends, however it
// ended (so hang_up must be harmless when nothing is left to end).
class HayesNet {
public:
    virtual HayesDial dial(const HayesAddress& to) = 0;
    virtual void hang_up() = 0;
    virtual int  send(const uint8_t* bytes, int n) = 0;   // bytes taken, 0..n (what fits);
                                                          // on line, or while answering
    virtual void send_break() = 0;                        // a break toward the far end
protected:
    ~HayesNet() = default;
};

enum class HayesEdit : uint8_t { kWaitA, kWaitT, kInLine };

struct HayesModem {
    HayesNet* net;
    uint64_t now;                        // the time of the latest entry, in ms
    // settings
    bool echo, verbose, quiet, dtr;
    uint8_t xlevel, amp_c, amp_d;
    uint8_t s[kHayesSRegs];
    unsigned bps;
    // command line; gap[i]: a space came before line[i]
    HayesEdit edit;
    bool space_seen, overflow;
    int line_len;
    char line[kHayesLineMax + 1];
    bool gap[kHayesLineMax + 1];
    char last[kHayesLineMax + 1];
    bool last_gap[kHayesLineMax + 1];
    // call and escape
    HayesCall call;
    uint64_t dial_deadline;
    bool answering;                      // dialing, and the far end waits for the user's answer
    uint8_t plus_count;
    uint64_t last_tx;                    // when the terminal last sent on line
    uint64_t escape_at;                  // the guard time after "+++" ends here
    // results toward the terminal
    int dte_len;
    uint8_t dte[kHayesToDte];
};

void hayes_init(HayesModem* m, HayesNet* net, uint64_t now);   // factory settings, no call

// Bytes from the terminal: commands, or on-line data. Returns the bytes taken.
int  hayes_from_dte(HayesModem* m, const uint8_t* bytes, int n, uint64_t now);
// Results and echo for the terminal: moves up to max bytes into buf.
int  hayes_to_dte(HayesModem* m, uint8_t* buf, int max);
int  hayes_pending(const HayesModem* m);                       // bytes hayes_to_dte has
bool hayes_takes_commands(const HayesModem* m);               // room for a command line's results

// Timers: the escape's closing guard time and S7. Call at the time
// hayes_next_deadline names, or at any time.
void hayes_poll(HayesModem* m, uint64_t now);
int64_t hayes_next_deadline(const HayesModem* m, uint64_t now); // ms from now; -1 none

// From the network side: a pending dial ended (ignored once the call was
// abandoned), or the far end left.
void hayes_dial_result(HayesModem* m, HayesDial result, uint64_t now);
void hayes_lost(HayesModem* m, uint64_t now);
// While dialing: text for the terminal from the call itself (a question, a
// reason for failing). Returns the bytes taken; room is kept for one result.
int  hayes_dial_show(HayesModem* m, const uint8_t* text, int n);
// While dialing: on, the terminal's bytes go to HayesNet::send as an answer
// and S7 stops; off, S7 starts again in full.
void hayes_dial_answering(HayesModem* m, bool on, uint64_t now);

// From the serial port's side.
void hayes_set_dtr(HayesModem* m, bool on, uint64_t now);
void hayes_set_rate(HayesModem* m, unsigned bps);             // reported by CONNECT
void hayes_break(HayesModem* m);

bool hayes_carrier(const HayesModem* m);
HayesCall hayes_call(const HayesModem* m);
bool hayes_data_mode(const HayesModem* m);                    // on line: data passes

// The address part of a dial command, as ATD reads it after its modifier.
// False for an empty host or a port that is not 1-65535.
bool hayes_parse_address(const char* text, HayesAddress* to);
