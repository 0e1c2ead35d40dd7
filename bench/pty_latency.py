#!/usr/bin/env python3
"""The real darodu in a pseudo-terminal of our own, beside two programs that
show darodu's own frames and react to the same keys, in the same run:

  - the floor (bench_floor): raw mode, and for each key darodu's captured
    answer to it in one write(): the least any program can do;
  - an ncursesw program (bench_curses_screen) drawing the same frames.

Measured:
  - key to the last byte of the redraw it causes, for a move of the bar
    highlight, an item highlight moved by a mouse drag, and Right and Left
    with a drop-down open;
  - exec to the last byte of the complete title frame, with a terminal that
    answers darodu's start-up query and with one that never does;
  - darodu's peak memory at the main screen;
  - the CPU darodu uses while it waits.

    bench/pty_latency.py BUILD_DIR [keys] [rounds]

BUILD_DIR holds darodu/darodu, bench/bench_floor, bench/bench_curses_screen
and bench/bench_render_bytes (which writes the frames ncursesw shows).

How a time is taken: darodu's bytes for each key (and from exec to its title
frame) are first captured once, with the program left to fall quiet; they
are kept in BUILD_DIR/bench/captured, and the floor replays them. In the
timed runs the reader knows how many bytes each program answers a key with
(its own capture), so it needs no quiet spell: it spins on a non-blocking
read, never sleeping, and takes the time the last expected byte arrived.
Each answer is compared with its capture, so a frame that changed from one
run to the next is reported, not timed. The three programs run at once and
take each key in turns, in an order drawn anew for every key, so that all
see the same load. A time is the median of all its samples, with the range of
the rounds' own medians; a ratio is the median of the rounds' ratios, with
their range.
"""

import fcntl
import gc
import os
import random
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
QUERIES_ANSWERED = ((b"\x1b[?u", KEYBOARD_PROTOCOL), (b"\x1b[c", DEVICE_ATTRIBUTES))
QUERIES_ATTRIBUTES = ((b"\x1b[c", DEVICE_ATTRIBUTES),)

failures = []
# The order in which programs take their turn, new for every turn: what
# one program leaves behind (a pty being released, caches) must not always
# fall on the same other.
SHUFFLE = random.Random(1)


class FrameChanged(Exception):
    pass


class Terminal:
    """What the terminal answers: each query it knows, once per time asked.
    Queries are looked for in all bytes read so far, so that one split
    between two reads is still answered."""

    def __init__(self, queries=()):
        self.queries = queries
        self.answered = [0] * len(queries)

    def reply(self, data):
        out = b""
        for i, (query, answer) in enumerate(self.queries):
            asked = data.count(query)
            out += answer * (asked - self.answered[i])
            self.answered[i] = asked
        return out


def spawn(argv, env):
    """Starts argv in the current directory on a new pty of ROWS x COLS, as
    its controlling terminal; returns (pid, master fd), the master
    non-blocking. posix_spawn does not copy this process as fork would, so
    that the start-up timed is the program's."""
    master, slave = os.openpty()  # both close on exec
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.ttyname(slave), os.O_RDWR, 0),
               (os.POSIX_SPAWN_DUP2, 0, 1), (os.POSIX_SPAWN_DUP2, 0, 2)]
    try:
        pid = os.posix_spawn(argv[0], argv, env, file_actions=actions, setsid=True)
    finally:
        os.close(slave)
    os.set_blocking(master, False)
    return pid, master


def read_quiet(fd, quiet, terminal=None):
    """Untimed: reads until nothing more arrives for `quiet` seconds (or the
    program is gone)."""
    data = b""
    terminal = terminal or Terminal()
    while True:
        ready, _, _ = select.select([fd], [], [], quiet)
        if not ready:
            return data
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            continue
        except OSError:  # EIO: the other side is closed
            return data
        if not chunk:
            return data
        data += chunk
        reply = terminal.reply(data)
        if reply:
            os.write(fd, reply)


def read_expected(fd, expected, terminal=None, any_order=False, timeout=2.0):
    """Timed: spins on the non-blocking master until len(expected) bytes
    have come; returns the perf_counter_ns() at which the last arrived.
    Raises FrameChanged when they are not the expected bytes (any_order:
    the same bytes, in any order: what a program writes on a terminal's
    answer comes wherever the answer found it)."""
    data = b""
    last = 0
    deadline = time.perf_counter_ns() + int(timeout * 1e9)
    while len(data) < len(expected):
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            if time.perf_counter_ns() > deadline:
                break
            continue
        except OSError:
            break
        last = time.perf_counter_ns()
        if not chunk:
            break
        data += chunk
        if terminal:
            reply = terminal.reply(data)
            if reply:
                os.write(fd, reply)
    if (sorted(data) != sorted(expected)) if any_order else (data != expected):
        raise FrameChanged(f"{len(data)} bytes where {len(expected)} were captured")
    return last


