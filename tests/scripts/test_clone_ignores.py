"""The data files that darodu writes into the directory it runs in are
ignored by git: darodu started in a clone (as scripts/run.sh does) with a
form printed to PRINTER.TXT leaves `git status` clean."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("DARODU_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "darodu", "e2e"))
from pane import Pane  # noqa: E402

BAR = "    Add.a.Client    Remove.a.Client    Search.for.Client    Print.Form  QUIT    "


def git(cwd, *args):
    return subprocess.run(["git", "-c", "user.name=t", "-c", "user.email=t@t", *args],
                          cwd=cwd, check=True, capture_output=True, text=True).stdout


class CloneIgnores(unittest.TestCase):
    def test_darodu_run_in_a_clone_leaves_git_status_clean(self):
        clone = tempfile.mkdtemp(prefix="darodu-clone-")
        self.addCleanup(shutil.rmtree, clone, True)
        shutil.copy(os.path.join(SOURCE, ".gitignore"), clone)
        git(clone, "init", "-q")
        git(clone, "add", ".gitignore")
        git(clone, "commit", "-q", "-m", "ignore rules")

        # A PATH without lp: forms go to PRINTER.TXT, as on a machine
        # without a spooler.
        bin_dir = os.path.join(clone, ".pathbin")
        os.mkdir(bin_dir)
        os.symlink("/bin/sh", os.path.join(bin_dir, "sh"))
        with Pane(cwd=clone, env={"PATH": bin_dir}) as pane:
            pane.wait_text(24, "  DARODU DEVELOPERS? ")
            pane.keys("Enter")
            pane.wait_text(1, BAR)
            pane.keys("M-p")
            pane.wait_for(lambda s: any(c.ch == "│" for c in s[2]), what="the Print menu")
            pane.keys("Enter")
            pane.wait_text(3, "CLIENT # TO PRINT:? ")
            pane.type("1")
            pane.keys("Enter")
            pane.wait_text(1, BAR)
            pane.keys("M-q")
            pane.wait_for(lambda s: any(c.ch == "│" for c in s[2]), what="the Quit menu")
            pane.keys("Enter")
            self.assertEqual(pane.exit_status(), 0)
        shutil.rmtree(bin_dir)
        os.remove(pane.status_file)

        for name in ("CLIENT.DAT", "CFG.DAT", "PRINTER.TXT"):
            self.assertTrue(os.path.exists(os.path.join(clone, name)), name)
        self.assertEqual(git(clone, "status", "--porcelain", "--untracked-files=all"), "")


if __name__ == "__main__":
    unittest.main()
