"""Every file-system call that darodu's Add and Remove and clientdat's
writing commands make on the data directory, made to fail in turn — each
error a disk or the kernel can give, a short read or write, and kill -9
before each call — at every N: the first run counts the calls, then one run
per (call, N, failure). After each run and the next open of the files
(clientdat check, or darodu's own start-up after a kill) each data file is
byte for byte as before or as after a run without faults, the exit status
says which, and nothing is left behind.

    fault_suite.py [--only TEXT] [--table] [clientdat|darodu|all]

--only runs the operations whose name holds TEXT; --table prints the
outcome of every operation x call x failure."""

import argparse
import os
import shutil
import sys
import time
from collections import defaultdict

import faults
from faults import Case

ENOSPC, EDQUOT, EIO, EINTR = ({"FAULT_ERRNO": e} for e in ("ENOSPC", "EDQUOT", "EIO", "EINTR"))
SHORT = {"FAULT_SHORT": "half"}
# A disk that fills during a write: part of it stored, then no room.
SHORT_THEN_FULL = {"FAULT_SHORT": "half", "FAULT_TIMES": 2, "FAULT_ERRNO": "ENOSPC"}


def errno(name):
    return {"FAULT_ERRNO": name}


WRITES = [("ENOSPC", ENOSPC), ("EDQUOT", EDQUOT), ("EIO", EIO), ("EINTR", EINTR),
          ("short", SHORT), ("short+ENOSPC", SHORT_THEN_FULL)]
SYNCS = [("EIO", EIO), ("ENOSPC", ENOSPC), ("EINTR", EINTR)]
NAMES = [("EIO", EIO), ("ENOSPC", ENOSPC), ("EINTR", EINTR)]
FAILURES = {
    "write": WRITES,
    "pwrite64": WRITES,
    "sendfile": [("ENOSPC", ENOSPC), ("EIO", EIO), ("EINTR", EINTR)],
    "copy_file_range": [("ENOSPC", ENOSPC), ("EIO", EIO), ("EINTR", EINTR)],
    "fsync": SYNCS,
    "fdatasync": SYNCS,
    "openat": [("EIO", EIO), ("ENOSPC", ENOSPC), ("EMFILE", errno("EMFILE")), ("EINTR", EINTR)],
    "read": [("EIO", EIO), ("EINTR", EINTR), ("short", SHORT)],
    "pread64": [("EIO", EIO), ("EINTR", EINTR), ("short", SHORT)],
    "rename": NAMES,
    "link": NAMES,
    "symlink": NAMES,
    "mkdir": NAMES,
    "unlink": [("EIO", EIO), ("EINTR", EINTR)],
    "ftruncate": SYNCS,
    "fallocate": SYNCS,
    "fchmod": [("EPERM", errno("EPERM")), ("EIO", EIO), ("EINTR", EINTR)],
    "fchown": [("EPERM", errno("EPERM")), ("EIO", EIO), ("EINTR", EINTR)],
    "newfstatat": [("EIO", EIO), ("EINTR", EINTR)],
    "statx": [("EIO", EIO), ("EINTR", EINTR)],
    "flock": [("EINTR", EINTR), ("ENOLCK", errno("ENOLCK"))],
    "close": [("EIO", EIO), ("EINTR", EINTR)],
}
KILL = ("kill", {"FAULT_KILL": 1})


def cases_for(golden):
    cases = []
    for cls in sorted({c.cls for c in golden.calls}):
        for kind, settings in FAILURES.get(cls, [("EIO", EIO)]):
            for n in range(1, golden.count(cls) + 1):
                cases.append(Case(golden.op, cls, n, kind, settings))
    for n in range(1, golden.count("*") + 1):
        cases.append(Case(golden.op, "*", n, *KILL))
    if golden.op.program == "clientdat":
        # The report of a change made cannot be written: the change stands.
        cases.append(Case(golden.op, "stdout", 1, "ENOSPC", {"FAULT_STDOUT": "/dev/full"}))
    return cases


def print_table(verdicts, goldens):
    by_op = defaultdict(lambda: defaultdict(list))
    for v in verdicts:
        by_op[v.case.op.name][(v.case.cls, v.case.kind)].append(v)
    for name, golden in goldens.items():
        cells = by_op[name]
        if not cells:
            continue
        points = sum(len(vs) for vs in cells.values())
        print(f"\n{name}: {len(golden.calls)} calls on the data directory, {points} cases")
        for (cls, kind), vs in sorted(cells.items()):
            tally = defaultdict(int)
            for v in vs:
                tally[v.outcome + (" (FAULT)" if v.problems else "")] += 1
            shown = ", ".join(f"{k} {n}" for k, n in sorted(tally.items()))
            label = {"*": "any call", "stdout": "standard output"}.get(cls, cls)
            print(f"  {label:<16} {kind:<13} N=1..{len(vs):<3} {shown}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="?", default="all", choices=["clientdat", "darodu", "all"])
    parser.add_argument("--only", default="")
    parser.add_argument("--table", action="store_true")
    parser.add_argument("--workers", type=int, default=0)
    args = parser.parse_args()
    if not faults.LIBRARY or not os.path.exists(faults.LIBRARY):
        sys.exit("FAULT_LIB must name the injection library")

    ops = [op for op in faults.OPERATIONS
           if args.programs in ("all", op.program) and args.only in op.name]
    root = faults.scratch_root()
    started = time.monotonic()
    try:
        goldens = {op.name: faults.Golden(op, root) for op in ops}
        cases = [case for golden in goldens.values() for case in cases_for(golden)]
        # darodu's runs mostly wait for its menus: more of them at once.
        workers = args.workers or (8 if args.programs == "darodu" else 4)
        verdicts = faults.run_all(cases, goldens, root, workers)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    if args.table:
        print_table(verdicts, goldens)
    bad = [v for v in verdicts if v.problems]
    limit = int(os.environ.get("FAULT_SHOW", "60"))
    unreached = [v for v in verdicts if v.outcome == "not reached"]
    for v in sorted(bad, key=lambda v: (v.case.op.name, v.case.cls, v.case.kind, v.case.at))[:limit]:
        c = v.case
        print(f"FAULT {c.op.name}: {c.cls} #{c.at} {c.kind} ({v.call}) -> {v.outcome}: "
              f"{'; '.join(v.problems)}")
    if len(bad) > limit:
        print(f"... and {len(bad) - limit} more")
    for v in unreached[:20]:
        print(f"NOT REACHED {v.case.op.name}: {v.case.cls} #{v.case.at} {v.case.kind}")
    print(f"{len(verdicts)} cases on {len(ops)} operations in {time.monotonic() - started:.0f} s: "
          f"{len(bad)} faults, {len(unreached)} not reached")
    # A case whose failure never came means the runs differ from the run
    # that counted the calls: what it was to test went untested.
    sys.exit(1 if bad or unreached else 0)


if __name__ == "__main__":
    main()
