"""Downloads that do not go to plan: a caller whose receiver freezes, the
SysOp's hang-up key and the call's time limit while a transfer runs, two
nodes downloading from one home folder, a transfer program that is not
installed, and what the door's outside programs may hold of the door's
descriptors.
"""

import glob
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import harness
from harness import Door, StartFolder, TmuxTerminal, dorinfo
from test_reliability import MENU, children_appear, family, node_line, node_list, search

END = b"uit To Main Menu"


def batch_files(home):
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(home, "*.BAT")))


def to_transfer(door, key=b"z", needle="_ON", choice="2"):
    """From the title to a started download of a search's results."""
    harness.to_menu(door, MENU)
    search(door, choice, needle)
    door.expect(b"[Enter] = Quit.", timeout=30)
    door.send(b"\r")
    door.expect(MENU)
    door.send(b"d")
    door.expect(END)
    door.send(key)


def programs(door_pid):
    """(pid, name) of the door's outside programs and theirs."""
    return [(r[0], r[4]) for r in family(door_pid)]


def wait_gone(door_pid, kids, timeout=5):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        left = [k for k in kids if os.path.exists("/proc/%d" % k[0]) and not zombie(k[0])]
        if not left and not family(door_pid):
            return []
        time.sleep(0.05)
    return left


def zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def held_fds(pid):
    """{descriptor: what it names} of a running process."""
    out = {}
    for p in glob.glob("/proc/%d/fd/*" % pid):
        try:
            out[int(os.path.basename(p))] = os.readlink(p)
        except OSError:
            pass
    return out


class Console:
    """A tmux pane whose terminal is the door's console (TWK_CONSOLE): the
    SysOp's keys go in with send_keys."""

    def __init__(self):
        self.term = TmuxTerminal(["sleep", "600"])
        self.tty = self.term.show("#{pane_tty}")

    def key(self, name):
        self.term.send_keys(name)

    def close(self):
        self.term.close()


