"""End-to-end: two and four darodus and clientdat commands on one directory,
driven in seeded random interleavings of adds, removes, searches, edits,
imports, restores and backups. After every step each screen must say what
the file held at that moment; after every interleaving CLIENT.DAT must be
exactly what the steps made of it and clientdat check must find nothing.

DARODU_INTERLEAVINGS sets how many are run (200 by default), and
DARODU_SEED the seed (printed with the counts at the end)."""

import collections
import copy
import itertools
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

from desk import CLIENTDAT, Desk

RECORD = 316
NAME_OF_CLIENT = "NAME OF CLIENT:? "
BAR = "    Add.a.Client"
# The widths of the fields in the order Add asks for them, and where each
# lies in the record.
ASKED = [("name", 2, 30), ("street", 32, 30), ("city", 62, 20), ("zip", 82, 5),
         ("phone", 87, 13), ("price", 100, 8), ("d1", 136, 60), ("d2", 196, 60),
         ("d3", 256, 60), ("date", 108, 8), ("often", 116, 20)]
CITIES = ["SPRINGFIELD", "SHELBYVILLE", "OGDENVILLE", "CAPITAL CITY"]
ALREADY = "NAME ALREADY ON FILE"
NOT_ON_FILE = "NAME NOT ON FILE"
CHANGED = "RECORD CHANGED BY ANOTHER USER: NOTHING REMOVED"


def record(number, fields):
    """The 316 bytes of a client: fields by name, the rest blank."""
    data = bytearray(b" " * RECORD)
    data[0:2] = number.to_bytes(2, "little", signed=True)
    for name, offset, width in ASKED:
        data[offset:offset + width] = fields.get(name, "").encode("cp437").ljust(width)[:width]
    return bytes(data)


def name_of(rec):
    return rec[2:32].rstrip(b" ").decode("cp437")


def city_of(rec):
    return rec[62:82].decode("cp437")


class Model:
    """What CLIENT.DAT holds, as the steps so far made it."""

    def __init__(self, data=b""):
        self.records = [data[i:i + RECORD] for i in range(0, len(data), RECORD)]

    def bytes(self):
        return b"".join(self.records)

    def find(self, name):
        for i, rec in enumerate(self.records):
            if name_of(rec) == name and name:
                return i + 1
        return 0

    def free_slots(self, count):
        """The slots count additions take: the free ones in order, then new
        records at the end."""
        slots = [i + 1 for i, rec in enumerate(self.records) if name_of(rec) == ""][:count]
        end = len(self.records)
        while len(slots) < count:
            end += 1
            slots.append(end)
        return slots

    def put(self, slot, rec):
        while len(self.records) < slot:
            self.records.append(b" " * RECORD)
        self.records[slot - 1] = rec


def main_screen(screen):
    return screen.text(1).startswith(BAR) and screen.text(3).strip() == ""


class Stats(collections.Counter):
    pass


STATS = Stats()


# --- the operations: each a list of steps ---------------------------------
#
# A step sends its input (fire) and waits for the program's answer (observe);
# apply(model, seen) says whether what was seen is what the model expects at
# that moment, and makes the step's change to the model. A step with an
# effect on the file may run together with others (a burst): the steps'
# changes must then match one order of them.

class Step:
    effect = False

    def __init__(self, op):
        self.op = op


class DeskOp:
    """An action at a desk: opened through its menu first (the slow part, done
    for every desk at once), then its steps."""

    letter = ""
    prompt = ""

    def __init__(self, desk):
        self.desk = desk

    def open(self):
        self.desk.send("\x1b" + self.letter)
        self.desk.wait_for(lambda s: "│" in s.text(3), what="the drop-down")
        self.desk.send("\r")

    def opened(self):
        self.desk.wait_text(3, self.prompt)

    def back_to_main(self):
        self.desk.wait_for(main_screen, what="the main screen")


