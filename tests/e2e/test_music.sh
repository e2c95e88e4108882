#!/usr/bin/env bash
# ANSI music in the real program: a board (an exec: line) sends a music
# string; the tune goes to PALVERO_SPEAKER=wav:FILE and the text after the
# string reaches the screen. The WAV holds the three notes at their pitch
# (within 1%) and length (within one tick). With music = off the string is
# still taken out of the text and nothing sounds.
# Usage: test_music.sh PROGRAM
set -euo pipefail

prog=${1:?usage: test_music.sh PROGRAM}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
need_tools tmux python3

# run_board DIR MUSIC-SETTING: the program with its data files in DIR, COM1 a
# board that sends C D E in eighths at T120 and then a line of text.
run_board() {
    mkdir -p "$1"
    printf 'emulation = ansi\nmusic = %s\n' "$2" > "$1/PALVERO.INI"
    shell_pane "$1" -u PALVERO_SPEAKER "PALVERO=$1" LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color \
        "PALVERO_SPEAKER=wav:$1/tune.wav" \
        "PALVERO_COM1=exec:printf '\\033[MFT120L8CDE\\016after-tune'; sleep 600"
    shell_pane_first_run Escape
    expect_re 'after-tune' "the text after the music string did not reach the screen"
    pane | grep -q '\[MF' && fail "the music string showed as text"
    return 0
}

run_board "$work/on" on
# The tune is 0.75 s; the file is complete each time the speaker goes off.
wait_until "[ -s '$work/on/tune.wav' ] && python3 -c 'import sys,wave; sys.exit(wave.open(\"$work/on/tune.wav\").getnframes() < 15000)'" 10 \
    || fail "no tune in the WAV file"
sleep 0.5
python3 - "$work/on/tune.wav" <<'PY' || fail "the WAV does not hold C D E at their pitch and length"
import array, sys, wave
w = wave.open(sys.argv[1])
rate = w.getframerate()
s = array.array('h', w.readframes(w.getnframes()))
tick = lambda k: k * rate * 65536 // 1193182
def hz(a, b):
    x = [i for i in range(a + 1, b) if (s[i - 1] < 0) != (s[i] < 0)]
    return rate * (len(x) - 1) / (2.0 * (x[-1] - x[0])) if len(x) > 2 else 0
# One tone a tick: stretches of one pitch.
notes, k = [], 0
while tick(k) < len(s):
    a, b = tick(k), min(len(s), tick(k + 1))
    f = 0 if all(v == 0 for v in s[a:b]) else hz(a, b)
    if f and notes and notes[-1][2] and abs(f - notes[-1][2]) < notes[-1][2] * 0.03 and notes[-1][1] == a:
        notes[-1][1] = b
    elif f:
        notes.append([a, b, f])
    k += 1
want = [440 * 2 ** ((48 + n - 33) / 12) for n in (0, 2, 4)]   # C D E of octave 4
sound = 0.25 * 7 / 8
ok = len(notes) == 3
for (a, b, _), f in zip(notes, want):
    got = hz(a, b)
    print("note %.1f Hz (want %.1f), %.1f ms (want %.1f)" % (got, f, 1000.0 * (b - a) / rate, sound * 1000))
    ok = ok and abs(got - f) < f * 0.01 and abs((b - a) / rate - sound) <= 65536 / 1193182
sys.exit(0 if ok else 1)
PY

run_board "$work/off" off
sleep 1
if [ -e "$work/off/tune.wav" ] && python3 -c "import sys,wave; sys.exit(wave.open('$work/off/tune.wav').getnframes() == 0)"; then
    fail "music = off still played"
fi
echo "PASS: test_music"
