"""End-to-end tests of a serial call: a socat pty pair stands in for the
modem line. The door opens one end (TWK_LINE naming it, a DOOR.SYS with
COM1, or an inherited descriptor in a DOOR32.SYS with comm type 1); the test
is the caller on the other end. Ptys have no DCD, so the caller's side going
away is seen as a hang-up (EIO).
"""

import os
import select
import shutil
import subprocess
import tempfile
import termios
import time
import unittest

import harness
from e2e_lines import DoorProc, base_env, door32_sys, door_sys, new_folder, twk_argv

PROMPT = b"Press [Enter] To Continue."
MENU_END = b"uit To Harbour Lights"
NOTICE = b"(C) 2026 Tarnwick Developers"


class ModemLine:
    """socat linking two ptys: `door_end` and `caller_end` are their paths."""

    def __init__(self):
        if shutil.which("socat") is None:
            raise unittest.SkipTest("socat is not installed")
        self.dir = tempfile.mkdtemp(prefix="twk-serial-")
        self.door_end = os.path.join(self.dir, "ttyDOOR")
        self.caller_end = os.path.join(self.dir, "ttyCALLER")
        self.proc = subprocess.Popen(["socat", "-d", "-d", "pty,raw,echo=0,link=" + self.door_end,
                                      "pty,raw,echo=0,link=" + self.caller_end],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     start_new_session=True)
        deadline = time.monotonic() + 10
        while not (os.path.exists(self.door_end) and os.path.exists(self.caller_end)):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.close()
                raise AssertionError("socat did not make its ptys")
            time.sleep(0.02)
        self.fd = os.open(self.caller_end, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.buf = b""
        self.pos = 0

    def send(self, data):
        os.write(self.fd, data)

    def expect(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            i = self.buf.find(text, self.pos)
            if i >= 0:
                self.pos = i + len(text)
                return
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("expected %r; got after the last match %r" % (text, self.buf[self.pos:][-400:]))
            r, _, _ = select.select([self.fd], [], [], min(left, 0.2))
            if r:
                try:
                    self.buf += os.read(self.fd, 65536)
                except BlockingIOError:
                    pass

    def drop(self):
        """The modem line goes away."""
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)

    def close(self):
        if getattr(self, "fd", None) is not None:
            os.close(self.fd)
            self.fd = None
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class SerialTest(unittest.TestCase):
    def setUp(self):
        self.line = ModemLine()
        self.addCleanup(self.line.close)

    def start(self, folder, line_env=None, pass_fds=()):
        door = DoorProc(twk_argv(folder), folder.path, base_env(folder.dump_path, line=line_env), pass_fds=pass_fds,
                        hard_timeout=40)
        self.addCleanup(door.close)
        return door

    def folder(self, drop):
        f = new_folder(drop=drop)
        self.addCleanup(f.cleanup)
        return f

    def test_call_on_the_modem_line_and_quit(self):
        folder = self.folder(door_sys(com="COM1:"))
        # The BBS left the line at 2400 baud with RTS/CTS off; the door keeps
        # the speed for the call and puts everything back at the end.
        keep = os.open(self.line.door_end, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, keep)
        attrs = termios.tcgetattr(keep)
        attrs[3] |= termios.ECHO | termios.ICANON
        attrs[4] = attrs[5] = termios.B2400
        termios.tcsetattr(keep, termios.TCSANOW, attrs)
        before = termios.tcgetattr(keep)
        door = self.start(folder, self.line.door_end)
        self.line.expect(PROMPT)
        during = termios.tcgetattr(keep)
        self.assertEqual(during[3] & (termios.ECHO | termios.ICANON | termios.ISIG), 0)
        self.assertEqual(during[4:6], [termios.B2400, termios.B2400])
        self.line.send(b"\r")
        self.line.expect(b" -=[ Tarnwick Main Menu ]=- ")
        self.line.expect(MENU_END)
        self.line.send(b"q")
        self.line.expect(NOTICE)
        self.assertEqual(door.wait_exit(), 0)
        self.assertEqual(termios.tcgetattr(keep), before)
        self.assertEqual(door.stderr(), "")

    def test_line_going_away_ends_the_door(self):
        for where in ("title", "main menu"):
            with self.subTest(where):
                folder = self.folder(door_sys(com="COM1:"))
                door = self.start(folder, self.line.door_end)
                self.line.expect(PROMPT)
                if where == "main menu":
                    self.line.send(b"\r")
                    self.line.expect(MENU_END)
                self.line.drop()
                self.assertEqual(door.wait_exit(timeout=10), 0)
                self.assertEqual(door.stderr(), "")
                self.line = ModemLine()  # a fresh line for the next case
                self.addCleanup(self.line.close)

    def test_door32_serial_handle_is_the_line(self):
        # DOOR32.SYS comm type 1: the BBS hands over the open serial line.
        fd = os.open(self.line.door_end, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        folder = new_folder(drop=door32_sys(1, fd), drop_name="DOOR32.SYS")
        self.addCleanup(folder.cleanup)
        door = self.start(folder, pass_fds=(fd,))
        harness.to_menu(self.line, MENU_END)
        self.line.drop()
        self.assertEqual(door.wait_exit(timeout=10), 0)

    def test_unopenable_device_is_reported(self):
        folder = self.folder(door_sys(com="COM1:"))
        missing = os.path.join(self.line.dir, "ttyNONE")
        door = self.start(folder, missing)
        self.assertEqual(door.wait_exit(), 1)
        self.assertIn("cannot open " + missing, door.stderr())


if __name__ == "__main__":
    unittest.main()
