#!/usr/bin/env python3
"""Writes a made-up node list in the FidoNet nodelist text format.

    gen_nodelist.py LINES OUTPUT [--seed N] [--day D] [--year Y] [--no-eof]

The same arguments always give the same bytes. The list has the shapes of a
real one: ";A" and ";S" comment blocks, Zone, Region, Host and Hub lines with
their members, Pvt, Hold and Down nodes, system names and locations written
with underscores, SysOp names, telephone numbers (Pvt nodes are
"-Unpublished-"), speeds from 300 to 33600 and flag lists such as
CM,XA,V32B,V42B,INA:host. Lines end in CR LF and the file ends with a byte 26
unless --no-eof is given. The first line carries the CRC-16 of the rest of
the file, as nodelists do.

Every system, person, place and number in it is invented; the telephone
numbers use the 555 exchange and the host names the example domains.

Made for the Tarnwick benchmarks (100 thousand to 10 million lines) and for
the demo list (a few thousand lines).
"""

import argparse
import binascii
import datetime
import random
import sys

ADJECTIVES = (
    "Quiet Amber Silver Northern Southern Eastern Western Midnight Morning Copper Iron Crystal "
    "Hidden Lonely Rusty Golden Blue Red Green Black White Grey Frozen Misty Windy Sunny Rainy "
    "Lucky Old New Little Big Lost Wandering Sleepy Electric Digital Analog Cosmic Stellar "
    "Velvet Paper Stone Cedar Maple Oak Willow Harbor River Valley Mountain Prairie Desert Coastal "
    "Twilight Crimson Emerald Jade Ivory Ebony Scarlet Hollow Distant Restless"
).split()
NOUNS = (
    "Harbor Lighthouse Outpost Station Crossroads Junction Tavern Library Workshop Garage Attic "
    "Cellar Observatory Orchard Meadow Forge Mill Bridge Tower Castle Cabin Lodge Depot Archive "
    "Terminal Gateway Exchange Frontier Lagoon Canyon Ridge Summit Hideaway Haven Refuge Den "
    "Nest Burrow Pier Wharf Dock Beacon Compass Anchor Lantern Kettle Teapot Toolbox Circuit "
    "Relay Signal Carrier Modem Byte Pixel Vector Matrix Nexus Node Loft Parlor Alley Corner"
).split()
SUFFIXES = ("BBS", "BBS", "BBS", "Online", "Exchange", "Point", "Link", "Board", "Systems",
            "Connection", "Express", "Net", "Info_Line", "Message_Base", "Data_Center")
LONG_EXTRAS = ("Amateur_Radio_and_Computer_Club", "Public_Access_Message_System",
               "Users_Group_Bulletin_Board_System", "Regional_Echomail_Distribution_Point",
               "Historical_Society_Online_Archive")

FIRST_NAMES = (
    "Ann Bob Carl Dana Ed Fran Gus Hal Ida Jan Kim Lee Max Ned Olga Pat Quinn Ray Sue Ted Uma "
    "Val Walt Xena Yuri Zoe Abe Bea Cy Dot Eli Flo Gil Hope Ike Joy Ken Lou Mae Nat Opal Pete "
    "Rita Sam Tess Vic Wes Amos Bert Cora Dirk Edna Fay Glen Hank Iris Jake Kurt Lena Milo Nora "
    "Otto Pearl Rex Sid Tina Vern Wilma"
).split()
LAST_NAMES = (
    "Lee Hale Marsh Stone Brook Field Wood Hill Lake Ford Reed Moss Frost Gale Rowe Shaw Park "
    "Young Kern Lund Voss Holt Birch Pike Crane Drake Finch Hart Lark Wren Dale Glenn Knox Lowe "
    "Mott Nash Orr Pratt Quill Rusk Sloan Tate Ulm Vance Webb Yates Zell Abbot Barlow Corwin "
    "Dunmore Ellery Farrow Garner Hollis Ingram Jarvis Keller Langley Mercer Norwood Oakes "
    "Pendle Radley Sutter Thorne Upton Varga Whitlock"
).split()

TOWN_STARTS = ("North", "South", "East", "West", "Ash", "Oak", "Elm", "Pine", "Maple", "Cedar",
               "Mill", "Stone", "Clear", "Fair", "Green", "Spring", "Red", "White", "Bright",
               "Glen", "Lake", "River", "Rock", "Sand", "Iron", "Silver", "Gold", "Fox", "Deer",
               "Bear", "Wolf", "Hawk", "Swan", "Crow", "Port", "New", "Old", "High", "Low")
TOWN_ENDS = ("field", "ford", "ton", "ville", "burg", "wood", "brook", "dale", "haven", "port",
             "mouth", "bridge", "stead", "wick", "worth", "more", "ridge", "view", "crest",
             "falls", "springs", "harbor", "point", "creek", "hollow", "vale")
