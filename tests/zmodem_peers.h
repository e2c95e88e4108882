// A remote ZMODEM end for simulator tests, written from the published ZMODEM
// protocol apart from the program's own frame code: encoders for headers and
// subpackets, a decoder of what the program sends, and the two remote roles
// (a sender feeding the program's receiver, a receiver taking the program's
// sends), each with hooks to damage, skip or cancel. Callables for sim_peer.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "transfer/block_check.h"

namespace zpeer {

constexpr char ZDLE = 0x18;
enum : uint8_t {
    ZRQINIT = 0, ZRINIT = 1, ZSINIT = 2, ZACK = 3, ZFILE = 4, ZSKIP = 5, ZNAK = 6, ZABORT = 7,
    ZFIN = 8, ZRPOS = 9, ZDATA = 10, ZEOF = 11, ZCRC = 13, ZCOMPL = 15, ZCAN = 16, ZFREECNT = 17, ZCOMMAND = 18,
};
constexpr char ZCRCE = 'h', ZCRCG = 'i', ZCRCQ = 'j', ZCRCW = 'k';

inline std::string pos_bytes(uint32_t p)
{
    return std::string{static_cast<char>(p), static_cast<char>(p >> 8), static_cast<char>(p >> 16),
                       static_cast<char>(p >> 24)};
}
inline uint32_t pos_of(const std::string& b)
{
    return static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8 | static_cast<uint8_t>(b[2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[3])) << 24;
}

inline uint16_t crc16_of(const std::string& s)
{
    uint16_t c = 0;
    for (char b : s) c = crc16_update(c, static_cast<uint8_t>(b));
    return crc16_update(crc16_update(c, 0), 0);
}
inline uint32_t crc32_of(const std::string& s)
{
    uint32_t c = 0xFFFFFFFF;
    for (char b : s) c = crc32_update(c, static_cast<uint8_t>(b));
    return ~c;
}

inline std::string hex_header(uint8_t type, const std::string& data4)
{
    static const char* d = "0123456789abcdef";
    const std::string covered = std::string(1, static_cast<char>(type)) + data4;
    const uint16_t c = crc16_of(covered);
    std::string out = "**\x18" "B";
    for (char b : covered + std::string{static_cast<char>(c >> 8), static_cast<char>(c)}) {
        out += d[static_cast<uint8_t>(b) >> 4];
        out += d[static_cast<uint8_t>(b) & 15];
    }
    out += "\r\x8a";   // as lrzsz ends it, LF with bit 7
    if (type != ZACK && type != ZFIN) out += '\x11';
    return out;
}

// Escapes ZDLE, DLE, XON, XOFF (either bit 7) and, with `all`, every control byte.
inline std::string escaped(const std::string& s, bool all = false)
{
    std::string out;
    for (char ch : s) {
        const auto b = static_cast<uint8_t>(ch);
        const uint8_t low = b & 0x7F;
        if (b == 0x18 || low == 0x10 || low == 0x11 || low == 0x13 || (all && (b & 0x60) == 0)) {
            out += ZDLE;
            out += static_cast<char>(b ^ 0x40);
        } else {
            out += ch;
        }
    }
    return out;
}

inline std::string crc_bytes(const std::string& covered, bool crc32)
{
    if (crc32) return pos_bytes(crc32_of(covered));
    const uint16_t c = crc16_of(covered);
    return std::string{static_cast<char>(c >> 8), static_cast<char>(c)};
}

inline std::string bin_header(uint8_t type, const std::string& data4, bool crc32)
{
    const std::string covered = std::string(1, static_cast<char>(type)) + data4;
    return std::string("*\x18") + (crc32 ? 'C' : 'A') + escaped(covered + crc_bytes(covered, crc32));
}

inline std::string subpacket(const std::string& data, char end, bool crc32, bool all = false)
{
    std::string out = escaped(data, all) + ZDLE + end + escaped(crc_bytes(data + end, crc32), all);
    if (end == ZCRCW) out += '\x11';
    return out;
}

// What the program sends, taken apart: headers (all three kinds) and the
// subpackets after ZFILE, ZDATA, ZSINIT and ZCOMMAND headers.
struct Frame {
    bool is_header;
    char kind;            // 'A', 'B', 'C' for headers
    uint8_t type;
    std::string data4;
    std::string data;     // subpacket data
    char end;             // subpacket frame end
    bool good;            // CRC checked
};

struct Decoder {
    std::string buf;
    bool in_data = false;
    bool data_crc32 = false;
    std::vector<Frame> frames;
    std::string plain;    // bytes outside any frame ("rz\r", "OO", the cancel)

