"""Every end of a call, at every point of the door: the caller drops the line,
or the door is sent SIGHUP, SIGTERM, SIGINT or SIGQUIT, at each stage from
the title to a running transfer. Each time the door must end with exit code
0 within two seconds, leave the caller's terminal as it found it, leave no
child process, leave TWK.LOG, TWK.DAT and the result file whole, and leave
no batch file.

The helpers at the top (file checks, process checks) are shared by the
other test_reliability_* scripts; the result formats are harness.result_entry.
"""

import glob
import json
import os
import re
import signal
import termios
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import harness
from harness import CRLF, Door, StartFolder, fresh_pty_termios

TITLE = b"Press [Enter] To Continue."
MENU = b"Tarnwick Main Menu"

# The door's own end has to come within two seconds; machines that run the
# tests share their cores, so the assertion allows a margin on top, and the
# figures measured are printed (and kept in TWK_RELIABILITY_FIGURES).
END_SECONDS = 2.0
MARGIN = float(os.environ.get("TWK_TIME_MARGIN", "2.5"))
HARD_TIMEOUT = 10

SEARCH_LINE = re.compile(rb"^.* Searched[ -]\d+ Entries\.(?: *|\r\n {49})\d\d:\d\d:\d\d  \d\d-\d\d-\d{4}\r\n$", re.S)
COUNTER_LINE = re.compile(rb"^\[UPDATE\.EXE\] TWK\.DAT File Updated\. {15}\d\d:\d\d:\d\d  \d\d-\d\d-\d{4}\r\n$")
DAT = re.compile(rb"^[ -]\d+\r\n$")


def node_line(i, place="Place_ON"):
    return ",%d,System_%d,%s,Sysop_%d,1-555-555-%04d,9600,CM,XA" % (i, i, place, i, i % 10000)


def node_list(lines):
    return CRLF.join([";A test node list"] + lines) + CRLF


def matches(lines, needle):
    return [l for l in lines if not l.startswith(";") and needle.upper() in l.upper()]


def whole_entries(data, entries):
    """How many entries the result file holds, when it holds the first n of
    `entries` (a list of bytes) and nothing else; None when it does not."""
    pos = 0
    for n, e in enumerate(entries):
        if pos == len(data):
            return n
        if data[pos:pos + len(e)] != e:
            return None
        pos += len(e)
    return len(entries) if pos == len(data) else None


def check_log_and_dat(test, home):
    """TWK.LOG holds only whole lines of its two kinds; TWK.DAT one number."""
    log_path = os.path.join(home, "TWK.LOG")
    counts = {"search": 0, "counter": 0}
    if os.path.exists(log_path):
        with open(log_path, "rb") as f:
            data = f.read()
        test.assertTrue(data.endswith(b"\r\n") or data == b"", "TWK.LOG ends in the middle of a line")
        # A search line may wrap (a long user name pushes the time to the next
        # line, 49 blanks in); join such pairs before checking.
        lines = re.findall(rb".*?\r\n(?: {49}.*?\r\n)?", data, re.S)
        test.assertEqual(b"".join(lines), data)
        for line in lines:
            if COUNTER_LINE.match(line):
                counts["counter"] += 1
            elif SEARCH_LINE.match(line):
                counts["search"] += 1
            else:
                test.fail("TWK.LOG holds a broken line: %r" % line)
    dat_path = os.path.join(home, "TWK.DAT")
    if os.path.exists(dat_path):
        with open(dat_path, "rb") as f:
            test.assertRegex(f.read(), DAT)
    test.assertEqual(glob.glob(os.path.join(home, ".twk-tmp-*")), [], "temporary files left behind")
    return counts


def proc_table():
    """(pid, ppid, pgrp, session, name) of every process."""
    rows = []
    for p in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(p) as f:
                s = f.read()
        except OSError:
            continue
        rest = s[s.rindex(")") + 2:].split()
        rows.append((int(s.split()[0]), int(rest[1]), int(rest[2]), int(rest[3]), s[s.index("(") + 1:s.rindex(")")]))
    return rows


