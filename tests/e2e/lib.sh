# Shared by the end-to-end scripts: the program in a private tmux server, a
# scratch directory, reading the screen, waiting on it, and the first run's
# configuration menu. Works under `set -u` and under `set -euo pipefail`.
#   source "$(dirname "$0")/lib.sh"
# Sets work (a scratch directory) and session; the panes run "$prog", which the
# script sets (absolute_path makes it absolute). On exit the tmux server, the
# processes given to kill_on_exit and the scratch directory go.
#
# Scripts run side by side (ctest -j), so a run shares nothing with another: its
# tmux server, HOME and TMPDIR are in its scratch directory, and its servers
# listen on ports the system hands out (e2e_free_port, or port 0 in the server
# itself). A long script can be split into pieces that run as tests of their own:
# a header line "# ctest pieces: NAME..." makes one test per NAME, run with
# E2E_PIECE=NAME; the script does the cases of a piece where e2e_piece NAME holds.

work=$(mktemp -d)
session=e2e
mkdir -p "$work/home" "$work/tmp"
export HOME=$work/home TMPDIR=$work/tmp
# Nothing of the user's session either: their tmux, desktop or SSH agent.
unset TMUX TMUX_PANE DISPLAY WAYLAND_DISPLAY SSH_AUTH_SOCK
# The server's socket lives in the scratch directory, so it goes with it even
# when the server died on its own (tmux leaves its socket file behind then).
e2e_socket=$work/tmux.sock
e2e_pids=()

# A server of our own, without the user's configuration.
tm() { tmux -S "$e2e_socket" -f /dev/null "$@"; }
keys() { tm send-keys -t "$session" "$@"; }

# kill_on_exit PID: a helper process (a pty pair, a reader, a server) to end
# when the script ends; the last given goes first.
kill_on_exit() { e2e_pids+=("$1"); }

