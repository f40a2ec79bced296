"""End-to-end tests of what the caller's terminal receives: the mends for
today's terminals (ESC [ H after every clear, ESC [ K after the More prompt's
eraser), node-list text and typing sent as data, and the terminal profiles.

The calls here go through the whole door: title, a search, View over several
pages with the More prompt, Help, the transfer menu and Quit.
"""

import concurrent.futures
import os
import re
import subprocess
import unittest

import bbs_terminal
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


def to_search_text(door, choice):
    """From the title to the search-text field, with output choice `choice`."""
    harness.to_menu(door, MENU_END)
    door.send(b"s")
    door.expect(b"Enter Your Output Choice -=>> ")
    door.send(choice + b"\r")
    door.expect(b"Exit -=>> ")


def whole_call(door, search=b"zq", choice=b"1", transfer=True):
    """Title, a search, View, Help, the transfer menu and Quit."""
    to_search_text(door, choice)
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


def ansi_terminal_screen(data):
    """The screen of an xterm-type terminal that reads code page 437 (its
    text turned into UTF-8 on the way: the escape sequences are ASCII)."""
    return harness.terminal_screen(bytes(data).decode("cp437").encode("utf-8"))


def assert_same_text_rows(test, caller, sysop, where):
    """The text window's rows (1 to 23), characters and colours."""
    for row in range(1, 24):
        test.assertEqual(caller.row(row), sysop.row(row), "%s: row %d\ncaller:\n%s\nsysop:\n%s"
                         % (where, row, caller, sysop))
        test.assertEqual(caller.attrs[row - 1], sysop.attrs[row - 1], "%s: colours of row %d (%s)"
                         % (where, row, sysop.row(row)))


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

    def test_ansi_callers_see_the_sysops_screen_after_every_clear(self):
        # An xterm-type terminal (libvterm) keeps its colour on a form feed
        # and takes it as a line feed: the door's clears must reach it as a
        # clear in the local screen's colour, with the cursor at home. Its
        # screen then matches the SysOp's at every stop of a whole call.
        with folder_for() as folder, Door(folder) as door:
            def same(where):
                door.read_all(quiet=0.3)
                assert_same_text_rows(self, ansi_terminal_screen(door.output()), door.screen(), where)

            door.expect(PROMPT)
            same("title")
            door.send(b"\r")
            door.expect(MENU_END)
            same("main menu")
            door.send(b"s")
            door.expect(b"Enter Your Output Choice -=>> ")
            door.send(b"2\r")
            door.expect(b"Exit -=>> ")
            door.send(b"zq\r")
            door.expect(b" Entries Found. [Enter] = Quit. ", timeout=15)
            same("end of search")
            door.send(b"\r")
            door.expect(MENU_END)
            for key, what in ((b"v", "view"), (b"h", "help")):
                door.send(key)
                door.expect(MORE, timeout=15)
                same(what)
                door.send(b"y")
                page_through(door)
            door.send(b"d")
            door.expect(b"uit To Main Menu")
            same("transfer menu")
            door.send(b"q")
            door.expect(MENU_END)
            door.send(b"q")
            self.assertEqual(door.wait_exit(), 0)
            self.assertNotIn(b"\x0c", door.read_all(quiet=0.2))

    def test_plain_callers_get_no_mends(self):
        out, _ = self.call("0")
        self.assertGreaterEqual(out.count(ERASER), 3)
        self.assertNotIn(ERASER + b"\x1b[K", out)
        self.assertNotIn(b"\x1b[H", out)


# The SysOp's versions of the logo and help for AVATAR callers, in AVATAR
# codes (colours, a repeat, a place on the row).
AVT_LOGO = ("\x16\x01\x0e\xc9\xcd\xcd\xbb Tarnwick \x19\xb0\x06\r\n\x16\x01\x1f\xc8\xcd\xcd\xbc"
            "\x16\x08\x02\x28AVATAR logo\x16\x01\x07\r\n")
AVT_COLOURS = "\x0e\x0b\x0f\x1e\x4f\x09\x0c"
# Every other line is empty, the first after the More prompt among them: the
# prompt must be gone from that row on the caller's screen too.
AVT_HELP = "".join("\x16\x01%sAVATAR help %d \xfe\x16\x01\x07\r\n" % (AVT_COLOURS[i % 7], i) if i % 2 == 0 else "\r\n"
                   for i in range(1, 31))


def visible_colours(screen, row):
    return [bbs_terminal.shown_colour(ch, a) for ch, a in zip(screen.row(row), screen.attrs[row - 1])]


