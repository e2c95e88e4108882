// Start-up, the main loop with its key dispatch and the ZMODEM auto-start,
// and shutdown.
#include "core/program.h"

#include "base/config.h"
#include "base/dos.h"
#include "base/keys.h"
#include "base/text.h"
#include "core/commands.h"
#include "core/emulation.h"
#include "dial/directory.h"
#include "platform/platform.h"
#include "screen/editor.h"
#include "screen/music.h"
#include "screen/screen.h"
#include "screen/status.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "session/capture.h"
#include "setup/config_file.h"
#include "setup/config_menu.h"
#include "setup/run_line.h"
#include "setup/settings.h"
#include "transfer/session.h"

bool     first_run;
bool     quit_requested;

const uint8_t zmodem_start_pattern[5] = {'*', 0x18, 'B', '0', '0'};
bool    zmodem_match;
uint8_t zmodem_match_pos;

void (*first_run_menu)() = config_menu;

static char clock_text[9];
static bool timer_installed;
static bool shutting_down;

constexpr uint8_t kZmodemReceive = 4;   // direct request: protocol 4, direction 0 (receive)

// ---- the program directory ---------------------------------------------------------

// Appends to program_path; a path that would pass the limit ends the program
// rather than be cut, because a cut path could name another directory.
static void path_append(int& length, const char* text)
{
    for (; *text != 0; ++text) {
        if (length >= kProgramPathMax) fatal_error("Program Path Too Long.", 1);
        program_path[length++] = *text;
    }
    program_path[length] = 0;
}

static const char* environment_value(const char* name)
{
    for (int i = 0; const char* entry = plat_environment(i); ++i)
        if (text_starts_with(entry, name)) return entry + text_length(name);
    return nullptr;
}

void locate_program_directory()
{
    comspec[0] = 0;
    // A value too long for the field is not cut: a shortened path could name
    // another program, so it counts as no value at all.
    if (const char* value = environment_value("COMSPEC=")) {
        if (text_length(value) < static_cast<int>(sizeof comspec)) text_copy(comspec, value);
    }

    int length = 0;
    program_path[0] = 0;
    if (plat_dos_version() == 3) {
        const char* own = plat_program_file();
        path_append(length, own != nullptr ? own : "");
    } else if (const char* dir = environment_value("PALVERO="); dir != nullptr && *dir != 0) {
        path_append(length, dir);           // no separator added or removed
        path_append(length, "\\PALVERO.EXE");
    } else {
        char drive[3] = {current_drive(), ':', 0};
        char cwd[68];
        if (current_directory(cwd) != 0) fatal_error("Current Directory Too Long.", 1);
        path_append(length, drive);
        if (cwd[0] == '\\' && cwd[1] == 0) {
            path_append(length, "\\PALVERO.EXE");   // the root: no doubled backslash
        } else {
            path_append(length, cwd);
            path_append(length, "\\PALVERO.EXE");
        }
    }
    path_extension = length >= 3 ? length - 3 : 0;
}

constexpr uint8_t kScanF1 = key_scan(kF1);

// ---- the main loop ----------------------------------------------------------------------

void zmodem_watch(uint8_t byte)
{
    if (byte == zmodem_start_pattern[0]) {   // a '*' always starts the match again
        zmodem_match = true;
        zmodem_match_pos = 0;
    }
    if (!zmodem_match) return;
    if (byte != zmodem_start_pattern[zmodem_match_pos]) {
        zmodem_match = false;
        return;
    }
    if (++zmodem_match_pos == sizeof zmodem_start_pattern) {
        zmodem_match = false;
        run_transfer(kZmodemReceive);
    }
}

static void receive_byte(uint8_t byte)
{
    term_put_char(byte);
    if (byte == '\r' && config.add_linefeeds) term_put_char('\n');
    zmodem_watch(byte);
}

// Only in passes that found the receive ring empty.
static void refresh_online_status()
{
    if (serial_carrier_changed()) {
        status_show_carrier(serial_carrier());
        clock_reset();   // the clock counts from the last carrier change
    }
    if (serial_carrier()) {
        format_elapsed(clock_text, read_seconds());
        if (clock_text[6] == '0' && clock_text[7] == '0') {   // once a minute
            clock_text[5] = 0;
            status_show_clock(clock_text);
        }
    }
}

// A key that sends goes out as the emulation in force has it (a sequence, a
// UTF-8 character, BS or DEL); an extended key that sends nothing is a command.
static void handle_key(uint16_t key)
{
    last_key = key;
    if (emulation_send_key(key)) return;
    if (key_scan(key) == kScanF1) {
        key = command_menu();
        last_key = key;
    }
    if (const Command* command = command_for_scan(key_scan(key))) command->run();
}

// While ANSI music holds the terminal (a foreground tune playing, a full
// note queue) received bytes wait in the ring, keys are still taken, and the
// first key ends the tune before it is handled as usual.
bool main_loop_pass()
{
    emulation_follow_line();   // an ssh:// call began or ended, the port changed
    bool busy = false;
    const bool held = music_hold();
    const int16_t received = held ? -1 : serial_get(0);
    if (received >= 0) {
        busy = true;
        receive_byte(static_cast<uint8_t>(received));
    } else {
        refresh_online_status();
        capture_line_quiet();
    }
    if (const uint16_t key = read_key(0); key != 0) {
        busy = true;
        if (held) music_cut();
        handle_key(key);
    }
    return busy;
}

