"""A caller far away: a scripted tour of the door through a proxy that delays
each direction, counted in round trips per key.

The door connects back to the proxy's host side (TWK_LINE=telnet:tcp:...,
a socket the door sends on without delay); the proxy holds every chunk it
reads for `delay` seconds before it passes it on, in each direction, so one
round trip is twice the delay. A telnet client at the other end answers the
door's negotiation as a common client does (BINARY, SGA, and TERMINAL-TYPE
with "ANSI" when asked), sends each key of the tour once the door has shown
what the key before it brought, and times it. A key whose screen the door
sends in pieces that wait for each other (Nagle's rule on a socket that
waits for acknowledgements) costs more than one round trip; the title with
TWK_TERMINAL=auto costs the negotiation's round trips on top.
"""

import json
import os
import select
import socket
import subprocess
import threading
import time

from common import fmt_load, fmt_ratio, fmt_s, goal, goal_cell, log, median

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, TTYPE = 0, 1, 3, 24

TITLE = b"Press [Enter] To Continue."
MENU_END = b"uit To "

# The tour: each key, and the bytes that end what it brings (looked for in
# what arrives after the key is sent); then the door waits for the next.
TOUR = ([(b"\r", MENU_END), (b"h", TITLE), (b"\r", MENU_END), (b"x", MENU_END),
         (b"s", b"Output Choice -=>> "), (b"1", b"1"), (b"\r", b"Exit -=>> ")] +
        [(bytes([c]), bytes([c]).upper()) for c in b"v42b"] +
        [(b"\r", b"[Enter] = Quit. "), (b"\r", MENU_END)])


class DelayProxy:
    """Listens on two loopback ports, `caller_port` and `door_port`, and
    relays between the first connection on each, every chunk held `delay`
    seconds in each direction (order kept)."""

    def __init__(self, delay):
        self.delay = delay
        self.listeners = []
        for _ in range(2):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            s.listen(1)
            self.listeners.append(s)
        self.caller_port = self.listeners[0].getsockname()[1]
        self.door_port = self.listeners[1].getsockname()[1]
        self.threads = []
        self.closed = False

    def start(self):
        t = threading.Thread(target=self._run, daemon=True)
        t.start()

    def _run(self):
        self.listeners[1].settimeout(30)
        self.listeners[0].settimeout(30)
        door, _ = self.listeners[1].accept()
        caller, _ = self.listeners[0].accept()
        for s in (door, caller):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for a, b in ((door, caller), (caller, door)):
            t = threading.Thread(target=self._pipe, args=(a, b), daemon=True)
            t.start()
            self.threads.append(t)

    def _pipe(self, src, dst):
        pending = []  # (due, data)
        cond = threading.Condition()
        done = [False]

        def sender():
            while True:
                with cond:
                    while not pending and not done[0]:
                        cond.wait()
                    if not pending:
                        break
                    due, data = pending[0]
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                with cond:
                    pending.pop(0)
                try:
                    dst.sendall(data)
                except OSError:
                    break
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        t = threading.Thread(target=sender, daemon=True)
        t.start()
        while True:
            try:
                data = src.recv(65536)
            except OSError:
                data = b""
            with cond:
                if not data:
                    done[0] = True
                    cond.notify()
                    break
                pending.append((time.monotonic() + self.delay, data))
                cond.notify()
        t.join(10)


class Client:
    """The caller's telnet client on the proxy's caller side."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.data = bytearray()
        self.mark = 0
        self.state = "data"
        self.verb = 0
        self.sub = bytearray()
        self.us = set()

    def _answer(self, verb, opt):
        if verb == DO:
            ok = opt in (BINARY, SGA, TTYPE)
            if ok and opt in self.us:
                return
            if ok:
                self.us.add(opt)
            self.sock.sendall(bytes([IAC, WILL if ok else WONT, opt]))
        elif verb == WILL:
            self.sock.sendall(bytes([IAC, DO if opt in (BINARY, SGA, ECHO) else DONT, opt]))

    def _decode(self, chunk):
        for b in chunk:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    self.data.append(b)
            elif self.state == "iac":
                if b == IAC:
                    self.data.append(b)
                    self.state = "data"
                elif b in (DO, DONT, WILL, WONT):
                    self.verb = b
                    self.state = "opt"
                elif b == SB:
                    self.sub.clear()
                    self.state = "sb"
                else:
                    self.state = "data"
            elif self.state == "opt":
                self._answer(self.verb, b)
                self.state = "data"
            elif self.state == "sb":
                if b == IAC:
                    self.state = "sbiac"
                else:
                    self.sub.append(b)
            elif self.state == "sbiac":
                if b == SE:
                    if self.sub[:2] == bytes([TTYPE, 1]):
                        self.sock.sendall(bytes([IAC, SB, TTYPE, 0]) + b"ANSI" + bytes([IAC, SE]))
                    self.state = "data"
                else:
                    self.sub.append(b)
                    self.state = "sb"

    def expect(self, pattern, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            i = self.data.find(pattern, self.mark)
            if i >= 0:
                self.mark = i + len(pattern)
                return time.monotonic()
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("did not see %r; last: %r" % (pattern, bytes(self.data[-200:])))
            r, _, _ = select.select([self.sock], [], [], left)
            if r:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise RuntimeError("the door hung up before %r" % pattern)
                self._decode(chunk)

    def quiet(self, seconds):
        """Reads for `seconds` (what a slow screen still sends)."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            r, _, _ = select.select([self.sock], [], [], max(0.0, end - time.monotonic()))
            if r:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return
                self._decode(chunk)

    def close(self):
        self.sock.close()


