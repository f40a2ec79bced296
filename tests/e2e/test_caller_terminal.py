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
    lines += list(extra)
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


if __name__ == "__main__":
    unittest.main()
