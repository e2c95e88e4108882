// The simulated platform: virtual time, the scripted line, keys, speaker and
// the DOS services that are not file services (those are dosfs.cpp's).
#include "sim/sim.h"
#include "sim/sim_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Timed { uint32_t tick; std::string bytes; };
struct MsrEvent { uint32_t tick; bool carrier_only; bool present; uint8_t value; };
struct TimedKey { uint32_t tick; uint16_t word; };
struct Hook {
    int id;
    std::shared_ptr<SimHook> fn;            // shared: a hook may add or remove hooks while it runs
    std::string unseen;                     // sent since its last call
    bool removed;
};
struct Edit { SimEdit kind; uint8_t mask; };

constexpr uint32_t kDefaultLimit = 1000000;
constexpr uint8_t kInitialMsr = 0xB0;       // DCD, DSR, CTS

struct Sim {
    uint32_t now = 0;
    uint32_t ticks_run = 0;                 // ticks the tick handler has seen
    uint32_t limit = kDefaultLimit;
    PlatHandler tick_handler = nullptr;
    PlatHandler serial_handler = nullptr;
    PlatHandler quit_handler = nullptr;
    PlatTickDue tick_due = nullptr;         // kept; virtual time moves a tick at a time anyway
    bool quit_pending = false;
    bool in_service = false;

    // line in: scheduled, then "in the device" for one service
    std::deque<Timed> line_in;              // sorted by tick, stable
    std::string arrived;
    size_t arrived_pos = 0;
    bool hold = false;
    uint32_t lost = 0;
    std::string wire_in;                    // due and filtered, not yet through the rate
    // line out
    std::string sent;
    int take_limit = -1;
    int taken_this_service = 0;
    // hooks: the peer (id 0, always first) and observers, in the order added
    std::vector<Hook> hooks;
    int next_hook_id = 1;
    bool in_hooks = false;
    // line rate: credit in units of 1/1193182 byte-bits; a tick adds bps * 65536,
    // a character costs bits_per_char * 1193182, so no rounding ever accumulates
    uint32_t rate_bps = 0;                  // 0: no limit
    unsigned refuse_above = 0;
    int flow = 0;                           // as plat_com_set_flow last gave it              // plat_com_set_line refuses faster rates (0: none)
    uint32_t rate_bits = 10;
    bool rate_follows = false;
    uint64_t credit[2] = {0, 0};
    // line filter, each direction
    uint64_t offset[2] = {0, 0};
    std::map<uint64_t, Edit> edits[2];
    SimFilter filter[2];
    // port
    int port = -1;
    bool dtr = false;
    bool brk = false;
    std::vector<std::pair<uint32_t, bool>> dtr_log, break_log;
    SimLine line{0, 0, 0, 0};
    bool want_read = false, want_write = false;
    // modem status
    uint8_t msr_lines = kInitialMsr;
    std::deque<MsrEvent> msr_events;        // sorted by tick, stable
    std::deque<uint8_t> msr_irqs;           // reported, not yet taken
    // keys
    std::deque<TimedKey> keys;              // sorted by tick, stable
    // speaker
    std::vector<SimTone> tones;
    // sub-tick pauses: noted, virtual time unmoved
    std::vector<SimPause> pauses;
    bool com_direct = false;                // plat_com_direct
    int com_kind = kComModem;               // plat_com_kind, every port
    std::string terminal_type, ssh_terminal_type;
    bool pacing = false;                    // plat_com_set_pacing, as the device was told
    // DOS
    int dos_version = 5;
    std::vector<std::string> environment;
    std::vector<std::string> run_settings;
    int run_port = -1;
    uint32_t run_bps = 0;
    std::string line_log_path;              // plat_line_log's last request
    bool line_log_timestamps = false;
    bool line_log_opens = true;
    std::string program_file = "C:\\PALVERO\\PALVERO.EXE";
    std::function<int(const std::string&, const std::string&)> runner;
};

Sim S;