class FrozenReceiver(unittest.TestCase):
    def test_a_caller_who_stops_reading_mid_download_frees_the_node(self):
        lines = [node_line(i) for i in range(30000)]
        with StartFolder(nodelist=node_list(lines)) as folder, Door(folder, hard_timeout=150) as door:
            to_transfer(door)
            door.expect(b"Activating Protocol")
            dest = tempfile.mkdtemp(prefix="twk-rz-")
            self.addCleanup(shutil.rmtree, dest, True)
            # rz takes a part of the file, then the caller's side freezes:
            # still connected, reading nothing.
            self.assertIsNone(door.hand_over(["rz", "--binary", "--overwrite"], dest, freeze_after=300000))
            kids = children_appear(door)
            frozen = time.monotonic()
            # The door's rule for a caller who takes nothing: 30 seconds.
            rc = door.wait_exit(timeout=75)
            took = time.monotonic() - frozen
            self.assertEqual(rc, 0)
            self.assertGreater(took, 25)
            self.assertEqual(wait_gone(door.proc.pid, kids), [])
            self.assertIn("took nothing for 30 seconds", folder.reports())
            self.assertEqual(batch_files(folder.home), [])


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class SysopAndClockDuringTransfer(unittest.TestCase):
    """The receiver never starts, so the sender waits: the transfer would
    hold the node far longer than these ends take."""

    def start(self, folder, line="pty", **env):
        console = Console()
        self.addCleanup(console.close)
        env = dict({"TWK_CONSOLE": console.tty}, **env)
        door = Door(folder, line=line, env=env, hard_timeout=60)
        self.addCleanup(door.close)
        return console, door

    def transfer_running(self, door):
        to_transfer(door)
        door.expect(b"Activating Protocol")
        kids = children_appear(door)
        deadline = time.monotonic() + 10
        while "sz" not in [k[4] for k in family(door.proc.pid)] and time.monotonic() < deadline:
            time.sleep(0.05)
        return family(door.proc.pid)

    def test_alt_h_ends_the_transfer_and_the_call(self):
        with StartFolder() as folder:
            console, door = self.start(folder)
            kids = self.transfer_running(door)
            self.assertIn("sz", [k[4] for k in kids])
            pressed = time.monotonic()
            console.key("M-h")
            self.assertEqual(door.wait_exit(timeout=15), 0)
            self.assertLess(time.monotonic() - pressed, 10)
            self.assertEqual(wait_gone(door.proc.pid, kids), [])
            self.assertEqual(batch_files(folder.home), [])

    def test_the_time_limit_ends_the_transfer_and_the_call(self):
        # One minute for the call; the SysOp's Alt-minus takes it during the
        # transfer, so the limit passes while the sender waits.
        with StartFolder(drop=dorinfo(minutes="1")) as folder:
            console, door = self.start(folder)
            kids = self.transfer_running(door)
            console.key("M--")
            door.expect(b"**** Time Limit Exceeded. Call Back Tomorrow ****", timeout=10)
            self.assertEqual(door.wait_exit(timeout=15), 0)
            self.assertEqual(wait_gone(door.proc.pid, kids), [])
            self.assertEqual(batch_files(folder.home), [])

    def test_outside_programs_hold_only_what_they_need(self):
        # A stand-in sz that only waits, so dsz can be looked at; a shell
        # (Alt-J) that only waits, so its descriptors can be looked at.
        bindir = tempfile.mkdtemp(prefix="twk-bin-")
        self.addCleanup(shutil.rmtree, bindir, True)
        for name in ("sz", "shell"):
            with open(os.path.join(bindir, name), "w") as f:
                f.write("#!/bin/sh\nexec sleep 30\n")
            os.chmod(os.path.join(bindir, name), 0o755)
        with StartFolder() as folder:
            # The caller on an inherited socket: the door's descriptor of it
            # reaches dsz, and nothing else of the door's does.
            console, door = self.start(folder, line="socket", PATH=bindir + ":" + os.environ["PATH"],
                                       SHELL=os.path.join(bindir, "shell"))
            with open("/proc/%d/environ" % door.proc.pid) as f:
                line_fd = int(re.search(r"TWK_LINE=fd:(\d+)", f.read()).group(1))
            kids = self.transfer_running(door)
            dsz = [k[0] for k in kids if k[4] == "dsz"][0]
            fds = held_fds(dsz)
            self.assertNotIn(console.tty, fds.values())
            self.assertEqual(fds.get(0), "/dev/null", fds)
            self.assertEqual(fds.get(1), "/dev/null", fds)
            self.assertTrue(fds.get(2, "").startswith("pipe:"), fds)
            self.assertTrue(fds.get(line_fd, "").startswith("socket:"), fds)
            others = {fd: what for fd, what in fds.items() if fd not in (0, 1, 2, line_fd)}
            # dsz's own: its socket pair with sz (and nothing of the console).
            self.assertTrue(all(what.startswith("socket:") for what in others.values()), fds)
            # The transfer ends; then the SysOp's shell.
            for pid, name in [(k[0], k[4]) for k in kids if k[4] == "sleep"]:
                os.kill(pid, signal.SIGKILL)
            door.expect(b"uit To Harbour Lights", timeout=20)
            console.key("M-j")
            deadline = time.monotonic() + 10
            shell = []
            while not shell and time.monotonic() < deadline:
                shell = [k[0] for k in family(door.proc.pid) if k[4] == "sleep"]
                time.sleep(0.05)
            self.assertTrue(shell, "the shell did not start")
            fds = held_fds(shell[0])
            self.assertEqual(fds, {0: console.tty, 1: console.tty, 2: console.tty})
            os.kill(shell[0], signal.SIGKILL)
            door.expect(b"Thanks For Waiting", timeout=10)
            door.hangup()
            self.assertEqual(door.wait_exit(), 0)


