"""Runs the real door programs for the end-to-end tests.

A test builds a start folder (TWK.CFG, a drop file, a node-list folder, a
logo), starts ``twk`` in it with the caller on a pseudo-terminal or a socket,
and talks to it as the caller would::

    with StartFolder() as folder, Door(folder) as door:
        door.expect(b"Press [Enter]")
        door.send(b"\\r")
        rows = door.screen().rows          # the SysOp's screen, via SIGUSR1
        door.hangup()
        self.assertEqual(door.wait_exit(), 0)

The door runs with TWK_LINE=stdio (pty), fd:N or telnet:fd:N (an inherited
socket) or tcp:127.0.0.1:PORT (it connects to us), TWK_CONSOLE=none and
TWK_SCREEN_DUMP naming a file in the start folder. Every door has a hard
time limit after which it is killed, and leaving the ``with`` block kills a
door that is still running, so a failing test never leaves one behind.

``relay`` runs a transfer program (a receiving lrzsz) on the caller's side
of a line, as a caller's terminal program does; ``Door.hand_over`` and the
socket clients of e2e_lines use it, and ``Reader`` is the reader thread they
pause for it.

``TmuxTerminal`` runs a command in a detached 80 x 25 tmux session on a
private tmux server, for tests of the real ncurses console; its exit status
is recorded by a wrapper shell, because tmux's own pane status is lost now
and then.

Environment: TWK_BIN_DIR is the build directory holding twk, update and dsz.
"""

import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import termios
import fcntl
import struct
import threading
import time
import uuid

