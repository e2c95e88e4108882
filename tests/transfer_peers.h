// Remote ends of the XMODEM family for simulator tests: a receiver that takes
// what the program sends and a sender that feeds the program, both following
// the published XMODEM and YMODEM protocols, with hooks to answer wrongly,
// damage blocks or fall silent. Each is a callable for sim_peer.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "transfer/block_check.h"

namespace peers {

constexpr char SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;

inline std::string block_bytes(uint8_t number, const std::string& data, bool crc)
{
    std::string b;
    b += data.size() == 128 ? SOH : STX;
    b += static_cast<char>(number);
    b += static_cast<char>(255 - number);
    b += data;
    uint8_t sum = 0;
    uint16_t c = 0;
    for (char d : data) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(d));
        c = crc16_update(c, static_cast<uint8_t>(d));
    }
    if (crc) {
        c = crc16_update(crc16_update(c, 0), 0);
        b += static_cast<char>(c >> 8);
        b += static_cast<char>(c & 0xFF);
    } else {
        b += static_cast<char>(sum);
    }
    return b;
}

// A YMODEM block 0 header: name NUL then the fields text, zero-filled to 128.
inline std::string block_zero(const std::string& name, const std::string& fields)
{
    std::string h = name;
    h += '\0';
    h += fields;
    h.resize(h.size() <= 128 ? 128 : 1024, '\0');
    return h;
}

struct Block {
    char header;      // SOH or STX
    uint8_t number;
    std::string data;
};

// The remote receiver. It asks with 'C' (or NAK) every `request_every` ticks
// until a block comes, checks each block and answers ACK, or what `answer`
// says for the n-th intact block (0-based, duplicates counted).
struct Receiver {
    bool ask_crc = true;
    bool batch = false;                 // YMODEM: block 0 before every file
    uint32_t request_every = 40;
    int nak_eots = 0;                   // the first EOTs of each file answered with NAK
    bool silent = false;                // never asks to start
    std::function<std::string(int n, const Block& b)> answer;

    std::vector<Block> blocks;          // every intact block, in order
    std::vector<std::string> headers;   // block 0 data of each file (batch)
    std::vector<std::string> files;     // data of each completed file (padding included)
    int bad_blocks = 0, eots = 0, cans = 0;
    bool finished = false;

    std::string pending, current;
    bool awaiting_start = true;
    bool asked = false;
    uint32_t last_request = 0;
    uint8_t expected = 1;
    int file_eots = 0;
    bool want_header = true;

    std::string operator()(const std::string& sent)
    {
        pending += sent;
        std::string out;
        while (!pending.empty()) {
            const char c = pending[0];
            if (c == SOH || c == STX) {
                const size_t n = c == SOH ? 128 : 1024;
                const size_t need = 3 + n + (ask_crc ? 2 : 1);
                if (pending.size() < need) break;
                const std::string raw = pending.substr(0, need);
                pending.erase(0, need);
                awaiting_start = false;
                const auto number = static_cast<uint8_t>(raw[1]);
                const std::string data = raw.substr(3, n);
                if (raw != block_bytes(number, data, ask_crc)) {
                    ++bad_blocks;
                    out += NAK;
                    continue;
                }
                blocks.push_back({c, number, data});
                std::string a = answer ? answer(static_cast<int>(blocks.size()) - 1, blocks.back()) : std::string(1, ACK);
                if (a == std::string(1, ACK)) {
                    if (batch && want_header && number == 0) {
                        if (data[0] == 0) {
                            finished = true;
                        } else {
                            headers.push_back(data);
                            want_header = false;
                            awaiting_start = true;   // ask for the data phase
                            asked = false;
                        }
                    } else if (number == expected) {
                        current += data;
                        ++expected;
                    }
                }
                out += a;
            } else if (c == EOT) {
                pending.erase(0, 1);
                ++eots;
                if (++file_eots <= nak_eots) {
                    out += NAK;
                    continue;
                }
                out += ACK;
                files.push_back(current);
                current.clear();
                expected = 1;
                file_eots = 0;
                if (batch) {
                    want_header = true;
                    awaiting_start = true;
                    asked = false;
                } else {
                    finished = true;
                }
            } else {
                if (c == CAN) ++cans;
                pending.erase(0, 1);
            }
        }
        if (awaiting_start && !finished && !silent &&
            (!asked || sim_now() - last_request >= request_every)) {
            out += ask_crc ? 'C' : NAK;
            asked = true;
            last_request = sim_now();
        }
        return out;
    }
};

