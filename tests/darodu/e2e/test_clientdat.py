"""End-to-end: what clientdat's delete and restore leave in CLIENT.DAT is
what darodu, started on it in a tmux pane, shows."""

import os
import shutil
import subprocess
import tempfile
import unittest

from pane import Pane, write_config

CLIENTDAT = os.environ.get("CLIENTDAT_BIN", "clientdat")
BAR = "    Add.a.Client    Remove.a.Client    Search.for.Client    Print.Form  QUIT    "
PROMPTS = ["NAME OF CLIENT:", "STREET ADDRESS:", "CITY:", "ZIP:", "PHONE # :", "QUOTED PRICE:",
           "DESCRIPTION OF SERVICE (LINE1):", "                       (LINE2):",
           "                       (LINE3):", "DATE OF WHEN SERVICE WAS STARTED:",
           "HOW OFTEN WILL WORK BE DONE:"]


class DeleteAndRestoreSeenByDarodu(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="darodu-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        write_config(self.dir, ["ACME LAWN AND GARDEN", "12 MAIN STREET", "SPRINGFIELD",
                                "555-0100"])
        self.clientdat("import", "-", input="ClientName,City\nSMITH,SPRINGFIELD\n"
                                            "JONES,SHELBYVILLE\nBAKER,OGDENVILLE\n")

    def clientdat(self, *args, input=""):
        result = subprocess.run([CLIENTDAT, *args], cwd=self.dir, input=input,
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def darodu(self):
        pane = Pane(cwd=self.dir, env={"DARODU_PRINTER": "forms.txt"})
        self.addCleanup(pane.close)
        pane.wait_text(24, "  DARODU DEVELOPERS? ")
        pane.keys("Enter")
        pane.wait_text(1, BAR)
        return pane

    def choose(self, pane, letter):
        pane.keys("M-" + letter)
        pane.wait_for(lambda s: any(c.ch == "│" for c in s[2]), what="a drop-down")
        pane.keys("Enter")

    def answer(self, pane, row, prompt, text):
        pane.wait_text(row, prompt + "? ")
        if text:
            pane.type(text)
        pane.keys("Enter")

    def search(self, pane, name):
        """The record screen's number and name rows, or None when darodu
        says the name is not on file."""
        self.choose(pane, "s")
        self.answer(pane, 3, "NAME TO SEARCH FOR:", name)
        screen = pane.wait_for(lambda s: "NAME NOT ON FILE" in "".join(c.ch for c in s[3]) or
                               "HIT ENTER TO CONTINUE" in "".join(c.ch for c in s[16]),
                               what="the search's answer")
        rows = ["".join(c.ch for c in screen[r]).rstrip() for r in range(16)]
        pane.keys("Enter")
        pane.wait_text(1, BAR)
        pane.wait_for(lambda s: "".join(c.ch for c in s[2]).strip() == "", what="the main screen")
        if "NAME NOT ON FILE" in rows[3]:
            return None
        return rows[4].strip(), rows[5].strip()

    def quit(self, pane):
        pane.keys("M-q")
        pane.wait_text(3, "│ Quit│", col=72)
        pane.keys("Enter")
        self.assertEqual(pane.exit_status(), 0)

    def test_delete_then_restore(self):
        os.mkdir(os.path.join(self.dir, "backups"))
        self.clientdat("backup", "backups")
        self.assertEqual(self.clientdat("delete", "2"), "deleted client 2 (JONES)\n")

        pane = self.darodu()
        self.assertIsNone(self.search(pane, "JONES"))
        self.assertEqual(self.search(pane, "BAKER"), ("CLIENT #     : 3", "NAME:        :BAKER"))
        # darodu's next addition reuses the slot that delete freed.
        self.choose(pane, "a")
        for i, (prompt, text) in enumerate(zip(PROMPTS, ["ADAMS"] + [""] * 10)):
            self.answer(pane, 3 + i, prompt, text)
        pane.wait_text(1, BAR)
        pane.wait_for(lambda s: "".join(c.ch for c in s[2]).strip() == "", what="the main screen")
        self.quit(pane)
        self.assertEqual(self.clientdat("list"), "    1  SMITH\n    2  ADAMS\n    3  BAKER\n")

        backup = sorted(os.listdir(os.path.join(self.dir, "backups")))
        self.clientdat("restore", *[os.path.join("backups", name) for name in backup])
        pane = self.darodu()
        self.assertEqual(self.search(pane, "JONES"), ("CLIENT #     : 2", "NAME:        :JONES"))
        self.assertIsNone(self.search(pane, "ADAMS"))
        self.quit(pane)


if __name__ == "__main__":
    unittest.main()
