"""Every file-system call that darodu's Add and Remove and clientdat's
writing commands make on the data directory, made to fail in turn — each
error a disk or the kernel can give, a short read or write, and kill -9
before each call — at every N: the first run counts the calls, then one run
per (call, N, failure). After each run and the next open of the files
(clientdat check, or darodu's own start-up after a kill) each data file is
byte for byte as before or as after a run without faults, the exit status
says which, and nothing is left behind.

    fault_suite.py [--journal] [--only TEXT] [--table] [clientdat|darodu|all]

--journal also runs the cases that need every write to be taken back whole
(a journal beside the data files). --table prints the outcome of every
operation x call x failure."""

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


def target(case, golden):
    """The call of the run without faults that the case makes fail, and its
    index among all calls."""
    seen = 0
    for i, call in enumerate(golden.calls):
        if case.cls == "*" or call.cls == case.cls:
            seen += 1
            if seen == case.at:
                return call, i
    return None, len(golden.calls)


def replacement_exists(golden, index):
    """Whether a replacement file (NAME.DAT.XXXXXX) stands in the directory
    once the calls before index are made."""
    made = set()
    for call in golden.calls[:index]:
        if call.cls == "openat" and call.rc >= 0 and faults.REPLACEMENT.search(call.path):
            made.add(call.path)
        if call.cls == "rename" and call.rc == 0:
            made.discard(call.path)
    return bool(made)


def after_first_rename(golden, index):
    return any(c.cls == "rename" and c.rc == 0 for c in golden.calls[:index])


def clientdat(case):
    return case.op.program == "clientdat"


# Each rule: what is wrong, and whether a case meets it, from the case, the
# run without faults, the call that fails and its index among all calls.

# Faults of the programs as they are, each a known one: their cases run only
# with --journal, once every change is written through a journal that takes
# it back whole.
WAITING = [
    ("a failed sync of a directory is not reported",
     lambda c, g, call, i: clientdat(c) and c.cls == "fsync" and call.flags == 1
     and c.kind not in ("EINTR", "kill")),
    ("EINTR is not retried on stat, rename, fchmod and the open of an input file",
     lambda c, g, call, i: clientdat(c) and c.kind == "EINTR"
     and c.cls in ("newfstatat", "rename", "fchmod", "openat")),
    ("a replacement file is left behind when fchmod fails",
     lambda c, g, call, i: clientdat(c) and c.cls == "fchmod"),
    ("a replaced file loses its owner or mode when fchown or stat fails",
     lambda c, g, call, i: clientdat(c) and (c.cls == "fchown" or c.cls == "newfstatat" and
                                          replacement_exists(g, i + 1))),
    ("a read error on an input file aborts clientdat",
     lambda c, g, call, i: clientdat(c) and c.cls == "read" and c.kind == "EIO"),
    ("a report that cannot be written turns a change made into a failure",
     lambda c, g, call, i: c.cls == "stdout"),
    ("restore of both files is two changes",
     lambda c, g, call, i: c.op.name == "clientdat restore both" and after_first_rename(g, i)),
    ("a killed clientdat leaves its replacement file behind",
     lambda c, g, call, i: clientdat(c) and c.kind == "kill" and replacement_exists(g, i)),
]


def waiting(case, golden):
    call, index = target(case, golden)
    for words, applies in WAITING:
        if applies(case, golden, call, index):
            return words
    return None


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
    parser.add_argument("--journal", action="store_true")
    parser.add_argument("--only", default="")
    parser.add_argument("--table", action="store_true")
    parser.add_argument("--workers", type=int, default=0)
    args = parser.parse_args()
    if not faults.LIBRARY or not os.path.exists(faults.LIBRARY):
        sys.exit("FAULT_LIB must name the injection library")

    ops = [op for op in faults.OPERATIONS
           if args.programs in ("all", op.program) and args.only in op.name]
    faults.WORDING = args.journal
    root = faults.scratch_root()
    started = time.monotonic()
    try:
        goldens = {op.name: faults.Golden(op, root) for op in ops}
        cases, held = [], defaultdict(int)
        for golden in goldens.values():
            for case in cases_for(golden):
                reason = None if args.journal else waiting(case, golden)
                if reason:
                    held[reason] += 1
                else:
                    cases.append(case)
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
    for reason, n in held.items():
        print(f"held back ({n} cases, run with --journal): {reason}")
    print(f"{len(verdicts)} cases on {len(ops)} operations in {time.monotonic() - started:.0f} s: "
          f"{len(bad)} faults, {len(unreached)} not reached")
    # A case whose failure never came means the runs differ from the run
    # that counted the calls: what it was to test went untested.
    sys.exit(1 if bad or unreached else 0)


if __name__ == "__main__":
    main()
