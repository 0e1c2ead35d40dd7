"""What the fault suites share: the operations that change the data files,
run through the real programs with the injection library loaded, the
record of their calls, and the judgement of what a run left behind."""

import concurrent.futures
import os
import re
import shutil
import subprocess
import tempfile
import threading
from dataclasses import dataclass, field

from terminal import Darodu, Ended

LIBRARY = os.environ.get("FAULT_LIB", "")
CLIENTDAT = os.environ.get("CLIENTDAT_BIN", "clientdat")
DARODU = os.environ.get("DARODU_BIN", "darodu")

# --- the files -----------------------------------------------------------------

WIDTHS = [("name", 30), ("address", 30), ("city", 20), ("zip", 5), ("phone", 13),
          ("price", 8), ("started", 8), ("often", 20), ("desc1", 60), ("desc2", 60),
          ("desc3", 60)]
RECORD = 316


def record(number, name, city=b"SPRINGFIELD", **fields):
    """A CLIENT.DAT record; fields as bytes, cut or padded."""
    fields.update(name=name, city=city)
    data = number.to_bytes(2, "little")
    for key, width in WIDTHS:
        data += fields.get(key, b"").ljust(width)[:width]
    return data


FREE = b" " * RECORD


def config(*lines):
    return b" " * 5 + b"".join(line.ljust(30)[:30] for line in lines)


# Records 2 and 4 straddle a 512-byte sector, so that a write of either
# that reaches the disk in part tears it.
CLIENTS = (record(1, b"SMITH", phone=b"555-0101") + FREE +
           record(3, b"JONES", phone=b"555-0103") +
           record(4, b"BROWN", phone=b"555-0104", desc1=b"MOW AND EDGE") +
           record(5, b"GREEN", phone=b"555-0105"))
FULL_CLIENTS = (record(1, b"SMITH") + record(2, b"JONES") + record(3, b"BROWN"))
HEADER = config(b"GREEN LAWNS LAWN CARE", b"12 ELM STREET", b"SPRINGFIELD", b"PHONE 555-0100")
BACKUP_CLIENTS = record(1, b"OLDER SMITH") + record(2, b"OLDER JONES")
BACKUP_HEADER = config(b"OLD LAWNS", b"1 OAK STREET", b"SHELBYVILLE", b"PHONE 555-0199")
ANSWERS = ["NEW CLIENT", "7 BIRCH ROAD", "OGDENVILLE", "54321", "555-0177", "25.00",
           "WEED", "FEED", "", "07/01/90", "MONTHLY"]
PROMPTS = ["NAME OF CLIENT:", "STREET ADDRESS:", "CITY:", "ZIP:", "PHONE # :", "QUOTED PRICE:",
           "DESCRIPTION OF SERVICE (LINE1):", "                       (LINE2):",
           "                       (LINE3):", "DATE OF WHEN SERVICE WAS STARTED:",
           "HOW OFTEN WILL WORK BE DONE:"]
# The files that hold data, as opposed to the inputs of a command.
DATA_FILES = ("CLIENT.DAT", "CFG.DAT")


# --- operations ----------------------------------------------------------------

@dataclass
class Run:
    """What a run of an operation showed: its exit status (a negative
    signal number when killed, "hang" or "stuck" when it never ended or
    never asked what was expected) and its standard error."""
    status: object
    err: str
    screen: str = ""
    # Whether the program said the change was made: clientdat by its exit
    # status, darodu by the main screen coming back after the action.
    reported: bool = False
    # How many calls it had made by then (None: all of them).
    reported_at: object = None


