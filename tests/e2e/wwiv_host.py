"""A stand-in for WWIV 5 on Linux running a door as a chain, doing what
WWIV's own source does (bbs/dropfile.cpp, bbs/exec_unix.cpp,
bbs/exec_socket.cpp, common/remote_socket_io.cpp):

- The drop files go to e/<node>/temp/ below the BBS folder, with LF line
  ends: DOOR.SYS and DOOR32.SYS as WWIV writes them. Its DOOR32.SYS says
  comm type 0 on Linux, holds the caller's socket on line 2, "WWIV
  <version>" on line 4 and sixty times the minutes left on line 9.
- WWIV speaks telnet with the caller itself: at log-on it sends IAC DONT
  ECHO, IAC WILL ECHO, IAC WILL SGA and IAC DONT LINEMODE, and answers DO
  SGA with WILL SGA. What the caller sends goes into its input queue with
  each IAC command (three bytes) dropped, IAC IAC made one 255 and every
  NUL dropped; the rest stays, the LF of a CR LF included. The chain is
  chosen by a number read up to the CR.
- The chain's command line, with its % codes put in (%N the node, %R the
  DOOR.SYS, %E the DOOR32.SYS, %H the caller's socket, %Z the listening
  socket), is run by /bin/bash -c.
- Exec mode "DOOR32 (Socket)": the input queue and what waits on the
  caller's socket are dropped, and the door inherits the caller's socket.
- "Listen Socket Port" and "Listen UNIX Socket": WWIV listens (a port, or
  wwivexec.sock in the node's temp folder) and names it in %Z; the door
  runs in a process group of its own and connects. The relay then sends the
  door the input queue as it stands (nothing is dropped in these modes)
  and the caller's further input, and the caller the door's output with
  every 255 doubled. When the caller hangs up, WWIV ends the door's group
  with SIGKILL.
"""

import os
import select
import signal
import socket
import subprocess
import threading
import time

from e2e_lines import tcp_pair

IAC, DONT, DO, WONT, WILL = 255, 254, 253, 252, 251
ECHO, SGA, LINEMODE = 1, 3, 34

DOOR32_SOCKET, LISTEN_PORT, LISTEN_UNIX = "DOOR32 (Socket)", "Listen Socket Port", "Listen UNIX Socket"


