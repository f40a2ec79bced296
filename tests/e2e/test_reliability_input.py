"""Hostile input from every side: a caller's bytes (escape sequences, 255,
NUL, floods of megabytes), node lists with huge lines, NUL bytes, no line
ends or only CRs, drop files and TWK.CFG full of garbage, and result and
transfer paths with blanks, quotes, ;, $() and backquotes.

The door must never crash, never grow its memory with the input, never let a
caller's byte reach the SysOp's terminal except as a drawn cell, and give a
clear error or sound handling for every bad file.
"""

import json
import os
import subprocess
import random
import re
import shutil
import signal
import sys
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import harness
from harness import CRLF, Door, StartFolder
from test_reliability import (MENU, TITLE, check_log_and_dat, matches, node_line, node_list, record_figure,
                              search, to_menu, vm_hwm_kb)

MENU_KEYS = set(b"svkdhquSVKDHQU")

# Under AddressSanitizer freed blocks wait in a quarantine before reuse; a
# small one keeps the peak memory figures those of the door itself.
MEMORY_ENV = {"ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=1"]))}


def junk(n, seed, avoid=b"\r"):
    """n bytes of seeded garbage: escape sequences, 255, NUL and random bytes,
    none of the bytes in `avoid`."""
    rnd = random.Random(seed)
    pieces = [b"\x1b[6n", b"\x1b]2;ZAP\x07", b"\x1b[2J", b"\xff\xfb\x01", b"\xff\xff", b"\x00" * 7, b"\x16\x19",
              b"\x1bP+", b"\x9b", b"\x05"]
    out = bytearray()
    while len(out) < n:
        if rnd.random() < 0.3:
            out += rnd.choice(pieces)
        else:
            out += bytes(rnd.randrange(256) for _ in range(16))
    return bytes(b for b in out[:n] if b not in avoid)


def flood(door, data):
    for i in range(0, len(data), 4096):
        door.send(data[i:i + 4096])


class CallerBytes(unittest.TestCase):
    def test_floods_keep_the_door_working_and_its_memory_flat(self):
        def at_title():
            with StartFolder() as folder, Door(folder, env=MEMORY_ENV) as door:
                door.expect(TITLE)
                before = vm_hwm_kb(door.proc.pid)
                data = junk(2 << 20, 1)
                flood(door, data)
                door.send(b"\r")
                door.expect(MENU, timeout=60)
                grew = vm_hwm_kb(door.proc.pid) - before
                door.hangup()
                return "title", len(data), grew, door.wait_exit()

        def in_search_field():
            with StartFolder() as folder, Door(folder, env=MEMORY_ENV) as door:
                to_menu(door)
                door.send(b"s")
                door.expect(b"Output Choice")
                door.send(b"3\r")
                door.expect(b"Search String")
                before = vm_hwm_kb(door.proc.pid)
                data = junk(1 << 20, 2)
                flood(door, data)
                door.send(b"\r")
                door.expect(b"[Enter] = Quit.", timeout=60)
                grew = vm_hwm_kb(door.proc.pid) - before
                door.send(b"\r")
                door.expect(MENU)
                door.send(b"q")
                return "search text", len(data), grew, door.wait_exit()

        def at_menu():
            with StartFolder() as folder, Door(folder, env=MEMORY_ENV) as door:
                to_menu(door)
                before = vm_hwm_kb(door.proc.pid)
                data = junk(2 << 10, 3, avoid=MENU_KEYS | {13})
                flood(door, data)
                door.send(b"s")  # still answering
                door.expect(b"Output Choice", timeout=60)
                grew = vm_hwm_kb(door.proc.pid) - before
                door.hangup()
                return "main menu", len(data), grew, door.wait_exit()

        with ThreadPoolExecutor(max_workers=3) as pool:
            results = [f.result() for f in [pool.submit(at_title), pool.submit(in_search_field),
                                            pool.submit(at_menu)]]
        total = 0
        for where, n, grew, rc in results:
            print("  %-12s %8d bytes, peak memory grew %d kB" % (where, n, grew))
            total += n
            self.assertEqual(rc, 0, where)
            self.assertLess(grew, 4096, "%s: memory grew %d kB for %d bytes" % (where, grew, n))
        record_figure("caller bytes flooded", total)

    def test_caller_bytes_reach_the_console_only_as_cells(self):
        console = harness.ConsolePty()
        try:
            with StartFolder() as folder, Door(folder, env=console.env()) as door:
                to_menu(door)
                door.send(junk(4096, 4, avoid=MENU_KEYS | {13}))
                door.send(b"s")
                door.expect(b"Output Choice")
                door.send(b"3\r")
                door.expect(b"Search String")
                # Echoed into the field: ENQ, BEL, C1 CSI and DCS, SO, SI, 255.
                door.send(b"\x05\x07\x9b\x90\x0e\x0f\xff\x9d")
                # The console shows the field before the search clears it: the
                # echoed bytes are code page 437 glyphs in the field's row (the
                # console may draw them in more than one redraw), and the
                # control keys were not echoed.
                self.wait_for_console_row(console, "Search String", "-=>> \u00a2\u00c9\u00a0\u00a5")
                door.send(b"\r")
                door.expect(b"[Enter] = Quit.")
                door.send(b"\r")
                door.expect(MENU)
                time.sleep(0.3)
                door.send(b"q")
                self.assertEqual(door.wait_exit(), 0)
        finally:
            console.close()
        seen = console.log.data()
        text = bytes(seen).decode("utf-8")  # the console speaks UTF-8 only
        controls = {c for c in text if ord(c) < 32 or 0x7F <= ord(c) < 0xA0} - set("\x1b\r\n\x08\t")
        self.assertEqual(controls, set(), "control characters sent to the SysOp's terminal")
        for payload in ("\x1b]", "\x1b[6n", "\x1bP"):
            self.assertNotIn(payload, text, "a caller's sequence reached the SysOp's terminal")

    def wait_for_console_row(self, console, marker, ending, timeout=20):
        """Waits until the row of the SysOp's screen holding `marker` ends in
        `ending`, reading the screen through a terminal emulator fed all the
        console drew so far (it may draw a field in more than one redraw)."""
        deadline = time.monotonic() + timeout
        while True:
            rows = [row for row in harness.terminal_screen(console.log.data()).rows if marker in row]
            if rows and rows[0].rstrip().endswith(ending):
                return
            if time.monotonic() > deadline:
                self.fail("the console's row never ended in %r: %r" % (ending, rows))
            time.sleep(0.1)

    def test_control_keys_in_a_text_field_are_not_text(self):
        # AVATAR's repeat codes nested (^V ^Y), every other control byte but
        # CR, BS and ESC, and DEL, between the letters of the search text.
        hostile = b"\x16\x19\x16\x19\x7f" * 20 + bytes(b for b in range(32) if b not in (8, 13, 27))
        typed = b"".join(bytes([c]) + hostile for c in b"harbour")
        with StartFolder() as folder, Door(folder) as door:
            to_menu(door)
            door.send(b"s")
            door.expect(b"Output Choice")
            door.send(b"\x16\x193\r")
            door.expect(b"Search String")
            door.send(typed + b"\r")
            m = door.expect(re.compile(rb"\x1b\[\d+D([^\x1b]*)\x1b"))
            self.assertEqual(m.group(1), b"HARBOUR", "the field echoed what is not text")
            door.expect(b"End Of Search. 1 Entries Found.", timeout=30)
            door.send(b"\r")
            door.expect(MENU)
            door.send(b"q")
            self.assertEqual(door.wait_exit(), 0)