class Add(DeskOp):
    letter, prompt = "a", NAME_OF_CLIENT

    def __init__(self, desk, fields):
        super().__init__(desk)
        self.fields = fields
        self.answers = [fields.get(name, "") for name, _, _ in ASKED]
        self.steps = [AddName(self), AddRest(self), AddLast(self)]
        self.slot_free_at_name = None


class AddName(Step):
    def fire(self):
        self.op.desk.send(self.op.answers[0] + "\r")

    def observe(self):
        s = self.op.desk.wait_for(lambda s: s.text(4).startswith(("STREET ADDRESS:? ", ALREADY)),
                                  what="after the name")
        return "already" if s.text(4).startswith(ALREADY) else "asked"

    def apply(self, model, seen):
        on_file = model.find(self.op.fields["name"]) != 0
        if seen != ("already" if on_file else "asked"):
            return f"after the name: {seen}, the file has it: {on_file}"
        if on_file:
            STATS["add refused at the name"] += 1
            self.op.desk.send("\r")
            self.op.back_to_main()
            self.op.steps.clear()
        else:
            self.op.slot_free_at_name = model.free_slots(1)[0]
        return ""


class AddRest(Step):
    def fire(self):
        self.op.desk.send("".join(a + "\r" for a in self.op.answers[1:10]))

    def observe(self):
        self.op.desk.wait_text(13, "HOW OFTEN WILL WORK BE DONE:? ")
        return "asked"

    def apply(self, model, seen):
        return ""


class AddLast(Step):
    effect = True

    def fire(self):
        self.op.desk.send(self.op.answers[10] + "\r")

    def observe(self):
        s = self.op.desk.wait_for(lambda s: main_screen(s) or s.text(14).startswith(ALREADY),
                                  what="after the last answer")
        return "already" if s.text(14).startswith(ALREADY) else "stored"

    def apply(self, model, seen):
        name = self.op.fields["name"]
        on_file = model.find(name) != 0
        if seen != ("already" if on_file else "stored"):
            return f"after the last answer: {seen}, the file has the name: {on_file}"
        if on_file:
            STATS["add: same name added meanwhile, refused after the last answer"] += 1
        else:
            slot = model.free_slots(1)[0]
            if slot != self.op.slot_free_at_name:
                STATS["add: free slot taken meanwhile, the next one used"] += 1
            STATS["add stored"] += 1
            model.put(slot, record(slot, self.op.fields))
        return ""

    def settle(self, seen):
        if seen == "already":
            self.op.desk.send("\r")
        self.op.back_to_main()


class Remove(DeskOp):
    letter, prompt = "r", "NAME TO DELETE:? "

    def __init__(self, desk, name):
        super().__init__(desk)
        self.name = name
        self.shown = None
        self.slot = 0
        self.steps = [RemoveName(self), RemoveConfirm(self)]


def shown_record(screen):
    """Name and city as the record screen shows them (rows 6 and 8)."""
    return screen.text(6)[33:63].rstrip(" "), screen.text(8)[33:53]


class RemoveName(Step):
    def fire(self):
        self.op.desk.send(self.op.name + "\r")

    def observe(self):
        s = self.op.desk.wait_for(
            lambda s: s.text(4).startswith(NOT_ON_FILE) or s.text(18).startswith(" DELETE THIS RECORD"),
            what="after the name to delete")
        return "not on file" if s.text(4).startswith(NOT_ON_FILE) else shown_record(s)

    def apply(self, model, seen):
        slot = model.find(self.op.name)
        if not slot:
            if seen != "not on file":
                return f"showed {seen} of a name not on file"
            STATS["remove: not on file"] += 1
            self.op.desk.send("\r")
            self.op.back_to_main()
            self.op.steps.clear()
            return ""
        rec = model.records[slot - 1]
        if seen != (name_of(rec), city_of(rec)):
            return f"showed {seen}, the file holds {(name_of(rec), city_of(rec))}"
        self.op.slot, self.op.shown = slot, rec
        return ""