class Operation:
    """One change to the data files, made by one of the programs."""
    name = ""
    program = "clientdat"
    files = {}
    # Whether each file it writes stands alone (the copies of a backup), so
    # that a failure may leave some written and others not.
    each_file_alone = False

    def prepare(self, data):
        for name, content in self.files.items():
            path = os.path.join(data, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if content is None:
                os.makedirs(path, exist_ok=True)
            else:
                with open(path, "wb") as f:
                    f.write(content)
        own(data)

    def run(self, data, env):
        raise NotImplementedError


class Clientdat(Operation):
    def __init__(self, name, args, files, each_file_alone=False):
        self.name, self.args, self.files = name, args, files
        self.each_file_alone = each_file_alone

    def run(self, data, env):
        # FAULT_STDOUT: a file to write the report into (/dev/full: a report
        # that cannot be written).
        out = env.get("FAULT_STDOUT")
        try:
            with open(out or os.devnull, "wb") as stdout:
                done = subprocess.run([CLIENTDAT, *self.args], cwd=data, env=env,
                                      stdout=stdout if out else subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=30)
        except subprocess.TimeoutExpired as e:
            return Run("hang", (e.stderr or b"").decode("utf-8", "replace"))
        return Run(done.returncode, done.stderr.decode("utf-8", "replace"),
                   reported=done.returncode == 0)


class DaroduOperation(Operation):
    program = "darodu"

    def __init__(self, name, files, steps):
        self.name, self.files, self.steps = name, files, steps

    def run(self, data, env):
        environment = dict(env, DARODU_PRINTER="forms.txt")
        session = Darodu(DARODU, data, environment)
        reported, reported_at = False, None
        try:
            session.title_to_main()
            self.steps(session)
            session.back_to_main()
            reported = True
            if env.get("FAULT_LOG"):
                reported_at = len(read_log(env["FAULT_LOG"]))
            session.quit()
        except Ended:
            pass
        except AssertionError as stuck:
            session.close()
            return Run("stuck", "", str(stuck))
        status, err = session.finish()
        return Run(status, err, reported=reported, reported_at=reported_at)


def add_steps(session):
    session.choose("a")
    for i, (prompt, text) in enumerate(zip(PROMPTS, ANSWERS)):
        session.answer(3 + i, prompt, text)


def remove_steps(session):
    session.choose("r")
    session.answer(3, "NAME TO DELETE:", "BROWN")
    session.answer(18, " DELETE THIS RECORD (Y/N)", "Y")


def open_with_darodu(data):
    """darodu's start-up and Quit: the open that takes back what a killed
    write left."""
    session = Darodu(DARODU, data, {"DARODU_PRINTER": "forms.txt"})
    try:
        session.title_to_main()
        session.quit()
    except (Ended, AssertionError):
        pass
    return session.finish()


BOTH = {"CLIENT.DAT": CLIENTS, "CFG.DAT": HEADER}
OPERATIONS = [
    DaroduOperation("darodu add (free slot)", BOTH, add_steps),
    DaroduOperation("darodu add (appended)", {"CLIENT.DAT": FULL_CLIENTS, "CFG.DAT": HEADER},
                    add_steps),
    DaroduOperation("darodu remove", BOTH, remove_steps),
    Clientdat("clientdat import", ["import", "clients.csv"],
              dict(BOTH, **{"clients.csv": b"ClientName,City\nNEW ONE,NORTH HAVEN\n"
                                             b"NEW TWO,SOUTH HAVEN\n"})),
    Clientdat("clientdat edit", ["edit", "4", "City=SOUTH HAVEN", "Phone=555-0144"], BOTH),
    Clientdat("clientdat delete", ["delete", "3"], BOTH),
    Clientdat("clientdat header --force",
              ["header", "--force", "BLUE LAWNS", "9 ASH LANE", "OGDENVILLE", "PHONE 555-0111"],
              BOTH),
    Clientdat("clientdat restore CLIENT", ["restore", "CLIENT-20260101-120000.DAT"],
              dict(BOTH, **{"CLIENT-20260101-120000.DAT": BACKUP_CLIENTS})),
    Clientdat("clientdat restore CFG", ["restore", "CFG-20260101-120000.DAT"],
              dict(BOTH, **{"CFG-20260101-120000.DAT": BACKUP_HEADER})),
    Clientdat("clientdat restore both",
              ["restore", "CFG-20260101-120000.DAT", "CLIENT-20260101-120000.DAT"],
              dict(BOTH, **{"CLIENT-20260101-120000.DAT": BACKUP_CLIENTS,
                            "CFG-20260101-120000.DAT": BACKUP_HEADER})),
    Clientdat("clientdat backup", ["backup", "backups"], dict(BOTH, backups=None),
              each_file_alone=True),
]


# --- the state of a directory --------------------------------------------------

STAMP = re.compile(r"-\d{8}-\d{6}(-\d+)?\.DAT$")


@dataclass(frozen=True)
class Entry:
    """A file as a run left it: its bytes, and who may read it."""
    data: bytes
    mode: int
    owner: tuple


def snapshot(data):
    """Every file under data, by path, with the time stamp of a new backup's
    name taken out (the copies of one run and the next differ in it)."""
    files = {}
    for top, dirs, names in os.walk(data):
        for name in names + [d + "/" for d in dirs]:
            path = os.path.join(top, name)
            rel = os.path.relpath(path, data) + ("/" if name.endswith("/") else "")
            if rel.startswith("backups" + os.sep):
                rel = STAMP.sub("-STAMP.DAT", rel)
            st = os.lstat(path)
            if os.path.islink(path):
                content = b"->" + os.readlink(path).encode()
            elif name.endswith("/"):
                content = b""
            else:
                with open(path, "rb") as f:
                    content = f.read()
            files[rel] = Entry(content, st.st_mode & 0o7777, (st.st_uid, st.st_gid))
    return files


# The data files belong to a user of their own where the suite may say so,
# and are readable by their owner alone: a file put back under another
# owner or mode shows.
OWNER = (4321, 4321) if os.geteuid() == 0 else None
MODES = {"CLIENT.DAT": 0o600, "CFG.DAT": 0o640}


def own(data):
    for name, mode in MODES.items():
        path = os.path.join(data, name)
        if os.path.exists(path):
            os.chmod(path, mode)
            if OWNER:
                os.chown(path, *OWNER)


def scratch_root():
    """A memory file system where there is one: the programs sync every
    write, and the suites make thousands."""
    for base in ("/dev/shm", None):
        try:
            return tempfile.mkdtemp(prefix="darodu-fault-", dir=base)
        except OSError:
            continue
    raise RuntimeError("no directory for scratch files")


# --- the record of calls ---------------------------------------------------------

DATA_CLASSES = ("write", "pwrite64")
COPY_CLASSES = ("sendfile", "copy_file_range")


@dataclass
class Call:
    func: str
    cls: str
    rc: int
    errno: int
    injected: bool
    fd: int
    ino: int
    path: str
    offset: int
    length: int
    path2: str
    flags: int
    data: bytes = b""


def read_log(path):
    calls = []
    if not os.path.exists(path):
        return calls
    with open(path, "rb") as f:
        raw = f.read()
    at = 0
    while at < len(raw):
        end = raw.index(b"\n", at)
        parts = raw[at:end].decode("utf-8", "replace").split("\t")
        at = end + 1
        call = Call(parts[0], parts[1], int(parts[2]), int(parts[3]), parts[4] == "1",
                    int(parts[5]), int(parts[6]), parts[7], int(parts[8]), int(parts[9]),
                    parts[10], int(parts[11]))
        has_data = call.func != "kill" and (
            (call.cls in DATA_CLASSES and call.rc >= 0) or (call.cls in COPY_CLASSES and call.rc > 0))
        if has_data:
            call.data = raw[at:at + call.rc]
            at += call.rc + 1
        calls.append(call)
    return calls


def injected_env(data, log, **settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("FAULT_")}
    env.update({"LD_PRELOAD": LIBRARY, "FAULT_DIR": data, "FAULT_LOG": log,
                # A sanitizer build's runtime need not come first.
                "ASAN_OPTIONS": "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", "")})
    env.update({k: str(v) for k, v in settings.items()})
    return env


