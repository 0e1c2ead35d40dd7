"""End-to-end: the four client actions through the real binary in a tmux
pane, checking the screens and the files."""

import os
import shutil
import tempfile
import time
import unittest

from pane import Pane, write_config

BAR = "    Add.a.Client    Remove.a.Client    Search.for.Client    Print.Form  QUIT    "
PROMPTS = ["NAME OF CLIENT:", "STREET ADDRESS:", "CITY:", "ZIP:", "PHONE # :", "QUOTED PRICE:",
           "DESCRIPTION OF SERVICE (LINE1):", "                       (LINE2):",
           "                       (LINE3):", "DATE OF WHEN SERVICE WAS STARTED:",
           "HOW OFTEN WILL WORK BE DONE:"]
SMITH = ["SMITH", "1 ELM STREET", "SPRINGFIELD", "12345", "555-0101", "40.00",
         "MOW AND EDGE", "TRIM HEDGES", "", "06/01/90", "WEEKLY"]


def field(text, width):
    return text.encode("cp437").ljust(width)[:width]


class ClientActions(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="darodu-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        write_config(self.dir, ["ACME LAWN AND GARDEN", "12 MAIN STREET", "SPRINGFIELD",
                                "555-0100"])
        self.start()

    def start(self, wrap=None, env=None):
        self.pane = Pane(cwd=self.dir, env=env or {"DARODU_PRINTER": "forms.txt"}, wrap=wrap)
        self.addCleanup(self.pane.close)
        self.pane.wait_text(24, "  DARODU DEVELOPERS? ")
        self.pane.keys("Enter")
        self.pane.wait_text(1, BAR)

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

    def add(self, answers):
        self.choose("a")
        for i, (prompt, text) in enumerate(zip(PROMPTS, answers)):
            self.answer(3 + i, prompt, text)
        self.pane.wait_for(lambda s: "".join(c.ch for c in s[2]).strip() == "",
                           what="the main screen again")

    def client_file(self):
        with open(os.path.join(self.dir, "CLIENT.DAT"), "rb") as f:
            return f.read()

    def test_add_search_remove_and_print(self):
        self.add(SMITH)
        data = self.client_file()
        want = (b"\x01\x00" + field("SMITH", 30) + field("1 ELM STREET", 30) +
                field("SPRINGFIELD", 20) + field("12345", 5) + field("555-0101", 13) +
                field("40.00", 8) + field("06/01/90", 8) + field("WEEKLY", 20) +
                field("MOW AND EDGE", 60) + field("TRIM HEDGES", 60) + field("", 60))
        self.assertEqual(data, want)

        self.choose("s")
        self.answer(3, "NAME TO SEARCH FOR:", "SMITH")
        screen = self.pane.wait_text(17, "HIT ENTER TO CONTINUE? ")
        rows = ["".join(c.ch for c in screen[r - 1]) for r in range(5, 17)]
        self.assertEqual(rows[0][:36], " " * 19 + "CLIENT #     : 1 ")
        self.assertEqual(rows[1][:63], " " * 19 + "NAME:        :" + "SMITH".ljust(30))
        self.assertEqual(rows[9][:33], " " * 5 + "DESTRIPTION  :" + " " * 14)
        self.assertEqual(screen[5][40].attr, 0x70, "black on light grey")
        self.pane.keys("Enter")
        self.pane.wait_text(1, BAR)

        self.choose("p")
        self.answer(3, "CLIENT # TO PRINT:", "1")
        self.pane.wait_for(lambda s: "".join(c.ch for c in s[2]).strip() == "",
                           what="the main screen again")
        with open(os.path.join(self.dir, "forms.txt"), "rb") as f:
            form = f.read()
        lines = form.split(b"\r\n")
        self.assertEqual(len(lines), 59)
        self.assertEqual(lines[4], b" " * 29 + field("SMITH", 30))
        self.assertEqual(lines[13], b"DESCRIPTION OF SERVICE:")
        self.assertEqual(lines[54], b" " * 29 + field("ACME LAWN AND GARDEN", 30))

        self.choose("r")
        self.answer(3, "NAME TO DELETE:", "SMITH")
        self.answer(18, " DELETE THIS RECORD (Y/N)", "y")
        self.answer(19, " DELETE THIS RECORD (Y/N)", "Y")
        self.pane.wait_text(1, BAR)
        self.pane.wait_for(lambda s: "".join(c.ch for c in s[2]).strip() == "",
                           what="the main screen again")
        self.assertEqual(self.client_file(), b" " * 316)

    def test_an_add_past_the_file_size_limit_ends_with_disk_full_and_leaves_the_file(self):
        self.pane.close()
        # Nine clients, no free slot: 2,844 bytes.
        before = b"".join(bytes([n, 0]) + field(f"CLIENT {n}", 314) for n in range(1, 10))
        with open(os.path.join(self.dir, "CLIENT.DAT"), "wb") as f:
            f.write(before)
        # A limit of 3,072 bytes: the tenth record fits only in part.
        self.start(wrap="prlimit --fsize=3072 {cmd} 2> err.txt")
        self.choose("a")
        for i, (prompt, text) in enumerate(zip(PROMPTS, SMITH)):
            self.answer(3 + i, prompt, text)
        screen = self.pane.wait_for(
            lambda s: any("Disk full in module DARODU   at address" in
                          "".join(c.ch for c in row) for row in s), what="the fatal report")
        self.assertIn("Hit any key to return to system",
                      "\n".join("".join(c.ch for c in row) for row in screen))
        self.pane.keys("x")
        self.assertEqual(self.pane.exit_status(), 1)
        self.assertEqual(self.client_file(), before)
        with open(os.path.join(self.dir, "err.txt")) as f:
            self.assertEqual(f.read().splitlines()[1:],
                             ["darodu: CLIENT.DAT: the file-size limit is reached (ulimit -f); nothing was changed"])

    def test_a_printer_that_does_not_take_the_form_is_device_timeout(self):
        self.pane.close()
        before = bytes([1, 0]) + field("SMITH", 314)
        with open(os.path.join(self.dir, "CLIENT.DAT"), "wb") as f:
            f.write(before)
        os.mkfifo(os.path.join(self.dir, "printer.fifo"))  # nobody reads it
        self.start(wrap="{cmd} 2> err.txt",
                   env={"DARODU_PRINTER": "printer.fifo", "DARODU_PRINTER_TIMEOUT": "1"})
        self.choose("p")
        self.answer(3, "CLIENT # TO PRINT:", "1")
        started = time.monotonic()
        self.pane.wait_for(
            lambda s: any("Device timeout in module DARODU   at address" in
                          "".join(c.ch for c in row) for row in s), what="the fatal report")
        # The limit and a second, with room for the screen to be read back.
        self.assertLess(time.monotonic() - started, 4)
        self.pane.keys("x")
        self.assertEqual(self.pane.exit_status(), 1)
        self.assertEqual(self.client_file(), before)
        with open(os.path.join(self.dir, "err.txt")) as f:
            self.assertEqual(f.read().splitlines()[1:], [
                "printer.fifo: the form was not taken within 1 second (DARODU_PRINTER_TIMEOUT)"])

    def test_search_for_an_absent_name(self):
        self.choose("s")
        self.answer(3, "NAME TO SEARCH FOR:", "NOBODY")
        self.pane.wait_text(4, "NAME NOT ON FILE")
        self.answer(5, "HIT RETURN", "")
        self.pane.wait_text(1, BAR)
        self.assertEqual(self.client_file(), b"")


if __name__ == "__main__":
    unittest.main()
