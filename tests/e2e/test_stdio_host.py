"""End-to-end tests of the door under a host that runs it on standard input
and output and passes on to the caller more than the door's line: the
door's separate standard error, and every byte 255 as it is (no telnet
doubling), as a host does for a program in its translated standard-I/O
mode. Nothing of the SysOp's may reach the caller there, and no node-list
byte may turn into a telnet command in the caller's client.
"""

import os
import pty
import re
import shutil
import signal
import socket
import struct
import subprocess
import fcntl
import tempfile
import termios
import time
import unittest

import harness
from e2e_lines import PlainClient, TelnetClient, base_env, door_sys, tcp_pair

MENU_END = b"uit To Harbour Lights"
SORRY = b"Sorry, this door cannot run right now. Please tell the SysOp."
TRANSFER_MENU_END = b"uit To Main Menu"


class StdioHost(TelnetClient):
    """A stand-in for a host that starts the door with the caller on a
    pseudo-terminal of its own (standard input and output) and its standard
    error on a pipe of its own, and sends the caller what comes from both,
    byte for byte: no 255 is doubled on the way. From the caller it takes
    telnet commands out (IAC IAC becomes one 255) and answers none, and
    passes the data to the door. `stderr_seen` is what came from the door's
    standard error."""

    def __init__(self, caller_sock, argv, cwd, env, hard_timeout=60):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.master = master
        self.stderr_seen = bytearray()
        super().__init__(caller_sock, offers=())
        self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                     start_new_session=True)
        os.close(slave)
        self._door_reader = harness.Reader(master, self._sendall, self._end)
        self._err_reader = harness.Reader(self.proc.stderr.fileno(), self._error_to_caller, lambda: None)

    def _negotiate(self, verb, opt):
        self.received.append((verb, opt))

    def _data(self, data):
        try:
            os.write(self.master, data)
        except OSError:
            pass

    def _error_to_caller(self, data):
        self.stderr_seen += data
        self._sendall(data)

    def _end(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def wait_exit(self, timeout=20):
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("the door did not exit within %ss" % timeout)
        self._err_reader.join(5)
        return rc

    def screen(self, dump_path, timeout=10):
        """The SysOp's screen now, by SIGUSR1 and the dump it writes."""
        if os.path.exists(dump_path):
            os.unlink(dump_path)
        self.proc.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + timeout
        while not os.path.exists(dump_path):
            if time.monotonic() > deadline:
                raise AssertionError("no screen dump")
            time.sleep(0.05)
        return harness.parse_dump(dump_path)

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except OSError:
                pass
            self.proc.wait()

    def close(self):
        self.kill()
        self._door_reader.join(5)
        self._door_reader.close()
        self._err_reader.close()
        self.proc.stderr.close()
        os.close(self.master)
        super().close()


class StdioHostTest(unittest.TestCase):
    def folder(self, **kw):
        kw.setdefault("drop", door_sys())
        kw.setdefault("drop_name", "DOOR.SYS")
        return harness.for_test(self, harness.StartFolder(**kw))

    def call(self, folder, args=None, env=None, client=PlainClient):
        """The door under the stand-in host, the caller connected to the
        host. Returns (host, caller)."""
        caller_sock, host_sock = tcp_pair()
        full_env = base_env(folder.dump_path, line="stdio")
        full_env.update(env or {})
        argv = [harness.program("twk")] + (args if args is not None else [folder.drop_path])
        host = StdioHost(host_sock, argv, folder.path, full_env)
        self.addCleanup(host.close)
        caller = client(caller_sock)
        self.addCleanup(caller.close)
        return host, caller

    def assertNothingOfTheSysops(self, host, caller):
        self.assertEqual(bytes(host.stderr_seen), b"", "the door wrote on its standard error")
        for word in (b"twk:", b"sz:", b"dsz:", b"TWK.CFG"):
            self.assertNotIn(word, caller.payload.data())

    # -- 1 and 2: the SysOp's reports --------------------------------------

    def test_the_sysops_reports_never_reach_the_caller(self):
        cases = [
            ("no TWK.CFG", lambda f: os.unlink(os.path.join(f.path, "TWK.CFG")), None, 1, "1",
             "]: cannot open %s/TWK.CFG: No such file or directory\n"),
            ("no drop file", None, ["/nowhere/DOOR.SYS"], 0, "?",
             "]: ERROR: /nowhere/DOOR.SYS not found or BBS type not recognized.\n"),
            ("a drop file that ends early", lambda f: f.write("DOOR.SYS", door_sys(lines=12)), None, 1, "?",
             "ends at line 12"),
        ]
        for name, spoil, args, code, node, told in cases:
            with self.subTest(name):
                folder = self.folder()
                if spoil:
                    spoil(folder)
                host, caller = self.call(folder, args=args)
                if code == 1 and name == "no TWK.CFG":
                    caller.expect(harness.TITLE)
                    caller.send(b"\r")
                    caller.expect(SORRY)
                self.assertEqual(host.wait_exit(), code)
                self.assertNothingOfTheSysops(host, caller)
                told = told % os.path.realpath(folder.path) if "%s" in told else told
                # The report is one line of the door's own log, in the start
                # folder (no TWK.CFG was read), with the time and the node
                # (DOOR.SYS line 4, once the file has been read).
                # Notes (the terminal profile, once the line is open) may
                # stand beside it, each a whole line of its own.
                log = folder.read(harness.SYSOP_LOG).decode("latin-1")
                self.assertTrue(log.endswith("\n"), log)
                for line in log.splitlines():
                    self.assertRegex(line, r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node %s twk\[%d\]: "
                                     % (re.escape(node), host.proc.pid))
                self.assertEqual(len([line for line in log.splitlines() if told.strip("\n") in line]), 1, log)
                self.assertEqual(len([line for line in log.splitlines() if "terminal profile" not in line]), 1, log)

    def test_a_download_tells_the_sysop_one_line_and_nothing_to_the_caller(self):
        # lrzsz's sz ends many a good transfer with "sz: skipped: FILE" on
        # its standard error and exit status 0 (sz --escape into rz does it,
        # no door or host in between, though not every time): the real sz,
        # then that line, so that every run of the test has it.
        bindir = tempfile.mkdtemp(prefix="twk-sz-")
        self.addCleanup(shutil.rmtree, bindir, True)
        with open(os.path.join(bindir, "sz"), "w") as f:
            f.write('#!/bin/sh\n%s "$@"\nrc=$?\nfor last; do :; done\necho "sz: skipped: $last" >&2\nexit $rc\n'
                    % shutil.which("sz"))
        os.chmod(os.path.join(bindir, "sz"), 0o755)
        folder = self.folder()
        host, caller = self.call(folder, env={"PATH": bindir + os.pathsep + os.environ["PATH"]})
        harness.to_menu(caller, MENU_END)
        harness.search(caller, "1", "_ON")
        caller.expect(b"Entries Found. [Enter] = Quit. ", timeout=20)
        caller.send(b"\r")
        caller.expect(MENU_END)
        caller.send(b"d")
        caller.expect(TRANSFER_MENU_END)
        caller.send(b"z")
        dest = tempfile.mkdtemp(prefix="twk-rz-")
        self.addCleanup(shutil.rmtree, dest, True)
        rc, err = caller.receive(["rz", "--binary", "--overwrite"], dest)
        self.assertEqual(rc, 0, err)
        with open(os.path.join(dest, "NODES.LST"), "rb") as f:
            self.assertEqual(f.read(), folder.read("home/NODES.LST"))
        caller.expect(MENU_END, timeout=15)
        self.assertNotIn(b"The Transfer Failed", caller.payload.data())
        caller.send(b"q")
        self.assertEqual(host.wait_exit(), 0)
        self.assertNothingOfTheSysops(host, caller)
        log = folder.read("home/" + harness.SYSOP_LOG).decode("latin-1")
        self.assertNotIn("skipped", log)
        self.assertEqual(log.count("\n"), 1, log)
        self.assertRegex(log, r"node 1 twk\[\d+\]: Z-modem download of %s/NODES.LST to Mary Mcdonald done\n$"
                         % os.path.realpath(folder.home))


    # -- 4: node-list bytes are no telnet commands ------------------------

    def test_byte_255_of_the_list_reaches_the_caller_as_a_blank(self):
        # FF FB 01 in an entry: passed on undoubled, IAC WILL ECHO in the
        # caller's client. Shown as data it is a blank, a B and a full stop.
        odd = b",4,Odd\xff\xfb\x01Board,Far\xffTown,Op_\xff,1-555-555-0105,9600,CM"
        folder = self.folder(nodelist=harness.DEFAULT_NODELIST.encode() + odd + b"\r\n")
        folder.write("home/TWK.DAT", b" 7\r\n")
        for choice in ("1", "2", "3"):
            with self.subTest(choice=choice):
                host, caller = self.call(folder, client=TelnetClient)
                harness.to_menu(caller, MENU_END)
                harness.search(caller, choice, "Odd")
                caller.expect(b" End Of Search. 1 Entries Found. [Enter] = Quit. ", timeout=20)
                caller.send(b"\r")
                caller.expect(MENU_END)
                caller.send(b"v")
                caller.expect(b"Press [Enter] To Continue.")
                raw = bytes(caller.raw)
                self.assertNotIn(b"\xff", raw)
                self.assertEqual(caller.received, [], "the door's output held telnet commands")
                self.assertIn(b"Odd \xfb.Board", caller.payload.data())
                # The SysOp's screen shows what the caller's does.
                rows = "\n".join(host.screen(folder.dump_path).rows)
                self.assertIn("Odd \u221a.Board", rows)
                self.assertNotIn("\u00a0", rows)
                # The result file keeps the list's bytes.
                self.assertIn(b"Odd\xff\xfb\x01Board", folder.read("home/NODES.LST"))
                caller.send(b"\r")
                caller.expect(MENU_END)
                caller.send(b"k")
                caller.expect(MENU_END)
                caller.send(b"q")
                self.assertEqual(host.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
