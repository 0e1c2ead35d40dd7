"""End-to-end: the slips a user can make in the client actions and the data
that could harm the screen or the printer, through the real binary in a
tmux pane: every way out of an action, a duplicate name, a read-only client
file, typed characters, and control bytes in a record shown and printed as
data."""

import os
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

from pane import DARODU, Pane, cp437, write_config
from test_shell import HEADER, differences, expected_title

BAR = "    Add.a.Client    Remove.a.Client    Search.for.Client    Print.Form  QUIT    "
# Field widths of a client record, in file order after the client number.
WIDTHS = [("name", 30), ("address", 30), ("city", 20), ("zip", 5), ("phone", 13),
          ("price", 8), ("started", 8), ("often", 20), ("desc1", 60), ("desc2", 60),
          ("desc3", 60)]


def record(number, **fields):
    """A CLIENT.DAT record of 316 bytes; fields as bytes, cut or padded."""
    data = number.to_bytes(2, "little")
    for name, width in WIDTHS:
        data += fields.get(name, b"").ljust(width)[:width]
    return data


SMITH = record(1, name=b"SMITH", address=b"1 ELM STREET", city=b"SPRINGFIELD", zip=b"12345",
               phone=b"555-0101", price=b"40.00", started=b"06/01/90", often=b"WEEKLY",
               desc1=b"MOW AND EDGE")
FREE = b" " * 316


def row_text(screen, row):
    return "".join(c.ch for c in screen[row - 1])


def main_screen(screen):
    """The shell's main screen as after any action: the bar, row 3 empty."""
    return row_text(screen, 1) == BAR and row_text(screen, 3).strip() == ""


