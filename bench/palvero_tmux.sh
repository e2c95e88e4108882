# Shared by the host benchmarks: run the palvero program in a private tmux
# server at 80 x 25, with its data files in a scratch directory.
# Source it; needs $PALVERO (the program) set.

BENCH_DIR=$(mktemp -d /tmp/palvero-bench.XXXXXX)
TMUX_SOCKET="palvero-bench-$$"
tmx() { tmux -L "$TMUX_SOCKET" "$@"; }

bench_cleanup() {
    tmx kill-server 2>/dev/null || true
    rm -rf "$BENCH_DIR"
}
trap bench_cleanup EXIT

# Waits until the pane shows the text (fixed string), up to $2 seconds.
wait_for_screen() {
    local text=$1 limit=${2:-20} i
    for ((i = 0; i < limit * 50; i++)); do
        tmx capture-pane -p -t bench 2>/dev/null | grep -qF -- "$text" && return 0
        sleep 0.02
    done
    return 1
}

# Runs the program in the bench pane with COM1 on the given device, and the
# environment assignments of the optional second argument; its pid lands in
# $BENCH_DIR/pid.
start_palvero() {
    local com1=$1 env=${2:-}
    rm -f "$BENCH_DIR/pid"
    tmx kill-server 2>/dev/null || true
    tmx -f /dev/null new-session -d -s bench -x 80 -y 25 \
        "cd '$BENCH_DIR' && echo \$\$ > pid && $env PALVERO_COM1='$com1' PALVERO_SPEAKER=off TERM=xterm-256color exec '$PALVERO'"
    for ((i = 0; i < 200; i++)); do [ -s "$BENCH_DIR/pid" ] && break; sleep 0.01; done
    cat "$BENCH_DIR/pid"
}

# The first run asks for the configuration; save the defaults once so that
# measured runs go straight to the terminal.
prime_config() {
    start_palvero "exec:true" > /dev/null
    local i screen
    for ((i = 0; i < 500; i++)); do
        screen=$(tmx capture-pane -p -t bench 2>/dev/null || true)
        case $screen in
            *"Configure Palvero"*) tmx send-keys -t bench S ;;
            *"Help Menu"*) break ;;
        esac
        sleep 0.02
    done
    wait_for_screen "Help Menu" 1 || { echo "the program did not reach its terminal screen" >&2; exit 1; }
    kill -TERM "$(cat "$BENCH_DIR/pid")" 2>/dev/null || true
    sleep 0.5
    tmx kill-server 2>/dev/null || true
    [ -s "$BENCH_DIR/PALVERO.CFG" ] || { echo "no PALVERO.CFG was written" >&2; exit 1; }
}

# utime + stime of a process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# text_stream MIB MARKER: MIB MiB of 80-column text on stdout, 79 visible characters and CR LF a
# line (80 would wrap), a colour change in every fourth line, and MARKER on a line of its own last.
text_stream() {
    awk -v bytes=$(($1 * 1024 * 1024)) -v marker="$2" 'BEGIN {
        text = "The quick brown fox jumps over the lazy dog 0123456789 !#$%&()*+,-./:;<=>?@[]";
        text = substr(text text, 1, 79);
        n = 0; line = 0;
        while (n < bytes) {
            if (line % 4 == 0) { s = sprintf("\033[1;%dm%s\033[0m\r\n", 31 + line % 7, text) }
            else { s = text "\r\n" }
            printf "%s", s; n += length(s); line++;
        }
        printf "%s\r\n", marker;
    }'
}
