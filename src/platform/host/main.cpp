// The palvero executable: host set-up around the program.
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/book_command.h"
#include "core/program.h"
#include "setup/run_line.h"
#include "setup/settings.h"
#include "platform/host/host.h"
#include "platform/host/host_line.h"
#include "platform/host/host_window.h"
#include "platform/platform.h"

#ifndef PALVERO_VERSION
#define PALVERO_VERSION "unknown"
#endif

namespace {

// What an option does: end the run now with a status (>= 0), or -1 to go on
// and start the program.
using OptionAction = int (*)();
// An option of this run's own that takes a value: the same results.
using ValueAction = int (*)(const char* value);

int print_usage();
int print_version();
int go_on() { return -1; }   // read again where it is used (the display's choice)
int take_baud(const char* value);
int log_timestamps();
int import_book(const char* file);
int export_book(const char* file);

// The command-line options, one row each; the usage lists them in this order.
// An option with a setting takes a value ("--name VALUE" or "--name=VALUE")
// that stands for this run over the settings file's line of that name.
struct Option {
    const char*  name;
    const char*  help;
    OptionAction action;
    const char*  setting = nullptr;   // the settings file's name for it
    const char*  value = nullptr;     // the value's words in the usage
    ValueAction  take = nullptr;      // takes a value for the run itself, not a setting
    const char*  short_name = nullptr;
};
constexpr Option kOptions[] = {
    {"--help", "show this help and exit", print_usage},
    {"--version", "show the version and exit", print_version},
    {"--window", "show the screen in a window of its own", go_on},
    {"--terminal", "show the screen in this terminal (the default in one)", go_on},
    {"--emulation", "ANSI (boards) or VT (Unix hosts); auto follows the line", go_on, "emulation", "ansi|vt|auto"},
    {"--backspace", "what Backspace sends; auto follows the emulation", go_on, "backspace", "bs|del|auto"},
    {"--baud", "the line's rate for this run (from the list below)", go_on, nullptr, "RATE", take_baud,
     "-b"},
    {"--log", "append every byte the line brings to FILE, exactly as it came", go_on, "log", "FILE"},
    {"--log-timestamps", "begin each line of the log with the time it began", log_timestamps},
    {"--import", "add the boards of a syncterm.lst or \"name, host[:port]\" list, then exit", go_on, nullptr, "FILE",
     import_book},
    {"--export", "write the dialing directory to FILE (INI form), then exit", go_on, nullptr, "FILE", export_book},
    {"--flow", "flow control of COM1's device", go_on, "com1.flow", "rtscts|xonxoff|none"},
};

constexpr const char* kUsageHead =
    "Usage: palvero [DEVICE] [OPTION]...\n"
    "A serial communications terminal with the logic of a classic DOS terminal: an 80 x 25\n"
    "screen with a status line, ANSI emulation for boards and VT102 for Unix hosts, a\n"
    "dialing directory, capture and file transfers, over serial ports, a command's pty, or\n"
    "a built-in Hayes modem that dials telnet://, raw:// and ssh:// hosts. F1 in the\n"
    "program lists every command.\n"
    "\n"
    "DEVICE stands behind COM1 for this run, as PALVERO_COM1 would (a device path,\n"
    "exec:COMMAND or modem), and COM1 is opened whatever port is configured. -b sets the\n"
    "rate of the port opened. Neither is written to PALVERO.CFG, not even by a save in\n"
    "the configuration menu, unless the port or rate is changed there.\n"
    "\n"
    "Options:\n";

constexpr const char* kUsageTail =
    "\n"
    "Environment:\n"
    "  PALVERO                    directory of the data files (default: the current one)\n"
    "  PALVERO_COM1..PALVERO_COM4 what stands behind each COM port: unset or \"modem\" (the\n"
    "                             built-in modem), a device path, or exec:COMMAND\n"
    "  PALVERO_LOCK_DIR           where UUCP lock files of devices go (default: /var/lock)\n"
    "  PALVERO_SPEAKER            where tunes go: sdl, bell, wav:FILE or off\n"
    "  PALVERO_DISPLAY            window or terminal, as the options choose\n"
    "  NO_COLOR                   show the monochrome screen\n"
    "  HOME                       ~/.ssh/known_hosts and keys for ssh:// calls\n"
    "\n"
    "Files (in the PALVERO directory):\n"
    "  PALVERO.CFG  settings    PALVERO.PHN  dialing directory    PALVERO.CAP  capture\n"
    "  PALVERO.INI  the settings the other files cannot hold (name = value lines; read, never\n"
    "               written): emulation, backspace, init, comN.flow, log, ascii_pacing, music, pacing\n"
    "\n"
    "More: the manual page palvero(1) and the README.\n";

void write_usage(FILE* to)
{
    std::fputs(kUsageHead, to);
    for (const Option& o : kOptions) {
        char shown[64];
        std::snprintf(shown, sizeof shown, "%s%s%s%s%s", o.short_name ? o.short_name : "", o.short_name ? ", " : "",
                      o.name, o.value ? " " : "", o.value ? o.value : "");
        std::fprintf(to, "  %-26s %s\n", shown, o.help);
    }
    std::fputs("RATE in bit/s:", to);
    for (const auto bps : rate_bps) std::fprintf(to, " %u", unsigned(bps));
    std::fputs("\n", to);
    std::fputs(kUsageTail, to);
}

// What was printed must have arrived: a full disk, a closed descriptor or a
// reader that went away is an error (SIGPIPE is held off, so a closed pipe
// shows as EPIPE here rather than as a silent death).
int finish_stdout()
{
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (!failed) return 0;
    std::fputs("palvero: write error\n", stderr);
    return 1;
}

int print_usage()
{
    std::signal(SIGPIPE, SIG_IGN);
    write_usage(stdout);
    return finish_stdout();
}

int print_version()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("palvero %s\n", PALVERO_VERSION);
    return finish_stdout();
}

