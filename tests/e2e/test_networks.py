"""End-to-end tests of a door entry that serves several networks
(TWK_NETWORKS) and of What's New (TWK_NEWS), on three small lists of
different names and zones, two of them sharing zone 2."""

import os
import re
import subprocess
import unittest

import bbs_terminal
import harness

CRLF = b"\r\n"
MENU_END = harness.MENU_END
NETWORKS = "FidoNet=NODELIST,fsxNet=FSXNET/FSXDIFF,tqwNet=TQWNET"


def nodelist(title, lines, padding):
    """A list: its first line, `padding` comment lines (so that the bar has
    cells to fill), then the lines given."""
    body = [b";A " + title] + [b";S padding %d" % i for i in range(padding)] + lines
    return CRLF.join(body) + CRLF


FIDO = nodelist(b"FidoNet test list", [
    b"Zone,2,Europe,Europe,Zone_Two,2-555-555-0200,9600,CM",
    b"Host,250,North_Net,Leeds,Net_Host,44-555-0250,9600,CM",
    b",1,Harbour_Fido,Leeds,Ann_Lee,44-555-0251,9600,CM",
    b",2,Moor_Board,York,Ben_Ray,44-555-0252,9600,CM",
], 56)
FSX = nodelist(b"fsxNet test list", [
    b"Zone,21,fsxNet,Wellington,Zone_21,-Unpublished-,9600,CM",
    b"Host,1,fsx_Hub,Wellington,Hub_Op,-Unpublished-,9600,CM",
    b",100,Harbour_Fsx,Auckland,Cy_Dunn,-Unpublished-,9600,CM",
], 27)
TQW = nodelist(b"tqwNet test list", [
    b"Zone,2,tqwNet,Berlin,Tqw_Zone,-Unpublished-,9600,CM",
    b"Host,250,tqw_Net,Berlin,Tqw_Host,-Unpublished-,9600,CM",
    b",1,Tqw_Board,Hamburg,Di_Eve,-Unpublished-,9600,CM",
], 27)
LINES = {"NODELIST": FIDO.count(CRLF), "FSXNET": FSX.count(CRLF), "TQWNET": TQW.count(CRLF)}


def lines_of(data, *texts):
    return b"".join(l + CRLF for l in data.split(CRLF) if any(t in l for t in texts))


class NetworkDoor:
    """A start folder with the three lists and their counts."""

    def __init__(self, test, env=None, counts=True, start=True):
        self.folder = harness.for_test(test, harness.StartFolder(nodelist=FIDO, nodelist_name="NODELIST.004"))
        self.folder.write("nodes/FSXNET.004", FSX)
        self.folder.write("nodes/TQWNET.004", TQW)
        if counts:
            self.folder.write("home/TWK.DAT", b" %d\r\n" % LINES["NODELIST"])
            self.folder.write("home/TWK-FSXNET.DAT", b" %d\r\n" % LINES["FSXNET"])
            self.folder.write("home/TWK-TQWNET.DAT", b" %d\r\n" % LINES["TQWNET"])
        full = {"TWK_NETWORKS": NETWORKS}
        full.update(env or {})
        if start:
            self.door = harness.for_test(test, harness.Door(self.folder, env=full))


NETWORK_PROMPT = b"Enter Your Network Choice -=>> "


def search(door, network, choice, text, found):
    door.send(b"s")
    door.expect(NETWORK_PROMPT)
    door.send(network)
    door.expect(b"Enter Your Output Choice -=>> ")
    door.send(choice + b"\r")
    door.expect(b" Enter Your Search String [X] = Exit -=>> ")
    door.send(text + b"\r")
    door.expect(b" End Of Search. %d Entries Found. [Enter] = Quit. " % found, timeout=20)
    door.send(b"\r")
    door.expect(MENU_END)


