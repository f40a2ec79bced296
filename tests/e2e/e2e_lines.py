"""Caller lines for the end-to-end tests of the door's start, its network and
serial lines and the installed tree.

- `door_sys` and `door32_sys` write the drop files these tests use.
- `DoorProc` runs the door with whatever descriptors a test hands it (an
  accepted TCP socket named in a DOOR32.SYS, say), with a hard time limit and
  the process group killed on close.
- `TelnetClient` is a scripted telnet client on a socket: it answers the
  door's option negotiation as an ordinary client does (RFC 854/1143: a side
  answers only when an option changes state), keeps the raw bytes and the
  decoded payload apart, and can run a transfer program on the call
  (`receive`: IAC unescaped from the door, escaped toward it). `PlainClient`
  is a caller on a plain socket, every byte data.
- `zmodem_receive` runs lrzsz's `rz` on such a call.
- `tcp_pair` gives a connected loopback TCP pair (client, accepted).
"""

import os
import shutil
import socket
import subprocess
import threading
import time

import harness
from harness import ByteLog  # noqa: F401 (the network tests take it from here)

CRLF = b"\r\n"

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, TTYPE, NAWS = 0, 1, 3, 24, 31
VERB_NAMES = {DO: "DO", DONT: "DONT", WILL: "WILL", WONT: "WONT"}


def door_sys(com="COM1:", baud="38400", name="MARY MCDONALD", minutes="30", graphics="GR", lines=20):
    """A DOOR.SYS drop file (the first `lines` of its 20 lines)."""
    fields = [com, baud, "8", "1", "N", "Y", "Y", "Y", "Y", name, "SPRINGFIELD, USA", "555-1234",
              "555-5678", "SECRET", "100", "12", "01/01/26", "2700", minutes, graphics]
    return CRLF.join(f.encode("latin-1") for f in fields[:lines]) + CRLF


def door32_sys(comm_type, handle, name="MARY MCDONALD", alias="Mary", minutes="30", emulation="1",
               bbs="Tarnwick BBS"):
    """A DOOR32.SYS drop file: comm type (0 local, 1 serial, 2 telnet), handle
    and the host's name on line 4."""
    fields = [str(comm_type), str(handle), "38400", bbs, "12", name, alias, "100", minutes,
              emulation, "1"]
    return CRLF.join(f.encode("latin-1") for f in fields) + CRLF


def tcp_pair():
    """A connected TCP pair on 127.0.0.1: (the caller's end, the accepted end)."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        client = socket.create_connection(listener.getsockname(), timeout=5)
        listener.settimeout(5)
        accepted, _ = listener.accept()
    finally:
        listener.close()
    client.settimeout(None)
    return client, accepted


def base_env(dump_path, line=None, console="none"):
    """The door's environment: TWK_LINE as given, no console (unless told:
    None leaves TWK_CONSOLE unset), the screen dump to dump_path."""
    env = dict(os.environ)
    for name in ("TWK_LINE", "TWK_CONSOLE", "TWK_SCREEN_DUMP"):
        env.pop(name, None)
    env.update({"TWK_SCREEN_DUMP": dump_path, "LC_ALL": "C.UTF-8", "TERM": "xterm"})
    if console is not None:
        env["TWK_CONSOLE"] = console
    if line is not None:
        env["TWK_LINE"] = line
    return env


class DoorProc(harness.ProgramProcess):
    """The door (or another program) on descriptors the test chose.

    The process gets its own session, is killed after `hard_timeout` seconds
    and its whole process group is killed on close.
    """

    def __init__(self, argv, cwd, env, pass_fds=(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 hard_timeout=60, stderr_path=None, preexec_fn=None):
        self.stderr_path = stderr_path or os.path.join(cwd, "door.stderr")
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=stdin, stdout=stdout, stderr=self._stderr,
                                     pass_fds=pass_fds, start_new_session=preexec_fn is None,
                                     preexec_fn=preexec_fn)
        self._watch(hard_timeout)

    def wait_exit(self, timeout=15):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("door did not exit within %ss; stderr %r" % (timeout, self.stderr()))

    def running(self):
        return self.proc.poll() is None

    def screen(self, dump_path, timeout=10):
        """The SysOp's screen now."""
        return self._dump_screen(dump_path, timeout)

    def close(self):
        self._watchdog.cancel()
        self.kill()
        self._stderr.close()


