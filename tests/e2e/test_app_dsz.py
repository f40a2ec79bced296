"""End-to-end tests of `dsz`, the door's protocol driver: its command line,
the caller's line named by TWK_LINE (an inherited descriptor or a telnet
socket), and transfers received by lrzsz on the other end.
"""

import os
import random
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import harness
from e2e_lines import PlainClient, TelnetClient

BIN_DIR = os.environ.get("TWK_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
DSZ = os.path.join(BIN_DIR, "dsz")

NAME = "my list;$(touch PWNED) 'q\" `id`.txt"


def run_receiver(sock, argv, dest, telnet=False, timeout=60):
    """Runs a receiving lrzsz program in dest on the socket; returns its exit
    status. On a telnet line the caller is a telnet client in the binary
    mode the door asks for: it doubles 255, sends every other byte as it is
    (a CR without a NUL) and mixes option commands in."""
    if telnet:
        client = TelnetClient(sock, offers=(), chatter=random.Random(7))
    else:
        client = PlainClient(sock)
    try:
        return client.receive(argv, dest, timeout)[0]
    finally:
        client.stop_reading()


class DszTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="twk-dsz-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.recv = os.path.join(self.dir, "recv")
        os.mkdir(self.recv)

    def file(self, data, name=NAME):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def start(self, proto, name, telnet=False, path_first=None):
        """dsz sending `name` on one end of a socket pair; returns (the
        process, the other end). path_first: a folder put first on PATH."""
        ours, theirs = socket.socketpair()
        env = dict(os.environ, TWK_LINE=("telnet:" if telnet else "") + "fd:%d" % theirs.fileno())
        if path_first:
            env["PATH"] = path_first + ":" + os.environ["PATH"]
        proc = subprocess.Popen([DSZ, "port", "1", "D", proto, name], cwd=self.dir, env=env,
                                pass_fds=[theirs.fileno()], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        theirs.close()
        self.addCleanup(ours.close)
        self.addCleanup(proc.stderr.close)
        self.addCleanup(proc.kill)
        return proc, ours

    def test_command_line_other_than_the_batch_line_is_refused(self):
        for args in ([], ["port", "1", "D", "sz"], ["port", "", "D", "sz", "f"], ["port", "1", "D", "rz", "f"],
                     ["port", "1", "E", "sz", "f"], ["prt", "1", "D", "sz", "f"], ["port", "1", "D", "sz", "f", "g"],
                     ["sz", "f", "port", "1", "D"]):
            with self.subTest(args=args):
                r = subprocess.run([DSZ] + args, capture_output=True, timeout=10, env=dict(os.environ, TWK_LINE="stdio"))
                self.assertEqual(r.returncode, 2)
                self.assertIn(b"usage: dsz port N D sx|sb|sz FILE", r.stderr)

    def test_unknown_or_closed_line_is_an_error(self):
        for line, port, says in (("bogus", "1", "bogus"), ("fd:99", "1", "fd:99"), ("telnet:fd:x", "1", "telnet:fd:x"),
                                 ("", "COM", "port is COM"), ("", "/dev/x", "port is /dev/x")):
            with self.subTest(line=line, port=port):
                r = subprocess.run([DSZ, "port", port, "D", "sz", "f"], capture_output=True, timeout=10,
                                   env=dict(os.environ, TWK_LINE=line))
                self.assertEqual(r.returncode, 127)  # the transfer could not start
                self.assertIn(says.encode(), r.stderr)

    def test_transfers_over_an_inherited_descriptor_and_a_telnet_socket(self):
        data = bytes(random.Random(3).randrange(256) for _ in range(150000)) + b"\xff\xff\r\x00\r\n\x18\x11\x13"
        self.file(data)
        for telnet in (False, True):
            for proto, argv, name in (("sz", ["rz", "--binary", "--overwrite"], NAME),
                                      ("sb", ["rb", "--binary", "--overwrite"], NAME),
                                      ("sx", ["rx", "--binary", "x.bin"], "x.bin")):
                with self.subTest(telnet=telnet, proto=proto):
                    proc, sock = self.start(proto, NAME, telnet)
                    self.assertEqual(run_receiver(sock, argv, self.recv, telnet), 0)
                    self.assertEqual(proc.wait(30), 0, proc.stderr.read())
                    with open(os.path.join(self.recv, name), "rb") as f:
                        got = f.read()
                    self.assertEqual(got.rstrip(b"\x1a") if proto == "sx" else got, data)
                    os.unlink(os.path.join(self.recv, name))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "PWNED")))

    def test_telnet_framing_is_removed_and_added_exactly(self):
        # A stand-in sz first on PATH: takes 12 bytes, answers with two.
        bindir = os.path.join(self.dir, "bin")
        os.mkdir(bindir)
        out = os.path.join(self.dir, "got")
        with open(os.path.join(bindir, "sz"), "w") as f:
            f.write("#!/bin/sh\nprintf '[%%s]' \"$@\" > '%s.args'\nhead -c 12 > '%s'\nprintf '\\377z'\n" % (out, out))
        os.chmod(os.path.join(bindir, "sz"), 0o755)
        proc, ours = self.start("sz", NAME, telnet=True, path_first=bindir)
        ours.settimeout(20)  # a byte lost on the way leaves the stand-in waiting
        # Split inside the sequences on purpose: the decoder keeps its state.
        # The session is binary (the door asks for it): CR NUL and CR LF are
        # data the client sent, and reach the program as they are.
        for part in (b"a\xff", b"\xffb\r", b"\x00c\xff\xf1d\xff", b"\xfb\x01e\xff\xfa\x18\x00vt\xff",
                     b"\xf0f\r\ng"):
            ours.sendall(part)
            time.sleep(0.05)
        got = b""
        while len(got) < 3:
            chunk = ours.recv(100)
            if not chunk:
                break
            got += chunk
        self.assertEqual(proc.wait(10), 0)
        self.assertEqual(got, b"\xff\xffz")
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"a\xffb\r\x00cdef\r\ng")
        with open(out + ".args", "rb") as f:
            self.assertEqual(f.read(), ("[--binary][--quiet][--escape][--][%s]" % NAME).encode())

    def test_failed_transfer_gives_its_status(self):
        proc, sock = self.start("sz", "no such file")
        rc = proc.wait(30)
        self.assertNotEqual(rc, 0)

    def test_caller_leaving_mid_transfer_ends_the_driver(self):
        self.file(os.urandom(4 << 20))
        proc, sock = self.start("sz", NAME)
        sock.recv(100)  # the transfer has begun
        sock.close()
        start = time.monotonic()
        rc = proc.wait(20)
        self.assertNotEqual(rc, 0)
        self.assertLess(time.monotonic() - start, 15)