def family(pid):
    """The door's children and everything in its session, the door excluded."""
    return [r for r in proc_table() if r[0] != pid and (r[1] == pid or r[3] == pid)]


def vm_hwm_kb(pid):
    """Peak resident memory of a running process, in kB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def record_figure(name, value):
    """Appends a measured figure to the file named by TWK_RELIABILITY_FIGURES."""
    path = os.environ.get("TWK_RELIABILITY_FIGURES")
    if path:
        with open(path, "a") as f:
            f.write(json.dumps({"figure": name, "value": value}) + "\n")


# --- The hang-up matrix ---------------------------------------------------

SMALL = [node_line(i, "Place_ON" if i % 3 else "Elsewhere_QC") for i in range(60)]
BIG = [node_line(i) for i in range(400000)]
NEEDLE = "_ON"
HELP = CRLF.join("Help line %d" % i for i in range(60)) + CRLF


def to_menu(door):
    harness.to_menu(door, MENU)


def search(door, choice, needle):
    harness.search(door, choice, needle)


def searched(door):
    to_menu(door)
    search(door, "2", NEEDLE)
    door.expect(b"[Enter] = Quit.")
    door.send(b"\r")
    door.expect(MENU)


def children_appear(door, timeout=5):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        kids = family(door.proc.pid)
        if kids:
            return kids
        time.sleep(0.02)
    raise AssertionError("no outside program was started")


# Each stage: how to get there, the node list, the result format the file
# is checked in, and whether a finished search stands before it.
STAGES = {
    "title": (lambda d: d.expect(TITLE), SMALL, None),
    "main menu": (to_menu, SMALL, None),
    "output choice": (lambda d: (to_menu(d), d.send(b"s"), d.expect(b"Enter Your Output Choice")), SMALL, None),
    "search text": (lambda d: (to_menu(d), d.send(b"s"), d.expect(b"Output Choice"), d.send(b"2\r"),
                               d.expect(b"Search String"), d.send(b"O")), SMALL, None),
    "short text prompt": (lambda d: (to_menu(d), search(d, "1", "O"), d.expect(b"At Least Two")), SMALL, None),
    "during the scan": (lambda d: (to_menu(d), search(d, "2", NEEDLE), d.expect(b"\xdb", timeout=30),
                                   os.kill(d.proc.pid, signal.SIGSTOP)), BIG, "2"),
    "end of search": (lambda d: (to_menu(d), search(d, "2", NEEDLE), d.expect(b"[Enter] = Quit.")), SMALL, "2"),
    "view at More": (lambda d: (searched(d), d.send(b"v"), d.expect(b"More Y/N ? ")), SMALL, "2"),
    "kill": (lambda d: (searched(d), d.send(b"k"), d.expect(b"Killing List")), SMALL, "2"),
    "help": (lambda d: (to_menu(d), d.send(b"h"), d.expect(b"Help line 3")), SMALL, None),
    "transfer menu": (lambda d: (searched(d), d.send(b"d"), d.expect(b"File Transfer Menu")), SMALL, "2"),
    "during a transfer": (lambda d: (searched(d), d.send(b"d"), d.expect(b"File Transfer Menu"), d.send(b"z"),
                                     d.expect(b"Activating Protocol"), children_appear(d)), SMALL, "2"),
}
ENDS = ("line dropped", "SIGHUP", "SIGTERM", "SIGINT", "SIGQUIT")


class HangupMatrix(unittest.TestCase):
    """The whole matrix runs a few doors at a time; every case is a subtest."""

    @classmethod
    def setUpClass(cls):
        cls.fresh = fresh_pty_termios()
        cls.big_list = node_list(BIG).encode()
        cls.mid_scan = 0

    def run_case(self, stage, end):
        reach, lines, fmt = STAGES[stage]
        with StartFolder(nodelist=self.big_list if lines is BIG else node_list(lines)) as folder:
            folder.write(os.path.join("home", "TWKHELP.TXT"), HELP)
            with Door(folder, keep_slave=True, hard_timeout=60) as door:
                reach(door)
                kids = family(door.proc.pid)
                start = time.monotonic()
                if end == "line dropped":
                    door.hangup()
                else:
                    door.signal(getattr(signal, end))
                # The scan stage holds the door still at its first progress
                # cell, so the end comes with most of the list still unread.
                os.kill(door.proc.pid, signal.SIGCONT)
                try:
                    rc = door.proc.wait(HARD_TIMEOUT)
                except Exception:
                    door.kill()
                    return stage, end, None, "did not end within %ss" % HARD_TIMEOUT, kids
                took = time.monotonic() - start
                problems = []
                if rc != 0:
                    problems.append("exit code %s" % rc)
                if "Sanitizer" in door.stderr() or "runtime error" in door.stderr():
                    problems.append("sanitizer report: %s" % door.stderr()[-400:])
                # Whatever the door started is gone with it.
                def alive():
                    return family(door.proc.pid) + [k for k in kids if os.path.exists("/proc/%d" % k[0])]
                deadline = time.monotonic() + 2
                while alive() and time.monotonic() < deadline:
                    time.sleep(0.02)
                left = alive()
                if left:
                    problems.append("left running: %s" % left)
                if end != "line dropped" and termios.tcgetattr(door.slave_fd) != self.fresh:
                    problems.append("caller's terminal not restored")
                try:
                    check_log_and_dat(self, folder.home)
                except AssertionError as e:
                    problems.append("broken file: %s" % e)
                left_files = glob.glob(os.path.join(folder.home, "*.BAT"))
                if left_files:
                    problems.append("call's files left: %s" % left_files)
                result = os.path.join(folder.home, "NODES.LST")
                extra = ""
                if fmt is not None and os.path.exists(result):
                    want = [harness.result_entry(l, fmt) for l in matches(lines, NEEDLE)]
                    with open(result, "rb") as f:
                        n = whole_entries(f.read(), want)
                    if n is None:
                        problems.append("result file holds a broken entry")
                    elif stage == "during the scan":
                        extra = " (%d of %d entries written)" % (n, len(want))
                        self.mid_scan += n < len(want)
                return stage, end, took, "; ".join(problems) + extra, kids

    def test_every_stage_every_end(self):
        cases = [(s, e) for s in STAGES for e in ENDS]
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(lambda c: self.run_case(*c), cases))
        # The end is timed on the wall clock of a machine whose cores are
        # shared: a case over the bound is run once more on its own, and only
        # a door that is slow both times fails (both figures are printed).
        bound = END_SECONDS * MARGIN
        for i, (stage, end, took, problem, _) in enumerate(results):
            if took is not None and took > bound:
                again = self.run_case(stage, end)
                print("  %-18s %-13s %5.2f s over the bound, run again: %s s"
                      % (stage, end, took, "-" if again[2] is None else "%.2f" % again[2]))
                results[i] = again
        worst = 0.0
        for stage, end, took, problem, _ in results:
            with self.subTest(stage=stage, end=end):
                self.assertIsNotNone(took, problem)
                worst = max(worst, took)
                print("  %-18s %-13s %5.2f s %s" % (stage, end, took, problem))
                self.assertNotIn("exit code", problem)
                self.assertNotIn("left running", problem)
                self.assertNotIn("not restored", problem)
                self.assertNotIn("broken entry", problem)
                self.assertNotIn("sanitizer", problem)
                self.assertNotIn("broken file", problem)
                self.assertNotIn("call's files left", problem)
                self.assertLessEqual(took, bound, "%s, %s: ended after %.2f s" % (stage, end, took))
        record_figure("hangup cases", len(cases))
        record_figure("hangup worst seconds", round(worst, 2))
        record_figure("hangup ends during the scan", self.mid_scan)


if __name__ == "__main__":
    unittest.main()