class RemoveConfirm(Step):
    effect = True

    def fire(self):
        self.op.desk.send("Y\r")

    def observe(self):
        s = self.op.desk.wait_for(lambda s: main_screen(s) or s.text(19).startswith(CHANGED),
                                  what="after Y")
        return "changed" if s.text(19).startswith(CHANGED) else "removed"

    def apply(self, model, seen):
        same = model.records[self.op.slot - 1] == self.op.shown
        if seen != ("removed" if same else "changed"):
            return f"after Y: {seen}, the record is still the one shown: {same}"
        if same:
            STATS["remove done"] += 1
            model.put(self.op.slot, b" " * RECORD)
        elif name_of(model.records[self.op.slot - 1]) == "":
            STATS["remove: removed by another desk meanwhile, nothing removed"] += 1
        else:
            STATS["remove: changed by another desk meanwhile, nothing removed"] += 1
        return ""

    def settle(self, seen):
        if seen == "changed":
            self.op.desk.send("\r")
        self.op.back_to_main()


class Search(DeskOp):
    letter, prompt = "s", "NAME TO SEARCH FOR:? "

    def __init__(self, desk, name):
        super().__init__(desk)
        self.name = name
        self.steps = [SearchName(self)]


class SearchName(Step):
    def fire(self):
        self.op.desk.send(self.op.name + "\r")

    def observe(self):
        s = self.op.desk.wait_for(
            lambda s: s.text(4).startswith(NOT_ON_FILE) or s.text(17).startswith("HIT ENTER"),
            what="after the name to search for")
        return "not on file" if s.text(4).startswith(NOT_ON_FILE) else shown_record(s)

    def apply(self, model, seen):
        slot = model.find(self.op.name)
        want = "not on file" if not slot else (name_of(model.records[slot - 1]),
                                               city_of(model.records[slot - 1]))
        if seen != want:
            return f"search showed {seen}, the file holds {want}"
        STATS["search"] += 1
        self.op.desk.send("\r")
        self.op.back_to_main()
        return ""


