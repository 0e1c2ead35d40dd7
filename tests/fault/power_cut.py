"""The power cut: each operation's writes, syncs, renames and unlinks are
recorded, and the data directory rebuilt as a disk would hold it had the
power gone after any of them — with everything synced kept, and of what was
not synced nothing, all, each write alone, the writes up to each one, or
only some 512-byte sectors of one write; of the directory changes not yet
synced, every prefix. Each such disk is opened with clientdat (check, then
list) and with darodu's start-up, which take back any change a journal
says was cut off. Afterwards each data file is the old one or the new one
(both files together, where one change writes both), the two programs
agree, nothing is left behind, and a change reported done before the cut
is there.

    power_cut.py [--only TEXT] [--states]

--only tries the operations whose name holds TEXT; --states prints every
disk state tried."""

import argparse
import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

import faults
from faults import CLIENTDAT, DARODU, Darodu, Ended

SECTOR = 512
O_CREAT, O_TRUNC, O_TMPFILE = 0o100, 0o1000, 0o20000000


@dataclass
class Disk:
    """What the disk holds and what is still in the page cache: the names
    (path -> inode) and contents (inode -> bytes) each way, the writes not
    yet synced per inode, and the name changes not yet synced, in order."""
    names: dict
    contents: dict
    durable_names: dict
    durable_contents: dict
    dirs: set
    pending: list = field(default_factory=list)      # (ino, offset, data) / (ino, "truncate", n)
    renames: list = field(default_factory=list)      # [op, synced]

    @staticmethod
    def of(data):
        """The directory as it stands, all of it on the disk."""
        names, contents, dirs = {}, {}, set()
        for top, subdirs, files in os.walk(data):
            for d in subdirs:
                dirs.add(os.path.relpath(os.path.join(top, d), data))
            for name in files:
                path = os.path.join(top, name)
                ino = os.stat(path).st_ino
                with open(path, "rb") as f:
                    contents[ino] = f.read()
                names[os.path.relpath(path, data)] = ino
        return Disk(dict(names), dict(contents), dict(names), dict(contents), dirs)


def apply_name_change(names, op):
    kind = op[0]
    if kind == "create":
        names.setdefault(op[1], op[2])
    elif kind == "rename":
        if op[1] in names:
            names[op[2]] = names.pop(op[1])
    elif kind == "unlink":
        names.pop(op[1], None)
    elif kind == "link":
        if op[1] in names:
            names[op[2]] = names[op[1]]
    elif kind == "name":
        names[op[1]] = op[2]


def write_into(content, offset, data):
    if offset > len(content):
        content = content + b"\0" * (offset - len(content))
    return content[:offset] + data + content[offset + len(data):]


def apply_data(contents, op):
    ino = op[0]
    content = contents.get(ino, b"")
    if op[1] == "truncate":
        n = op[2]
        contents[ino] = content[:n] + b"\0" * max(0, n - len(content))
    else:
        contents[ino] = write_into(content, op[1], op[2])


def replay(calls, data, disk):
    """Runs the calls through the model; yields (index, disk) after each
    call that changes it."""
    prefix = data.rstrip("/") + "/"

    def rel(path):
        return path[len(prefix):] if path.startswith(prefix) else None

    for i, call in enumerate(calls):
        if call.rc < 0 or call.injected:
            continue
        name = rel(call.path)
        if call.cls == "openat" and call.flags & O_TMPFILE:
            disk.contents.setdefault(call.ino, b"")  # a file without a name, yet
        elif call.cls == "openat" and call.flags & O_CREAT and name is not None:
            if name not in disk.names:
                disk.names[name] = call.ino
                disk.contents.setdefault(call.ino, b"")
                disk.renames.append([("create", name, call.ino), False])
            if call.flags & O_TRUNC:
                disk.pending.append((call.ino, "truncate", 0))
                apply_data(disk.contents, disk.pending[-1])
        elif call.cls == "openat" and call.flags & O_TRUNC and name in disk.names:
            disk.pending.append((disk.names[name], "truncate", 0))
            apply_data(disk.contents, disk.pending[-1])
        elif call.cls in faults.DATA_CLASSES + faults.COPY_CLASSES and call.rc > 0:
            disk.pending.append((call.ino, call.offset, call.data))
            apply_data(disk.contents, disk.pending[-1])
        elif call.cls == "ftruncate":
            ino = call.ino if call.fd >= 0 else disk.names.get(name)
            disk.pending.append((ino, "truncate", call.length))
            apply_data(disk.contents, disk.pending[-1])
        elif call.cls in ("fsync", "fdatasync") and call.flags == 1:
            # A directory synced: its name changes are on the disk.
            for entry in disk.renames:
                names = [p for p in entry[0][1:] if isinstance(p, str)]
                if any(os.path.dirname(n) == (name or "") for n in names):
                    entry[1] = True
        elif call.cls in ("fsync", "fdatasync"):
            disk.durable_contents[call.ino] = disk.contents.get(call.ino, b"")
            disk.pending = [p for p in disk.pending if p[0] != call.ino]
        elif call.cls == "rename" and name is not None:
            op = ("rename", name, rel(call.path2))
            apply_name_change(disk.names, op)
            disk.renames.append([op, False])
        elif call.cls == "unlink" and name is not None:
            if call.func == "rmdir":
                continue
            op = ("unlink", name)
            apply_name_change(disk.names, op)
            disk.renames.append([op, False])
        elif call.cls == "link" and call.fd >= 0 and rel(call.path2) is not None:
            op = ("name", rel(call.path2), call.ino)
            apply_name_change(disk.names, op)
            disk.renames.append([op, False])
        elif call.cls == "link" and name is not None:
            op = ("link", name, rel(call.path2))
            apply_name_change(disk.names, op)
            disk.renames.append([op, False])
        elif call.cls == "mkdir" and name is not None:
            disk.dirs.add(name)
            continue
        else:
            continue
        yield i, disk


