"""End-to-end tests of what the caller's terminal receives: the mends for
today's terminals (ESC [ H after every clear, ESC [ K after the More prompt's
eraser), node-list text and typing sent as data, and the terminal profiles.

The calls here go through the whole door: title, a search, View over several
pages with the More prompt, Help, the transfer menu and Quit.
"""

import re
import unittest

import harness
from harness import Door, StartFolder, dorinfo

PROMPT = b"Press [Enter] To Continue."
MENU_END = b"uit To Harbour Lights"
MORE = b"More Y/N ? "
ERASER = b"\x08" * 12

# A logo that clears the screen itself, as ANSI art often does.
LOGO = "\x1b[2J\x1b[1;33m\xc9\xcd\xcd\xbb Tarnwick \xb0\xb1\xb2\xdb\r\n\xc8\xcd\xcd\xbc\x1b[0m\r\n"
# A help file of the SysOp's with ANSI colours, longer than a page.
HELP = "".join("\x1b[1;3%dmHelp line %d \xfe\x1b[0m\r\n" % (i % 8, i) for i in range(1, 31))


def many_nodes(n=60, extra=()):
    lines = [",%d,Board_%02d_Zq,Town_%d,Sysop_%d,1-555-555-%04d,9600,CM" % (i, i, i, i, i) for i in range(1, n + 1)]
    lines += [e.decode("latin-1") for e in extra]
    return harness.DEFAULT_NODELIST + "\r\n".join(lines) + "\r\n"


def folder_for(graphics="1", nodelist=None, help_text=HELP, logo=LOGO):
    folder = StartFolder(drop=dorinfo(graphics=graphics), nodelist=nodelist or many_nodes(), logo=logo)
    if help_text is not None:
        folder.write("home/TWKHELP.TXT", help_text)
    return folder


def page_through(door, enter=b"\r"):
    """Answers every More prompt with Y until the display's closing prompt."""
    pattern = re.compile(re.escape(MORE) + b"|" + re.escape(PROMPT))
    while door.expect(pattern, timeout=15).group(0) == MORE:
        door.send(b"y")
    door.send(enter)
    door.expect(MENU_END)


def whole_call(door, search=b"zq", choice=b"1", transfer=True):
    """Title, a search, View, Help, the transfer menu and Quit."""
    door.expect(PROMPT)
    door.send(b"\r")
    door.expect(MENU_END)
    door.send(b"s")
    door.expect(b"Enter Your Output Choice -=>> ")
    door.send(choice + b"\r")
    door.expect(b"Exit -=>> ")
    door.send(search + b"\r")
    found = door.expect(re.compile(rb" End Of Search\. (\d+) Entries Found\. \[Enter\] = Quit\. "), timeout=15)
    door.send(b"\r")
    door.expect(MENU_END)
    door.send(b"v")
    page_through(door)
    door.send(b"h")
    page_through(door)
    if transfer:
        door.send(b"d")
        door.expect(b"uit To Main Menu")
        door.send(b"q")
        door.expect(MENU_END)
    door.send(b"q")
    return int(found.group(1))


class MendsForTodaysTerminalsTest(unittest.TestCase):
    def call(self, graphics):
        with folder_for(graphics) as folder, Door(folder) as door:
            self.assertEqual(whole_call(door), 60)
            self.assertEqual(door.wait_exit(), 0)
            return door.read_all(quiet=0.1), harness.parse_dump(folder.dump_path)

    def test_ansi_callers_are_homed_after_every_clear_and_lose_the_more_prompt(self):
        out, _ = self.call("1")
        clears = out.count(b"\x1b[2J")
        self.assertGreaterEqual(clears, 6)  # the door's clears and the logo's own
        self.assertEqual(out.count(b"\x1b[2J\x1b[H"), clears)
        erasers = out.count(ERASER)
        self.assertGreaterEqual(erasers, 3)  # View's pages and Help's
        self.assertEqual(out.count(ERASER + b"\x1b[K"), erasers)
        # Nothing else changed: take the mends out again and the bytes are
        # the local screen's stream, with the logo and help's codes intact.
        plain = out.replace(b"\x1b[2J\x1b[H", b"\x1b[2J").replace(ERASER + b"\x1b[K", ERASER)
        self.assertIn(LOGO.encode("latin-1"), plain)
        self.assertIn(b"\x1b[1;33mHelp line 3 \xfe\x1b[0m\r\n", plain)

    def test_plain_callers_get_no_mends(self):
        out, _ = self.call("0")
        self.assertGreaterEqual(out.count(ERASER), 3)
        self.assertNotIn(ERASER + b"\x1b[K", out)
        self.assertNotIn(b"\x1b[H", out)