class Clientdat(Step):
    """A clientdat command: one step, with its effect."""
    effect = True

    def __init__(self, dir, args, input=""):
        super().__init__(self)
        self.dir, self.args, self.input = dir, args, input
        self.steps = [self]

    def fire(self):
        self.proc = subprocess.Popen([CLIENTDAT, *self.args], cwd=self.dir, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # The input at once, as a file would give it (it fits the pipe).
        self.proc.stdin.write(self.input)
        self.proc.stdin.close()

    def observe(self):
        # Its few lines fit the pipes: one read after the other.
        out, err = self.proc.stdout.read(), self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.wait(timeout=30), out, err

    def settle(self, seen):
        pass


class Edit(Clientdat):
    def __init__(self, dir, slot, city):
        super().__init__(dir, ["edit", str(slot), "City=" + city])
        self.slot, self.city = slot, city

    def apply(self, model, seen):
        status, _, err = seen
        live = self.slot <= len(model.records) and name_of(model.records[self.slot - 1]) != ""
        if (status == 0) != live:
            return f"edit of {self.slot}: status {status} ({err.strip()}), the slot is live: {live}"
        if live:
            rec = bytearray(model.records[self.slot - 1])
            rec[62:82] = self.city.encode("cp437").ljust(20)
            model.records[self.slot - 1] = bytes(rec)
            STATS["edit"] += 1
        return ""


class Import(Clientdat):
    def __init__(self, dir, clients):
        # The name and the city of each: the rest stays blank.
        self.clients = [{"name": c["name"], "city": c["city"]} for c in clients]
        rows = "".join(f"{c['name']},{c['city']}\n" for c in self.clients)
        super().__init__(dir, ["import", "-"], "ClientName,City\n" + rows)

    def apply(self, model, seen):
        status, _, err = seen
        clash = any(model.find(c["name"]) for c in self.clients)
        if (status == 0) == clash:
            return f"import: status {status} ({err.strip()}), a name already on file: {clash}"
        if clash:
            STATS["import refused: a name added meanwhile"] += 1
            return ""
        for slot, c in zip(model.free_slots(len(self.clients)), self.clients):
            model.put(slot, record(slot, c))
        STATS["import"] += 1
        return ""


class Backup(Clientdat):
    """A backup: its copy of CLIENT.DAT must be the file of one moment."""

    def __init__(self, dir, into):
        super().__init__(dir, ["backup", into])
        self.into = into

    def observe(self):
        status, out, err = super().observe()
        copied = None
        if status == 0:
            for line in out.splitlines():
                path = os.path.join(self.dir, line.split(" ", 1)[1])
                if os.path.basename(path).startswith("CLIENT-"):
                    with open(path, "rb") as f:
                        copied = f.read()
                os.remove(path)
        return status, copied, err

    def apply(self, model, seen):
        status, copied, err = seen
        if status != 0:
            return f"backup failed: {err.strip()}"
        if copied != model.bytes():
            return "the backup is not the file of its moment"
        STATS["backup"] += 1
        return ""


class Restore(Clientdat):
    def __init__(self, dir, copy_path, data):
        super().__init__(dir, ["restore", copy_path])
        self.data = data

    def apply(self, model, seen):
        status, _, err = seen
        if status != 0:
            return f"restore failed: {err.strip()}"
        model.records = Model(self.data).records
        STATS["restore"] += 1
        return ""


# --- the suite ------------------------------------------------------------

class SeveralDesks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="darodu-desks-")
        os.mkdir(os.path.join(cls.dir, "backups"))
        open(os.path.join(cls.dir, "CLIENT-EMPTY.DAT"), "wb").close()
        cls.desks = [Desk(cls.dir) for _ in range(4)]
        for desk in cls.desks:
            desk.wait_text(24, "  DARODU DEVELOPERS? ")
            desk.send("\r")
        for desk in cls.desks:
            desk.wait_text(1, BAR)

    @classmethod
    def tearDownClass(cls):
        for desk in cls.desks:
            desk.close()
        shutil.rmtree(cls.dir, True)

    def file(self):
        try:
            with open(os.path.join(self.dir, "CLIENT.DAT"), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def clientdat(self, *args, input=""):
        return subprocess.run([CLIENTDAT, *args], cwd=self.dir, input=input, capture_output=True,
                              text=True, timeout=30)

    def run_ops(self, rng, model, ops, extra=()):
        """Opens every desk's action, then runs the steps of ops and the
        clientdat steps of extra in a random order, some of the steps that
        change the file together."""
        for op in ops:
            if isinstance(op, DeskOp):
                op.open()
        for op in ops:
            if isinstance(op, DeskOp):
                op.opened()
        pending = list(ops) + list(extra)
        while pending:
            ready = [op for op in pending if op.steps]
            pending = ready
            if not ready:
                break
            effects = [op for op in ready if op.steps[0].effect]
            if len(effects) >= 2 and rng.random() < 0.5:
                together = rng.sample(effects, rng.randint(2, len(effects)))
                self.burst(model, [op.steps.pop(0) for op in together])
                continue
            # Steps that lead up to a change go first more often, so that
            # changes pile up and meet.
            leading = [op for op in ready if not op.steps[0].effect]
            op = rng.choice(leading if leading and rng.random() < 0.7 else ready)
            step = op.steps.pop(0)
            step.fire()
            seen = step.observe()
            problem = step.apply(model, seen)
            self.assertEqual(problem, "", f"{type(step).__name__} at {getattr(op, 'desk', None)}")
            if hasattr(step, "settle"):
                step.settle(seen)
            self.assertEqual(self.file(), model.bytes(), f"after {type(step).__name__}")

    def burst(self, model, steps):
        """Steps sent at once: their outcomes must be those of one order."""
        STATS[f"bursts of {len(steps)} changes at once"] += 1
        for step in steps:
            step.fire()
        seen = [step.observe() for step in steps]
        actual = self.file()
        problems = []
        for order in itertools.permutations(range(len(steps))):
            trial = copy.deepcopy(model)
            saved = STATS.copy()
            why = [steps[i].apply(trial, seen[i]) for i in order]
            if not any(why) and trial.bytes() == actual:
                model.records = trial.records
                break
            STATS.clear()
            STATS.update(saved)
            problems.append("; ".join(w for w in why if w) or "the file differs")
        else:
            self.fail("no order of the steps gives what was seen: " + " | ".join(problems))
        for step, s in zip(steps, seen):
            if hasattr(step, "settle"):
                step.settle(s)

    def check_clean(self):
        done = self.clientdat("check")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        names = [name_of(r) for r in Model(self.file()).records if name_of(r)]
        self.assertEqual(len(names), len(set(names)), "a client twice")

    def client(self, rng, name):
        fields = {"name": name, "city": rng.choice(CITIES)}
        for key, _, width in ASKED[1:]:
            if key != "city" and rng.random() < 0.5:
                fields[key] = f"{key.upper()} {rng.randint(1, 99)}"[:width]
        return fields

    def test_interleavings(self):
        count = int(os.environ.get("DARODU_INTERLEAVINGS", "200"))
        seed = int(os.environ.get("DARODU_SEED", "19"))
        rng = random.Random(seed)
        model = Model(self.file())
        kinds = ["distinct adds", "same name adds", "same remove", "different removes",
                 "remove and edit", "import during adds", "restore during a search"]
        for n in range(count):
            kind = kinds[n % len(kinds)]
            STATS["interleavings: " + kind] += 1
            desks = rng.sample(self.desks, rng.choice([2, 4]))
            try:
                self.interleave(rng, model, kind, desks, n)
                self.check_clean()
            except AssertionError as failure:
                raise AssertionError(f"interleaving {n} ({kind}, seed {seed}): {failure}") from None
            # Removes and restores leave free slots, so that adds reuse
            # them; the file is kept short.
            if len(model.records) > 40:
                self.reset(model)
        print(f"\n{count} interleavings (seed {seed}):", file=sys.stderr)
        for what, times in sorted(STATS.items()):
            print(f"  {times:5d}  {what}", file=sys.stderr)

    def test_a_desk_killed_inside_its_change(self):
        """A darodu killed (-9) inside its write, while others work on: the
        next to take the lock puts its change back, and nothing of the
        others is lost."""
        library = os.environ.get("FAULT_LIB")
        if not library:
            self.skipTest("no fault library (FAULT_LIB)")
        model = Model(self.file())
        # Killed at the first sync of CLIENT.DAT: the record is in the file,
        # the journal beside it, the change not done.
        doomed = Desk(self.dir, env={"LD_PRELOAD": library, "FAULT_DIR": self.dir,
                                     "FAULT_PATH": "CLIENT.DAT", "FAULT_CALL": "fdatasync",
                                     "FAULT_KILL": "1",
                                     # A sanitizer build's runtime need not come first.
                                     "ASAN_OPTIONS": "verify_asan_link_order=0:"
                                                     + os.environ.get("ASAN_OPTIONS", "")})
        self.addCleanup(doomed.close)
        doomed.wait_text(24, "  DARODU DEVELOPERS? ")
        doomed.send("\r")
        doomed.wait_text(1, BAR)
        rng = random.Random(7)
        lost = Add(doomed, self.client(rng, "KILLED"))
        other = Add(self.desks[1], self.client(rng, "GOES ON"))
        for op in (lost, other):
            op.open()
            op.opened()
            for step in op.steps[:2]:
                step.fire()
                self.assertEqual(step.apply(model, step.observe()), "")
        lost.steps[2].fire()
        status = doomed.wait_exit()
        self.assertTrue(os.WIFSIGNALED(status) and os.WTERMSIG(status) == 9, status)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "DARODU.JNL")))
        self.assertIn(b"KILLED", self.file(), "the record was written before the kill")
        # A search at a third desk takes the lock first: the change is undone
        # before it reads.
        search = Search(self.desks[2], "KILLED")
        search.open()
        search.opened()
        step = search.steps.pop(0)
        step.fire()
        self.assertEqual(step.apply(model, step.observe()), "")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "DARODU.JNL")))
        last = other.steps[2]
        last.fire()
        seen = last.observe()
        self.assertEqual(last.apply(model, seen), "")
        last.settle(seen)
        self.assertEqual(self.file(), model.bytes())
        self.check_clean()

    def reset(self, model):
        done = self.clientdat("restore", "CLIENT-EMPTY.DAT")
        self.assertEqual(done.returncode, 0, done.stderr)
        model.records = []

    def live_names(self, model):
        return [name_of(r) for r in model.records if name_of(r)]

    def seed_clients(self, rng, model, n, tag):
        """Clients put on file by an import before the interleaving."""
        clients = [self.client(rng, f"{tag}-{k}") for k in range(n)]
        step = Import(self.dir, clients)
        step.fire()
        self.assertEqual(step.apply(model, step.observe()), "")
        return step.clients

    def interleave(self, rng, model, kind, desks, n):
        tag = f"C{n}"
        extra = []
        if kind == "distinct adds":
            ops = [Add(d, self.client(rng, f"{tag}-{k}")) for k, d in enumerate(desks)]
        elif kind == "same name adds":
            ops = [Add(d, self.client(rng, f"{tag}-SAME")) for d in desks]
        elif kind == "same remove":
            target = self.seed_clients(rng, model, 1, tag)[0]["name"]
            ops = [Remove(d, target) for d in desks]
        elif kind == "different removes":
            targets = self.seed_clients(rng, model, len(desks), tag)
            ops = [Remove(d, t["name"]) for d, t in zip(desks, targets)]
        elif kind == "remove and edit":
            target = self.seed_clients(rng, model, 1, tag)[0]["name"]
            ops = [Remove(desks[0], target)] + [Add(d, self.client(rng, f"{tag}-{k}"))
                                                for k, d in enumerate(desks[1:])]
            extra.append(Edit(self.dir, model.find(target), rng.choice(CITIES) + " EAST"))
        elif kind == "import during adds":
            adds = [self.client(rng, f"{tag}-{k}") for k in range(len(desks))]
            ops = [Add(d, c) for d, c in zip(desks, adds)]
            # Sometimes one of the names the desks are adding.
            imported = [self.client(rng, f"{tag}-I{k}") for k in range(3)]
            if rng.random() < 0.5:
                imported[0] = dict(adds[0])
            extra.append(Import(self.dir, imported))
        else:  # restore during a search
            clients = self.seed_clients(rng, model, 2, tag)
            saved = model.bytes()
            copy_name = f"backups/CLIENT-{tag}.DAT"
            with open(os.path.join(self.dir, copy_name), "wb") as f:
                f.write(saved)
            edit = Edit(self.dir, model.find(clients[0]["name"]), "MOVED AWAY")
            edit.fire()
            self.assertEqual(edit.apply(model, edit.observe()), "")
            ops = [Search(d, clients[0]["name"]) for d in desks[:2]] + \
                  [Add(d, self.client(rng, f"{tag}-{k}")) for k, d in enumerate(desks[2:])]
            extra.append(Restore(self.dir, copy_name, saved))
        if rng.random() < 0.7:
            extra.append(Backup(self.dir, "backups"))
        self.run_ops(rng, model, ops, extra)


if __name__ == "__main__":
    unittest.main()