class NetworkSearchTest(unittest.TestCase):
    def test_network_question_keys(self):
        d = NetworkDoor(self, env={"TWK_TERMINAL": "vt"})
        door = d.door
        harness.to_menu(door)
        door.send(b"s")
        door.expect(b"Choices = [1] To [3] One Network [A] All Networks [X] Exit")
        door.expect(NETWORK_PROMPT)
        door.read_all()
        screen = door.screen()
        self.assertEqual(screen.row(1), " " * 10 + "Choices = [1] To [3] One Network [A] All Networks [X] Exit" +
                         " " * 12)
        self.assertEqual(screen.attr(1, 1), 0x4F)  # white on red, as the output choice's line
        for row, text in ((4, "[1] FidoNet"), (5, "[2] fsxNet"), (6, "[3] tqwNet"), (7, "[A] All Networks"),
                          (9, " " * 17 + "Enter Your Network Choice -=>> ")):
            self.assertEqual(screen.row(row)[25 if row < 9 else 0:][:len(text)], text, str(screen))
        caller = harness.terminal_screen(door.output())
        for row in range(1, 24):
            self.assertEqual(caller.row(row), screen.row(row), "row %d" % row)
            self.assertEqual(caller.attrs[row - 1], screen.attrs[row - 1], "colours of row %d" % row)
        # A key that is no choice (4 is past the last network, Enter is no
        # key of the screen): a beep and the question again, no Enter needed.
        for key in (b"4", b"\r", b"z"):
            with self.subTest(key=key):
                door.send(key)
                door.expect(b"\x07")
                door.expect(NETWORK_PROMPT)
        door.send(b"x")
        door.expect(MENU_END)
        self.assertFalse(d.folder.exists("home/NODES.LST"))  # X: nothing was searched or written
        # One network chosen: the result file as a door of one network writes it.
        search(door, b"2", b"3", b"harbour", 1)
        self.assertEqual(d.folder.read("home/NODES.LST"), lines_of(FSX, b"Harbour_Fsx"))
        log = d.folder.read("home/TWK.LOG").split(CRLF)
        self.assertRegex(log[-2], rb"^John Caller Searched 1 Entries\. +\d\d:\d\d:\d\d  \d\d-\d\d-\d{4}$")

    def test_network_question_asked_again_of_a_plain_caller(self):
        # A plain terminal cannot go back up: after a wrong key the question
        # follows on below, whole (every network's line, then the prompt),
        # on the caller's screen as on the SysOp's.
        d = NetworkDoor(self, start=False)
        d.folder.write("DORINFO1.DEF", harness.dorinfo(graphics="0"))
        door = harness.for_test(self, harness.Door(d.folder, env={"TWK_NETWORKS": NETWORKS}))
        harness.to_menu(door)
        door.send(b"s")
        door.expect(NETWORK_PROMPT)
        for key in (b"4", b"z"):
            door.send(key)
            door.expect(b"\x07")
            door.expect(NETWORK_PROMPT)
        door.read_all()
        screen = door.screen()
        caller = bbs_terminal.caller_screen(door.output(), avatar=False)
        for row in range(1, 24):
            self.assertEqual(caller.row(row), screen.row(row), "row %d\ncaller:\n%s\nsysop:\n%s" % (row, caller, screen))
        rows = [screen.row(r).strip() for r in range(1, 24)]
        last = max(i for i, r in enumerate(rows) if r.startswith("Choices = [1] To [3]"))
        self.assertEqual([r for r in rows[last + 1:] if r],
                         ["[1] FidoNet", "[2] fsxNet", "[3] tqwNet", "[A] All Networks", "Enter Your Network Choice -=>>"],
                         str(screen))
        door.send(b"x")
        door.expect(MENU_END)

    def test_all_networks_one_bar_headings_and_log(self):
        d = NetworkDoor(self)
        door = d.door
        harness.to_menu(door)
        door.read_all()
        search(door, b"a", b"3", b"harbour", 2)
        # Entries of fsxNet and FidoNet, each after its heading; tqwNet found
        # nothing and has none.
        self.assertEqual(d.folder.read("home/NODES.LST"),
                         b"--- FidoNet (NODELIST.004) ---\r\n" + lines_of(FIDO, b"Harbour_Fido") +
                         b"--- fsxNet (FSXNET.004) ---\r\n" + lines_of(FSX, b"Harbour_Fsx"))
        # One bar over the three lists: every percentage once, in order.
        out = door.output()
        shown = [int(p) for p in re.findall(rb"(\d+)%", out)]
        self.assertEqual(shown, list(range(2, 101, 2)))
        log = d.folder.read("home/TWK.LOG").split(CRLF)
        self.assertRegex(log[-2], rb"^John Caller Searched 2 Entries\. +\d\d:\d\d:\d\d  \d\d-\d\d-\d{4}"
                                  rb"  Networks: FidoNet, fsxNet, tqwNet$")
        # Format 2 and a text found in one list only: its heading alone.
        search(door, b"A", b"1", b"tqw_board", 1)
        self.assertTrue(d.folder.read("home/NODES.LST").endswith(
            b"--- tqwNet (TQWNET.004) ---\r\n" + harness.result_entry(lines_of(TQW, b"Tqw_Board")[:-2], "1")))

    def test_all_networks_with_one_list_missing(self):
        d = NetworkDoor(self)
        os.remove(os.path.join(d.folder.nodes, "FSXNET.004"))
        harness.to_menu(d.door)
        search(d.door, b"a", b"3", b"harbour", 1)
        self.assertEqual(d.folder.read("home/NODES.LST"),
                         b"--- FidoNet (NODELIST.004) ---\r\n" + lines_of(FIDO, b"Harbour_Fido"))
        self.assertIn("fsxNet: no node list (FSXNET.nnn) found in", d.folder.reports())
        self.assertTrue(d.folder.read("home/TWK.LOG").endswith(b"  Networks: FidoNet, tqwNet\r\n"))
        # The one network chosen, and it has no list: the caller is told.
        d.door.send(b"s")
        d.door.expect(NETWORK_PROMPT)
        d.door.send(b"2")
        d.door.expect(b" No Nodelist Found. ")
        d.door.expect(MENU_END)

    def test_search_by_address_in_one_network_and_in_all(self):
        d = NetworkDoor(self, env={"TWK_ADDRESSES": "on"})
        door = d.door
        harness.to_menu(door)
        # Zone 2 is FidoNet's and tqwNet's: 2:250/1 is a node of each.
        search(door, b"3", b"4", b"2:250/1", 1)
        tqw = harness.address_entry(b"2:250/1", b"Tqw_Board", b"Hamburg", b"Di_Eve", b"-Unpublished-")
        self.assertEqual(d.folder.read("home/NODES.LST"), tqw)
        search(door, b"a", b"4", b"2:250/1", 2)
        fido = harness.address_entry(b"2:250/1", b"Harbour_Fido", b"Leeds", b"Ann_Lee", b"44-555-0251")
        self.assertEqual(d.folder.read("home/NODES.LST"),
                         tqw + b"--- FidoNet (NODELIST.004) ---\r\n" + fido +
                         b"--- tqwNet (TQWNET.004) ---\r\n" + tqw)
        search(door, b"1", b"4", b"21:1/100", 0)  # fsxNet's node is not FidoNet's

    def test_counts_of_every_network_at_the_first_call(self):
        d = NetworkDoor(self, counts=False)
        door = d.door
        harness.to_menu(door)
        self.assertEqual(d.folder.read("home/TWK.DAT"), b" %d\r\n" % LINES["NODELIST"])
        self.assertEqual(d.folder.read("home/TWK-FSXNET.DAT"), b" %d\r\n" % LINES["FSXNET"])
        self.assertEqual(d.folder.read("home/TWK-TQWNET.DAT"), b" %d\r\n" % LINES["TQWNET"])
        # A missing list is told to the SysOp by name; the others are counted.
        os.remove(os.path.join(d.folder.nodes, "FSXNET.004"))
        d.folder.write("nodes/TQWNET.005", TQW + b",2,New_Tqw,Kiel,Ed_Fox,-Unpublished-,9600,CM\r\n")
        d.folder.write("home/TWK-FSXNET.DAT", b" 7\r\n")
        os.remove(os.path.join(d.folder.home, "TWK.DAT"))
        # With TWK.DAT gone the next call counts again (U, the SysOp's recount,
        # is a key of the local keyboard, which these tests do not have).
        door.send(b"q")
        door.expect(b" Tarnwick Version 1.20")
        door.wait_exit()
        again = harness.for_test(self, harness.Door(d.folder, env={"TWK_NETWORKS": NETWORKS}))
        harness.to_menu(again)
        self.assertEqual(d.folder.read("home/TWK.DAT"), b" %d\r\n" % LINES["NODELIST"])
        self.assertEqual(d.folder.read("home/TWK-FSXNET.DAT"), b" 7\r\n")
        self.assertEqual(d.folder.read("home/TWK-TQWNET.DAT"), b" %d\r\n" % (LINES["TQWNET"] + 1))
        self.assertIn("fsxNet: no node list (FSXNET.nnn) found in", d.folder.reports())

    def test_refused_settings_end_the_start_with_the_reason(self):
        cases = (
            ("FidoNet=NODELIST,fsxNet=NODELIST", "names the list NODELIST twice"),
            ("FidoNet=nodelist,Other=NodeList", "names the list NODELIST twice"),
            ("Fido/Net=NODELIST", "the network's name must be"),
            ("FidoNet=NODE.LIST", "the list name must be a plain name"),
            ("FidoNet=NODELIST/NODE DIFF", "the diff name must be a plain name"),
            ("FidoNet", "is no Name=LIST"),
            ("FidoNet=NODELIST,", "is no Name=LIST"),
            (",".join("N%d=L%d" % (i, i) for i in range(10)), "more than 9 networks"),
            ("A=NODELIST,A=FSXNET", "names the network A twice"),
        )
        for value, reason in cases:
            with self.subTest(value=value):
                folder = harness.for_test(self, harness.StartFolder())
                door = harness.for_test(self, harness.Door(folder, env={"TWK_NETWORKS": value}))
                self.assertEqual(door.wait_exit(), 1)
                self.assertIn(reason, folder.reports())
                self.assertNotIn(b"Press [Enter]", door.output())
                check = subprocess.run([harness.program(), "--check", folder.drop_path], cwd=folder.path,
                                       env=dict(os.environ, TWK_NETWORKS=value), stdout=subprocess.PIPE, timeout=30)
                self.assertEqual(check.returncode, 1)
                self.assertRegex(check.stdout.decode("latin-1"), r"FIX  .*" + re.escape(reason))
        # Nine networks, with blanks in names and around the parts, are taken.
        nine = ",".join(" Net %d = L%d " % (i, i) for i in range(1, 10))
        folder = harness.for_test(self, harness.StartFolder(nodelist=FIDO, nodelist_name="L1.004"))
        door = harness.for_test(self, harness.Door(folder, env={"TWK_NETWORKS": nine}))
        harness.to_menu(door)
        door.send(b"s")
        door.expect(b"[1] To [9] One Network")
        door.expect(NETWORK_PROMPT)
        self.assertEqual(door.screen().row(12)[25:34], "[9] Net 9")

    def test_check_shows_each_network(self):
        d = NetworkDoor(self, start=False)
        d.folder.write("home/TWKHELP.TXT", b"Help\r\n")
        check = subprocess.run([harness.program(), "--check", d.folder.drop_path], cwd=d.folder.path,
                               env=dict(os.environ, TWK_NETWORKS=NETWORKS, TWK_NEWS="on"),
                               stdout=subprocess.PIPE, timeout=30)
        out = check.stdout.decode("latin-1")
        self.assertIn("ok    TWK_NETWORKS: 3 networks, asked for at every search", out)
        self.assertRegex(out, r"ok    network 2 fsxNet: node list .*FSXNET\.004: %d lines \(diffs FSXDIFF\.nnn or FSXDIFF\.Dnn\)"
                         % LINES["FSXNET"])
        self.assertIn("ok    network 3 tqwNet: TWK-TQWNET.DAT agrees: %d lines" % LINES["TQWNET"], out)
        self.assertIn("ok    TWK_NEWS=\"on\": the main menu offers What's New (W)", out)
        self.assertEqual(check.returncode, 0, out)
        d.folder.write("home/TWK-TQWNET.DAT", b" 3\r\n")
        check = subprocess.run([harness.program(), "--check", d.folder.drop_path], cwd=d.folder.path,
                               env=dict(os.environ, TWK_NETWORKS=NETWORKS, TWK_NEWS="yes"),
                               stdout=subprocess.PIPE, timeout=30)
        out = check.stdout.decode("latin-1")
        self.assertIn("FIX   network 3 tqwNet: TWK-TQWNET.DAT says 3 lines, the list has %d" % LINES["TQWNET"], out)
        self.assertIn("note  TWK_NEWS=\"yes\": only \"on\" offers What's New", out)
        self.assertEqual(check.returncode, 1)


