"""The logo at start-up, the SysOp's status rows, hot keys and the shell, on
the real door."""

import os
import shlex
import shutil
import time
import unittest

from e2e_lines import door_sys
import harness
from harness import ConsolePty, Door, StartFolder, TmuxTerminal, dorinfo, program

# A logo with colour, cursor moves, a byte 255 and a Ctrl-Z followed by a
# trailer: it must reach an ANSI caller exactly as it is on disk, a plain
# caller with its escape sequences taken out (the blanks of a cursor
# forward kept) and nothing else changed.
LOGO = (b"\x1b[0;1;33m\xdb\xdb Tarnwick \xdb\xdb\x1b[0m\r\n"
        b"\x1b[5C\xb0\xb1\xb2 node lists \xb2\xb1\xb0\xff\r\n"
        b"\x1b[s\x1b[2;60H*\x1b[u\x1b[0m\r\n\x1aSAUCE-ish trailer")
PLAIN_LOGO = (b"\xdb\xdb Tarnwick \xdb\xdb\r\n"
              b"     \xb0\xb1\xb2 node lists \xb2\xb1\xb0\xff\r\n"
              b"*\r\n\x1aSAUCE-ish trailer")


class LogoTest(unittest.TestCase):
    def test_logo_bytes_reach_ansi_callers_unchanged_and_plain_callers_without_sequences(self):
        for graphics, clear, logo in (("1", b"\x1b[0m\x1b[2J\x1b[H\x1b[0;36m\x1b[2J\x1b[H", LOGO),
                                      ("0", b"\x0c\x0c", PLAIN_LOGO)):
            with self.subTest(graphics=graphics), StartFolder(drop=dorinfo(graphics=graphics)) as folder:
                folder.write("CXLOGO.ANS", LOGO)
                with Door(folder) as door:
                    door.expect(b"Press [Enter] To Continue.")
                    head = clear + b"Press [P]ause\r\n\r\n" + logo
                    self.assertEqual(door.output()[:len(head)], head)
                    door.hangup()
                    self.assertEqual(door.wait_exit(), 0)

    def test_missing_logo_is_reported_and_start_up_goes_on(self):
        with StartFolder(logo=None) as folder, Door(folder) as door:
            door.expect(b"\r\n\r\nData File Not Found.\r\n\r\n")
            harness.to_menu(door, b"Main Menu")
            door.hangup()
            self.assertEqual(door.wait_exit(), 0)


class StatusRowsTest(unittest.TestCase):
    def test_rows_24_and_25_on_the_sysop_screen(self):
        drop = dorinfo(first="ANN", last="O'NEIL-SMITH", baud="19200 BAUD,N,8,1", minutes="45")
        with StartFolder(drop=drop) as folder, Door(folder) as door:
            door.expect(b"Press [Enter] To Continue.")
            screen = door.screen()
            row24, row25 = screen.row(24), screen.row(25)
            self.assertEqual(row24[65:79], " (ANSI)  (DOS)")
            self.assertEqual(row25[0:18], " Ann O'Neil-Smith ")
            self.assertEqual(row25[51:67], "19200 BAUD,N,8,1")
            self.assertEqual(row25[71:78], " 45 MIN")
            for col in (1, 40, 80):
                self.assertEqual(screen.attr(24, col), 0x4F)
                self.assertEqual(screen.attr(25, col), 0x4F)
            # Nothing of the status rows goes to the caller.
            self.assertNotIn(b"(DOS)", door.output())
            self.assertNotIn(b" MIN ", door.output())
            door.hangup()
            self.assertEqual(door.wait_exit(), 0)

    def test_more_minutes_than_the_clock_holds_are_as_many_as_it_holds(self):
        # Some hosts write 40000 minutes for SysOps and unlimited callers.
        for minutes in ("40000", "99999999999"):
            with self.subTest(minutes=minutes), \
                    StartFolder(drop=door_sys(minutes=minutes), drop_name="DOOR.SYS") as folder, \
                    Door(folder) as door:
                harness.to_menu(door, b"Main Menu")
                self.assertEqual(door.screen().row(25)[71:80], " 32767 MI")
                self.assertNotIn(b"Time Limit", door.output())
                door.send(b"q")
                self.assertEqual(door.wait_exit(), 0)
                self.assertNotIn(b"Time Limit", door.output())



def wait_for_screen(door, check, timeout=10):
    """The SysOp's screen once check(screen) holds (polled through dumps)."""
    deadline = time.monotonic() + timeout
    while True:
        screen = door.screen()
        if check(screen) or time.monotonic() > deadline:
            return screen
        time.sleep(0.1)


def wait_for_file(path, timeout=10):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.05)
    return os.path.exists(path)


