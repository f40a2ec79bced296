"""End-to-end tests of the node-list application: the real door with the
caller on a pseudo-terminal, searching, viewing, killing, downloading with
lrzsz on the caller's side, and quitting.
"""

import os
import re
import shutil
import tempfile
import time
import unittest

import harness

CRLF = b"\r\n"
MENU_END = harness.MENU_END
SEARCH_LOG = re.compile(rb"^(.*) Searched( -?\d+) Entries\.( *)(\d\d:\d\d:\d\d)  (\d\d-\d\d-\d{4})\r\n$")

# Lines in all three result formats for the default node list's two nodes
# in Otherton_ON.
SECOND = b",2,Second_Board,Otherton_ON,Ben_Ray,1-555-555-0103,9600,CM,V32"
THIRD = b",3,Third_Place,Otherton_ON,Cy_Dunn,1-555-555-0104,14400,CM,V32B"


EXPECTED = {choice: harness.result_entry(SECOND, choice) + harness.result_entry(THIRD, choice)
            for choice in (b"1", b"2", b"3")}


def numbered_list(n):
    return "".join(",%d,Sys_%d,Town,Op,1-555,9600,CM\r\n" % (i, i) for i in range(1, n + 1))


class AppTest(unittest.TestCase):
    def folder(self, **kw):
        return harness.for_test(self, harness.StartFolder(**kw))

    def door(self, folder, env=None):
        d = harness.for_test(self, harness.Door(folder, env=env))
        harness.to_menu(d)
        return d

    def search(self, door, choice, text, found):
        harness.search(door, choice, text, found)

    def back_to_menu(self, door):
        door.send(b"\r")
        door.expect(MENU_END)

    def quit(self, door):
        self.assertEqual(harness.quit_door(door), 0)

    # -- search ------------------------------------------------------------

    def test_search_in_each_format_writes_the_result_file_and_logs(self):
        for choice, expected in sorted(EXPECTED.items()):
            with self.subTest(format=choice):
                folder = self.folder()
                door = self.door(folder)
                # The counter was built at start-up: six lines.
                self.assertEqual(folder.read("home/TWK.DAT"), b" 6\r\n")
                self.search(door, choice, b"otherton", 2)
                self.assertEqual(folder.read("home/NODES.LST"), expected)
                log = folder.read("home/TWK.LOG").split(CRLF)
                self.assertTrue(log[0].startswith(b"[UPDATE.EXE] TWK.DAT File Updated."))
                m = SEARCH_LOG.match(log[1] + CRLF)
                self.assertIsNotNone(m, log)
                self.assertEqual(m.group(1), b"John Caller")
                self.assertEqual(m.group(2), b" 2")
                # The time starts in column 50.
                self.assertEqual(len(m.group(1) + b" Searched" + m.group(2) + b" Entries." + m.group(3)), 49)
                self.back_to_menu(door)
                self.quit(door)

    def test_large_result_file_holds_every_entry_in_order(self):
        # 300 thousand matching lines: more than a block of entries gathers
        # between two progress cells, so the result file is written while
        # the scan goes on. Every entry must be there, whole and in order,
        # the same bytes as for a small result.
        n = 300000
        lines = [b",%d,Board_%d,Town_%d_ON,Op_%d,1-555-555-%04d,9600,CM,V32B" % (i, i, i % 97, i, i % 10000)
                 for i in range(1, n + 1)]
        folder = self.folder(nodelist=b"".join(l + CRLF for l in lines))
        folder.write("home/TWK.DAT", " %d\r\n" % n)
        door = self.door(folder)
        self.search(door, b"2", b"_on", n)
        want = b"".join(harness.result_entry(line, b"2") for line in lines)
        got = folder.read("home/NODES.LST")
        self.assertEqual(len(got), len(want))
        self.assertTrue(got == want, "the result file differs from the entries")
        self.back_to_menu(door)
        self.quit(door)

    def test_progress_bar_cells_follow_the_counted_lines(self):
        for lines in (1000, 120):
            with self.subTest(lines=lines):
                folder = self.folder(nodelist=numbered_list(lines))
                folder.write("home/TWK.DAT", " %d\r\n" % lines)
                door = self.door(folder)
                self.search(door, b"1", b"nothing like it", 0)
                screen = door.screen()
                self.assertEqual(screen.row(10)[11:61], "\u2588" * 50)
                self.assertEqual(screen.row(10)[62:67], " 100%")
                self.assertEqual(screen.attr(10, 12), 0x0F)
                self.assertEqual(screen.row(9)[9], "\u250c")  # the single-line box
                self.assertEqual(folder.read("home/NODES.LST"), b"")
                self.back_to_menu(door)
                self.quit(door)

    def test_missing_node_list_and_counter_are_told_and_nothing_is_written(self):
        folder = self.folder(nodelist=None)
        folder.write("home/TWK.DAT", " 6\r\n")
        console = harness.ConsolePty()
        self.addCleanup(console.close)
        door = self.door(folder, env=console.env())
        door.send(b"s")
        door.expect(b" No Nodelist Found. ")
        door.expect(MENU_END)
        folder.write("nodes/NODELIST.123", harness.DEFAULT_NODELIST)
        os.unlink(os.path.join(folder.home, "TWK.DAT"))
        door.send(b"s")
        door.expect(b" Nodelist Counter File TWK.DAT Is Missing Or Damaged - Press U At The Menu. ")
        door.expect(MENU_END)
        self.assertFalse(folder.exists("home/NODES.LST"))
        self.assertFalse(folder.exists("home/TWK.LOG"))
        # The SysOp's hidden U counts again, and the search works.
        console.send(b"u")
        door.expect(b" Line Count = 6")
        door.expect(MENU_END)
        self.search(door, b"3", b"harbour", 1)
        self.back_to_menu(door)
        self.quit(door)

    def test_the_newest_list_across_the_new_year(self):
        # Each list names its day and has a line count of its own, so both the
        # count made at start-up and the search show which list was taken.
        for days, newest in (((358, 365, 2), 2), ((1, 8, 15), 15)):
            with self.subTest(days=days):
                folder = self.folder(nodelist=None)
                for i, day in enumerate(days):
                    folder.write("nodes/NODELIST.%03d" % day,
                                 ",%d,Day_%03d,Town,Op,1-555,9600,CM\r\n" % (day, day) + ";pad\r\n" * (i + 1))
                door = self.door(folder)
                self.assertEqual(folder.read("home/TWK.DAT"), b" %d\r\n" % (days.index(newest) + 2))
                self.search(door, b"3", b"day_", 1)
                self.assertEqual(folder.read("home/NODES.LST"),
                                 b",%d,Day_%03d,Town,Op,1-555,9600,CM\r\n" % (newest, newest))
                self.back_to_menu(door)
                self.quit(door)

    # -- view, kill --------------------------------------------------------

    def test_view_pages_and_waits_for_enter_then_kill_removes_the_list(self):
        folder = self.folder(nodelist=numbered_list(60))
        door = self.door(folder)
        self.search(door, b"3", b"sys_", 60)
        self.back_to_menu(door)
        door.send(b"v")
        door.expect(b"More Y/N ? ")
        door.send(b"y")
        door.expect(b"More Y/N ? ")
        door.send(b"y")
        door.expect(b",60,Sys_60,Town")
        door.expect(b"Press [Enter] To Continue.")
        # Only Enter ends the wait.
        door.send(b"q \x1b")
        time.sleep(0.5)
        self.assertNotIn(MENU_END, door.unread())
        door.send(b"\r")
        door.expect(MENU_END)
        door.send(b"k")
        door.expect(b"Killing List Please Wait...")
        door.expect(MENU_END)
        self.assertFalse(folder.exists("home/NODES.LST"))
        for key, message in ((b"v", b" There Is No Compiled List To View. "),
                             (b"k", b" There Is No Compiled List To Kill. "),
                             (b"d", b" There Is No List To Download. ")):
            door.send(key)
            door.expect(message)
            door.expect(MENU_END)
        self.quit(door)

    # -- downloads ---------------------------------------------------------

    def test_downloads_reach_the_caller_intact(self):
        # lrzsz on the caller's side: rz for Z-modem, rb for Y-modem, rx for
        # X-modem (which pads the last block with Ctrl-Z).
        cases = ((b"z", b"[Please Wait Activating Protocol]", ["rz", "--binary", "--overwrite"], "NODES.LST"),
                 (b"y", b"[Please Initiate Y-Modem Download]", ["rb", "--binary", "--overwrite"], "NODES.LST"),
                 (b"x", b"[Please Initiate X-Modem Download]", ["rx", "--binary", "got.lst"], "got.lst"))
        for key, message, argv, name in cases:
            with self.subTest(protocol=key):
                folder = self.folder(nodelist=numbered_list(300))
                door = self.door(folder)
                self.search(door, b"2", b"sys_", 300)
                self.back_to_menu(door)
                sent = folder.read("home/NODES.LST")
                door.send(b"d")
                door.expect(b"uit To Main Menu")
                screen = door.screen()
                self.assertEqual(screen.row(8)[29:47], "[X]-Modem Transfer")
                self.assertEqual(screen.row(11)[29:48], "[Q]uit To Main Menu")
                door.send(key)
                door.expect(b"Baud Rate = ")
                door.expect(message)
                dest = tempfile.mkdtemp(prefix="twk-rx-")
                self.addCleanup(shutil.rmtree, dest, True)
                self.assertEqual(door.hand_over(argv, dest), 0)
                with open(os.path.join(dest, name), "rb") as f:
                    got = f.read()
                if key == b"x":
                    self.assertEqual(got.rstrip(b"\x1a"), sent)
                else:
                    self.assertEqual(got, sent)
                door.expect(MENU_END, timeout=15)
                self.assertEqual([n for n in os.listdir(folder.home) if n.endswith(".BAT")], [])
                # lrzsz's error lines reach the SysOp's log; its running
                # meter of bytes sent does not.
                err = door.stderr()
                self.assertFalse("Bytes Sent" in err or "sectors/kbytes sent" in err, err[:300])
                self.quit(door)
                self.assertFalse(folder.exists("home/NODES.LST"))

    def test_leaving_with_x_creates_an_empty_list_that_can_be_sent(self):
        folder = self.folder()
        door = self.door(folder)
        door.send(b"s")
        door.expect(b"Enter Your Output Choice -=>> ")
        door.send(b"1\r")
        door.expect(b"Exit -=>> ")
        door.send(b"a\r")
        door.expect(b"Input Must Be At Least Two (2) Characters.")
        door.expect(b"Press [Enter] To Continue.")
        door.send(b"\r")
        door.expect(b"Enter Your Output Choice -=>> ")
        door.send(b"1\r")
        door.expect(b"Exit -=>> ")
        door.send(b"x\r")
        door.expect(MENU_END)
        self.assertEqual(folder.read("home/NODES.LST"), b"")
        door.send(b"d")
        door.expect(b"uit To Main Menu")
        door.send(b"q")
        door.expect(MENU_END)
        self.quit(door)
        self.assertFalse(folder.exists("home/NODES.LST"))


if __name__ == "__main__":
    unittest.main()