# A changes file as twk-update --incoming writes it.
FIDO_CHANGES = (
    b";Changes NODELIST.011 NODELIST.004\r\n;Counted 1 1 1\r\n"
    b"A 2:250/3 ,3,New_Moor,Whitby,Flo_Gee,44-555-0253,9600,CM\r\n"
    b"R 2:250/2 ,2,Moor_Board,York,Ben_Ray,44-555-0252,9600,CM\r\n"
    b"C 2:250/1 ,1,Harbour_Fido,Hull,Ann_Lee,44-555-0251,9600,CM\r\n"
    b"O 2:250/1 ,1,Harbour_Fido,Leeds,Ann_Lee,44-555-0251,9600,CM\r\n")


class NewsTest(unittest.TestCase):
    def test_menu_line_and_what_is_new(self):
        d = NetworkDoor(self, env={"TWK_NEWS": "on", "TWK_TERMINAL": "vt"})
        d.folder.write("home/TWK-NODELIST.NEW", FIDO_CHANGES)
        door = d.door
        harness.to_menu(door)
        screen = door.screen()
        self.assertEqual(screen.row(13)[25:25 + len("[W]hat's New In The Nodelist")], "[W]hat's New In The Nodelist")
        self.assertEqual(screen.row(14)[25:25 + len("[Q]uit To Harbour Lights")], "[Q]uit To Harbour Lights")
        door.send(b"w")
        door.expect(b"Press [Enter] To Continue.")
        door.read_all()
        screen = door.screen()
        text = str(screen)
        for want in (" FidoNet: NODELIST.011 Against NODELIST.004",
                     "  Added 1", "   2:250/3         New_Moor                Whitby            Flo_Gee",
                     "  Removed 1", "   2:250/2         Moor_Board              York              Ben_Ray",
                     "  Changed 1", "   2:250/1         Harbour_Fido            Hull              Ann_Lee",
                     " fsxNet: Nothing Is New In The Nodelist Yet.",
                     " tqwNet: Nothing Is New In The Nodelist Yet."):
            self.assertIn(want, text)
        caller = harness.terminal_screen(door.output())
        for row in range(1, 24):
            self.assertEqual(caller.row(row), screen.row(row), "row %d" % row)
        door.send(b"\r")
        door.expect(MENU_END)

    def test_long_news_is_paged_with_more(self):
        lines = b"".join(b"A 2:250/%d ,%d,Board_%d,Leeds,Op_%d,44-555,9600,CM\r\n" % (n, n, n, n)
                         for n in range(10, 60))
        folder = harness.for_test(self, harness.StartFolder())
        folder.write("home/TWK-NODELIST.NEW", b";Changes NODELIST.011 NODELIST.004\r\n;Counted 50 0 0\r\n" + lines)
        door = harness.for_test(self, harness.Door(folder, env={"TWK_NEWS": "ON"}))
        harness.to_menu(door)
        door.send(b"W")
        door.expect(b"More Y/N ? ")
        self.assertIn(b"Board_10", door.output())
        self.assertNotIn(b"Board_59", door.output())
        door.send(b"y")
        door.expect(b"More Y/N ? ")
        door.send(b"y")
        door.expect(b"Board_59")
        door.expect(b"Press [Enter] To Continue.")
        door.send(b"\r")
        door.expect(MENU_END)

    def test_a_changes_file_the_door_cannot_read_is_told_to_the_sysop(self):
        # The caller hears that nothing is new; the SysOp, which file is
        # wrong and why. A missing file (the first week) is no trouble.
        def folder_in_its_place(path):
            os.mkdir(path)

        def pipe_in_its_place(path):
            os.mkfifo(path)

        def damaged(path):
            with open(path, "wb") as f:
                f.write(b"A 2:250/3 ,3,New_Moor,Whitby\r\n")

        cases = [("a folder", folder_in_its_place, "TWK-NODELIST.NEW"),
                 ("a pipe", pipe_in_its_place, "not an ordinary file"),
                 ("no changes file", damaged, "no changes file"),
                 ("missing", None, None)]
        for name, spoil, told in cases:
            with self.subTest(name):
                folder = harness.for_test(self, harness.StartFolder())
                path = os.path.join(folder.home, "TWK-NODELIST.NEW")
                if spoil:
                    spoil(path)
                door = harness.for_test(self, harness.Door(folder, env={"TWK_NEWS": "on"}))
                harness.to_menu(door)
                door.send(b"w")
                door.expect(b" Nothing Is New In The Nodelist Yet.")
                door.expect(b"Press [Enter] To Continue.")
                door.send(b"\r")
                door.expect(MENU_END)
                reports = folder.reports()
                if told:
                    self.assertIn(path, reports)
                    self.assertIn(told, reports)
                else:
                    self.assertNotIn("TWK-NODELIST.NEW", reports)
                door.send(b"q")
                self.assertEqual(door.wait_exit(), 0)

    def test_nothing_new_and_the_setting_off(self):
        folder = harness.for_test(self, harness.StartFolder())
        door = harness.for_test(self, harness.Door(folder, env={"TWK_NEWS": "on"}))
        harness.to_menu(door)
        door.send(b"w")
        door.expect(b" Nothing Is New In The Nodelist Yet.")
        door.expect(b"Press [Enter] To Continue.")
        door.send(b"\r")
        door.expect(MENU_END)
        for value in (None, "off"):
            with self.subTest(value=value):
                folder = harness.for_test(self, harness.StartFolder())
                folder.write("home/TWK-NODELIST.NEW", FIDO_CHANGES)
                door = harness.for_test(self, harness.Door(folder, env={"TWK_NEWS": value}))
                harness.to_menu(door)
                screen = door.screen()
                self.assertEqual(screen.row(13)[25:25 + len("[Q]uit To Harbour Lights")], "[Q]uit To Harbour Lights")
                self.assertNotIn("hat's New", str(screen))
                door.read_all()
                door.send(b"w")  # no key of this menu: drawn again
                door.expect(MENU_END)
                self.assertNotIn(b"New_Moor", door.output())


