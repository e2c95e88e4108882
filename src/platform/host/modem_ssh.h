// The SSH side of the built-in modem's ssh:// calls (libssh). The modem makes
// the TCP connection as for any call and hands the socket over; a thread of
// the call's own then runs the key exchange, the host key check against
// ~/.ssh/known_hosts (~ is $HOME), authentication, and a pty (the type the modem names,
// 80 x 24) with a shell. It talks to the modem through a socket pair, so the
// modem sees the call as one descriptor it never blocks on:
//
// - while the call is being set up, records: a type byte, a 16-bit length
//   (low byte first) and that many bytes. kSshShow: text for the terminal;
//   kSshAsk / kSshAnswered: the thread waits for a typed line (the modem
//   passes the terminal's bytes through unchanged) / has it; kSshUp: on
//   line; kSshFailed: the reason, one line; the pair closes after it.
// - after kSshUp: the channel's bytes both ways, untouched. The pair closing
//   from the thread's side is the far end leaving; from the modem's side a
//   hang-up.
//
// Host keys: known connects; unknown shows the key type and its SHA256
// fingerprint and asks yes/no, yes adds it to known_hosts; changed (or only
// a key of another type known) is refused, and so is a key an @revoked line
// of known_hosts names, whatever other lines say. Authentication as OpenSSH orders
// it: "none", the agent ($SSH_AUTH_SOCK) and the keys in ~/.ssh, then
// keyboard-interactive and password (three tries each) with prompts on the
// terminal and answers typed without echo. Answers are wiped from memory as
// soon as they are handed to libssh and are never written anywhere else.
#pragma once
#include <cstdint>
#include <memory>

enum SshRecord : uint8_t { kSshShow = 1, kSshAsk = 2, kSshAnswered = 3, kSshUp = 4, kSshFailed = 5 };
constexpr int kSshRecordHeader = 3;
constexpr int kSshRecordMax = 1024;        // payload bytes of one record at most

// The modem and the call's thread each hold a share of the call; whichever
// lets go last frees it, so an abandoned call outlives the modem's interest.
struct SshCall;

// Starts the call's thread on a connected TCP socket (which it takes over).
// host and port name the host in known_hosts; user empty: $USER. Returns the
// modem's end of the pair (non-blocking) in *modem_fd, or nothing when no
// thread could start (the socket is then closed). A set-up step that fails
// once the thread runs ends the call with its kSshFailed line.
// terminal_type: what the pty is asked for (TERM on the far side).
std::shared_ptr<SshCall> ssh_call_start(int tcp_fd, const char* host, uint16_t port, const char* user,
                                        const char* terminal_type, int* modem_fd);

// The reason line for S7 running out before the call is up, by how far the
// set-up came ("SSH: the host did not finish the key exchange within S7
// seconds", ...): a server that sends its banner and then nothing ends with
// the line every other failure gets, not with a bare NO CARRIER.
const char* ssh_call_stalled(const SshCall* call);

// A break toward the far end (RFC 4335's "break" request, 250 ms), sent by
// the call's thread after the bytes the modem handed it before; nothing
// before the call is up.
void ssh_call_break(SshCall* call);

// The modem lets go of the call (hang-up, abandon): the TCP socket is shut
// down so that whatever the thread waits for ends now, and the modem's share
// is dropped (call is empty after). The modem closes its end of the pair itself.
void ssh_call_release(std::shared_ptr<SshCall>& call);
