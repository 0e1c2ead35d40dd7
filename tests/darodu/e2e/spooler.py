"""A real print spooler for end-to-end tests: the CUPS daemon with a
configuration, spool and logs of its own in a temporary directory,
listening on a free port of 127.0.0.1 only, with queues that write what
reaches them into files."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

PATH = os.environ.get("PATH", "/usr/bin:/bin") + ":/usr/sbin:/sbin"

# A queue that hands each job to its file unchanged (gziptoany copies a file
# that is not compressed as it is), so that a test sees the very bytes the
# spooler was given.
PASS_THROUGH_PPD = """*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "PASS.PPD"
*Manufacturer: "Test"
*Product: "(Pass-through)"
*ModelName: "Pass-through"
*ShortNickName: "Pass-through"
*NickName: "Pass-through"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*cupsFilter: "text/plain 0 gziptoany"
*OpenUI *PageSize: PickOne
*DefaultPageSize: Letter
*PageSize Letter: ""
*CloseUI: *PageSize
*DefaultImageableArea: Letter
*ImageableArea Letter: "0 0 612 792"
*DefaultPaperDimension: Letter
*PaperDimension Letter: "612 792"
"""

TEXT_ONLY_DRIVER = "drv:///cupsfilters.drv/textonly.ppd"


class SpoolerUnavailable(Exception):
    pass


def which(program):
    return shutil.which(program, path=PATH)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Spooler:
    """cupsd started in the foreground by start() and ended by stop()."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="darodu-cups-")
        # The filters run as the spooler's own user, which must reach the
        # spool and the queues' descriptions below this directory.
        os.chmod(self.dir, 0o755)
        self.port = free_port()
        self.server = f"127.0.0.1:{self.port}"
        self.process = None

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def env(self):
        return dict(os.environ, PATH=PATH, CUPS_SERVER=self.server, LC_ALL="C")

    def start(self):
        cupsd = which("cupsd")
        if not cupsd:
            raise SpoolerUnavailable("cupsd is not installed")
        for name in ("etc", "spool", "tmp", "cache", "state", "log", "out"):
            os.mkdir(self.path(name))
        os.chmod(self.path("out"), 0o755)
        with open(self.path("etc", "cups-files.conf"), "w") as f:
            f.write(f"""ServerRoot {self.path("etc")}
RequestRoot {self.path("spool")}
TempDir {self.path("tmp")}
CacheDir {self.path("cache")}
StateDir {self.path("state")}
ErrorLog {self.path("log", "error_log")}
AccessLog {self.path("log", "access_log")}
PageLog {self.path("log", "page_log")}
FileDevice Yes
""")
        with open(self.path("etc", "cupsd.conf"), "w") as f:
            f.write(f"""Listen {self.server}
LogLevel info
WebInterface No
Browsing No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
""")
        self.log = open(self.path("log", "cupsd.out"), "wb")
        self.process = subprocess.Popen(
            [cupsd, "-f", "-c", self.path("etc", "cupsd.conf"),
             "-s", self.path("etc", "cups-files.conf")],
            stdout=self.log, stderr=subprocess.STDOUT, env=self.env())
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            result = self.run("lpstat", "-r", check=False)
            if result.returncode == 0 and "is running" in result.stdout:
                return
            time.sleep(0.1)
        self.stop()
        raise SpoolerUnavailable("cupsd did not start: " + self.daemon_output())

    def daemon_output(self):
        try:
            with open(self.path("log", "cupsd.out"), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None
        if hasattr(self, "log"):
            self.log.close()
        shutil.rmtree(self.dir, True)

    def run(self, program, *args, check=True):
        return subprocess.run([which(program) or program, *args], env=self.env(), check=check,
                              capture_output=True, text=True, timeout=30)

    def add_queue(self, name, driver=None, options=()):
        """A queue writing its jobs into out/NAME; driver None: the
        pass-through queue."""
        args = ["-p", name, "-E", "-v", "file://" + self.output(name)]
        if driver:
            args += ["-m", driver]
        else:
            ppd = self.path("pass.ppd")
            with open(ppd, "w") as f:
                f.write(PASS_THROUGH_PPD)
            args += ["-P", ppd]
        for option in options:
            args += ["-o", option]
        self.run("lpadmin", *args)

    def output(self, queue):
        return self.path("out", queue)

    def wait_output(self, queue, timeout=30):
        """The bytes the queue has written once a job has gone through."""
        # The job may not have reached the queue yet when this is first
        # asked, and the file device creates its file before it writes:
        # an empty queue alone, or an empty file, is not a printed job.
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            done = self.run("lpstat", "-o", queue, check=False).stdout.strip() == ""
            if done and os.path.exists(self.output(queue)) and os.path.getsize(self.output(queue)):
                with open(self.output(queue), "rb") as f:
                    return f.read()
            time.sleep(0.1)
        raise AssertionError(f"no job came out of {queue}; log:\n" + self.error_log())

    def error_log(self):
        try:
            with open(self.path("log", "error_log"), errors="replace") as f:
                return f.read()[-3000:]
        except OSError:
            return ""
