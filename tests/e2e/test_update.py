"""End-to-end tests of the maintenance program (`update`, installed as
twk-update): it runs in a scratch folder with its own TWK.CFG and node lists.
"""

import os
import pty
import re
import select
import shutil
import subprocess
import tempfile
import time
import unittest

BIN_DIR = os.environ.get("TWK_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE_DIR = os.environ.get("TWK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
UPDATE = os.path.join(BIN_DIR, "update")

COUNTER_LINE = re.compile(
    rb"\[UPDATE\.EXE\] TWK\.DAT File Updated\. {15}(\d\d):(\d\d):(\d\d)  (\d\d)-(\d\d)-(\d{4})\r\n")

PLAIN = (b" ...Please Wait Updating Counter... \n"
         b" Counting %s\n"
         b" Lines Complete = %d\n"
         b" ...TWK Maintenance Complete... \n")


class UpdateTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="twk-update-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_update(self, *args, cwd=None):
        return subprocess.run([UPDATE, *args], cwd=cwd or self.dir, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)

    def standard_setup(self):
        """Home is the start folder; two node lists, the newer one of 2 lines."""
        nl = self.path("nodelist")
        self.write("TWK.CFG", ("%s\r\nresults.txt\r\n%s\r\n" % (nl, self.dir)).encode())
        self.write("nodelist/NODELIST.001", b",1,A,B,C,D,300\r\n,2,A,B,C,D,300\r\n,3,A,B,C,D,300\r\n")
        self.write("nodelist/NODELIST.012", b";A list\r\n,1,Quiet_Harbor,Port_Town_ME,Ann_Lee,555,9600,CM")
        self.write("TWK.LOG", b"Ann Lee Searched 3 Entries.                      10:00:00  01-02-2024\r\n")

    def test_counts_the_newest_list_and_writes_dat_and_log(self):
        self.standard_setup()
        self.write("TWK.DAT", b" 99999\r\n")  # replaced whatever it holds
        before = time.time()
        r = self.run_update()
        after = time.time()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"")
        # stdout is a pipe here: plain lines, no escape sequences, no pause
        self.assertEqual(r.stdout, PLAIN % (os.path.realpath(self.path("nodelist", "NODELIST.012")).encode(), 2))
        self.assertEqual(self.read("TWK.DAT"), b" 2\r\n")
        log = self.read("TWK.LOG").split(b"\r\n")
        self.assertEqual(len(log), 3)  # the old line, the new one, and after the last CR LF nothing
        self.assertEqual(log[2], b"")
        m = COUNTER_LINE.fullmatch(log[1] + b"\r\n")
        self.assertIsNotNone(m, log[1])
        self.assertEqual(log[1].index(m.group(1)), 49)  # time in column 50
        hh, mi, ss, mm, dd, yyyy = (int(g) for g in m.groups())
        stamp = time.mktime((yyyy, mm, dd, hh, mi, ss, 0, 0, -1))
        self.assertLessEqual(before - 2, stamp)
        self.assertLessEqual(stamp, after + 2)
        self.assertEqual(sorted(os.listdir(self.dir)), ["TWK.CFG", "TWK.DAT", "TWK.LOG", "nodelist"])

    def test_the_newest_list_across_the_new_year(self):
        # Lists numbered by day: once the days span more than half a year, the
        # small ones are the new year's. Each list has its own line count.
        for days, newest in (((358, 365, 2), 2), ((1, 8, 15), 15)):
            with self.subTest(days=days):
                shutil.rmtree(self.path("nodelist"), ignore_errors=True)
                self.write("TWK.CFG", ("%s\r\nresults.txt\r\n%s\r\n" % (self.path("nodelist"), self.dir)).encode())
                for i, day in enumerate(days):
                    self.write("nodelist/NODELIST.%03d" % day, b";day %d\r\n" % day * (i + 2))
                r = self.run_update()
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.read("TWK.DAT"), b" %d\r\n" % (days.index(newest) + 2))

    def test_ctrl_z_and_line_ends(self):
        self.standard_setup()
        self.write("nodelist/NODELIST.162", b"a\rb\nc\r\nd\x1a\r\ne\r\nf\r\n")
        r = self.run_update()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("TWK.DAT"), b" 4\r\n")

    def test_relative_settings_resolve_against_home(self):
        home = self.path("home")
        self.write("home/nl/nodelist.122", b"x\r\n" * 7)  # lower case name
        self.write("home/nl/NODELIST.ZIP", b"x\r\n")
        self.write("TWK.CFG", b"nl\r\nresults.txt\r\nhome\r\nunused\r\nBBS\r\nmore\r\n")
        r = self.run_update()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("home/TWK.DAT"), b" 7\r\n")
        self.assertTrue(os.path.exists(os.path.join(home, "TWK.LOG")))
        self.assertFalse(os.path.exists(self.path("TWK.DAT")))

    def test_the_demo_data(self):
        demo = self.path("demo")
        shutil.copytree(os.path.join(SOURCE_DIR, "demo"), demo)
        r = self.run_update(cwd=demo)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(demo, "nodelist", "NODELIST.358"), "rb") as f:
            lines = f.read().split(b"\x1a")[0].count(b"\r\n")
        self.assertGreater(lines, 1000)
        with open(os.path.join(demo, "TWK.DAT"), "rb") as f:
            self.assertEqual(f.read(), b" %d\r\n" % lines)
        self.assertEqual(r.stdout, PLAIN % (os.path.realpath(os.path.join(demo, "nodelist", "NODELIST.358")).encode(),
                                            lines))

    def assert_fails_untouched(self, r, *words):
        self.assertEqual(r.returncode, 1)
        err = r.stderr.decode()
        self.assertTrue(err.startswith("twk-update: "), err)
        for w in words:
            self.assertIn(w, err)

    def test_failures_leave_dat_and_log_alone(self):
        cases = [
            ("no TWK.CFG", None, ["TWK.CFG"]),
            ("TWK.CFG of two lines", b"nodelist\r\nresults.txt\r\n", ["TWK.CFG"]),
            ("home missing", b"nodelist\r\nresults.txt\r\nno-such-home\r\n", ["no-such-home"]),
            ("node-list folder missing", b"missing\r\nresults.txt\r\n.\r\n", ["missing"]),
            ("no node list in the folder", b"empty\r\nresults.txt\r\n.\r\n", ["no node list", "empty"]),
            # An archive waits for --incoming; the count never reads it as a list.
            ("only an archive in the folder", b"archived\r\nresults.txt\r\n.\r\n", ["no node list", "archived"]),
        ]
        for name, cfg, words in cases:
            with self.subTest(name):
                d = tempfile.mkdtemp(dir=self.dir)
                os.makedirs(os.path.join(d, "empty"))
                os.makedirs(os.path.join(d, "nodelist"))
                os.makedirs(os.path.join(d, "archived"))
                with open(os.path.join(d, "archived", "NODELIST.Z58"), "wb") as f:
                    f.write(b"PK\x05\x06" + b"\0" * 18)  # an empty ZIP
                with open(os.path.join(d, "nodelist", "NODELIST.001"), "wb") as f:
                    f.write(b"x\r\n")
                for n, data in (("TWK.DAT", b" 5\r\n"), ("TWK.LOG", b"old\r\n")):
                    with open(os.path.join(d, n), "wb") as f:
                        f.write(data)
                if cfg is not None:
                    with open(os.path.join(d, "TWK.CFG"), "wb") as f:
                        f.write(cfg)
                r = self.run_update(cwd=d)
                self.assert_fails_untouched(r, *words)
                for n, data in (("TWK.DAT", b" 5\r\n"), ("TWK.LOG", b"old\r\n")):
                    with open(os.path.join(d, n), "rb") as f:
                        self.assertEqual(f.read(), data, n)

    def test_help_and_bad_arguments(self):
        r = self.run_update("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"Usage: twk-update", r.stdout)
        r = self.run_update("--frobnicate")
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith(b"twk-update: "))

    def test_terminal_screen_and_key_ending_the_pause(self):
        self.standard_setup()
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.dir)
            os.execv(UPDATE, [UPDATE])
        out = b""
        started = None
        deadline = time.time() + 20
        closing = b"\x1b[12;23H\x1b[0;30;47m ...TWK Maintenance Complete... \r\n"
        while time.time() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if not ready:
                continue
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
            if started is None and closing in out.replace(b"\r\r\n", b"\r\n"):
                started = time.time()
                os.write(fd, b"x")  # any key ends the two-second pause
        _, status = os.waitpid(pid, 0)
        ended = time.time()
        os.close(fd)
        out = out.replace(b"\r\r\n", b"\r\n")  # the pty's own LF to CR LF mapping
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, out)
        self.assertIsNotNone(started, out)
        self.assertLess(ended - started, 1.5)
        self.assertEqual(
            out,
            b"\x1b[0m\x1b[2J\x1b[H\x1b[0;30;47m\x1b[8;21H ...Please Wait Updating Counter... \r\n"
            b"\x1b[0;1;37;40m\x1b[10;27H Lines Complete = 1\r\n"
            b"\x1b[0;1;37;40m\x1b[10;27H Lines Complete = 2\r\n"
            + closing + b"\x1b[0m")
        self.assertEqual(self.read("TWK.DAT"), b" 2\r\n")


if __name__ == "__main__":
    unittest.main()