// Temp directories this process made; the last one goes at exit.
std::string g_dir;
struct DirCleanup {
    ~DirCleanup() {
        if (g_dir.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    }
} g_dir_cleanup;

template <typename Q, typename T>
void insert_by_tick(Q& q, T item) {
    auto at = std::upper_bound(q.begin(), q.end(), item.tick,
                               [](uint32_t t, const T& e) { return t < e.tick; });
    q.insert(at, std::move(item));
}

bool anything_to_come() {
    if (!S.line_in.empty() && S.line_in.back().tick > S.now) return true;
    if (!S.msr_events.empty() && S.msr_events.back().tick > S.now) return true;
    if (!S.keys.empty() && S.keys.back().tick > S.now) return true;
    if (!S.wire_in.empty() && S.port >= 0) return true;   // still coming through the rate
    return false;
}

void deliver_modem_status() {
    while (!S.msr_events.empty() && S.msr_events.front().tick <= S.now) {
        MsrEvent e = S.msr_events.front();
        S.msr_events.pop_front();
        uint8_t value;
        if (e.carrier_only) {
            S.msr_lines = static_cast<uint8_t>((S.msr_lines & 0x70) | (e.present ? 0x80 : 0x00));
            value = static_cast<uint8_t>(S.msr_lines | 0x08);
        } else {
            S.msr_lines = static_cast<uint8_t>(e.value & 0xF0);
            value = e.value;
        }
        if (S.port >= 0) S.msr_irqs.push_back(value);
    }
}

constexpr uint64_t kClockHz = 1193182, kTickDivisor = 65536;

// The rate and framing as the program set them, when the line follows them.
void follow_line_settings() {
    if (!S.rate_follows) return;
    S.rate_bps = S.line.bps;
    S.rate_bits = 1u + unsigned(S.line.data_bits) + (S.line.parity != 'N' ? 1u : 0u) + unsigned(S.line.stop_bits);
}

bool rate_on() { return S.rate_bps > 0 && S.rate_bits > 0; }
uint64_t char_cost() { return uint64_t(S.rate_bits) * kClockHz; }

// One tick of line time for both directions. Credit left unused while the line
// is idle is capped below one tick and one character, as an idle line does not
// store up time; a busy line never reaches the cap, so no fraction is lost.
void add_line_time() {
    if (!rate_on()) return;
    const uint64_t per_tick = uint64_t(S.rate_bps) * kTickDivisor;
    const uint64_t cap = per_tick + char_cost() - 1;
    for (uint64_t& c : S.credit) c = std::min(c + per_tick, cap);
}

// How many of `want` bytes the line carries now in that direction; spends their time.
size_t line_take(int dir, size_t want) {
    if (!rate_on()) return want;
    const size_t n = std::min<size_t>(want, size_t(S.credit[dir] / char_cost()));
    S.credit[dir] -= uint64_t(n) * char_cost();
    return n;
}

// The line filter: every byte entering the line in a direction, by its offset.
void filtered_append(int dir, const std::string& bytes, std::string* out) {
    for (char c : bytes) {
        const uint64_t at = S.offset[dir]++;
        if (S.filter[dir]) {
            *out += S.filter[dir](at, static_cast<uint8_t>(c));
            continue;
        }
        auto e = S.edits[dir].find(at);
        if (e == S.edits[dir].end()) {
            out->push_back(c);
            continue;
        }
        switch (e->second.kind) {
        case SimEdit::drop: break;
        case SimEdit::duplicate: out->append(2, c); break;
        case SimEdit::corrupt: out->push_back(static_cast<char>(c ^ e->second.mask)); break;
        }
    }
}

void deliver_line() {
    if (S.port < 0) return;                 // held until a port opens
    while (!S.line_in.empty() && S.line_in.front().tick <= S.now) {
        filtered_append(SimIn, S.line_in.front().bytes, &S.wire_in);
        S.line_in.pop_front();
    }
}

void call_hooks() {
    if (S.hooks.empty()) return;
    {
        struct Guard { ~Guard() { S.in_hooks = false; } } guard;
        S.in_hooks = true;
        // By index: a hook may add hooks (called from this pass on) while it runs.
        for (size_t i = 0; i < S.hooks.size(); ++i) {
            if (S.hooks[i].removed) continue;
            std::shared_ptr<SimHook> fn = S.hooks[i].fn;
            std::string seen;
            seen.swap(S.hooks[i].unseen);
            std::string answer = (*fn)(seen);
            if (answer.empty()) continue;
            if (S.port >= 0) filtered_append(SimIn, answer, &S.wire_in);
            else insert_by_tick(S.line_in, Timed{S.now, std::move(answer)});
        }
    }
    std::erase_if(S.hooks, [](const Hook& h) { return h.removed; });
}

// Bytes on the line reach the device as fast as the rate lets them.
void receive_from_wire() {
    if (S.port < 0 || S.wire_in.empty()) return;
    const size_t n = line_take(SimIn, S.wire_in.size());
    S.arrived.append(S.wire_in, 0, n);
    S.wire_in.erase(0, n);
}

void end_of_service_overrun() {
    size_t unread = S.arrived.size() - S.arrived_pos;
    if (S.hold) {
        S.arrived.erase(0, S.arrived_pos);
    } else {
        S.lost += static_cast<uint32_t>(unread);
        S.arrived.clear();
    }
    S.arrived_pos = 0;
}

} // namespace

