"""The door's POSIX platform layer, end to end: how the caller's line and the
console are opened, the raw terminal of a caller on a pty, sockets with and
without telnet, hang-ups, host signals, the screen dump and the ncurses
console in a real terminal (tmux)."""

import os
import re
import shutil
import signal
import termios
import time
import unittest

import harness
from harness import Door, StartFolder

IAC, WILL, DO = 255, 251, 253
TELNET_GREETING = bytes([IAC, WILL, 1, IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 0, IAC, DO, 0])
TITLE = b"Press [Enter] To Continue."
MENU = b"Tarnwick Main Menu"


class LineAndConsoleValues(unittest.TestCase):
    """Values the door cannot use end it with a clear report before anything
    is sent to the caller."""

    def check_refused(self, env, words):
        before = harness.fresh_pty_termios()
        with StartFolder() as folder, Door(folder, env=env, keep_slave=True) as door:
            code = door.wait_exit()
            self.assertNotEqual(code, 0)
            report = folder.reports()  # standard error, too, where the caller is not on it
            for word in words:
                self.assertIn(word, report)
            self.assertEqual(door.read_all(quiet=0.2), b"", "nothing may reach the caller")
            self.assertEqual(termios.tcgetattr(door.slave_fd), before, "the caller's terminal is left as it was")

    def test_unknown_line_value(self):
        self.check_refused({"TWK_LINE": "com1:9600"}, ["TWK_LINE", "com1:9600"])

    def test_device_that_cannot_be_opened(self):
        self.check_refused({"TWK_LINE": "/nonexistent/ttyS7"}, ["/nonexistent/ttyS7"])

    def test_descriptor_that_is_not_open(self):
        self.check_refused({"TWK_LINE": "fd:97"}, ["fd:97", "not open"])

    def test_unknown_console_value(self):
        self.check_refused({"TWK_CONSOLE": "screen0"}, ["TWK_CONSOLE", "screen0"])


class CallerOnAPty(unittest.TestCase):
    def test_raw_terminal_for_the_call_and_restored_after(self):
        before = harness.fresh_pty_termios()
        with StartFolder() as folder, Door(folder, keep_slave=True) as door:
            door.expect(TITLE)
            lflag = termios.tcgetattr(door.slave_fd)[3]
            self.assertFalse(lflag & (termios.ECHO | termios.ICANON | termios.ISIG))
            # Typed keys are not echoed by the terminal, ^C is only a key,
            # and Enter arrives as CR.
            door.send(b"x\x03")
            time.sleep(0.5)
            self.assertNotIn(b"x", door.output().split(TITLE, 1)[1])
            door.send(b"\r")
            door.expect(MENU)
            out = door.read_all()
            self.assertIn(b"\r\n", out)
            self.assertNotIn(b"\r\r\n", out, "no output translation on the line")
            door.send(b"q")
            self.assertEqual(door.wait_exit(), 0)
            self.assertEqual(termios.tcgetattr(door.slave_fd), before)

    def test_hangup_ends_the_call(self):
        with StartFolder() as folder, Door(folder) as door:
            harness.to_menu(door, MENU)
            door.hangup()
            self.assertEqual(door.wait_exit(timeout=10), 0)

    def test_host_hangup_signal_ends_the_call(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig), StartFolder() as folder, Door(folder) as door:
                harness.to_menu(door, MENU)
                door.signal(sig)
                self.assertEqual(door.wait_exit(timeout=10), 0)

    def test_screen_dump_on_request(self):
        with StartFolder() as folder, Door(folder) as door:
            door.expect(TITLE)
            screen = door.screen()
            self.assertIsNotNone(screen.find("Press [Enter] To Continue."))
            door.send(b"\r")
            door.expect(MENU)
            time.sleep(0.3)
            screen = door.screen()
            row, col = screen.find("Tarnwick Main Menu")
            self.assertIn("\u2554", screen.row(row - 1), "box corners drawn in code page 437 glyphs")
            self.assertEqual(len(screen.attrs), 25)
            door.send(b"q")
            self.assertEqual(door.wait_exit(), 0)


class CallerOnASocket(unittest.TestCase):
    def run_call(self, line, first_bytes=None, enter=b"\r"):
        with StartFolder() as folder, Door(folder, line=line) as door:
            door.expect(TITLE)
            if first_bytes is not None:
                self.assertTrue(door.output().startswith(first_bytes), door.output()[:40])
            door.send(enter)
            door.expect(MENU)
            door.hangup()
            self.assertEqual(door.wait_exit(timeout=10), 0)
            return door.output()

    def test_inherited_socket(self):
        out = self.run_call("socket")
        self.assertNotIn(bytes([IAC]), out)

    def test_telnet_socket_negotiates_and_takes_cr_nul(self):
        # A telnet client sends Enter as CR NUL and answers our offers.
        self.run_call("telnet", TELNET_GREETING,
                      enter=bytes([IAC, DO, 1, IAC, DO, 3, IAC, WILL, 3]) + b"\r\x00")

    def test_door_connects_to_a_waiting_host(self):
        self.run_call("tcp")
        self.run_call("telnet-tcp", TELNET_GREETING, enter=b"\r\n")


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
class ConsoleInATerminal(unittest.TestCase):
    """The SysOp's ncurses console, with the door in local mode in tmux."""

    def test_local_call_on_the_console(self):
        with StartFolder(drop=False) as folder:
            with harness.TmuxTerminal([harness.program("twk")], cwd=folder.path) as term:
                term.wait_for("Press [Enter] To Continue.")
                lines = term.wait_for("Local Mode")
                # The two status rows are the console's last two rows.
                self.assertGreaterEqual(len(lines), 25, "\n".join(lines))
                self.assertIn("(ANSI)", lines[23])
                self.assertIn("Local Mode", lines[24])
                term.send_keys("Enter")
                lines = term.wait_for("Tarnwick Main Menu")
                self.assertTrue(any("\u2554" in line for line in lines), "\n".join(lines))
                term.send_keys("M-x")  # the SysOp's exit key
                self.assertEqual(term.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