if __name__ == "__main__":
    unittest.main()


# ---------------------------------------------------------------------------
# twk-update with several networks, and the changes files of a week of diffs.

def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def crc_list(title, day, lines):
    """A list whose first line claims the CRC of the rest."""
    body = b"".join(l + CRLF for l in lines)
    return b";A %s for day %03d : %05d" % (title, day, crc16(body)) + CRLF + body


def node_diff(old, new):
    """The node diff that turns list old into list new."""
    import difflib
    a, b = old.split(CRLF)[:-1], new.split(CRLF)[:-1]
    out = [a[0]]
    for op, i1, i2, j1, j2 in difflib.SequenceMatcher(None, a, b, autojunk=False).get_opcodes():
        if op == "equal":
            out.append(b"C%d" % (i2 - i1))
            continue
        if i2 > i1:
            out.append(b"D%d" % (i2 - i1))
        if j2 > j1:
            out.append(b"A%d" % (j2 - j1))
            out.extend(b[j1:j2])
    return CRLF.join(out) + CRLF


FIDO_NODES = [
    b"Zone,2,Europe,Europe,Zone_Two,2-555-555-0200,9600,CM",
    b"Host,250,North_Net,Leeds,Net_Host,44-555-0250,9600,CM",
    b",1,Harbour_Fido,Leeds,Ann_Lee,44-555-0251,9600,CM",
    b",2,Moor_Board,York,Ben_Ray,44-555-0252,9600,CM",
]
FIDO_WEEK = [FIDO_NODES[0], FIDO_NODES[1],
             b",1,Harbour_Fido,Hull,Ann_Lee,44-555-0251,9600,CM",   # changed
             b",3,New_Moor,Whitby,Flo_Gee,44-555-0253,9600,CM"]     # added; /2 removed