    // Unescapes from `at`; -1 incomplete; frame ends as 0x100 + byte.
    static int next(const std::string& b, size_t& at)
    {
        while (at < b.size()) {
            auto c = static_cast<uint8_t>(b[at]);
            if (c == 0x11 || c == 0x13 || c == 0x91 || c == 0x93) {
                ++at;
                continue;
            }
            if (c != 0x18) {
                ++at;
                return c;
            }
            if (at + 1 >= b.size()) return -1;
            const auto e = static_cast<uint8_t>(b[at + 1]);
            at += 2;
            if (e >= 'h' && e <= 'k') return 0x100 + e;
            if (e == 'l') return 0x7F;
            if (e == 'm') return 0xFF;
            return e ^ 0x40;
        }
        return -1;
    }

    void feed(const std::string& s)
    {
        buf += s;
        for (;;) {
            if (in_data) {
                size_t at = 0;
                std::string d;
                int v;
                while ((v = next(buf, at)) >= 0 && v < 0x100) d += static_cast<char>(v);
                if (v < 0) return;
                const char end = static_cast<char>(v - 0x100);
                std::string crc;
                const size_t n = data_crc32 ? 4 : 2;
                while (crc.size() < n && (v = next(buf, at)) >= 0) crc += static_cast<char>(v);
                if (crc.size() < n) return;
                buf.erase(0, at);
                frames.push_back({false, 0, 0, "", d, end, crc == crc_bytes(d + end, data_crc32)});
                in_data = end == ZCRCG || end == ZCRCQ;
                continue;
            }
            const size_t star = buf.find("*\x18");
            if (star == std::string::npos) {
                // keep a possible start
                const size_t keep = !buf.empty() && buf.back() == '*' ? 1 : 0;
                plain += buf.substr(0, buf.size() - keep);
                buf.erase(0, buf.size() - keep);
                return;
            }
            size_t start = star;
            while (start > 0 && buf[start - 1] == '*') --start;
            plain += buf.substr(0, start);
            buf.erase(0, start);
            const size_t k = buf.find("\x18") + 1;
            if (k >= buf.size()) return;
            const char kind = buf[k];
            Frame f{true, kind, 0, "", "", 0, false};
            size_t at = k + 1;
            std::string raw;
            if (kind == 'B') {
                if (buf.size() < at + 14) return;
                for (int i = 0; i < 7; ++i) raw += static_cast<char>(std::stoi(buf.substr(at + 2 * i, 2), nullptr, 16));
                at += 14;
                while (at < buf.size() && (buf[at] == '\r' || buf[at] == '\n' || buf[at] == '\x8a' || buf[at] == '\x11')) ++at;
                f.good = crc16_of(raw.substr(0, 5)) == static_cast<uint16_t>(static_cast<uint8_t>(raw[5]) << 8 | static_cast<uint8_t>(raw[6]));
            } else {
                const size_t n = kind == 'C' ? 9 : 7;
                int v;
                while (raw.size() < n && (v = next(buf, at)) >= 0) raw += static_cast<char>(v);
                if (raw.size() < n) return;
                f.good = raw.substr(5) == crc_bytes(raw.substr(0, 5), kind == 'C');
            }
            buf.erase(0, at);
            f.type = static_cast<uint8_t>(raw[0]);
            f.data4 = raw.substr(1, 4);
            frames.push_back(f);
            if (kind != 'B' && (f.type == ZFILE || f.type == ZDATA || f.type == ZSINIT || f.type == ZCOMMAND)) {
                in_data = true;
                data_crc32 = kind == 'C';
            }
        }
    }
};

// The remote sender: offers each file with ZFILE, sends data from where the
// program's ZRPOS asks, ZEOF, then ZFIN and "OO". Subpackets of `block`
// bytes end ZCRCG (the last ZCRCE), or as `end_of` says for subpacket n.
struct Sender {
    // zfile_flags: the ZFILE header's data (byte 2 the management option, 4 ZMCLOB).
    struct File { std::string name; std::string fields; std::string data; std::string zfile_flags = std::string(4, '\0'); };
    std::vector<File> files;
    // A ZCRC (the receiver asks for the CRC-32 of the first n bytes): 0 answers
    // it as lrzsz does, 1 offers the file again, 2 says nothing.
    int crc_answer = 0;
    std::vector<uint32_t> crc_asks;
    std::function<void(uint8_t type)> on_header;   // every header the receiver sends, as it is seen
    bool crc32 = true;
    size_t block = 1024;
    std::function<size_t(size_t n)> block_of;   // data bytes of subpacket n, in place of `block`
    std::string attn;                      // sent in a ZSINIT before the first file when set
    bool sinit = false;
    bool escape_all = false;               // ZSINIT asks for escaped controls
    std::function<char(size_t n)> end_of;  // frame end of subpacket n (counted over the run)
    // Damage to subpacket n's bytes on the line (counted over the run).
    std::function<void(size_t n, std::string& bytes)> fault;
    std::string command;                   // a ZCOMMAND instead of any file when set
    bool silent = false;