// ---- time and service points ----------------------------------------------
void plat_set_tick_handler(PlatHandler handler) { S.tick_handler = handler; }
void plat_set_serial_handler(PlatHandler handler) { S.serial_handler = handler; }
void plat_set_quit_handler(PlatHandler handler) { S.quit_handler = handler; }
void plat_set_tick_due(PlatTickDue due) { S.tick_due = due; }

void plat_service() {
    if (S.in_service) return;
    {
        // A peer hook may throw (a test giving up); the next service must still run.
        struct Guard { ~Guard() { S.in_service = false; } } guard;
        S.in_service = true;
        while (S.ticks_run < S.now) {
            ++S.ticks_run;
            add_line_time();
            if (S.tick_handler) S.tick_handler();
        }
        S.taken_this_service = 0;
        deliver_modem_status();
        deliver_line();
        call_hooks();
        receive_from_wire();
        if (S.serial_handler) S.serial_handler();
        end_of_service_overrun();
    }
    if (S.quit_pending && S.quit_handler) {
        S.quit_pending = false;
        S.quit_handler();
    }
}

void plat_idle() {
    if (S.now >= S.limit && !anything_to_come()) throw SimStop{S.now};
    ++S.now;
    plat_service();
}

[[noreturn]] void plat_exit(int status) { throw SimExit{status}; }

// ---- serial device ----------------------------------------------------------
void plat_com_open(int port) {
    S.port = port;
    S.pacing = false;
    S.msr_irqs.clear();
}

void plat_com_close() {
    plat_com_set_dtr(false);
    S.port = -1;
    S.msr_irqs.clear();
}

bool plat_com_set_line(unsigned bps, int data_bits, char parity, int stop_bits) {
    if (S.refuse_above != 0 && bps > S.refuse_above) return false;
    S.line = SimLine{bps, data_bits, parity, stop_bits};
    follow_line_settings();
    return true;
}

void sim_refuse_rates_above(unsigned bps) { S.refuse_above = bps; }

int plat_com_unsent() { return 0; }

void plat_com_set_flow(int flow) { S.flow = flow; }
int sim_flow() { return S.flow; }   // what the device takes is on the line

int plat_com_read(uint8_t* buf, int max) {
    size_t have = S.arrived.size() - S.arrived_pos;
    size_t n = std::min<size_t>(have, max > 0 ? static_cast<size_t>(max) : 0);
    std::copy_n(S.arrived.data() + S.arrived_pos, n, buf);
    S.arrived_pos += n;
    return static_cast<int>(n);
}

