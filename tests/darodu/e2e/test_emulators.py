"""End-to-end in real terminal emulators, each on an X display of its own
(Xvfb): xterm with its default settings, alone (a middle-click paste at a
prompt among its cases), with tmux inside it and on a Latin-1 desk, and
kitty, whose keyboard protocol reports a bare Alt; and GNU screen on a
pseudo-terminal of the test's own, sending what xterm sends. Driven with xdotool as a
user would; the screen is read back as text (xterm prints it to a file,
tmux and kitty report it) and as screenshots for the colours and the
cursor left after Quit.

A case is skipped, with the reason, only where its emulator cannot start."""

import fcntl
import glob
import os
import pty
import re
import select
import struct
import termios
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest

from pane import DARODU, write_config

HEADER = ["GREEN LAWNS LAWN CARE", "12 ELM STREET", "SPRINGFIELD", "PHONE 555-0100"]
PROMPTS = ["NAME OF CLIENT:", "STREET ADDRESS:", "CITY:", "ZIP:", "PHONE # :", "QUOTED PRICE:",
           "DESCRIPTION OF SERVICE (LINE1):", "(LINE2):", "(LINE3):",
           "DATE OF WHEN SERVICE WAS STARTED:", "HOW OFTEN WILL WORK BE DONE:"]
STEP = 20          # seconds a step may take before the case fails
PC_BLUE = (0x00, 0x00, 0xAA)
SHELL_AGAIN = "SHELL AGAIN"


def poll(what, probe, timeout=STEP, interval=0.1):
    """probe()'s first true answer, asked again until timeout."""
    end = time.monotonic() + timeout
    while True:
        answer = probe()
        if answer:
            return answer
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def luminance(rgb):
    r, g, b = rgb
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def near(rgb, want, slack=8):
    return all(abs(a - b) <= slack for a, b in zip(rgb, want))