    Decoder seen;
    size_t at_frame = 0, file = 0, subpackets = 0;
    bool offered = false, finishing = false, done = false, sinit_sent = false, got_oo = false;
    std::vector<uint32_t> rpos;            // every ZRPOS position asked for
    std::vector<uint32_t> acks;            // every ZACK position
    std::vector<std::string> zrinit_flags; // data of every ZRINIT
    int skips = 0, aborts = 0, fins = 0;

    std::string file_frame()
    {
        const File& f = files[file];
        offered = true;
        eof_sent = false;
        return bin_header(ZFILE, f.zfile_flags, crc32) + subpacket(f.name + '\0' + f.fields + '\0', ZCRCW, crc32);
    }

    std::string data_from(uint32_t pos)
    {
        const std::string& d = files[file].data;
        std::string out = bin_header(ZDATA, pos_bytes(pos), crc32);
        size_t p = pos;
        for (;;) {
            const size_t n = std::min(block_of ? block_of(subpackets) : block, d.size() > p ? d.size() - p : 0);
            const bool last = p + n >= d.size();
            char end = last ? ZCRCE : (end_of ? end_of(subpackets) : ZCRCG);
            std::string bytes = subpacket(d.substr(p, n), end, crc32);
            if (fault) fault(subpackets, bytes);
            ++subpackets;
            out += bytes;
            p += n;
            if (last) break;
            if (end == ZCRCW || end == ZCRCE) {   // waits for the answer
                waiting_ack = end == ZCRCW ? static_cast<int64_t>(p) : -1;
                return out;
            }
        }
        eof_sent = true;
        return out + bin_header(ZEOF, pos_bytes(static_cast<uint32_t>(d.size())), crc32);
    }

    std::string queue;                     // bytes not yet on the line
    size_t chunk = 4096;                   // bytes put on the line per service
    bool paced = false;                    // at most one chunk a tick, so time passes
    uint32_t last_emit = 0xFFFFFFFF;
    bool eof_sent = false;
    int64_t waiting_ack = -1;              // the position a ZCRCW waits to have acknowledged

    void finish()
    {
        finishing = true;
        queue += hex_header(ZFIN, std::string(4, '\0'));
    }