// Bytes already waiting are worked through in runs of up to kRunBytes, a key
// polled after each run as after each pass: at the line's full speed a run
// takes microseconds. Every byte still goes through the terminal output, the
// added linefeed and the ZMODEM matcher in order; printable bytes in the
// ground state go to the screen as one piece, and the slow path takes each
// '*' and every byte while a match is under way, so a transfer that starts
// finds the bytes after its pattern still in the ring.
constexpr int kRunBytes = 512;

bool main_loop_run()
{
    if (rx_count == 0 || music_hold()) return main_loop_pass();
    emulation_follow_line();
    for (int handled = 0; handled < kRunBytes && rx_count != 0 && !music_hold();) {
        const uint8_t* bytes;
        int waiting = serial_rx_peek(&bytes);
        if (waiting > kRunBytes - handled) waiting = kRunBytes - handled;
        // While a match is under way every byte goes the slow way; otherwise a
        // '*' does, since it may begin one.
        const int shown = zmodem_match ? 0 : term_put_printable(bytes, waiting, zmodem_start_pattern[0]);
        if (shown != 0) {
            serial_rx_drop(shown);
            handled += shown;
            continue;
        }
        const int16_t received = serial_get(0);
        if (received < 0) break;
        receive_byte(static_cast<uint8_t>(received));
        ++handled;
    }
    if (const uint16_t key = read_key(0); key != 0) {
        if (music_hold()) music_cut();
        handle_key(key);
    }
    return true;
}

// The status reads of a pass are service points and may have brought bytes
// into the ring after the receive found it empty: those are taken, not slept on.
void main_loop()
{
    while (!quit_requested)
        if (!main_loop_run() && (rx_count == 0 || music_hold())) plat_idle();
}

// ---- start-up and shutdown ------------------------------------------------------------

static void quit_signalled()
{
    shutdown_program();
    plat_exit(0);
}

// A data file kept under a backup name is told about before anything else
// happens on the screen, and stays told until a key: it must not go by unread.
static void show_backup_note(const char* note)
{
    if (note[0] == 0) return;
    const uint8_t width = static_cast<uint8_t>(text_length(note) + 2);
    general_window_open(static_cast<uint8_t>(39 - width / 2), 10, width, 2);
    print_at(0, 1, note, kMenuNormal);
    print_at(1, 1, "Press any key.", kMenuHighlight);
    read_key(1);
    window_close();
}

void startup()
{
    quit_requested = false;
    port_open = false;
    timer_installed = false;
    video.screen_started = false;
    shutting_down = false;

    locate_program_directory();
    set_path_extension("CFG");
    first_run = load_config_file(program_path);

    screen_init();
    plat_set_quit_handler(quit_signalled);
    show_backup_note(config_backup_note);
    if (first_run) {
        status_text(12, "Configure Palvero for your system and press \"S\" to save.", kStatusHighlight);
        if (first_run_menu != nullptr) first_run_menu();
        terminal.current_attr = video.active_colours[kStatusNormal];
        fill_at(0, 0, ' ', 80);
        terminal.current_attr = video.active_colours[kTerminalNormal];
    }

    set_path_extension("PHN");
    load_dial_directory(program_path);
    show_backup_note(directory_backup_note);

    set_path_extension("INI");
    settings_load(program_path);
    show_backup_note(settings_note);
    // Open before the port, so the log has the line's first byte.
    if (settings.log_file[0] != 0 && !plat_line_log(settings.log_file, settings.log_timestamps != 0))
        show_backup_note("Can't Open Log File.");
    serial_set_pacing(settings.pacing != 0);   // the port opened below is told
    music_set_enabled(settings.music == kMusicSettingOn);

    timer_install();
    timer_installed = true;

    run_line_apply();   // after both files are made: they never take the run's line
    build_line_settings_text();
    video.snow_check = config.snow_checks;

    // Before the port opens: an exec: command starts with its TERM.
    emulation_start();
    for (int port = 0; port < kSettingsPorts; ++port) serial_set_flow(port, settings.flow[port]);
    serial_open(config.port_index);
    // A rate the device cannot make leaves it at the 300 bit/s of the open;
    // the status line is to show that, and the box says why.
    const bool rate_taken =
        serial_set_line(config.rate_index, config.data_index, config.parity_index, config.stop_index);
    const uint8_t refused_rate = config.rate_index;
    if (!rate_taken) {
        config.rate_index = 0;
        serial_set_line(config.rate_index, config.data_index, config.parity_index, config.stop_index);
    }
    port_open = true;

    draw_status_line();
    if (!rate_taken) show_rate_refused(refused_rate);
    dial_tags_clear();
    // A console or a shell would take the modem's commands as a typed line.
    const bool modem = plat_com_kind(config.port_index) == kComModem;
    if (settings.init == kInitSettingAlways || (settings.init == kSettingAuto && modem))
        serial_put_string(config.init_string);
    zmodem_match = false;
}

// In reverse order of start-up. Runs once: the quit signal may arrive while
// a normal shutdown is already under way.
void shutdown_program()
{
    if (shutting_down) return;
    shutting_down = true;

    if (capture.capture_handle != 0) {   // capturing or paused: what is buffered still goes out
        capture_flush();
        file_close(capture.capture_handle);
        capture.capture_handle = 0;
        capture.capture_on = 0;
        message_box("Capture File Closed", 27);
    }
    if (port_open) {
        serial_close();   // drops DTR
        port_open = false;
    }
    if (timer_installed) {
        music_cut();   // no tone left sounding once the tick stops
        timer_remove();
        timer_installed = false;
    }
    if (video.screen_started) {
        screen_done();
        term_put_string("\x1b[10;25HThank you for using \x1b[1mPalvero\x1b[m.\x1b[23H");
    }
}

int palvero_main()
{
    startup();
    main_loop();
    shutdown_program();
    return 0;
}
