"""End-to-end tests of the door's start: the caller on a pseudo-terminal
(TWK_LINE=stdio) from a DOOR.SYS, the bytes up to the title, the wait for
Enter, the ends of a call at the title and the start-up's error exits.
"""

import fcntl
import os
import pty
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import time
import unittest

import harness
from e2e_lines import DoorProc, TelnetClient, base_env, door32_sys, door_sys, new_folder, tcp_pair, twk_argv

CLEAR = b"\x1b[0m\x1b[2J\x1b[H"
# The logo's notice begins with a form feed: an ANSI caller gets it as the
# local screen's clear (cyan, cursor home), a plain caller as it is.
LOGO_NOTICE = b"\x1b[0;36m\x1b[2J\x1b[HPress [P]ause\r\n\r\n"
PLAIN_LOGO_NOTICE = b"\x0cPress [P]ause\r\n\r\n"
VERSION = b" Tarnwick Version 1.20"
NOTICE = b"(C) 2026 Tarnwick Developers"
PROMPT = b"Press [Enter] To Continue."
MENU_END = b"uit To Harbour Lights"
SORRY = b"Sorry, this door cannot run right now. Please tell the SysOp."

# Code page 437 box corners and lines, colours, and a byte 255: sent unchanged.
ANSI_LOGO = (b"\x1b[0;1;33m\xc9\xcd\xcd\xbb\r\n\xba\x1b[44mTW\x1b[40m\xba \xff\xfe\r\n"
             b"\xc8\xcd\xcd\xbc\x1b[0m\r\n")
# The same without the closing reset: the title must be put back to grey.
BRIGHT_LOGO = b"\x1b[0;1;33mTarnwick\r\n"
PLAIN_LOGO = b"Tarnwick\r\n\xb0\xb1\xb2\r\n"