def stop(pid, fd, end=None):
    """Ends the program (end: bytes that ask it to) and reads to its exit,
    answering the teardown's device attributes request."""
    if end:
        os.write(fd, end)
    else:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    read_quiet(fd, 1.0, Terminal(QUERIES_ATTRIBUTES))
    os.waitpid(pid, 0)
    os.close(fd)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class Setup:
    def __init__(self, build):
        self.darodu = os.path.join(build, "darodu", "darodu")
        self.curses = os.path.join(build, "bench", "bench_curses_screen")
        self.floor = os.path.join(build, "bench", "bench_floor")
        self.captured = os.path.join(build, "bench", "captured")
        shutil.rmtree(self.captured, ignore_errors=True)
        os.makedirs(self.captured)
        subprocess.run([os.path.join(build, "bench", "bench_render_bytes"), self.captured],
                       check=True, stdout=subprocess.DEVNULL)
        self.workdir = tempfile.mkdtemp(prefix="darodu-bench-")
        config = b" " * 5
        for line in (b"ACME LAWN AND GARDEN", b"12 MAIN STREET", b"SPRINGFIELD", b"555-0100"):
            config += line.ljust(30)
        with open(os.path.join(self.workdir, "CFG.DAT"), "wb") as f:
            f.write(config)
        # Every program runs in workdir, where darodu finds CFG.DAT.
        self.cwd = os.getcwd()
        os.chdir(self.workdir)
        self.env = {"TERM": "xterm-256color", "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                    "HOME": self.workdir, "LANG": "C.UTF-8", "DARODU_CREDIT": "PAT EXAMPLE"}

    def frame(self, name):
        return os.path.join(self.captured, name + ".frame")

    def keep(self, name, data):
        path = os.path.join(self.captured, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def close(self):
        os.chdir(self.cwd)
        shutil.rmtree(self.workdir, ignore_errors=True)


# Each scenario: what darodu is sent to get there, the keys that go back and
# forth, and the ncursesw program's start frame and frames bound to them.
RIGHT, LEFT = b"\x1b[C", b"\x1b[D"
SCENARIOS = [
    ("bar", "bar highlight moved (Right, Left)",
     [b"\x1b1"], [RIGHT, LEFT], ("bar1", {"right": "bar2", "left": "bar1"})),
    ("drag", "item highlight moved by mouse drag",
     [b"\x1b[<0;24;1M"], [b"\x1b[<32;24;3M", b"\x1b[<32;24;1M"],
     ("drag2", {"row3": "drag2_item", "row1": "drag2_back"})),
    ("menu", "Right and Left with a drop-down open",
     [b"\x1ba"], [RIGHT, LEFT], ("menu1", {"right": "menu2", "left": "menu1_again"})),
]

# Keys answered in the capture before the answers are taken to repeat:
# the first move or two may differ (the renderer's idea of the cursor).
CAPTURED_CYCLES = 4


class Answers:
    """A program's answers to the keys of a scenario: the first few as
    captured, then the last cycle over and over."""

    def __init__(self, name, captured, period):
        settled = len(captured) - period
        if captured[settled - period:settled] != captured[settled:]:
            raise FrameChanged(f"{name}: its answers to the keys never settle into a cycle")
        self.captured, self.settled, self.period = captured, settled, period

    def __getitem__(self, i):
        if i < len(self.captured):
            return self.captured[i]
        return self.captured[self.settled + (i - self.settled) % self.period]


def start_darodu(setup, setup_keys):
    pid, fd = spawn([setup.darodu], setup.env)
    read_quiet(fd, 0.2, Terminal(QUERIES_ATTRIBUTES))
    os.write(fd, b"\r")  # past the title screen
    read_quiet(fd, 0.2)
    peak = peak_kib(pid)
    for key in setup_keys:
        os.write(fd, key)
        read_quiet(fd, 0.2)
    return pid, fd, peak


def capture(fd, keys, count):
    answers = []
    for i in range(count):
        os.write(fd, keys[i % len(keys)])
        answers.append(read_quiet(fd, 0.05))
    return answers


class Program:
    def __init__(self, name, start, answers, end=None):
        self.name, self.start, self.answers, self.end = name, start, answers, end


def prepare_scenario(setup, tag, setup_keys, keys, reference):
    """Captures darodu's and ncursesw's answers; returns the three programs."""
    count = CAPTURED_CYCLES * len(keys)
    pid, fd, _ = start_darodu(setup, setup_keys)
    mine = capture(fd, keys, count)
    stop(pid, fd)
    first, bound = reference
    curses_argv = [setup.curses, setup.frame(first)] + [f"{k}={setup.frame(v)}" for k, v in bound.items()]

    def start_curses():
        pid, fd = spawn(curses_argv, setup.env)
        read_quiet(fd, 0.2)
        return pid, fd

    pid, fd = start_curses()
    theirs = capture(fd, keys, count)
    stop(pid, fd, b"q")
    darodu = Answers("darodu", mine, len(keys))
    floor_argv = [setup.floor, setup.keep(f"{tag}-start", b""), "-r", str(darodu.settled)]
    floor_argv += [setup.keep(f"{tag}-{i}", answer) for i, answer in enumerate(mine)]

    def start_floor():
        pid, fd = spawn(floor_argv, setup.env)
        read_quiet(fd, 0.05)
        return pid, fd

    return [Program("darodu", lambda: start_darodu(setup, setup_keys)[:2], darodu),
            Program("ncursesw", start_curses, Answers("ncursesw", theirs, len(keys)), b"q"),
            Program("floor", start_floor, Answers("floor", mine, len(keys)))]


def us(ns):
    return ns / 1000


def spread(values, fmt):
    return f"[{fmt.format(min(values))}-{fmt.format(max(values))}]"


def flat(rounds):
    return [s for r in rounds for s in r]


def judge(label, mine, theirs, target):
    """One figure from samples by round: each round's ratio of medians, the
    median and range of those, and the target it is held to (None: shown
    only)."""
    ratios = [statistics.median(m) / statistics.median(t) for m, t in zip(mine, theirs)]
    ratio = statistics.median(ratios)
    verdict = ""
    if target is not None:
        met = ratio <= target
        verdict = f"target <= {target:.2f} {'met' if met else 'MISSED'}"
        if not met:
            failures.append(label)
    print(f"  {label:<62} {ratio:5.3f} {spread(ratios, '{:.2f}'):<12} {verdict}")


def table_header(names):
    print(f"  {'':<50}" + "".join(f" {n:>21}" for n in names))


def table_row(label, per_program):
    """per_program: for each program, its samples by round (ns)."""
    cells = []
    for rounds in per_program:
        medians = [statistics.median(r) for r in rounds]
        cells.append(f"{us(statistics.median(flat(rounds))):7.1f} "
                     f"{spread([us(m) for m in medians], '{:.0f}'):>13}")
    print(f"  {label:<50}" + "".join(f" {c:>21}" for c in cells))


def latency(setup, keys_per_round, rounds):
    print(f"Key to last byte of the redraw: {rounds} rounds of {keys_per_round} keys, each key to all "
          "three in turn (us: median [range of round medians])")
    names = ("darodu", "ncursesw", "floor")
    table_header(names)
    results = []
    for tag, name, setup_keys, keys, reference in SCENARIOS:
        programs = prepare_scenario(setup, tag, setup_keys, keys, reference)
        samples = {p.name: [] for p in programs}
        for _ in range(rounds):
            running = [(p, *p.start()) for p in programs]
            got = {p.name: [] for p in programs}
            gc.disable()
            try:
                for i in range(keys_per_round):
                    key = keys[i % len(keys)]
                    for program, pid, fd in SHUFFLE.sample(running, len(running)):
                        start = time.perf_counter_ns()
                        os.write(fd, key)
                        try:
                            last = read_expected(fd, program.answers[i])
                        except FrameChanged as e:
                            raise FrameChanged(f"{program.name}, {name}, key {i}: {e}") from None
                        got[program.name].append(last - start)
            finally:
                gc.enable()
                for program, pid, fd in running:
                    stop(pid, fd, program.end)
            for p in programs:
                samples[p.name].append(got[p.name])
        table_row(name, [samples[n] for n in names])
        results.append((name, samples))
    print("  ratios: median of the rounds' ratios [their range]")
    for name, samples in results:
        judge(f"{name}, against the floor", samples["darodu"], samples["floor"], 1.10)
        judge(f"{name}, against ncursesw", samples["darodu"], samples["ncursesw"], 0.90)


def exec_to_frame(argv, env, expected, terminal):
    """Nanoseconds from posix_spawn to the last byte of the complete first
    frame (with darodu, any bytes it sends on the terminal's answers count
    too)."""
    start = time.perf_counter_ns()
    pid, fd = spawn(argv, env)
    try:
        last = read_expected(fd, expected, terminal, any_order=True)
    finally:
        stop(pid, fd)
    return last - start


def start_up(setup, starts, rounds):
    print(f"Exec to the complete title frame: {rounds} rounds of {starts} starts of each, all in "
          "turns (us: median [range of round medians])")
    names = ("darodu", "ncursesw", "floor")
    table_header(names)
    reference = [setup.curses, setup.frame("title")]
    pid, fd = spawn(reference, setup.env)
    theirs = read_quiet(fd, 0.3)
    stop(pid, fd, b"q")
    modes = (("answers", "terminal that answers", QUERIES_ANSWERED),
             ("silent", "terminal that never answers", ()))
    # (mode, name, argv, expected bytes): both terminals in the same turns.
    runs = []
    for tag, _, queries in modes:
        pid, fd = spawn([setup.darodu], setup.env)
        mine = read_quiet(fd, 0.3, Terminal(queries))
        stop(pid, fd)
        floor = [setup.floor, setup.keep(f"start-{tag}", mine)]
        runs += [(tag, "darodu", [setup.darodu], mine), (tag, "ncursesw", reference, theirs),
                 (tag, "floor", floor, mine)]
    samples = {(tag, name): [] for tag, name, _, _ in runs}
    for _ in range(rounds):
        got = {key: [] for key in samples}
        for _ in range(starts):
            for tag, name, argv, expected in SHUFFLE.sample(runs, len(runs)):
                queries = QUERIES_ANSWERED if tag == "answers" else ()
                try:
                    got[tag, name].append(exec_to_frame(argv, setup.env, expected, Terminal(queries)))
                except FrameChanged as e:
                    raise FrameChanged(f"{name}, start-up, {tag}: {e}") from None
        for key in samples:
            samples[key].append(got[key])
    for tag, label, _ in modes:
        table_row(f"exec to title frame, {label}", [samples[tag, n] for n in names])
    print("  ratios: median of the rounds' ratios [their range]")
    for tag, label, _ in modes:
        judge(f"exec to title, {label}, against the floor", samples[tag, "darodu"],
              samples[tag, "floor"], 1.20)
        judge(f"exec to title, {label}, against ncursesw", samples[tag, "darodu"],
              samples[tag, "ncursesw"], None)


def peak_memory(setup, runs):
    peaks = []
    for _ in range(runs):
        pid, fd, peak = start_darodu(setup, [])
        peaks.append(peak)
        stop(pid, fd)
    pid, fd = spawn([setup.curses, setup.frame("main")], setup.env)
    read_quiet(fd, 0.2)
    theirs = peak_kib(pid)
    stop(pid, fd, b"q")
    peak = max(peaks) / 1024
    met = peak <= 3.5
    if not met:
        failures.append("peak memory at the main screen")
    print(f"Peak memory (VmHWM) at the main screen, {runs} starts (ncursesw showing the same frame: "
          f"{theirs / 1024:.2f} MiB)")
    print(f"  {'darodu at the main screen':<62} {peak:5.2f} MiB [{min(peaks) / 1024:.2f}-{peak:.2f}]  target <= 3.50 "
          f"{'met' if met else 'MISSED'}")


def idle_cpu(setup):
    pid, fd, _ = start_darodu(setup, [])
    before = cpu_seconds(pid)
    time.sleep(5)
    idle_main = cpu_seconds(pid) - before
    os.write(fd, b"\x1b1")  # Alt+1: the bar opens, "1" is refused
    read_quiet(fd, 0.5)
    before = cpu_seconds(pid)
    time.sleep(5)
    idle_menu = cpu_seconds(pid) - before
    stop(pid, fd)
    print("Idle CPU, 5 s each")
    for name, used in (("at the main screen", idle_main), ("with the menu open", idle_menu)):
        met = used == 0
        if not met:
            failures.append("idle CPU " + name)
        print(f"  {name:<62} {used:5.3f} s  target 0 {'met' if met else 'MISSED'}")


def main():
    build = os.path.abspath(sys.argv[1])
    keys = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    setup = Setup(build)
    try:
        latency(setup, keys, rounds)
        start_up(setup, 15, rounds)
        peak_memory(setup, 3)
        idle_cpu(setup)
    except FrameChanged as e:
        print(f"  a frame changed between capture and timing, the rest is not measured: {e}  MISSED")
        failures.append("frames as captured")
    finally:
        setup.close()
    if failures:
        print("TARGETS MISSED: " + "; ".join(failures))
        sys.exit(1)
    print("every target met")


if __name__ == "__main__":
    main()
