"""End-to-end: the real binary in a tmux pane — title and main screens cell
by cell with their colours, the Alt chord, the lock, and the terminal left as
it was after Quit and after signals."""

import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

from pane import Pane, write_config

HEADER = ["ACME LAWN AND GARDEN", "12 MAIN STREET", "SPRINGFIELD", "555-0100"]
# The title screen waiting for Enter, with the default credit.
TITLE_PROMPT = "  DARODU DEVELOPERS? "
BAR = "    Add.a.Client    Remove.a.Client    Search.for.Client    Print.Form  QUIT    "


def expected_title(header1, credit, rows=25):
    """(text, attr) per row of the title screen, before the wait's "? "."""
    screen = [[(" ", 0x17) for _ in range(80)] for _ in range(rows)]

    def put(row, col, text, attr):
        for i, ch in enumerate(text):
            screen[row - 1][col - 1 + i] = (ch, attr)

    put(9, 20, " " * 40, 0x78)
    put(11, 19, " " * 6, 0x1E)
    put(11, 27, " CLIENT DATA BASE FOR:", 0x1E)
    put(13, 32, header1.ljust(30), 0x1E)
    put(15, 1, " " * 19, 0x1E)
    put(15, 20, " " * 40, 0x77)
    put(15, 61, " ", 0x1E)
    put(21, 3, "PROGRAM DESIGN", 0x1E)
    put(22, 1, "  AND DEVELOPMENT:", 0x1E)
    put(24, 1, "  " + credit, 0x1E)
    put(24, 3 + len(credit), "? ", 0x11)
    return screen


def expected_main(header, background=1, rows=25):
    screen = [[(" ", 0x07 | background << 4) for _ in range(80)] for _ in range(rows)]
    first = 20 if rows == 25 else 23
    for i, line in enumerate(header):
        for j, ch in enumerate(line.ljust(30)):
            screen[first - 1 + i][3 + j] = (ch, 0x07 | background << 4)
    for j, ch in enumerate(BAR):
        screen[0][j] = (ch, 0x70)
    return screen


def black_and_white(screen):
    """A screen as darodu draws it in black and white (NO_COLOR), as the
    pane reads it back: light backgrounds reversed (70h, F0h when bright),
    bright foregrounds bold (0Fh), text in its background's colour hidden."""
    out = []
    for row in screen:
        out.append([])
        for ch, attr in row:
            fg, bg = attr & 15, attr >> 4 & 7
            reverse = bg in (2, 3, 6, 7)
            shown = 15 if fg >= 9 else 7
            if ch == " " or fg == bg:
                out[-1].append((" ", 0x70 if reverse else 0x07))
            else:
                out[-1].append((ch, shown << 4 if reverse else shown))
    return out


def differences(actual, expected, skip=()):
    """Cells that differ; a blank's foreground cannot be seen, so blanks
    compare by background only."""
    out = []
    for r, row in enumerate(expected):
        for c, (ch, attr) in enumerate(row):
            if (r + 1, c + 1) in skip:
                continue
            cell = actual[r][c]
            same_ch = cell.ch == ch or (ch == " " and cell.ch == "\u00a0")
            same_attr = cell.attr == attr if ch != " " else (cell.bg == attr >> 4)
            if not (same_ch and same_attr):
                out.append(f"row {r + 1} col {c + 1}: got {cell!r}, want {ch!r}/{attr:02X}")
    return out[:20]


def pointer_cells(actual):
    return [(r + 1, c + 1) for r, row in enumerate(actual) for c, cell in enumerate(row)
            if cell.ch == "♦" and cell.fg == 15]