class TwoNodesOneHome(unittest.TestCase):
    def test_each_call_downloads_through_batch_files_of_its_own(self):
        base = tempfile.mkdtemp(prefix="twk-two-")
        self.addCleanup(shutil.rmtree, base, True)
        home, lists = os.path.join(base, "home"), os.path.join(base, "lists")
        os.mkdir(home)
        os.mkdir(lists)
        lines = [node_line(i, "Place_ON" if i % 2 else "Town_QC") for i in range(200)]
        with open(os.path.join(lists, "NODELIST.100"), "w", newline="") as f:
            f.write(node_list(lines))

        def node(n):
            folder = StartFolder(drop=dorinfo(last="CALLER%d" % n), nodelist=None,
                                 cfg_lines=[lists, "NODE%d.LST" % n, home, "", "Harbour Lights"])
            self.addCleanup(folder.cleanup)
            door = Door(folder, hard_timeout=60)
            self.addCleanup(door.close)
            return door

        a, b = node(1), node(2)
        # Node 1's download waits for a receiver that never starts.
        to_transfer(a, needle="_ON")
        a.expect(b"Activating Protocol")
        children_appear(a)
        deadline = time.monotonic() + 10
        while not batch_files(home) and time.monotonic() < deadline:
            time.sleep(0.05)
        mine = batch_files(home)
        self.assertEqual(len(mine), 1, mine)
        with open(os.path.join(home, mine[0]), "rb") as f:
            first = f.read()
        self.assertIn(b"NODE1.LST", first)
        # Node 2 downloads its own results meanwhile, start to end.
        to_transfer(b, needle="_QC")
        b.expect(b"Activating Protocol")
        dest = tempfile.mkdtemp(prefix="twk-rz-")
        self.addCleanup(shutil.rmtree, dest, True)
        self.assertEqual(b.hand_over(["rz", "--binary", "--overwrite"], dest), 0)
        with open(os.path.join(dest, "NODE2.LST"), "rb") as f, open(os.path.join(home, "NODE2.LST"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        b.expect(b"uit To Harbour Lights", timeout=15)
        # Node 1's file is untouched by node 2's; node 2's own is gone.
        self.assertEqual(batch_files(home), mine)
        with open(os.path.join(home, mine[0]), "rb") as f:
            self.assertEqual(f.read(), first)
        b.send(b"q")
        self.assertEqual(b.wait_exit(), 0)
        # Node 1's caller hangs up mid-transfer: its file goes with the call.
        a.hangup()
        self.assertEqual(a.wait_exit(), 0)
        self.assertEqual(batch_files(home), [])


class TransferCannotStart(unittest.TestCase):
    def test_missing_sz_is_told_to_the_caller_and_the_sysop(self):
        empty = tempfile.mkdtemp(prefix="twk-path-")
        self.addCleanup(shutil.rmtree, empty, True)
        with StartFolder() as folder, Door(folder, env={"PATH": empty}) as door:
            to_transfer(door)
            door.expect(b"Activating Protocol")
            door.expect(b" The Transfer Could Not Be Started. Please Tell The SysOp. ")
            door.expect(b"uit To Harbour Lights", timeout=10)
            self.assertIn("dsz: cannot run sz: No such file or directory", folder.reports())
            self.assertEqual(batch_files(folder.home), [])
            door.send(b"q")
            self.assertEqual(door.wait_exit(), 0)



class OfferedProtocols(unittest.TestCase):
    """TWK_PROTOCOLS names what the transfer menu offers (a host that puts a
    CR before every LF lets only Z-modem through), and a transfer that fails
    is told to the caller."""

    def menu_rows(self, door):
        rows = door.screen().rows
        return [rows[r].strip() for r in range(7, 11)]

    def test_the_menu_offers_the_protocols_named(self):
        cases = [(None, ["[X]-Modem Transfer", "[Y]-Modem Transfer", "[Z]-Modem Transfer", "[Q]uit To Main Menu"]),
                 ("z", ["[Z]-Modem Transfer", "[Q]uit To Main Menu", "", ""]),
                 ("Z, x", ["[X]-Modem Transfer", "[Z]-Modem Transfer", "[Q]uit To Main Menu", ""]),
                 ("zmodem", ["[X]-Modem Transfer", "[Y]-Modem Transfer", "[Z]-Modem Transfer", "[Q]uit To Main Menu"])]
        for value, rows in cases:
            with self.subTest(value=value):
                with StartFolder() as folder, Door(folder, env={"TWK_PROTOCOLS": value}) as door:
                    harness.to_menu(door, MENU)
                    search(door, "1", "_ON")
                    door.expect(b"[Enter] = Quit.", timeout=30)
                    door.send(b"\r")
                    door.expect(MENU)
                    door.send(b"d")
                    door.expect(END)
                    self.assertEqual(self.menu_rows(door), rows)
                    if value == "z":
                        # A key of a protocol not offered is no answer.
                        door.send(b"x")
                        door.expect(END)
                        self.assertNotIn(b"X-Modem Download", door.output())
                    told = "TWK_PROTOCOLS=\"zmodem\" names no protocols"
                    self.assertEqual(told in folder.reports(), value == "zmodem", folder.reports())
                    door.send(b"q")
                    door.expect(MENU)
                    self.assertEqual(harness.quit_door(door), 0)

    def test_a_transfer_the_caller_cancels_is_told_as_failed(self):
        with StartFolder() as folder, Door(folder) as door:
            to_transfer(door)
            door.expect(b"Activating Protocol")
            door.expect(harness.ZMODEM_REQUEST, timeout=15)
            # The caller's terminal program gives up: CAN bytes, as lrzsz's
            # receivers and terminals send them.
            door.send(b"\x18" * 10)
            door.expect(b" The Transfer Failed. ", timeout=30)
            door.expect(b"uit To Harbour Lights", timeout=15)
            # The SysOp hears which download failed, though the program
            # may have printed nothing, and no line of a good one.
            self.assertIn("]: Z-modem download of %s to John Caller failed (exit status "
                          % os.path.join(os.path.realpath(folder.home), "NODES.LST"), folder.reports())
            self.assertNotIn(" done", folder.reports())
            door.send(b"q")
            self.assertEqual(door.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