int plat_com_write(const uint8_t* buf, int n) {
    if (S.port < 0 || n <= 0) return 0;
    int take = n;
    if (S.take_limit >= 0) take = std::min(n, std::max(0, S.take_limit - S.taken_this_service));
    take = static_cast<int>(line_take(SimOut, static_cast<size_t>(take)));
    S.taken_this_service += take;
    const std::string bytes(reinterpret_cast<const char*>(buf), static_cast<size_t>(take));
    S.sent += bytes;
    std::string reached;
    filtered_append(SimOut, bytes, &reached);
    for (Hook& h : S.hooks)
        if (!h.removed) h.unseen += reached;
    return take;
}

int plat_com_pending() { return static_cast<int>(S.arrived.size() - S.arrived_pos); }

bool plat_com_direct() { return S.com_direct; }
void sim_set_com_direct(bool direct) { S.com_direct = direct; }

int plat_com_kind(int) { return S.com_kind; }
void sim_set_com_kind(int kind) { S.com_kind = kind; }

void plat_com_set_terminal_type(const char* line, const char* ssh_call) {
    S.terminal_type = line ? line : "";
    S.ssh_terminal_type = ssh_call ? ssh_call : "";
}
std::string sim_terminal_type() { return S.terminal_type; }
std::string sim_ssh_terminal_type() { return S.ssh_terminal_type; }
void plat_com_set_pacing(bool on) { S.pacing = on; }
bool sim_com_pacing() { return S.pacing; }

void plat_com_set_dtr(bool on) {
    if (on == S.dtr) return;
    S.dtr = on;
    S.dtr_log.emplace_back(S.now, on);
}

void plat_com_set_break(bool on) {
    if (on == S.brk) return;
    S.brk = on;
    S.break_log.emplace_back(S.now, on);
}

bool plat_com_msr(uint8_t* msr) {
    if (S.msr_irqs.empty()) return false;
    *msr = S.msr_irqs.front();
    S.msr_irqs.pop_front();
    return true;
}

uint8_t plat_com_msr_now() {
    S.msr_irqs.clear();                     // reading the register clears the deltas
    return S.msr_lines;
}

// The idle wait here moves one tick and services, so a waiter always looks at
// the ring again at the next tick: bytes that came in outside the wait need
// no wake-up of their own.
void plat_com_arrived() {}

void plat_com_interest(bool want_read, bool want_write) {
    S.want_read = want_read;
    S.want_write = want_write;
}

// ---- keyboard ---------------------------------------------------------------
uint16_t plat_key_poll() {
    if (S.keys.empty() || S.keys.front().tick > S.now) return 0;
    uint16_t word = S.keys.front().word;
    S.keys.pop_front();
    return word;
}

// ---- speaker ------------------------------------------------------------------
void plat_speaker(uint16_t divisor, bool on) { S.tones.push_back(SimTone{S.now, divisor, on}); }

void plat_pause_us(uint32_t microseconds) { S.pauses.push_back(SimPause{S.now, S.sent.size(), microseconds}); }

// ---- DOS ------------------------------------------------------------------------
int plat_dos_version() { return S.dos_version; }

const char* plat_environment(int index) {
    if (index < 0 || static_cast<size_t>(index) >= S.environment.size()) return nullptr;
    return S.environment[static_cast<size_t>(index)].c_str();
}

const char* plat_program_file() { return S.program_file.c_str(); }

const char* plat_run_setting(int index) {
    if (index < 0 || static_cast<size_t>(index) >= S.run_settings.size()) return nullptr;
    return S.run_settings[static_cast<size_t>(index)].c_str();
}

int plat_run_port() { return S.run_port; }
uint32_t plat_run_bps() { return S.run_bps; }

bool plat_line_log(const char* path, bool timestamps) {
    S.line_log_path = path ? path : "";
    S.line_log_timestamps = timestamps;
    return S.line_log_path.empty() || S.line_log_opens;
}

int plat_run_program(const char* program, const char* tail) {
    if (!S.runner) return 0;
    return S.runner(program ? program : "", tail ? tail : "");
}

// ---- the test API -------------------------------------------------------------------
// The directory gets a valid 8.3 name of its own ("PV" and six upper-case
// letters or digits): a long name would reach the program through an alias
// numbered among its siblings, which other test processes change under it.
static std::string make_temp_directory() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = std::filesystem::current_path();
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = "PV";
        for (int i = 0; i < 6; ++i) name.push_back(kChars[random() % 36]);
        const std::filesystem::path dir = base / name;
        if (mkdir(dir.c_str(), 0700) == 0) return dir.string();
        if (errno != EEXIST) break;
    }
    std::abort();
}

