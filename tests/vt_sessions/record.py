#!/usr/bin/python3
# Records the sessions the VT replay test plays back: each program runs under
# script(1) (util-linux) in an 80 x 24 pty, driven by the keys below with
# pauses between them, in a fresh scratch directory holding the same files
# every time. The typescript, without script's own first and last lines, is
# the recording. Needs bash, vim, top (procps), less, tree, dialog, whiptail.
#   record.py [NAME...]        (default: every session; writes NAME.typescript here)
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import time

HERE = os.path.dirname(os.path.abspath(__file__))
UP, DOWN, LEFT, RIGHT = "\x1b[A", "\x1b[B", "\x1b[D", "\x1b[C"
BASH = "bash --norc --noprofile -i"

# name: (TERM, command, keys[, environment]); a key entry is (seconds to wait
# first, bytes).
SESSIONS = {
    "bash_readline": ("vt102", BASH, [
        (0.5, "echo one two three\r"),
        (0.3, "echo alpha beta" + LEFT * 5 + "\x1b[3~X\x01# \r"),   # edit mid-line, delete, to start
        (0.3, UP + UP + "\x05 four\r"),                            # history, to end, append
        (0.3, "for i in 1 2 3; do echo line $i; done\r"),
        (0.3, "printf 'wrap %.0s' $(seq 1 20); echo\r"),
        (0.3, "echo long " + "x" * 70 + "\x02" * 10 + "\x0b\r"),  # a long line, back, kill
        (0.3, "\x12alpha\x1b\r"),                                  # reverse search, accept
        (0.5, "exit\r"),
    ]),
    "bash_xterm": ("xterm", BASH, [
        (0.5, "echo bracketed paste on\r"),
        (0.3, "ls --color=always\r"),
        (0.3, "tput setaf 1; echo red; tput sgr0; tput bold; echo bold; tput sgr0\r"),
        (0.5, "exit\r"),
    ]),
    "vi_edit": ("vt102", "vim -u NONE -i NONE -N -n notes.txt", [
        (0.8, "5G"),
        (0.2, "oan opened line\x1b"),
        (0.2, "Oabove it\x1b"),
        (0.2, "3dd"),
        (0.2, "\x04"),               # half a page down (scroll)
        (0.2, "\x05\x05\x05"),       # line by line
        (0.2, "\x15"),               # half a page up
        (0.2, "Gothe end\x1b"),
        (0.2, "ggx"),
        (0.3, ":q!\r"),
    ]),
    "top": ("vt102", "top -d 0.5 -n 3", [
        (2.5, ""),
    ]),
    "less": ("vt102", "less -X numbers.txt", [
        (0.5, " "),
        (0.3, "b"),
        (0.3, "/line 4\r"),
        (0.3, "j" * 3),
        (0.3, "G"),
        (0.3, "q"),
    ]),
    "less_back": ("vt102", "less -X +40 numbers.txt", [
        (0.5, "k"), (0.2, "k"), (0.2, "y"), (0.2, "k" * 5), (0.2, "j" * 2), (0.3, "q"),
    ]),
    "ls_color": ("xterm", BASH, [
        (0.5, "export LS_COLORS='di=38;5;33:ln=38;2;255;165;0:ex=01;32:*.txt=48;5;22:*.tar=01;31'\r"),
        (0.3, "ls --color=always -l --time-style=+ -o -g | cut -c 1-10,20-\r"),
        (0.3, "ls --color=always -F\r"),
        (0.5, "exit\r"),
    ]),
    "tree": ("xterm", "tree -C --charset=utf-8 --noreport", [
        (1.0, ""),
    ]),
    "dialog": ("xterm", "dialog --title 'Choose' --menu 'Pick one of these:' 15 50 4 "
               "a 'First thing' b 'Second thing' c 'Third' d 'Fourth'", [
        (0.8, DOWN), (0.3, DOWN), (0.3, UP), (0.3, "\r"),
    ]),
    "whiptail": ("vt102", "whiptail --title 'Question' --yesno 'Shall we go on?' 10 40", [
        (0.8, "\t"), (0.3, "\t"), (0.3, "\r"),
    ]),
    # In the C locale newt draws its boxes in G1's line-drawing set (SO/SI).
    "whiptail_acs": ("vt102", "whiptail --title 'Files' --checklist 'Keep which?' 14 44 4 "
                     "one 'first file' on two 'second file' off three 'third' off four 'fourth' on", [
        (0.8, DOWN), (0.3, " "), (0.3, DOWN), (0.3, "\t"), (0.3, "\r"),
    ], {"LANG": "C"}),
    "vi_scroll": ("vt102", "vim -u NONE -i NONE -N -n notes.txt", [
        (0.8, "30G"),
        (0.2, "\x19" * 4),          # back line by line (reverse index / insert line at the top)
        (0.2, "\x05" * 3),
        (0.2, "3dd"),                # delete lines mid-screen
        (0.2, "0iab\x1b"),          # insert characters
        (0.2, "5x"),                 # delete characters
        (0.2, "\x02"),              # a page back
        (0.3, ":q!\r"),
    ]),
    # vt100's terminfo has no insert or delete line: vim scrolls a region instead.
    "vi_vt100": ("vt100", "vim -u NONE -i NONE -N -n notes.txt", [
        (0.8, "20G"), (0.2, "\x19" * 3), (0.2, "dd"), (0.2, "\x05" * 2), (0.3, ":q!\r"),
    ]),
    "vi_xterm": ("xterm", "vim -u NONE -i NONE -N -n notes.txt", [
        (0.8, "20G"), (0.2, "3dd"), (0.2, "\x19" * 3), (0.2, "ixy\x1b"), (0.2, "3x"), (0.3, ":q!\r"),
    ]),
    "bash_title": ("xterm", BASH, [
        (0.5, "printf '\\033]0;%s\\007' 'a title'; printf '\\0337\\033[1;1Hsaved\\0338'; echo back\r"),
        (0.3, "echo wide: caf\u00e9 \u20ac \u2500\u2502 \u4e2d\r"),
        (0.5, "exit\r"),
    ]),
}