    std::string operator()(const std::string& sent)
    {
        if (silent) return "";
        seen.feed(sent);
        for (; at_frame < seen.frames.size() && !done; ++at_frame) {
            const Frame& f = seen.frames[at_frame];
            if (!f.is_header) continue;
            if (on_header) on_header(f.type);
            switch (f.type) {
            case ZRINIT:
                zrinit_flags.push_back(f.data4);
                if (!command.empty()) {
                    if (!offered) {
                        offered = true;
                        queue += bin_header(ZCOMMAND, std::string(4, '\0'), crc32) +
                                 subpacket(command + '\0', ZCRCW, crc32);
                    }
                    break;
                }
                if (sinit && !sinit_sent) {   // the first file follows its ZACK
                    sinit_sent = true;
                    std::string flags(4, '\0');
                    if (escape_all) flags[3] = 0x40;
                    queue += bin_header(ZSINIT, flags, crc32) + subpacket(attn + '\0', ZCRCW, crc32, escape_all);
                    break;
                }
                if (eof_sent) {   // the file before is done
                    eof_sent = false;
                    offered = false;
                    ++file;
                }
                if (file < files.size()) queue += file_frame();
                else if (!finishing) finish();
                break;
            case ZACK:
                acks.push_back(pos_of(f.data4));
                if (sinit_sent && !offered && file < files.size() && command.empty()) {
                    queue += file_frame();
                } else if (waiting_ack == pos_of(f.data4)) {
                    waiting_ack = -1;
                    queue += data_from(pos_of(f.data4));
                }
                break;
            case ZRPOS:
                // A sender stops where it is and starts again where asked.
                rpos.push_back(pos_of(f.data4));
                queue.clear();
                queue += data_from(pos_of(f.data4));
                break;
            case ZCRC: {
                crc_asks.push_back(pos_of(f.data4));
                const std::string& d = files[file].data;
                if (crc_answer == 0)
                    queue += bin_header(ZCRC, pos_bytes(crc32_of(d.substr(0, pos_of(f.data4)))), crc32);
                else if (crc_answer == 1)
                    queue += file_frame();
                break;
            }
            case ZSKIP:
                ++skips;
                queue.clear();
                offered = false;
                eof_sent = false;
                ++file;
                if (file < files.size()) queue += file_frame();
                else finish();
                break;
            case ZABORT:
                ++aborts;
                queue.clear();
                if (!finishing) finish();
                break;
            case ZCOMPL:
                if (!finishing) finish();
                break;
            case ZFIN:
                ++fins;
                queue += "OO";
                got_oo = true;
                done = true;
                break;
            default:
                break;
            }
        }
        if (paced && sim_now() == last_emit) return "";
        last_emit = sim_now();
        const std::string out = queue.substr(0, chunk);
        queue.erase(0, out.size());
        return out;
    }
};

// The remote receiver: answers "rz" / ZRQINIT with ZRINIT (`flags`, buffer
// `buffer_length`), each ZFILE with ZRPOS from `resume_at` (or ZSKIP when
// `skip` says so), acknowledges ZCRCW, collects the data and answers ZEOF
// with ZRINIT, ZFIN with ZFIN.
struct Receiver {
    uint8_t flags = 0x23;
    uint16_t buffer_length = 0;
    uint32_t resume_at = 0;               // the position of the first ZRPOS
    // When set, each offer is first answered by a ZCRC for this many bytes;
    // the sender's answers are kept in crc_answers, then the ZRPOS follows.
    std::optional<uint32_t> crc_ask;
    std::vector<uint32_t> crc_answers;
    std::function<bool(const std::string& header)> skip;
    bool skip_at_eof = false;             // answers ZEOF with ZSKIP, as a receiver that gave the file up
    // Called for every intact data subpacket with its file offset; may return
    // a header to send at once (a ZRPOS in mid-stream).
    std::function<std::string(uint32_t offset, const Frame& f)> on_data;
    bool silent = false;

    Decoder seen;
    size_t at_frame = 0;
    std::vector<std::string> headers;   // ZFILE subpackets
    std::vector<std::string> files;     // data of each file ended by ZEOF
    std::vector<Frame> data_frames;     // every subpacket after a ZDATA
    std::vector<char> data_kinds;       // header kinds of the ZDATA headers
    std::string current;
    uint32_t expected = 0;
    bool in_file = false, after_zdata = false, want_info = false, finished = false, started = false;
    int bad = 0;

