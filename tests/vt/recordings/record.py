#!/usr/bin/env python3
"""Records what real programs write to an 80x24 xterm-256color terminal, for the differential
test's fixtures. Each program runs on a pseudo-terminal this script drives with keys; its output
bytes are written to <name>.vt here. Run it again only to refresh the fixtures:

    tests/vt/recordings/record.py [name...]
"""

import fcntl
import os
import pty
import select
import signal
import struct
import sys
import tempfile
import termios
import time

COLS, ROWS = 80, 24
HERE = os.path.dirname(os.path.abspath(__file__))

CURSES_PROGRAM = r'''
import curses
def main(s):
    curses.start_color(); curses.use_default_colors()
    curses.init_pair(1, curses.COLOR_RED, -1); curses.init_pair(2, 45, 236); curses.init_pair(3, curses.COLOR_YELLOW, curses.COLOR_BLUE)
    s.box(); s.addstr(1, 2, "curses window", curses.A_BOLD | curses.color_pair(1))
    s.addstr(3, 4, "underline", curses.A_UNDERLINE); s.addstr(4, 4, "reverse", curses.A_REVERSE)
    s.addstr(5, 4, "256 colours", curses.color_pair(2)); s.addstr(6, 4, "standout", curses.A_STANDOUT)
    w = curses.newwin(8, 30, 10, 40); w.bkgd(" ", curses.color_pair(3)); w.box(); w.addstr(2, 2, "a second window"); w.refresh()
    s.hline(20, 1, curses.ACS_HLINE, 30); s.addch(20, 31, curses.ACS_DIAMOND); s.refresh()
    s.getch()
    s.scrollok(True); s.setscrreg(2, 8); s.move(8, 0)
    for i in range(3): s.scroll(1); s.addstr(8, 2, "scrolled line %d" % i)
    s.refresh(); s.getch()
curses.wrapper(main)
'''

def sample_file():
    path = os.path.join(tempfile.mkdtemp(), "notes.txt")
    with open(path, "w") as f:
        for i in range(60):
            f.write("line %02d of a file to page through, with some words on it\n" % i)
    return path

# name: (argv, [(delay seconds, keys)])
def programs():
    text = sample_file()
    return {
        "vim": (["vim", "-u", "NONE", "-i", "NONE", "-N", "+syntax on", text],
                [(1.0, b"Gohello from vim\x1b"), (0.5, b"ggjjdd"), (0.5, b":set number\r"), (0.5, b":q!\r")]),
        "less": (["less", text], [(0.8, b" "), (0.5, b"/words\r"), (0.5, b"q")]),
        "man": (["man", "ls"], [(1.5, b"q")]),
        "top": (["top", "-n", "1"], [(1.5, b"")]),
        "tmux": (["tmux", "-L", "vt-record", "-f", "/dev/null", "new-session",
                  "printf '\\033[1;32mgreen\\033[m in tmux\\n'; seq 1 30; sleep 1"],
                 [(0.8, b"\x02%"), (0.6, b"echo right pane\r"), (0.6, b"exit\r"), (1.5, b"")]),
        "curses": (["python3", "-c", CURSES_PROGRAM], [(1.0, b" "), (0.8, b" ")]),
    }

def record(name, argv, script):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.update({"TERM": "xterm-256color", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
                           "COLUMNS": str(COLS), "LINES": str(ROWS), "MANPAGER": "less", "PAGER": "less"})
        os.execvp(argv[0], argv)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
    out = bytearray()

    def drain(seconds):
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([fd], [], [], max(0, end - time.time()))
            if ready:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    return False
                if not data:
                    return False
                out.extend(data)
        return True

    for delay, keys in script:
        if not drain(delay):
            break
        if keys:
            os.write(fd, keys)
    drain(1.0)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    with open(os.path.join(HERE, name + ".vt"), "wb") as f:
        f.write(out)
    print("%s: %d bytes" % (name, len(out)))

def main():
    table = programs()
    for name in sys.argv[1:] or list(table):
        record(name, *table[name])

if __name__ == "__main__":
    main()