REGION_CODES = {
    1: [("1", "ME"), ("1", "NH"), ("1", "VT"), ("1", "MA"), ("1", "NY"), ("1", "PA"), ("1", "OH"),
        ("1", "MI"), ("1", "IL"), ("1", "WI"), ("1", "MN"), ("1", "IA"), ("1", "MO"), ("1", "TX"),
        ("1", "CO"), ("1", "AZ"), ("1", "CA"), ("1", "OR"), ("1", "WA"), ("1", "FL"), ("1", "GA"),
        ("1", "NC"), ("1", "VA"), ("1", "ON"), ("1", "QC"), ("1", "BC"), ("1", "AB")],
    2: [("31", "Netherlands"), ("32", "Belgium"), ("33", "France"), ("41", "Switzerland"),
        ("43", "Austria"), ("44", "UK"), ("45", "Denmark"), ("46", "Sweden"), ("47", "Norway"),
        ("49", "Germany"), ("358", "Finland"), ("39", "Italy"), ("34", "Spain")],
    3: [("61", "NSW"), ("61", "VIC"), ("61", "QLD"), ("61", "WA"), ("64", "New_Zealand")],
    4: [("54", "Argentina"), ("55", "Brazil"), ("56", "Chile"), ("57", "Colombia"),
        ("598", "Uruguay")],
    5: [("27", "South_Africa"), ("254", "Kenya"), ("263", "Zimbabwe")],
    6: [("81", "Japan"), ("852", "Hong_Kong"), ("886", "Taiwan"), ("65", "Singapore"),
        ("82", "Korea")],
}
ZONE_NAMES = {1: "North_America", 2: "Europe", 3: "Oceania", 4: "Latin_America",
              5: "Africa", 6: "Asia"}

# Speed and the modem flags that go with it; the first entries are the common ones.
SPEEDS = [
    (9600, ("V32B", "V42B"), 30), (9600, ("V32", "V42"), 8), (9600, ("HST",), 6),
    (9600, ("HST", "V32B", "V42B"), 6), (9600, ("V34", "V42B"), 12), (9600, ("ZYX", "V32B"), 3),
    (14400, ("V32B", "V42B"), 8), (19200, ("V32T", "V42B"), 3), (28800, ("VFC", "V42B"), 4),
    (28800, ("V34", "V42B"), 6), (33600, ("V34", "V42B"), 6), (2400, ("V22", "MNP"), 5),
    (2400, ("V22",), 3), (1200, ("V22",), 1), (300, (), 1),
]
SPEED_TABLE = [s for s in SPEEDS for _ in range(s[2])]
MAIL_FLAGS = ("XA", "XA", "XA", "XW", "XX", "XB", "XC", "XP", "XR")
EXTRA_FLAGS = ("MO", "LO", "MN", "#02", "#09", "Tyg", "Txa", "U,ENC", "U,NEC", "U,REC",
               "GUUCP", "PING")
INTERNET = ("IBN", "IFC", "ITN", "IVM")


class Gen:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.r = self.rng.random

    def pick(self, seq):
        return seq[int(self.r() * len(seq))]

    def num(self, lo, hi):
        return lo + int(self.r() * (hi - lo + 1))

    def system(self):
        r = self.r()
        if r < 0.02:
            name = self.pick(ADJECTIVES) + "_" + self.pick(NOUNS) + "_" + self.pick(LONG_EXTRAS)
        elif r < 0.35:
            name = self.pick(ADJECTIVES) + "_" + self.pick(NOUNS)
        elif r < 0.55:
            name = "The_" + self.pick(ADJECTIVES) + "_" + self.pick(NOUNS)
        elif r < 0.62:
            name = self.pick(NOUNS) + "_" + str(self.num(1, 99))
        else:
            name = self.pick(ADJECTIVES) + "_" + self.pick(NOUNS) + "_" + self.pick(SUFFIXES)
        return name

    def town(self):
        return self.pick(TOWN_STARTS) + self.pick(TOWN_ENDS)

    def sysop(self):
        if self.r() < 0.04:
            return self.pick(FIRST_NAMES) + "_" + self.pick(FIRST_NAMES)[0] + "_" + self.pick(LAST_NAMES)
        return self.pick(FIRST_NAMES) + "_" + self.pick(LAST_NAMES)

    def phone(self, country, area):
        if country == "1":
            return "1-%d-555-%04d" % (area, self.num(100, 9999))
        return "%s-%d-555-%04d" % (country, area % 100 + 1, self.num(100, 9999))

    def flags(self, speed_flags, system):
        out = []
        if self.r() < 0.55:
            out.append("CM")
        out.append(self.pick(MAIL_FLAGS))
        out.extend(speed_flags)
        if self.r() < 0.15:
            out.append(self.pick(EXTRA_FLAGS))
        if self.r() < 0.08:
            out.append(self.pick(INTERNET))
            out.append("INA:" + system.lower().replace("_", "-")[:24].strip("-") + ".example.net")
        return out


