"""Whole calls and maintenance runs recorded byte for byte.

Each scenario here drives the real programs the way test_golden.py and
tests/tools/golden_record.py both need: a scripted caller that waits for a
known text before each key it types, so that what the door sends between two
keys is the same bytes however fast the machine is. What a scenario gives is
a list of named pieces (`Piece`): the bytes the caller received between two
points of the script, the SysOp's screen (TWK_SCREEN_DUMP) at a few of them,
the files the door or twk-update left behind, twk-update's output.

Only what truly varies from run to run is normalised, and nothing else:

- the time and date a TWK.LOG line ends with ("hh:mm:ss  mm-dd-yyyy"),
- the minutes left in the time field of the SysOp's status row (row 25 from
  column 72: how many minutes a call under load has used is not fixed),
- the scratch folder's path where twk-update names the list it counted.

A replay (`Session(expected=...)`) compares as it goes: a screen is read
again until it is the one expected or a generous time has passed, and a text
that never comes ends the scenario with what did come as its last piece, so
that the comparison shows the difference instead of only a time-out.
"""

import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.join(HERE, "..", "..")
FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures", "golden")
DEMO = os.path.join(SOURCE_DIR, "demo")

WAIT = 60          # seconds for any one text to come, under any load
SCREEN_WAIT = 20   # seconds for the SysOp's screen to show what a replay expects

# The door's and twk-update's settings, none of them set: the recordings are
# of a board that uses none.
NO_SETTINGS = {name: None for name in ("TWK_ADDRESSES", "TWK_DEFAULT_ZONE", "TWK_NODELIST_NAME",
                                       "TWK_NODEDIFF_NAME", "TWK_TERMINAL")}

LOG_STAMP = re.compile(rb"\d\d:\d\d:\d\d  \d\d-\d\d-\d{4}(?=\r\n)")
TIME_FIELD = re.compile(r"\d+( MIN )")


class Piece:
    """One named piece of a recording: `data` is bytes."""

    def __init__(self, name, data):
        self.name, self.data = name, data

    def __repr__(self):
        return "Piece(%r, %d bytes)" % (self.name, len(self.data))


class Stopped(Exception):
    """A replay met output other than the recording's: the scenario ends."""


# -- normalising ------------------------------------------------------------

def normal_log(data):
    return LOG_STAMP.sub(b"hh:mm:ss  mm-dd-yyyy", data)


def normal_screen(text):
    """A screen dump (text) with the status row's minutes left taken out,
    written shorter without losing a cell: a text row's trailing blanks as
    "~n" (n blanks), its rows of attributes (two hex digits a cell) as runs,
    "07*80" for 80 cells of 07."""
    lines = text.split("\n")
    if len(lines) >= 25:
        row = lines[24]
        lines[24] = row[:71] + TIME_FIELD.sub(r"NN\1", row[71:], count=1)
    for i in range(min(len(lines), 25)):
        blanks = len(lines[i]) - len(lines[i].rstrip(" "))
        if blanks:
            lines[i] = lines[i][:len(lines[i]) - blanks] + "~%d" % blanks
    for i in range(25, min(len(lines), 50)):
        cells = [lines[i][j:j + 2] for j in range(0, len(lines[i]), 2)]
        runs = []
        for cell in cells:
            if runs and runs[-1][0] == cell:
                runs[-1][1] += 1
            else:
                runs.append([cell, 1])
        lines[i] = " ".join("%s*%d" % (cell, n) for cell, n in runs)
    return "\n".join(lines)


# -- the fixture file -------------------------------------------------------
#
# A recording is one file of pieces, each a header line "@@ name length"
# followed by exactly that many bytes and a line end; a piece the same as an
# earlier one (the menu, drawn again and again) is the line "@= name earlier".

def dump_pieces(pieces):
    out = bytearray()
    seen = {}
    for p in pieces:
        if p.data in seen and len(p.data) > 64:
            out += b"@= %s %s\n" % (p.name.encode(), seen[p.data].encode())
            continue
        seen.setdefault(p.data, p.name)
        out += b"@@ %s %d\n" % (p.name.encode(), len(p.data)) + p.data + b"\n"
    return bytes(out)