class ShellScreens(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="darodu-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        write_config(self.dir, HEADER)

    def start(self, *args, rows=25, env=None, wrap=None):
        pane = Pane(args, cwd=self.dir, rows=rows, env=env, wrap=wrap)
        self.addCleanup(pane.close)
        return pane

    def test_title_then_main_screen_cell_by_cell(self):
        pane = self.start(env={"DARODU_CREDIT": "PAT EXAMPLE"})
        want = expected_title(HEADER[0], "PAT EXAMPLE")
        screen = pane.wait_text(24, "  PAT EXAMPLE? ")
        self.assertEqual(differences(screen, want), [])

        pane.keys("Enter")
        screen = pane.wait_text(1, BAR)
        time.sleep(0.2)
        screen = pane.capture()
        pointer = pointer_cells(screen)
        self.assertLessEqual(len(pointer), 1, pointer)
        self.assertEqual(differences(screen, expected_main(HEADER), skip=pointer), [])
        for r, c in pointer:  # the pointer keeps the cell's background
            self.assertEqual(screen[r - 1][c - 1].bg, 1)

    def test_black_background_and_fifty_rows(self):
        pane = self.start("bw", "50", rows=50)
        pane.wait_text(24, TITLE_PROMPT)
        pane.keys("Enter")
        pane.wait_text(1, BAR)
        time.sleep(0.2)
        screen = pane.capture()
        self.assertEqual(differences(screen, expected_main(HEADER, 0, rows=50),
                                     skip=pointer_cells(screen)), [])

    def test_no_color_draws_in_black_and_white(self):
        pane = self.start(env={"NO_COLOR": "1"})
        # The "? " in blue on blue is hidden as a blank.
        pane.wait_text(24, TITLE_PROMPT[:-2] + "  ")
        pane.wait_for(lambda s: s[23][len(TITLE_PROMPT) - 1].attr == 0x07, what="the wait")
        time.sleep(0.2)
        screen = pane.capture()
        self.assertEqual(differences(screen, black_and_white(expected_title(HEADER[0],
                                                                            "DARODU DEVELOPERS"))),
                         [])
        pane.keys("Enter")
        pane.wait_text(1, BAR)
        time.sleep(0.2)
        screen = pane.capture()
        self.assertEqual(differences(screen, black_and_white(expected_main(HEADER)),
                                     skip=pointer_cells(screen)), [])
        # The chosen title and item stand out of the reversed bar and box,
        # the item's hot letter bright.
        pane.keys("M-s")
        screen = pane.wait_text(3, "│ Search by Name│", col=39)
        search, add = BAR.index("Search"), BAR.index("Add")
        cells = lambda row, col, n: [(c.ch, c.attr) for c in screen[row][col:col + n]]
        self.assertEqual(cells(0, search, 2), [("S", 0x07), ("e", 0x07)])
        self.assertEqual(cells(0, add, 2), [("A", 0x70), ("d", 0x70)])
        self.assertEqual(cells(2, 38, 4), [("│", 0x70), (" ", 0x07), ("S", 0x0F), ("e", 0x07)])

    def test_another_directory_with_minus_c(self):
        shop = os.path.join(self.dir, "bw-shop")
        os.mkdir(shop)
        write_config(shop, ["OTHER SHOP", "1 HIGH STREET", "SHELBYVILLE", "555-0199"])
        # The directory's name holds BW, yet only the switch given turns it on.
        pane = self.start("-C", "bw-shop", "im")
        screen = pane.wait_text(13, "OTHER SHOP", col=32)
        self.assertEqual(screen[0][0].bg, 1)
        pane.keys("Enter")
        screen = pane.wait_text(1, BAR)
        self.assertEqual(differences(screen, expected_main(["OTHER SHOP", "1 HIGH STREET",
                                                            "SHELBYVILLE", "555-0199"]),
                                     skip=pointer_cells(screen)), [])
        self.assertTrue(os.path.exists(os.path.join(shop, "CLIENT.DAT")))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "CLIENT.DAT")))

    def test_alt_chord_opens_the_menu_and_escape_cancels(self):
        pane = self.start()
        pane.wait_text(24, TITLE_PROMPT)
        pane.keys("Enter")
        pane.wait_text(1, BAR)
        pane.keys("M-s")  # Alt+S: the bar opens and S drops "Search" down
        screen = pane.wait_text(3, "│ Search by Name│", col=39)
        self.assertEqual("".join(c.ch for c in screen[1][38:55]), "┌" + "─" * 15 + "┐")
        # The shadow (08h) over blank cells: only its black background shows.
        self.assertEqual([c.bg for c in screen[4][40:57]], [0] * 17, "shadow below")
        self.assertEqual(screen[4][39].bg, 1, "the shadow starts two columns in")
        pane.keys("Escape")
        screen = pane.wait_for(lambda s: "".join(c.ch for c in s[2][38:55]).strip() == ""
                               and s[0][38].bg == 7, what="the drop-down gone, the bar repainted")
        self.assertEqual(differences(screen, expected_main(HEADER),
                                     skip=pointer_cells(screen)), [])

    def test_right_and_left_wrap_and_the_right_button_cancels(self):
        pane = self.start()
        pane.wait_text(24, TITLE_PROMPT)
        pane.keys("Enter")
        pane.wait_text(1, BAR)
        pane.keys("M-q")
        pane.wait_text(3, "│ Quit│", col=72)
        pane.keys("Right")  # past the last title to the first
        pane.wait_text(3, "│ Add a New Client│", col=4)
        pane.keys("Left")  # before the first to the last
        pane.wait_text(3, "│ Quit│", col=72)
        self.assertEqual(pane.text(3)[3:22].strip(), "", "the first drop-down is gone")
        pane.mouse(30, 12, button=2)  # the right button cancels
        pane.mouse(30, 12, button=2, release=True)
        screen = pane.wait_for(lambda s: "".join(c.ch for c in s[2]).strip() == ""
                               and s[0][71].bg == 7, what="the menu cancelled")
        self.assertEqual(differences(screen, expected_main(HEADER),
                                     skip=pointer_cells(screen)), [])

    def test_quit_from_keyboard_restores_terminal_and_exits_zero(self):
        pane = self.start(wrap="stty -g > before.txt; {cmd}; s=$?; stty -g > after.txt; (exit $s)")
        pane.wait_text(24, TITLE_PROMPT)
        self.assertEqual(pane.flag("alternate_on"), "1")
        pane.keys("Enter")
        pane.wait_text(1, BAR)
        pane.keys("M-q")
        pane.wait_text(3, "│ Quit│", col=72)
        pane.keys("Enter")
        self.assertEqual(pane.exit_status(), 0)
        self.assert_terminal_restored(pane)

    def test_quit_with_the_mouse(self):
        pane = self.start()
        pane.wait_text(24, TITLE_PROMPT)
        pane.keys("Enter")
        pane.wait_text(1, BAR)
        pane.mouse(74, 1)  # press on QUIT
        pane.wait_text(3, "│ Quit│", col=72)
        pane.mouse(74, 3, motion=True)
        pane.mouse(74, 3, release=True)
        self.assertEqual(pane.exit_status(), 0)

    def test_quit_with_a_drag_and_release_in_one_write(self):
        pane = self.start()
        pane.wait_text(24, TITLE_PROMPT)
        pane.keys("Enter")
        pane.wait_text(1, BAR)
        pane.mouse(74, 1)  # press on QUIT
        pane.wait_text(3, "│ Quit│", col=72)
        # The drag onto the item and the release reach the program together,
        # as they do over a slow link.
        pane.raw(b"\x1b[<32;74;3M\x1b[<0;74;3m")
        self.assertEqual(pane.exit_status(), 0)

    def test_a_press_without_its_release_leaves_the_keyboard_working(self):
        pane = self.start()
        pane.wait_text(24, TITLE_PROMPT)
        pane.keys("Enter")
        pane.wait_text(1, BAR)
        pane.raw(b"\x1b[<2;5;5M")  # a right press whose release never comes
        pane.keys("M-s")
        pane.wait_text(3, "│ Search by Name│", col=39)
        pane.keys("Escape")
        pane.wait_for(lambda s: "".join(c.ch for c in s[2]).strip() == "" and s[0][38].bg == 7,
                      what="Search closed, the bar repainted")
        pane.raw(b"\x1b[<0;10;1M")  # a left press on Add.a.Client, no release either
        pane.wait_text(3, "│ Add a New Client│", col=4)
        pane.keys("Escape")
        pane.wait_for(lambda s: "".join(c.ch for c in s[2]).strip() == "" and s[0][4].bg == 7,
                      what="Add closed, the bar repainted")
        pane.keys("M-q")
        pane.wait_text(3, "│ Quit│", col=72)
        pane.keys("Enter")
        self.assertEqual(pane.exit_status(), 0)

    def test_pointer_follows_the_mouse(self):
        pane = self.start()
        pane.wait_text(24, TITLE_PROMPT)
        pane.keys("Enter")
        pane.wait_text(1, BAR)
        pane.mouse(10, 7, button=3, motion=True)  # motion with no button
        screen = pane.wait_for(lambda s: pointer_cells(s) == [(7, 10)], what="pointer at 7,10")
        self.assertEqual(screen[6][9].bg, 1)
        pane.mouse(60, 15, button=3, motion=True)
        pane.wait_for(lambda s: pointer_cells(s) == [(15, 60)], what="pointer at 15,60")

    def test_a_lock_held_past_the_wait_ends_with_permission_denied(self):
        # Another program in the middle of a change that does not end: its
        # hold of the data files' lock (bytes 1 GiB and on of CLIENT.DAT).
        path = os.path.join(self.dir, "CLIENT.DAT")
        open(path, "wb").close()
        holder = os.open(path, os.O_RDWR)
        self.addCleanup(os.close, holder)
        fcntl.fcntl(holder, fcntl.F_OFD_SETLK, struct.pack("hhqqi", fcntl.F_WRLCK, 0, 1 << 30, 2, 0))
        pane = self.start(env={"DARODU_LOCK_TIMEOUT": "0.3"}, wrap="{cmd} 2> err.txt")
        # CFG.DAT is read under the lock for the title screen already.
        screen = pane.wait_for(
            lambda s: any("Permission denied in module DARODU   at address" in
                          "".join(c.ch for c in row) for row in s), what="the fatal report")
        text = "\n".join("".join(c.ch for c in row) for row in screen)
        self.assertIn("Hit any key to return to system", text)
        self.assertNotIn("in use by", text, "the screen keeps the report's own text")
        pane.keys("x")
        self.assertEqual(pane.exit_status(), 1)
        # Once the terminal is restored, the report and which file is held by
        # whom.
        with open(os.path.join(self.dir, "err.txt")) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[0],
                         r"^Permission denied in module DARODU   at address [0-9A-F]{4}:[0-9A-F]{4}$")
        self.assertEqual(lines[1], "darodu: CLIENT.DAT: in use by another darodu or clientdat "
                                   f"(python3, process {os.getpid()})")

    def test_signals_restore_the_terminal(self):
        for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGUSR1,
                       signal.SIGALRM, signal.SIGXCPU):
            with self.subTest(signal=signum.name):
                pane = self.start(
                    wrap="stty -g > before.txt; {cmd}; s=$?; stty -g > after.txt; (exit $s)")
                pane.wait_text(24, TITLE_PROMPT)
                pane.keys("Enter")
                pane.wait_text(1, BAR)
                os.kill(pane.program_pid(), signum)
                self.assertEqual(pane.exit_status(), 128 + signum)
                self.assert_terminal_restored(pane)
                os.remove(os.path.join(self.dir, "after.txt"))
                os.remove(pane.status_file)

    def assert_terminal_restored(self, pane):
        after = os.path.join(self.dir, "after.txt")
        deadline = time.monotonic() + 10
        while not os.path.exists(after) and time.monotonic() < deadline:
            time.sleep(0.02)
        with open(os.path.join(self.dir, "before.txt")) as f:
            before = f.read()
        with open(after) as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(pane.flag("alternate_on"), "0")
        self.assertEqual(pane.flag("mouse_any_flag"), "0")
        self.assertEqual(pane.flag("mouse_sgr_flag"), "0")
        self.assertEqual(pane.flag("cursor_flag"), "1")


