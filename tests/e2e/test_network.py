"""End-to-end tests of the caller on a network line: a telnet client on a
loopback TCP socket that the door inherits (DOOR32.SYS comm type 2, or
TWK_LINE=telnet:fd:N), a plain inherited socket (fd:N), the door connecting
back to a waiting host (tcp:, telnet:tcp:), and a Z-modem download received
by lrzsz's rz through the telnet socket.
"""

import concurrent.futures
import os
import re
import select
import shutil
import socket
import tempfile
import time
import unittest

import harness
from e2e_lines import (BINARY, DO, DONT, ECHO, IAC, NAWS, SB, SE, SGA, TTYPE, WILL, WONT, DoorProc, PlainClient,
                       TelnetClient, base_env, door32_sys, new_folder, socat_daemon, tcp_pair, twk_argv, zmodem_receive)

PROMPT = b"Press [Enter] To Continue."
MENU_END = b"uit To Harbour Lights"
MENU_TITLE = b" -=[ Tarnwick Main Menu ]=- "
NOTICE = b"(C) 2026 Tarnwick Developers"

# A logo holding byte 255 (doubled on a telnet line) next to CP437 art.
LOGO = b"\x1b[0;1;33m\xc9\xcd\xbb Tarnwick \xff\xfe\xff\r\n\xc8\xcd\xbc\x1b[0m\r\n".decode("latin-1")

NODE_FF = b",4,Caf\xff_Board,Testville_ON,Ada_Moss,1-555-555-0105,9600,CM"


def nodelist_with(*lines):
    return (harness.DEFAULT_NODELIST.encode("latin-1") + b"\r\n".join(lines) + b"\r\n").decode("latin-1")


class Caller:
    """One call on a socket: the door process, its start folder and the
    caller's client (TelnetClient or PlainClient)."""

    def __init__(self, folder, door, client):
        self.folder, self.door, self.client = folder, door, client

    def expect(self, pattern, timeout=10):
        try:
            return self.client.expect(pattern, timeout)
        except AssertionError as e:
            raise AssertionError("%s; door stderr %r" % (e, self.door.stderr()))

    def start_zmodem_download(self, choice, text, found, timeout=10):
        """From the title: a search in output choice `choice` for `text`
        (its closing line `found`), then Z-modem from the transfer menu, up to
        the door's notice that the protocol starts. Telnet lines: Enter is
        sent as CR NUL."""
        client = self.client
        self.expect(PROMPT)
        client.send_raw(b"\r\x00")
        self.expect(MENU_END)
        client.send(b"s")
        self.expect(b"Enter Your Output Choice -=>> ")
        client.send_raw(choice + b"\r\x00")
        self.expect(b"Exit -=>> ")
        client.send_raw(text + b"\r\x00")
        self.expect(found, timeout)
        client.send_raw(b"\r\x00")
        self.expect(MENU_END)
        client.send(b"d")
        self.expect(b"uit To Main Menu")
        client.send(b"z")
        self.expect(b"[Please Wait Activating Protocol]")


def pty_session(enter=b"\r"):
    """The reference call on a pseudo-terminal: title, Enter, main menu, Q.
    Returns everything the caller received and the exit code."""
    with new_folder(logo=LOGO) as folder, harness.Door(folder, hard_timeout=40) as door:
        door.expect(PROMPT)
        door.send(enter)
        door.expect(MENU_END)
        door.read_all(quiet=0.3)
        door.send(b"q")
        rc = door.wait_exit()
        time.sleep(0.1)
        return door.read_all(quiet=0.1), rc


