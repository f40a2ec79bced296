"""End-to-end tests of the SysOp's console in a real terminal: tmux runs the
door (local mode on a copy of the demo data, or a caller on stdio with the
console on a second terminal) and its panes are read back with
capture-pane.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from e2e_lines import door_sys

SOURCE_DIR = os.environ.get("TWK_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

BOX_TOP = " " * 19 + "╔" + "═" * 37 + "╗"
BOX_BOTTOM = " " * 19 + "╚" + "═" * 37 + "╝"

SGR = re.compile(r"\x1b\[([0-9;]*)m")


def cells(line, state):
    """The cells of one `capture-pane -e` line as (character, fg, bg), with
    the SGR state carried in `state` (a dict: fg, bg) from line to line."""
    out = []
    pos = 0
    for m in list(SGR.finditer(line)) + [None]:
        end = m.start() if m else len(line)
        out.extend((ch, state["fg"], state["bg"]) for ch in line[pos:end])
        if m is None:
            break
        pos = m.end()
        codes = [int(c) if c else 0 for c in m.group(1).split(";")]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c == 0:
                state.update(fg=39, bg=49)
            elif 30 <= c <= 37 or 90 <= c <= 97 or c == 39:
                state["fg"] = c
            elif 40 <= c <= 47 or 100 <= c <= 107 or c == 49:
                state["bg"] = c
            elif c in (38, 48):  # 38;5;n / 38;2;r;g;b
                i += 2 if codes[i + 1:i + 2] == [5] else 4
                state["fg" if c == 38 else "bg"] = (c, codes[i] if i < len(codes) else 0)
            i += 1
    return out


def demo_start_folder():
    """A copy of the demo data with TWK.CFG naming absolute paths."""
    path = tempfile.mkdtemp(prefix="twk-console-")
    shutil.copytree(os.path.join(SOURCE_DIR, "demo"), path, dirs_exist_ok=True)
    for name in ("TWK.DAT", "TWK.LOG", "results.txt"):
        if os.path.exists(os.path.join(path, name)):
            os.unlink(os.path.join(path, name))
    with open(os.path.join(path, "TWK.CFG"), "wb") as f:
        f.write(("%s/nodelist\r\n%s/results.txt\r\n%s\r\nunused\r\nTarnwick Demo BBS\r\n"
                 % (path, path, path)).encode())
    return path


SANE = harness.TmuxTerminal.SANE


class ConsoleTest(unittest.TestCase):
    def setUp(self):
        if shutil.which("tmux") is None:
            self.skipTest("tmux is not installed")
        self.folder = demo_start_folder()
        self.addCleanup(shutil.rmtree, self.folder, True)

    def check_status_rows(self, term, window, name, speed, timeout=10):
        """The two status rows as they should be, once the console has drawn
        them (the pane is read again until they are, or the time is up)."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return self._status_rows_are(term, window, name, speed)
            except AssertionError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def _status_rows_are(self, term, window, name, speed):
        lines = term.capture(window)
        self.assertTrue(lines[23].startswith("(C) 2026 Tarnwick Developers"), lines[23])
        self.assertEqual(lines[23][65:72], " (ANSI)")
        self.assertEqual(lines[24][1:1 + len(name)], name)
        self.assertEqual(lines[24][51:51 + len(speed)], speed)
        self.assertRegex(lines[24], r" \d+ MIN")
        # Status attribute 79: bright white on red, on every cell of both rows.
        state = {"fg": 39, "bg": 49}
        grid = [cells(line, state) for line in term.capture(window, escapes=True)]
        for row in (23, 24):
            self.assertEqual(len(grid[row]), 80, "row %d" % (row + 1))
            self.assertEqual({(fg, bg) for _, fg, bg in grid[row]}, {(97, 41)}, "row %d" % (row + 1))

    def test_local_console_title_menu_and_alt_x(self):
        with harness.TmuxTerminal(["bash", "--norc", "--noprofile", "-i"], cwd=self.folder,
                                  env={"PS1": "PROMPT$ ", "TWK_CONSOLE": "tty", "TWK_LINE": ""}) as term:
            term.wait_for("PROMPT$")
            self.assertEqual(term.modes(), SANE)
            term.send_keys("stty -g > before.stty; %s; echo rc=$?; stty -g > after.stty" % harness.program(),
                           literal=True)
            term.send_keys("Enter")
            term.wait_for("Press [Enter] To Continue.")
            lines = term.wait_for("Tarnwick Version 1.20")
            self.assertIn(" " * 29 + "Tarnwick Version 1.20", lines)
            self.check_status_rows(term, None, "Sysop", "Local Mode")
            self.assertEqual(term.modes()["alternate_on"], "1")
            term.send_keys("Enter")
            lines = term.wait_for("[Q]uit To Tarnwick Demo BBS", timeout=20)
            self.assertEqual(lines[4], BOX_TOP)
            self.assertEqual(lines[5], " " * 19 + "║  -=[ Tarnwick Main Menu ]=-         ║")
            self.assertEqual(lines[6], BOX_BOTTOM)
            self.check_status_rows(term, None, "Sysop", "Local Mode")
            term.send_keys("M-x")
            # The typed command line holds "rc=$?" too: wait for the echo's own line.
            deadline = time.monotonic() + 10
            while True:
                lines = term.capture()
                if any(re.fullmatch(r"rc=\d+", line) for line in lines) or time.monotonic() > deadline:
                    break
                time.sleep(0.1)
            self.assertIn("rc=0", lines)
            # The shell's prompt comes back on the line after the door's.
            deadline = time.monotonic() + 5
            while True:
                lines = [line for line in term.capture() if line]
                if lines[-2:] == ["rc=0", "PROMPT$"] or time.monotonic() > deadline:
                    break
                time.sleep(0.1)
            self.assertEqual(lines[-2:], ["rc=0", "PROMPT$"])
            self.assertEqual(term.modes(), SANE)
            with open(os.path.join(self.folder, "before.stty")) as f1, \
                    open(os.path.join(self.folder, "after.stty")) as f2:
                self.assertEqual(f1.read(), f2.read())

    def test_demo_script_runs_the_door_locally(self):
        # What `make demo` runs after the build.
        script = os.path.join(SOURCE_DIR, "scripts", "demo.sh")
        with harness.TmuxTerminal([script, harness.BIN_DIR], cwd=SOURCE_DIR) as term:
            term.wait_for("Press [Enter] To Continue.", timeout=15)
            self.check_status_rows(term, None, "Sysop", "Local Mode")
            term.send_keys("Enter")
            term.wait_for("[Q]uit To Tarnwick Demo BBS", timeout=20)
            term.send_keys("M-x")
            self.assertEqual(term.wait_exit(), 0)

    def test_console_on_a_second_terminal_with_the_caller_on_stdio(self):
        with open(os.path.join(self.folder, "DOOR.SYS"), "wb") as f:
            f.write(door_sys())
        with harness.TmuxTerminal(["sleep", "600"], cwd=self.folder) as term:
            console_tty = term.show("#{pane_tty}")
            stty_before = subprocess.run(["stty", "-F", console_tty, "-g"], capture_output=True, timeout=5).stdout
            term.window("caller", [harness.program(), os.path.join(self.folder, "DOOR.SYS")], self.folder,
                        env={"TWK_LINE": "stdio", "TWK_CONSOLE": console_tty})
            term.wait_for("Press [Enter] To Continue.", window="caller")
            term.wait_for("Press [Enter] To Continue.")
            self.check_status_rows(term, None, "Mary Mcdonald", "38400 Baud")
            term.send_keys("Enter", window="caller")
            term.wait_for("[Q]uit To Tarnwick Demo BBS", timeout=20)
            term.wait_for("uit To Tarnwick Demo BBS", window="caller")
            self.assertEqual(term.capture()[4], BOX_TOP)
            self.assertIsNone(term.exit_status("caller"))
            term.send_keys("M-x")
            self.assertEqual(term.wait_exit(window="caller"), 0, "\n".join(term.capture()))
            # The console's terminal is as the door found it.
            self.assertEqual(term.modes(), SANE)
            stty_after = subprocess.run(["stty", "-F", console_tty, "-g"], capture_output=True, timeout=5).stdout
            self.assertEqual(stty_after, stty_before)