class PlainAndAvatarCallersTest(unittest.TestCase):
    """Plain-text and AVATAR callers: the caller's screen (a terminal of the
    emulation's published rules, bbs_terminal) is the SysOp's at every stop
    of a whole call, and the door's own output holds no ANSI code."""

    def whole_call(self, folder, avatar):
        def same(where):
            door.read_all(quiet=0.3)
            caller = bbs_terminal.caller_screen(door.output(), avatar)
            sysop = door.screen()
            for row in range(1, 24):
                self.assertEqual(caller.row(row), sysop.row(row), "%s: row %d\ncaller:\n%s\nsysop:\n%s"
                                 % (where, row, caller, sysop))
                if avatar:  # a plain terminal has no colours to compare
                    self.assertEqual(visible_colours(caller, row), visible_colours(sysop, row),
                                     "%s: colours of row %d (%s)" % (where, row, sysop.row(row)))

        with Door(folder) as door:
            door.expect(PROMPT)
            same("title")
            door.send(b"\r")
            door.expect(MENU_END)
            same("main menu")
            door.send(b"s")
            door.expect(b"Enter Your Output Choice -=>> ")
            same("output choice")
            door.send(b"2\r")
            door.expect(b"Exit -=>> ")
            same("search text")
            door.send(b"zx\x08q\r")
            door.expect(b" End Of Search. 60 Entries Found. [Enter] = Quit. ", timeout=15)
            same("end of search")
            door.send(b"\r")
            door.expect(MENU_END)
            for key, what in ((b"v", "view"), (b"h", "help")):
                door.send(key)
                pages = 0
                pattern = re.compile(re.escape(MORE) + b"|" + re.escape(PROMPT))
                while door.expect(pattern, timeout=15).group(0) == MORE:
                    pages += 1
                    same("%s page %d" % (what, pages))
                    door.send(b"y")
                self.assertGreaterEqual(pages, 1)
                same("%s end" % what)
                door.send(b"\r")
                door.expect(MENU_END)
            door.send(b"d")
            door.expect(b"uit To Main Menu")
            same("transfer menu")
            door.send(b"q")
            door.expect(MENU_END)
            door.send(b"q")
            self.assertEqual(door.wait_exit(), 0)
            out = door.read_all(quiet=0.2)
            caller = bbs_terminal.caller_screen(out, avatar)
            sysop = harness.parse_dump(folder.dump_path)
            for row in range(1, 24):
                self.assertEqual(caller.row(row), sysop.row(row), "quit: row %d" % row)
            return out

    def test_the_search_bar_fills_in_place_for_every_emulation(self):
        # A list long enough for the bar to fill (a real one is): each cell
        # fills on the bar's row and the percentage stands after the bar, as
        # on an ANSI caller's screen; the caller's screen is the SysOp's.
        for graphics in ("1", "0", "2"):
            with self.subTest(graphics=graphics), folder_for(graphics, nodelist=many_nodes(150), help_text=None) as folder, \
                    Door(folder) as door:
                to_search_text(door, b"1")
                door.send(b"zq\r")
                door.expect(b" End Of Search. 150 Entries Found. [Enter] = Quit. ", timeout=15)
                door.read_all(quiet=0.3)
                sysop = door.screen()
                if graphics != "1":
                    caller = bbs_terminal.caller_screen(door.output(), graphics == "2")
                    for row in range(1, 24):
                        self.assertEqual(caller.row(row), sysop.row(row), "row %d\ncaller:\n%s\nsysop:\n%s"
                                         % (row, caller, sysop))
                rows = [r for r in range(1, 24) if "%" in sysop.row(r)]
                self.assertEqual(len(rows), 1, str(sysop))
                bar = sysop.row(rows[0])
                self.assertEqual(bar.count("\u2588"), 50, bar)
                self.assertNotIn("\u2591", bar)
                self.assertEqual(bar.count("%"), 1, bar)
                self.assertRegex(bar, "\u2588{50}\\s*100%", bar)
                door.send(b"\r")
                door.expect(MENU_END)
                door.send(b"q")
                self.assertEqual(door.wait_exit(), 0)

    def test_plain_call_sends_no_escape_and_shows_the_sysops_screen(self):
        # The SysOp's ANSI logo and help, with colours, a clear and moves.
        with folder_for("0") as folder:
            out = self.whole_call(folder, avatar=False)
        self.assertNotIn(b"\x1b", out)
        self.assertIn(b"\xc9\xcd\xcd\xbb Tarnwick \xb0\xb1\xb2\xdb\r\n\xc8\xcd\xcd\xbc\r\n", out)
        self.assertIn(b"Help line 3 \xfe\r\n", out)

    def test_plain_caller_gets_the_sysops_plain_versions(self):
        with folder_for("0") as folder:
            folder.write("CXLOGO.ASC", "\xb0\xb1 The plain logo \xb2\xdb\r\n")
            # Every other line empty, as in AVT_HELP.
            folder.write("home/TWKHELP.ASC", "".join("Plain help %d\r\n" % i if i % 2 == 0 else "\r\n"
                                                     for i in range(1, 31)))
            out = self.whole_call(folder, avatar=False)
        self.assertNotIn(b"\x1b", out)
        self.assertIn(b"\xb0\xb1 The plain logo \xb2\xdb\r\n", out)
        self.assertIn(b"Plain help 30\r\n", out)
        self.assertNotIn(b"Help line", out)

    def test_avatar_call_is_avatar_throughout_and_shows_the_sysops_screen(self):
        # With the SysOp's AVATAR logo and help there is no ANSI code at all.
        with folder_for("2") as folder:
            folder.write("CXLOGO.AVT", AVT_LOGO)
            folder.write("home/TWKHELP.AVT", AVT_HELP)
            out = self.whole_call(folder, avatar=True)
        self.assertEqual(bbs_terminal.escapes(out, avatar=True), 0)
        self.assertIn(AVT_LOGO.encode("latin-1"), out)
        self.assertIn(b"AVATAR help 30 ", out)

    def test_avatar_caller_gets_the_ansi_files_as_they_are_without_avt(self):
        with folder_for("2") as folder, Door(folder) as door:
            whole_call(door)
            self.assertEqual(door.wait_exit(), 0)
            out = door.read_all(quiet=0.2)
        # The SysOp's ANSI files go as they are; nothing else holds an ESC.
        self.assertIn(LOGO.encode("latin-1"), out)
        rest = out.replace(LOGO.encode("latin-1"), b"")
        for line in HELP.split("\r\n"):
            rest = rest.replace(line.encode("latin-1"), b"")
        self.assertIn(b"\x16\x08", rest)  # a row or a column may be byte 27
        self.assertEqual(bbs_terminal.escapes(rest, avatar=True), 0)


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
    to_search_text(door, choice)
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