FSX_NODES = [
    b"Zone,21,fsxNet,Wellington,Zone_21,-Unpublished-,9600,CM",
    b"Host,1,fsx_Hub,Wellington,Hub_Op,-Unpublished-,9600,CM",
    b",100,Harbour_Fsx,Auckland,Cy_Dunn,-Unpublished-,9600,CM",
]
FSX_WEEK = FSX_NODES + [b",101,Kiwi_Board,Napier,Gil_Hay,-Unpublished-,9600,CM"]
TQW_NODES = [
    b"Zone,2,tqwNet,Berlin,Tqw_Zone,-Unpublished-,9600,CM",
    b"Host,250,tqw_Net,Berlin,Tqw_Host,-Unpublished-,9600,CM",
    b",1,Tqw_Board,Hamburg,Di_Eve,-Unpublished-,9600,CM",
]


class UpdateTest(unittest.TestCase):
    def setUp(self):
        self.folder = harness.for_test(self, harness.StartFolder(nodelist=None))
        self.old = {"NODELIST": crc_list(b"FidoNet list", 4, FIDO_NODES),
                    "FSXNET": crc_list(b"fsxNet list", 4, FSX_NODES),
                    "TQWNET": crc_list(b"tqwNet list", 4, TQW_NODES)}
        for stem, data in self.old.items():
            self.folder.write("nodes/%s.004" % stem, data)
        self.new = {"NODELIST": crc_list(b"FidoNet list", 11, FIDO_WEEK),
                    "FSXNET": crc_list(b"fsxNet list", 11, FSX_WEEK)}
        # Each network's diff by its own name: FSXDIFF as TWK_NETWORKS gives
        # it, NODEDIFF by the rule for a list named ...LIST.
        self.folder.write("nodes/NODEDIFF.011", node_diff(self.old["NODELIST"], self.new["NODELIST"]))
        self.folder.write("nodes/FSXDIFF.011", node_diff(self.old["FSXNET"], self.new["FSXNET"]))

    def update(self, env=None, *args):
        e = dict(os.environ)
        for k in ("TWK_NODELIST_NAME", "TWK_NODEDIFF_NAME", "TWK_NETWORKS", "TWK_NEWS"):
            e.pop(k, None)
        e.update({"TWK_NETWORKS": NETWORKS} if env is None else env)
        return subprocess.run([harness.program("update"), *args], cwd=self.folder.path, stdin=subprocess.DEVNULL,
                              env=e, capture_output=True, timeout=60)

    def home(self, name):
        return self.folder.read("home/" + name)

    def test_a_week_of_diffs_counts_and_changes_of_every_network(self):
        r = self.update(None, "--incoming")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.folder.read("nodes/NODELIST.011"), self.new["NODELIST"])
        self.assertEqual(self.folder.read("nodes/FSXNET.011"), self.new["FSXNET"])
        self.assertEqual(self.home("TWK.DAT"), b" %d\r\n" % (len(FIDO_WEEK) + 1))
        self.assertEqual(self.home("TWK-FSXNET.DAT"), b" %d\r\n" % (len(FSX_WEEK) + 1))
        self.assertEqual(self.home("TWK-TQWNET.DAT"), b" %d\r\n" % (len(TQW_NODES) + 1))
        self.assertEqual(self.home("TWK.LOG").count(b"TWK.DAT File Updated."), 1)
        self.assertEqual(self.home("TWK-NODELIST.NEW"),
                         b";Changes NODELIST.011 NODELIST.004\r\n;Counted 1 1 1\r\n"
                         b"A 2:250/3 " + FIDO_WEEK[3] + b"\r\n"
                         b"R 2:250/2 " + FIDO_NODES[3] + b"\r\n"
                         b"C 2:250/1 " + FIDO_WEEK[2] + b"\r\n"
                         b"O 2:250/1 " + FIDO_NODES[2] + b"\r\n")
        self.assertEqual(self.home("TWK-FSXNET.NEW"),
                         b";Changes FSXNET.011 FSXNET.004\r\n;Counted 1 0 0\r\nA 21:1/101 " + FSX_WEEK[3] + b"\r\n")
        self.assertFalse(self.folder.exists("home/TWK-TQWNET.NEW"))  # no diff for tqwNet this week
        self.assertIn(b"Wrote TWK-NODELIST.NEW: 1 added, 1 removed, 1 changed.", r.stdout)
        for counted in (b"NODELIST.011", b"FSXNET.011", b"TQWNET.004"):
            self.assertRegex(r.stdout, rb"(?m)^ Counting .*" + re.escape(counted) + b"$")
        # The door shows them.
        door = harness.for_test(self, harness.Door(self.folder, env={"TWK_NETWORKS": NETWORKS, "TWK_NEWS": "on"}))
        harness.to_menu(door)
        door.send(b"w")
        door.expect(b"Press [Enter] To Continue.")
        text = str(door.screen())
        for want in (" FidoNet: NODELIST.011 Against NODELIST.004",
                     "   2:250/3         New_Moor                Whitby            Flo_Gee",
                     " fsxNet: FSXNET.011 Against FSXNET.004",
                     "   21:1/101        Kiwi_Board              Napier            Gil_Hay",
                     " tqwNet: Nothing Is New In The Nodelist Yet."):
            self.assertIn(want, text)
        # A later run with nothing new keeps the week's changes.
        r = self.update(None, "--incoming")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"Counted 1 1 1", self.home("TWK-NODELIST.NEW"))

    def test_the_one_network_names_beside_networks_are_told_as_unused(self):
        # With TWK_NETWORKS set, TWK_NODELIST_NAME and TWK_NODEDIFF_NAME are
        # not read: twk-update takes NODEDIFF.011 for FidoNet whatever they
        # say, and the check says they are not used (not that twk-update
        # takes, or stops at, what they name).
        self.folder.write("home/TWKHELP.TXT", b"Help\r\n")
        cases = [("TWK_NODEDIFF_NAME", "FIDODIFF"), ("TWK_NODEDIFF_NAME", "../x"), ("TWK_NODELIST_NAME", "FSXNET"),
                 ("TWK_NODELIST_NAME", "../x")]
        for name, value in cases:
            with self.subTest(name=name, value=value):
                env = {"TWK_NETWORKS": NETWORKS, name: value}
                check = subprocess.run([harness.program(), "--check", self.folder.drop_path], cwd=self.folder.path,
                                       env=dict(os.environ, TWK_LINE="stdio", TWK_CONSOLE="none", **env),
                                       stdout=subprocess.PIPE, timeout=30)
                out = check.stdout.decode("latin-1")
                self.assertIn('note  %s="%s": not used, as TWK_NETWORKS names each network\'s list and diffs'
                              % (name, value), out)
                self.assertNotIn("takes the diffs", out)
                self.assertNotIn("stops at it", out)
        r = self.update({"TWK_NETWORKS": NETWORKS, "TWK_NODEDIFF_NAME": "../x", "TWK_NODELIST_NAME": "../x"},
                        "--incoming")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.folder.read("nodes/NODELIST.011"), self.new["NODELIST"])

    def test_a_missing_list_is_named_and_the_others_are_counted(self):
        os.remove(os.path.join(self.folder.nodes, "FSXNET.004"))
        os.remove(os.path.join(self.folder.nodes, "FSXDIFF.011"))
        r = self.update(None)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"twk-update: fsxNet: no node list (FSXNET.nnn) found in", r.stderr)
        self.assertEqual(self.home("TWK.DAT"), b" %d\r\n" % (len(FIDO_NODES) + 1))
        self.assertEqual(self.home("TWK-TQWNET.DAT"), b" %d\r\n" % (len(TQW_NODES) + 1))
        self.assertFalse(self.folder.exists("home/TWK-FSXNET.DAT"))
        self.assertFalse(self.folder.exists("home/TWK-NODELIST.NEW"))  # no --incoming: nothing taken in
        # A refused TWK_NETWORKS counts nothing.
        r = self.update({"TWK_NETWORKS": "A=L,B=L"})
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"names the list L twice", r.stderr)

    def test_first_week_and_neither_setting(self):
        # No older list: nothing to compare with, no changes file.
        for stem in ("NODELIST", "FSXNET"):
            os.remove(os.path.join(self.folder.nodes, stem + ".004"))
        archive = os.path.join(self.folder.path, "z")
        import zipfile
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("FSXNET.011", self.new["FSXNET"])
        with open(archive, "rb") as f:
            self.folder.write("nodes/FSXNET.Z11", f.read())
        self.folder.write("nodes/NODELIST.011", self.new["NODELIST"])
        r = self.update(None, "--incoming")
        self.assertEqual(self.folder.read("nodes/FSXNET.011"), self.new["FSXNET"])
        self.assertEqual(sorted(n for n in os.listdir(self.folder.home) if n.endswith(".NEW")), [])
        self.assertEqual(self.home("TWK-FSXNET.DAT"), b" %d\r\n" % (len(FSX_WEEK) + 1))
        # One network and neither setting: no changes file, as before they
        # were known; TWK_NEWS=on alone gives one.
        for env, written in (({}, False), ({"TWK_NEWS": "on"}, True)):
            with self.subTest(env=env):
                self.setUp()
                r = self.update(env, "--incoming")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.folder.read("nodes/NODELIST.011"), self.new["NODELIST"])
                self.assertEqual(self.folder.exists("home/TWK-NODELIST.NEW"), written)
                self.assertEqual(b"Wrote" in r.stdout, written)

    def test_whole_list_rewritten_from_an_archive_is_bounded(self):
        old = [FIDO_NODES[0], FIDO_NODES[1]] + [b",%d,Old_%d,Leeds,Op_%d,-Unpublished-,9600,CM" % (n, n, n)
                                                for n in range(1, 801)]
        new = [FIDO_NODES[0], FIDO_NODES[1]] + [b",%d,New_%d,York,Op_%d,-Unpublished-,9600,CM" % (n, n, n)
                                                for n in range(201, 1001)]
        self.folder.write("nodes/NODELIST.004", crc_list(b"FidoNet list", 4, old))
        os.remove(os.path.join(self.folder.nodes, "NODEDIFF.011"))
        import zipfile
        archive = os.path.join(self.folder.path, "z")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("NODELIST.011", crc_list(b"FidoNet list", 11, new))
        with open(archive, "rb") as f:
            self.folder.write("nodes/NODELIST.Z11", f.read())
        r = self.update(None, "--incoming")
        self.assertEqual(r.returncode, 0, r.stderr)
        changes = self.home("TWK-NODELIST.NEW").split(CRLF)
        self.assertEqual(changes[:2], [b";Changes NODELIST.011 NODELIST.004", b";Counted 200 200 600"])
        kinds = [l[:1] for l in changes[2:] if l]
        self.assertEqual((kinds.count(b"A"), kinds.count(b"R"), kinds.count(b"C"), kinds.count(b"O")),
                         (200, 200, 500, 500))
        self.assertIn(b"C 2:250/700 ,700,New_700,York", self.home("TWK-NODELIST.NEW"))
        self.assertNotIn(b"C 2:250/701 ", self.home("TWK-NODELIST.NEW"))  # past the first 500 changed
        door = harness.for_test(self, harness.Door(self.folder, env={"TWK_NETWORKS": NETWORKS, "TWK_NEWS": "on"}))
        harness.to_menu(door)
        door.send(b"w")
        while True:
            m = door.expect(re.compile(rb"More Y/N \? |Press \[Enter\] To Continue\."), timeout=20)
            if m.group(0).startswith(b"Press"):
                break
            door.send(b"y")
        self.assertIn(b"  Changed 600\r\n", door.output())
        self.assertIn(b"(The First 500 Of Each Kind Are Shown.)", door.output())

    def test_a_changes_file_that_cannot_be_written_costs_nothing_else(self):
        os.mkdir(os.path.join(self.folder.home, "TWK-NODELIST.NEW"))  # a folder where the file goes
        r = self.update(None, "--incoming")
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"twk-update: TWK-NODELIST.NEW (what changed in ", r.stderr)
        self.assertIn(b"was not written: ", r.stderr)
        self.assertEqual(self.folder.read("nodes/NODELIST.011"), self.new["NODELIST"])
        self.assertEqual(self.home("TWK.DAT"), b" %d\r\n" % (len(FIDO_WEEK) + 1))
        self.assertTrue(self.folder.exists("home/TWK-FSXNET.NEW"))
        self.assertEqual([n for n in os.listdir(self.folder.home) if n.startswith(".")], [])  # no temporary left