e2e_cleanup() {
    local i
    tm kill-server 2>/dev/null || true
    for ((i = ${#e2e_pids[@]} - 1; i >= 0; i--)); do
        kill "${e2e_pids[i]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap e2e_cleanup EXIT

# end_session_for_new: the session goes, so that a new one can take its name. Killing the only
# session ends the server, and a session started at that moment can reach the dying server ("server
# exited unexpectedly"), so a session of its own holds the server up for the whole script.
end_session_for_new() {
    tm has-session -t hold 2>/dev/null || tm new-session -d -s hold "sleep 3600"
    tm kill-session -t "$session" 2>/dev/null || true
}

# e2e_piece NAME: whether this run does the piece NAME (all of them when E2E_PIECE is unset).
e2e_piece() { [ -z "${E2E_PIECE:-}" ] || [ "$E2E_PIECE" = "$1" ]; }

# e2e_free_port: a loopback TCP port nobody listens on just now. A server that
# cannot take its own port 0 is started on it; another run may have taken it in
# between, so the caller checks that the server listens (e2e_listening) and tries again.
e2e_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# e2e_listening PORT: some socket listens on TCP PORT.
e2e_listening() {
    local hex
    hex=$(printf '%04X' "$1")
    awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

absolute_path() {
    case $1 in
        /*) printf '%s\n' "$1" ;;
        *) printf '%s\n' "$PWD/$1" ;;
    esac
}

need_tools() {
    local tool
    for tool; do
        command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
    done
}

# The pane as text and with its colours (SGR sequences); empty once it is gone.
# Always succeeds: under pipefail a grep -q that stops reading must not count.
pane() { tm capture-pane -p -t "$session" 2>/dev/null || true; }
pane_colours() { tm capture-pane -p -e -t "$session" 2>/dev/null || true; }
status_line() { pane | head -n 1; }

fail() {
    echo "FAIL: $*"
    echo "---- screen ----"
    pane
    echo "----------------"
    exit 1
}

# Whether the program in a kept pane has ended. pane_dead: the pane is there
# and shows its program ended. pane_dead_or_gone: also true when the session
# itself is gone.
pane_dead() { [ "$(tm display-message -p -t "$session" '#{pane_dead}' 2>/dev/null)" = 1 ]; }
pane_dead_or_gone() { [ "$(tm display-message -p -t "$session" '#{pane_dead}' 2>/dev/null)" != 0 ]; }

# e2e_poll SECONDS COMMAND [ARG...]: runs COMMAND every 0.1 s until it succeeds
# (status 0) or SECONDS whole seconds of polls have passed (status 1).
e2e_poll() {
    local e2e_limit=$1 e2e_i
    shift
    for ((e2e_i = 0; e2e_i < e2e_limit * 10; e2e_i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
e2e_shows() { pane | grep -q "$1" -- "$2"; }   # e2e_shows -F|-E PATTERN
# A capture that failed (a busy or restarting server) shows nothing, which is
# not the same as the text having gone.
e2e_lacks() {
    local e2e_text
    e2e_text=$(tm capture-pane -p -t "$session" 2>/dev/null) || return 1
    ! grep -q "$1" -- "$2" <<<"$e2e_text"
}

# Waits that return a status (the caller says what failed):
#   wait_until COMMAND [SECONDS]    COMMAND (a shell string, eval'd) succeeds
#   wait_text TEXT [SECONDS]        the pane shows TEXT, a fixed string
#   wait_text_gone TEXT [SECONDS]   the pane no longer shows TEXT
# SECONDS is 10 by default.
wait_until() { e2e_poll "${2:-10}" eval "$1"; }
wait_text() { e2e_poll "${2:-10}" e2e_shows -F "$1"; }
wait_text_gone() { e2e_poll "${2:-10}" e2e_lacks -F "$1"; }

# wait_log FILE ERE [SECONDS]: a pane's log (tm pipe-pane) is written by a process
# of its own and, on a busy machine, lags behind what the pane shows: waits
# (5 s by default) until FILE matches ERE.
wait_log() { e2e_poll "${3:-5}" grep -aqE -- "$2" "$1"; }

# Waits that fail the test themselves, 10 s at most:
#   expect_re ERE WHAT        the pane matches the extended regular expression
#   expect_re_gone ERE WHAT   the pane no longer matches it
expect_re() { e2e_poll 10 e2e_shows -E "$1" || fail "$2 (no match for: $1)"; }

# transfer KEY PROTOCOL [NAME]: Page Up or Page Down, the protocol (0-4) from the
# transfer menu (menu_at: where the menu opens, the protocol chosen last; 1 for
# Xmodem in a fresh program), NAME typed at the file prompt when given.
transfer() {
    local key=$1 protocol=$2 name=${3:-} i
    keys "$key"
    expect_re 'Download|Upload' "no protocol menu"
    for ((i = 0; i < (protocol - menu_at + 5) % 5; i++)); do keys Down; done
    keys Enter
    menu_at=$protocol
    if [ -n "$name" ]; then
        expect_re 'Enter Filename To Transfer' "no file prompt"
        keys -l "$name"
        keys Enter
    fi
}
expect_re_gone() { e2e_poll 10 e2e_lacks -E "$1" || fail "$2 (still showing: $1)"; }

# shell_pane DIR ENV-ARG...: a new session, 80 x 25, running `env ENV-ARG...
# $prog` in DIR under a shell that then prints "EXIT=<status>" and keeps the
# pane open, so the screen the program leaves behind can be read.
shell_pane() {
    local dir=$1
    shift
    end_session_for_new
    tm new-session -d -s "$session" -x 80 -y 25 \
        sh -c 'cd "$1" && shift && env "$@"; echo "EXIT=$?"; sleep 600' sh "$dir" "$@" "$prog" \
        || fail "tmux could not start the program"
}

# kept_pane DIR ENV-ARG...: a new session, 100 x 30, running `env ENV-ARG...
# $prog` in DIR alone; the pane stays when the program ends (remain-on-exit is
# set before it starts), for pane_dead and the screen left behind.
kept_pane() {
    local dir=$1
    shift
    end_session_for_new
    tm new-session -d -s "$session" -x 100 -y 30 -c "$dir" "sleep 600" \
        || { echo "FAIL: tmux could not open a session"; exit 1; }
    tm set-option -t "$session" remain-on-exit on >/dev/null
    tm respawn-pane -k -t "$session" -c "$dir" env "$@" "$prog" \
        || fail "tmux could not start the program"
}

# A first run (no configuration file in the directory) opens the configuration
# menu; these answer it with KEY.
# shell_pane_first_run KEY: waits for the menu or the status line, answers
# the menu and waits for it to close, then for the status line.
shell_pane_first_run() {
    expect_re 'Help Menu <F1>|Current Configuration' "the program did not start"
    if pane | grep -q 'Current Configuration'; then
        keys "$1"
        expect_re_gone 'Current Configuration' "the configuration menu did not close"
    fi
    expect_re 'Help Menu <F1>' "no status row"
}

# kept_pane_first_run KEY: up to 10 s for the menu's hint or the status line,
# answers the hint; fails if the program ends first. The caller waits for what
# follows.
kept_pane_first_run() {
    local i p
    for ((i = 0; i < 100; i++)); do
        p=$(pane)
        if grep -qF 'Configure Palvero' <<<"$p"; then
            keys "$1"
            break
        fi
        grep -qF 'Help Menu <F1>' <<<"$p" && break
        pane_dead_or_gone && fail "the program ended at start-up"
        sleep 0.1
    done
}