class WwivHost:
    VERSION = "5.9.0.4018"

    def __init__(self, root, node=1):
        self.root = root
        self.node = node
        self.temp = os.path.join(root, "e", str(node), "temp")
        os.makedirs(self.temp, exist_ok=True)
        self.queue = bytearray()
        self.host = None
        self.door = None
        self.result = None  # "process_exit" or "socket_error" once the chain is over
        self._pump = None

    # -- the caller --------------------------------------------------------

    def log_on(self):
        """A caller connects: WWIV's greeting goes out; returns the caller's
        end of the connection."""
        caller, self.host = tcp_pair()
        self.host.sendall(bytes([IAC, DONT, ECHO, IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DONT, LINEMODE]))
        return caller

    def _take(self, data):
        """WWIV's AddStringToInputBuffer on one read from the caller."""
        i = 0
        while i < len(data):
            b = data[i]
            if b == IAC:
                if i + 1 < len(data) and data[i + 1] == IAC:
                    self.queue.append(IAC)
                    i += 2
                    continue
                if i + 2 < len(data):
                    if data[i + 1] == DO and data[i + 2] == SGA:
                        self.host.sendall(bytes([IAC, WILL, SGA]))
                    i += 3
                    continue
                i += 1  # a lone 255 at the end of the read: dropped
                continue
            if b != 0:
                self.queue.append(b)
            i += 1

    def read_choice(self, timeout=15):
        """The chain's number, read up to the CR; what came after it stays
        in the input queue."""
        deadline = time.monotonic() + timeout
        while b"\r" not in self.queue:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.host], [], [], left)[0]:
                raise AssertionError("the caller chose no chain: %r" % bytes(self.queue))
            data = self.host.recv(4096)
            if not data:
                raise AssertionError("the caller hung up before choosing a chain")
            self._take(data)
        at = self.queue.index(b"\r")
        choice = bytes(self.queue[:at])
        del self.queue[:at + 1]
        return choice

    # -- the drop files ----------------------------------------------------

    def write_drop_files(self, minutes=59, ansi=True, name="ANN LEE", speed=38400):
        handle = self.host.fileno()
        door_sys = ["COM1", str(speed), "8", str(self.node), str(speed), "Y", "N", "N", "N", name, "Testville, ON",
                    "555-555-0100", "555-555-0101", "X", "10", "3", "01/02/27", str(60 * minutes), str(minutes),
                    "GR" if ansi else "NG", "25", "N", "1,2,3", "0", "12/31/99", "1", "Y", "0", "0", "0", "0",
                    "00/00/00", "/bbs/data/", "/bbs/gfiles/", "SysOp", name, "00:01", "Y", "N" if ansi else "Y", "N",
                    "7", "0", "01/02/27", "12:00", "00:01", "99", "0", "0", "0", "", "0", "0"]
        door32 = ["0", str(handle), str(speed), "WWIV " + self.VERSION, "1", name, name, "10", str(60 * minutes),
                  "1" if ansi else "0", str(self.node)]
        self.door_sys = os.path.join(self.temp, "door.sys")
        self.door32_sys = os.path.join(self.temp, "door32.sys")
        for path, lines in ((self.door_sys, door_sys), (self.door32_sys, door32)):
            with open(path, "wb") as f:
                f.write("".join(line + "\n" for line in lines).encode("latin-1"))

    # -- the chain ---------------------------------------------------------

    def run_chain(self, command, mode, cwd, env, stderr_path, hard_timeout=60):
        """Runs the chain's command line in `mode` and relays as WWIV does;
        returns at once (wait with `wait`)."""
        codes = {"N": str(self.node), "R": self.door_sys, "E": self.door32_sys, "H": str(self.host.fileno())}
        server = None
        if mode == DOOR32_SOCKET:
            self.queue.clear()
            self.host.setblocking(False)
            try:
                while self.host.recv(512):
                    pass
            except BlockingIOError:
                pass
            self.host.setblocking(True)
        elif mode == LISTEN_UNIX:
            path = os.path.join(self.temp, "wwivexec.sock")
            if os.path.exists(path):
                os.unlink(path)
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.bind(path)
            codes["Z"] = path
        else:
            server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            server.bind(("127.0.0.1", 0))
            codes["Z"] = str(server.getsockname()[1])
        if server is not None:
            server.listen(1)
        for code, value in codes.items():
            command = command.replace("%" + code, value)
        self._stderr = open(stderr_path, "wb")
        self.door = subprocess.Popen(["/bin/bash", "-c", command], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self._stderr,
                                     pass_fds=(self.host.fileno(),) if mode == DOOR32_SOCKET else (),
                                     start_new_session=server is not None)
        self._timer = threading.Timer(hard_timeout, self.kill)
        self._timer.daemon = True
        self._timer.start()
        if server is None:
            self._pump = threading.Thread(target=self._wait_door, daemon=True)
        else:
            self._pump = threading.Thread(target=self._relay, args=(server,), daemon=True)
        self._pump.start()

    def _wait_door(self):
        self.door.wait()
        self.result = "process_exit"

    def _relay(self, server):
        server.settimeout(20)
        try:
            door, _ = server.accept()
        except OSError:
            self.kill()
            self.result = "socket_error"
            return
        finally:
            server.close()
        try:
            while True:
                if self.queue:
                    door.sendall(bytes(self.queue))
                    self.queue.clear()
                r, _, _ = select.select([door, self.host], [], [], 0.1)
                if door in r:
                    data = door.recv(4096)
                    if not data:  # the door closed its end: wait for it to exit
                        self.door.wait()
                        self.result = "process_exit"
                        return
                    self.host.sendall(data.replace(b"\xff", b"\xff\xff"))
                if self.host in r:
                    data = self.host.recv(4096)
                    if not data:  # the caller hung up: the door is killed
                        self.kill()
                        self.result = "socket_error"
                        return
                    self._take(data)
                if self.door.poll() is not None:
                    self.result = "process_exit"
                    return
        except OSError:
            self.kill()
            self.result = "socket_error"
        finally:
            door.close()

    def kill(self):
        """SIGKILL to the door's process group (the door and what it
        started), as WWIV ends a socket door; reaps it."""
        if self.door is None or self.door.poll() is not None:
            return
        try:
            os.killpg(self.door.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            self.door.kill()
        self.door.wait()

    def wait(self, timeout=20):
        """Waits for the chain to be over; returns how it ended."""
        self._pump.join(timeout)
        if self._pump.is_alive():
            self.kill()
            raise AssertionError("the chain did not end within %ss" % timeout)
        return self.result

    def stderr(self):
        self._stderr.flush()
        with open(self._stderr.name, "rb") as f:
            return f.read()

    def close(self):
        if self.door is not None:
            self._timer.cancel()
            self.kill()
            self._stderr.close()
        if self.host is not None:
            self.host.close()