def load_pieces(data):
    pieces, by_name, pos = [], {}, 0
    while pos < len(data):
        end = data.index(b"\n", pos)
        at, name, rest = data[pos:end].split(b" ")
        name = name.decode()
        if at == b"@=":
            piece, pos = Piece(name, by_name[rest.decode()]), end + 1
        elif at == b"@@":
            start = end + 1
            stop = start + int(rest)
            piece, pos = Piece(name, data[start:stop]), stop + 1
        else:
            raise ValueError("a golden recording's piece header at byte %d is broken" % pos)
        pieces.append(piece)
        by_name[name] = piece.data
    return pieces


def fixture_path(scenario):
    return os.path.join(FIXTURES, scenario + ".rec")


def read_file(path):
    """A file's bytes, or "(none)" when it is not there."""
    if not os.path.exists(path):
        return b"(none)"
    with open(path, "rb") as f:
        return f.read()


# -- a session with the door ------------------------------------------------

class Session:
    """The pieces of one scenario. With `expected` (the recorded pieces by
    name) screens are awaited until they match and a missing text stops
    the scenario."""

    def __init__(self, expected=None):
        self.expected = expected
        self.pieces = []
        self.screen_missed = False

    def add(self, name, data):
        if any(p.name == name for p in self.pieces):
            raise ValueError("two pieces named %s" % name)
        self.pieces.append(Piece(name, data))


class Call:
    """One call: the door on a pty or a telnet socket in a start folder."""

    def __init__(self, session, folder, line, env=None, tag=""):
        self.session = session
        self.tag = tag  # put before the name of each piece
        self.folder = folder
        self.door = harness.Door(folder, line=line, env=dict(NO_SETTINGS, **(env or {})), hard_timeout=600)
        self.taken = 0  # bytes of the caller's stream already in a piece
        self.last = None  # the last text waited for (a match)
        self.files = {}  # path -> the bytes last kept of it

    def close(self):
        self.door.close()

    def add(self, name, data):
        self.session.add(self.tag + name, data)

    def _stream(self):
        return self.door.output()

    def step(self, name, keys, until, timeout=WAIT):
        """Types keys (may be empty), waits for `until` and keeps what came
        since the last piece up to the end of it."""
        if keys:
            self.door.send(keys)
        try:
            m = self.door.expect(until, timeout=timeout)
        except AssertionError:
            self.add(name, self._stream()[self.taken:])
            if self.session.expected is not None:
                raise Stopped(name)
            raise
        self.add(name, self._stream()[self.taken:m.end()])
        self.taken = m.end()
        self.last = m

    def after_transfer(self, until, timeout=WAIT):
        """After a transfer: waits for `until` and keeps nothing of what came
        (the transfer program may have taken the first bytes the door sent
        after it from the line, as a caller's terminal program does)."""
        self.last = self.door.expect(until, timeout=timeout)
        self.taken = self.last.end()

    def screen(self, name):
        """The SysOp's screen now, as TWK_SCREEN_DUMP writes it."""
        want = None if self.session.expected is None else self.session.expected.get(self.tag + name)
        if want is None:
            # Recording: the door has stopped at its wait; a screen read
            # twice the same after a quiet line is the one it waits on.
            self.door.read_all(quiet=0.5)
            text = self._read_screen()
            while True:
                again = self._read_screen()
                if again == text:
                    break
                text = again
        else:
            # Replay: read until it is the one recorded, or long enough.
            # Once one screen has not come, the others are not waited for
            # as long: the report comes sooner.
            deadline = time.monotonic() + (SCREEN_WAIT if not self.session.screen_missed else 2)
            while True:
                text = self._read_screen()
                if text == want.decode("utf-8"):
                    break
                if time.monotonic() > deadline:
                    self.session.screen_missed = True
                    break
                time.sleep(0.2)
        self.add(name, text.encode("utf-8"))

    def _read_screen(self):
        self.door.screen(timeout=WAIT)
        with open(self.folder.dump_path, "r", encoding="utf-8") as f:
            return normal_screen(f.read())

    def file(self, name, relpath, log=False, grown=False):
        """A file of the start folder (or "(none)" when it is not there).
        grown: only what was added since this file was last kept, and
        whether the bytes before stayed as they were."""
        data = read_file(os.path.join(self.folder.path, relpath))
        if log:
            data = normal_log(data)
        before, self.files[relpath] = self.files.get(relpath), data
        if grown:
            kept = before is not None and data.startswith(before)
            self.add(name + "-kept", b"yes" if kept else b"no")
            data = data[len(before):] if kept else data
        self.add(name, data)

    def finish(self, name):
        """Waits for the door's exit and keeps the rest of the stream and the
        exit status."""
        code = self.door.wait_exit(timeout=WAIT)
        self.add(name, self._stream()[self.taken:])
        self.add(name + "-status", b"%d" % code)


