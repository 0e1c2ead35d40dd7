#!/usr/bin/env python3
"""The real darodu in a pseudo-terminal of our own, beside an ncursesw
program (bench_curses_screen) that shows darodu's own frames and reacts to
the same keys, in the same run:

  - key to the last byte of the redraw it causes, for a move of the bar
    highlight, an item highlight moved by a mouse drag, and Right and Left
    with a drop-down open;
  - exec to the last byte of the complete title frame, with a terminal that
    answers darodu's start-up query and with one that never does;
  - the CPU darodu uses while it waits.

    bench/pty_latency.py BUILD_DIR [moves] [starts]

BUILD_DIR holds darodu/darodu, bench/bench_curses_screen and
bench/bench_render_bytes (which writes the frames the reference shows).
Every figure is a median; each is printed with its target.
"""

import fcntl
import os
import pty
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

ROWS, COLS = 25, 80
DEVICE_ATTRIBUTES = b"\x1b[?62;22c"
KEYBOARD_PROTOCOL = b"\x1b[?0u"

failures = []


def spawn(argv, cwd, env):
    """Starts argv on a new pty of ROWS x COLS; returns (pid, master fd)."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
            os.chdir(cwd)
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    return pid, fd


def read_for(fd, quiet, answer=None):
    """Reads until nothing more arrives for `quiet` seconds; returns the
    bytes and the time the last of them arrived. answer(chunk) gives the
    bytes a terminal would send back, if any."""
    data, last = b"", time.perf_counter()
    while True:
        ready, _, _ = select.select([fd], [], [], quiet)
        if not ready:
            return data, last
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            return data, last
        if not chunk:
            return data, last
        data += chunk
        last = time.perf_counter()
        if answer:
            reply = answer(chunk)
            if reply:
                os.write(fd, reply)


def answering(chunk):
    """A terminal that knows the keyboard protocol and answers every query."""
    reply = b""
    if b"\x1b[?u" in chunk:
        reply += KEYBOARD_PROTOCOL
    if b"\x1b[c" in chunk:
        reply += DEVICE_ATTRIBUTES
    return reply


def attributes_only(chunk):
    """A terminal without the keyboard protocol: device attributes only."""
    return DEVICE_ATTRIBUTES if b"\x1b[c" in chunk else b""


def stop(pid, fd):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    read_for(fd, 0.05, attributes_only)  # the teardown's own request
    os.waitpid(pid, 0)
    os.close(fd)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def moves_latency(fd, keys, moves):
    """Writes keys[i % len(keys)] moves times; the milliseconds from each
    write to the last byte of the redraw it causes."""
    latencies = []
    for i in range(moves):
        start = time.perf_counter()
        os.write(fd, keys[i % len(keys)])
        data, last = read_for(fd, 0.02)
        if data:
            latencies.append((last - start) * 1000)
    return latencies


def report(name, mine, theirs, target, unit):
    ratio = mine / theirs if theirs > 0 else float("inf")
    met = ratio <= target
    if not met:
        failures.append(name)
    print(f"  {name:<52} {mine:8.3f} {theirs:8.3f} {unit:<3} {ratio:6.2f}"
          f"  target <= {target:.2f} {'met' if met else 'MISSED'}")


class Setup:
    def __init__(self, build):
        self.darodu = os.path.join(build, "darodu", "darodu")
        self.curses = os.path.join(build, "bench", "bench_curses_screen")
        self.frames = tempfile.mkdtemp(prefix="darodu-frames-")
        subprocess.run([os.path.join(build, "bench", "bench_render_bytes"), self.frames],
                       check=True, stdout=subprocess.DEVNULL)
        self.workdir = tempfile.mkdtemp(prefix="darodu-bench-")
        config = b" " * 5
        for line in (b"ACME LAWN AND GARDEN", b"12 MAIN STREET", b"SPRINGFIELD", b"555-0100"):
            config += line.ljust(30)
        with open(os.path.join(self.workdir, "CFG.DAT"), "wb") as f:
            f.write(config)
        self.env = {"TERM": "xterm-256color", "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                    "HOME": self.workdir, "LANG": "C.UTF-8", "DARODU_CREDIT": "PAT EXAMPLE"}

    def frame(self, name):
        return os.path.join(self.frames, name + ".frame")

    def start_darodu(self, answer):
        pid, fd = spawn([self.darodu], self.workdir, self.env)
        read_for(fd, 0.3, answer)
        os.write(fd, b"\r")  # past the title screen
        read_for(fd, 0.3, answer)
        return pid, fd

    def start_curses(self, first, **bound):
        argv = [self.curses, self.frame(first)] + [f"{k}={self.frame(v)}" for k, v in bound.items()]
        pid, fd = spawn(argv, self.workdir, self.env)
        read_for(fd, 0.3)
        return pid, fd

    def close(self):
        shutil.rmtree(self.frames, ignore_errors=True)
        shutil.rmtree(self.workdir, ignore_errors=True)


# Each scenario: what darodu is sent to get there, the keys that go back and
# forth, and the reference's start frame and frames bound to those keys.
RIGHT, LEFT = b"\x1b[C", b"\x1b[D"
SCENARIOS = [
    ("key to last byte, bar highlight moved (Right, Left)",
     [b"\x1b1"], [RIGHT, LEFT], ("bar1", {"right": "bar2", "left": "bar1"})),
    ("key to last byte, item highlight moved by mouse drag",
     [b"\x1b[<0;24;1M"], [b"\x1b[<32;24;3M", b"\x1b[<32;24;1M"],
     ("drag2", {"row3": "drag2_item", "row1": "drag2_back"})),
    ("key to last byte, Right and Left with a drop-down open",
     [b"\x1ba"], [RIGHT, LEFT], ("menu1", {"right": "menu2", "left": "menu1_again"})),
]


def latency(setup, moves, rounds):
    print(f"Key to last byte of the redraw, median of {rounds} x {moves} moves (ms)")
    print(f"  {'':<52} {'darodu':>8} {'ncursesw':>8}")
    for name, setup_keys, keys, (first, bound) in SCENARIOS:
        mine, theirs = [], []
        for _ in range(rounds):
            # Both run at once and take the keys in turns, so that both see
            # the same load.
            pid, fd = setup.start_darodu(attributes_only)
            for key in setup_keys:
                os.write(fd, key)
                read_for(fd, 0.3)
            ref_pid, ref_fd = setup.start_curses(first, **bound)
            for i in range(moves):
                mine += moves_latency(fd, [keys[i % len(keys)]], 1)
                theirs += moves_latency(ref_fd, [keys[i % len(keys)]], 1)
            stop(pid, fd)
            os.write(ref_fd, b"q")
            read_for(ref_fd, 0.05)
            os.waitpid(ref_pid, 0)
            os.close(ref_fd)
        report(name, statistics.median(mine), statistics.median(theirs), 1.0, "ms")


def exec_to_frame(argv, setup, answer):
    """Milliseconds from the fork to the last byte before the program falls
    quiet: the complete first frame (with darodu, any bytes it sends on the
    terminal's answers count too)."""
    start = time.perf_counter()
    pid, fd = spawn(argv, setup.workdir, setup.env)
    data, last = read_for(fd, 0.3, answer)
    stop(pid, fd)
    return (last - start) * 1000


def start_up(setup, starts):
    print(f"Exec to the complete title frame, median of {starts} starts (ms)")
    print(f"  {'':<52} {'darodu':>8} {'ncursesw':>8}")
    reference = [setup.curses, setup.frame("title")]
    for name, answer in (("exec to title frame, terminal that answers", answering),
                         ("exec to title frame, terminal that never answers", None)):
        mine, theirs = [], []
        for _ in range(starts):
            mine.append(exec_to_frame([setup.darodu], setup, answer))
            theirs.append(exec_to_frame(reference, setup, None))
        report(name, statistics.median(mine), statistics.median(theirs), 1.2, "ms")


def idle_cpu(setup):
    pid, fd = setup.start_darodu(attributes_only)
    before = cpu_seconds(pid)
    time.sleep(5)
    idle_main = cpu_seconds(pid) - before
    os.write(fd, b"\x1b1")  # Alt+1: the bar opens, "1" is refused
    read_for(fd, 0.5)
    before = cpu_seconds(pid)
    time.sleep(5)
    idle_menu = cpu_seconds(pid) - before
    stop(pid, fd)
    print("Idle CPU, 5 s each")
    for name, used in (("at the main screen", idle_main), ("with the menu open", idle_menu)):
        met = used == 0
        if not met:
            failures.append("idle CPU " + name)
        print(f"  {name:<52} {used:8.3f} s  target 0 {'met' if met else 'MISSED'}")


def main():
    build = os.path.abspath(sys.argv[1])
    moves = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    starts = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    setup = Setup(build)
    try:
        latency(setup, moves, 5)
        start_up(setup, starts)
        idle_cpu(setup)
    finally:
        setup.close()
    if failures:
        print("TARGETS MISSED: " + "; ".join(failures))
        sys.exit(1)
    print("every target met")


if __name__ == "__main__":
    main()