// The remote sender: one file (XMODEM) or a batch (YMODEM). A start request
// ('C' or NAK; 'C' ignored when `answer_crc` is false) begins each file's
// block 0 and its data; ACK moves on, NAK sends again, and after
// `resend_after` ticks without an answer the step goes again.
struct Sender {
    struct File { std::string header; std::string data; };
    std::vector<File> files;
    bool batch = false;
    int block_size = 128;
    bool answer_crc = true;
    uint32_t resend_after = 200;
    // Changes the bytes of step `step` on its `attempt`-th sending (from 0).
    std::function<void(int step, int attempt, std::string& bytes)> fault;
    std::set<int> repeat_after_ack;     // steps sent once more although ACKed (a lost ACK)
    int silent_from = -1;               // from this step on nothing is sent

    struct Step { bool needs_start; int kind; uint8_t number; std::string data; };  // kind 0 block, 1 EOT
    std::vector<Step> steps;
    size_t at = 0;
    int attempt = 0;
    bool started = false, waiting = false, done = false;
    bool crc = true;
    uint32_t sent_at = 0;
    std::vector<int> step_sendings;
    std::string seen;                   // every byte the program sent

    void build()
    {
        steps.clear();
        for (const File& f : files) {
            if (batch) steps.push_back({true, 0, 0, f.header});
            std::string data = f.data;
            const size_t n = static_cast<size_t>(block_size);
            if (data.size() % n != 0 || data.empty()) data.resize((data.size() / n + 1) * n, 0x1A);
            for (size_t off = 0, k = 1; off < data.size(); off += n, ++k)
                steps.push_back({off == 0, 0, static_cast<uint8_t>(k), data.substr(off, n)});
            steps.push_back({false, 1, 0, ""});
        }
        if (batch) steps.push_back({true, 0, 0, std::string(128, '\0')});
        step_sendings.assign(steps.size(), 0);
    }

    std::string send_step()
    {
        if (silent_from >= 0 && static_cast<int>(at) >= silent_from) return "";
        const Step& s = steps[at];
        std::string b = s.kind == 1 ? std::string(1, EOT) : block_bytes(s.number, s.data, crc);
        if (fault) fault(static_cast<int>(at), attempt, b);
        ++attempt;
        ++step_sendings[at];
        waiting = true;
        sent_at = sim_now();
        return b;
    }

    std::string operator()(const std::string& sent)
    {
        if (steps.empty()) build();
        seen += sent;
        std::string out;
        for (char c : sent) {
            if (done) break;
            const Step& s = steps[at];
            if (!waiting) {
                if (s.needs_start && ((c == 'C' && answer_crc) || c == NAK)) {
                    crc = c == 'C';
                    out += send_step();
                }
                continue;
            }
            if (c == ACK) {
                if (repeat_after_ack.erase(static_cast<int>(at)) != 0) {
                    out += send_step();
                    continue;
                }
                waiting = false;
                attempt = 0;
                if (++at == steps.size()) {
                    done = true;
                    break;
                }
                if (!steps[at].needs_start) out += send_step();
            } else if (c == NAK || (c == 'C' && answer_crc && s.needs_start)) {
                out += send_step();   // a start request again: the block did not arrive whole
            }
        }
        if (!done && waiting && sim_now() - sent_at >= resend_after) out += send_step();
        return out;
    }
};

// sim_peer takes a copy; tests keep the peer's state through a shared pointer.
template <typename P>
std::shared_ptr<P> attach(std::shared_ptr<P> p)
{
    sim_peer([p](const std::string& sent) { return (*p)(sent); });
    return p;
}

}  // namespace peers