void sim_reset() {
    S = Sim{};
    sim_screen_reset();

    std::string old = g_dir;
    g_dir = make_temp_directory();
    if (chdir(g_dir.c_str()) != 0) std::abort();
    std::error_code ec;
    if (!old.empty()) std::filesystem::remove_all(old, ec);
}

uint32_t sim_now() { return S.now; }
void sim_set_limit(uint32_t ticks) { S.limit = ticks; }

void sim_run_ticks(uint32_t ticks) {
    for (uint32_t i = 0; i < ticks; ++i) {
        ++S.now;
        plat_service();
    }
}

void sim_line_at(uint32_t tick, const std::string& bytes) {
    if (!bytes.empty()) insert_by_tick(S.line_in, Timed{tick, bytes});
}
void sim_line_now(const std::string& bytes) { sim_line_at(S.now, bytes); }
std::string sim_line_sent() { return S.sent; }
void sim_line_clear_sent() { S.sent.clear(); }

void sim_carrier_at(uint32_t tick, bool present) {
    insert_by_tick(S.msr_events, MsrEvent{tick, true, present, 0});
}
void sim_msr_at(uint32_t tick, uint8_t msr) {
    insert_by_tick(S.msr_events, MsrEvent{tick, false, false, msr});
}

int sim_device_take_limit(int bytes_per_service) {
    int old = S.take_limit;
    S.take_limit = bytes_per_service < 0 ? -1 : bytes_per_service;
    return old;
}

void sim_peer(SimHook peer) {
    for (Hook& h : S.hooks)
        if (h.id == 0) h.removed = true;
    if (peer) S.hooks.insert(S.hooks.begin(), Hook{0, std::make_shared<SimHook>(std::move(peer)), {}, false});
    if (!S.in_hooks) std::erase_if(S.hooks, [](const Hook& h) { return h.removed; });
}

int sim_hook_add(SimHook hook) {
    if (!hook) return -1;
    const int id = S.next_hook_id++;
    S.hooks.push_back(Hook{id, std::make_shared<SimHook>(std::move(hook)), {}, false});
    return id;
}

void sim_hook_remove(int id) {
    for (Hook& h : S.hooks)
        if (h.id == id) h.removed = true;
    if (!S.in_hooks) std::erase_if(S.hooks, [](const Hook& h) { return h.removed; });
}

void sim_line_rate(unsigned bits_per_second, unsigned bits_per_char) {
    S.rate_follows = false;
    S.rate_bps = bits_per_second;
    S.rate_bits = bits_per_char;
    S.credit[0] = S.credit[1] = 0;
}

void sim_line_rate_follow() {
    S.rate_follows = true;
    S.credit[0] = S.credit[1] = 0;
    follow_line_settings();
}

void sim_line_edit(SimDir dir, uint64_t offset, SimEdit edit, uint8_t xor_mask) {
    S.edits[dir][offset] = Edit{edit, xor_mask};
}

void sim_line_filter(SimDir dir, SimFilter filter) { S.filter[dir] = std::move(filter); }

uint64_t sim_line_offset(SimDir dir) { return S.offset[dir]; }
void sim_line_hold(bool hold) { S.hold = hold; }
uint32_t sim_line_lost() { return S.lost; }
bool sim_dtr() { return S.dtr; }
std::vector<std::pair<uint32_t, bool>> sim_dtr_log() { return S.dtr_log; }
std::vector<std::pair<uint32_t, bool>> sim_break_log() { return S.break_log; }
SimLine sim_line_settings() { return S.line; }
int sim_com_port() { return S.port; }
void sim_com_interest(bool* want_read, bool* want_write) {
    if (want_read) *want_read = S.want_read;
    if (want_write) *want_write = S.want_write;
}

