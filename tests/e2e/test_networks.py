"""End-to-end tests of a door entry that serves several networks
(TWK_NETWORKS) and of What's New (TWK_NEWS), on three small lists of
different names and zones, two of them sharing zone 2."""

import os
import re
import subprocess
import unittest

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
        d = NetworkDoor(self)
        door = d.door
        harness.to_menu(door)
        door.send(b"s")
        door.expect(b"Choices = [1] To [3] One Network [A] All Networks [X] Exit")
        door.expect(NETWORK_PROMPT)
        screen = door.screen()
        for row, text in ((4, "[1] FidoNet"), (5, "[2] fsxNet"), (6, "[3] tqwNet"), (7, "[A] All Networks")):
            self.assertEqual(screen.row(row)[25:25 + len(text)], text, str(screen))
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
        self.assertIn(b"fsxNet: no node list (FSXNET.nnn) found in", again.stderr().encode())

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
                self.assertIn(reason, door.stderr())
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
        self.assertRegex(out, r"ok    network 2 fsxNet: node list .*FSXNET\.004: %d lines \(diffs FSXDIFF\.nnn\)"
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
