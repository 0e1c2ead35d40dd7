"""End-to-end: the README's first five minutes, step by step as written,
through the real programs in a tmux pane; and the README's picture of the
main screen is the screen darodu really draws."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from pane import Pane

SOURCE = os.environ.get("DARODU_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", "..", ".."))
CLIENTDAT = os.environ.get("CLIENTDAT_BIN", "clientdat")
BAR = "    Add.a.Client    Remove.a.Client    Search.for.Client    Print.Form  QUIT    "
# Step 4's answers, the name with its comma in double quotes.
ANSWERS = ['"SMITH, JOHN"', "1 OAK AVENUE", "SPRINGFIELD", "12345", "555-0101", "40.00",
           "MOW AND EDGE", "", "", "06/01/26", "WEEKLY"]


def readme():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        return f.read()


def rows(screen):
    return ["".join(c.ch for c in row).rstrip() for row in screen]


class FirstFiveMinutes(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="darodu-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_the_steps_as_written(self):
        text = readme()
        # Step 2, the command as the README gives it.
        header = re.search(r"^clientdat header .*$", text, re.M).group(0)
        subprocess.run(header.replace("clientdat", CLIENTDAT, 1), shell=True, cwd=self.dir,
                       check=True)

        # Step 3: the title screen shows the first header line; Enter.
        pane = Pane(cwd=self.dir, env={"DARODU_PRINTER": "forms.txt"})
        self.addCleanup(pane.close)
        pane.wait_text(13, "  GREEN LAWNS LAWN CARE", col=32)
        pane.wait_text(24, "  DARODU DEVELOPERS? ")
        pane.keys("Enter")
        screen = pane.wait_text(1, BAR)

        # The picture is the main screen, row for row.
        picture = re.search(r"The main screen as it really is.*?```\n(.*?)```", text, re.S)
        self.assertIsNotNone(picture, "the README's picture of the main screen")
        self.assertEqual(picture.group(1).split("\n")[:25], rows(screen)[:25])

        # Step 4: Alt+A drops the menu with its item; Enter chooses it.
        pane.keys("M-a")
        pane.wait_text(3, "│ Add a New Client│", col=4)
        pane.keys("Enter")
        pane.wait_text(3, "NAME OF CLIENT:? ")
        for row, answer in enumerate(ANSWERS, start=3):
            pane.wait_for(lambda s: ":?" in rows(s)[row - 1], what=f"question on row {row}")
            if answer:
                pane.type(answer)
            pane.keys("Enter")
        pane.wait_for(lambda s: rows(s)[2] == "", what="the main screen again")
        listed = subprocess.run([CLIENTDAT, "list"], cwd=self.dir, capture_output=True, text=True)
        self.assertEqual(listed.stdout, "    1  SMITH, JOHN\n")

        # Step 5: Alt+P, Enter, the number, Enter; then Alt+Q and Enter.
        pane.keys("M-p")
        pane.wait_text(3, "│ Print Form│", col=60)
        pane.keys("Enter")
        pane.wait_text(3, "CLIENT # TO PRINT:? ")
        pane.type("1")
        pane.keys("Enter")
        pane.wait_for(lambda s: rows(s)[2] == "", what="the main screen again")
        with open(os.path.join(self.dir, "forms.txt"), "rb") as f:
            form = f.read().split(b"\r\n")
        self.assertEqual(form[4], b" " * 29 + b"SMITH, JOHN".ljust(30))
        pane.keys("M-q")
        pane.wait_text(3, "│ Quit│", col=72)
        pane.keys("Enter")
        self.assertEqual(pane.exit_status(), 0)


if __name__ == "__main__":
    unittest.main()
