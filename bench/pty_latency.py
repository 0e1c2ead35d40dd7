#!/usr/bin/env python3
"""The real darodu in a pseudo-terminal of our own: the time from a key
written into the terminal to the last byte of the redraw it causes (a move
of the bar highlight), and the CPU the program uses while it waits.

    bench/pty_latency.py path/to/darodu [moves]
"""

import os
import pty
import select
import statistics
import sys
import tempfile
import time


def read_for(fd, quiet):
    """Reads until nothing more arrives for `quiet` seconds; returns the
    bytes and the time the last of them arrived."""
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
        if b"\x1b[c" in chunk:  # answer the primary device attributes query
            os.write(fd, b"\x1b[?62;22c")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    binary = os.path.abspath(sys.argv[1])
    moves = int(sys.argv[2]) if len(sys.argv) > 2 else 400
    workdir = tempfile.mkdtemp(prefix="darodu-bench-")
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(workdir)
        os.environ.update({"TERM": "xterm-256color", "LINES": "25", "COLUMNS": "80"})
        os.execv(binary, [binary])
    import fcntl, struct, termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    read_for(fd, 0.5)
    os.write(fd, b"\r")                # past the title screen
    read_for(fd, 0.5)

    before = cpu_seconds(pid)
    time.sleep(5)
    idle_main = cpu_seconds(pid) - before

    os.write(fd, b"\x1b1")             # Alt+1: the bar opens, "1" is refused
    read_for(fd, 0.5)
    before = cpu_seconds(pid)
    time.sleep(5)
    idle_menu = cpu_seconds(pid) - before

    latencies = []
    for i in range(moves):
        key = b"\x1b[C" if i % 2 == 0 else b"\x1b[D"
        start = time.perf_counter()
        os.write(fd, key)
        data, last = read_for(fd, 0.02)
        if data:
            latencies.append((last - start) * 1000)
    os.write(fd, b"\x1b")              # Esc closes the bar
    read_for(fd, 0.2)
    os.kill(pid, 15)
    os.waitpid(pid, 0)

    latencies.sort()
    p99 = latencies[int(len(latencies) * 0.99) - 1]
    print(f"idle CPU at the main screen, 5 s: {idle_main:.3f} s ({idle_main / 5 * 100:.2f} %)")
    print(f"idle CPU with the menu open, 5 s: {idle_menu:.3f} s ({idle_menu / 5 * 100:.2f} %)")
    print(f"key to last byte of redraw, {len(latencies)} bar highlight moves: "
          f"median {statistics.median(latencies):.3f} ms, 99th percentile {p99:.3f} ms")


if __name__ == "__main__":
    main()