def ansi_centre(text):
    return b"\x1b[%dC" % ((80 - len(text)) // 2 - 1) + text


def plain_centre(text):
    return b"\r" + b" " * ((80 - len(text)) // 2) + text


def title(centre, colour=b""):
    return (colour + b"\r\n\r\n" + centre(VERSION) + b"\r\n" + centre(NOTICE) + b"\r\n\r\n" + centre(PROMPT))


def termios_of(fd):
    return termios.tcgetattr(fd)


IAC, WILL, DO = 255, 251, 253
SYNCHRONET = "Synchronet BBS for Linux Version 3.22a"


def pty_read(master):
    """The next bytes from a pty's master side; empty once the other side
    has closed (a read of 0 bytes, or EIO on Linux)."""
    try:
        return os.read(master, 4096)
    except OSError:
        return b""


class TelnetRelayHost(TelnetClient):
    """A stand-in for a host that speaks telnet with the caller itself and
    gives the door a plain socket of its own, as Synchronet does: it offers
    the caller echo, SGA and binary, takes the caller's telnet commands out
    (IAC IAC becomes one 255) before passing the data to the door, and doubles
    every 255 the door sends on its way to the caller. `door_end` is the
    descriptor the door inherits. The caller's side is decoded as the
    scripted client decodes it; the host answers no negotiation."""

    HOST_OFFERS = ((WILL, 1), (WILL, 3), (DO, 3), (WILL, 0), (DO, 0))

    def __init__(self, caller_sock):
        self.ours, self.door_end = socket.socketpair()
        super().__init__(caller_sock, offers=self.HOST_OFFERS)
        self._door_reader = harness.Reader(self.ours.fileno(), self._to_caller, self._end)

    def _negotiate(self, verb, opt):
        self.received.append((verb, opt))

    def _data(self, data):
        try:
            self.ours.sendall(data)
        except OSError:
            pass

    def _to_caller(self, data):
        self._sendall(data.replace(b"\xff", b"\xff\xff"))

    def _end(self):
        for s in (self.ours, self.sock):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self._end()
        super().close()
        self._door_reader.join(5)
        self._door_reader.close()
        for s in (self.ours, self.door_end):
            s.close()


class DoorStartTest(unittest.TestCase):
    def folder(self, **kw):
        return harness.for_test(self, new_folder(**kw))

    def door(self, folder, **kw):
        return harness.for_test(self, harness.Door(folder, hard_timeout=40, **kw))

    # -- what the caller receives -----------------------------------------

    def test_bytes_up_to_the_title_prompt(self):
        cases = [
            ("ansi logo", "GR", ANSI_LOGO, LOGO_NOTICE + ANSI_LOGO, CLEAR, title(ansi_centre)),
            ("logo left bright", "GR", BRIGHT_LOGO, LOGO_NOTICE + BRIGHT_LOGO, CLEAR,
             title(ansi_centre, b"\x1b[0m\x1b[37m")),
            ("plain caller", "NG", PLAIN_LOGO, PLAIN_LOGO_NOTICE + PLAIN_LOGO, b"\x0c", title(plain_centre)),
            ("no logo", "GR", None, b"\r\n\r\nData File Not Found.\r\n\r\n", CLEAR, title(ansi_centre)),
        ]
        demo_logo = os.path.join(os.environ.get("TWK_SOURCE_DIR", "../.."), "demo", "CXLOGO.ANS")
        if os.path.exists(demo_logo):
            with open(demo_logo, "rb") as f:
                logo = f.read()
            if logo.endswith(b"\x1b[0m\r\n"):
                cases.append(("demo logo", "GR", logo, LOGO_NOTICE + logo, CLEAR, title(ansi_centre)))
        for name, graphics, logo, shown, clear, expected_title in cases:
            with self.subTest(name):
                folder = self.folder(drop=door_sys(graphics=graphics), logo=logo)
                door = self.door(folder)
                door.expect(PROMPT, timeout=10)
                got = door.read_all(quiet=0.3)
                self.assertEqual(got, clear + shown + expected_title)
                door.kill()  # the ends of a call are tested below

    def test_only_enter_leaves_the_title_for_the_main_menu(self):
        folder = self.folder()
        door = self.door(folder)
        door.expect(PROMPT)
        before = door.read_all(quiet=0.2)
        screen_before = door.screen().rows
        # Letters, the menu's own keys, blanks, LF, ESC, BS, NUL, byte 255.
        door.send(b"xq Q\n\x1b\x08\x00\xffSD")
        time.sleep(0.5)
        self.assertEqual(door.read_all(quiet=0.3), before)
        self.assertEqual(door.screen().rows, screen_before)
        door.send(b"\r")
        door.expect(b" -=[ Tarnwick Main Menu ]=- ")
        door.expect(b"uit To Harbour Lights")
        screen = door.screen()
        self.assertIsNotNone(screen.find("-=[ Tarnwick Main Menu ]=-"), str(screen))
        self.assertIsNotNone(screen.find("[Q]uit To Harbour Lights"), str(screen))
        # The keys typed at the title were not kept for the menu: nothing was
        # searched (S) and the door did not quit (Q).
        self.assertNotIn(b"Choices", door.read_all(quiet=0.3))
        door.send(b"q")
        door.expect(NOTICE)
        self.assertEqual(door.wait_exit(), 0)
        # The SysOp's screen as the call ended is in the dump.
        final = harness.parse_dump(folder.dump_path)
        self.assertIsNotNone(final.find("Tarnwick Version 1.20"), str(final))
        self.assertIn("Returning To BBS...", final.row(25))

    def test_caller_on_a_pipe_pair(self):
        # A host that relays the caller through two pipes instead of a pty.
        folder = self.folder(logo=ANSI_LOGO)
        door = DoorProc([harness.program("twk"), folder.drop_path], folder.path, base_env(folder.dump_path, "stdio"),
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, hard_timeout=30)
        self.addCleanup(door.close)
        out = door.proc.stdout
        got = b""
        deadline = time.monotonic() + 10
        while not got.endswith(PROMPT) and time.monotonic() < deadline:
            got += os.read(out.fileno(), 4096)
        self.assertEqual(got, CLEAR + LOGO_NOTICE + ANSI_LOGO + title(ansi_centre))
        door.proc.stdin.write(b"\r")
        door.proc.stdin.flush()
        while b"uit To Harbour Lights" not in got and time.monotonic() < deadline:
            got += os.read(out.fileno(), 4096)
        self.assertIn(b"uit To Harbour Lights", got)
        door.proc.stdin.close()  # the host's relay ends
        self.assertEqual(door.wait_exit(timeout=10), 0)
        out.close()

    def test_stdio_wrapper_script_of_the_sysop_guide(self):
        # run-twk.sh NODE DROPFILE: cd to the node's start folder, then
        # TWK_LINE=stdio TWK_CONSOLE=none exec twk DROPFILE.
        folder = self.folder()
        node = os.path.join(folder.path, "node1")
        os.mkdir(node)
        for name in ("TWK.CFG", "CXLOGO.ANS"):
            os.rename(os.path.join(folder.path, name), os.path.join(node, name))
        script = folder.write("run-twk.sh", "#!/bin/sh\n"
                              "# run-twk.sh  NODE DROPFILE\n"
                              "cd %s/node$1 || exit 1\n"
                              "TWK_LINE=stdio TWK_CONSOLE=none exec %s \"$2\"\n" % (folder.path, harness.program("twk")))
        os.chmod(script, 0o755)
        drop = os.path.join(folder.path, "door.sys")  # the host's own name for it
        os.rename(folder.drop_path, drop)
        door = self.door(folder, args=["1", drop], program_name=script,
                         env={"TWK_LINE": None, "TWK_CONSOLE": None})
        harness.to_menu(door, b"uit To Harbour Lights")
        door.hangup()
        self.assertEqual(door.wait_exit(), 0)

    def test_no_time_left_ends_the_call_at_the_title(self):
        folder = self.folder(drop=door_sys(minutes="0"))
        door = self.door(folder)
        door.expect(PROMPT)
        door.expect(b"**** Time Limit Exceeded. Call Back Tomorrow ****\r\n\r\n")
        self.assertEqual(door.wait_exit(timeout=10), 0)
        self.assertIn("Returning To BBS...", harness.parse_dump(folder.dump_path).row(25))

    def test_drop_file_path_is_taken_as_given(self):
        folder = self.folder()
        spaced = os.path.join(folder.path, "node 1")
        os.mkdir(spaced)
        cases = [
            ("blank and lower case", os.path.join(spaced, "door.sys"), os.path.join(spaced, "door.sys")),
            ("relative", "DOOR.SYS", folder.drop_path),
        ]
        for name, arg, where in cases:
            with self.subTest(name):
                with open(where, "wb") as f:
                    f.write(door_sys())
                door = self.door(folder, args=[arg])
                door.expect(PROMPT)
                door.kill()

    def test_a_line_the_sysop_names_wins_over_a_port_0_drop_file(self):
        # A DOOR.SYS of port 0 (or of a port that reads as none) is a local
        # log-on, unless TWK_LINE names the caller's line: then the call is on
        # that line, downloads included.
        for com in ("COM0:", "LOCAL"):
            with self.subTest(com=com):
                folder = self.folder(drop=door_sys(com=com))
                door = self.door(folder)
                harness.to_menu(door, MENU_END)
                harness.search(door, b"1", b"harbour", 1)
                door.send(b"\r")
                door.expect(MENU_END)
                door.send(b"d")
                door.expect(b"uit To Main Menu")
                door.send(b"z")
                door.expect(b"[Please Wait Activating Protocol]")
                dest = tempfile.mkdtemp(prefix="twk-rz-")
                self.addCleanup(shutil.rmtree, dest, True)
                self.assertEqual(door.hand_over(["rz", "--binary", "--overwrite"], dest), 0)
                with open(os.path.join(dest, "NODES.LST"), "rb") as f:
                    self.assertEqual(f.read(), folder.read("home/NODES.LST"))
                door.expect(MENU_END, timeout=15)
                self.assertEqual(harness.quit_door(door), 0)
                self.assertEqual(door.stderr(), "")

    # -- ends of the call at the title ------------------------------------

    def test_caller_hangup_at_the_title_ends_with_exit_0(self):
        folder = self.folder()
        door = self.door(folder)
        door.expect(PROMPT)
        door.hangup()
        self.assertEqual(door.wait_exit(timeout=10), 0)
        self.assertEqual(door.stderr(), "")

    def test_hangup_of_the_controlling_terminal_ends_with_exit_0(self):
        # A host that starts the door on a pty of its own (forkpty): the pty
        # is the door's controlling terminal, so closing it also sends SIGHUP.
        folder = self.folder()
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

        def own_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        env = base_env(folder.dump_path, line="stdio", console=None)  # the default console must stay off
        door = DoorProc([harness.program("twk"), folder.drop_path], folder.path, env, stdin=slave, stdout=slave,
                        hard_timeout=30, preexec_fn=own_terminal)
        self.addCleanup(door.close)
        os.close(slave)
        got = b""
        deadline = time.monotonic() + 10
        while PROMPT not in got and time.monotonic() < deadline:
            try:
                got += os.read(master, 4096)
            except OSError:
                break
        self.assertTrue(got.endswith(PROMPT), got)
        self.assertTrue(got.startswith(CLEAR + LOGO_NOTICE), got)  # nothing from a console in between
        # ^C, ^\ and ^Z are keys on the raw line, not signals to the door.
        os.write(master, b"\x03\x1c\x1a")
        time.sleep(0.5)
        self.assertTrue(door.running())
        os.close(master)
        self.assertEqual(door.wait_exit(timeout=10), 0)

    def test_host_signals_at_the_title_end_with_exit_0_and_restore_the_line(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                folder = self.folder()
                door = self.door(folder, keep_slave=True)
                slave = door.slave_fd
                door.expect(PROMPT)
                door.send(b"x")
                time.sleep(0.2)
                door.signal(sig)
                self.assertEqual(door.wait_exit(timeout=10), 0)
                self.assertEqual(door.stderr(), "")
                # The pty is back in the state every new pty starts in.
                m, s = pty.openpty()
                fresh = termios_of(s)
                os.close(m)
                os.close(s)
                self.assertEqual(termios_of(slave), fresh)

    def test_the_line_settings_are_kept_and_restored(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        # A cooked line at 2400 baud, as a host might leave it (a pty keeps
        # its character size and parity at 8N whatever is asked).
        attrs = termios_of(slave)
        attrs[0] |= termios.ICRNL | termios.IXON
        attrs[1] |= termios.OPOST | termios.ONLCR
        attrs[2] |= termios.CLOCAL | termios.HUPCL
        attrs[3] |= termios.ECHO | termios.ICANON | termios.ISIG
        attrs[4] = attrs[5] = termios.B2400
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        before = termios_of(slave)
        flags_before = fcntl.fcntl(slave, fcntl.F_GETFL)

        folder = self.folder()
        env = base_env(folder.dump_path, line="stdio")
        door = DoorProc([harness.program("twk"), folder.drop_path], folder.path, env, stdin=slave, stdout=slave,
                        hard_timeout=30)
        self.addCleanup(door.close)
        got = b""
        deadline = time.monotonic() + 10
        while PROMPT not in got and time.monotonic() < deadline:
            got += os.read(master, 4096)
        self.assertIn(PROMPT, got)
        during = termios_of(slave)
        # Raw for the call: no echo, no line editing, no signals, no CR/LF
        # translation either way ...
        self.assertEqual(during[3] & (termios.ECHO | termios.ICANON | termios.ISIG | termios.IEXTEN), 0)
        self.assertEqual(during[0] & (termios.ICRNL | termios.IXON | termios.ISTRIP), 0)
        self.assertEqual(during[1] & termios.OPOST, 0)
        # ... with the speed and framing the host set.
        self.assertEqual(during[4:6], [termios.B2400, termios.B2400])
        self.assertEqual(during[2], before[2])  # no handshake on a pty: it has no modem lines
        self.assertTrue(fcntl.fcntl(slave, fcntl.F_GETFL) & os.O_NONBLOCK)
        # A CR typed on the raw line is one Enter (no ICRNL), so the menu comes.
        os.write(master, b"\r")
        got = b""
        deadline = time.monotonic() + 10
        while b"Main Menu" not in got and time.monotonic() < deadline:
            got += os.read(master, 4096)
        self.assertIn(b"Main Menu", got)
        door.signal(signal.SIGTERM)
        self.assertEqual(door.wait_exit(timeout=10), 0)
        self.assertEqual(termios_of(slave), before)
        self.assertEqual(fcntl.fcntl(slave, fcntl.F_GETFL), flags_before)

    # -- error exits before the kit starts --------------------------------

    def run_start_error(self, folder, arg):
        """Runs the door with the caller on a pty; returns (exit code,
        stderr, what the caller received, whether the pty settings changed).
        With the caller on standard input and output the door writes nothing
        on stderr (a host may show it to the caller): the reports are in
        folder.reports()."""
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        before = termios_of(slave)
        env = base_env(folder.dump_path, line="stdio")
        proc = subprocess.run([harness.program("twk"), arg], cwd=folder.path, env=env, stdin=slave, stdout=slave,
                              stderr=subprocess.PIPE, timeout=15)
        changed = termios_of(slave) != before
        os.close(slave)
        received = b""
        while chunk := pty_read(master):
            received += chunk
        return proc.returncode, proc.stderr, received, changed

    def test_missing_or_unknown_drop_file_takes_the_error_exit(self):
        folder = self.folder()
        folder.write("USER.TXT", door_sys())
        cases = [
            ("missing", os.path.join(folder.path, "missing", "DOOR.SYS")),
            ("lower case name of a missing file", os.path.join(folder.path, "door.sys")),
            ("unknown kind", os.path.join(folder.path, "USER.TXT")),
            ("a folder", folder.home + "/DOOR.SYS"),
        ]
        os.mkdir(os.path.join(folder.home, "DOOR.SYS"))
        for name, path in cases:
            with self.subTest(name):
                rc, err, received, changed = self.run_start_error(folder, path)
                self.assertEqual(rc, 0)
                self.assertEqual(err, b"")
                # The path as given: the upper-cased one may be another file.
                told = "ERROR: " + path + " not found or BBS type not recognized.\n"
                self.assertTrue(folder.reports().endswith(told), folder.reports())
                self.assertEqual(received, b"")
                self.assertFalse(changed)

    def test_drop_file_that_ends_early_exits_1_naming_it(self):
        folder = self.folder(drop=door_sys(lines=12))
        rc, err, received, changed = self.run_start_error(folder, folder.drop_path)
        self.assertEqual(rc, 1)
        self.assertEqual(err, b"")
        self.assertIn(folder.drop_path, folder.reports())
        self.assertIn("ends at line 12", folder.reports())
        self.assertEqual(received, b"")
        self.assertFalse(changed)

    # -- the SysOp's details stay off the caller's line -------------------

    def run_caller_on_pty(self, folder, stderr_on_line=False, prefix=()):
        """Runs the door (after the command `prefix`) with the caller on a
        pty, presses Enter at the title and Q at the main menu and reads to
        the end; standard error is the same pty or a pipe. Returns (exit
        code, what the caller received, standard error)."""
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        env = base_env(folder.dump_path, line="stdio")
        proc = subprocess.Popen(list(prefix) + [harness.program("twk"), folder.drop_path], cwd=folder.path, env=env,
                                stdin=slave, stdout=slave,
                                stderr=slave if stderr_on_line else subprocess.PIPE, start_new_session=True)
        os.close(slave)
        received = b""
        sent_enter = sent_quit = False
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            r, _, _ = select.select([master], [], [], 0.5)
            if not r:
                continue
            chunk = pty_read(master)
            if not chunk:
                break
            received += chunk
            if not sent_enter and PROMPT in received:
                os.write(master, b"\r")
                sent_enter = True
            if not sent_quit and MENU_END in received:
                os.write(master, b"q")
                sent_quit = True
        try:
            _, err = proc.communicate(timeout=15)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        return proc.returncode, received, err or b""

    def test_failure_details_never_reach_the_caller(self):
        for name, stderr_on_line in (("standard error is the caller's pty", True),
                                     ("standard error is a pipe", False)):
            with self.subTest(name):
                folder = self.folder()
                os.unlink(os.path.join(folder.path, "TWK.CFG"))
                rc, received, err = self.run_caller_on_pty(folder, stderr_on_line)
                self.assertEqual(rc, 1)
                self.assertIn(b"Sorry, this door cannot run right now. Please tell the SysOp.", received)
                self.assertNotIn(b"twk:", received)
                self.assertNotIn(b"TWK.CFG", received)
                # Nothing on stderr, which a host may show to the caller; the
                # door's own log has the full path tried, and the system's
                # reason.
                self.assertEqual(err, b"")
                self.assertIn("]: cannot open %s/TWK.CFG: No such file or directory\n"
                              % os.path.realpath(folder.path), folder.reports())

    # -- what a call writes, checked before the menu ---------------------

    def unprivileged(self, folder, home_mode):
        """The command prefix that runs the door as a user whom file modes
        bind (root is not bound by them), and the folder opened up for that
        user; the home folder gets home_mode."""
        os.chmod(folder.path, 0o777)
        os.chmod(folder.home, home_mode)
        self.addCleanup(os.chmod, folder.home, 0o755)
        if os.geteuid() != 0:
            return ()
        if shutil.which("setpriv") is None:
            self.skipTest("running as root without setpriv")
        return ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")

    def test_an_unwritable_home_folder_ends_the_start_before_the_menu(self):
        folder = self.folder()
        folder.write("home/TWK.DAT", b" 6\r\n")  # no count at the start: only the check can notice
        prefix = self.unprivileged(folder, 0o555)
        rc, received, err = self.run_caller_on_pty(folder, prefix=prefix)
        self.assertEqual(rc, 1)
        self.assertIn(SORRY, received)
        self.assertNotIn(MENU_END, received)
        self.assertIn("cannot write %s/TWK.DAT: Permission denied" % folder.home, folder.reports())

    def test_a_missing_result_folder_ends_the_start_before_the_menu(self):
        folder = self.folder(result_name="missing/NODES.LST")
        rc, received, err = self.run_caller_on_pty(folder)
        self.assertEqual(rc, 1)
        self.assertIn(SORRY, received)
        self.assertNotIn(MENU_END, received)
        self.assertIn("cannot write the result file's folder %s/missing: No such file or directory"
                      % folder.home, folder.reports())

    def test_an_unwritable_log_is_reported_and_the_call_goes_on(self):
        folder = self.folder()
        folder.write("home/TWK.DAT", b" 6\r\n")
        log = folder.write("home/TWK.LOG", b"")
        os.chmod(log, 0o444)
        prefix = self.unprivileged(folder, 0o777)
        rc, received, err = self.run_caller_on_pty(folder, prefix=prefix)
        self.assertEqual(rc, 0, err)
        self.assertIn(MENU_END, received)
        self.assertIn("cannot write %s: Permission denied; the call goes on" % log, folder.reports())

    def test_a_search_without_a_list_tells_the_sysop_why(self):
        # TWK.DAT is there, so the start counts nothing; the node-list folder
        # is a file when the caller searches.
        for name, spoil, why in (
                ("the folder is a file", lambda f: (shutil.rmtree(f.nodes), f.write("nodes", b"x")),
                 "cannot read the node-list directory %s: Not a directory"),
                ("the folder holds no list", lambda f: os.unlink(os.path.join(f.nodes, "NODELIST.123")),
                 "no node list (NODELIST.nnn) found in %s"),
                ("the folder holds only an archive of the list",
                 lambda f: (os.unlink(os.path.join(f.nodes, "NODELIST.123")),
                            f.write("nodes/NODELIST.Z58", b"PK\x05\x06" + b"\0" * 18)),
                 "no node list (NODELIST.nnn) found in %s")):
            with self.subTest(name):
                folder = self.folder()
                folder.write("home/TWK.DAT", b" 6\r\n")
                spoil(folder)
                door = self.door(folder)
                harness.to_menu(door, MENU_END)
                door.send(b"s")
                door.expect(b" No Nodelist Found. ")
                self.assertIn(why % folder.nodes, folder.reports())
                door.hangup()
                door.wait_exit()

    # -- a host that relays telnet itself ---------------------------------

    def relayed_call(self, env_line=None):
        """A telnet caller reaching the door through the stand-in host, with a
        DOOR32.SYS of comm type 2 naming the host's plain socket and Synchronet
        on line 4. Returns (caller, door, folder)."""
        client, accepted = tcp_pair()
        host = TelnetRelayHost(accepted)
        self.addCleanup(host.close)
        fd = host.door_end.fileno()
        folder = self.folder(drop=door32_sys(2, fd, bbs=SYNCHRONET), drop_name="DOOR32.SYS", logo=ANSI_LOGO)
        env = base_env(folder.dump_path, line=None if env_line is None else env_line % fd)
        door = DoorProc(twk_argv(folder), folder.path, env, pass_fds=(fd,), hard_timeout=40)
        self.addCleanup(door.close)
        caller = TelnetClient(client)
        self.addCleanup(caller.close)
        return caller, door, folder

    def test_synchronet_socket_is_taken_as_a_plain_socket(self):
        caller, door, _ = self.relayed_call()
        caller.expect(PROMPT)
        caller.payload.quiet(0.3)
        # No negotiation of the door's reaches the caller as stray bytes, and
        # the logo's byte 255 arrives once.
        self.assertEqual(caller.payload.data(), CLEAR + LOGO_NOTICE + ANSI_LOGO + title(ansi_centre))
        caller.send(b"\r")
        caller.expect(b"Main Menu")
        caller.send(b"q")
        self.assertEqual(door.wait_exit(), 0)
        self.assertIn("taken as a plain socket", door.stderr())

    def test_twk_line_still_decides_under_synchronet(self):
        caller, door, _ = self.relayed_call(env_line="telnet:fd:%d")
        caller.expect(PROMPT)
        # The door speaks telnet as told: through this host its offers reach
        # the caller as data.
        self.assertIn(bytes([IAC, WILL, 1]), caller.payload.data())
        self.assertIn(b"\xff\xff", caller.payload.data())
        self.assertNotIn("plain socket", door.stderr())


if __name__ == "__main__":
    unittest.main()
