"""darodu at a desk of its own: the real binary on a pseudo-terminal of this
process, its output kept as a screen of text by a small VT100 model, so
that several can be driven at once, quickly, from one test."""

import codecs
import fcntl
import os
import pty
import re
import select
import signal
import struct
import termios
import time

DARODU = os.environ.get("DARODU_BIN", "darodu")
CLIENTDAT = os.environ.get("CLIENTDAT_BIN", "clientdat")

CSI = re.compile(r"\x1b\[([?>=!]?)([0-9;:]*)([ -/]*)([@-~])")


class Screen:
    """The text of a VT100's cells (no colours): what darodu draws with the
    vt100 terminfo entry."""

    def __init__(self, rows=25, cols=80):
        self.rows, self.cols = rows, cols
        self.cells = [[" "] * cols for _ in range(rows)]
        self.row = self.col = 0
        self.top, self.bottom = 0, rows - 1
        self.saved = (0, 0)
        self.pending = ""
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")

    def text(self, row):
        """Row (1-based) as text."""
        return "".join(self.cells[row - 1])

    def dump(self):
        return "\n".join(self.text(r) for r in range(1, self.rows + 1))

    def feed(self, data):
        s = self.pending + self.decoder.decode(data)
        self.pending = ""
        i = 0
        n = len(s)
        while i < n:
            ch = s[i]
            if ch == "\x1b":
                if i + 1 >= n:
                    self.pending = s[i:]
                    return
                nxt = s[i + 1]
                if nxt == "[":
                    m = CSI.match(s, i)
                    if not m:
                        if len(s) - i < 64:
                            self.pending = s[i:]
                            return
                        i += 2
                        continue
                    self.csi(m.group(1), m.group(2), m.group(4))
                    i = m.end()
                elif nxt in "]PX^_":  # OSC, DCS ...: up to BEL or ST
                    end = len(s)
                    for j in range(i + 2, len(s)):
                        if s[j] == "\x07" or (s[j] == "\x1b" and j + 1 < len(s) and s[j + 1] == "\\"):
                            end = j
                            break
                    else:
                        self.pending = s[i:]
                        return
                    i = end + (1 if s[end] == "\x07" else 2)
                elif nxt in "()*+#%":
                    i += 3
                elif nxt == "7":
                    self.saved = (self.row, self.col)
                    i += 2
                elif nxt == "8":
                    self.row, self.col = self.saved
                    i += 2
                elif nxt == "D":
                    self.index()
                    i += 2
                elif nxt == "E":
                    self.col = 0
                    self.index()
                    i += 2
                elif nxt == "M":
                    self.reverse_index()
                    i += 2
                elif nxt == "c":
                    self.__init__(self.rows, self.cols)
                    i += 2
                else:
                    i += 2
                continue
            if ch == "\r":
                self.col = 0
            elif ch == "\n":
                self.index()
            elif ch == "\b":
                self.col = max(0, self.col - 1)
            elif ch == "\t":
                self.col = min(self.cols - 1, (self.col // 8 + 1) * 8)
            elif ch >= " " or ch == "\u00a0":
                if self.col >= self.cols:
                    self.col = 0
                    self.index()
                self.cells[self.row][self.col] = ch
                self.col += 1
            i += 1

    def index(self):
        if self.row == self.bottom:
            self.scroll(1)
        elif self.row < self.rows - 1:
            self.row += 1

    def reverse_index(self):
        if self.row == self.top:
            self.scroll(-1)
        elif self.row > 0:
            self.row -= 1

    def scroll(self, n):
        region = self.cells[self.top:self.bottom + 1]
        blank = [[" "] * self.cols for _ in range(abs(n))]
        region = region[n:] + blank if n > 0 else blank + region[:n]
        self.cells[self.top:self.bottom + 1] = region[:self.bottom - self.top + 1]

    def csi(self, private, params, final):
        args = [int(p) if p.isdigit() else 0 for p in params.replace(":", ";").split(";")] if params else []

        def arg(k, default=1):
            return args[k] if len(args) > k and args[k] else default

        if private:
            return
        if final in "Hf":
            self.row = min(self.rows, arg(0)) - 1
            self.col = min(self.cols, arg(1)) - 1
        elif final == "A":
            self.row = max(0, self.row - arg(0))
        elif final == "B":
            self.row = min(self.rows - 1, self.row + arg(0))
        elif final == "C":
            self.col = min(self.cols - 1, self.col + arg(0))
        elif final == "D":
            self.col = max(0, self.col - arg(0))
        elif final == "G":
            self.col = min(self.cols, arg(0)) - 1
        elif final == "d":
            self.row = min(self.rows, arg(0)) - 1
        elif final == "K":
            mode = arg(0, 0)
            line = self.cells[self.row]
            span = {0: range(self.col, self.cols), 1: range(0, self.col + 1), 2: range(self.cols)}
            for c in span.get(mode, ()):
                line[c] = " "
        elif final == "J":
            mode = arg(0, 0)
            rows = {0: range(self.row + 1, self.rows), 1: range(0, self.row), 2: range(self.rows)}
            for r in rows.get(mode, ()):
                self.cells[r] = [" "] * self.cols
            if mode == 0:
                for c in range(self.col, self.cols):
                    self.cells[self.row][c] = " "
            elif mode == 1:
                for c in range(0, self.col + 1):
                    self.cells[self.row][c] = " "
        elif final == "X":
            for c in range(self.col, min(self.cols, self.col + arg(0))):
                self.cells[self.row][c] = " "
        elif final == "b" and self.col > 0:
            ch = self.cells[self.row][self.col - 1]
            for _ in range(arg(0)):
                if self.col < self.cols:
                    self.cells[self.row][self.col] = ch
                    self.col += 1
        elif final == "r":
            self.top = arg(0) - 1
            self.bottom = min(self.rows, arg(1, self.rows)) - 1
            self.row = self.col = 0
        elif final == "S":
            saved = (self.top, self.bottom)
            self.scroll(arg(0))
            self.top, self.bottom = saved
        elif final == "T":
            self.scroll(-arg(0))
        elif final == "L":
            saved = self.top
            self.top = self.row
            self.scroll(-arg(0))
            self.top = saved
        elif final == "M":
            saved = self.top
            self.top = self.row
            self.scroll(arg(0))
            self.top = saved
        elif final == "@":
            line = self.cells[self.row]
            k = arg(0)
            line[self.col:] = ([" "] * k + line[self.col:])[:self.cols - self.col]
        elif final == "P":
            line = self.cells[self.row]
            k = arg(0)
            line[self.col:] = (line[self.col + k:] + [" "] * k)[:self.cols - self.col]


class Desk:
    """One darodu on a terminal of 80 x 25 in directory cwd."""

    def __init__(self, cwd, env=None):
        self.cwd = cwd
        self.screen = Screen()
        environment = dict(os.environ)
        environment.update({"TERM": "vt100", "LANG": "C.UTF-8", "DARODU_PRINTER": "forms.txt",
                            "DARODU_BELL": "off"})
        environment.update(env or {})
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            try:
                os.execve(DARODU, [DARODU], environment)
            finally:
                os._exit(127)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        os.set_blocking(self.fd, False)
        self.status = None

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.wait_exit()
        try:
            os.close(self.fd)
        except OSError:
            pass

    def wait_exit(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
                break
            self.pump(0.02)
            if time.monotonic() > deadline:
                raise AssertionError("darodu did not end")
        return self.status

    def pump(self, wait=0.0):
        """Takes what darodu wrote, waiting up to wait seconds for it."""
        readable, _, _ = select.select([self.fd], [], [], wait)
        while readable:
            try:
                data = os.read(self.fd, 65536)
            except (BlockingIOError, OSError):
                return
            if not data:
                return
            self.screen.feed(data)
            readable, _, _ = select.select([self.fd], [], [], 0)

    def send(self, data):
        os.write(self.fd, data.encode("cp437") if isinstance(data, str) else data)

    def wait_for(self, predicate, timeout=10.0, what="screen"):
        deadline = time.monotonic() + timeout
        while True:
            self.pump(0)
            if predicate(self.screen):
                return self.screen
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}; screen:\n{self.screen.dump()}")
            self.pump(0.01)

    def wait_text(self, row, text, col=1, timeout=10.0):
        return self.wait_for(lambda s: s.text(row)[col - 1:col - 1 + len(text)] == text, timeout,
                             f"{text!r} at row {row}")