def plain_env():
    return {k: v for k, v in os.environ.items() if not k.startswith("FAULT_")}


# --- a case ----------------------------------------------------------------------

@dataclass
class Case:
    op: Operation
    cls: str          # the class of call that fails ("*": any call, for kill)
    at: int           # its number among the calls of that class
    kind: str         # "EIO", "short", "short+ENOSPC", "kill"...
    settings: dict = field(default_factory=dict)


@dataclass
class Verdict:
    case: Case
    outcome: str      # "unchanged", "done", "torn", ...
    problems: list
    call: str = ""    # the call that failed, as the record names it
    detail: str = ""


class Golden:
    """An operation run once without faults: the files before and after,
    and every call it makes on them."""

    def __init__(self, op, root, data=None, log=None):
        """data, log: a directory op.prepare has filled, and where to record
        the calls; by default, made under root."""
        self.op = op
        if data is None:
            base = tempfile.mkdtemp(dir=root)
            data = os.path.join(base, "data")
            os.mkdir(data)
            op.prepare(data)
            log = os.path.join(base, "log")
        self.before = snapshot(data)
        self.run = op.run(data, injected_env(data, log))
        self.after = snapshot(data)
        self.calls = read_log(log)
        if not self.calls:
            raise RuntimeError(f"{op.name}: no call was recorded (is {LIBRARY} loaded?)")
        if not self.run.reported or self.run.status != 0 or bytes_of(self.after) == bytes_of(self.before):
            raise RuntimeError(f"{op.name}: the run without faults did not succeed: "
                               f"{self.run.status} {self.run.err} {self.run.screen}")

    def count(self, cls):
        return sum(1 for c in self.calls if cls == "*" or c.cls == cls)

    def first_change(self):
        """The index of the first call that changes a file."""
        for i, c in enumerate(self.calls):
            if c.cls in DATA_CLASSES + COPY_CLASSES + ("ftruncate", "rename", "link", "fallocate"):
                return i
        return len(self.calls)

    def last_change(self):
        """The index of the last call that changes a file or a directory
        (the journal's removal included), or -1."""
        changes = DATA_CLASSES + COPY_CLASSES + ("ftruncate", "rename", "link", "fallocate",
                                                 "unlink", "fsync", "fdatasync")
        return max((i for i, c in enumerate(self.calls) if c.cls in changes), default=-1)


