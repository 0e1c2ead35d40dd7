"""End-to-end: forms printed through a real spooler (the CUPS daemon of
spooler.py) by the real binary in a tmux pane. A named queue gets the form
as UTF-8 under the client's name, and a paused one holds it and says so; a
text-only queue prints it; a refused job's reason is on the screen with the
report and follows it on standard error; without a default destination the
form goes to PRINTER.TXT."""

import os
import shutil
import tempfile
import time
import unittest

from pane import Pane, write_config
from spooler import TEXT_ONLY_DRIVER, Spooler, SpoolerUnavailable

BAR = "    Add.a.Client    Remove.a.Client    Search.for.Client    Print.Form  QUIT    "
HEADER = ["ACME LAWN AND GARDEN", "12 MAIN STREET", "SPRINGFIELD", "555-0100"]
# A name and a description with letters and box characters of code page
# 437 outside ASCII, which only a right conversion gets through.
CLIENT = {"name": "MÜLLER", "street": "1 ELM STREET", "city": "SPRINGFIELD", "zip": "12345",
          "phone": "555-0101", "price": "40.00", "started": "06/01/90", "often": "WEEKLY",
          "d1": "MOW │ EDGE ─ TRIM ½", "d2": "", "d3": ""}


def field(text, width):
    return text.encode("cp437").ljust(width)[:width]


def client_record(number, c):
    return (number.to_bytes(2, "little") + field(c["name"], 30) + field(c["street"], 30) +
            field(c["city"], 20) + field(c["zip"], 5) + field(c["phone"], 13) +
            field(c["price"], 8) + field(c["started"], 8) + field(c["often"], 20) +
            field(c["d1"], 60) + field(c["d2"], 60) + field(c["d3"], 60))


def form(c, header):
    """The 58 lines of a client's form, in code page 437, CR LF ended."""
    tab = b" " * 29
    lines = [b""] * 58
    lines[4], lines[5], lines[6] = (tab + field(c["name"], 30), tab + field(c["street"], 30),
                                    tab + field(c["phone"], 13))
    lines[13] = b"DESCRIPTION OF SERVICE:"
    lines[16], lines[17], lines[18] = field(c["d1"], 60), field(c["d2"], 60), field(c["d3"], 60)
    lines[24], lines[26] = b"QUOTED PRICE:", field(c["price"], 8)
    lines[31], lines[33] = b"DATE WORK WAS/WILL BE STARTED:", field(c["started"], 8)
    lines[38], lines[40] = b"HOW OFTEN WORK IS DONE:", field(c["often"], 20)
    for i, text in enumerate(header):
        lines[54 + i] = tab + field(text, 30)
    return b"".join(line + b"\r\n" for line in lines)