class SocketClient:
    """What the callers on a socket share: `sock`, the data received in
    `payload` (a ByteLog) read by a `harness.Reader`, and `receive`, which
    runs a transfer program on the call. A subclass sets `sock` and
    `payload` and calls `_start`; `_decode` gives the data bytes of a block
    from the line, `encode` the bytes on the wire for data sent."""

    def _start(self):
        self._reader = harness.Reader(self.sock.fileno(), self._got, self.payload.close)

    def _got(self, chunk):
        data = self._decode(chunk)
        if data:
            self._data(data)

    def _data(self, data):
        self.payload.add(data)

    def _decode(self, chunk):
        return chunk

    def encode(self, data):
        return data

    def send(self, data):
        """Sends data bytes as the caller types them (str is taken as latin-1)."""
        if isinstance(data, str):
            data = data.encode("latin-1")
        self.send_raw(self.encode(data))

    def send_raw(self, data):
        """Sends bytes exactly as given."""
        self.sock.sendall(data)

    def expect(self, pattern, timeout=10):
        return self.payload.expect(pattern, timeout)

    def receive(self, argv, cwd, timeout=30):
        """Runs a receiving program (lrzsz) in cwd on this call, as the
        caller's terminal program does, through `harness.relay`: what was
        received after the last match goes to it first. Returns (exit code,
        its stderr). An rz starts once the sender's request has come (see
        `harness.await_sender`)."""
        harness.await_sender(argv, self.payload.expect, timeout)
        self._reader.pause()
        log = self.payload
        with log.cond:
            pending = bytes(log.buf[log.pos:])
            log.pos = len(log.buf)
        try:
            return harness.relay(argv, cwd, self.sock.fileno(), to_program=self._decode, to_line=self.encode,
                                 pending=pending, leftover=log.add, timeout=timeout)
        finally:
            self._reader.resume()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._reader.join(5)  # the reader sees the end first: the descriptor is still this socket's
        self.stop_reading()
        self.sock.close()

    def stop_reading(self):
        """Stops the reader for good, leaving the socket open."""
        self._reader.close()


class PlainClient(SocketClient):
    """A caller on a plain socket: every byte is data."""

    def __init__(self, sock):
        self.sock = sock
        self.payload = ByteLog()
        self.raw = self.payload.buf
        self._start()