def tour_once(twk, start, env, delay, terminal):
    """One call through a proxy of `delay` seconds each way. Returns (the
    title's round trips from the door's start, [round trips of each key])."""
    proxy = DelayProxy(delay)
    proxy.start()
    env = dict(env, TWK_LINE="telnet:tcp:127.0.0.1:%d" % proxy.door_port, TWK_TERMINAL=terminal)
    rtt = 2 * delay
    t0 = time.monotonic()
    door = subprocess.Popen([twk, "DORINFO1.DEF"], cwd=start, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    client = Client(proxy.caller_port)
    try:
        # The door's first bytes need half a round trip to reach the caller.
        title = (client.expect(TITLE) - t0 - delay) / rtt
        keys = []
        for key, until in TOUR:
            client.mark = len(client.data)
            sent = time.monotonic()
            client.sock.sendall(key)
            keys.append((client.expect(until) - sent) / rtt)
        client.sock.sendall(b"q")
        door.wait(30)
    finally:
        client.close()
        if door.poll() is None:
            door.kill()
            door.wait()
    return title, keys


class TourFigures:
    """The tour through a proxy that delays each way by 25 ms, in round
    trips: each key, and the title from the door's start, with
    TWK_TERMINAL=ansi-bbs and auto."""

    def bench_tour(self):
        if not self.door.available():
            log("twk not built: no tour figure")
            return
        self.door.use_list(self.lists.path(1_000), 1_000)
        delay = 0.025
        res = {"delay_seconds": delay, "keys": len(TOUR), "load": [os.getloadavg()[0]]}
        try:
            for terminal in ("ansi-bbs", "auto"):
                titles, rounds = [], []
                for _ in range(self.rounds):
                    title, keys = tour_once(self.door.twk, self.door.start, self.door.env, delay, terminal)
                    titles.append(title)
                    rounds.append(keys)
                per_key = [median(col) for col in zip(*rounds)]
                res[terminal] = {"title_rtts": median(titles), "mean_key_rtts": sum(per_key) / len(per_key),
                                 "max_key_rtts": max(per_key)}
        finally:
            self.door.clear_result()
        res["load"].append(os.getloadavg()[0])
        self.results["tour"] = res
        log("tour %s" % json.dumps(res))


def report_tour(r, L):
    if "tour" not in r:
        return
    t = r["tour"]
    L.append("### A caller far away: a tour through a delaying proxy")
    L.append("")
    L.append("The %d keys of bench/tour.py (menu, help, an unknown key, a search typed key by key, "
             "its end) through a proxy that holds each direction %.0f ms, so one round trip is %.0f ms; "
             "the door on `telnet:tcp:`, the caller a telnet client that answers its negotiation. "
             "Each key's time from its sending to the end of what it brings, in round trips (goal "
             "<= 1.1 for every key: one round trip, no piece of a screen waiting for another). The "
             "title from the door's start (less the half round trip its first bytes need). Medians "
             "of %d rounds, load average %s to %s." % (
                 t["keys"], t["delay_seconds"] * 1e3, 2e3 * t["delay_seconds"], r["rounds"],
                 *(fmt_load(x) for x in t.get("load", [None, None]))))
    L.append("")
    L.append("| TWK_TERMINAL | title | mean key | slowest key | goal |")
    L.append("|---|---|---|---|---|")
    for terminal in ("ansi-bbs", "auto"):
        if terminal in t:
            k = t[terminal]
            L.append("| %s | %.2f | %.2f | %.2f | %s |" % (terminal, k["title_rtts"], k["mean_key_rtts"],
                                                          k["max_key_rtts"], goal(k["max_key_rtts"] <= 1.1)))
    L.append("")


def summary_tour(r):
    """Rows of the table of figures (see scans.summary_search)."""
    if "tour" not in r:
        return []
    t = r["tour"]
    rtt = 2 * t["delay_seconds"]
    rows = []
    for terminal in ("ansi-bbs", "auto"):
        if terminal not in t:
            continue
        k = t[terminal]
        rows.append(("tour", "Tour of %d keys through a proxy that delays each way, TWK_TERMINAL=%s: the "
                             "slowest key %s (mean %s)" % (t["keys"], terminal, fmt_s(k["max_key_rtts"] * rtt),
                                                           fmt_s(k["mean_key_rtts"] * rtt)),
                     "one round trip: %s" % fmt_s(rtt), fmt_ratio(k["max_key_rtts"]),
                     goal_cell("<= 1.1", k["max_key_rtts"] <= 1.1)))
        rows.append(("tour", "The title from the door's start through that proxy, TWK_TERMINAL=%s: %s" % (
                         terminal, fmt_s(k["title_rtts"] * rtt)),
                     "one round trip: %s" % fmt_s(rtt), fmt_ratio(k["title_rtts"]), None))
    return rows
