"""The real darodu binary in a real terminal emulator (a tmux pane), for
end-to-end tests: start it, type, inject mouse reports, and read the screen
back with its colours as PC attributes."""

import os
import re
import shlex
import subprocess
import tempfile
import time
import uuid

DARODU = os.environ.get("DARODU_BIN", "darodu")

# ANSI colour index -> PC colour number (red and blue swap places).
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]
# The PC's own colours, and the colours of the 256-colour palette nearest
# to them, in PC order.
PC_RGB = [(0, 0, 0), (0, 0, 0xAA), (0, 0xAA, 0), (0, 0xAA, 0xAA), (0xAA, 0, 0), (0xAA, 0, 0xAA),
          (0xAA, 0x55, 0), (0xAA, 0xAA, 0xAA), (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF),
          (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF), (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF),
          (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF)]
PALETTE_TO_PC = {n: pc for pc, n in enumerate(
    [16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231])}

CP437_HIGH = (
    "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0")
CP437_LOW = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"


def cp437(byte):
    """The glyph a code page 437 byte shows as."""
    if byte < 0x20:
        return CP437_LOW[byte]
    if byte == 0x7F:
        return "⌂"
    if byte < 0x80:
        return chr(byte)
    return CP437_HIGH[byte - 0x80]


class Cell:
    __slots__ = ("ch", "fg", "bg")

    def __init__(self, ch=" ", fg=7, bg=0):
        self.ch, self.fg, self.bg = ch, fg, bg

    @property
    def attr(self):
        return self.bg * 16 + self.fg

    def __repr__(self):
        return f"{self.ch!r}/{self.attr:02X}"


SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def parse_capture(text, rows, cols):
    """Cells of `tmux capture-pane -p -e -N` output (SGR colours only). A
    reversed cell comes back with its colours swapped: reverse video in the
    terminal's own colours reads as black on light grey (70h)."""
    screen = [[Cell() for _ in range(cols)] for _ in range(rows)]
    fg, bg, bold, reverse = 7, 0, False, False
    for r, line in enumerate(text.split("\n")[:rows]):
        c = 0
        pos = 0
        while pos < len(line):
            m = SGR.match(line, pos)
            if m:
                params = [p for p in m.group(1).replace(":", ";").split(";")] or ["0"]
                i = 0
                while i < len(params):
                    p = int(params[i] or 0)
                    if p == 0:
                        fg, bg, bold, reverse = 7, 0, False, False
                    elif p == 1:
                        bold = True
                    elif p == 22:
                        bold = False
                    elif p in (7, 27):
                        reverse = p == 7
                    elif 30 <= p <= 37:
                        fg = ANSI_TO_PC[p - 30]
                    elif p == 39:
                        fg = 7
                    elif 40 <= p <= 47:
                        bg = ANSI_TO_PC[p - 40]
                    elif p == 49:
                        bg = 0
                    elif 90 <= p <= 97:
                        fg = ANSI_TO_PC[p - 90] + 8
                    elif 100 <= p <= 107:
                        bg = ANSI_TO_PC[p - 100] + 8
                    elif p in (38, 48) and i + 2 < len(params) and params[i + 1] == "5":
                        n = int(params[i + 2])
                        value = ANSI_TO_PC[n % 8] + (8 if n >= 8 else 0) if n < 16 else \
                            PALETTE_TO_PC.get(n, -1)
                        if p == 38:
                            fg = value
                        else:
                            bg = value
                        i += 2
                    elif p in (38, 48) and i + 4 < len(params) and params[i + 1] == "2":
                        skip = 1 if params[i + 2] == "" and i + 5 < len(params) else 0
                        rgb = tuple(int(v or 0) for v in params[i + 2 + skip:i + 5 + skip])
                        value = PC_RGB.index(rgb) if rgb in PC_RGB else -1
                        if p == 38:
                            fg = value
                        else:
                            bg = value
                        i += 4 + skip
                    i += 1
                pos = m.end()
                continue
            if line[pos] == "\x1b":  # other sequences are not colours
                pos += 1
                continue
            if c < cols:
                shown_fg = fg + 8 if bold and fg < 8 else fg
                screen[r][c] = Cell(line[pos], bg, shown_fg) if reverse else \
                    Cell(line[pos], shown_fg, bg)
            c += 1
            pos += 1
    return screen