    std::string zrinit() const
    {
        std::string d{static_cast<char>(buffer_length), static_cast<char>(buffer_length >> 8), 0,
                      static_cast<char>(flags)};
        return hex_header(ZRINIT, d);
    }

    std::string start_file()
    {
        in_file = true;
        current.clear();
        expected = resume_at;
        return hex_header(ZRPOS, pos_bytes(resume_at));
    }

    std::string operator()(const std::string& sent)
    {
        if (silent) return "";
        seen.feed(sent);
        std::string out;
        if (!started && seen.plain.find("rz\r") != std::string::npos) {
            started = true;
        }
        for (; at_frame < seen.frames.size(); ++at_frame) {
            const Frame& f = seen.frames[at_frame];
            if (!f.is_header) {
                if (want_info) {   // the ZFILE subpacket
                    want_info = false;
                    headers.push_back(f.data);
                    if (skip && skip(f.data)) {
                        out += hex_header(ZSKIP, std::string(4, '\0'));
                        continue;
                    }
                    if (crc_ask) {
                        out += hex_header(ZCRC, pos_bytes(*crc_ask));
                        continue;
                    }
                    out += start_file();
                    continue;
                }
                if (!after_zdata) continue;   // what was cut off by our ZRPOS
                data_frames.push_back(f);
                if (!f.good) {
                    ++bad;
                    out += hex_header(ZRPOS, pos_bytes(expected));
                    after_zdata = false;
                    continue;
                }
                const uint32_t offset = expected;
                current += f.data;
                expected += static_cast<uint32_t>(f.data.size());
                if (on_data) {
                    const std::string extra = on_data(offset, f);
                    if (!extra.empty()) {
                        out += extra;
                        after_zdata = false;
                        continue;
                    }
                }
                if (f.end == ZCRCW) out += hex_header(ZACK, pos_bytes(expected));
                if (f.end == ZCRCW || f.end == ZCRCE) after_zdata = false;
                continue;
            }
            switch (f.type) {
            case ZRQINIT:
                out += zrinit();
                break;
            case ZCRC:
                crc_answers.push_back(pos_of(f.data4));
                out += start_file();
                break;
            case ZFILE:
                after_zdata = false;
                want_info = true;
                break;
            case ZDATA:
                data_kinds.push_back(f.kind);
                if (pos_of(f.data4) != expected) {
                    out += hex_header(ZRPOS, pos_bytes(expected));
                    after_zdata = false;   // its subpackets are dropped
                    break;
                }
                after_zdata = true;
                break;
            case ZEOF:
                if (pos_of(f.data4) == expected && in_file) {
                    files.push_back(current);
                    in_file = false;
                    out += skip_at_eof ? hex_header(ZSKIP, std::string(4, '\0')) : zrinit();
                }
                break;
            case ZFIN:
                finished = true;
                out += hex_header(ZFIN, std::string(4, '\0'));
                break;
            default:
                break;
            }
        }
        return out;
    }
};

// A device that takes at most `per_tick` bytes a tick, so a ring that the
// program fills faster stays full until the next tick. (Bytes taken in one
// tick are reported to the hook at its next call.)
inline void slow_device(std::function<std::string(const std::string&)> peer, int per_tick)
{
    auto tick = std::make_shared<uint32_t>(0xFFFFFFFF);
    auto left = std::make_shared<int>(0);
    sim_peer([=](const std::string& sent) {
        if (sim_now() != *tick) {
            *tick = sim_now();
            *left = per_tick;
        } else {
            *left -= static_cast<int>(sent.size());
        }
        sim_device_take_limit(*left > 0 ? *left : 0);
        return peer ? peer(sent) : std::string();
    });
}

template <typename P>
std::shared_ptr<P> attach(std::shared_ptr<P> p)
{
    sim_peer([p](const std::string& sent) { return (*p)(sent); });
    return p;
}

}  // namespace zpeer