class Display:
    """An Xvfb server of our own; windows open at its top left and take the
    keyboard while the pointer is over them."""

    def __init__(self):
        for tool in ("Xvfb", "xdotool", "xwd", "convert"):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"{tool} is not installed (scripts/deps.sh installs it)")
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        end = time.monotonic() + STEP
        while not number.endswith(b"\n") and time.monotonic() < end:
            if select.select([read_end], [], [], 0.2)[0]:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            self.close()
            raise unittest.SkipTest("Xvfb cannot start here")
        # The emulators' own defaults, in UTF-8: nothing of the terminal the
        # tests were started from.
        self.env = dict(os.environ, DISPLAY=":" + number.strip().decode(), LANG="C.UTF-8")
        for name in ("TMUX", "COLORTERM", "DARODU_COLORS", "LC_ALL", "LC_CTYPE", "XTERM_VERSION"):
            self.env.pop(name, None)
        # Under load a client connecting right after the number is out is
        # now and then turned away, and an emulator ends at once on that.
        try:
            poll("Xvfb to take clients", lambda: subprocess.run(
                ["xdotool", "getdisplaygeometry"], env=self.env, capture_output=True).returncode == 0)
        except AssertionError:
            self.close()
            raise unittest.SkipTest("Xvfb takes no clients here")
        self.shots = tempfile.mkdtemp(prefix="darodu-shots-")

    def close(self):
        self.server.terminate()
        try:
            self.server.wait(5)
        except subprocess.TimeoutExpired:
            self.server.kill()
        if getattr(self, "shots", None):
            shutil.rmtree(self.shots, ignore_errors=True)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True, capture_output=True,
                              text=True).stdout

    def terminal_window(self):
        """(x, y, width, height) of the innermost window, the terminal's
        text area, once it is shown."""
        def find():
            try:
                ids = self.xdotool("search", "--onlyvisible", "--name", "").split()
            except subprocess.CalledProcessError:
                return None
            found = []
            for wid in ids:
                try:
                    geometry = self.xdotool("getwindowgeometry", "--shell", wid)
                except subprocess.CalledProcessError:
                    continue  # gone since the search: a window of the start-up
                fields = dict(line.split("=", 1) for line in geometry.split())
                x, y, w, h = (int(fields[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
                if 400 < w < 1280 and 200 < h < 800:
                    found.append((w * h, -(x + y), (x, y, w, h)))
            return min(found)[2] if found else None
        return poll("the terminal's window", find)

    def pixels(self, x, y, width, height):
        """A rectangle of the screen as rows of (r, g, b)."""
        xwd = subprocess.run(["xwd", "-root", "-silent"], env=self.env, check=True,
                             capture_output=True).stdout
        rgb = subprocess.run(["convert", "xwd:-", "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                              "-depth", "8", "rgb:-"], input=xwd, check=True,
                             capture_output=True).stdout
        return [[tuple(rgb[(r * width + c) * 3:(r * width + c) * 3 + 3]) for c in range(width)]
                for r in range(height)]


class Grid:
    """Cells of a terminal window of 80 columns and `rows` rows."""

    def __init__(self, window, rows):
        x, y, w, h = window
        self.cw, self.ch = w // 80, h // rows
        self.x0 = x + (w - 80 * self.cw) // 2
        self.y0 = y + (h - rows * self.ch) // 2

    def centre(self, row, col):
        return self.x0 + (col - 1) * self.cw + self.cw // 2, self.y0 + (row - 1) * self.ch + self.ch // 2

    def band(self, display, row, first_col, last_col):
        """The pixels of cells first_col..last_col of a row, less a margin
        at the top and bottom, where fonts leave blank lines of pixels."""
        left = self.x0 + (first_col - 1) * self.cw
        top = self.y0 + (row - 1) * self.ch + 2
        rows = display.pixels(left, top, (last_col - first_col + 1) * self.cw, self.ch - 4)
        return [pixel for line in rows for pixel in line]


class Emulator:
    """A terminal emulator running darodu in a fresh directory, followed by
    a line of our own once it has ended."""

    rows = 25

    def __init__(self, display, directory):
        self.display, self.dir = display, directory
        self.status_file = os.path.join(directory, ".status")
        self.stty_file = os.path.join(directory, ".stty")
        self.script = (f"{shlex.quote(DARODU)}; echo $? > {shlex.quote(self.status_file)}; "
                       f"stty -a > {shlex.quote(self.stty_file)}; echo {SHELL_AGAIN}; sleep 600")
        self.process = None

    def start(self, argv, env=None):
        try:
            self.process = subprocess.Popen(argv, cwd=self.dir, env=env or self.display.env,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except OSError as error:
            raise unittest.SkipTest(f"{argv[0]} cannot start: {error}")
        try:
            self.window = self.display.terminal_window()
        except AssertionError:
            raise unittest.SkipTest(f"{argv[0]} cannot start here: no window appeared")
        self.grid = Grid(self.window, self.rows)
        # The keyboard follows the pointer: keep it over the window.
        self.display.xdotool("mousemove", *map(str, self.grid.centre(12, 40)))

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()

    def text(self):
        raise NotImplementedError

    def wait_for(self, text, present=True):
        return poll(("" if present else "the end of ") + repr(text),
                    lambda: (text in self.text()) == present)

    def key(self, *keys):
        self.display.xdotool("key", "--delay", "50", *keys)



class Xterm(Emulator):
    """xterm as installed, in UTF-8 with a TrueType font; the screen is
    printed to a file by a key of its own (Ctrl+F12)."""

    def __init__(self, display, directory, inner=None):
        super().__init__(display, directory)
        self.prints = os.path.join(directory, ".screen")
        self.inner = inner

    def launch(self, command, rows=25, utf8=True, env=None):
        if not shutil.which("xterm"):
            raise unittest.SkipTest("xterm is not installed (scripts/deps.sh installs it)")
        self.start(["xterm", *(["-u8"] if utf8 else []), "-fa", "DejaVu Sans Mono", "-fs", "12",
                    "-geometry", f"80x{rows}",
                    "-xrm", f"XTerm*printFileImmediate: {self.prints}",
                    "-xrm", "XTerm*printAttributes: 0",
                    "-xrm", "XTerm*VT100.translations: #override Ctrl <Key>F12: print-immediate()",
                    "-e", "sh", "-c", command], env=env)

    def text(self):
        for old in glob.glob(self.prints + "*"):
            os.unlink(old)
        self.key("ctrl+F12")

        def printed():
            # One line per row: a print still being written is no screen
            # without the text looked for.
            for path in glob.glob(self.prints + "*"):
                with open(path, encoding="utf-8", errors="replace") as f:
                    shown = f.read()
                if shown.count("\n") >= self.rows:
                    return shown
            return None
        return poll("xterm's print of the screen", printed, timeout=5, interval=0.05)


LATIN1 = "en_US.ISO-8859-1"


def ensure_latin1_locale():
    """The Latin-1 locale, generated where it is missing; generating it needs
    root and the locales' sources (Debian's locales package)."""
    def installed():
        names = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
        return any(name.lower() in ("en_us.iso88591", "en_us.iso-8859-1") for name in names)
    if installed():
        return
    if os.geteuid() != 0:
        raise unittest.SkipTest(f"the locale {LATIN1} is missing, and generating it needs root "
                                "(scripts/test.sh names the command)")
    if not shutil.which("localedef") or not os.path.exists("/usr/share/i18n/locales/en_US"):
        raise unittest.SkipTest(f"the locale {LATIN1} is missing, and generating it needs the locales package")
    made = subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1", LATIN1],
                          capture_output=True, text=True)
    if made.returncode != 0 or not installed():
        raise unittest.SkipTest(f"localedef could not generate {LATIN1}: {made.stderr.strip()}")


class Latin1Xterm(Xterm):
    """xterm on a Latin-1 desk: the locale's character set is ISO-8859-1,
    which xterm follows (no -u8). Its print of the screen shows a cell of
    the line-drawing set as the letter that names it ("q" a horizontal
    line)."""

    def launch(self, command):
        ensure_latin1_locale()
        super().launch(command, utf8=False, env=dict(self.display.env, LANG=LATIN1))


class TmuxInXterm(Xterm):
    """tmux inside xterm, both as installed: tmux's status line takes a row,
    so the window has 26. tmux is told that xterm has 256 colours (-2):
    left to find it out, it now and then keeps to the eight of xterm's
    entry for the whole session."""

    rows = 26

    def launch(self):
        if not shutil.which("tmux"):
            raise unittest.SkipTest("tmux is not installed")
        self.socket = "darodu-emu-" + os.path.basename(self.dir)
        tmux = f"tmux -2 -L {shlex.quote(self.socket)} -f /dev/null new-session {shlex.quote(self.script)}"
        super().launch(tmux, rows=26)

    def text(self):
        result = subprocess.run(["tmux", "-L", self.socket, "capture-pane", "-p"],
                                capture_output=True, text=True)
        return result.stdout if result.returncode == 0 else ""

    def close(self):
        subprocess.run(["tmux", "-L", getattr(self, "socket", "none"), "kill-server"],
                       capture_output=True)
        super().close()


class Kitty(Emulator):
    """kitty with Mesa's software OpenGL; the screen read back through its
    remote control."""

    def launch(self):
        if not shutil.which("kitty"):
            raise unittest.SkipTest("kitty is not installed (scripts/deps.sh installs it)")
        self.socket = "unix:" + os.path.join(self.dir, ".kitty")
        env = dict(self.display.env, LIBGL_ALWAYS_SOFTWARE="1")
        self.start(["kitty", "--config", "NONE", "-o", "allow_remote_control=yes",
                    "--listen-on", self.socket, "-o", "font_family=DejaVu Sans Mono",
                    "-o", "font_size=12", "-o", "initial_window_width=80c",
                    "-o", "initial_window_height=25c", "-o", "remember_window_size=no",
                    "sh", "-c", self.script], env=env)

    def text(self):
        result = subprocess.run(["kitty", "@", "--to", self.socket, "get-text"],
                                capture_output=True, text=True, env=self.display.env)
        return result.stdout if result.returncode == 0 else ""


class GnuScreen:
    """GNU screen as installed, on a pty that the test plays xterm on: keys
    go in as xterm with its default settings sends them, and the screen is
    read back with screen's hardcopy."""

    rows = 25

    def __init__(self, directory, script):
        if not shutil.which("screen"):
            raise unittest.SkipTest("GNU screen is not installed (scripts/deps.sh installs it)")
        self.dir = directory
        self.name = "darodu-emu-" + os.path.basename(directory)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(directory)
            os.environ.update(TERM="xterm", LANG="C.UTF-8")
            for name in ("TMUX", "STY", "COLORTERM", "DARODU_COLORS"):
                os.environ.pop(name, None)
            os.execvp("screen", ["screen", "-q", "-S", self.name, "-c", "/dev/null", "sh", "-c", script])
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", self.rows, 80, 0, 0))

    def drain(self):
        while select.select([self.fd], [], [], 0)[0]:
            try:
                if not os.read(self.fd, 65536):
                    return
            except OSError:
                return

    def send(self, text):
        self.drain()
        os.write(self.fd, text.encode())

    def text(self):
        """The window's 25 rows, each ended by a line end, as screen's
        hardcopy writes them; None while the session cannot be asked yet.
        The command returns before screen has written the file, so it is
        read once it holds every row: a copy not yet written never passes
        for a screen without the text looked for."""
        self.drain()
        path = os.path.join(self.dir, ".hardcopy")
        if os.path.exists(path):
            os.unlink(path)
        asked = subprocess.run(["screen", "-S", self.name, "-X", "hardcopy", path], capture_output=True)
        if asked.returncode != 0:
            return None

        def written():
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    shown = f.read()
            except FileNotFoundError:
                return None
            return shown if shown.count("\n") >= self.rows else None
        return poll("screen's hardcopy", written, interval=0.02)

    def wait_for(self, text, present=True):
        def probe():
            shown = self.text()
            return shown is not None and (text in shown) == present
        return poll(("" if present else "the end of ") + repr(text), probe)

    def close(self):
        subprocess.run(["screen", "-S", self.name, "-X", "quit"], capture_output=True)
        try:
            os.kill(self.pid, 15)
            os.waitpid(self.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        os.close(self.fd)


class Emulators(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="darodu-emu-")
        write_config(self.dir, HEADER)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def emulator(self, kind, *args):
        self.display = Display()
        self.addCleanup(self.display.close)
        term = kind(self.display, self.dir, *args)
        self.addCleanup(term.close)
        return term

    # --- Steps shared by the cases ---------------------------------------
    def reach_main_screen(self, term):
        term.wait_for("CLIENT DATA BASE FOR:")
        term.key("Return")
        term.wait_for("Add.a.Client")

    def check_blue_background(self, term, blue=PC_BLUE):
        """Polled: the text read back may be ahead of the picture shown."""
        x, y = term.grid.centre(8, 60)
        seen = []

        def shown():
            seen.append(self.display.pixels(x, y, 1, 1)[0][0])
            return near(seen[-1], blue)
        try:
            poll("the PC's blue", shown)
        except AssertionError:
            self.fail(f"background {seen[-1]}, want the PC's blue {blue}")

    def check_hot_letters_stand_out(self, term, row, first_col, last_col):
        """The brightest pixels of the cells (a hot letter) differ from
        their most common colour (the bar or the drop-down) by a clear
        margin of luminance."""
        def margin():
            pixels = term.grid.band(self.display, row, first_col, last_col)
            common = max(set(pixels), key=pixels.count)
            return luminance(max(pixels, key=luminance)) - luminance(common)
        poll("hot letters brighter than their background", lambda: margin() >= 60)

    def add_client_with_alt_a(self, term):
        term.key("alt+a")
        term.wait_for("Add a New Client")
        term.key("Escape")
        term.wait_for("Add a New Client", present=False)
        term.key("alt+a")
        term.wait_for("Add a New Client")
        term.key("Return")
        for prompt in PROMPTS:
            term.wait_for(prompt)
            if prompt == PROMPTS[0]:
                self.display.xdotool("type", "--delay", "50", "SMITH")
            term.key("Return")
        term.wait_for(PROMPTS[-1], present=False)
        with open(os.path.join(self.dir, "CLIENT.DAT"), "rb") as f:
            self.assertEqual(f.read()[2:7], b"SMITH")

    def quit_with_the_mouse(self, term, check_hot_letter=False):
        # Press on QUIT, drag to its item, release there.
        x, y = term.grid.centre(1, 74)
        self.display.xdotool("mousemove", str(x), str(y), "mousedown", "1")
        term.wait_for("Quit")
        if check_hot_letter:  # Q, white on the light grey
            self.check_hot_letters_stand_out(term, 3, 73, 76)
        x, y = term.grid.centre(3, 74)
        self.display.xdotool("mousemove", str(x), str(y), "sleep", "0.3", "mouseup", "1")
        self.check_restored(term)

    def check_restored(self, term):
        term.wait_for(SHELL_AGAIN)
        self.assertNotIn("Add.a.Client", term.text())
        with open(term.status_file) as f:
            self.assertEqual(f.read().strip(), "0")
        with open(term.stty_file) as f:
            modes = f.read().split()
        for mode in ("icanon", "echo", "isig", "icrnl", "opost"):
            self.assertIn(mode, modes, f"terminal left without {mode}")

    # --- Cases -------------------------------------------------------------
    def test_xterm(self):
        term = self.emulator(Xterm)
        term.launch(term.script)
        self.reach_main_screen(term)
        self.check_blue_background(term)
        self.add_client_with_alt_a(term)
        self.quit_with_the_mouse(term, check_hot_letter=True)

    def test_xterm_middle_click_pastes_at_a_prompt(self):
        if not shutil.which("xclip"):
            self.skipTest("xclip is not installed (scripts/deps.sh installs it)")
        term = self.emulator(Xterm)
        term.launch(term.script)
        self.reach_main_screen(term)
        term.key("alt+a")
        term.wait_for("Add a New Client")
        term.key("Return")
        term.wait_for(PROMPTS[0])
        # xclip stays to hand the selection out until the display ends.
        subprocess.run(["xclip", "-selection", "primary"], input=b"PASTED NAME\n", env=self.display.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        self.display.xdotool("click", "2")
        term.wait_for(PROMPTS[0] + "? PASTED NAME")
        # The line break at the end of the paste did not end the line.
        time.sleep(0.5)
        self.assertNotIn(PROMPTS[1], term.text())
        for _ in PROMPTS:
            term.key("Return")
        term.wait_for(PROMPTS[-1], present=False)
        with open(os.path.join(self.dir, "CLIENT.DAT"), "rb") as f:
            self.assertEqual(f.read()[2:32], b"PASTED NAME".ljust(30))
        # The mouse is reported again once the line is done.
        self.quit_with_the_mouse(term)

    def ink(self, term, row, first_col, last_col=None, rows=1):
        """Where cells first_col..last_col of rows row..row+rows-1 show
        anything but their most common colour, as rows of booleans."""
        g = term.grid
        last_col = last_col or first_col
        shot = self.display.pixels(g.x0 + (first_col - 1) * g.cw, g.y0 + (row - 1) * g.ch,
                                   (last_col - first_col + 1) * g.cw, rows * g.ch)
        flat = [p for line in shot for p in line]
        common = max(set(flat), key=flat.count)
        return [[p != common for p in line] for line in shot]

    def test_xterm_latin1_draws_frames_as_lines_and_umlauts_as_themselves(self):
        write_config(self.dir, ["M\u00fcller und Sohn"] + HEADER[1:])
        term = self.emulator(Latin1Xterm)
        term.launch(term.script)
        term.wait_for("CLIENT DATA BASE FOR:")
        # The header's first line at row 13, column 32, one cell each.
        row = term.text().split("\n")[12]
        self.assertEqual((row[31:46], row[46:].strip()), ("M\u00fcller und Sohn", ""), row)
        poll("the header drawn", lambda: any(any(line) for line in self.ink(term, 13, 46)))
        self.assertFalse(any(any(line) for line in self.ink(term, 13, 38)), "the blank after \"M\u00fcller\"")
        self.assertFalse(any(any(line) for line in self.ink(term, 13, 47)), "the blank after the name")
        # The "\u00fc" is the "u" of "und" with the dots above it.
        umlaut, u = self.ink(term, 13, 33), self.ink(term, 13, 39)
        letter_rows = [n for n, line in enumerate(u) if any(line)]
        self.assertTrue(letter_rows, "no u drawn")
        self.assertEqual([umlaut[n] for n in letter_rows], [u[n] for n in letter_rows])
        self.assertTrue(any(any(umlaut[n]) for n in range(letter_rows[0])), "no dots over the u")

        term.key("Return")
        term.wait_for("Add.a.Client")
        term.key("alt+a")
        term.wait_for("Add a New Client")
        # The drop-down's frame, its cells printed as the letters that name
        # the lines: corners l k m j, sides q and x.
        rows = term.text().split("\n")
        top = re.search(r"lq+k", rows[1])
        self.assertIsNotNone(top, rows[1])
        left, right = top.start() + 1, top.end()
        self.assertEqual(rows[2][left - 1] + rows[2][right - 1], "xx", rows[2])
        self.assertRegex(rows[3][left - 1:right], r"^mq+j$")

        def lines_drawn():
            across = self.ink(term, 2, left + 1, right - 1)
            down = self.ink(term, 3, left)
            return (any(all(line) for line in across) and
                    any(all(line[x] for line in down) for x in range(len(down[0]))))
        try:
            poll("the frame drawn as lines", lines_drawn)
        except AssertionError:
            self.fail("the drop-down's frame is not drawn as unbroken lines")
        term.key("Escape")
        term.wait_for("Add a New Client", present=False)
        term.key("alt+q")
        term.wait_for("Quit")
        term.key("Return")
        self.check_restored(term)

    def test_xterm_c_locale_asks_the_terminal_for_its_character_set(self):
        """The C locale names no character set: xterm says whether it takes
        UTF-8, and a Latin-1 one gets ASCII and its line-drawing set."""
        write_config(self.dir, ["M\u00fcller und Sohn"] + HEADER[1:])
        for kind, name, corner in ((Xterm, "M\u00fcller und Sohn", "\u250c"), (Latin1Xterm, "Muller und Sohn", "l")):
            with self.subTest(kind.__name__):
                term = self.emulator(kind)
                term.launch("LC_ALL=C " + term.script)
                term.wait_for("CLIENT DATA BASE FOR:")
                self.assertEqual(term.text().split("\n")[12][31:46], name)
                term.key("Return")
                term.wait_for("Add.a.Client")
                term.key("alt+a")
                term.wait_for("Add a New Client")
                self.assertEqual(term.text().split("\n")[1][3], corner)
                term.key("Escape", "alt+q")
                term.wait_for("Quit")
                term.key("Return")
                self.check_restored(term)

    def cursor_cell(self, term, row):
        """The pixels of the cell at the start of a row, where the shell's
        cursor waits, whole: an underline is in its bottom pixels."""
        g = term.grid
        return self.display.pixels(g.x0, g.y0 + (row - 1) * g.ch, g.cw, g.ch)

    def steady_cursor(self, term, row):
        """The cursor's cell, the same in shots over a second and a half
        (longer than xterm's blink): a cursor left blinking fails here."""
        shots = []
        for _ in range(6):
            shots.append(self.cursor_cell(term, row))
            time.sleep(0.3)
        self.assertTrue(all(shot == shots[0] for shot in shots), "the cursor blinks")
        return shots[0]

    def test_xterm_cursor_shape_is_the_users_again_after_quit(self):
        term = self.emulator(Xterm)
        term.launch("echo BEFORE; read go; " + term.script)
        term.wait_for("BEFORE")
        before = self.steady_cursor(term, 2)
        self.assertNotEqual(before, self.cursor_cell(term, 5), "no cursor to compare")
        term.key("Return")
        self.reach_main_screen(term)
        term.key("alt+q")
        term.wait_for("Quit")
        term.key("Return")
        self.check_restored(term)
        rows = term.text().split("\n")
        after_row = next(n for n, line in enumerate(rows, 1) if SHELL_AGAIN in line) + 1
        self.assertEqual(self.steady_cursor(term, after_row), before)

    def test_tmux_in_xterm(self):
        term = self.emulator(TmuxInXterm)
        term.launch()
        self.reach_main_screen(term)
        # tmux draws the palette's nearest blue.
        self.check_blue_background(term, (0x00, 0x00, 0xAF))
        self.add_client_with_alt_a(term)
        self.quit_with_the_mouse(term)

    def test_kitty_bare_alt(self):
        term = self.emulator(Kitty)
        term.launch()
        self.reach_main_screen(term)
        self.check_blue_background(term)
        # Alt alone opens the bar, its hot letters white on the light grey.
        self.display.xdotool("keydown", "Alt_L", "sleep", "0.3", "keyup", "Alt_L")
        self.check_hot_letters_stand_out(term, 1, 20, 40)
        term.key("Return")
        term.wait_for("Add a New Client")
        term.key("Escape")
        term.wait_for("Add a New Client", present=False)
        term.key("alt+q")
        term.wait_for("Quit")
        term.key("Return")
        self.check_restored(term)

    def test_gnu_screen(self):
        term = Emulator(None, self.dir)  # for its script and files
        screen = GnuScreen(self.dir, term.script)
        self.addCleanup(screen.close)
        screen.wait_for("CLIENT DATA BASE FOR:")
        screen.send("\r")
        screen.wait_for("Add.a.Client")
        screen.send("á")  # Alt+A from xterm's 8-bit meta
        screen.wait_for("Add a New Client")
        # screen holds a lone Esc back until the next key: the second Esc
        # lets the first through.
        screen.send("\x1b")
        screen.send("\x1b")
        screen.wait_for("Add a New Client", present=False)
        screen.send("ñ")  # Alt+Q, after the Esc held back
        screen.wait_for("Quit")
        screen.send("\r")
        screen.wait_for(SHELL_AGAIN)
        # Without an alternate screen (screen's default), nothing of the
        # program is left.
        shown = screen.text()
        self.assertNotIn("Add.a.Client", shown)
        self.assertNotIn("GREEN LAWNS", shown)
        with open(term.status_file) as f:
            self.assertEqual(f.read().strip(), "0")


if __name__ == "__main__":
    unittest.main()