MENU_END = harness.MENU_END


def numbered_list(n):
    return "".join(",%d,Sys_%d,Town,Op,1-555,9600,CM\r\n" % (i, i) for i in range(1, n + 1))


class DoorDownloadTest(unittest.TestCase):
    """Downloads through the real door, its dsz and lrzsz on the caller's side."""

    def door_with_results(self, lines=300, line="pty"):
        folder = harness.for_test(self, harness.StartFolder(nodelist=numbered_list(lines)))
        door = harness.for_test(self, harness.Door(folder, line=line))
        harness.to_menu(door)
        harness.search(door, b"2", b"sys_")
        door.expect(b"Entries Found. [Enter] = Quit. ", timeout=20)
        door.send(b"\r")
        door.expect(MENU_END)
        return folder, door

    def download(self, door, key, message, argv, name, from_door=None):
        door.send(b"d")
        door.expect(b"uit To Main Menu")
        door.send(key)
        door.expect(message)
        dest = tempfile.mkdtemp(prefix="twk-rz-")
        self.addCleanup(shutil.rmtree, dest, True)
        rc = door.hand_over(argv, dest, from_door=from_door)
        path = os.path.join(dest, name)
        got = None
        if os.path.exists(path):
            with open(path, "rb") as f:
                got = f.read()
        door.expect(MENU_END, timeout=15)
        return rc, got

    def test_zmodem_passes_a_host_that_puts_cr_before_every_lf(self):
        # Such a host writes everything the door sends through a terminal
        # layer that adds a CR before each LF, inside protocol frames too.
        folder, door = self.door_with_results()
        sent = folder.read("home/NODES.LST")
        self.assertIn(b"\n", sent)
        rc, got = self.download(door, b"z", b"[Please Wait Activating Protocol]",
                                ["rz", "--binary", "--overwrite"], "NODES.LST",
                                from_door=lambda data: data.replace(b"\n", b"\r\n"))
        self.assertEqual(rc, 0)
        self.assertEqual(got, sent)

    def test_zmodem_reaches_a_device_named_by_a_relative_path(self):
        # The door starts in the folder the relative path is relative to and
        # moves to its home folder later: dsz must still find the device.
        folder, door = self.door_with_results(line="device")
        sent = folder.read("home/NODES.LST")
        rc, got = self.download(door, b"z", b"[Please Wait Activating Protocol]",
                                ["rz", "--binary", "--overwrite"], "NODES.LST")
        self.assertEqual(rc, 0)
        self.assertEqual(got, sent)


if __name__ == "__main__":
    unittest.main()