class Pane:
    """One tmux server of our own with one pane running a command."""

    def __init__(self, args=(), cwd=None, rows=25, cols=80, env=None, wrap=None):
        self.socket = "darodu-e2e-" + uuid.uuid4().hex[:10]
        self.rows, self.cols = rows, cols
        self.cwd = cwd or tempfile.mkdtemp(prefix="darodu-e2e-")
        self.status_file = os.path.join(self.cwd, ".exit-status")
        command = " ".join([shlex.quote(DARODU)] + [shlex.quote(a) for a in args])
        if wrap:
            command = wrap.format(cmd=command)
        script = f"{command}; echo $? > {shlex.quote(self.status_file)}; sleep 600"
        # NO_COLOR empty: as if unset, whatever the tests were started with.
        environment = {"TERM": "tmux-256color", "LANG": "C.UTF-8", "NO_COLOR": ""}
        environment.update(env or {})
        exports = " ".join(f"{k}={shlex.quote(v)}" for k, v in environment.items())
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", str(cols), "-y", str(rows),
                  "-c", self.cwd, f"env {exports} sh -c {shlex.quote(script)}")
        self.tmux("set-option", "-g", "escape-time", "10")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], check=True,
                              capture_output=True, text=True).stdout

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- Input -------------------------------------------------------------
    def keys(self, *names):
        """tmux key names: "Enter", "Escape", "M-s", "Down"..."""
        self.tmux("send-keys", "-t", "0", *names)

    def type(self, text):
        self.tmux("send-keys", "-t", "0", "-l", "--", text)  # "--": text may start with "-"

    def raw(self, data):
        """Bytes as if the terminal sent them (e.g. mouse reports)."""
        self.tmux("send-keys", "-t", "0", "-H", *[f"{b:02x}" for b in data])

    def mouse(self, col, row, button=0, release=False, motion=False):
        code = button + (32 if motion else 0)
        self.raw(f"\x1b[<{code};{col};{row}{'m' if release else 'M'}".encode())

    # --- Output ------------------------------------------------------------
    def capture(self):
        text = self.tmux("capture-pane", "-p", "-e", "-N", "-t", "0")
        return parse_capture(text, self.rows, self.cols)

    def text(self, row):
        """Row (1-based) as text."""
        return "".join(c.ch for c in self.capture()[row - 1])

    def wait_for(self, predicate, timeout=10.0, what="screen"):
        """Polls the screen until predicate(screen) holds."""
        deadline = time.monotonic() + timeout
        screen = None
        while time.monotonic() < deadline:
            screen = self.capture()
            if predicate(screen):
                return screen
            time.sleep(0.02)
        dump = "\n".join("".join(c.ch for c in row) for row in screen or [])
        raise AssertionError(f"timed out waiting for {what}; screen:\n{dump}")

    def wait_text(self, row, text, col=1, timeout=10.0):
        return self.wait_for(
            lambda s: "".join(c.ch for c in s[row - 1])[col - 1:col - 1 + len(text)] == text,
            timeout, f"{text!r} at row {row}, column {col}")

    def flag(self, name):
        """A tmux pane format flag such as alternate_on or mouse_any_flag."""
        return self.tmux("display-message", "-p", "-t", "0", "#{" + name + "}").strip()

    def pane_pid(self):
        return int(self.flag("pane_pid"))

    def exit_status(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.status_file):
                with open(self.status_file) as f:
                    content = f.read().strip()
                if content:
                    return int(content)
            time.sleep(0.02)
        raise AssertionError("the program did not end")

    def program_pid(self):
        """The pid of darodu, the child of the pane's shell."""
        out = subprocess.run(["pgrep", "-P", str(self.pane_pid())], capture_output=True,
                             text=True).stdout.split()
        return int(out[0]) if out else None


def write_config(directory, lines):
    """CFG.DAT: 5 unused blanks and four 30-character header lines."""
    data = b" " * 5 + b"".join(line.encode("cp437").ljust(30)[:30] for line in lines)
    with open(os.path.join(directory, "CFG.DAT"), "wb") as f:
        f.write(data)