def search(call, tag, choice, text):
    call.step(tag + "-choose", b"s", b"Enter Your Output Choice -=>> ")
    call.step(tag + "-ask", choice + b"\r", b"Exit -=>> ")
    call.step(tag + "-scan", text + b"\r", re.compile(rb"Entries Found\. \[Enter\] = Quit\. "))


def search_kept(call, n, choice, text, menu_end, result, screen=False):
    """Search number n, the SysOp's screen at its end when asked, Enter back
    to the menu and the result file (after the first search, what it
    gained)."""
    tag = "search%d" % n
    search(call, tag, choice, text)
    if screen:
        call.screen("screen-" + tag)
    call.step(tag + "-menu", b"\r", menu_end)
    call.file("results%d" % n, result, grown=n > 1)


PAGE_END = re.compile(rb"More Y/N \? |Press \[Enter\] To Continue\.")


def paged(call, tag, key, menu_end, answers=b"y"):
    """A paged display (View, Help): the key, then each More prompt answered
    with the next of `answers` (the last one again when they run out), then
    Enter at the end."""
    call.step(tag, key, PAGE_END)
    n = 0
    while call.last.group(0).startswith(b"More"):
        answer = answers[min(n, len(answers) - 1):][:1]
        n += 1
        call.step("%s-more%d" % (tag, n), answer, PAGE_END)
    call.step(tag + "-menu", b"\r", menu_end)


# -- the scenarios ----------------------------------------------------------

GOLDEN_LIST = "NODELIST.042"
BBS = "Harbour Lights"
MENU_END = b"uit To " + BBS.encode()


def golden_folder(graphics="1"):
    with open(os.path.join(FIXTURES, GOLDEN_LIST), "rb") as f:
        nodelist = f.read()
    with open(os.path.join(DEMO, "CXLOGO.ANS"), "rb") as f:
        logo = f.read()
    folder = harness.StartFolder(drop=harness.dorinfo(graphics=graphics, minutes="45"), nodelist=nodelist,
                                 nodelist_name=GOLDEN_LIST, logo=logo, bbs_name=BBS)
    shutil.copy(os.path.join(FIXTURES, "TWKHELP.TXT"), folder.home)
    return folder


def pty_call(session):
    """An ANSI caller on a pty, the hand-made list: every menu action."""
    folder = golden_folder()
    call = Call(session, folder, "pty")
    try:
        call.step("title", b"", b"Press [Enter]")
        call.screen("screen-title")
        call.file("counter-at-start", "home/TWK.DAT")
        call.step("menu", b"\r", MENU_END)
        call.screen("screen-menu")
        # An unknown key draws the menu again.
        call.step("menu-again", b"7", MENU_END)
        search_kept(call, 1, b"1", b"harbour", MENU_END, "home/NODES.LST", screen=True)
        paged(call, "view1", b"v", MENU_END)
        search_kept(call, 2, b"2", b"harbour", MENU_END, "home/NODES.LST")
        paged(call, "view2", b"v", MENU_END, b"yYy")
        call.screen("screen-view2")
        search_kept(call, 3, b"3", b"cove", MENU_END, "home/NODES.LST")
        paged(call, "view3", b"v", MENU_END, b"n")
        paged(call, "help", b"h", MENU_END, b"yN")
        call.step("kill", b"k", MENU_END)
        call.file("results-after-kill", "home/NODES.LST")
        call.step("view-none", b"v", MENU_END)
        call.step("kill-none", b"K", MENU_END)
        call.step("download-none", b"d", MENU_END)
        # A search of a text in no line, then the recount key.
        search(call, "search4", b"1", b"no such board")
        call.step("search4-menu", b"\r", MENU_END)
        call.step("recount", b"u", MENU_END)
        search(call, "search5", b"2", b"west_")
        call.step("search5-menu", b"\r", MENU_END)
        call.step("download-menu", b"d", b"uit To Main Menu")
        call.screen("screen-download")
        call.step("download-other", b"?", b"uit To Main Menu")
        call.step("zmodem", b"z", b"[Please Wait Activating Protocol]")
        dest = tempfile.mkdtemp(prefix="twk-golden-rz-")
        try:
            code = call.door.hand_over(["rz", "--binary", "--overwrite"], dest, timeout=WAIT)
            session.add("zmodem-rz-status", b"%d" % code)
            session.add("zmodem-received", read_file(os.path.join(dest, "NODES.LST")))
        finally:
            shutil.rmtree(dest, ignore_errors=True)
        call.after_transfer(MENU_END)
        call.step("zmodem-menu", b"7", MENU_END)
        call.file("batch-files", "home/ZXFER.BAT")
        call.step("quit", b"q", b" Tarnwick Version 1.20")
        call.finish("quit-end")
        call.file("results-after-quit", "home/NODES.LST")
        call.file("log", "home/TWK.LOG", log=True)
        call.file("counter", "home/TWK.DAT")
    finally:
        call.close()
        folder.cleanup()