BIN_DIR = os.environ.get("TWK_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))

CRLF = "\r\n"

# The door's own log of the SysOp's reports, in the start or home folder.
SYSOP_LOG = "TWKSYSOP.LOG"

# The title's prompt, and the end of the main menu on the default board.
TITLE = b"Press [Enter] To Continue."
MENU_END = b"uit To Harbour Lights"

# A small FidoNet-style node list: one zone, one net, three nodes.
DEFAULT_NODELIST = CRLF.join([
    ";A Tarnwick test node list, day number 123",
    "Zone,1,Test_Zone,Testville_ON,Zone_Coordinator,1-555-555-0100,9600,CM,XA",
    "Host,100,Test_Net,Testville_ON,Net_Host,1-555-555-0101,9600,CM",
    ",1,Harbour_Lights_BBS,Testville_ON,Ada_Moss,1-555-555-0102,2400,XA",
    ",2,Second_Board,Otherton_ON,Ben_Ray,1-555-555-0103,9600,CM,V32",
    ",3,Third_Place,Otherton_ON,Cy_Dunn,1-555-555-0104,14400,CM,V32B",
]) + CRLF


def _as_bytes(v):
    return v if isinstance(v, bytes) else str(v).encode("latin-1")


def tab_stops(fields, columns):
    """One line of the result file: each field starts at its column
    (1-based); a field whose column the line has already passed starts at
    that column of a new line."""
    rows = [b""]
    for field, col in zip(fields, columns):
        if len(rows[-1]) < col - 1:
            rows[-1] += b" " * (col - 1 - len(rows[-1]))
        elif len(rows[-1]) > col - 1:
            rows.append(b" " * (col - 1))
        rows[-1] += _as_bytes(field)
    return CRLF.encode().join(rows) + CRLF.encode()


def result_entry(line, choice):
    """The result file's entry for a node-list line (bytes, or str taken as
    latin-1) in output choice 1, 2 or 3: the line's fields are keyword,
    node, system, location, SysOp, phone, baud and flags (the rest of the
    line); missing ones are empty."""
    line, choice = _as_bytes(line), _as_bytes(choice)
    if choice == b"3":
        return line + CRLF.encode()
    f = (line.split(b",", 7) + [b""] * 8)[:8]
    entry = tab_stops((f[2], f[5], f[3]), (1, 35, 53))
    if choice == b"2":
        entry += tab_stops((f[4], f[6], f[7]), (1, 35, 53)) + CRLF.encode()
    return entry


def address_entry(address, system, location, sysop, phone, reach=None):
    """An entry of output choice 4: line 1 the address, the system name at
    column 16 and the reach pieces (the phone, or `reach` when given) from
    column 50; line 2 the place at column 16 and the SysOp at column 50. A
    piece goes to its column when it ends by column 79 there, else one blank
    after the piece before; on line 2 and after a piece that fits neither
    way starts a line of its own. Line 1's reach pieces stop at the first
    that has no room; the rest follow the SysOp."""
    pieces = [_as_bytes(p) for p in (reach if reach is not None else [phone]) if p]
    rows = [_as_bytes(address)]

    def start(n, column):
        if column == 0 and not rows[-1]:
            column = 16
        if column and len(rows[-1]) + 1 < column and column - 1 + n <= 79:
            return column - 1
        return len(rows[-1]) + 1

    def put(text, column, may_break):
        text = _as_bytes(text)
        if not text:
            return
        if may_break and rows[-1] and start(len(text), column) + len(text) > 79:
            rows.append(b"")
        rows[-1] += b" " * (start(len(text), column) - len(rows[-1])) + text

    put(system, 16, False)
    r = 0
    while r < len(pieces) and start(len(pieces[r]), 50 if r == 0 else 0) + len(pieces[r]) <= 79:
        put(pieces[r], 50 if r == 0 else 0, False)
        r += 1
    if location or sysop or r < len(pieces):
        # The SysOp one blank after the place instead of at column 50 when
        # reach pieces are left for line 2 and that saves a line.
        before = list(rows)

        def rest(sysop_column):
            rows[:] = before + [b""]
            put(location, 16, True)
            put(sysop, sysop_column, True)
            for p in pieces[r:]:
                put(p, 0, True)
            return len(rows)

        at_column = rest(50)
        if r < len(pieces) and rest(0) >= at_column:
            rest(50)
    return CRLF.encode().join(rows) + CRLF.encode()


def program(name="twk"):
    """Path of a built program; raises when it is not there."""
    path = os.path.join(BIN_DIR, name)
    if not os.access(path, os.X_OK):
        raise FileNotFoundError("%s not built (TWK_BIN_DIR=%s)" % (name, BIN_DIR))
    return path


def dorinfo(com_port=1, graphics="1", minutes="30", first="JOHN", last="CALLER", baud="2400 BAUD,N,8,1"):
    """The 12 lines of a DORINFO1.DEF drop file."""
    lines = ["TEST BBS", "JANE", "SYSOP", "COM%d" % com_port, baud, " 0", first, last,
             "TESTVILLE, ON", str(graphics), "100", str(minutes)]
    return CRLF.join(lines) + CRLF


class StartFolder:
    """A temporary start folder: TWK.CFG, a drop file, home and node-list folders.

    Layout: <path>/TWK.CFG, <path>/DORINFO1.DEF, <path>/CXLOGO.ANS,
    <path>/home (homeDir), <path>/nodes/NODELIST.123 (nodeListDir).
    """

    def __init__(self, drop=None, drop_name="DORINFO1.DEF", nodelist=DEFAULT_NODELIST,
                 nodelist_name="NODELIST.123", logo="\x1b[0;1;33mTarnwick test logo\x1b[0m\r\n",
                 bbs_name="Harbour Lights", result_name="NODES.LST", cfg_lines=None, keep=False):
        self.path = tempfile.mkdtemp(prefix="twk-e2e-")
        self.home = os.path.join(self.path, "home")
        self.nodes = os.path.join(self.path, "nodes")
        os.mkdir(self.home)
        os.mkdir(self.nodes)
        self.keep = keep
        self.drop_name = drop_name
        self.dump_path = os.path.join(self.path, "screen.dump")
        if cfg_lines is None:
            cfg_lines = [self.nodes, result_name, self.home, "", bbs_name]
        self.write("TWK.CFG", CRLF.join(cfg_lines) + CRLF)
        if drop is None:
            drop = dorinfo()
        if drop is not False:
            self.write(drop_name, drop)
        if nodelist is not None:
            self.write(os.path.join("nodes", nodelist_name), nodelist)
        if logo is not None:
            self.write("CXLOGO.ANS", logo)

    def reports(self):
        """The door's own log of the SysOp's reports, as text: TWKSYSOP.LOG
        in the start folder (reports made before TWK.CFG was read) and in
        the home folder (those after), in that order."""
        text = ""
        for where in (self.path, self.home):
            try:
                with open(os.path.join(where, SYSOP_LOG), "rb") as f:
                    text += f.read().decode("latin-1")
            except OSError:
                pass
        return text

    def write(self, name, data):
        """Writes a file below the folder (str is taken as code page 437 text)."""
        if isinstance(data, str):
            data = data.encode("latin-1")
        full = os.path.join(self.path, name)
        with open(full, "wb") as f:
            f.write(data)
        return full

    def read(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(os.path.join(self.path, name))

    @property
    def drop_path(self):
        return os.path.join(self.path, self.drop_name)

    def cleanup(self):
        if not self.keep:
            shutil.rmtree(self.path, ignore_errors=True)

    close = cleanup

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()


class Screen:
    """The SysOp's screen as dumped: 25 rows of text, 25 rows of attributes."""

    def __init__(self, text):
        lines = text.split("\n")
        if len(lines) < 50:
            raise ValueError("screen dump has %d lines" % len(lines))
        self.rows = lines[:25]
        self.attrs = [[int(line[i:i + 2], 16) for i in range(0, 160, 2)] for line in lines[25:50]]

    def row(self, n):
        """Row n (1-based) as text."""
        return self.rows[n - 1]

    def attr(self, row, col):
        """Attribute byte of a cell (1-based)."""
        return self.attrs[row - 1][col - 1]

    def find(self, text):
        """(row, col) of the first place the text shows, 1-based, or None."""
        for i, line in enumerate(self.rows):
            j = line.find(text)
            if j >= 0:
                return i + 1, j + 1
        return None

    def __str__(self):
        return "\n".join(self.rows)


def terminal_screen(data):
    """The screen of an xterm-type terminal (libvterm, 80 x 25, UTF-8) that
    received `data`, as a Screen: what a caller's terminal, or the SysOp's,
    shows after those bytes, however they were cut into redraws."""
    out = subprocess.run([program("vterm_screen")], input=bytes(data), stdout=subprocess.PIPE, check=True,
                         timeout=30).stdout
    return Screen(out.decode("utf-8"))


def parse_dump(path):
    with open(path, "r", encoding="utf-8") as f:
        return Screen(f.read())


class ByteLog:
    """Bytes arriving from a reader thread, with expect() moving past matches."""

    def __init__(self):
        self.buf = bytearray()
        self.pos = 0
        self.cond = threading.Condition()
        self.eof = False

    def add(self, data):
        with self.cond:
            self.buf += data
            self.cond.notify_all()

    def close(self):
        with self.cond:
            self.eof = True
            self.cond.notify_all()

    def expect(self, pattern, timeout=10, what="door"):
        if isinstance(pattern, str):
            pattern = pattern.encode("latin-1")
        regex = pattern if hasattr(pattern, "search") else re.compile(re.escape(pattern))
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                m = regex.search(bytes(self.buf), self.pos)
                if m:
                    self.pos = m.end()
                    return m
                left = deadline - time.monotonic()
                if left <= 0 or self.eof:
                    raise AssertionError("expected %r from the %s; after the last match: %r%s"
                                         % (regex.pattern, what, bytes(self.buf[self.pos:])[-600:],
                                            " (line closed)" if self.eof else ""))
                self.cond.wait(min(left, 0.2))

    def quiet(self, seconds=0.4, limit=10):
        """Waits until nothing new came for `seconds`; returns all bytes."""
        deadline = time.monotonic() + limit
        last = -1
        while time.monotonic() < deadline:
            with self.cond:
                n = len(self.buf)
                if n == last or self.eof:
                    return bytes(self.buf)
            last = n
            time.sleep(seconds)
        return bytes(self.buf)

    def wait_eof(self, timeout=10):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not self.eof:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(min(left, 0.2))
        return True

    def data(self):
        with self.cond:
            return bytes(self.buf)


def for_test(test, thing):
    """thing (a StartFolder, a Door, a client: anything with close()),
    closed when the test ends."""
    test.addCleanup(thing.close)
    return thing


def to_menu(door, menu=MENU_END, title=TITLE, timeout=10):
    """From the title: Enter, then waits for the main menu (its end unless
    told)."""
    door.expect(title)
    door.send(b"\r")
    door.expect(menu, timeout=timeout)


def search(door, choice, text, found=None, timeout=20):
    """From the main menu: S, the output choice and the search text. With
    found, also waits for the end of the search with that many entries."""
    as_bytes = lambda v: v if isinstance(v, bytes) else v.encode()
    door.send(b"s")
    door.expect(b"Enter Your Output Choice -=>> ")
    door.send(as_bytes(choice) + b"\r")
    door.expect(b" Enter Your Search String [X] = Exit -=>> ")
    door.send(as_bytes(text) + b"\r")
    if found is not None:
        door.expect(b" End Of Search. %d Entries Found. [Enter] = Quit. " % found, timeout=timeout)


def quit_door(door):
    """Q at the main menu: waits for the closing title and the exit, and
    returns the exit status."""
    door.send(b"q")
    door.expect(b" Tarnwick Version 1.20")
    return door.wait_exit()


def fresh_pty_termios():
    """The settings a door's pty has before the door changes them: those of a
    fresh pty (reading the door's own at its start would race with the door)."""
    master, slave = pty.openpty()
    try:
        return termios.tcgetattr(slave)
    finally:
        os.close(master)
        os.close(slave)


class Reader:
    """A thread that reads a descriptor (a pty's side or a socket) and hands
    every chunk to on_data; once the other side has closed (EOF, or EIO on a
    pty) it calls on_end. pause() stops it between two reads, without
    on_end, so that a relay can take the descriptor over; resume() starts it
    again."""

    def __init__(self, fd, on_data, on_end):
        self.fd = fd
        self.on_data, self.on_end = on_data, on_end
        self._wake_r, self._wake_w = os.pipe()
        self._thread = None
        self.resume()

    def _loop(self):
        while True:
            try:
                r, _, _ = select.select([self.fd, self._wake_r], [], [], 0.5)
            except (OSError, ValueError):
                break
            if self._wake_r in r:
                return
            if not r:
                continue
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                data = b""
            if not data:
                break
            self.on_data(data)
        self.on_end()

    def alive(self):
        return self._thread is not None and self._thread.is_alive()

    def pause(self):
        if self.alive():
            os.write(self._wake_w, b"x")
            self._thread.join(5)
        # A wake that came after the thread had ended on its own is not
        # left for the next run.
        while select.select([self._wake_r], [], [], 0)[0]:
            os.read(self._wake_r, 64)

    def resume(self):
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    def join(self, timeout=5):
        if self._thread is not None:
            self._thread.join(timeout)

    def close(self):
        """Stops the thread for good (once is enough; again does nothing)."""
        if self._wake_r is None:
            return
        self.pause()
        os.close(self._wake_r)
        os.close(self._wake_w)
        self._wake_r = self._wake_w = None


def _write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


# The hex ZRQINIT header a Z-modem sender opens with (after "rz" and CR).
ZMODEM_REQUEST = b"**\x18B00000000000000"


def await_sender(argv, expect, timeout):
    """Before a receiving rz starts: waits (with the caller's expect) for the
    sender's request and moves past it, as a terminal program with automatic
    downloads starts its receiver on the request and keeps it. The receiver
    opens with its own ZRINIT; rz handed the request as well answers it
    twice, both sides then repeat frames to the end, and rz, its "OO" thrown
    away with the repeats, sends one more ZFIN once the door's menu reaches
    it, which the door reads as keys."""
    if os.path.basename(argv[0]) == "rz":
        expect(ZMODEM_REQUEST, timeout)


def relay(argv, cwd, fd, to_program=None, to_line=None, pending=b"", leftover=None, timeout=30,
          freeze_after=None):
    """Runs a transfer program (a receiving lrzsz) in cwd on the caller's
    side of the line `fd`, as a caller's terminal program runs one: what
    comes from the line goes to its standard input, what it writes goes to
    the line. to_program changes each block from the line on its way (a
    host or a telnet client between the two), to_line each block the
    program writes; `pending`, bytes taken from the line before, goes to the
    program first. Once the program has stopped reading, what comes from the
    line goes to leftover (the caller's screen). When the line ends the
    program's input ends. freeze_after: once that many bytes have come from
    the line the caller freezes: the program is killed, the line stays
    connected and nothing more is read from it.

    Returns (exit code, the program's stderr); the exit code is None when
    the caller froze, negative when the program was killed for its time."""
    to_program = to_program or (lambda data: data)
    to_line = to_line or (lambda data: data)
    leftover = leftover or (lambda data: None)
    with tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(argv, cwd=cwd, bufsize=0, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=err, start_new_session=True)
        to_rx, from_rx = proc.stdin.fileno(), proc.stdout.fileno()
        state = {"taking": True, "line": True}

        def give(data):
            if state["taking"]:
                try:
                    _write_all(to_rx, data)
                    return
                except BrokenPipeError:
                    state["taking"] = False
            leftover(data)

        def send(data):
            try:
                _write_all(fd, to_line(data))
            except OSError:
                pass  # the line is gone; the program finds out by itself

        def kill():
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except OSError:
                pass
            proc.wait()

        deadline = time.monotonic() + timeout
        taken = 0
        try:
            if pending:
                give(pending)
            while proc.poll() is None and time.monotonic() < deadline:
                if freeze_after is not None and taken >= freeze_after:
                    kill()
                    return None, ""
                r, _, _ = select.select([from_rx] + ([fd] if state["line"] else []), [], [], 0.1)
                if fd in r:
                    try:
                        data = os.read(fd, 65536)
                    except OSError:  # EIO: the door closed the pty
                        data = b""
                    if data:
                        taken += len(data)
                        give(to_program(data))
                    else:
                        state["line"] = False
                        proc.stdin.close()
                        state["taking"] = False
                if from_rx in r:
                    data = os.read(from_rx, 65536)
                    if data:
                        send(data)
            if proc.poll() is None:
                kill()
            # The program's last answer (the ACK that ends a batch) may still
            # be in the pipe when it exits: pass it on, or the sender waits.
            while select.select([from_rx], [], [], 0.5)[0]:
                data = os.read(from_rx, 65536)
                if not data:
                    break
                send(data)
            rc = proc.wait()
        finally:
            for f in (proc.stdin, proc.stdout):
                try:
                    f.close()
                except OSError:
                    pass
        err.seek(0)
        return rc, err.read().decode("latin-1", "replace")


class ProgramProcess:
    """What the helpers that run the door share: `proc` (a Popen in its own
    session), `stderr_path` and `close` are the subclass's; `_watch` starts
    the hard time limit, and a `with` block closes the process at its end."""

    def signal(self, sig):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)

    def kill(self):
        """Kills the whole process group and reaps the process."""
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except OSError:
                self.proc.kill()
            self.proc.wait()

    def stderr(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""

    def _dump_screen(self, path, timeout):
        """The SysOp's screen now: asks for a dump with SIGUSR1 and parses it
        (the door writes it whole, renamed into place)."""
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
        self.signal(signal.SIGUSR1)
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise AssertionError("no screen dump (door %s); stderr %r" % (self._state(), self.stderr()))
            time.sleep(0.05)
        return parse_dump(path)

    def _state(self):
        rc = self.proc.poll()
        return "running" if rc is None else "exited with %s" % rc

    def _watch(self, hard_timeout):
        """Kills the process once hard_timeout seconds have passed."""
        self._watchdog = threading.Timer(hard_timeout, self.kill)
        self._watchdog.daemon = True
        self._watchdog.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Door(ProgramProcess):
    """The door program with the caller on a pty ("pty"), an inherited socket
    ("socket": TWK_LINE=fd:N, "telnet": telnet:fd:N), a loopback TCP
    connection the door makes to us ("tcp": tcp:127.0.0.1:PORT,
    "telnet-tcp": telnet:tcp:...) or a pty the door opens as a device by a
    relative path ("device": the pty linked as ttylink in the door's start
    folder, TWK_LINE=./ttylink).

    args: the command line after the program (default: the folder's drop
    file). env: extra environment (None values remove a variable).
    keep_slave: keep a descriptor of the pty's door side in `slave_fd`, to
    look at its terminal settings (the caller then sees no EOF at exit).
    preexec: run in the child before the door starts (a resource limit, a
    umask).
    """

    def __init__(self, folder, args=None, line="pty", env=None, hard_timeout=90, program_name="twk",
                 cwd=None, keep_slave=False, preexec=None):
        self.folder = folder
        self.line = line
        self.hard_timeout = hard_timeout
        self._log = ByteLog()
        self._fd = None
        self._sock = None
        if args is None:
            args = [folder.drop_path] if os.path.exists(folder.drop_path) else []
        self.stderr_path = os.path.join(folder.path, "twk.stderr")
        full_env = dict(os.environ)
        full_env.update({"TWK_CONSOLE": "none", "TWK_SCREEN_DUMP": folder.dump_path,
                         "LC_ALL": "C.UTF-8", "TERM": "xterm"})
        pass_fds = ()
        child_in = child_out = None
        listener = None
        self.slave_fd = None
        if line in ("pty", "device"):
            master, slave = pty.openpty()
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            self._fd = master
            if line == "pty":
                full_env["TWK_LINE"] = "stdio"
                child_in = child_out = slave
            else:
                os.symlink(os.ttyname(slave), os.path.join(cwd or folder.path, "ttylink"))
                full_env["TWK_LINE"] = "./ttylink"
                child_in = child_out = subprocess.DEVNULL
                # Held until close: a pty whose door side nobody holds open
                # reads as hung up before the door opens it.
                keep_slave = True
        elif line in ("socket", "telnet"):
            ours, theirs = socket.socketpair()
            full_env["TWK_LINE"] = ("telnet:" if line == "telnet" else "") + "fd:%d" % theirs.fileno()
            pass_fds = (theirs.fileno(),)
            child_in = subprocess.DEVNULL
            child_out = subprocess.DEVNULL
            self._sock = ours
            self._fd = ours.fileno()
        elif line in ("tcp", "telnet-tcp"):
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            listener.settimeout(10)
            full_env["TWK_LINE"] = ("telnet:" if line == "telnet-tcp" else "") + "tcp:127.0.0.1:%d" % (
                listener.getsockname()[1])
            child_in = child_out = subprocess.DEVNULL
        else:
            raise ValueError("line must be pty, device, socket, telnet, tcp or telnet-tcp")
        for k, v in (env or {}).items():
            if v is None:
                full_env.pop(k, None)
            else:
                full_env[k] = v
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([program(program_name)] + list(args), cwd=cwd or folder.path,
                                     env=full_env, stdin=child_in, stdout=child_out,
                                     stderr=self._stderr, pass_fds=pass_fds, start_new_session=True,
                                     preexec_fn=preexec)
        if line in ("pty", "device"):
            if keep_slave:
                self.slave_fd = slave
            else:
                os.close(slave)
        elif listener is not None:
            try:
                self._sock, _ = listener.accept()
            except socket.timeout:
                self.kill()
                raise AssertionError("the door did not connect; stderr %r" % self.stderr())
            finally:
                listener.close()
            self._fd = self._sock.fileno()
        else:
            theirs.close()
        self._reader = Reader(self._fd, self._log.add, self._log.close)
        self._watch(hard_timeout)

    # -- caller side -------------------------------------------------------

    def send(self, data):
        """Types bytes (str is taken as latin-1) as the caller."""
        if isinstance(data, str):
            data = data.encode("latin-1")
        if self._sock is not None:
            self._sock.sendall(data)
        else:
            os.write(self._fd, data)

    def expect(self, pattern, timeout=10):
        """Waits until the output after the last match contains pattern (bytes,
        str or compiled bytes regex); returns the match and moves past it.
        Raises AssertionError with the output seen when it does not come."""
        try:
            return self._log.expect(pattern, timeout)
        except AssertionError as e:
            raise AssertionError("%s; door %s; stderr: %r" % (e, self._state(), self.stderr()))

    def read_all(self, quiet=0.3):
        """Everything received so far, after `quiet` seconds without new output."""
        return self._log.quiet(quiet, limit=float("inf"))

    def output(self):
        """Everything received so far, at once."""
        return self._log.data()

    def unread(self, quiet=0.3):
        """What arrived after the last match, after `quiet` seconds without new output."""
        data = self.read_all(quiet)
        with self._log.cond:
            return data[self._log.pos:]

    def hand_over(self, argv, cwd, timeout=30, from_door=None, freeze_after=None):
        """Runs a program (a receiving lrzsz, as a caller's terminal program
        does) in cwd on the caller's side of the line through `relay`; returns
        its exit code. The reader is paused meanwhile, and the bytes it had
        already taken after the last match are handed to the program first;
        what the door sends once the program has stopped reading is read as
        the caller's again. from_door, when given, changes every block the
        door sends on its way to the program (a host between the two).
        freeze_after: see `relay`; the caller then stays frozen and this
        returns None. An rz starts once the sender's request has come (see
        `await_sender`)."""
        await_sender(argv, self.expect, timeout)
        self._reader.pause()
        log = self._log
        with log.cond:
            pending = bytes(log.buf[log.pos:])
            log.pos = len(log.buf)
        if from_door is not None and pending:
            pending = from_door(pending)
        rc, _ = relay(argv, cwd, self._fd, to_program=from_door, pending=pending, leftover=log.add,
                      timeout=timeout, freeze_after=freeze_after)
        if rc is not None:
            self._reader.resume()
        return rc

    def hangup(self):
        """Drops the line: the door sees EOF/EIO/HUP on it."""
        self._reader.pause()
        if self._sock is not None:
            try:
                self._sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self._sock.close()
            self._sock = None
        elif self._fd is not None:
            os.close(self._fd)
        self._fd = None
        self._log.close()

    # -- the process -------------------------------------------------------

    def wait_exit(self, timeout=15):
        """The door's exit code; kills it and fails when it does not end in time.
        Once it has ended, what it sent is all read before this returns (the
        reader sees the line end; a kept pty side never ends, nor does a line
        a child of the door still holds, so that wait is bounded)."""
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("door did not exit within %ss; output tail %r; stderr %r"
                                 % (timeout, self.output()[-600:], self.stderr()))
        if self.slave_fd is None:
            self._log.wait_eof(5)
        return code

    def screen(self, timeout=10):
        """The SysOp's screen now."""
        return self._dump_screen(self.folder.dump_path, timeout)

    def close(self):
        self._watchdog.cancel()
        self.kill()
        if self._fd is not None or self._sock is not None:
            self.hangup()
        if self.slave_fd is not None:
            os.close(self.slave_fd)
            self.slave_fd = None
        self._reader.close()
        self._stderr.close()


class TmuxTerminal:
    """A command running in a detached 80 x 25 tmux session on a private
    server (so the tests never touch the user's tmux). More commands can run
    in windows of their own (`window`); every method that reads or types
    takes a window's name, None for the first.

    keys: tmux key names ("Enter", "M-x", "F1", "Up") or literal text with
    literal=True.
    """

    # What a program may leave a terminal in, as tmux names it, and how a
    # shell's terminal is.
    MODES = ("alternate_on", "cursor_flag", "keypad_cursor_flag", "keypad_flag", "insert_flag",
             "mouse_any_flag", "origin_flag", "wrap_flag")
    SANE = {"alternate_on": "0", "cursor_flag": "1", "keypad_cursor_flag": "0", "keypad_flag": "0",
            "insert_flag": "0", "mouse_any_flag": "0", "origin_flag": "0", "wrap_flag": "1"}

    def __init__(self, argv, env=None, cwd=None, width=80, height=25, term="xterm-256color"):
        if shutil.which("tmux") is None:
            raise FileNotFoundError("tmux is not installed")
        self.socket = "twk-e2e-%s" % uuid.uuid4().hex[:12]
        self.session = "door"
        self._status = {}
        # remain-on-exit from the server's start: the pane stays for capture
        # even when the command ends at once.
        fd, self._conf_path = tempfile.mkstemp(prefix="twk-tmux-conf-")
        os.write(fd, b"set-option -g remain-on-exit on\n")
        os.close(fd)
        subprocess.run(["tmux", "-L", self.socket, "-f", self._conf_path, "new-session", "-d",
                        "-x", str(width), "-y", str(height), "-s", self.session, "-c", cwd or os.getcwd(),
                        "-e", "TERM=" + term] + self._recorded(None, argv, env),
                       check=True, env=dict(os.environ, LC_ALL="C.UTF-8"), timeout=10)

    def _recorded(self, window, argv, env):
        """argv run by a small shell that writes its exit status down: tmux
        itself loses it now and then (its utempter helper runs with SIGCHLD at
        its default, and a child that ends in that moment is never reaped)."""
        fd, path = tempfile.mkstemp(prefix="twk-tmux-status-")
        os.close(fd)
        self._status[window] = path
        assignments = ["%s=%s" % (k, v) for k, v in (env or {}).items()]
        return ["sh", "-c", '"$@"; echo $? > "$0.tmp" && mv "$0.tmp" "$0"', path,
                "env", "LC_ALL=C.UTF-8"] + assignments + list(argv)

    def _run(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), check=check, capture_output=True,
                              timeout=10, env=dict(os.environ, LC_ALL="C.UTF-8"))

    def _target(self, window):
        return self.session if window is None else "%s:%s" % (self.session, window)

    def window(self, name, argv, cwd=None, env=None):
        """Runs argv in a new window of that name, in the background."""
        self._run("new-window", "-d", "-t", self.session, "-n", name, "-c", cwd or os.getcwd(),
                  *self._recorded(name, argv, env))

    def send_keys(self, *keys, literal=False, window=None):
        self._run("send-keys", "-t", self._target(window), *((["-l"] if literal else []) + list(keys)))

    def show(self, fmt, window=None):
        """A tmux format of the pane ("#{pane_tty}") as text."""
        return self._run("display-message", "-p", "-t", self._target(window), fmt).stdout.decode().strip()

    def capture(self, window=None, escapes=False):
        """The visible pane as a list of text lines; with escapes, with their
        SGR sequences and trailing blanks kept."""
        args = ["capture-pane", "-p", "-t", self._target(window)] + (["-e", "-N"] if escapes else [])
        return self._run(*args).stdout.decode("utf-8", "replace").split("\n")

    def wait_for(self, text, timeout=10, window=None):
        """Waits until text shows in the pane; returns the pane lines."""
        deadline = time.monotonic() + timeout
        while True:
            lines = self.capture(window)
            if any(text in line for line in lines):
                return lines
            if time.monotonic() > deadline:
                raise AssertionError("%r not shown in %s; pane:\n%s" % (text, window or "the pane", "\n".join(lines)))
            time.sleep(0.1)

    def modes(self, window=None):
        """The pane's terminal modes (MODES) now."""
        values = self.show(" ".join("#{%s}" % n for n in self.MODES), window).split()
        return dict(zip(self.MODES, values))

    def exit_status(self, window=None):
        """The command's exit status once it has ended, else None."""
        try:
            with open(self._status[window]) as f:
                text = f.read().strip()
        except OSError:
            return None
        return int(text) if text else None

    def wait_exit(self, timeout=10, window=None):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            status = self.exit_status(window)
            if status is not None:
                return status
            time.sleep(0.1)
        raise AssertionError("command in tmux did not end; pane:\n%s" % "\n".join(self.capture(window)))

    def close(self):
        self._run("kill-server", check=False)
        for path in [self._conf_path] + [p + end for p in self._status.values() for end in ("", ".tmp")]:
            try:
                os.unlink(path)
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class ConsolePty:
    """A pseudo-terminal (25 x 80 unless told) for the door's SysOp console
    (TWK_CONSOLE=ConsolePty.path): what the console draws is read away in the
    background and kept in `log`, so the door never blocks on it, and `send`
    types at the SysOp's keyboard. Alt-x is "\\x1bx", as terminals send it::

        with ConsolePty() as console, Door(folder, env=console.env()) as door:
            console.send(b"\\x1bj")     # Alt-J
    """

    def __init__(self, rows=25, cols=80):
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.path = os.ttyname(self.slave)
        self.log = ByteLog()
        self._reader = Reader(self.master, self.log.add, self.log.close)

    def env(self, **extra):
        return dict({"TWK_CONSOLE": self.path, "TERM": "xterm"}, **extra)

    def send(self, data):
        os.write(self.master, data)

    def close(self):
        """Closes our side of the terminal; what the door drew until then is kept."""
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None
            self._reader.join(5)  # ends once the door has let go of the terminal too
            self._reader.close()
            os.close(self.master)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
