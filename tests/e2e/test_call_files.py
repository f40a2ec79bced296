"""The files and logs a call leaves, through the real door: no control byte
reaches a log, every file is made as the SysOp's umask allows, trouble with
TWK.LOG or a full disk never ends a call nor leaves a torn log line or half
an entry, and the result file lives only as long as its call.
"""

import os
import re
import resource
import shutil
import signal
import stat
import unittest

import harness
from harness import Door, StartFolder, dorinfo
from test_reliability import (check_log_and_dat, matches, node_line, node_list, search,
                              to_menu, whole_entries)
from test_reliability_transfer import Console

MENU_END = harness.MENU_END
END_OF_SEARCH = re.compile(rb" End Of Search\.[ -]\d+ Entries Found\. \[Enter\] = Quit\. ")
NOT_SAVED = b" The Results Could Not Be Saved. Please Tell The SysOp. [Enter] = Quit. "
COUNTER = b"[UPDATE.EXE] TWK.DAT File Updated.               21:04:00  11-02-2024\r\n"
CONTROLS = set(range(32)) | {127}


def limited(size, umask=None):
    """A preexec that caps the size of every file the door writes (as a full
    disk would stop it) and sets the umask."""
    def preexec():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        if umask is not None:
            os.umask(umask)
    return preexec