def telnet_call(session):
    """An ANSI caller on a telnet socket (a client that never answers the
    door's options), the demo board: a common and a rare text."""
    folder = harness.StartFolder(drop=harness.dorinfo(first="MARY", last="READER"), nodelist=None, logo=None,
                                 cfg_lines=None)
    shutil.rmtree(folder.nodes)
    for name in ("CXLOGO.ANS", "TWK.CFG"):
        shutil.copy(os.path.join(DEMO, name), folder.path)
    shutil.copy(os.path.join(FIXTURES, "TWKHELP.TXT"), folder.path)
    shutil.copytree(os.path.join(DEMO, "nodelist"), os.path.join(folder.path, "nodelist"))
    folder.home = folder.path
    menu_end = b"uit To Tarnwick Demo BBS"
    call = Call(session, folder, "telnet")
    try:
        call.step("title", b"", b"Press [Enter]")
        call.file("counter-at-start", "TWK.DAT")
        call.step("menu", b"\r", menu_end)
        search_kept(call, 1, b"2", b"newhollow", menu_end, "results.txt", screen=True)
        paged(call, "view1", b"v", menu_end)
        search_kept(call, 2, b"1", b"ashbridge_denmark", menu_end, "results.txt")
        paged(call, "view2", b"v", menu_end)
        search_kept(call, 3, b"3", b"ASHBRIDGE_D", menu_end, "results.txt")
        call.step("quit", b"Q", b" Tarnwick Version 1.20")
        call.finish("quit-end")
        call.file("results-after-quit", "results.txt")
        call.file("log", "TWK.LOG", log=True)
    finally:
        call.close()
        folder.cleanup()


def emulation_calls(session):
    """A plain-text and an AVATAR caller on a pty, the hand-made list: the
    menu, a search, View, the transfer menu and Quit."""
    for tag, graphics in (("plain", "0"), ("avatar", "2")):
        folder = golden_folder(graphics)
        call = Call(session, folder, "pty", tag=tag + "-")
        try:
            call.step("title", b"", b"Press [Enter]")
            call.step("menu", b"\r", MENU_END)
            search(call, "search", b"2", b"pier")
            call.screen("screen-search")
            call.step("search-menu", b"\r", MENU_END)
            paged(call, "view", b"v", MENU_END)
            call.step("download-menu", b"d", b"uit To Main Menu")
            call.screen("screen-download")
            call.step("download-quit", b"q", MENU_END)
            call.step("quit", b"q", b" Tarnwick Version 1.20")
            call.finish("quit-end")
        finally:
            call.close()
            folder.cleanup()


WINDOW = 2 * 1024 * 1024  # the size of the blocks or windows the search reads a list in