class Slips(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="darodu-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        write_config(self.dir, HEADER)

    def start(self, records=None, env=None, wrap=None):
        if records is not None:
            self.write_clients(records)
        environment = {"DARODU_PRINTER": "forms.txt"}
        environment.update(env or {})
        self.pane = Pane(cwd=self.dir, env=environment, wrap=wrap)
        self.addCleanup(self.pane.close)
        self.pane.wait_text(24, "  DARODU DEVELOPERS? ")
        self.pane.keys("Enter")
        self.pane.wait_text(1, BAR)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write_clients(self, data):
        with open(self.path("CLIENT.DAT"), "wb") as f:
            f.write(data)

    def clients(self):
        with open(self.path("CLIENT.DAT"), "rb") as f:
            return f.read()

    def choose(self, letter):
        """Alt+letter drops the menu down; Enter chooses its only item."""
        self.pane.keys("M-" + letter)
        self.pane.wait_for(lambda s: s[2][0].ch == " " and any(
            c.ch == "│" for c in s[2]), what="a drop-down")
        self.pane.keys("Enter")

    def answer(self, row, prompt, text):
        self.pane.wait_text(row, prompt + "? ")
        if text:
            self.pane.type(text)
        self.pane.keys("Enter")

    def back_to_main(self):
        screen = self.pane.wait_for(main_screen, what="the main screen again")
        self.assertIsNotNone(self.pane.program_pid(), "darodu still runs")
        return screen

    # --- A way out of every action ---------------------------------------
    def test_enter_zero_or_a_negative_number_at_the_print_prompt_prints_nothing(self):
        self.start(SMITH)
        for typed in ("", "0", "-3"):
            self.choose("p")
            self.answer(3, "CLIENT # TO PRINT:", typed)
            self.back_to_main()
        # Wait past the moment a form would have been delivered.
        time.sleep(0.3)
        self.assertFalse(os.path.exists(self.path("forms.txt")))

        # A number past the last record still prints its blank form.
        self.choose("p")
        self.answer(3, "CLIENT # TO PRINT:", "7")
        self.back_to_main()
        with open(self.path("forms.txt"), "rb") as f:
            form = f.read()
        lines = form.split(b"\r\n")
        self.assertEqual(len(lines), 59)
        self.assertEqual(lines[4], b" " * 59)
        self.assertNotIn(b"\0", form)
        self.assertEqual(self.clients(), SMITH)

    def test_an_empty_first_answer_ends_add_remove_and_search(self):
        # A free slot, so that an empty name would have found it.
        self.start(SMITH + FREE)
        # Row 3 keeps the prompt while an action goes on: the main screen
        # again means the action ended at once.
        for letter, prompt in (("a", "NAME OF CLIENT:"), ("r", "NAME TO DELETE:"),
                               ("s", "NAME TO SEARCH FOR:")):
            self.choose(letter)
            self.answer(3, prompt, "")
            self.back_to_main()
        self.assertEqual(self.clients(), SMITH + FREE)

    def test_a_name_already_on_file_is_refused_at_add(self):
        self.start(SMITH + FREE)
        self.choose("a")
        self.answer(3, "NAME OF CLIENT:", "SMITH")
        self.pane.wait_text(4, "NAME ALREADY ON FILE")
        self.answer(5, "HIT RETURN", "")
        self.back_to_main()
        self.assertEqual(self.clients(), SMITH + FREE)

    # --- A client file that cannot be written ----------------------------
    def as_a_user_who_cannot_write(self):
        """The wrap that runs darodu as a user without write access to
        CLIENT.DAT, and makes the files readable for that user."""
        if os.geteuid() != 0:
            os.chmod(self.path("CLIENT.DAT"), 0o444)
            return None
        if shutil.which("setpriv") is None:
            self.skipTest("running as root without setpriv: no user to run darodu as")
        # The program and the directory must be reachable for nobody, though
        # the build tree may not be: a copy in the test directory.
        program = self.path("darodu")
        shutil.copy(DARODU, program)
        os.chmod(program, 0o755)
        os.chmod(self.dir, 0o755)
        for name in ("CLIENT.DAT", "CFG.DAT"):
            os.chmod(self.path(name), 0o644)
        # The printer file is the one thing that user may write.
        open(self.path("forms.txt"), "wb").close()
        os.chmod(self.path("forms.txt"), 0o666)
        wrap = f"setpriv --reuid=65534 --regid=65534 --clear-groups {program}"
        probe = subprocess.run(wrap.split() + ["--version"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest(f"darodu cannot run as nobody here: {probe.stderr!r}")
        return wrap

    def test_a_read_only_client_file_is_said_before_any_question(self):
        self.write_clients(SMITH)
        wrap = self.as_a_user_who_cannot_write()
        self.start(wrap=wrap)
        for letter in ("a", "r"):
            self.choose(letter)
            self.pane.wait_text(3, "FILE IS READ-ONLY: NO CHANGES CAN BE MADE")
            self.answer(4, "HIT RETURN", "")
            self.back_to_main()
        # Search and Print work as usual.
        self.choose("s")
        self.answer(3, "NAME TO SEARCH FOR:", "SMITH")
        screen = self.pane.wait_text(17, "HIT ENTER TO CONTINUE? ")
        self.assertEqual(row_text(screen, 6)[19:63], "NAME:        :" + "SMITH".ljust(30))
        self.pane.keys("Enter")
        self.back_to_main()
        self.choose("p")
        self.answer(3, "CLIENT # TO PRINT:", "1")
        self.back_to_main()
        self.pane.wait_for(lambda s: os.path.getsize(self.path("forms.txt")) > 0,
                           what="the form")
        self.assertEqual(self.clients(), SMITH)

    # --- Typed characters -------------------------------------------------
    def test_typed_glyphs_are_kept_and_letters_without_one_become_their_base(self):
        self.start(b"")
        self.choose("a")
        typed = ["SÃO ♥ ŁóDŹ €X", "§1", "", "", "", "", "", "", "", "", ""]
        prompts = ["NAME OF CLIENT:", "STREET ADDRESS:", "CITY:", "ZIP:", "PHONE # :",
                   "QUOTED PRICE:", "DESCRIPTION OF SERVICE (LINE1):",
                   "                       (LINE2):", "                       (LINE3):",
                   "DATE OF WHEN SERVICE WAS STARTED:", "HOW OFTEN WILL WORK BE DONE:"]
        for i, (prompt, text) in enumerate(zip(prompts, typed)):
            self.answer(3 + i, prompt, text)
        self.back_to_main()
        data = self.clients()
        # Ã, Ł, Ź as their base letters, ó as its own glyph, ♥ and § as their
        # bytes 03h and 15h; € refused.
        self.assertEqual(data[2:32], b"SAO \x03 L\xa2DZ X".ljust(30))
        self.assertEqual(data[32:62], b"\x151".ljust(30))

    # --- Client data shown and printed as data ----------------------------
    def test_control_bytes_of_a_description_show_as_glyphs_and_move_nothing(self):
        desc = b"MOW\x0cAND\x07EDGE\r\nTRIM"
        self.start(record(1, name=b"SMITH", city=b"SPRINGFIELD", desc1=desc,
                          desc2=b"\x1b[2J"))
        self.choose("s")
        self.answer(3, "NAME TO SEARCH FOR:", "SMITH")
        screen = self.pane.wait_text(17, "HIT ENTER TO CONTINUE? ")
        shown = "".join(cp437(b) for b in desc.ljust(60))
        self.assertEqual(row_text(screen, 12)[:79], " " * 5 + "DESCRIPTION  :" + shown)
        self.assertEqual(row_text(screen, 12)[22:27], "♀AND•")
        self.assertEqual(row_text(screen, 13)[19:23], "←[2J")
        self.assertEqual(row_text(screen, 1), BAR)
        self.assertEqual(row_text(screen, 3).rstrip(), "NAME TO SEARCH FOR:? SMITH")
        self.assertEqual(row_text(screen, 5)[19:36], "CLIENT #     : 1 ")
        self.assertEqual(row_text(screen, 8)[19:53], "CITY         :" + "SPRINGFIELD".ljust(20))
        self.assertEqual(row_text(screen, 16)[19:33], "HOW OFTEN    :")
        self.pane.keys("Enter")
        self.back_to_main()

        # Remove shows the record the same way before it asks.
        self.choose("r")
        self.answer(3, "NAME TO DELETE:", "SMITH")
        screen = self.pane.wait_text(18, " DELETE THIS RECORD (Y/N)? ")
        self.assertEqual(row_text(screen, 12)[:79], " " * 5 + "DESCRIPTION  :" + shown)
        self.answer(18, " DELETE THIS RECORD (Y/N)", "N")
        self.back_to_main()

    def test_a_form_with_escape_bytes_reaches_a_file_without_control_bytes(self):
        self.start(record(1, name=b"\x1b]52;c;QUJD\x07SMITH", address=b"\x1bc1 ELM",
                          phone=b"555\x7f", desc1=b"MOW\r\nEDGE\x0c", price=b"\x1b[5i",
                          often=b"\x1bEWEEKLY"))
        self.choose("p")
        self.answer(3, "CLIENT # TO PRINT:", "1")
        self.back_to_main()
        self.pane.wait_for(lambda s: os.path.exists(self.path("forms.txt")), what="the form")
        with open(self.path("forms.txt"), "rb") as f:
            form = f.read()
        self.assertEqual(form.count(b"\r\n"), 58)
        strays = sorted({b for b in form.replace(b"\r\n", b"") if b < 0x20 or b == 0x7F})
        self.assertEqual(strays, [])
        lines = form.split(b"\r\n")
        self.assertEqual(lines[4], b" " * 29 + b" ]52;c;QUJD SMITH".ljust(30))
        self.assertEqual(lines[16], b"MOW  EDGE ".ljust(60))
        self.assertEqual(lines[54], b" " * 29 + HEADER[0].encode().ljust(30))

    def test_a_long_credit_is_cut_so_the_title_screen_never_scrolls(self):
        credit = "".join(chr(ord("A") + i % 26) for i in range(78))
        pane = Pane(cwd=self.dir, env={"DARODU_CREDIT": credit})
        self.addCleanup(pane.close)
        screen = pane.wait_text(24, "  " + credit[:76] + "? ")
        self.assertEqual(differences(screen, expected_title(HEADER[0], credit[:76])), [])


if __name__ == "__main__":
    unittest.main()