class NetworkTest(unittest.TestCase):
    _reference = None

    @classmethod
    def reference(cls):
        if cls._reference is None:
            cls._reference = pty_session()
        return cls._reference

    def folder(self, **kw):
        kw.setdefault("logo", LOGO)
        f = new_folder(**kw)
        self.addCleanup(f.cleanup)
        return f

    def client(self, client):
        self.addCleanup(client.close)
        return client

    def door32_call(self, folder_kw=None, **client_kw):
        """A telnet caller whose accepted socket the door inherits through a
        DOOR32.SYS with comm type 2."""
        client, accepted = tcp_pair()
        folder = self.folder(drop=door32_sys(2, accepted.fileno()), drop_name="DOOR32.SYS", **(folder_kw or {}))
        door = DoorProc(twk_argv(folder), folder.path, base_env(folder.dump_path), pass_fds=(accepted.fileno(),),
                        hard_timeout=45)
        self.addCleanup(door.close)
        accepted.close()
        return Caller(folder, door, self.client(TelnetClient(client, **client_kw)))

    def fd_call(self, telnet, folder_kw=None):
        """A caller on an accepted TCP socket named by TWK_LINE=[telnet:]fd:N
        with a DOOR.SYS."""
        client, accepted = tcp_pair()
        folder = self.folder(**(folder_kw or {}))
        line = ("telnet:" if telnet else "") + "fd:%d" % accepted.fileno()
        door = DoorProc(twk_argv(folder), folder.path, base_env(folder.dump_path, line=line), pass_fds=(accepted.fileno(),),
                        hard_timeout=45)
        self.addCleanup(door.close)
        accepted.close()
        return Caller(folder, door, self.client(TelnetClient(client) if telnet else PlainClient(client)))

    def session(self, call, enter, after=b""):
        """Title, Enter, main menu, Q: returns the payload and the exit code.
        `after` is sent a moment after `enter`, in a TCP segment of its own."""
        call.expect(PROMPT)
        call.client.send_raw(enter)
        if after:
            time.sleep(0.2)
            call.client.send_raw(after)
        call.expect(MENU_END)
        call.client.payload.quiet(0.3)
        call.client.send(b"q")
        rc = call.door.wait_exit()
        call.client.payload.wait_eof(5)
        return call.client.payload.data(), rc

    # -- one write per key ---------------------------------------------

    def test_each_key_is_answered_in_one_write(self):
        # On a socket of records (SOCK_SEQPACKET) every write the door makes
        # arrives as one record: the answer to each key of a tour, typed
        # once the door waits, is one record, never the clear and then the
        # rest (over TCP every piece after the first would wait a round
        # trip for the caller's acknowledgement).
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.addCleanup(ours.close)
        folder = self.folder()
        folder.write("home/TWK.DAT", " 6\r\n")  # no count to make at the start
        folder.write("home/TWKHELP.TXT", "Help\r\n")
        door = DoorProc(twk_argv(folder), folder.path, base_env(folder.dump_path, line="fd:%d" % theirs.fileno()),
                        pass_fds=(theirs.fileno(),), hard_timeout=60)
        self.addCleanup(door.close)
        theirs.close()
        got = bytearray()

        def until(marker, timeout=20):
            """The records up to the one that holds `marker` (after what was
            read before), and any that follow within a moment."""
            records = []
            start = len(got)
            deadline = time.monotonic() + timeout
            while got.find(marker, start) < 0:
                left = deadline - time.monotonic()
                self.assertGreater(left, 0, "no %r in %r" % (marker, bytes(got[start:])))
                if select.select([ours], [], [], left)[0]:
                    record = ours.recv(65536)
                    self.assertTrue(record, "the door hung up")
                    records.append(record)
                    got.extend(record)
            while select.select([ours], [], [], 0.3)[0]:
                record = ours.recv(65536)
                if not record:
                    break
                records.append(record)
                got.extend(record)
            return records

        until(PROMPT)
        tour = [(b"\r", MENU_END), (b"h", PROMPT), (b"\r", MENU_END), (b"x", MENU_END),
                (b"s", b"Output Choice -=>> "), (b"1", b"1"), (b"\r", b"Exit -=>> ")] + \
               [(bytes([c]), bytes([c]).upper()) for c in b"harb"] + \
               [(b"\r", b" [Enter] = Quit. "), (b"\r", MENU_END)]
        for key, marker in tour:
            with self.subTest(key=key, marker=marker):
                ours.send(key)
                records = until(marker)
                self.assertEqual(len(records), 1, records)
        ours.close()
        self.assertEqual(door.wait_exit(), 0)

    # -- the same call as on a pty ------------------------------------

    def test_telnet_callers_see_the_same_bytes_as_a_pty_caller(self):
        # CR NUL and CR LF from a telnet client are one Enter: a second key
        # would draw the main menu a second time.
        variants = {
            "DOOR32.SYS comm type 2, CR NUL": lambda: self.session(self.door32_call(), b"\r\x00"),
            "telnet:fd:N, CR LF": lambda: self.session(self.fd_call(telnet=True), b"\r\n"),
            "telnet:fd:N, CR": lambda: self.session(self.fd_call(telnet=True), b"\r"),
            "telnet:fd:N, CR and LF apart": lambda: self.session(self.fd_call(telnet=True), b"\r", b"\n"),
        }
        with concurrent.futures.ThreadPoolExecutor(len(variants) + 1) as pool:
            ref = pool.submit(self.reference)
            futures = {name: pool.submit(run) for name, run in variants.items()}
            expected, ref_rc = ref.result()
            self.assertEqual(ref_rc, 0)
            self.assertEqual(expected.count(MENU_TITLE), 1)
            for name, fut in futures.items():
                with self.subTest(name):
                    payload, rc = fut.result()
                    self.assertEqual(rc, 0)
                    self.assertEqual(payload, expected)

    def test_door32_handles_the_door_cannot_use(self):
        cases = [(2, 77, 'descriptor 77 is not open'), (1, 78, 'descriptor 78 is not open'),
                 (2, -1, 'DOOR32.SYS line 2 holds -1: this host shares no socket; set TWK_LINE (see the guide)'), (5, 3, 'comm type 5 is not supported')]
        for comm_type, handle, why in cases:
            with self.subTest(comm_type=comm_type, handle=handle):
                folder = self.folder(drop=door32_sys(comm_type, handle), drop_name="DOOR32.SYS")
                with DoorProc(twk_argv(folder), folder.path, base_env(folder.dump_path), hard_timeout=20) as door:
                    self.assertEqual(door.wait_exit(), 1)
                    self.assertIn(why, folder.reports())
                    # A host that shares no socket may have the caller on
                    # standard input and output: nothing goes to stderr.
                    self.assertEqual(why in door.stderr(), handle != -1, door.stderr())

    def test_plain_socket_is_byte_transparent(self):
        call = self.fd_call(telnet=False)
        payload, rc = self.session(call, b"\r")
        expected, _ = self.reference()
        self.assertEqual(rc, 0)
        self.assertEqual(payload, expected)  # no negotiation, nothing doubled

    def test_telnet_negotiation_keeps_binary_character_mode(self):
        call = self.door32_call()
        client = call.client
        call.expect(PROMPT)
        client.payload.quiet(0.3)
        # The door does the echoing, suppresses go-ahead, and both sides
        # send 8-bit data; the options it does not want are refused.
        for opt in (BINARY, ECHO, SGA):
            self.assertTrue(client.door_does(opt), "door does not WILL %d: %r" % (opt, client.received))
        for opt in (BINARY, SGA):
            self.assertTrue(client.we_do(opt), "door did not ask DO %d: %r" % (opt, client.received))
        # It asks for the terminal type (TWK_TERMINAL is auto), once.
        self.assertIn((DO, TTYPE), client.received)
        self.assertEqual(client.subnegotiations.count(bytes([TTYPE, 1])), 1)
        self.assertIn((DONT, NAWS), client.received)
        settled = len(client.received)
        # Requests for what is already in force get no answer (no loops), a
        # subnegotiation whose bytes look like CR is no key, and the other
        # two-byte commands are dropped.
        client.send_raw(bytes([IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, ECHO, IAC, WILL, SGA]))
        client.send_raw(bytes([IAC, SB, NAWS, 0, 13, 0, 13, IAC, SE, IAC, 241, IAC, 249]))
        client.send_raw(bytes([IAC, SB, TTYPE, 0]) + b"\r\nANSI" + bytes([IAC, SE]))
        time.sleep(0.5)
        self.assertEqual(client.received[settled:], [])
        self.assertNotIn(MENU_TITLE, client.payload.quiet(0.3))
        client.send_raw(b"\r\x00")
        call.expect(MENU_TITLE)
        call.expect(MENU_END)
        # A client that asks the door to stop echoing is answered once.
        client.send_raw(bytes([IAC, DONT, ECHO]))
        deadline = time.monotonic() + 5
        while (WONT, ECHO) not in client.received[settled:] and time.monotonic() < deadline:
            time.sleep(0.05)
        client.payload.quiet(0.3)
        self.assertEqual(client.received[settled:], [(WONT, ECHO)])
        self.assertTrue(client.door_does(BINARY) and client.we_do(BINARY))
        client.close()
        self.assertEqual(call.door.wait_exit(), 0)

    def test_client_that_refuses_every_option_still_gets_the_title(self):
        # A client that answers nothing itself and refuses the door's offers.
        call = self.door32_call(offers=(), ours_ok=(), theirs_ok=())
        call.expect(PROMPT)
        call.client.payload.quiet(0.3)
        verbs = [v for v, _ in call.client.received]
        self.assertLessEqual(len(verbs), 6, call.client.received)  # the offers and the ask, nothing repeated
        self.assertTrue(all(v in (WILL, DO) for v in verbs), call.client.received)
        call.client.send_raw(b"\r\n")
        call.expect(MENU_END)
        call.client.close()
        self.assertEqual(call.door.wait_exit(), 0)

    # -- the caller's terminal type picks the profile ------------------

    VT_NAMES = ("xterm", "XTERM-256COLOR", "vt100", "vt102", "vt220", "screen", "screen-256color", "tmux",
                "tmux-256color", "linux", "putty", "rxvt-unicode")
    ANSI_BBS_NAMES = ("ansi", "ANSI-BBS", "pcansi", "syncterm", "cterm", "netrunner", "qodem", "vtnt", "dumb",
                      "xterminal", "unknown-terminal")

    def test_terminal_type_names_pick_the_profile(self):
        # vt starts with the text window as scrolling region and sends code
        # page 437 as UTF-8; ansi-bbs sends today's bytes.
        def title_of(**client_kw):
            call = self.door32_call(**client_kw)
            call.expect(PROMPT)
            payload = call.client.payload.quiet(0.3)
            call.client.close()
            self.assertEqual(call.door.wait_exit(), 0)
            return payload

        cases = [(name, "vt", {"terminal": name}) for name in self.VT_NAMES]
        cases += [(name, "ansi-bbs", {"terminal": name}) for name in self.ANSI_BBS_NAMES]
        cases += [("refuses TERMINAL-TYPE", "ansi-bbs", {"ours_ok": {BINARY, SGA, NAWS},
                                                         "offers": ((DO, ECHO), (DO, SGA), (WILL, SGA))}),
                  ("agrees and never answers", "ansi-bbs", {"terminal": None})]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            futures = [(name, want, pool.submit(title_of, **kw)) for name, want, kw in cases]
            expected, _ = self.reference()
            ansi_title = expected[:expected.index(PROMPT) + len(PROMPT)]
            for name, want, fut in futures:
                with self.subTest(name):
                    payload = fut.result()
                    if want == "vt":
                        self.assertTrue(payload.startswith(b"\x1b[1;23r"), payload[:40])
                        self.assertIn("\u2554\u2550\u2557 Tarnwick \u00a0\u25a0\u00a0".encode("utf-8"), payload)
                    else:
                        self.assertEqual(payload, ansi_title)

    # -- byte 255 both ways, the caller's close -------------

    def search_and_view(self, call, search, enter):
        client = call.client
        call.expect(PROMPT)
        client.send_raw(enter)
        call.expect(MENU_END)
        client.send(b"s")
        call.expect(b"Enter Your Output Choice -=>> ")
        client.send(b"1")
        client.send_raw(enter)
        call.expect(b" Enter Your Search String [X] = Exit -=>> ")
        client.send(search)
        client.send_raw(enter)
        call.expect(b" End Of Search. 1 Entries Found. [Enter] = Quit. ")
        client.send_raw(enter)
        call.expect(MENU_END)
        client.send(b"v")
        call.expect(b"Press [S]top Or [P]ause\r\n")
        # Byte 255 of the list is shown as a blank (it looks the same).
        line = call.expect(re.compile(rb"Caf _Board {24}1-555-555-0105 {4}Testville_ON\r\n"))
        call.expect(PROMPT)
        return line

    def test_every_telnet_line_end_is_enter(self):
        # With binary on both ways (as the door asks), a client in line mode
        # ends a line with a lone LF; others send CR, CR NUL or CR LF. Each is
        # Enter at the title, the output-choice and search fields and the
        # waits, and none leaves a character behind: the calls are the same.
        enters = {"CR": b"\r", "CR NUL": b"\r\x00", "CR LF": b"\r\n", "lone LF": b"\n"}

        def run(enter):
            call = self.fd_call(telnet=True, folder_kw={"nodelist": nodelist_with(NODE_FF)})
            self.search_and_view(call, b"F\xff_B", enter)
            self.assertTrue(call.client.door_does(BINARY) and call.client.we_do(BINARY))
            call.client.send_raw(enter)
            call.expect(MENU_END)
            call.client.send(b"q")
            self.assertEqual(call.door.wait_exit(), 0)
            call.client.payload.wait_eof(5)
            return call.client.payload.data()

        with concurrent.futures.ThreadPoolExecutor(len(enters)) as pool:
            futures = {name: pool.submit(run, enter) for name, enter in enters.items()}
            payloads = {}
            for name, fut in futures.items():
                with self.subTest(name):
                    payloads[name] = fut.result()
        self.assertEqual(len(payloads), len(enters))
        for name, payload in payloads.items():
            with self.subTest(name):
                self.assertEqual(payload, payloads["CR"])

    def test_byte_255_reaches_the_telnet_caller_intact(self):
        call = self.fd_call(telnet=True, folder_kw={"nodelist": nodelist_with(NODE_FF)})
        # The caller types a 255 too (sent as IAC IAC): it is one byte of the
        # search text, so the entry is found.
        self.search_and_view(call, b"F\xff_B", b"\r\x00")
        raw = bytes(call.client.raw)
        self.assertIn(b"Caf _Board", raw)  # the list's 255 shown as a blank
        self.assertIn(b"F\xff\xff_B", raw)  # the typed text echoed, doubled on the wire
        self.assertEqual(call.folder.read("home/NODES.LST").count(b"Caf\xff_Board "), 1)
        # The caller's close ends the door with exit 0.
        call.client.close()
        self.assertEqual(call.door.wait_exit(), 0)

    def test_byte_255_on_a_plain_socket_is_one_byte(self):
        call = self.fd_call(telnet=False, folder_kw={"nodelist": nodelist_with(NODE_FF)})
        self.search_and_view(call, b"F\xff_B", b"\r")
        raw = call.client.payload.data()
        self.assertNotIn(b"\xff\xff", raw)
        self.assertIn(b"Caf _Board", raw)  # the list's 255 shown as a blank
        self.assertIn(b"F\xff_B", raw)
        self.assertEqual(raw.count(b"\xff"), 3)  # two in the logo, the typed text's echo
        call.client.close()
        self.assertEqual(call.door.wait_exit(), 0)

    # -- the door connects back to a waiting host ---------------------

    def connect_back(self, telnet):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(10)
        folder = self.folder()
        line = ("telnet:" if telnet else "") + "tcp:127.0.0.1:%d" % listener.getsockname()[1]
        door = DoorProc(twk_argv(folder), folder.path, base_env(folder.dump_path, line=line), hard_timeout=45)
        self.addCleanup(door.close)
        try:
            sock, _ = listener.accept()
        except socket.timeout:
            raise AssertionError("the door did not connect; stderr %r" % door.stderr())
        return Caller(folder, door, self.client(TelnetClient(sock) if telnet else PlainClient(sock)))

    def test_connect_back_plain_and_telnet(self):
        expected, _ = self.reference()
        title = expected[:expected.index(PROMPT) + len(PROMPT)]
        for telnet in (False, True):
            with self.subTest(telnet=telnet):
                call = self.connect_back(telnet)
                call.expect(PROMPT)
                self.assertEqual(call.client.payload.quiet(0.3), title)
                if telnet:
                    self.assertTrue(call.client.door_does(BINARY) and call.client.we_do(BINARY))
                    self.assertIn(b"Tarnwick \xff\xff\xfe\xff\xff\r\n", bytes(call.client.raw))
                call.client.send_raw(b"\r\x00" if telnet else b"\r")
                call.expect(MENU_END)
                self.assertEqual(call.client.payload.data().count(MENU_TITLE), 1)
                call.client.close()
                self.assertEqual(call.door.wait_exit(), 0)

    def test_connect_back_to_nobody_is_reported(self):
        # The port stays bound, never listened on, for the whole test: a
        # connection to it is refused, and no test running alongside can
        # take it meanwhile.
        probe = socket.socket()
        self.addCleanup(probe.close)
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        folder = self.folder()
        line = "tcp:127.0.0.1:%d" % port
        with DoorProc(twk_argv(folder), folder.path, base_env(folder.dump_path, line=line), hard_timeout=30) as door:
            self.assertEqual(door.wait_exit(), 1)
            self.assertIn('TWK_LINE="%s"' % line, door.stderr())
            self.assertIn("cannot connect", door.stderr())

    # -- a Z-modem download over the telnet socket --------------------

    def test_zmodem_download_over_telnet_is_identical(self):
        # In both profiles: the transfer gets the line itself, untranslated.
        for terminal in ("ANSI", "xterm"):
            with self.subTest(terminal=terminal):
                self.zmodem_download(terminal)

    def zmodem_download(self, terminal):
        # Raw-format entries full of the bytes a telnet or Z-modem link must
        # escape: 255 (IAC), 24 (ZDLE), XON/XOFF, NUL, and high bytes.
        tricky = b"\xff\x18\x11\x13\x00\x91\x93\x98\xff\xff\x0d\x8d\x10"
        lines = [b",%d,Zq_%d_%s,Town,Op,1-555,9600,CM" % (i, i, tricky.replace(b"\x0d", b"")) for i in range(600)]
        call = self.door32_call(folder_kw={"nodelist": nodelist_with(*lines)}, terminal=terminal)
        client = call.client
        call.start_zmodem_download(b"3", b"zq_", b" End Of Search. 600 Entries Found. [Enter] = Quit. ",
                                   timeout=20)
        dest = tempfile.mkdtemp(prefix="twk-rz-")
        self.addCleanup(shutil.rmtree, dest, True)
        rc, err = zmodem_receive(client, dest, timeout=30)
        self.assertEqual(rc, 0, err)
        sent = call.folder.read("home/NODES.LST")
        self.assertEqual(len(sent.splitlines()), 600)
        self.assertEqual(os.listdir(dest), ["NODES.LST"])
        with open(os.path.join(dest, "NODES.LST"), "rb") as f:
            self.assertEqual(f.read(), sent)
        # The call goes on: the main menu comes back and the line is the
        # door's again.
        call.expect(MENU_END, timeout=15)
        self.assertEqual(sorted(n for n in os.listdir(call.folder.home) if n.endswith(".BAT")), [])
        client.send(b"q")
        call.expect(NOTICE)
        self.assertEqual(call.door.wait_exit(), 0)
        self.assertEqual(client.payload.data().startswith(b"\x1b[1;23r"), terminal == "xterm")

    def test_caller_gone_when_the_download_should_start_ends_the_door(self):
        call = self.door32_call()
        client = call.client
        call.start_zmodem_download(b"1", b"harbour", b" Entries Found. [Enter] = Quit. ")
        time.sleep(0.3)  # sz is waiting for the receiver
        client.close()
        self.assertEqual(call.door.wait_exit(timeout=15), 0)
        # Nothing the door started is left behind.
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                os.killpg(call.door.proc.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.1)
        else:
            self.fail("processes of the door's group are still running")
        self.assertEqual(sorted(n for n in os.listdir(call.folder.home) if n.endswith(".BAT")), [])

    # -- set-ups of the SysOp guide ----------------------------------------

    def test_door32_script_with_a_lower_case_drop_file_name(self):
        # run32.sh DROPDIR: cd to the node's start folder and exec twk
        # "$1/door32.sys" (the host's own lower-case name).
        for real_name, shown in (("MARY MCDONALD", "Mary Mcdonald"), ("", "Mary")):
            with self.subTest(real_name=real_name):
                client, accepted = tcp_pair()
                folder = self.folder(drop=False)
                drops = os.path.join(folder.path, "drops")
                os.mkdir(drops)
                with open(os.path.join(drops, "door32.sys"), "wb") as f:
                    f.write(door32_sys(2, accepted.fileno(), name=real_name, alias="Mary"))
                script = folder.write("run32.sh", "#!/bin/sh\ncd %s || exit 1\nexec %s \"$1/door32.sys\"\n"
                                      % (folder.path, harness.program("twk")))
                os.chmod(script, 0o755)
                door = DoorProc([script, drops], folder.path, base_env(folder.dump_path),
                                pass_fds=(accepted.fileno(),), hard_timeout=45)
                self.addCleanup(door.close)
                accepted.close()
                call = Caller(folder, door, self.client(TelnetClient(client)))
                call.expect(PROMPT)
                self.assertTrue(call.client.door_does(BINARY))
                row = door.screen(folder.dump_path).row(25)
                self.assertEqual(row[:len(shown) + 2], " %s " % shown)
                self.assertEqual(row[51:61], "38400 Baud")
                call.client.close()
                self.assertEqual(door.wait_exit(), 0)

    def socat_daemon(self, folder, script_body, pty):
        """socat starting the script for each connection on 127.0.0.1, as
        the SysOp guide shows; returns the connected socket."""
        script = folder.write("telnet-twk.sh", script_body)
        os.chmod(script, 0o755)
        return socat_daemon(self, folder.path, script, pty)

    def guest_script(self, folder, line):
        return ("#!/bin/sh\n"
                "cd %s || exit 1\n"
                "printf 'COM1:\\r\\n38400\\r\\n8\\r\\n1\\r\\nN\\r\\nY\\r\\nY\\r\\nY\\r\\nY\\r\\nGUEST CALLER\\r\\n"
                "NOWHERE\\r\\n555\\r\\n555\\r\\nX\\r\\n10\\r\\n1\\r\\n01/01/26\\r\\n600\\r\\n10\\r\\nGR\\r\\n' > door.sys\n"
                "echo $$ > door.pid\n"
                "TWK_LINE=%s TWK_CONSOLE=none exec %s door.sys\n" % (folder.path, line, harness.program("twk")))

    def wait_gone(self, folder):
        with open(os.path.join(folder.path, "door.pid")) as f:
            pid = int(f.read())
        deadline = time.monotonic() + 10
        while os.path.exists("/proc/%d" % pid):
            with open("/proc/%d/stat" % pid) as f:
                if f.read().split(")")[-1].split()[0] == "Z":
                    break  # ended, not yet reaped by socat
            if time.monotonic() > deadline:
                self.fail("the door is still running after the caller left")
            time.sleep(0.05)

    def test_socat_daemon_with_a_pty_and_stdio(self):
        folder = self.folder(drop=False)
        sock = self.socat_daemon(folder, self.guest_script(folder, "stdio"), pty=True)
        call = Caller(folder, None, self.client(PlainClient(sock)))
        call.client.expect(PROMPT)
        expected, _ = self.reference()
        self.assertEqual(call.client.payload.quiet(0.3), expected[:expected.index(PROMPT) + len(PROMPT)])
        call.client.send(b"\r")
        call.client.expect(MENU_END)
        call.client.close()
        self.wait_gone(folder)

    def test_socat_daemon_with_the_socket_as_stdin_and_telnet(self):
        folder = self.folder(drop=False)
        sock = self.socat_daemon(folder, self.guest_script(folder, "telnet:fd:0"), pty=False)
        call = Caller(folder, None, self.client(TelnetClient(sock)))
        call.client.expect(PROMPT)
        self.assertTrue(call.client.door_does(BINARY) and call.client.we_do(BINARY))
        call.client.send_raw(b"\r\n")
        call.client.expect(MENU_END)
        self.assertEqual(call.client.payload.quiet(0.3).count(MENU_TITLE), 1)
        call.client.close()
        self.wait_gone(folder)


if __name__ == "__main__":
    unittest.main()