def scratch():
    d = tempfile.mkdtemp(prefix="vtrec")
    os.makedirs(os.path.join(d, "docs", "old"))
    os.makedirs(os.path.join(d, "src"))
    for name in ("docs/readme.txt", "docs/old/notes.txt", "src/main.c", "src/util.c", "backup.tar"):
        with open(os.path.join(d, name), "w") as f:
            f.write("x\n")
    with open(os.path.join(d, "run.sh"), "w") as f:
        f.write("#!/bin/sh\n")
    os.chmod(os.path.join(d, "run.sh"), 0o755)
    os.symlink("docs", os.path.join(d, "link"))
    with open(os.path.join(d, "notes.txt"), "w") as f:
        for i in range(1, 61):
            f.write("note %d: some text on this line\n" % i)
    with open(os.path.join(d, "numbers.txt"), "w") as f:
        for i in range(1, 201):
            f.write("line %d of the numbers file\n" % i)
    return d


def strip_script_lines(data):
    if data.startswith(b"Script started"):
        data = data[data.index(b"\n") + 1:]
    end = data.rfind(b"\nScript done")
    if end >= 0:
        data = data[:end]
    return data


def record(name):
    term, command, keys = SESSIONS[name][:3]
    work = scratch()
    out = os.path.join(tempfile.mkdtemp(prefix="vtout"), "typescript")
    env = {"PATH": "/usr/bin:/bin", "HOME": work, "TERM": term, "LANG": "C.UTF-8",
           "PS1": "$ ", "HISTFILE": "/dev/null", "LESSHISTFILE": "-", "TZ": "UTC"}
    env.update(SESSIONS[name][3] if len(SESSIONS[name]) > 3 else {})
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        os.chdir(work)
        os.execve("/usr/bin/script", ["script", "-q", "-e", "-c", command, out], env)

    def drain(seconds):
        end = time.time() + seconds
        while True:
            left = end - time.time()
            if left <= 0:
                return True
            r, _, _ = select.select([fd], [], [], left)
            if r:
                try:
                    if not os.read(fd, 65536):
                        return False
                except OSError:
                    return False

    for wait, text in keys:
        if not drain(wait):
            break
        if text:
            os.write(fd, text.encode())
    drain(1.0)
    try:
        os.kill(pid, 15)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    with open(out, "rb") as f:
        data = strip_script_lines(f.read())
    shutil.rmtree(work)
    shutil.rmtree(os.path.dirname(out))
    with open(os.path.join(HERE, name + ".typescript"), "wb") as f:
        f.write(data)
    print("%s: %d bytes" % (name, len(data)))


if __name__ == "__main__":
    for n in sys.argv[1:] or list(SESSIONS):
        record(n)