def sectors_of(op):
    """The pieces of a write, one a 512-byte sector of the file: (offset,
    bytes)."""
    ino, offset, data = op
    pieces = []
    at = offset
    while at < offset + len(data):
        end = min((at // SECTOR + 1) * SECTOR, offset + len(data))
        pieces.append((at, data[at - offset:end - offset]))
        at = end
    return pieces


def data_variants(pending):
    """Which of the writes not yet synced reached the disk, as lists of ops
    to apply over what was synced, with a name for each."""
    n = len(pending)
    variants = [("none", []), ("all", list(pending))]
    for i, op in enumerate(pending):
        if n > 1:
            variants.append((f"only write {i + 1}", [op]))
        if i < n - 1:
            variants.append((f"writes 1-{i + 1}", pending[:i + 1]))
        if op[1] == "truncate":
            continue
        pieces = sectors_of(op)
        if len(pieces) < 2:
            continue
        shown = pieces if len(pieces) <= 8 else pieces[:4] + pieces[-4:]
        for s, (at, data) in enumerate(shown):
            piece = (op[0], at, data)
            variants.append((f"write {i + 1}: sector at {at} alone", pending[:i] + [piece]))
            rest = [(op[0], a, d) for a, d in pieces if a != at]
            variants.append((f"write {i + 1}: all but the sector at {at}", pending[:i] + rest))
    return variants


def crash_states(disk):
    """Every disk the power cut could leave, as (description, files)."""
    unsynced = [e for e in disk.renames if not e[1]]
    for kept in range(len(unsynced) + 1):
        names = dict(disk.durable_names)
        count = 0
        for entry in disk.renames:
            if entry[1]:
                apply_name_change(names, entry[0])
            elif count < kept:
                apply_name_change(names, entry[0])
                count += 1
            else:
                # The later name changes stay in the cache; synced ones
                # after them cannot have gone first.
                break
        for label, ops in data_variants(disk.pending):
            contents = dict(disk.durable_contents)
            for op in ops:
                apply_data(contents, op)
            files = {name: contents.get(ino, b"") for name, ino in names.items()}
            yield f"{kept} of {len(unsynced)} name changes, {label}", files


def materialize(files, dirs, base):
    data = tempfile.mkdtemp(dir=base)
    for d in sorted(dirs):
        os.makedirs(os.path.join(data, d), exist_ok=True)
    for name, content in files.items():
        path = os.path.join(data, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    faults.own(data)
    return data


def open_with_clientdat(data):
    """clientdat check, which takes back what the cut left (and may say
    so), then list and check again, which must find nothing wrong."""
    env = faults.plain_env()

    def run(*args):
        return subprocess.run([CLIENTDAT, *args], cwd=data, env=env, capture_output=True, timeout=30)

    first = run("check")
    return first, run("list"), run("check")


def start_darodu(data):
    """darodu's start-up to the main screen, then a signal to end it."""
    session = Darodu(DARODU, data, {"DARODU_PRINTER": "forms.txt"})
    try:
        session.title_to_main()
        session.process.send_signal(signal.SIGTERM)
    except (Ended, AssertionError):
        pass
    return session.finish()


def judge(files, golden, cut_index, reported_at, op):
    """What is wrong with the files after a state was opened."""
    problems = []
    state = {name: faults.Entry(content, 0, ()) for name, content in files.items()}
    old = {n: e.data for n, e in golden.before.items() if not n.endswith("/")}
    new = {n: e.data for n, e in golden.after.items() if not n.endswith("/")}
    for name in sorted(set(files) | set(old) | set(new)):
        now = files.get(name)
        if now is None:
            if name in old and name in new:
                problems.append(f"{name} missing")
            continue
        if name not in old and name not in new:
            problems.append(f"{name} left behind")
            continue
        if now not in (old.get(name), new.get(name)):
            problems.append(f"{name} is neither old nor new"
                            f"{faults.torn_record(state[name], golden.before.get(name), golden.after.get(name))}")
    if problems:
        return problems
    view = {n: c for n, c in files.items() if n in old or n in new}
    if view != new and cut_index >= reported_at:
        problems.append("reported done, but the change is not all there")
    if view not in (old, new) and not op.each_file_alone:
        problems.append("old and new files together: " + ", ".join(
            f"{n} {'new' if view.get(n) == new.get(n) else 'old'}"
            for n in sorted(new) if old.get(n) != new.get(n)))
    return problems


def data_files(data):
    return {n: e.data for n, e in faults.snapshot(data).items() if not n.endswith("/")}


def try_state(item, golden, op, base):
    (files, dirs), (label, cut_index, reported_at) = item
    a = materialize(files, dirs, base)
    b = materialize(files, dirs, base)
    try:
        first, listed, check = open_with_clientdat(a)
        darodu_status, darodu_err = start_darodu(b)
        after_a, after_b = data_files(a), data_files(b)
        problems = judge(after_a, golden, cut_index, reported_at, op)
        if first.returncode not in (0, 1):
            problems.append(f"clientdat check ended with {first.returncode}: " +
                            first.stderr.decode(errors="replace").strip()[-300:])
        if check.returncode != 0:
            problems.append("clientdat check, after the first: " + check.stdout.decode(errors="replace").strip()[-300:]
                            + check.stderr.decode(errors="replace").strip()[-300:])
        if listed.returncode != 0:
            problems.append("clientdat list: " + listed.stderr.decode(errors="replace").strip())
        if darodu_status != -signal.SIGTERM:
            problems.append(f"darodu did not start: {darodu_status} {darodu_err.strip()}")
        elif after_b != after_a:
            problems.append("darodu's open left other files than clientdat's: " +
                            ", ".join(sorted(n for n in set(after_a) | set(after_b)
                                             if after_a.get(n) != after_b.get(n))))
        return label, problems
    finally:
        shutil.rmtree(a, ignore_errors=True)
        shutil.rmtree(b, ignore_errors=True)


def states_of(op, root):
    """One run of op without faults, and the distinct disks that a cut after
    any of its calls can leave, each with the first cut that gives it."""
    base = tempfile.mkdtemp(dir=root)
    data = os.path.join(base, "data")
    os.mkdir(data)
    op.prepare(data)
    disk = Disk.of(data)
    log = os.path.join(base, "log")
    golden = faults.Golden(op, root, data=data, log=log)
    reported_at = golden.run.reported_at
    if reported_at is None:
        reported_at = len(golden.calls)
    seen = {}

    def note(index, state):
        cut = "before the first call" if index < 0 else (
            f"after call {index + 1} ({golden.calls[index].func} "
            f"{os.path.basename(golden.calls[index].path)})")
        for label, files in crash_states(state):
            key = tuple(sorted(files.items()))
            if key not in seen:
                seen[key] = ((files, set(state.dirs)), (f"{cut}: {label}", index + 1, reported_at))

    note(-1, disk)
    for index, state in replay(golden.calls, data, disk):
        note(index, state)
    shutil.rmtree(base, ignore_errors=True)
    return golden, list(seen.values())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--only", default="")
    parser.add_argument("--states", action="store_true")
    parser.add_argument("--workers", type=int, default=6)
    args = parser.parse_args()
    if not faults.LIBRARY or not os.path.exists(faults.LIBRARY):
        sys.exit("FAULT_LIB must name the injection library")
    root = faults.scratch_root()
    started = time.monotonic()
    total, bad = 0, 0
    try:
        for op in [o for o in faults.OPERATIONS if args.only in o.name]:
            golden, states = states_of(op, root)
            with concurrent.futures.ThreadPoolExecutor(max_workers=args.workers) as pool:
                results = list(pool.map(
                    lambda item: try_state(item, golden, op, root), states))
            total += len(results)
            faulty = [(label, problems) for label, problems in results if problems]
            bad += len(faulty)
            print(f"{op.name}: {len(golden.calls)} calls, {len(states)} disk states, "
                  f"{len(faulty)} faulty")
            for label, problems in results if args.states else faulty:
                print(f"  {'FAULT ' if problems else ''}{label}"
                      f"{': ' + '; '.join(problems) if problems else ''}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"{total} disk states in {time.monotonic() - started:.0f} s: {bad} faulty")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