def entry(g, keyword, number, where, speed_ok=True, unpublished=False):
    country, state, area = where
    system = g.system()
    speed, speed_flags, _ = g.pick(SPEED_TABLE) if speed_ok else (9600, ("V32B", "V42B"), 0)
    phone = "-Unpublished-" if unpublished else g.phone(country, area)
    fields = [keyword, str(number), system, g.town() + "_" + state, g.sysop(), phone, str(speed)]
    fields.extend(g.flags(speed_flags, system))
    return ",".join(fields)


def node_keyword(g):
    r = g.r()
    if r < 0.07:
        return "Pvt"
    if r < 0.10:
        return "Hold"
    if r < 0.13:
        return "Down"
    return ""


def lines(g, day_text, total):
    """Every line of the list after the first, without line ends, forever.

    The nets per region grow with the total, so that lists of every size
    visit about six zones of eight regions each."""
    nets = max(2, total // (6 * 8 * 50))
    yield ";S"
    yield ";S   Demonstration nodelist for the Tarnwick node-list door, " + day_text + "."
    yield ";S   Every system, person and telephone number in this list is invented."
    yield ";S"
    yield ";A   Nodes flagged Pvt have no published number; Hold and Down nodes"
    yield ";A   take no mail for now. Flags follow the nodelist flag conventions."
    yield ";A"
    zone = 0
    while True:
        zone += 1
        zkey = (zone - 1) % 6 + 1
        codes = REGION_CODES[zkey]
        yield ";S"
        yield ";S   Zone %d: %s" % (zone, ZONE_NAMES[zkey])
        yield ";S"
        country, state = codes[0]
        yield entry(g, "Zone", zone, (country, state, 200 + zone))
        node = 0
        for _ in range(g.num(1, 4)):  # zone-level independents
            node += g.num(1, 20)
            yield entry(g, "", node, (country, state, g.num(201, 989)))
        net = 100
        for region in range(zone * 10 + 1, zone * 10 + 9):
            home = g.pick(codes)
            country, state = home
            area = g.num(201, 989)
            yield ";"
            yield entry(g, "Region", region, (country, state, area))
            node = 0
            for _ in range(g.num(0, 5)):  # independents of the region
                node += g.num(1, 40)
                yield entry(g, "", node, (country, state, area))
            for _ in range(g.num(max(1, nets // 2), nets * 3 // 2)):
                net += g.num(1, 12)
                country, state = home if g.r() < 0.7 else g.pick(codes)
                area = g.num(201, 989)
                where = (country, state, area)
                yield ";"
                if g.r() < 0.3:
                    yield ";A   Net %d: mail hours 0300-0400 local; host sees all traffic" % net
                yield entry(g, "Host", net, where)
                size = g.num(3, 30) if g.r() < 0.6 else g.num(31, 160)
                node = 1
                hub = 100
                while node <= size:
                    if node % 25 == 1 and size > 25:
                        yield entry(g, "Hub", hub, where)
                        hub += 100
                    kw = node_keyword(g)
                    yield entry(g, kw, node, where, unpublished=(kw == "Pvt"))
                    node += 1


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("lines", type=int, help="number of lines (100 thousand to 10 million for the benchmarks)")
    ap.add_argument("output", help="file to write")
    ap.add_argument("--seed", type=int, default=1993)
    ap.add_argument("--day", type=int, default=358, help="day of the year in the header")
    ap.add_argument("--year", type=int, default=1993)
    ap.add_argument("--no-eof", action="store_true", help="leave out the final byte 26")
    a = ap.parse_args(argv)
    if a.lines < 1:
        ap.error("at least one line")
    date = datetime.date(a.year, 1, 1) + datetime.timedelta(days=a.day - 1)
    day_text = date.strftime("%A, %B ") + str(date.day) + date.strftime(", %Y")
    g = Gen(a.seed)
    head = ";A Tarnwick Demonstration Nodelist for %s -- Day number %03d : " % (day_text, a.day)
    crc = 0
    with open(a.output, "wb") as out:
        out.write((head + "00000\r\n").encode("ascii"))
        chunk = []
        it = lines(g, day_text, a.lines)
        for _ in range(a.lines - 1):
            chunk.append(next(it))
            if len(chunk) == 4096:
                data = ("\r\n".join(chunk) + "\r\n").encode("ascii")
                crc = binascii.crc_hqx(data, crc)
                out.write(data)
                chunk = []
        if chunk:
            data = ("\r\n".join(chunk) + "\r\n").encode("ascii")
            crc = binascii.crc_hqx(data, crc)
            out.write(data)
        if not a.no_eof:
            out.write(b"\x1a")
        out.seek(len(head))
        out.write(b"%05d" % crc)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