# Node-list entries that try to drive the caller's terminal: a clipboard
# write, a window title, a DCS query, BEL, form feed and AVATAR codes, and a
# DEL. Every field of the one- and two-line formats holds some.
HOSTILE = [
    b",9,Evil\x1b]52;c;aGVsbG8=\x07Node\x1b]0;OWNED-TITLE\x07,Town\x1bP+q544e\x1b\\,"
    b"Op\x0cName,1-555\x07-0199,9600,CM",
    b",10,Evil\x16\x01\x4fAvt\x19X\x50,Town\x16\x08\x05\x05Moved,Op\x7fDel,1-555-0198\x1b[2J,9600,CM",
]
HOSTILE_BYTES = [b"\x1b]", b"\x1bP", b"\x1b\\", b"\x07", b"\x0c", b"\x16", b"\x19", b"\x7f", b"\x1b[2J"]


def search_and_view(door, choice, text):
    """From the title: a search, then View up to its closing prompt. Returns
    what the caller got from View (from its first line on)."""
    door.expect(PROMPT)
    door.send(b"\r")
    door.expect(MENU_END)
    door.send(b"s")
    door.expect(b"Enter Your Output Choice -=>> ")
    door.send(choice + b"\r")
    door.expect(b"Exit -=>> ")
    door.send(text + b"\r")
    door.expect(b" Entries Found. [Enter] = Quit. ", timeout=15)
    door.send(b"\r")
    door.expect(MENU_END)
    door.send(b"v")
    start = door.expect(b"Press [S]top Or [P]ause\r\n").end()
    end = door.expect(PROMPT).start()
    return door.output()[start:end]


class NodeListTextIsDataTest(unittest.TestCase):
    def test_hostile_entries_searched_and_viewed_reach_no_terminal(self):
        # What each output choice shows of the hostile entries, with full stops.
        shown = {b"1": ["Evil.]52;c;aGVsbG8=.Node.]0;OWNED-TITLE.", "1-555.-0199", "Town.P+q544e.", "Evil..OAvt.XP"],
                 b"2": ["Evil.]52;c;aGVsbG8=.Node.]0;OWNED-TITLE.", "Op.Name", "Op.Del", "1-555-0198.[2J"],
                 b"3": [",9,Evil.]52;c;aGVsbG8=.Node.]0;OWNED-TITLE.,Town.P+q544e.\\,Op.Name,1-555.-0199",
                        ",10,Evil..OAvt.XP,Town....Moved,Op.Del,1-555-0198.[2J,9600,CM"]}
        for choice, texts in shown.items():
            with self.subTest(choice=choice), folder_for(nodelist=many_nodes(3, HOSTILE), help_text=None) as folder, \
                    Door(folder) as door:
                view = search_and_view(door, choice, b"evil")
                # What the caller got holds none of the entries' codes: no
                # byte below 32 but the door's own line ends.
                for seq in HOSTILE_BYTES:
                    self.assertNotIn(seq, view)
                self.assertEqual({b for b in view if b < 32 or b == 127} - {13, 10}, set(), view)
                # Both screens show the same text.
                screen = door.screen()
                for text in texts:
                    self.assertIn(text.encode("latin-1"), view)
                    self.assertIsNotNone(screen.find(text), "%r not on\n%s" % (text, screen))
                # The result file keeps the list's bytes as found.
                results = folder.read("home/NODES.LST")
                self.assertIn(b"Evil\x1b]52;c;aGVsbG8=\x07Node", results)
                door.send(b"\r")
                door.expect(MENU_END)
                door.send(b"q")
                self.assertEqual(door.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