void sim_key(uint16_t key_word) { sim_key_at(S.now, key_word); }
void sim_key_at(uint32_t tick, uint16_t key_word) { insert_by_tick(S.keys, TimedKey{tick, key_word}); }
void sim_keys(const std::string& text) {
    for (char c : text) sim_key(sim_key_word(c));
}
bool sim_keys_pending() { return !S.keys.empty(); }

uint16_t sim_key_word(char ch) {
    // US layout, unshifted and shifted character of each key.
    struct KeyPair { char plain, shifted; uint8_t scan; };
    static constexpr KeyPair kKeys[] = {
        {'1', '!', 0x02}, {'2', '@', 0x03}, {'3', '#', 0x04}, {'4', '$', 0x05}, {'5', '%', 0x06},
        {'6', '^', 0x07}, {'7', '&', 0x08}, {'8', '*', 0x09}, {'9', '(', 0x0A}, {'0', ')', 0x0B},
        {'-', '_', 0x0C}, {'=', '+', 0x0D}, {'q', 'Q', 0x10}, {'w', 'W', 0x11}, {'e', 'E', 0x12},
        {'r', 'R', 0x13}, {'t', 'T', 0x14}, {'y', 'Y', 0x15}, {'u', 'U', 0x16}, {'i', 'I', 0x17},
        {'o', 'O', 0x18}, {'p', 'P', 0x19}, {'[', '{', 0x1A}, {']', '}', 0x1B}, {'a', 'A', 0x1E},
        {'s', 'S', 0x1F}, {'d', 'D', 0x20}, {'f', 'F', 0x21}, {'g', 'G', 0x22}, {'h', 'H', 0x23},
        {'j', 'J', 0x24}, {'k', 'K', 0x25}, {'l', 'L', 0x26}, {';', ':', 0x27}, {'\'', '"', 0x28},
        {'`', '~', 0x29}, {'\\', '|', 0x2B}, {'z', 'Z', 0x2C}, {'x', 'X', 0x2D}, {'c', 'C', 0x2E},
        {'v', 'V', 0x2F}, {'b', 'B', 0x30}, {'n', 'N', 0x31}, {'m', 'M', 0x32}, {',', '<', 0x33},
        {'.', '>', 0x34}, {'/', '?', 0x35}, {' ', ' ', 0x39},
    };
    const uint8_t c = static_cast<uint8_t>(ch);
    switch (c) {
    case '\r': return 0x1C0D;
    case '\n': return 0x1C0A;
    case '\b': return 0x0E08;
    case '\t': return 0x0F09;
    case 0x1B: return 0x011B;
    case 0x7F: return 0x0E7F;
    default: break;
    }
    for (const KeyPair& k : kKeys)
        if (k.plain == ch || k.shifted == ch) return static_cast<uint16_t>(k.scan << 8 | c);
    if (c >= 1 && c <= 26) {                // Ctrl-letter: the letter's scan code
        for (const KeyPair& k : kKeys)
            if (k.plain == static_cast<char>('a' + c - 1)) return static_cast<uint16_t>(k.scan << 8 | c);
    }
    return c;
}

std::vector<SimTone> sim_tones() { return S.tones; }
std::vector<SimPause> sim_pauses() { return S.pauses; }

void sim_set_dos_version(int major) { S.dos_version = major; }
void sim_set_environment(const std::vector<std::string>& entries) { S.environment = entries; }
void sim_set_run_settings(const std::vector<std::string>& lines) { S.run_settings = lines; }
void sim_set_run_line(int port, uint32_t bps) {
    S.run_port = port;
    S.run_bps = bps;
}
void sim_set_line_log_opens(bool opens) { S.line_log_opens = opens; }
const std::string& sim_line_log_path() { return S.line_log_path; }
bool sim_line_log_timestamps() { return S.line_log_timestamps; }
void sim_set_program_file(const std::string& dos_path) { S.program_file = dos_path; }
std::string sim_dir() { return g_dir; }
void sim_program_runner(std::function<int(const std::string& program, const std::string& tail)> runner) {
    S.runner = std::move(runner);
}
void sim_quit() { S.quit_pending = true; }