def reopen(op, data, killed):
    """The next open after a run: a killed darodu is followed by darodu's own
    start-up, everything else by clientdat check."""
    if op.program == "darodu" and killed:
        return open_with_darodu(data)
    done = subprocess.run([CLIENTDAT, "check"], cwd=data, env=plain_env(), capture_output=True,
                          timeout=30)
    return done.returncode, done.stderr.decode("utf-8", "replace")


def bytes_of(state):
    return {name: entry.data for name, entry in state.items()}


def describe(state, golden):
    """Which files differ from both before and after, in bytes or in who
    may read them, and which were left behind or are missing."""
    words = []
    before, after = golden.before, golden.after
    for name in sorted(set(state) | set(before) | set(after)):
        now, old, new = state.get(name), before.get(name), after.get(name)
        if now is None:
            if old is not None and new is not None:
                words.append(f"{name} missing")
            continue
        if old is None and new is None:
            words.append(f"{name} left behind")
            continue
        same = [e for e in (old, new) if e is not None and e.data == now.data]
        if not same:
            words.append(f"{name} is neither old nor new{torn_record(now, old, new)}")
        elif all((e.mode, e.owner) != (now.mode, now.owner) for e in same):
            words.append(f"{name} is mode {now.mode:o}, owner {now.owner[0]}:{now.owner[1]}, "
                         f"was {same[0].mode:o}, {same[0].owner[0]}:{same[0].owner[1]}")
    return "; ".join(words)


def torn_record(now, old, new):
    if old is None or new is None:
        return ""
    now, old, new = now.data, old.data, new.data
    for n in range(0, max(len(now), len(old), len(new)), RECORD):
        part = now[n:n + RECORD]
        if part not in (old[n:n + RECORD], new[n:n + RECORD]):
            return f" (record {n // RECORD + 1}: {part[2:32]!r})"
    return f" ({len(now)} bytes; old {len(old)}, new {len(new)})"


def state_of(state, golden):
    """unchanged, done or torn, by the bytes of the files that hold data;
    "part done" for some of the copies of an operation whose files stand
    alone, each whole."""
    names = set(golden.before) | set(golden.after)
    view = {n: e.data for n, e in state.items() if n in names}
    if view == bytes_of(golden.before):
        return "unchanged"
    if view == bytes_of(golden.after):
        return "done"
    if golden.op.each_file_alone and not describe(state, golden):
        return "part done"
    return "torn"


