"""Several desks on one CLIENT.DAT: real darodus on pseudo-terminals, driven
at full speed.

  Two darodus adding 500 clients each into one file: 1,000 clients at the
  end, no name twice, clientdat check clean; the time of an Add with two
  at work beside the time with one alone (target <= 1.5), and of its write
  alone (the last answer to the main screen again, where the lock is).
  A search in one darodu while another adds, beside the same search alone
  (target <= 1.2), on a file of 20,000 clients, the name the last.

  python3 bench/several_desks.py BUILD_DIR [ADDS]
"""

import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "darodu", "e2e"))

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "bench"))
ADDS = int(sys.argv[2]) if len(sys.argv) > 2 else 500
os.environ["DARODU_BIN"] = os.path.join(build, "darodu", "darodu")
os.environ["CLIENTDAT_BIN"] = os.path.join(build, "clientdat", "clientdat")

import desk as desk_module  # noqa: E402  (after the binaries are named)

Desk = desk_module.Desk
CLIENTDAT = desk_module.CLIENTDAT
BAR = "    Add.a.Client"
ANSWERS = ["1 ELM STREET", "SPRINGFIELD", "12345", "555-0101", "40.00", "MOW AND EDGE",
           "TRIM HEDGES", "", "06/01/90", "WEEKLY"]
failures = []


def main_screen(s):
    return s.text(1).startswith(BAR) and s.text(3).strip() == ""


def start(dir):
    d = Desk(dir)
    d.wait_text(24, "  DARODU DEVELOPERS? ")
    d.send("\r")
    d.wait_text(1, BAR)
    return d


def add_steps(name):
    """(input, what to wait for, timed): an Add from the main screen back to it."""
    return [("\x1ba", lambda s: "│" in s.text(3), False),
            ("\r", lambda s: s.text(3).startswith("NAME OF CLIENT:? "), False),
            (name + "\r" + "".join(a + "\r" for a in ANSWERS[:-1]),
             lambda s: s.text(13).startswith("HOW OFTEN WILL WORK BE DONE:? "), False),
            (ANSWERS[-1] + "\r", main_screen, True)]


class Driver:
    """Runs each desk's steps as fast as its screens allow, all at once."""

    def __init__(self, plans):
        self.plans = plans  # desk -> list of steps

    def run(self, until_done=None):
        """Each desk's Add times and write times; with until_done, stops once
        that desk's steps are done (the others only keep the file busy)."""
        times = {d: [] for d in self.plans}   # each Add, whole
        writes = {d: [] for d in self.plans}  # its last answer to the main screen
        state = {d: {"i": 0, "sent": None, "add_start": None} for d in self.plans}
        for d in self.plans:
            self.send(d, state[d])
        fds = {d.fd: d for d in self.plans}
        while any(state[d]["i"] < len(self.plans[d]) for d in self.plans) and not (
                until_done and state[until_done]["i"] >= len(self.plans[until_done])):
            ready, _, _ = select.select(list(fds), [], [], 10)
            if not ready:
                raise RuntimeError("no desk answered for 10 s")
            for fd in ready:
                d = fds[fd]
                st = state[d]
                d.pump(0)
                if st["i"] >= len(self.plans[d]):
                    continue
                _, until, timed = self.plans[d][st["i"]]
                if not until(d.screen):
                    continue
                now = time.monotonic()
                if timed:
                    writes[d].append(now - st["sent"])
                    times[d].append(now - st["add_start"])
                st["i"] += 1
                self.send(d, st)
        return times, writes

    def send(self, d, st):
        if st["i"] >= len(self.plans[d]):
            return
        data, _, _ = self.plans[d][st["i"]]
        now = time.monotonic()
        if data.startswith("\x1b"):
            st["add_start"] = now
        st["sent"] = now
        d.send(data)


def clientdat(dir, *args, input=""):
    return subprocess.run([CLIENTDAT, *args], cwd=dir, input=input, capture_output=True, text=True)


def spread(seconds):
    """The range of times, in milliseconds."""
    return f"[{min(seconds) * 1000:.2f}-{max(seconds) * 1000:.2f}]"


def verdict(ratio, target):
    met = ratio <= target
    if not met:
        failures.append(f"ratio {ratio:.3f} > {target}")
    return f"target <= {target:.2f} {'met' if met else 'MISSED'}"