class SysopKeysDuringACallTest(unittest.TestCase):
    """The SysOp at a console of its own while a caller is on the line."""

    def time_field(self, door, shows):
        screen = wait_for_screen(door, lambda s: s.row(25)[71:78] == shows)
        self.assertEqual(screen.row(25)[71:78], shows)

    def test_hot_keys_act_at_the_waits_for_enter(self):
        with StartFolder() as folder, ConsolePty() as console, Door(folder, env=console.env()) as door:
            door.expect(b"Press [Enter] To Continue.")
            self.time_field(door, " 30 MIN")
            door.send(b"x ")  # the caller's keys other than Enter do nothing here
            console.send(b"\x1b=")  # Alt-=, twice
            console.send(b"\x1b=")
            self.time_field(door, " 32 MIN")
            door.send(b"\r")
            door.expect(b"Main Menu")
            door.send(b"s")
            door.expect(b"Output Choice")
            door.send(b"3\r")
            door.expect(b"Search String")
            door.send(b"harbour\r")
            door.expect(b"[Enter] = Quit.")
            console.send(b"\x1b=")
            console.send(b"\x1b=")
            self.time_field(door, " 34 MIN")
            console.send(b"\x1b-")  # Alt-minus
            self.time_field(door, " 33 MIN")
            door.send(b"\r")
            door.expect(b"Main Menu")
            console.send(b"\x1bx")  # Alt-X at the menu still ends the call
            self.assertEqual(door.wait_exit(), 0)

    def test_the_recount_is_the_sysops_key_and_its_count_is_drawn_now_and_then(self):
        lines = 3000
        nodelist = "".join(",%d,Node_%d,Town,Op,1-555-555-%04d,9600,CM\r\n" % (i, i, i) for i in range(lines))
        with StartFolder(nodelist=nodelist) as folder, ConsolePty() as console, \
                Door(folder, env=console.env()) as door:
            harness.to_menu(door, b"Main Menu")
            dat = os.path.join(folder.home, "TWK.DAT")
            folder.write("home/TWK.DAT", b" 7\r\n")
            before = os.stat(dat)
            log_before = folder.read("home/TWK.LOG")  # the count at start-up
            # The caller's U and u: the menu is drawn again, nothing counted.
            door.send(b"U")
            door.expect(b"Main Menu")
            door.send(b"u")
            door.expect(b"Main Menu")
            door.send(b"v")  # the door answers the next key
            door.expect(b"No Compiled List To View")
            door.expect(b"Main Menu")
            self.assertNotIn(b"Line Count", door.output())
            self.assertEqual(folder.read("home/TWK.DAT"), b" 7\r\n")
            self.assertEqual(os.stat(dat).st_mtime_ns, before.st_mtime_ns)
            self.assertEqual(folder.read("home/TWK.LOG"), log_before)
            # The SysOp's U counts, and draws the count a few times at most.
            start = time.monotonic()
            console.send(b"u")
            door.expect(b" Line Count = %d" % lines, timeout=30)
            seconds = time.monotonic() - start
            door.expect(b"Main Menu")
            self.assertEqual(folder.read("home/TWK.DAT"), b" %d\r\n" % lines)
            added = folder.read("home/TWK.LOG")[len(log_before):]
            self.assertTrue(added.startswith(b"[UPDATE.EXE] TWK.DAT File Updated."), added)
            draws = door.output().count(b" Line Count =")
            self.assertLessEqual(draws, 10 * seconds + 2, "%d draws in %.2f s" % (draws, seconds))
            door.send(b"q")
            self.assertEqual(door.wait_exit(), 0)

    def test_the_caller_is_told_of_the_shell_before_it_runs(self):
        with StartFolder() as folder, ConsolePty() as console:
            started = os.path.join(folder.path, "shell.started")
            go_on = os.path.join(folder.path, "shell.go")
            shell = os.path.join(folder.path, "shell.sh")
            # A shell that waits (30 s at most) until the test lets it end.
            folder.write("shell.sh", ("#!/bin/sh\n: > %s\ni=0\nwhile [ ! -e %s ] && [ $i -lt 300 ]; do "
                                      "sleep 0.1; i=$((i+1)); done\n" % (shlex.quote(started), shlex.quote(go_on))
                                      ).encode())
            os.chmod(shell, 0o755)
            with Door(folder, env=console.env(SHELL=shell)) as door:
                harness.to_menu(door, b"Main Menu")
                console.send(b"\x1bj")  # Alt-J
                self.assertTrue(wait_for_file(started), "the shell did not start")
                door.expect(b"\r\nThe SysOp Has Shelled To DOS...\r\n")
                self.assertNotIn(b"Returned From DOS", door.output())
                folder.write("shell.go", b"")
                door.expect(b"The SysOp Has Returned From DOS, Thanks For Waiting!", timeout=20)
                door.send(b"q")
                self.assertEqual(door.wait_exit(), 0)

def local_folder():
    """A start folder for local mode (no drop file)."""
    return StartFolder(drop=False)


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class ConsoleHotKeysTest(unittest.TestCase):
    def start(self, folder, **env):
        env.setdefault("TWK_SCREEN_DUMP", folder.dump_path)
        return TmuxTerminal([program()], env=env, cwd=folder.path)

    def test_shell_round_trip_restores_the_door_screen(self):
        with local_folder() as folder, self.start(folder, SHELL="/bin/sh", PS1="shell$ ") as term:
            term.wait_for("Press [Enter] To Continue.")
            term.send_keys("Enter")
            before = term.wait_for("Main Menu")
            term.send_keys("M-j")
            term.wait_for("Type EXIT To Return To Door")
            term.wait_for("shell$")
            term.send_keys("echo from-the-shell", "Enter")
            term.wait_for("from-the-shell")
            term.send_keys("exit", "Enter")
            after = term.wait_for("Thanks For Waiting!")
            # The status rows are whole again below whatever the shell left.
            self.assertIn("Sysop", after[24])
            self.assertIn("Local Mode", after[24])
            self.assertIn("MIN", after[24])
            self.assertEqual(after[23].rstrip(), before[23].rstrip())
            # The door still answers keys after the shell.
            term.send_keys("q")
            self.assertEqual(term.wait_exit(timeout=15), 0)

    def test_time_keys_and_exit_key(self):
        with local_folder() as folder, self.start(folder) as term:
            term.wait_for("Press [Enter] To Continue.")
            term.send_keys("Enter")
            term.wait_for("Main Menu")
            term.wait_for("30 MIN")
            term.send_keys("M-=")
            term.wait_for("31 MIN")
            term.send_keys("M--")
            term.send_keys("M--")
            term.wait_for("29 MIN")
            term.send_keys("M-x")
            self.assertEqual(term.wait_exit(timeout=15), 0)


if __name__ == "__main__":
    unittest.main()
