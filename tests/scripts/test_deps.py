"""scripts/deps.sh against a stand-in apt-get, id and sudo: a held
package-manager lock is waited for, with one message, and any other failure
is not; a user who cannot become root is told the command to give as root;
a locale not generated is added to /etc/locale.gen and generated, or named
in that one command; the README names every package, locale and option."""

import os
import re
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
        # Only the stand-ins and the few tools deps.sh uses are on the PATH,
        # so that whether sudo is there is up to each test.
        for tool in ("grep", "sed", "sleep", "env", "wc", "true", "tr", "cat"):
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))
        # No package is installed; the scripts run as root.
        self.script("dpkg-query", "exit 1")
        self.user(0)

    def user(self, uid, sudo=None):
        """Runs as uid; sudo is None (not installed), "open" (lets the user in
        without a password) or "password" (asks for one)."""
        self.script("id", f"echo {uid}")
        path = os.path.join(self.bin, "sudo")
        if os.path.exists(path):
            os.remove(path)
        if sudo == "open":
            self.script("sudo", '[ "$1" = -n ] && shift; exec "$@"')
        elif sudo == "password":
            self.script("sudo", 'echo "sudo: a password is required" >&2; exit 1')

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

    def run_deps(self, wait="30", args="tmux g++"):
        env = dict(os.environ, PATH=self.bin,
                   DARODU_APT_POLL="0.05", DARODU_APT_WAIT=wait)
        return subprocess.run(
            [shutil.which("bash"), "-c", f'source "{SOURCE}/scripts/deps.sh"; darodu_install_missing {args}'],
            env=env, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)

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

    def test_who_installs(self):
        root_line = ("    apt-get update && apt-get install --no-install-recommends tmux g++\n")
        cases = [
            # what, uid, sudo, installs
            ("root", 0, None, True),
            ("a user whose sudo needs no password", 1000, "open", True),
            ("a user without sudo", 1000, None, False),
            ("a user whose sudo asks for a password, with no terminal", 1000, "password", False),
        ]
        for what, uid, sudo, installs in cases:
            with self.subTest(what):
                log = os.path.join(self.dir, "calls")
                if os.path.exists(log):
                    os.remove(log)
                self.user(uid, sudo)
                self.apt_get(0)
                result = self.run_deps()
                if installs:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    with open(log) as f:
                        self.assertEqual(len(f.read().splitlines()), 2)
                    continue
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertFalse(os.path.exists(log), "apt-get was run")
                self.assertIn("These Debian packages are missing: tmux g++\n", result.stderr)
                self.assertIn(root_line, result.stderr)
                self.assertNotIn("command not found", result.stderr)
                self.assertNotIn("password is required", result.stderr)


    def test_locales(self):
        """locale -a lists C, POSIX and what generated; tee and locale-gen
        stand in for writing /etc/locale.gen and generating from it."""
        log = os.path.join(self.dir, "calls")
        self.script("tee", f'echo "tee $*: $(cat)" >> {log}')
        self.script("locale-gen", f'echo "locale-gen $*" >> {log}')
        wanted = "\"en_US ISO-8859-1\" \"de_DE.UTF-8 UTF-8\""
        add = ("echo 'en_US ISO-8859-1' >> /etc/locale.gen && "
               "echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen && locale-gen")
        cases = [
            # what, packages installed, locale -a lists, uid, root line (None: installs), calls
            ("both generated, spelled as the C library does", True, "C\nen_US.iso88591\nde_DE.utf8",
             1000, None, []),
            ("a name without its character set is another locale", True,
             "C\nen_US\nde_DE.utf8", 1000, "echo 'en_US ISO-8859-1' >> /etc/locale.gen && locale-gen",
             []),
            ("a user without sudo: one command for packages and locales", False, "C\nPOSIX", 1000,
             "apt-get update && apt-get install --no-install-recommends tmux && " + add, []),
            ("root adds the missing one and generates", True, "C\nde_DE.utf8", 0, None,
             ["tee -a /etc/locale.gen: en_US ISO-8859-1", "locale-gen "]),
        ]
        for what, installed, listed, uid, root_line, calls in cases:
            with self.subTest(what):
                if os.path.exists(log):
                    os.remove(log)
                self.user(uid)
                self.script("dpkg-query", "echo 'install ok installed'" if installed else "exit 1")
                self.script("locale", f"printf '{listed}\\n'")
                result = self.run_deps(args=f"tmux --locales {wanted}")
                if root_line is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertNotIn("command not found", result.stderr)
                else:
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn("    " + root_line + "\n", result.stderr)
                    self.assertIn("These locales are not generated: en_US ISO-8859-1", result.stderr)
                    self.assertEqual("These Debian packages are missing: tmux\n" in result.stderr,
                                     not installed, result.stderr)
                    self.assertIn(("Generating" if installed else "Installing") + " them needs root",
                                  result.stderr)
                got = []
                if os.path.exists(log):
                    with open(log) as f:
                        got = f.read().splitlines()
                self.assertEqual(got, calls)


class BuildingByHand(unittest.TestCase):
    """The README's "Building by hand" names every package the scripts install,
    every locale the tests need and every option CMakeLists.txt has, so that
    it keeps up with them."""

    def test_names_every_package_locale_and_option(self):
        listed = subprocess.run(
            ["bash", "-c", f'source "{SOURCE}/scripts/deps.sh"; '
             'echo "${DARODU_BUILD_PACKAGES[@]}" "${DARODU_TEST_PACKAGES[@]}" '
             '"${DARODU_TEST_LOCALES[@]}"'],
            capture_output=True, text=True, check=True).stdout.split()
        with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
            options = re.findall(r"^option\((\w+)", f.read(), re.MULTILINE)
        with open(os.path.join(SOURCE, "README.md")) as f:
            readme = f.read()
        section = readme.split("## Building by hand", 1)[1].split("\n## ", 1)[0]
        words = set(re.findall(r"[\w.+-]+", section))
        self.assertGreater(len(listed), 10)
        self.assertEqual([p for p in listed if p not in words], [])
        self.assertGreater(len(options), 4)
        self.assertEqual([o for o in options if o not in words], [])


if __name__ == "__main__":
    unittest.main()
