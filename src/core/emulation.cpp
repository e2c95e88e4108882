// The emulation in force: its default by the line, the user's choices, the
// switch window and the key bytes that go out under it.
#include "core/emulation.h"

#include "base/colours.h"
#include "base/config.h"
#include "base/keys.h"
#include "platform/platform.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "screen/term_keys.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "setup/settings.h"

EmulationState emulation;

namespace {

constexpr const char* kTypeAnsi = "ansi.sys";
constexpr const char* kTypeVt = "vt102";

constexpr uint8_t setting_of(uint8_t in_force)
{
    return in_force == kEmulationVt ? kEmulationSettingVt : kEmulationSettingAnsi;
}

constexpr uint8_t line_default(int kind) { return kind == kComModem ? kEmulationAnsi : kEmulationVt; }

// A choice (the call's, the port's, the settings') over the line's default.
uint8_t emulation_for(int kind, bool with_call)
{
    uint8_t chosen = with_call ? emulation.call_emulation : kSettingAuto;
    if (chosen == kSettingAuto) chosen = emulation.port_emulation;
    if (chosen == kSettingAuto) chosen = settings.emulation;
    if (chosen == kSettingAuto) return line_default(kind);
    return chosen == kEmulationSettingVt ? kEmulationVt : kEmulationAnsi;
}

bool backspace_for(uint8_t in_force)
{
    uint8_t chosen = emulation.call_backspace;
    if (chosen == kSettingAuto) chosen = emulation.port_backspace;
    if (chosen == kSettingAuto) chosen = settings.backspace;
    if (chosen == kSettingAuto) return in_force == kEmulationVt;   // a Linux tty erases with DEL
    return chosen == kBackspaceSettingDel;
}

// Applies what the state says: the emulation (its parser reset only when it
// changes, so the screen is kept), Backspace, and the announced types.
void apply()
{
    const uint8_t in_force = emulation_for(emulation.kind, true);
    if (terminal.emulation != in_force) term_set_emulation(in_force);
    emulation.backspace_del = backspace_for(in_force);
    // An ssh:// call not yet dialled gets no call choice of its own.
    const uint8_t ssh_call = emulation.kind == kComSshCall ? in_force : emulation_for(kComSshCall, false);
    plat_com_set_terminal_type(emulation_terminal_type(in_force), emulation_terminal_type(ssh_call));
}

}  // namespace

const char* emulation_terminal_type(uint8_t emulation_in_force)
{
    return emulation_in_force == kEmulationVt ? kTypeVt : kTypeAnsi;
}

void emulation_start()
{
    emulation = EmulationState{};
    emulation.port = config.port_index;
    emulation.kind = plat_com_kind(config.port_index);
    emulation.on_call = false;   // the port is not open yet
    apply();
}

// A call is on line while the modem has a carrier; a device's carrier says
// nothing of calls, so its choices are the port's. Asked once a pass, so it
// reads the carrier as the pass's own service points left it (serial_carrier
// would run one more).
static bool call_on_line(int kind)
{
    constexpr uint8_t kDcd = 0x80;
    return (kind == kComModem || kind == kComSshCall) && (modem_status & kDcd) != 0;
}

void emulation_follow_line()
{
    const int kind = plat_com_kind(config.port_index);
    const bool on_call = call_on_line(kind);
    if (kind == emulation.kind && on_call == emulation.on_call && config.port_index == emulation.port) return;
    if (config.port_index != emulation.port) {
        emulation.port = config.port_index;
        emulation.port_emulation = emulation.port_backspace = kSettingAuto;
    }
    emulation.kind = kind;
    emulation.on_call = on_call;
    emulation.call_emulation = emulation.call_backspace = kSettingAuto;
    apply();
}

bool emulation_backspace_del() { return emulation.backspace_del; }

bool emulation_send_key(uint16_t key)
{
    uint8_t bytes[kTermKeyMax];
    const int n = term_key_bytes(key, terminal.emulation, terminal.cursor_keys_application != 0,
                                 emulation.backspace_del, bytes);
    if (n == 0) return false;
    // A sequence cut by a full ring would reach the host as other keys: all or nothing.
    if (kTxRingSize - serial_tx_count() < n) return true;
    for (int i = 0; i < n; ++i) serial_put(bytes[i]);
    if (config.local_echo && key_char(key) != 0) {
        // What was typed, not a sequence: an echoed ESC [ A would move the cursor.
        // Backspace echoes as an erase, whichever byte it sent: BS erases in
        // ANSI; a VT's BS only moves, so there it is BS, blank, BS, as a tty echoes.
        if (key == kBackspace) {
            term_put_char(0x08);
            if (terminal.emulation == kEmulationVt) {
                term_put_char(' ');
                term_put_char(0x08);
            }
            return true;
        }
        for (int i = 0; i < n; ++i) term_put_char(bytes[i]);
        if (key_char(key) == '\r' && config.add_linefeeds) term_put_char('\n');
    }
    return true;
}

// ---- the switch ---------------------------------------------------------------------

namespace {

struct SwitchChoice { const char* text; uint8_t emulation; uint8_t backspace; };
constexpr SwitchChoice kChoices[] = {
    {"ANSI   Backspace BS ", kEmulationAnsi, kBackspaceSettingBs},
    {"ANSI   Backspace DEL", kEmulationAnsi, kBackspaceSettingDel},
    {"VT102  Backspace DEL", kEmulationVt, kBackspaceSettingDel},
    {"VT102  Backspace BS ", kEmulationVt, kBackspaceSettingBs},
};
constexpr int kChoiceCount = sizeof kChoices / sizeof kChoices[0];
constexpr uint8_t kSwitchCol = 28, kSwitchRow = 8, kSwitchWidth = 24;
constexpr uint8_t kSwitchHeight = kChoiceCount + 2;

}  // namespace

void emulation_switch()
{
    emulation_follow_line();
    const bool call = emulation.on_call;
    general_window_open(kSwitchCol, kSwitchRow, kSwitchWidth, kSwitchHeight);
    window_title(2, "Emulation");
    print_at(0, 1, call ? "For this call:" : "For this port:", kMenuNormal);
    PickItem items[kChoiceCount];
    uint8_t selected = 0;
    for (int i = 0; i < kChoiceCount; ++i) {
        items[i] = PickItem{2, static_cast<uint8_t>(i + 1), kChoices[i].text};
        if (kChoices[i].emulation == terminal.emulation &&
            (kChoices[i].backspace == kBackspaceSettingDel) == emulation.backspace_del)
            selected = static_cast<uint8_t>(i);
    }
    PickList list{selected, kChoiceCount, items};
    const uint8_t choice = pick_list(&list);
    window_close();
    if (key_char(last_key) == key_char(kEsc) && key_scan(last_key) == key_scan(kEsc)) return;
    const SwitchChoice& c = kChoices[choice];
    if (call) {
        emulation.call_emulation = setting_of(c.emulation);
        emulation.call_backspace = c.backspace;
    } else {
        emulation.port_emulation = setting_of(c.emulation);
        emulation.port_backspace = c.backspace;
    }
    apply();
}
