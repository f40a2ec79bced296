"""End-to-end tests of the installed tree: `cmake --install` of the build
under a DESTDIR with the prefix /usr, the files it puts there, and the
installed programs at work (the door's error exit, the recount, and a
Z-modem download in which the installed door runs the installed dsz).
"""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

import harness
from e2e_lines import DoorProc, TelnetClient, base_env, door32_sys, tcp_pair, zmodem_receive

BIN_DIR = harness.BIN_DIR
SOURCE_DIR = os.environ.get("TWK_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

PROMPT = b"Press [Enter] To Continue."
MENU_END = b"uit To Tarnwick Demo BBS"


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.destdir = tempfile.mkdtemp(prefix="twk-install-")
        env = dict(os.environ, DESTDIR=cls.destdir)
        cls.install = subprocess.run(["cmake", "--install", BIN_DIR, "--prefix", "/usr"], env=env,
                                     capture_output=True, timeout=60)
        cls.usr = os.path.join(cls.destdir, "usr")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.destdir, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr.decode(errors="replace"))

    def installed(self, *parts):
        return os.path.join(self.usr, *parts)

    def demo_copy(self):
        """A start folder made from the installed demo data as it is (its
        TWK.CFG names relative paths)."""
        path = tempfile.mkdtemp(prefix="twk-installed-demo-")
        self.addCleanup(shutil.rmtree, path, True)
        shutil.copytree(self.installed("share", "tarnwick", "demo"), path, dirs_exist_ok=True)
        return path

    def test_tree(self):
        for program in (("bin", "twk"), ("bin", "twk-update"), ("libexec", "tarnwick", "dsz")):
            path = self.installed(*program)
            with self.subTest(path=path):
                mode = os.stat(path).st_mode
                self.assertTrue(stat.S_ISREG(mode))
                self.assertTrue(mode & stat.S_IXOTH and mode & stat.S_IROTH)
        # The demo data is installed whole and unchanged.
        demo = os.path.join(SOURCE_DIR, "demo")
        for top, _, files in os.walk(demo):
            for name in files:
                rel = os.path.relpath(os.path.join(top, name), demo)
                with self.subTest(demo=rel):
                    with open(os.path.join(top, name), "rb") as a, \
                            open(self.installed("share", "tarnwick", "demo", rel), "rb") as b:
                        self.assertEqual(a.read(), b.read())
        for rel in ("TWK.CFG", os.path.join("nodelist", "NODELIST.358")):
            self.assertTrue(os.path.isfile(self.installed("share", "tarnwick", "demo", rel)), rel)
        for page, title in (("twk.1", b".TH TWK 1 "), ("twk-update.1", b".TH TWK-UPDATE 1 ")):
            with self.subTest(page=page):
                path = self.installed("share", "man", "man1", page)
                with open(path, "rb") as f:
                    self.assertTrue(f.read().startswith(title))
                if shutil.which("groff"):
                    r = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", path], capture_output=True,
                                       timeout=20)
                    self.assertEqual((r.returncode, r.stderr), (0, b""))
        # Nothing is installed outside the prefix.
        self.assertEqual(os.listdir(self.destdir), ["usr"])

    def test_installed_door_takes_the_error_exit(self):
        folder = tempfile.mkdtemp(prefix="twk-installed-")
        self.addCleanup(shutil.rmtree, folder, True)
        missing = os.path.join(folder, "DOOR.SYS")
        r = subprocess.run([self.installed("bin", "twk"), missing], cwd=folder, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=15, env=dict(os.environ, TWK_CONSOLE="none"))
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr, b"\r\nERROR: " + missing.upper().encode() + b" not found or BBS type not recognized.\r\n")

    def test_installed_update_counts_the_demo_list(self):
        folder = self.demo_copy()
        r = subprocess.run([self.installed("bin", "twk-update")], cwd=folder, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(folder, "TWK.DAT"), "rb") as f:
            m = re.fullmatch(rb" (\d+)\r\n", f.read())
        self.assertIsNotNone(m)
        self.assertGreater(int(m.group(1)), 1000)  # the demo list has thousands of lines

    def test_installed_door_runs_the_installed_dsz(self):
        # PATH holds the lrzsz senders and nothing named dsz: the door must
        # find its adapter in ../libexec/tarnwick beside its own folder.
        tools = tempfile.mkdtemp(prefix="twk-path-")
        self.addCleanup(shutil.rmtree, tools, True)
        for name in ("sz", "sb", "sx"):
            found = shutil.which(name)
            if found is None:
                self.skipTest("lrzsz is not installed")
            os.symlink(found, os.path.join(tools, name))

        folder = self.demo_copy()
        client, accepted = tcp_pair()
        with open(os.path.join(folder, "DOOR32.SYS"), "wb") as f:
            f.write(door32_sys(2, accepted.fileno()))
        env = base_env(os.path.join(folder, "screen.dump"))
        env["PATH"] = tools
        door = DoorProc([self.installed("bin", "twk"), os.path.join(folder, "DOOR32.SYS")], folder, env,
                        pass_fds=(accepted.fileno(),), hard_timeout=60)
        self.addCleanup(door.close)
        accepted.close()
        caller = TelnetClient(client)
        self.addCleanup(caller.close)

        def expect(pattern, timeout=15):
            try:
                return caller.expect(pattern, timeout)
            except AssertionError as e:
                raise AssertionError("%s; door stderr %r" % (e, door.stderr()))

        expect(PROMPT)
        caller.send_raw(b"\r\x00")
        expect(MENU_END, timeout=30)  # after the first count of the demo list
        caller.send(b"s")
        expect(b"Enter Your Output Choice -=>> ")
        caller.send_raw(b"2\r\x00")
        expect(b"Exit -=>> ")
        caller.send_raw(b"bbs\r\x00")
        expect(b" Entries Found. [Enter] = Quit. ", timeout=30)
        caller.send_raw(b"\r\x00")
        expect(MENU_END)
        caller.send(b"d")
        expect(b"uit To Main Menu")
        caller.send(b"z")
        expect(b"[Please Wait Activating Protocol]")
        dest = tempfile.mkdtemp(prefix="twk-rz-")
        self.addCleanup(shutil.rmtree, dest, True)
        rc, err = zmodem_receive(caller, dest, timeout=10)
        self.assertEqual(rc, 0, "rz: %s; door stderr %r" % (err, door.stderr()))
        with open(os.path.join(folder, "results.txt"), "rb") as f:
            sent = f.read()
        self.assertGreater(len(sent), 1000)
        with open(os.path.join(dest, "results.txt"), "rb") as f:
            self.assertEqual(f.read(), sent)
        expect(MENU_END)
        caller.close()
        self.assertEqual(door.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