// The directory's import and export: the report on stdout, problems on stderr.
void tell_book(const char* text, bool problem)
{
    if (problem) std::fprintf(stderr, "palvero: %s\n", text);
    else std::printf("%s\n", text);
}

int import_book(const char* file)
{
    std::signal(SIGPIPE, SIG_IGN);
    const int status = book_import_command(file, tell_book);
    return finish_stdout() != 0 ? 1 : status;
}

int export_book(const char* file)
{
    std::signal(SIGPIPE, SIG_IGN);
    const int status = book_export_command(file, tell_book);
    return finish_stdout() != 0 ? 1 : status;
}

int refuse(const char* what, const char* argument)
{
    std::fprintf(stderr, "palvero: %s '%s'\n", what, argument);
    write_usage(stderr);
    return 2;
}

// A rate in bit/s, digits only, that the rate list has.
int take_baud(const char* value)
{
    uint32_t bps = 0;
    bool digits = *value != 0;
    for (const char* c = value; *c && digits; ++c) {
        digits = *c >= '0' && *c <= '9' && bps < 100000000u;
        bps = bps * 10 + uint32_t(*c - '0');
    }
    if (!digits || run_line_rate_index(bps) < 0) return refuse("a rate the line does not take:", value);
    host_run_bps_set(bps);
    return -1;
}

int log_timestamps() {
    return host_run_setting_add("log_timestamps", "on") ? -1 : refuse("too many settings at", "--log-timestamps");
}

// The one argument that is not an option: what stands behind COM1.
int take_device(const char* argument, bool* given)
{
    if (*given) return refuse("a second device", argument);
    if (*argument == 0) return refuse("an empty device name", argument);
    if (!host_run_device_set(argument)) return refuse("a device name too long:", argument);
    *given = true;
    return -1;
}

bool takes_value(const Option& o) { return o.setting != nullptr || o.take != nullptr; }

// "--name", or "--name=value" of an option that takes one; the value or nullptr.
// The short form stands alone ("-b 115200").
const Option* find_option(const char* argument, const char** value)
{
    *value = nullptr;
    for (const Option& o : kOptions) {
        if (o.short_name && std::strcmp(argument, o.short_name) == 0) return &o;
        const size_t n = std::strlen(o.name);
        if (std::strncmp(argument, o.name, n) != 0) continue;
        if (argument[n] == 0) return &o;
        if (argument[n] == '=' && takes_value(o)) {
            *value = argument + n + 1;
            return &o;
        }
    }
    return nullptr;
}

// The status to end with before anything else happens, or -1 to run.
int read_options(int argc, char** argv)
{
    bool device_given = false;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') {
            const int status = take_device(argv[i], &device_given);
            if (status >= 0) return status;
            continue;
        }
        const char* value;
        const Option* found = find_option(argv[i], &value);
        if (!found) return refuse("unknown argument", argv[i]);
        if (takes_value(*found) && !value) {
            if (i + 1 >= argc) return refuse("a value is missing after", argv[i]);
            value = argv[++i];
        }
        if (found->take) {
            const int status = found->take(value);
            if (status >= 0) return status;
            continue;
        }
        if (found->setting) {
            // The settings check the value now, so a mistyped word stops the
            // run here rather than being skipped at start-up; the record is
            // set anew when the program loads its settings.
            char line[320];
            std::snprintf(line, sizeof line, "%s=%s", found->setting, value);
            if (!settings_apply(line)) return refuse("a value the option does not take:", argv[i]);
            if (!host_run_setting_add(found->setting, value)) return refuse("too many or too long:", argv[i]);
            continue;
        }
        const int status = found->action();
        if (status >= 0) return status;
    }
    return -1;
}

// --window / --terminal and PALVERO_DISPLAY; false when the chosen display
// cannot be had (the reason is on stderr).
bool choose_display(int argc, char** argv) {
    const bool in_terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool have_display = (x && *x) || (wayland && *wayland);
    const HostDisplay display =
        host_display_choose(argc, argv, std::getenv("PALVERO_DISPLAY"), in_terminal, have_display);
    host_display_set(display);
    if (display == HostDisplay::terminal) {
        // Without a terminal on both sides nothing could be seen or typed: a piped
        // run would sit in an invisible menu until killed. Refused before any data
        // file is read or made.
        if (in_terminal) return true;
        std::fputs("Palvero needs a terminal\n", stderr);
        return false;
    }
    char why[320];
    if (window_prepare(why, sizeof why)) return true;
    std::fprintf(stderr, "Palvero cannot open its window: %s\n", why);
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Options come first: --help and --version touch no file and need no terminal.
    const int early = read_options(argc, argv);
    if (early >= 0) return early;
    if (!choose_display(argc, argv)) return 1;
    std::setlocale(LC_ALL, "");   // the renderer writes code page 437 glyphs as UTF-8
    host_line_start();
    int status = palvero_main();
    plat_exit(status);
}