class VtProfileTest(unittest.TestCase):
    """The vt profile: an xterm-type caller in UTF-8 sees what the SysOp sees."""

    def assert_same_text_rows(self, door, where):
        door.read_all(quiet=0.3)
        sysop = door.screen()
        self.assert_screens_equal(harness.terminal_screen(door.output()), sysop, where)

    def assert_screens_equal(self, caller, sysop, where):
        for row in range(1, 24):
            self.assertEqual(caller.row(row), sysop.row(row), "%s: row %d\ncaller:\n%s\nsysop:\n%s"
                             % (where, row, caller, sysop))
            self.assertEqual(caller.attrs[row - 1], sysop.attrs[row - 1], "%s: colours of row %d (%s)"
                             % (where, row, sysop.row(row)))

    def test_whole_call_shows_the_sysops_screen_cell_for_cell(self):
        # An 80-column line in the logo, and art in code page 437.
        logo = LOGO + "\x1b[1;36m" + "\xdc" * 80 + "\x1b[0m" + "\xb0\xb1\xb2 end of logo\r\n"
        with folder_for(logo=logo) as folder, Door(folder, env={"TWK_TERMINAL": "vt"}) as door:
            door.expect(PROMPT)
            self.assert_same_text_rows(door, "title")
            self.assertIn("\u2554", str(door.screen()))
            door.send(b"\r")
            door.expect(MENU_END)
            self.assert_same_text_rows(door, "main menu")
            door.send(b"s")
            door.expect(b"Enter Your Output Choice -=>> ")
            self.assert_same_text_rows(door, "output choice")
            door.send(b"2\r")
            door.expect(b"Exit -=>> ")
            door.send(b"zq\x08q\r")
            door.expect(b" End Of Search. 60 Entries Found. [Enter] = Quit. ", timeout=15)
            self.assert_same_text_rows(door, "end of search")
            door.send(b"\r")
            door.expect(MENU_END)
            for key, what in ((b"v", "view"), (b"h", "help")):
                door.send(key)
                pages = 0
                pattern = re.compile(re.escape(MORE) + b"|" + re.escape(PROMPT))
                while door.expect(pattern, timeout=15).group(0) == MORE:
                    pages += 1
                    self.assert_same_text_rows(door, "%s page %d" % (what, pages))
                    door.send(b"y" if pages % 2 else b"\r")
                self.assert_same_text_rows(door, "%s end" % what)
                self.assertGreaterEqual(pages, 1)
                door.send(b"\r")
                door.expect(MENU_END)
            door.send(b"d")
            door.expect(b"uit To Main Menu")
            self.assert_same_text_rows(door, "transfer menu")
            door.send(b"q")
            door.expect(MENU_END)
            door.send(b"q")
            self.assertEqual(door.wait_exit(), 0)
            door.read_all(quiet=0.2)
            out = door.output()
            self.assert_screens_equal(harness.terminal_screen(out), harness.parse_dump(folder.dump_path), "quit")
            # The text window was the scrolling region, and is given back.
            self.assertTrue(out.startswith(b"\x1b[1;23r"), out[:40])
            self.assertTrue(out.endswith(b"\x1b7\x1b[r\x1b8"), out[-40:])
            # What the caller got is UTF-8 throughout.
            out.decode("utf-8")

    def test_utf8_keys_are_code_page_437(self):
        # "Björn" typed in UTF-8 finds the entry written in code page 437; an
        # emoji in the middle is no key at all: no echo, no beep.
        nodes = many_nodes(3, [b",77,Bj\x94rn_Board,Town,Op,1-555,9600,CM"])
        for typed in (b"bj\xc3\xb6rn", b"bj\xf0\x9f\x98\x80\xc3\xb6\xe2\x82\xacrn"):
            with self.subTest(typed=typed), folder_for(nodelist=nodes, help_text=None) as folder, \
                    Door(folder, env={"TWK_TERMINAL": "vt"}) as door:
                to_search_text(door, b"3")
                before = len(door.output())
                door.send(typed + b"\r")
                door.expect(b" End Of Search. 1 Entries Found. [Enter] = Quit. ", timeout=15)
                echoed = door.output()[before:]
                self.assertIn(b"BJ\xc3\xb6RN", echoed)  # the field upper-cases a to z
                self.assertNotIn(b"\x07", echoed)
                self.assertNotIn("\u20ac".encode("utf-8"), echoed)
                self.assertIn(b",77,Bj\x94rn_Board,", folder.read("home/NODES.LST"))
                door.send(b"\r")
                door.expect(MENU_END)
                door.send(b"q")
                self.assertEqual(door.wait_exit(), 0)

    def test_ansi_bbs_is_todays_bytes(self):
        # The default, ansi-bbs named, and auto on a line that is not telnet:
        # one and the same byte stream, in code page 437.
        def run(env):
            with folder_for() as folder, Door(folder, env=env) as door:
                whole_call(door)
                self.assertEqual(door.wait_exit(), 0)
                return door.read_all(quiet=0.2)

        envs = {"unset": {"TWK_TERMINAL": None}, "ansi-bbs": {"TWK_TERMINAL": "ansi-bbs"},
                "auto": {"TWK_TERMINAL": "auto"}}
        with concurrent.futures.ThreadPoolExecutor(len(envs)) as pool:
            outs = {name: pool.submit(run, env) for name, env in envs.items()}
            outs = {name: f.result() for name, f in outs.items()}
        self.assertIn(b"\x1b[1;33m\xc9\xcd\xcd\xbb Tarnwick \xb0\xb1\xb2\xdb\r\n", outs["unset"])
        self.assertNotIn(b"\x1b[1;23r", outs["unset"])
        for name in envs:
            self.assertEqual(outs[name], outs["unset"], name)

    def test_profile_note_reaches_the_doors_own_log(self):
        # A machine without a system log daemon keeps the door's notes in
        # TWKSYSOP.LOG too: the profile chosen, and why, once a call.
        with folder_for() as folder, Door(folder, env={"TWK_TERMINAL": "vt"}) as door:
            whole_call(door)
            self.assertEqual(door.wait_exit(), 0)
            self.assertEqual(folder.reports().count("terminal profile vt (TWK_TERMINAL=vt"), 1, folder.reports())

    def test_unknown_setting_is_refused(self):
        with folder_for() as folder, Door(folder, env={"TWK_TERMINAL": "xterm"}) as door:
            self.assertEqual(door.wait_exit(), 1)
            self.assertIn('TWK_TERMINAL="xterm"', folder.reports())


if __name__ == "__main__":
    unittest.main()