class NotATerminal(unittest.TestCase):
    def test_standard_input_not_a_terminal(self):
        with tempfile.TemporaryDirectory() as d:
            result = subprocess.run([os.environ.get("DARODU_BIN", "darodu")], cwd=d,
                                    stdin=subprocess.DEVNULL, capture_output=True, text=True)
            self.assertEqual(result.returncode, 1)
            self.assertIn("not a terminal", result.stderr)
            self.assertEqual(os.listdir(d), [], "no file is touched")


class NoCursorAddressing(unittest.TestCase):
    """In a terminal that cannot move its cursor the program says so and
    ends before it sends the terminal anything or changes its modes."""

    def test_dumb_or_no_terminal_type_is_refused(self):
        for term, shown in (("dumb", "TERM=dumb"), (None, "TERM is not set")):
            with self.subTest(term=term), tempfile.TemporaryDirectory() as d:
                master, slave = os.openpty()
                try:
                    modes = termios.tcgetattr(slave)
                    env = {k: v for k, v in os.environ.items() if k != "TERM"}
                    if term:
                        env["TERM"] = term
                    result = subprocess.run([os.environ.get("DARODU_BIN", "darodu")], cwd=d, env=env,
                                            stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                            text=True, timeout=30)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr,
                                     f"darodu needs a terminal that can move its cursor ({shown})\n")
                    self.assertEqual(select.select([master], [], [], 0.2)[0], [],
                                     "bytes were sent to the terminal")
                    self.assertEqual(termios.tcgetattr(slave), modes)
                    self.assertEqual(os.listdir(d), [], "no file is touched")
                finally:
                    os.close(master)
                    os.close(slave)


if __name__ == "__main__":
    unittest.main()
