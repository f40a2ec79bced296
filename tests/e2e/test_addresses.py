"""End-to-end tests of the address output and the search by address
(TWK_ADDRESSES=on) through the real door, on a hand-made list in which every
entry's address is known, and of the door with the setting off."""

import os
import unittest

import harness

CRLF = b"\r\n"
MENU_END = harness.MENU_END
SOURCE_DIR = os.environ.get("TWK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
with open(os.path.join(SOURCE_DIR, "tests", "fixtures", "nodelists", "NODELIST.358"), "rb") as f:
    LIST = f.read()

# Every entry of the list by its system name: address, location, SysOp, phone.
ENTRIES = {
    b"Before_Zone": (b"1:1/7", b"Nowhere", b"Early_Bird", b"-Unpublished-"),
    b"North_Zone": (b"1:1/0", b"Somewhere", b"Zone_Coord", b"1-555-555-0100"),
    b"Zone_One_Node": (b"1:1/1", b"Somewhere", b"Jo_Doe", b"1-555-555-0101"),
    b"Eastern_Region": (b"1:10/0", b"Eastland", b"Reg_Coord", b"1-555-555-0110"),
    b"Region_Node": (b"1:10/3", b"Eastland", b"Al_Bee", b"1-555-555-0113"),
    b"East_Net": (b"1:100/0", b"Port_Town_ME", b"Net_Host", b"1-207-555-0100"),
    b"East_Hub": (b"1:100/20", b"Port_Town_ME", b"Hub_Keeper", b"1-207-555-0120"),
    b"Quiet_Harbor": (b"1:100/12", b"Port_Town_ME", b"Ann_Lee", b"1-207-555-0142"),
    b"Hidden_Cove": (b"1:100/13", b"Port_Town_ME", b"Bo_Ray", b"-Unpublished-"),
    b"Sleepy_Bay": (b"1:100/14", b"Port_Town_ME", b"Cy_Dow", b"1-207-555-0144"),
    b"Dark_Pier": (b"1:100/15", b"Port_Town_ME", b"Di_Eve", b"1-207-555-0145"),
    b"Bright_Pier": (b"1:100/16", b"Port_Town_ME", b"Ed_Fox", b"1-207-555-0146"),
    b"West_Net": (b"1:200/0", b"Westfield", b"West_Host", b"1-555-555-0200"),
    b"West_One": (b"1:200/1", b"Westfield", b"Flo_Gee", b"1-555-555-0201"),
    b"South_Zone": (b"2:2/0", b"Elsewhere", b"Zone2_Coord", b"2-555-555-0200"),
    b"Far_Region": (b"2:20/0", b"Farland", b"Far_Coord", b"2-555-555-0220"),
    b"Big_Net": (b"2:5020/0", b"Moscow", b"Big_Host", b"7-495-555-0000"),
    b"Big_Hub": (b"2:5020/100", b"Moscow", b"Hub_Two", b"7-495-555-0100"),
    b"Node_Ten_42": (b"2:5020/1042", b"Moscow", b"Sam_Sysop", b"7-495-555-1042"),
    b"Other_Harbor": (b"2:5020/12", b"Moscow", b"Ann_Lee", b"7-495-555-0012"),
    b"Same_Number_Net": (b"2:100/0", b"Minsk", b"Dup_Host", b"375-17-555-0100"),
    b"Third_Harbor": (b"2:100/12", b"Minsk", b"Gil_Hay", b"375-17-555-0112"),
}
ORDER = list(ENTRIES)  # the list's order


def address_entry(system):
    address, location, sysop, phone = ENTRIES[system]
    return harness.address_entry(address, system, location, sysop, phone)


def entries(*systems):
    return b"".join(address_entry(s) for s in systems)


class AddressTest(unittest.TestCase):
    def door(self, env, nodelist=LIST, nodelist_name="NODELIST.358"):
        folder = harness.for_test(self, harness.StartFolder(nodelist=nodelist, nodelist_name=nodelist_name))
        d = harness.for_test(self, harness.Door(folder, env=env))
        harness.to_menu(d)
        return folder, d

    def search(self, door, choice, text, found):
        harness.search(door, choice, text, found)
        door.send(b"\r")
        door.expect(MENU_END)

    def test_every_address_form_and_the_address_output(self):
        folder, door = self.door({"TWK_ADDRESSES": "on"})
        cases = (
            (b"1:100/12", ["Quiet_Harbor"]),
            (b"100/12", ["Quiet_Harbor", "Third_Harbor"]),  # N/F: every zone
            (b"2:5020/1042", ["Node_Ten_42"]),
            (b"1:100/13", ["Hidden_Cove"]),  # Pvt
            (b"1:100/14", ["Sleepy_Bay"]),   # Hold
            (b"1:100/15", ["Dark_Pier"]),    # Down
            (b"1:100/20", ["East_Hub"]),
            (b"1:100/0", ["East_Net"]),      # the host line itself
            (b"1:10/0", ["Eastern_Region"]),
            (b"2:2/0", ["South_Zone"]),
            (b"1:1/7", ["Before_Zone"]),     # before the first Zone line
            (b"2:5020/*", ["Big_Net", "Big_Hub", "Node_Ten_42", "Other_Harbor"]),
            (b"2:*", ORDER[ORDER.index(b"South_Zone"):]),
            (b"3:*", []),
            (b"ann_lee", ["Quiet_Harbor", "Other_Harbor"]),  # a text: the SysOp found by name
            (b"harbor", ["Quiet_Harbor", "Other_Harbor", "Third_Harbor"]),
        )
        want = b""
        for text, systems in cases:
            with self.subTest(text=text):
                systems = [s.encode() if isinstance(s, str) else s for s in systems]
                self.search(door, b"4", text, len(systems))
                want += entries(*systems)
                self.assertEqual(folder.read("home/NODES.LST"), want)
        # In the other formats an address finds the same entries.
        self.search(door, b"3", b"2:5020/1042", 1)
        want += b",1042,Node_Ten_42,Moscow,Sam_Sysop,7-495-555-1042,9600,CM" + CRLF
        self.assertEqual(folder.read("home/NODES.LST"), want)
        log = folder.read("home/TWK.LOG").split(CRLF)
        self.assertTrue(log[-2].startswith(b"John Caller Searched 1 Entries."), log[-2])
        self.assertTrue(log[-3].startswith(b"John Caller Searched 3 Entries."), log[-3])

    def test_choices_line_offers_four_only_when_on(self):
        on = b"      Choices = [1] One Line [2] Two Line [3] Raw List [4] Address Output      "
        off = b"     Choices = [1] One Line Output [2] Two Line Output [3] Raw List Output     "
        for env, line in (({"TWK_ADDRESSES": "ON"}, on), ({"TWK_ADDRESSES": "off"}, off), ({"TWK_ADDRESSES": None}, off)):
            with self.subTest(env=env):
                folder, door = self.door(env)
                door.send(b"s")
                door.expect(line)
                door.expect(b"Enter Your Output Choice -=>> ")
                door.send(b"4\r")
                if line is off:
                    # Refused: a beep and the choice again.
                    door.expect(b"\x07")
                    door.expect(b"Enter Your Output Choice -=>> ")
                    door.send(b"1\r")
                door.expect(b" Enter Your Search String [X] = Exit -=>> ")
                door.send(b"2:5020/1042\r")
                # Off, the address is a text like any other: no line holds it.
                door.expect(b" End Of Search. %d Entries Found. " % (1 if line is on else 0), timeout=20)
                door.send(b"\r")
                door.expect(MENU_END)

    def test_another_networks_list_by_name(self):
        folder, door = self.door({"TWK_NODELIST_NAME": "fsxnet", "TWK_ADDRESSES": "on"},
                                 nodelist_name="fsxnet.358")
        folder.write("nodes/NODELIST.365", b",1,Not_This_Network,X,Y,1,300,\r\n")
        self.search(door, b"4", b"1:100/12", 1)
        self.assertEqual(folder.read("home/NODES.LST"), entries(b"Quiet_Harbor"))

    def test_default_zone_for_a_list_without_zone_lines(self):
        segment = b"".join(l + CRLF for l in LIST.split(CRLF) if l.startswith((b"Host,100,East", b",12,Quiet")))
        folder, door = self.door({"TWK_ADDRESSES": "on", "TWK_DEFAULT_ZONE": "3"}, nodelist=segment)
        self.search(door, b"4", b"3:100/*", 2)
        self.assertEqual(folder.read("home/NODES.LST"),
                         harness.address_entry(b"3:100/0", b"East_Net", b"Port_Town_ME", b"Net_Host",
                                               b"1-207-555-0100") +
                         harness.address_entry(b"3:100/12", b"Quiet_Harbor", b"Port_Town_ME", b"Ann_Lee",
                                               b"1-207-555-0142"))

    def test_a_default_zone_the_door_cannot_use_is_reported(self):
        # A value that is no zone number is taken as zone 1, as twk --check
        # says; the door tells the SysOp once a call, when an address is
        # first made, so a mistyped setting does not go unseen.
        segment = b"".join(l + CRLF for l in LIST.split(CRLF) if l.startswith((b"Host,100,East", b",12,Quiet")))
        for value in ("3 ", "zone3", "0"):
            with self.subTest(value=value):
                folder, door = self.door({"TWK_ADDRESSES": "on", "TWK_DEFAULT_ZONE": value}, nodelist=segment)
                self.search(door, b"4", b"1:100/*", 2)
                self.search(door, b"4", b"Quiet", 1)
                host = harness.address_entry(b"1:100/0", b"East_Net", b"Port_Town_ME", b"Net_Host", b"1-207-555-0100")
                quiet = harness.address_entry(b"1:100/12", b"Quiet_Harbor", b"Port_Town_ME", b"Ann_Lee",
                                              b"1-207-555-0142")
                self.assertEqual(folder.read("home/NODES.LST"), host + quiet + quiet)
                err = folder.reports()
                told = ('TWK_DEFAULT_ZONE="%s" is no zone number (1 to 65535): the entries before the list\'s '
                        "first Zone line are taken to be in zone 1" % value)
                self.assertEqual(err.count(told), 1, err)
                self.assertEqual(door.stderr(), "")  # the caller is on standard input and output
                harness.quit_door(door)

    def test_a_good_or_unset_default_zone_is_not_reported(self):
        for env in ({"TWK_ADDRESSES": "on"}, {"TWK_ADDRESSES": "on", "TWK_DEFAULT_ZONE": "2"},
                    {"TWK_DEFAULT_ZONE": "zone3"}):
            with self.subTest(env=env):
                folder, door = self.door(env)
                self.search(door, b"4" if "TWK_ADDRESSES" in env else b"1", b"Quiet", 1)
                self.assertNotIn("TWK_DEFAULT_ZONE", folder.reports())
                harness.quit_door(door)

    def test_real_widths_and_internet_flags_in_the_address_output(self):
        # A net of entries as wide as the widest of a real list, and nodes
        # reached over the internet as FTS-5001 flags say. Each entry takes
        # two lines of at most 79 columns; no field is cut or runs into the
        # next; an unpublished phone gives way to the host and protocols.
        net = CRLF.join((
            b"Zone,21,Zone_Hub,Somewhere,Zone_Keeper,-Unpublished-,300,CM,IBN,INA:z21.example.org",
            b"Host,12345,Big_Harbour_Mail_Exchange_And_File_Archives,Port_Town_Upon_Tyne_And_Wear_UK_X,"
            b"Marguerite_Anna_Oosterhof,+44-191-555-0123-99,33600,CM,XA,V34",
            b",12345,Prefix_Trap_Long_Name_Of_Thirty_Four,Germany_Frankfurt_Am_Main_Hessen_D,Op,49-69-555,300,CM",
            b"Pvt,20,Bay_BBS,Moscow,Sam_Sysop,-Unpublished-,300,CM,IBN,ITN:2323,INA:bbs.example.org",
            b",21,Cove,Minsk,Gil_Hay,000-0-0-0-0,300,IBN:192.0.2.17:24555",
            b",22,Quiet_Harbor,Port_Town_ME,Ann_Lee,1-207-555-0142,9600,CM,V32B,IBN:q.example",
        )) + CRLF
        folder, door = self.door({"TWK_ADDRESSES": "on"}, nodelist=net)
        self.search(door, b"4", b"21:12345/*", 5)
        want = [
            b"21:12345/0     Big_Harbour_Mail_Exchange_And_File_Archives +44-191-555-0123-99",
            b"               Port_Town_Upon_Tyne_And_Wear_UK_X Marguerite_Anna_Oosterhof",
            b"21:12345/12345 Prefix_Trap_Long_Name_Of_Thirty_Four 49-69-555",
            b"               Germany_Frankfurt_Am_Main_Hessen_D Op",
            b"21:12345/20    Bay_BBS                           binkp bbs.example.org",
            b"               Moscow Sam_Sysop telnet bbs.example.org:2323",
            b"21:12345/21    Cove                              binkp 192.0.2.17:24555",
            b"               Minsk                             Gil_Hay",
            b"21:12345/22    Quiet_Harbor                      1-207-555-0142 binkp q.example",
            b"               Port_Town_ME                      Ann_Lee",
        ]
        self.assertEqual(folder.read("home/NODES.LST"), CRLF.join(want) + CRLF)
        self.assertTrue(all(len(line) <= 79 for line in want))
        # A search by flag is a text search: IBN finds the nodes with binkp.
        self.search(door, b"4", b"IBN", 4)
        harness.quit_door(door)

    def test_numbers_above_65535_are_no_address(self):
        # Addresses stop at 65535: a Zone, Host or node line with a larger
        # number changes neither the zone nor the net and has no address of
        # its own, in the search by address and in the address output alike.
        net = CRLF.join((
            b"Zone,2,Zone_Two,Somewhere,Zone_Keeper,2-555,300,CM",
            b"Host,100,Net_Two,Somewhere,Net_Keeper,2-555,300,CM",
            b",1,Real_One,Somewhere,Al_Bee,2-555-0001,300,CM",
            b"Zone,65537,Zone_Too_High,Nowhere,Ze_Ro,1-555,300,CM",
            b"Host,100,Host_After,Nowhere,Ho_St,1-555,300,CM",
            b",1,Node_After,Nowhere,Cy_Dow,1-555-0001,300,CM",
            b"Host,65636,Host_Too_High,Nowhere,Ho_Hi,1-555,300,CM",
            b",65537,Node_Too_High,Nowhere,No_Hi,1-555,300,CM",
        )) + CRLF
        folder, door = self.door({"TWK_ADDRESSES": "on"}, nodelist=net)
        for text in (b"1:100/1", b"1:*", b"1:100/*", b"2:100/0", b"2:100/1"):
            self.search(door, b"4", text, {b"2:100/0": 2, b"2:100/1": 2}.get(text, 0))
        want = [
            b"2:100/0        Net_Two                           2-555",
            b"               Somewhere                         Net_Keeper",
            b"2:100/0        Host_After                        1-555",
            b"               Nowhere                           Ho_St",
            b"2:100/1        Real_One                          2-555-0001",
            b"               Somewhere                         Al_Bee",
            b"2:100/1        Node_After                        1-555-0001",
            b"               Nowhere                           Cy_Dow",
        ]
        self.assertEqual(folder.read("home/NODES.LST"), CRLF.join(want) + CRLF)
        # The address output of a text search: the lines above 65535 have
        # no address.
        self.search(door, b"4", b"Too_High", 3)
        want += [
            b"               Zone_Too_High                     1-555",
            b"               Nowhere                           Ze_Ro",
            b"               Host_Too_High                     1-555",
            b"               Nowhere                           Ho_Hi",
            b"               Node_Too_High                     1-555",
            b"               Nowhere                           No_Hi",
        ]
        self.assertEqual(folder.read("home/NODES.LST"), CRLF.join(want) + CRLF)


if __name__ == "__main__":
    unittest.main()
