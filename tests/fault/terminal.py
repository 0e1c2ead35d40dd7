"""darodu in a pseudo-terminal of its own, read back through a small screen
model: the sequences its renderer sends (cursor moves, erasures, scroll
regions, colours ignored), enough to wait for a prompt. Far quicker to start
and read than a terminal multiplexer, which matters when the same few keys
are typed hundreds of times."""

import fcntl
import os
import re
import select
import struct
import subprocess
import tempfile
import termios
import time

CSI = re.compile(rb"\x1b\[([?>=]?)([0-9;:]*)([ -/]*)([@-~])")
DEVICE_ATTRIBUTES = b"\x1b[c"
FATAL_PROMPT = "Hit any key to return to system"
BAR = "    Add.a.Client    Remove.a.Client    Search.for.Client    Print.Form  QUIT    "


class Screen:
    def __init__(self, rows=25, cols=80):
        self.rows, self.cols = rows, cols
        self.cells = [[" "] * cols for _ in range(rows)]
        self.row = self.col = 0
        self.top, self.bottom = 0, rows - 1
        self.pending = b""

    def text(self, row):
        """Row (1-based) as text."""
        return "".join(self.cells[row - 1])

    def _scroll_up(self):
        del self.cells[self.top]
        self.cells.insert(self.bottom, [" "] * self.cols)

    def _scroll_down(self):
        del self.cells[self.bottom]
        self.cells.insert(self.top, [" "] * self.cols)

    def _put(self, ch):
        if self.col >= self.cols:
            self.col = self.cols - 1  # no autowrap: darodu turns it off
        self.cells[self.row][self.col] = ch
        self.col += 1

    def _csi(self, private, params, final):
        numbers = [int(p) if p else 0 for p in params.replace(b":", b";").split(b";")] if params else []
        n = numbers[0] if numbers and numbers[0] > 0 else 1
        if private:
            return  # modes, queries
        if final == b"H" or final == b"f":
            r = numbers[0] if len(numbers) > 0 and numbers[0] > 0 else 1
            c = numbers[1] if len(numbers) > 1 and numbers[1] > 0 else 1
            self.row, self.col = min(r, self.rows) - 1, min(c, self.cols) - 1
        elif final == b"G":
            self.col = min(n, self.cols) - 1
        elif final == b"d":
            self.row = min(n, self.rows) - 1
        elif final == b"C":
            self.col = min(self.col + n, self.cols - 1)
        elif final == b"D":
            self.col = max(self.col - n, 0)
        elif final == b"A":
            self.row = max(self.row - n, 0)
        elif final == b"B":
            self.row = min(self.row + n, self.rows - 1)
        elif final == b"X":
            for c in range(self.col, min(self.col + n, self.cols)):
                self.cells[self.row][c] = " "
        elif final == b"K":
            mode = numbers[0] if numbers else 0
            span = {0: range(self.col, self.cols), 1: range(0, self.col + 1)}.get(mode, range(self.cols))
            for c in span:
                self.cells[self.row][c] = " "
        elif final == b"J":
            mode = numbers[0] if numbers else 0
            if mode == 2 or mode == 3:
                self.cells = [[" "] * self.cols for _ in range(self.rows)]
            elif mode == 0:
                self._csi(b"", b"0", b"K")
                for r in range(self.row + 1, self.rows):
                    self.cells[r] = [" "] * self.cols
        elif final == b"P":
            line = self.cells[self.row]
            del line[self.col:self.col + n]
            line.extend([" "] * (self.cols - len(line)))
        elif final == b"@":
            line = self.cells[self.row]
            for _ in range(n):
                line.insert(self.col, " ")
            del line[self.cols:]
        elif final == b"r":
            top = numbers[0] if len(numbers) > 0 and numbers[0] > 0 else 1
            bottom = numbers[1] if len(numbers) > 1 and numbers[1] > 0 else self.rows
            self.top, self.bottom = top - 1, bottom - 1
            self.row = self.col = 0
        # m (colours), n, c, t, q...: nothing to draw

    def feed(self, data):
        data = self.pending + data
        self.pending = b""
        i = 0
        while i < len(data):
            b = data[i]
            if b == 0x1B:
                if i + 1 >= len(data):
                    self.pending = data[i:]
                    return
                nxt = data[i + 1]
                if nxt == ord("["):
                    m = CSI.match(data, i)
                    if not m:
                        if len(data) - i < 64:
                            self.pending = data[i:]
                            return
                        i += 2
                        continue
                    self._csi(m.group(1), m.group(2), m.group(4))
                    i = m.end()
                elif nxt in (ord("]"), ord("P"), ord("_"), ord("^")):
                    # A string to its terminator (BEL or ST).
                    end = -1
                    for j in range(i + 2, len(data)):
                        if data[j] == 0x07:
                            end = j + 1
                            break
                        if data[j] == 0x1B and j + 1 < len(data) and data[j + 1] == ord("\\"):
                            end = j + 2
                            break
                    if end < 0:
                        self.pending = data[i:]
                        return
                    i = end
                elif nxt == ord("M"):
                    if self.row == self.top:
                        self._scroll_down()
                    else:
                        self.row = max(self.row - 1, 0)
                    i += 2
                elif nxt in (ord("("), ord(")"), ord("#"), ord("%")):
                    i += 3
                else:
                    i += 2
                continue
            if b == 0x0D:
                self.col = 0
            elif b == 0x0A:
                if self.row == self.bottom:
                    self._scroll_up()
                else:
                    self.row = min(self.row + 1, self.rows - 1)
            elif b == 0x08:
                self.col = max(self.col - 1, 0)
            elif b == 0x07 or b < 0x20:
                pass
            else:
                # One UTF-8 character.
                length = 1 if b < 0x80 else 2 if b < 0xE0 else 3 if b < 0xF0 else 4
                if i + length > len(data):
                    self.pending = data[i:]
                    return
                self._put(data[i:i + length].decode("utf-8", "replace"))
                i += length
                continue
            i += 1