SYNC_CLASSES = ("fsync", "fdatasync")
RETRIED_KINDS = ("EINTR", "short")
# A failure once the files began to change says that nothing was changed.
NOTHING_CHANGED = re.compile(r"nothing|no change|not changed|unchanged", re.I)


def judge(case, golden, run, after_run, after_reopen, calls):
    """The outcome of one case and what is wrong with it."""
    problems = []
    injected = [c for c in calls if c.injected]
    call = ""
    if injected:
        c = injected[0]
        call = f"{c.func} {os.path.basename(c.path)}"
    killed = case.kind == "kill"
    outcome = state_of(after_reopen, golden)
    damage = describe(after_reopen, golden)
    if damage:
        problems.append(damage)
    elif outcome == "torn" and not case.op.each_file_alone:
        mixed = [f"{name} {'new' if after_reopen[name].data == golden.after[name].data else 'old'}"
                 for name in sorted(golden.after) if name in after_reopen
                 and golden.before.get(name) != golden.after[name]]
        problems.append("old and new files together: " + ", ".join(mixed))
    if run.status in ("hang", "stuck"):
        problems.append(f"{run.status}: {run.screen[-600:]}")
        return Verdict(case, run.status, problems, call)
    if killed:
        if injected and run.status != -9:
            problems.append(f"exit status {run.status} after the kill")
        return Verdict(case, outcome, problems, call)
    ok = run.reported
    if isinstance(run.status, int) and run.status < 0 or run.status == 134:
        problems.append(f"crashed (status {run.status}): {run.err.strip()[-300:]}")
    elif ok and outcome == "unchanged":
        problems.append("reported success, but nothing changed")
    elif not ok and outcome == "done" and not read_after_change(injected, calls, golden):
        problems.append(f"reported a failure ({first_line(run.err)}), but the change was made")
    if not ok and not run.err.strip():
        problems.append("failed without a word")
    if ok and not damage:
        leftovers = describe(after_run, golden)
        if leftovers:
            problems.append("after the run: " + leftovers)
    if (not ok and outcome == "unchanged" and injected and
            calls.index(injected[0]) >= golden.first_change() and
            not NOTHING_CHANGED.search(run.err)):
        problems.append(f"the failure does not say that nothing was changed: {first_line(run.err)}")
    if case.kind in RETRIED_KINDS and injected and not ok:
        problems.append(f"not retried: {first_line(run.err)}")
    if case.cls in SYNC_CLASSES and case.kind not in RETRIED_KINDS and injected and ok:
        problems.append("a failed sync was reported as success")
    return Verdict(case, outcome, problems, call)


def read_after_change(injected, calls, golden):
    """Whether the failure is a read once the change was wholly done (darodu
    reads CFG.DAT again for the screen it draws next): a true report."""
    return bool(injected) and injected[0].cls.startswith(("read", "pread")) and \
        calls.index(injected[0]) > golden.last_change()


def first_line(text):
    """The cause a program gave: its last line of standard error (darodu's
    first repeats the screen's report)."""
    lines = text.strip().splitlines()
    return lines[-1] if lines else ""


def run_case(case, golden, root):
    base = tempfile.mkdtemp(dir=root)
    data = os.path.join(base, "data")
    os.mkdir(data)
    case.op.prepare(data)
    log = os.path.join(base, "log")
    settings = dict(case.settings)
    settings.update(FAULT_CALL=case.cls, FAULT_AT=case.at)
    run = case.op.run(data, injected_env(data, log, **settings))
    after_run = snapshot(data)
    calls = read_log(log)
    reopen(case.op, data, case.kind == "kill")
    after_reopen = snapshot(data)
    verdict = judge(case, golden, run, after_run, after_reopen, calls)
    if case.cls == "stdout":
        verdict.call = "write standard output"
    elif not any(c.injected for c in calls):
        verdict.outcome = "not reached"
    shutil.rmtree(base, ignore_errors=True)
    return verdict


def run_all(cases, goldens, root, workers):
    lock = threading.Lock()
    verdicts = []

    def one(case):
        v = run_case(case, goldens[case.op.name], root)
        with lock:
            verdicts.append(v)
        return v

    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        list(pool.map(one, cases))
    return verdicts