class ConsoleStartTest(unittest.TestCase):
    """What the door says about a console it cannot use as it is."""

    def folder(self, **kw):
        return harness.for_test(self, harness.StartFolder(drop=door_sys(), drop_name="DOOR.SYS", **kw))

    def console(self, rows=25, cols=80):
        return harness.for_test(self, harness.ConsolePty(rows, cols))

    def call_to_the_menu_and_quit(self, door):
        harness.to_menu(door, timeout=20)
        self.assertEqual(harness.quit_door(door), 0, door.stderr())

    def test_unknown_term_with_a_caller_on_goes_on_without_the_console(self):
        folder = self.folder()
        console = self.console()
        with harness.Door(folder, env={"TWK_CONSOLE": console.path, "TERM": "no-such-terminal"},
                          hard_timeout=40) as door:
            self.call_to_the_menu_and_quit(door)
            self.assertIn("TERM=no-such-terminal is not known to this system's terminal database", folder.reports())

    def test_unknown_term_in_local_mode_says_so(self):
        folder = self.folder()
        console = self.console()
        with harness.Door(folder, args=[], env={"TWK_CONSOLE": console.path, "TERM": "no-such-terminal"},
                          hard_timeout=40) as door:
            self.assertEqual(door.wait_exit(), 1)
            self.assertIn("TERM=no-such-terminal is not known to this system's terminal database", door.stderr())

    def test_a_console_smaller_than_80_by_25_is_reported_at_start(self):
        for rows, cols, small in ((20, 60, True), (25, 79, True), (30, 100, False)):
            with self.subTest(rows=rows, cols=cols):
                folder = self.folder()
                console = self.console(rows, cols)
                with harness.Door(folder, env={"TWK_CONSOLE": console.path}, hard_timeout=40) as door:
                    self.call_to_the_menu_and_quit(door)
                    said = "the SysOp's console is %d x %d: it needs 80 x 25" % (cols, rows)
                    if small:
                        self.assertIn(said, folder.reports())
                    else:
                        self.assertNotIn("80 x 25", folder.reports())


if __name__ == "__main__":
    unittest.main()