class Ended(Exception):
    """The program ended while a screen was awaited."""


class Darodu:
    """One darodu process on a pseudo-terminal of 80 x 25."""

    def __init__(self, program, cwd, env=None, rows=25, cols=80):
        self.screen = Screen(rows, cols)
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        environment = {k: v for k, v in os.environ.items() if not k.startswith("FAULT_")}
        environment.update({"TERM": "xterm-256color", "LANG": "C.UTF-8"})
        environment.update(env or {})
        self.master = master
        self.stderr_file = tempfile.TemporaryFile()
        self.process = subprocess.Popen([program], stdin=slave, stdout=slave, stderr=self.stderr_file,
                                        cwd=cwd, env=environment, start_new_session=True,
                                        close_fds=True)
        os.close(slave)
        self.status = None
        self.err = ""

    def _pump(self, wait):
        ready, _, _ = select.select([self.master], [], [], wait)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        if not data:
            return False
        self.screen.feed(data)
        # Answered as a terminal would: the program waits for the answer to
        # this last request when it leaves.
        for _ in range(data.count(DEVICE_ATTRIBUTES)):
            self.send(b"\x1b[?62;22c")
        return True

    def ended(self):
        if self.status is None:
            self.status = self.process.poll()
        return self.status is not None

    def fatal_report(self):
        """The report of a failure that ends the program, which waits for a
        key: its message row, or None."""
        for row in range(1, self.screen.rows + 1):
            if self.screen.text(row).startswith(FATAL_PROMPT):
                return self.screen.text(row - 2).strip()
        return None

    def wait_for(self, predicate, what, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            got = self._pump(0.005)
            if predicate(self.screen):
                return
            if self.fatal_report() is not None:
                self.send(b" ")
                self.finish()
                raise Ended(what)
            if not got and self.ended():
                while self._pump(0):
                    pass
                raise Ended(what)
            if time.monotonic() > deadline:
                dump = "\n".join(self.screen.text(r) for r in range(1, self.screen.rows + 1))
                raise AssertionError(f"timed out waiting for {what}; screen:\n{dump}")

    def wait_text(self, row, text, col=1, timeout=10.0):
        self.wait_for(lambda s: s.text(row)[col - 1:col - 1 + len(text)] == text,
                      f"{text!r} at row {row}", timeout)

    def send(self, data):
        try:
            os.write(self.master, data)
        except OSError:
            pass  # the program has ended

    def finish(self, timeout=10.0):
        """The exit status (a negative signal number when killed) and what
        it wrote to standard error."""
        deadline = time.monotonic() + timeout
        answered = False
        while not self.ended():
            self._pump(0.01)
            if not answered and self.fatal_report() is not None:
                self.send(b" ")
                answered = True
            if time.monotonic() > deadline:
                self.process.kill()
                self.process.wait()
                self.status = "hang"
                break
        if self.master >= 0:
            self.stderr_file.seek(0)
            self.err = self.stderr_file.read().decode("utf-8", "replace")
        self.close()
        return self.status, self.err

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.master >= 0:
            os.close(self.master)
            self.master = -1
        self.stderr_file.close()

    # --- the steps of a session -----------------------------------------------
    def title_to_main(self):
        self.wait_text(24, "DARODU DEVELOPERS? ", col=3)
        self.send(b"\r")
        self.wait_text(1, BAR)

    def choose(self, letter):
        """Alt+letter drops the menu down; Enter chooses its only item."""
        self.send(b"\x1b" + letter.encode())
        self.wait_for(lambda s: "│" in s.text(3), "a drop-down")
        self.send(b"\r")

    def answer(self, row, prompt, text):
        self.wait_text(row, prompt + "? ")
        self.send(text.encode("cp437") + b"\r")

    def back_to_main(self):
        self.wait_for(lambda s: s.text(1) == BAR and s.text(3).strip() == "", "the main screen")

    def quit(self):
        self.choose("q")