def big_list():
    """A generated list of about 6.5 MB (nothing stored): plain nodes, and
    beacon lines placed on the edges of the search's 2 MiB windows: one
    across the first edge, one whose CR and LF the second edge parts, one
    that starts right on the third, and one at the very end without a line
    end."""
    out = bytearray(b";A Tarnwick generated list, day number 077 : 00000\r\n")
    count = [0]

    def node():
        count[0] += 1
        n = count[0]
        return b",%d,Board_%d,Town_%d_ON,Op_%d,1-555-555-%04d,9600,CM\r\n" % (n, n, n % 97, n, n % 10000)

    def beacon(name):
        return b",9,Rare_Beacon_%s,Edge_Town,Keeper_%s,1-555-555-9999,9600,CM\r\n" % (name, name)

    placed = ((b"across", WINDOW - 20), (b"crlf", 2 * WINDOW - len(beacon(b"crlf")) + 1), (b"start", 3 * WINDOW))
    for name, start in placed:
        line = node()
        while len(out) + len(line) + 3 <= start:
            out += line
            line = node()
        # A comment fills the gap, so that the beacon starts where it should.
        out += b";" + b"x" * (start - len(out) - 3) + b"\r\n" + beacon(name) + line
    for _ in range(2000):
        out += node()
    out += b",99,Rare_Beacon_last,Edge_Town,Keeper_End,1-555-555-9999,9600,CM"
    return bytes(out)


def big_list_call(session):
    """An ANSI caller on a pty, the generated list: rare texts whose lines lie
    on the edges of the windows the search reads the list in."""
    nodelist = big_list()
    session.add("list", b"%s NODELIST.077\n" % hashlib.sha256(nodelist).hexdigest().encode())
    folder = harness.StartFolder(drop=harness.dorinfo(), nodelist=nodelist, nodelist_name="NODELIST.077",
                                 logo=None, bbs_name=BBS)
    call = Call(session, folder, "pty")
    try:
        call.step("title", b"", b"Press [Enter]")
        call.step("menu", b"\r", MENU_END)
        call.file("counter", "home/TWK.DAT")
        search_kept(call, 1, b"1", b"rare_beacon", MENU_END, "home/NODES.LST", screen=True)
        search_kept(call, 2, b"3", b"beacon_", MENU_END, "home/NODES.LST")
        search_kept(call, 3, b"2", b"keeper_end", MENU_END, "home/NODES.LST")
        paged(call, "view", b"v", MENU_END)
        call.step("quit", b"q", b" Tarnwick Version 1.20")
        call.finish("quit-end")
        call.file("log", "home/TWK.LOG", log=True)
    finally:
        call.close()
        folder.cleanup()


def update_runs(session):
    """twk-update on the hand-made list: off a terminal (plain lines) and on
    one (the drawn screen, its closing pause ended by a key)."""
    work = tempfile.mkdtemp(prefix="twk-golden-update-")
    try:
        os.mkdir(os.path.join(work, "lists"))
        shutil.copy(os.path.join(FIXTURES, GOLDEN_LIST), os.path.join(work, "lists"))
        with open(os.path.join(work, "TWK.CFG"), "wb") as f:
            f.write(b"lists\r\nNODES.LST\r\n.\r\n")
        paths = [os.path.realpath(work).encode(), work.encode()]

        def unplaced(data):
            for p in paths:
                data = data.replace(p, b"<folder>")
            return data

        r = subprocess.run([harness.program("update")], cwd=work, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=WAIT, env=update_env())
        session.add("plain-stdout", unplaced(r.stdout))
        session.add("plain-stderr", unplaced(r.stderr))
        session.add("plain-status", b"%d" % r.returncode)
        session.add("plain-counter", read_file(os.path.join(work, "TWK.DAT")))

        with harness.ConsolePty() as term:
            env = dict(update_env(), TERM="xterm", LC_ALL="C.UTF-8")
            proc = subprocess.Popen([harness.program("update")], cwd=work, stdin=term.slave, stdout=term.slave,
                                    stderr=term.slave, env=env, start_new_session=True)
            try:
                term.log.expect(b"Maintenance Complete... ", timeout=WAIT)
                term.send(b" ")  # ends the closing pause
                code = proc.wait(WAIT)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        session.add("terminal-stdout", unplaced(term.log.data()))
        session.add("terminal-status", b"%d" % code)
        session.add("log", normal_log(read_file(os.path.join(work, "TWK.LOG"))))
        session.add("counter", read_file(os.path.join(work, "TWK.DAT")))
        session.add("folder", "\n".join(sorted(os.listdir(work))).encode())

        # --incoming with last week's list and this week's diff.
        os.unlink(os.path.join(work, "lists", GOLDEN_LIST))
        for name in INCOMING:
            shutil.copy(os.path.join(SOURCE_DIR, "tests", "fixtures", "nodelists", name), os.path.join(work, "lists"))
        r = subprocess.run([harness.program("update"), "--incoming"], cwd=work, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=WAIT, env=update_env())
        session.add("incoming-stdout", unplaced(r.stdout))
        session.add("incoming-stderr", unplaced(r.stderr))
        session.add("incoming-status", b"%d" % r.returncode)
        session.add("incoming-lists", "\n".join(sorted(os.listdir(os.path.join(work, "lists")))).encode())
        session.add("incoming-list", read_file(os.path.join(work, "lists", "NODELIST.358")))
        session.add("incoming-counter", read_file(os.path.join(work, "TWK.DAT")))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def update_env():
    return {k: v for k, v in os.environ.items() if k not in NO_SETTINGS}


