"""scripts/deps.sh against a stand-in apt-get: a held package-manager lock
is waited for, with one message, and any other failure is not."""

import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("DARODU_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
LOCKED = ("E: Could not get lock /var/lib/dpkg/lock-frontend. "
          "It is held by process 4242 (apt-get)")


class InstallMissing(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="darodu-deps-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        # No package is installed; sudo runs the command as it is.
        self.script("dpkg-query", "exit 1")
        self.script("sudo", 'exec "$@"')

    def script(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)

    def apt_get(self, locked_calls, then_status=0, then_says=""):
        """apt-get that finds the lock held for its first locked_calls calls,
        then answers with then_status; every call is logged."""
        log = os.path.join(self.dir, "calls")
        self.script("apt-get", f"""
echo "$LC_ALL $DEBIAN_FRONTEND $*" >> {log}
n=$(wc -l < {log})
if [ "$n" -le {locked_calls} ]; then echo '{LOCKED}' >&2; exit 100; fi
[ -n '{then_says}' ] && echo '{then_says}' >&2
exit {then_status}""")
        return log

    def run_deps(self, wait="30"):
        env = dict(os.environ, PATH=self.bin + ":/usr/bin:/bin",
                   DARODU_APT_POLL="0.05", DARODU_APT_WAIT=wait)
        return subprocess.run(
            ["bash", "-c", f'source "{SOURCE}/scripts/deps.sh"; darodu_install_missing tmux g++'],
            env=env, capture_output=True, text=True, timeout=60)

    def test_cases(self):
        cases = [
            # what, lock held for, then exit, then says, wait, status, waits, calls
            ("free lock", 0, 0, "", "30", 0, False, 2),
            ("lock held at update and at install", 3, 0, "", "30", 0, True, 5),
            ("another failure is not retried", 0, 100, "E: Unable to locate package g++",
             "30", 1, False, 1),
            ("gives up after the wait", 1000, 0, "", "0", 1, False, 1),
        ]
        for what, held, status, says, wait, want, waits, calls in cases:
            with self.subTest(what):
                if os.path.exists(os.path.join(self.dir, "calls")):
                    os.remove(os.path.join(self.dir, "calls"))
                log = self.apt_get(held, status, says)
                result = self.run_deps(wait)
                self.assertEqual(result.returncode != 0, want != 0, result.stdout + result.stderr)
                self.assertEqual(result.stdout.count("Waiting for another package manager"),
                                 1 if waits else 0, result.stdout)
                with open(log) as f:
                    lines = f.read().splitlines()
                self.assertEqual(len(lines), calls, lines)
                self.assertTrue(all(line.startswith("C noninteractive ") for line in lines))
                if want == 0:
                    self.assertEqual(lines[-1], "C noninteractive install -y -qq "
                                     "--no-install-recommends tmux g++")
                if says:
                    self.assertIn(says, result.stdout)
                if wait == "0":
                    self.assertIn("still holds its lock", result.stderr)


if __name__ == "__main__":
    unittest.main()