class TelnetClient(SocketClient):
    """A telnet client as an ordinary one behaves.

    On connect it offers what such clients offer (DO ECHO, DO SGA, WILL SGA,
    WILL TTYPE, WILL NAWS unless `offers` says otherwise). It agrees to
    BINARY, SGA, TTYPE and NAWS on its own side and to BINARY, ECHO and SGA
    on the door's side and refuses everything else; it answers a request
    only when the option's state changes.

    Asked for its terminal type (SB TERMINAL-TYPE SEND) it answers IS
    `terminal`, as clients do (RFC 1091); with `terminal` None it never
    answers.

    Data it sends has every 255 doubled; with `cr_nul` every CR is followed
    by NUL, as a client sends it outside binary mode (RFC 854); with
    `chatter` (a random.Random) about every other block sent carries one
    option command between two of its bytes, as a client may send one at
    any time.

    `raw` holds every byte received, `payload` (a ByteLog) the data bytes
    after IAC decoding, `received` the negotiation commands as (verb, option)
    in order, `sent` the ones it sent.
    """

    DEFAULT_OFFERS = ((DO, ECHO), (DO, SGA), (WILL, SGA), (WILL, TTYPE), (WILL, NAWS))
    OURS_OK = {BINARY, SGA, TTYPE, NAWS}
    THEIRS_OK = {BINARY, ECHO, SGA}
    CHATTER = (bytes([IAC, 241]),                                          # NOP
               bytes([IAC, WILL, ECHO]),
               bytes([IAC, DONT, SGA]),
               bytes([IAC, SB, TTYPE, 0]) + b"vt100" + bytes([IAC, SE]))  # TERMINAL-TYPE IS

    def __init__(self, sock, offers=DEFAULT_OFFERS, ours_ok=OURS_OK, theirs_ok=THEIRS_OK, terminal="ANSI",
                 cr_nul=False, chatter=None):
        self.sock = sock
        self.terminal = terminal
        self.ours_ok = set(ours_ok)
        self.theirs_ok = set(theirs_ok)
        self.cr_nul = cr_nul
        self.chatter = chatter
        self.raw = bytearray()
        self.payload = ByteLog()
        self.received = []
        self.sent = []
        self.subnegotiations = []
        self.us = {}    # option -> "on" | "asked" (our side: WILL)
        self.them = {}  # option -> "on" | "asked" (the door's side: DO)
        self._lock = threading.Lock()
        self._state = "data"
        self._verb = 0
        self._sub = bytearray()
        for verb, opt in offers:
            self._request(verb, opt)
        self._start()

    # -- sending -----------------------------------------------------------

    def _send_cmd(self, verb, opt):
        self.sent.append((verb, opt))
        self._sendall(bytes([IAC, verb, opt]))

    def _sendall(self, data):
        with self._lock:
            try:
                self.sock.sendall(data)
            except OSError:
                pass

    def _request(self, verb, opt):
        table = self.us if verb in (WILL, WONT) else self.them
        if verb in (WILL, DO):
            table[opt] = "asked"
        self._send_cmd(verb, opt)

    def encode(self, data):
        """Data bytes as this client puts them on the wire."""
        units = [b"\xff\xff" if b == IAC else b"\r\x00" if b == 13 and self.cr_nul else bytes([b]) for b in data]
        if self.chatter is not None and self.chatter.random() < 0.5:
            units.insert(self.chatter.randrange(len(units) + 1), self.chatter.choice(self.CHATTER))
        return b"".join(units)

    def send_raw(self, data):
        """Sends bytes exactly as given (commands, CR NUL ...)."""
        self._sendall(data)

    # -- receiving ---------------------------------------------------------

    def _negotiate(self, verb, opt):
        self.received.append((verb, opt))
        # WILL and WONT are about the door's side (answered DO or DONT), DO
        # and DONT about ours (answered WILL or WONT).
        if verb in (WILL, WONT):
            table, ok, agree, refuse = self.them, self.theirs_ok, DO, DONT
        else:
            table, ok, agree, refuse = self.us, self.ours_ok, WILL, WONT
        if verb in (WILL, DO):
            state = table.get(opt)
            if state == "on":
                return
            if state == "asked" or opt in ok:
                if state != "asked":
                    self._send_cmd(agree, opt)
                table[opt] = "on"
            else:
                self._send_cmd(refuse, opt)
        elif table.pop(opt, None) == "on":
            self._send_cmd(refuse, opt)

    def _decode(self, chunk):
        """The data bytes of a block from the line; the commands in it are
        answered on the way."""
        self.raw += chunk
        out = bytearray()
        for b in chunk:
            st = self._state
            if st == "data":
                if b == IAC:
                    self._state = "iac"
                else:
                    out.append(b)
            elif st == "iac":
                if b == IAC:
                    out.append(b)
                    self._state = "data"
                elif b in (WILL, WONT, DO, DONT):
                    self._verb = b
                    self._state = "opt"
                elif b == SB:
                    self._sub = bytearray()
                    self._state = "sb"
                else:
                    self._state = "data"
            elif st == "opt":
                self._negotiate(self._verb, b)
                self._state = "data"
            elif st == "sb":
                if b == IAC:
                    self._state = "sbiac"
                else:
                    self._sub.append(b)
            elif st == "sbiac":
                if b == SE:
                    self.subnegotiations.append(bytes(self._sub))
                    if bytes(self._sub) == bytes([TTYPE, 1]) and self.terminal is not None:
                        self._sendall(bytes([IAC, SB, TTYPE, 0]) + self.terminal.encode("ascii") + bytes([IAC, SE]))
                    self._state = "data"
                else:
                    self._sub.append(b)
                    self._state = "sb"
        return bytes(out)

    # -- views -------------------------------------------------------------

    def door_does(self, opt):
        """True when the door agreed to WILL opt."""
        return self.them.get(opt) == "on"

    def we_do(self, opt):
        """True when the door asked us (DO) to use opt and we agreed."""
        return self.us.get(opt) == "on"


def zmodem_receive(client, dest_dir, timeout=30, program="rz"):
    """Receives one Z-modem download with lrzsz's rz in dest_dir on the
    client's call (see SocketClient.receive). Returns (rz exit code, rz
    stderr)."""
    return client.receive([program, "--binary", "--overwrite", "--keep-uppercase"], dest_dir, timeout)


def new_folder(drop=None, drop_name="DOOR.SYS", **kw):
    """A harness start folder with a DOOR.SYS (COM1, ANSI) unless told otherwise."""
    return harness.StartFolder(drop=door_sys() if drop is None else drop, drop_name=drop_name, **kw)


def twk_argv(folder, program_path=None):
    return [program_path or harness.program("twk"), folder.drop_path]


def socat_daemon(test, cwd, script, pty=False):
    """socat on a free port of 127.0.0.1 starting `script` for every
    connection (through a pseudo-terminal when `pty`), as the SysOp guide
    shows; the daemon is ended by the test's cleanup. Returns a connected
    socket. Skips the test when socat is not installed."""
    if shutil.which("socat") is None:
        test.skipTest("socat is not installed")
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    argv = ["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork,nodelay" % port,
            "EXEC:" + script + (",pty,raw,echo=0" if pty else "")]
    daemon = DoorProc(argv, cwd, dict(os.environ), hard_timeout=60, stderr_path=os.path.join(cwd, "socat.stderr"))
    test.addCleanup(daemon.close)
    deadline = time.monotonic() + 10
    while True:
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=5)
            break
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise AssertionError("socat does not listen: %s" % daemon.stderr())
            time.sleep(0.05)
    sock.settimeout(None)
    return sock