class PrintingThroughTheSpooler(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.spooler = Spooler()
        try:
            cls.spooler.start()
        except SpoolerUnavailable as why:
            raise unittest.SkipTest(f"no print spooler to test with: {why}")
        cls.spooler.add_queue("forms")
        # Prints text in code page 437, as a PC printer on a spooler would.
        cls.spooler.add_queue("text", TEXT_ONLY_DRIVER, ["PrinterEncoding=CP437"])
        cls.spooler.add_queue("desk")
        cls.spooler.add_queue("closed")
        cls.spooler.run("cupsreject", "-r", "closed for the day", "closed")

    @classmethod
    def tearDownClass(cls):
        cls.spooler.stop()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="darodu-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        write_config(self.dir, HEADER)
        with open(os.path.join(self.dir, "CLIENT.DAT"), "wb") as f:
            f.write(client_record(1, CLIENT))

    def print_form(self, printer, number="1", env=None):
        """darodu with DARODU_PRINTER=printer (None: unset) and env prints
        client number's form; returns the pane, with darodu's standard
        error going to err.txt."""
        # HOME: no lpoptions of the user's choose a default destination.
        env = {"CUPS_SERVER": self.spooler.server, "PATH": self.spooler.env()["PATH"],
               "HOME": self.dir, **(env or {})}
        if printer is not None:
            env["DARODU_PRINTER"] = printer
        pane = Pane(cwd=self.dir, env=env, wrap="{cmd} 2> err.txt")
        self.addCleanup(pane.close)
        pane.wait_text(24, "  DARODU DEVELOPERS? ")
        pane.keys("Enter")
        pane.wait_text(1, BAR)
        pane.keys("M-p")
        pane.wait_for(lambda s: any(c.ch == "│" for c in s[2]), what="the Print menu")
        pane.keys("Enter")
        pane.wait_text(3, "CLIENT # TO PRINT:? ")
        pane.type(number)
        pane.keys("Enter")
        return pane

    def quit(self, pane):
        pane.wait_for(lambda s: "".join(c.ch for c in s[2]).strip() == "", what="the main screen")
        pane.keys("M-q")
        pane.wait_text(3, "│ Quit│", col=72)
        pane.keys("Enter")
        self.assertEqual(pane.exit_status(), 0)

    def test_a_paused_queue_holds_the_form_titled_after_the_client_and_says_so(self):
        self.spooler.run("cupsdisable", "-r", "held for the test", "forms")
        self.addCleanup(self.spooler.run, "cupsenable", "forms")
        pane = self.print_form("|lp -d forms")
        pane.wait_text(4, "QUEUED: PRINTER forms IS PAUSED (held for the test)")
        pane.wait_text(5, "HIT RETURN? ")
        self.assertIn("MÜLLER", self.spooler.run("lpq", "-P", "forms").stdout)
        # Resumed, the queue prints the form as UTF-8.
        self.spooler.run("cupsenable", "forms")
        self.assertEqual(self.spooler.wait_output("forms"),
                         form(CLIENT, HEADER).decode("cp437").encode("utf-8"))
        pane.keys("Enter")
        self.quit(pane)

    def test_a_text_only_queue_prints_the_form(self):
        pane = self.print_form("|lp -d text")
        printed = self.spooler.wait_output("text")
        # Laid out on a page by the queue, in the code page it was set to.
        self.assertIn(field(CLIENT["name"], 30).rstrip(), printed)
        self.assertIn(field(CLIENT["d1"], 60).rstrip(), printed)
        self.assertIn(b"DESCRIPTION OF SERVICE:", printed)
        self.quit(pane)

    def test_a_refused_job_tells_why_on_the_screen_and_after_the_report(self):
        not_accepting = ['lp: Destination "closed" is not accepting jobs.',
                         "closed: closed for the day"]
        cases = [
            ("|lp -d closed", {}, not_accepting),
            (None, {"LPDEST": "closed"}, not_accepting),  # the default route
            ("|lp -d nosuch", {}, ["lp: Error - The printer or class does not exist."]),
        ]
        for printer, env, reason in cases:
            with self.subTest(printer=printer, env=env):
                pane = self.print_form(printer, env=env)
                report = r"^Device fault in module DARODU   at address [0-9A-F]{4}:[0-9A-F]{4}$"
                # While the report waits for its key: the report line, the
                # reason under it, a blank line and the prompt.
                screen = pane.wait_for(lambda s: any(
                    "Hit any key to return to system" in "".join(c.ch for c in row)
                    for row in s), what="the fatal report")
                rows = ["".join(c.ch for c in row).rstrip() for row in screen]
                at = next(i for i, row in enumerate(rows) if row.startswith("Device fault"))
                self.assertRegex(rows[at], report)
                self.assertEqual(rows[at + 1:at + 3 + len(reason)],
                                 reason + ["", "Hit any key to return to system"])
                self.assertFalse(os.path.exists(os.path.join(self.dir, "PRINTER.TXT")))
                pane.keys("x")
                self.assertEqual(pane.exit_status(), 1)
                with open(os.path.join(self.dir, "err.txt")) as f:
                    lines = f.read().splitlines()
                self.assertRegex(lines[0], report)
                self.assertEqual(lines[1:], reason)
                pane.close()
                os.remove(pane.status_file)

    def test_without_a_default_destination_the_form_goes_to_printer_txt(self):
        self.assertIn("no system default destination",
                      self.spooler.run("lpstat", "-d").stdout)
        pane = self.print_form(None)
        self.quit(pane)
        with open(os.path.join(self.dir, "PRINTER.TXT"), "rb") as f:
            self.assertEqual(f.read(), form(CLIENT, HEADER))
        # With one, the spooler prints it.
        os.remove(os.path.join(self.dir, "PRINTER.TXT"))
        pane = self.print_form(None, env={"LPDEST": "desk"})
        self.assertEqual(self.spooler.wait_output("desk"),
                         form(CLIENT, HEADER).decode("cp437").encode("utf-8"))
        self.quit(pane)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "PRINTER.TXT")))


if __name__ == "__main__":
    unittest.main()