def adds(root):
    dir = tempfile.mkdtemp(dir=root)
    alone = start(dir)
    # One desk alone, a fifth of the Adds (the time of one is what counts).
    one = max(20, ADDS // 5)
    t_alone, w_alone = Driver({alone: [s for i in range(one) for s in add_steps(f"ALONE {i:04d}")]}).run()
    shutil.rmtree(dir)
    dir = tempfile.mkdtemp(dir=root)
    a, b = start(dir), start(dir)
    began = time.monotonic()
    t_two, w_two = Driver({a: [s for i in range(ADDS) for s in add_steps(f"A {i:04d}")],
                           b: [s for i in range(ADDS) for s in add_steps(f"B {i:04d}")]}).run()
    took = time.monotonic() - began
    for d in (alone, a, b):
        d.close()
    with open(os.path.join(dir, "CLIENT.DAT"), "rb") as f:
        data = f.read()
    names = [data[i + 2:i + 32].rstrip(b" ") for i in range(0, len(data), 316)]
    live = [n for n in names if n]
    check = clientdat(dir, "check")
    ok = len(live) == 2 * ADDS and len(set(live)) == len(live) and check.returncode == 0
    if not ok:
        failures.append("the file after the two desks")
    print(f"Two darodus adding {ADDS} clients each into one file ({took:.1f} s): "
          f"{len(live)} clients, {len(live) - len(set(live))} names twice, "
          f"check: {check.stdout.strip()}  {'met' if ok else 'MISSED'}")
    per_alone = statistics.median(t_alone[alone])
    per_two = statistics.median(t_two[a] + t_two[b])
    w1 = statistics.median(w_alone[alone])
    w2 = statistics.median(w_two[a] + w_two[b])
    print(f"  {'an Add alone (median of ' + str(one) + ')':<52} {per_alone * 1000:7.1f} ms")
    print(f"  {'an Add with two desks at work (median of ' + str(2 * ADDS) + ')':<52} {per_two * 1000:7.1f} ms")
    print(f"  {'  ratio':<52} {per_two / per_alone:7.3f}  {verdict(per_two / per_alone, 1.5)}")
    print(f"  {'its write alone, last answer to the main screen':<52} {w1 * 1000:7.2f} ms "
          f"{spread(w_alone[alone])}")
    print(f"  {'its write with two desks at work':<52} {w2 * 1000:7.2f} ms "
          f"{spread(w_two[a] + w_two[b])}  ratio {w2 / w1:.2f}")
    shutil.rmtree(dir)


def searches(root, rounds=60):
    dir = tempfile.mkdtemp(dir=root)
    rows = "".join(f"CLIENT {i:05d},SPRINGFIELD\n" for i in range(20000))
    done = clientdat(dir, "import", "-", input="ClientName,City\n" + rows)
    if done.returncode != 0:
        raise RuntimeError(done.stderr)
    seeker, adder = start(dir), start(dir)

    def search_times(busy):
        times = []
        plan = []
        for _ in range(rounds):
            plan += [("\x1bs", lambda s: "│" in s.text(3), False),
                     ("\r", lambda s: s.text(3).startswith("NAME TO SEARCH FOR:? "), False),
                     ("CLIENT 19999\r", lambda s: s.text(17).startswith("HIT ENTER"), True),
                     ("\r", main_screen, False)]
        plans = {seeker: plan}
        if busy:
            plans[adder] = [s for i in range(rounds * 2) for s in add_steps(f"BUSY {len(times)} {i:04d}")]
        # The search's time: its name's Enter to the record on the screen.
        _, shown = Driver(plans).run(until_done=seeker)
        return shown[seeker]

    alone = search_times(False)
    busy = search_times(True)
    for d in (seeker, adder):
        d.close()
    m_alone, m_busy = statistics.median(alone), statistics.median(busy)
    print(f"A search for the last of 20,000 clients, {rounds} each (Enter to the record shown):")
    print(f"  {'alone':<52} {m_alone * 1000:7.2f} ms {spread(alone)}")
    print(f"  {'while another darodu adds':<52} {m_busy * 1000:7.2f} ms {spread(busy)}")
    print(f"  {'  ratio':<52} {m_busy / m_alone:7.3f}  {verdict(m_busy / m_alone, 1.2)}")
    shutil.rmtree(dir)


if __name__ == "__main__":
    root = tempfile.mkdtemp(prefix="darodu-bench-desks-", dir=os.environ.get("TMPDIR", "/var/tmp"))
    try:
        adds(root)
        searches(root)
    finally:
        shutil.rmtree(root, True)
    if failures:
        print("TARGETS MISSED: " + "; ".join(failures))
        sys.exit(1)
    print("every target met")