class HostileNodeLists(unittest.TestCase):
    def run_search(self, data, needle, choice="3"):
        with StartFolder(nodelist=data) as folder, Door(folder, hard_timeout=60, env=MEMORY_ENV) as door:
            to_menu(door)
            before = vm_hwm_kb(door.proc.pid)
            search(door, choice, needle)
            m = door.expect(re.compile(rb"End Of Search\.[ -](\d+) Entries Found\."), timeout=30)
            peak = vm_hwm_kb(door.proc.pid)
            door.send(b"\r")
            door.expect(MENU)
            with open(os.path.join(folder.home, "NODES.LST"), "rb") as f:
                result = f.read()
            door.hangup()
            self.assertEqual(door.wait_exit(), 0)
            check_log_and_dat(self, folder.home)
            return int(m.group(1)), result, peak - before

    def test_huge_lines_nul_bytes_no_line_ends_and_bare_crs(self):
        big = b"X" * (4 << 20)
        normal = [node_line(i).encode() for i in range(50)]
        cases = {
            # Searched and written up to the bound of 8192 bytes: a text past
            # it is not found, one within it gives the line cut there.
            "a 4 MB line": (b"\r\n".join(normal[:10] + [b",1,Huge," + big + b"_NEEDLE"] + normal[10:] +
                                          [b",1,Huge_NEEDLE," + big]) + b"\r\n",
                            [(b",1,Huge_NEEDLE," + big)[:8192]], 8192),
            "NUL bytes": (b"\r\n".join(normal + [b",2,Nul\x00Sys,A\x00_NEEDLE\x00,x"]) + b"\r\n",
                          [b",2,Nul\x00Sys,A\x00_NEEDLE\x00,x"], 0),
            "no line end at all": (b",3,One_NEEDLE," + b"Y" * (1 << 20),
                                   [(b",3,One_NEEDLE," + b"Y" * (1 << 20))[:8192]], 8192),
            "only CRs": (b"\r".join(normal[:5] + [b",4,Cr,_needle"] + normal[5:] + [b",5,Cr2,x_NEEDLE"]) + b"\r",
                         [b",4,Cr,_needle", b",5,Cr2,x_NEEDLE"], 0),
        }

        def run(item):
            name, (data, hits, longest) = item
            return name, hits, longest, self.run_search(data, "_NEEDLE")

        with ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(run, cases.items()))
        for name, hits, longest, (found, result, grew) in results:
            with self.subTest(name):
                print("  %-20s %d found, peak memory grew %d kB" % (name, found, grew))
                self.assertEqual(found, len(hits))
                self.assertEqual(result, b"".join(h + b"\r\n" for h in hits))
                # One block and the longest line kept, twice over at most.
                self.assertLess(grew * 1024, 3 * longest + (8 << 20), name)
        record_figure("hostile node lists", len(cases))