class CallFiles(unittest.TestCase):
    def folder(self, **kw):
        return harness.for_test(self, StartFolder(**kw))

    def door(self, folder, **kw):
        d = harness.for_test(self, Door(folder, **kw))
        to_menu(d)
        return d

    def searched(self, door, needle="otherton", choice="1"):
        search(door, choice, needle)
        door.expect(END_OF_SEARCH, timeout=30)
        door.send(b"\r")
        door.expect(MENU_END)

    def quit(self, door):
        self.assertEqual(harness.quit_door(door), 0)

    def log(self, folder):
        return folder.read("home/TWK.LOG")

    # -- logs --------------------------------------------------------------

    def test_no_control_byte_reaches_a_log(self):
        # The caller chose the name at the BBS; the host passes the drop
        # file's path. Both end up in the door's logs.
        folder = self.folder(drop=dorinfo(first="EVIL\x1b]0;OWNED\x07\x1bC\x01", last="\x1b[31MX\x7f"))
        folder.write("home/TWK.DAT", " 6\r\n")
        door = self.door(folder)
        self.searched(door)
        self.quit(door)
        log = self.log(folder)
        self.assertTrue(log.endswith(b"\r\n"))
        self.assertEqual(CONTROLS & set(log[:-2]), set(), log)
        self.assertIn(b" Searched 2 Entries.", log)
        self.assertIn(b"]0;", log)  # the rest of the name stays

        door = Door(folder, args=["NO\x1b]0;X\x07SUCH\x1b[2J.SYS"])
        self.addCleanup(door.close)
        self.assertEqual(door.wait_exit(), 0)
        err = folder.reports().encode("latin-1")
        self.assertIn(b"ERROR: NO ]0;X SUCH [2J.SYS not found", err)
        self.assertEqual(CONTROLS & set(err.replace(b"\r\n", b"").replace(b"\n", b"")), set(), err)

    def test_an_unwritable_log_is_told_once_and_the_call_goes_on(self):
        # A folder in the log's place: no one can write it, root included.
        folder = self.folder()
        folder.write("home/TWK.DAT", " 6\r\n")
        os.mkdir(os.path.join(folder.home, "TWK.LOG"))
        door = self.door(folder)
        for _ in range(2):
            self.searched(door)
        self.assertTrue(folder.exists("home/NODES.LST"))
        self.quit(door)
        self.assertNotIn(b"Sorry", door.output())
        self.assertEqual(folder.reports().count("TWK.LOG"), 1, folder.reports())
        self.assertIn("the call goes on", folder.reports())

    def test_a_full_disk_never_leaves_a_torn_log_line(self):
        folder = self.folder()
        folder.write("home/TWK.DAT", " 6\r\n")
        # Room for 30 more bytes: the search's line (about 70) is cut short.
        whole = COUNTER * 14
        folder.write("home/TWK.LOG", whole)
        door = self.door(folder, env={"TWK_SCREEN_DUMP": None}, preexec=limited(len(whole) + 30))
        self.searched(door)
        self.searched(door)
        self.quit(door)
        self.assertNotIn(b"Sorry", door.output())
        self.assertEqual(self.log(folder), whole)
        self.assertEqual(folder.reports().count("TWK.LOG"), 1, folder.reports())
        # The next call's line stands on a line of its own.
        door = self.door(folder)
        self.searched(door)
        self.quit(door)
        log = self.log(folder)
        self.assertTrue(log.startswith(whole))
        self.assertEqual(check_log_and_dat(self, folder.home), {"search": 1, "counter": 14})

    def test_a_torn_line_left_in_the_log_is_cut_off_before_the_next(self):
        # A node that died mid-write (or an older door on a full disk) left
        # part of a line: the next line is not glued to it.
        folder = self.folder()
        folder.write("home/TWK.DAT", " 6\r\n")
        folder.write("home/TWK.LOG", COUNTER * 3 + b"First Caller Searched 7 Entr")
        door = self.door(folder)
        self.searched(door)
        self.quit(door)
        log = self.log(folder)
        self.assertTrue(log.startswith(COUNTER * 3 + b"John Caller Searched 2 Entries."), log)
        self.assertEqual(check_log_and_dat(self, folder.home), {"search": 1, "counter": 3})

    # -- results ---------------------------------------------------------

    def test_a_full_disk_while_results_are_written_keeps_whole_entries(self):
        lines = [node_line(i) for i in range(20000)]
        folder = self.folder(nodelist=node_list(lines))
        folder.write("home/TWK.DAT", " %d\r\n" % (len(lines) + 1))
        # More than one block of entries fits, not all of them.
        door = self.door(folder, env={"TWK_SCREEN_DUMP": None}, preexec=limited(400000), hard_timeout=60)
        search(door, "1", "_ON")
        door.expect(NOT_SAVED, timeout=30)
        door.send(b"\r")
        door.expect(MENU_END)
        want = [harness.result_entry(l, "1") for l in matches(lines, "_ON")]
        kept = whole_entries(folder.read("home/NODES.LST"), want)
        self.assertIsNotNone(kept, "the result file ends inside an entry")
        self.assertGreater(kept, 0)
        self.assertLess(kept, len(want))
        err = folder.reports()
        self.assertIn("cannot write", err)
        self.assertIn("NODES.LST", err)
        # The call goes on: the results kept can be viewed.
        door.send(b"v")
        door.expect(b"More Y/N ? ")
        door.send(b"n")
        harness.to_menu(door, MENU_END)
        self.quit(door)
        self.assertNotIn(b"Sorry", door.output())

    def test_files_are_made_as_the_umask_allows(self):
        for umask in (0o077, 0o002, 0o007):
            with self.subTest(umask=oct(umask)):
                folder = self.folder()  # no TWK.DAT: the start makes it
                door = self.door(folder, preexec=limited(resource.RLIM_INFINITY, umask))
                self.searched(door)
                door.screen()
                want = 0o666 & ~umask
                for name in ("home/TWK.DAT", "home/TWK.LOG", "home/NODES.LST", "screen.dump"):
                    mode = stat.S_IMODE(os.stat(os.path.join(folder.path, name)).st_mode)
                    self.assertEqual(oct(mode), oct(want), name)
                self.quit(door)

    # -- the result file belongs to one call -----------------------------

    def test_a_stale_result_file_is_removed_before_the_menu(self):
        folder = self.folder()
        folder.write("home/TWK.DAT", " 6\r\n")
        folder.write("home/NODES.LST", "an earlier caller's results\r\n")
        door = self.door(folder)
        self.assertFalse(folder.exists("home/NODES.LST"))
        door.send(b"v")
        door.expect(b" There Is No Compiled List To View. ")
        # Within the call it grows from search to search.
        door.expect(MENU_END)
        self.searched(door)
        first = folder.read("home/NODES.LST")
        self.searched(door)
        self.assertEqual(folder.read("home/NODES.LST"), first * 2)

    def test_every_end_of_the_call_removes_the_result_file(self):
        ends = {
            "line dropped": lambda door, console: door.hangup(),
            "SIGHUP": lambda door, console: door.signal(signal.SIGHUP),
            "SIGTERM": lambda door, console: door.signal(signal.SIGTERM),
            "SIGINT": lambda door, console: door.signal(signal.SIGINT),
            "Alt-X": lambda door, console: console.key("M-x"),
            "Alt-H": lambda door, console: console.key("M-h"),
            # One minute for the call, and the SysOp takes it away.
            "time limit": lambda door, console: console.key("M--"),
        }
        for name, end in ends.items():
            with self.subTest(end=name):
                needs_console = name.startswith("Alt") or name == "time limit"
                if needs_console and not shutil.which("tmux"):
                    continue
                folder = self.folder(drop=dorinfo(minutes="1" if name == "time limit" else "30"))
                folder.write("home/TWK.DAT", " 6\r\n")
                console = None
                env = {}
                if needs_console:
                    console = Console()
                    self.addCleanup(console.close)
                    env["TWK_CONSOLE"] = console.tty
                door = self.door(folder, env=env)
                self.searched(door)
                self.assertTrue(folder.exists("home/NODES.LST"))
                end(door, console)
                self.assertEqual(door.wait_exit(), 0)
                self.assertFalse(folder.exists("home/NODES.LST"), "the result file outlived the call")


if __name__ == "__main__":
    unittest.main()