SCENARIOS = {
    "pty-call": pty_call,
    "telnet-call": telnet_call,
    "emulations": emulation_calls,
    "big-list": big_list_call,
    "update": update_runs,
}


# The files the scenarios read: a change to one of them (the demo board's
# list or its logo) changes the calls without any fault of the door's, and
# shows as the first piece that differs. The help file the calls page
# through is the demo's as it was recorded, kept beside the recordings, so
# that the demo's help may say more without changing them.
INPUTS = ("tests/fixtures/golden/" + GOLDEN_LIST, "demo/CXLOGO.ANS", "tests/fixtures/golden/TWKHELP.TXT", "demo/TWK.CFG",
          "demo/nodelist/NODELIST.358")


INCOMING = ("NODELIST.351", "NODEDIFF.358")
INPUTS += tuple("tests/fixtures/nodelists/" + name for name in INCOMING)


def inputs_piece():
    lines = []
    for rel in INPUTS:
        with open(os.path.join(SOURCE_DIR, rel), "rb") as f:
            lines.append("%s %s\n" % (hashlib.sha256(f.read()).hexdigest(), rel))
    return "".join(lines).encode()


def record(name, expected=None):
    """Runs a scenario; returns its pieces. With expected pieces, a replay."""
    session = Session(None if expected is None else {p.name: p.data for p in expected})
    session.add("inputs", inputs_piece())
    try:
        SCENARIOS[name](session)
    except Stopped:
        pass
    return session.pieces


# -- comparing --------------------------------------------------------------

def _shown(chunk):
    """Bytes as a readable line: printable ASCII as it is, ESC as \\e, other
    bytes as \\xNN."""
    out = []
    for b in chunk:
        if b == 0x1B:
            out.append("\\e")
        elif b in (0x0D, 0x0A):
            out.append("\\r" if b == 0x0D else "\\n")
        elif 32 <= b < 127 and b != 0x5C:
            out.append(chr(b))
        else:
            out.append("\\x%02x" % b)
    return "".join(out)


def _lines(data):
    """A piece cut for a diff: after each line end and before each escape."""
    cut = re.split(rb"(?<=\n)|(?=\x1b)", data)
    return [_shown(c) for c in cut if c]


def differences(expected, got, context=3):
    """None when the pieces are the same; otherwise a report naming the first
    piece that differs, with a diff of its bytes, and the other pieces that
    differ."""
    import difflib
    names = [p.name for p in expected]
    got_names = [p.name for p in got]
    if names != got_names:
        i = next((k for k, (a, b) in enumerate(zip(names, got_names)) if a != b), min(len(names), len(got_names)))
        report = ["the pieces differ from %s on: recorded %s, now %s"
                  % (names[i - 1] if i else "the start", names[i:i + 3], got_names[i:i + 3])]
    else:
        report = []
    got_by_name = {p.name: p.data for p in got}
    first = True
    for p in expected:
        if p.name not in got_by_name or got_by_name[p.name] == p.data:
            continue
        now = got_by_name[p.name]
        at = next((k for k, (a, b) in enumerate(zip(p.data, now)) if a != b), min(len(p.data), len(now)))
        report.append("piece %s differs from byte %d (recorded %d bytes, now %d)" % (p.name, at, len(p.data), len(now)))
        if first:
            first = False
            report.extend(difflib.unified_diff(_lines(p.data), _lines(now), "recorded " + p.name, "now " + p.name,
                                               n=context, lineterm=""))
    return "\n".join(report) if report else None