def short_text(data):
    """A drop file cut to half its lines."""
    lines = data.split(b"\r\n")
    return b"\r\n".join(lines[:len(lines) // 2])


DROP_KINDS = ["DORINFO1.DEF", "DOOR.SYS", "INFO.BBS", "CALLINFO.BBS", "SFDOORS.DAT", "CHAIN.TXT", "PCBOARD.SYS",
              "DOBBS.BAT", "DOOR32.SYS"]


def run_start(folder, args=None):
    """Starts the door and ends the call at its title. Returns (how, exit
    code, stderr and the door's log of reports, caller output): how is
    "title" when the caller saw the
    title, "ended" when the door ended by itself before that, "quiet" when
    it kept running without showing the caller anything (a drop file that
    says the call is local) and was ended by SIGTERM."""
    with Door(folder, args=args, hard_timeout=30) as door:
        try:
            door.expect(TITLE, timeout=5)
            how = "title"
            door.hangup()
        except AssertionError:
            # The line's end can be seen before the process's: give it a moment.
            try:
                door.proc.wait(timeout=3)
            except subprocess.TimeoutExpired:
                pass
            how = "ended" if door.proc.poll() is not None else "quiet"
            if how == "quiet":
                door.signal(signal.SIGTERM)
        rc = door.wait_exit(timeout=15)
        return how, rc, door.stderr() + folder.reports(), door.output()


class BadFiles(unittest.TestCase):
    def check_sound(self, name, rc, err):
        self.assertGreaterEqual(rc, 0, "%s: killed by signal %d" % (name, -rc))
        self.assertNotIn("Sanitizer", err, name)
        self.assertNotIn("runtime error", err, name)
        if rc != 0:
            self.assertRegex(err, r"twk(\[\d+\])?: .+", "%s: an error exit says why" % name)

    def test_drop_files_with_garbage_missing_and_long_lines(self):
        fixtures = os.path.join(os.environ.get("TWK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                                "tests", "fixtures", "dropfiles")
        rnd = random.Random(5)
        cases = []
        for kind in DROP_KINDS:
            with open(os.path.join(fixtures, kind), "rb") as f:
                good = f.read()
            cases.append((kind, "garbage", bytes(rnd.randrange(256) for _ in range(4096))))
            cases.append((kind, "missing lines", short_text(good)))
            lines = good.split(b"\r\n")
            cases.append((kind, "long lines", b"\r\n".join(l + b"Z" * (64 << 10) for l in lines)))

        def run(case):
            kind, what, data = case
            with StartFolder(drop=data, drop_name=kind) as folder:
                return (kind, what) + run_start(folder)

        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(run, cases))
        outcome = {"title": 0, "ended": 0, "quiet": 0}
        for kind, what, how, rc, err, out in results:
            with self.subTest(kind=kind, what=what):
                name = "%s with %s" % (kind, what)
                self.check_sound(name, rc, err)
                self.assertEqual(rc == 0, how != "ended" or b"Time Limit Exceeded" in out, name + ": " + err)
                if how == "ended" and rc != 0:
                    self.assertEqual(out, b"", "nothing reaches the caller before the kit runs")
                if what == "missing lines" and kind != "DOBBS.BAT":
                    self.assertEqual(how, "ended", "a short drop file is refused")
                    self.assertIn(kind, err)
                outcome[how] += 1
        print("  drop files: %d runs: %d refused or ended, %d reached the title, %d local"
              % (len(results), outcome["ended"], outcome["title"], outcome["quiet"]))
        record_figure("bad drop files", len(results))

    def test_twk_cfg_with_garbage_missing_and_long_lines(self):
        rnd = random.Random(6)
        cases = {
            "binary garbage": bytes(rnd.randrange(256) for _ in range(4096)),
            "two lines": b"/nowhere\r\nNODES.LST\r\n",
            "empty": b"",
            "only CRs": b"\r" * 10,
            "NUL bytes": b"\x00\r\n\x00\r\n\x00\r\n\x00\r\n\x00\r\n",
            "long lines": CRLF.join(["/x" * (256 << 10)] * 5).encode(),
        }

        def run(item):
            name, data = item
            with StartFolder() as folder:
                folder.write("TWK.CFG", data)
                with Door(folder, hard_timeout=30) as door:
                    door.expect(TITLE)
                    door.send(b"\r")
                    rc = door.wait_exit(timeout=15)
                    return name, rc, door.stderr() + folder.reports()

        with ThreadPoolExecutor(max_workers=3) as pool:
            results = list(pool.map(run, cases.items()))
        for name, rc, err in results:
            with self.subTest(name):
                self.check_sound("TWK.CFG with " + name, rc, err)
                self.assertNotEqual(rc, 0, "a TWK.CFG the door cannot use ends with an error")
        record_figure("bad TWK.CFG files", len(results))


STRANGE = "my list \"q\" 'x'; $(touch PWNED1) `touch PWNED2` & | > <.lst"


def no_pwned(test, *dirs):
    for d in dirs:
        for root, _, files in os.walk(d):
            test.assertFalse([f for f in files if f.startswith("PWNED")], "a path was run as a command in %s" % root)


class LiteralPaths(unittest.TestCase):
    def test_result_path_is_used_literally_and_sent_literally(self):
        """Search, view and download with a result path full of shell
        characters: the file of exactly that name is written, shown and
        handed to the protocol driver as one argument."""
        tmp = tempfile.mkdtemp(prefix="twk-paths-")
        try:
            # The door finds its protocol driver beside itself: a copy of the
            # door with a driver beside it that only writes down its arguments.
            door_bin = os.path.join(tmp, "twk")
            shutil.copy(harness.program("twk"), door_bin)
            log = os.path.join(tmp, "dsz-args.json")
            with open(os.path.join(tmp, "dsz"), "w") as f:
                f.write("#!%s\nimport json, sys\njson.dump(sys.argv[1:], open(%r, 'w'))\n" % (sys.executable, log))
            os.chmod(os.path.join(tmp, "dsz"), 0o755)
            lines = [node_line(i) for i in range(5)]
            with StartFolder(nodelist=node_list(lines), result_name=STRANGE) as folder, \
                    Door(folder, program_name=door_bin) as door:
                to_menu(door)
                search(door, "1", "_ON")
                door.expect(b"[Enter] = Quit.")
                door.send(b"\r")
                door.expect(MENU)
                path = os.path.join(folder.home, STRANGE)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), b"".join(harness.result_entry(l, "1") for l in lines))
                door.send(b"v")
                door.expect(b"System_4")
                door.send(b"\r")
                door.expect(MENU)
                door.send(b"d")
                door.expect(b"File Transfer Menu")
                door.send(b"z")
                door.expect(MENU, timeout=20)
                with open(log) as f:
                    self.assertEqual(json.load(f), ["port", "1", "D", "sz", STRANGE])
                door.send(b"k")
                door.expect(MENU)
                self.assertFalse(os.path.exists(path), "Kill removes the file of that name")
                door.send(b"q")
                self.assertEqual(door.wait_exit(), 0)
                no_pwned(self, folder.path, tmp, os.getcwd())
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    @unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
    def test_local_copy_to_a_typed_path_is_literal(self):
        lines = [node_line(i) for i in range(5)]
        with StartFolder(drop=False, nodelist=node_list(lines)) as folder:
            target_dir = os.path.join(folder.path, "out dir")
            os.mkdir(target_dir)
            target = os.path.join(target_dir, "copy \"q\" 'x'; $(touch PWNED3) `touch PWNED4`.txt")
            with harness.TmuxTerminal([harness.program("twk")], cwd=folder.path) as term:
                term.wait_for("Press [Enter] To Continue.")
                term.send_keys("Enter")
                term.wait_for("Tarnwick Main Menu")
                for keys in (["s"], ["3", "Enter"], ["_ON", "Enter"]):
                    term.send_keys(*keys, literal=len(keys) == 1)
                    time.sleep(0.2)
                term.wait_for("Entries Found")
                term.send_keys("Enter")
                term.wait_for("Tarnwick Main Menu")
                term.send_keys("d")
                term.wait_for("File Transfer Menu")
                term.send_keys("x")
                term.wait_for("Transfer File Locally")
                term.send_keys("y")
                term.wait_for("Transfer Path")
                term.send_keys(target, literal=True)
                term.send_keys("Enter")
                term.wait_for("Tarnwick Main Menu", timeout=20)
                term.send_keys("q")
                self.assertEqual(term.wait_exit(15), 0)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"".join(harness.result_entry(l, "3") for l in lines))
            no_pwned(self, folder.path)


if __name__ == "__main__":
    unittest.main()
