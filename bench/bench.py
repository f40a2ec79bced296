#!/usr/bin/env python3
"""Tarnwick benchmarks: the door against the tools a SysOp would use instead.

    bench.py BUILD_DIR [--quick] [--rounds N] [--only NAME,...] [--doc]

BUILD_DIR is a build made with -DTWK_BENCH=ON (make bench makes build-bench).
Node lists are generated once into BUILD_DIR/bench-data by gen_nodelist.py;
figures go to BUILD_DIR/bench-results (results.json, results.md and the plot
performance-search.png). --doc also copies the plot to docs/ and writes the
figures into docs/performance.md between its bench-results markers.

Benchmarks (--only takes these names):
  search   the search of 1.5 million lines for a rare and a common text against
           LC_ALL=C grep -ciF and rg -ciF of the same text on the same file
  count    update and the start-up count against wc -l
  render   RenderText against libvterm (render_bench, Google Benchmark)
  idle     CPU time of a door at the main menu for 10 s, and its key latency
  memory   peak resident memory of a search over 10 million and 1000 lines
  formats  the search in formats 1, 2 and 3 for the common text and for one in
           nearly every line: wall and CPU time against rg -iF TEXT > file
  addresses the search by address against the rare text, and the address
           output (format 4) of a rare and a common text against format 1:
           time, and the bytes each writes a second
  rate     the rare-text scan of 10 million lines as a fraction of dd's rate
  longline a list with a 64 MB line and a 2 GB sparse list without a line end:
           time and peak memory of the search (scan_bench and the door) and
           of View of a result file holding a 64 MB line
  output   View of a 2 MB result file and the raw display of a 2 MB logo
           against cat, all to a pseudo-terminal
  plot     search time against list size for the door, grep and ripgrep

Every comparison is made in one run on one machine, rounds interleaved
(door, grep, rg, door, ...) and the median taken, with the list in the page
cache (one untimed pass first). The door is timed two ways: end to end (the
real twk on a pseudo-terminal, from the Enter after the search text to the
moment "End Of Search" arrives) and in process (scan_bench: SearchScan with
the door's result appender; door_search_bench: SearchNodelist over the
in-memory platform). The end-to-end time is the headline figure.
"""

import argparse
import datetime
import errno
import fcntl
import json
import os
import platform
import random
import pty
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GEN = os.path.join(HERE, "gen_nodelist.py")

SEARCH_LINES = 1_500_000
PLOT_SIZES = [100_000, 300_000, 1_000_000, 1_500_000, 3_000_000, 10_000_000]
MEMORY_LINES = [1_000, 10_000_000]
LONG_LINE_BYTES = 64 << 20
NO_END_BYTES = 2 << 30
# A rare text (a few hundred entries in 1.5 million lines) and a common one
# (most entries carry the V.42bis flag).
TEXTS = {"rare": "QUIET_HARBOR", "common": "V42B"}
# A text in nearly every line (98 %): every node line's speed holds 00, and
# so do some comments (which are never entries). Search texts have at least
# two characters.
NEAR_ALL = "00"
RATE_LINES = 10_000_000
FORMAT = "1"
EXT = "358"
BBS = "Bench BBS"
MORE = b"More Y/N ? "
MENU_END = ("uit To " + BBS).encode()
ENTER_PROMPT = b"Press [Enter] To Continue."
TICK = 1 / 18.2


def log(*a):
    print(*a, file=sys.stderr, flush=True)


def median(xs):
    return statistics.median(xs) if xs else None


# ---------------------------------------------------------------------------
# Node lists


class Lists:
    """Generated node lists, kept between runs; remade when the generator changes."""

    def __init__(self, build):
        self.dir = os.path.join(build, "bench-data")
        os.makedirs(self.dir, exist_ok=True)
        with open(GEN, "rb") as f:
            import hashlib
            self.stamp = hashlib.sha1(f.read()).hexdigest()[:12]

    def path(self, lines):
        p = os.path.join(self.dir, "nodelist-%d-%s.txt" % (lines, self.stamp))
        if not os.path.exists(p):
            for old in os.listdir(self.dir):  # lists of an older generator
                if old.startswith("nodelist-%d-" % lines):
                    os.unlink(os.path.join(self.dir, old))
            log("generating %d lines ..." % lines)
            subprocess.run([sys.executable, GEN, str(lines), p + ".tmp"], check=True)
            os.rename(p + ".tmp", p)
        return p


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


# ---------------------------------------------------------------------------
# Timing of whole processes


def run_timed(argv, cwd=None, env=None):
    """Wall seconds, exit status, peak RSS (KiB, of little use: it counts the
    forked Python before exec) and output of one process. Output goes to a
    file, never /dev/null: grep stops at the first match when its output is
    /dev/null."""
    t, _, rc, rss, text = run_timed_cpu(argv, cwd, env)
    return t, rc, rss, text


def run_timed_cpu(argv, cwd=None, env=None):
    """run_timed with the process's CPU time (user and system) second."""
    out = tempfile.TemporaryFile()
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, cwd=cwd, env=env, stdout=out, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    t = time.perf_counter() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    out.seek(0)
    text = out.read()
    out.close()
    return t, ru.ru_utime + ru.ru_stime, p.returncode, ru.ru_maxrss, text


def tool_version(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True).stdout.splitlines()[0].strip()
    except (OSError, IndexError):
        return None


# ---------------------------------------------------------------------------
# A program on a pseudo-terminal


class Pty:
    """Runs argv with stdin, stdout and stderr on a fresh 80 x 25 pseudo-terminal
    and reads everything it writes. The same reader drains the door and cat."""

    def __init__(self, argv, cwd=None, env=None, stderr=None):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.t_start = time.perf_counter()
        self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=slave, stdout=slave,
                                     stderr=stderr if stderr is not None else slave,
                                     start_new_session=True, close_fds=True)
        os.close(slave)
        self.buf = bytearray()
        self.eof = False
        self.mark = 0  # where the next expect starts looking

    def read_some(self, timeout):
        """Reads what is there (waiting up to timeout); False on end of output."""
        if self.eof:
            return False
        r, _, _ = select.select([self.master], [], [], timeout)
        if not r:
            return True
        try:
            data = os.read(self.master, 1 << 16)
        except OSError as e:
            if e.errno != errno.EIO:
                raise
            data = b""
        if not data:
            self.eof = True
            return False
        self.buf += data
        return True

    def expect(self, pattern, timeout=60.0, on_data=None):
        """Waits for pattern after the mark; returns the time it was seen. The
        mark moves past it. on_data(self) runs after every read."""
        deadline = time.perf_counter() + timeout
        while True:
            i = self.buf.find(pattern, self.mark)
            if i >= 0:
                self.mark = i + len(pattern)
                return time.perf_counter()
            left = deadline - time.perf_counter()
            if left <= 0 or not self.read_some(min(left, 0.5)):
                tail = bytes(self.buf[-300:])
                raise RuntimeError("did not see %r (eof=%s); last output: %r" %
                                   (pattern, self.eof, tail))
            if on_data:
                on_data(self)

    def drain(self, seconds):
        end = time.perf_counter() + seconds
        while time.perf_counter() < end and self.read_some(max(0.0, end - time.perf_counter())):
            pass

    def send(self, data):
        os.write(self.master, data)

    def skip(self):
        """Forgets what was read so far (keeps memory flat on long displays)."""
        del self.buf[:]
        self.mark = 0

    def close(self, timeout=5.0):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            end = time.perf_counter() + timeout
            while self.proc.poll() is None and time.perf_counter() < end:
                self.read_some(0.05)
            if self.proc.poll() is None:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        os.close(self.master)


def proc_cpu_seconds(pid):
    """On-CPU time of a process: schedstat (nanoseconds) when there is one,
    else utime + stime of stat (clock ticks)."""
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            return int(f.read().split()[0]) / 1e9, "schedstat"
    except (OSError, ValueError, IndexError):
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        hz = os.sysconf("SC_CLK_TCK")
        return (int(fields[11]) + int(fields[12])) / hz, "stat"


def proc_status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


# ---------------------------------------------------------------------------
# A door set-up: start folder with TWK.CFG, drop file and logo; home folder;
# node-list folder whose NODELIST.358 points at a generated list.


class Door:
    def __init__(self, build, work):
        self.twk = os.path.join(build, "twk")
        self.update = os.path.join(build, "update")
        self.start = os.path.join(work, "start")
        self.home = os.path.join(work, "home")
        self.lists = os.path.join(work, "lists")
        for d in (self.start, self.home, self.lists):
            os.makedirs(d, exist_ok=True)
        self.result = os.path.join(self.home, "RESULTS.LST")
        cfg = "\r\n".join([self.lists, self.result, self.home, "", BBS]) + "\r\n"
        with open(os.path.join(self.start, "TWK.CFG"), "w", newline="") as f:
            f.write(cfg)
        drop = ["BENCH BBS", "BENCH", "SYSOP", "COM1", "38400 BAUD,N,8,1", " 0", "BENCH",
                "CALLER", "NOWHERE", "1", "100", "600"]
        with open(os.path.join(self.start, "DORINFO1.DEF"), "w", newline="") as f:
            f.write("\r\n".join(drop) + "\r\n")
        with open(os.path.join(self.start, "CXLOGO.ANS"), "wb") as f:
            f.write(b"\x1b[0;1;37mTarnwick bench\x1b[0m\r\n")
        with open(os.path.join(self.home, "TWKHELP.TXT"), "wb") as f:
            f.write(b"Help.\r\n")
        self.env = dict(os.environ, TWK_LINE="stdio", TWK_CONSOLE="none", TERM="ansi",
                        LC_ALL="C")
        self.env.pop("TWK_SCREEN_DUMP", None)

    def available(self):
        return os.access(self.twk, os.X_OK)

    def use_list(self, path, count=None):
        link = os.path.join(self.lists, "NODELIST." + EXT)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(path, link)
        dat = os.path.join(self.home, "TWK.DAT")
        if count is None:
            if os.path.exists(dat):
                os.unlink(dat)
        else:
            with open(dat, "wb") as f:
                f.write(b" %d\r\n" % count)

    def clear_result(self):
        if os.path.exists(self.result):
            os.unlink(self.result)

    def launch(self):
        s = Pty([self.twk, "DORINFO1.DEF"], cwd=self.start, env=self.env,
                stderr=subprocess.DEVNULL)
        s.expect(ENTER_PROMPT, 30)
        s.send(b"\r")
        return s

    def to_menu(self, s, timeout=120):
        return s.expect(MENU_END, timeout)

    def search(self, s, text, fmt=FORMAT, at_end=None):
        """One search from the main menu; the seconds from the Enter after the
        text to "End Of Search", and what at_end(s) gave (before Enter)."""
        s.send(b"S")
        s.expect(b"Output Choice -=>> ")
        s.send(fmt.encode() + b"\r")
        s.expect(b"Exit -=>> ")
        s.drain(0.05)
        t0 = time.perf_counter()
        s.send(text.encode() + b"\r")
        t1 = s.expect(b"End Of Search", 600)
        extra = at_end(s) if at_end else None
        s.expect(b"Entries Found.")
        s.send(b"\r")
        self.to_menu(s)
        return t1 - t0, extra


# ---------------------------------------------------------------------------
# The benchmarks


class Bench:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.rounds = args.rounds
        self.quick = args.quick
        self.lists = Lists(self.build)
        self.out = os.path.join(self.build, "bench-results")
        os.makedirs(self.out, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix="twk-bench-")
        self.scan = os.path.join(self.build, "bench", "scan_bench")
        self.door_search = os.path.join(self.build, "bench", "door_search_bench")
        self.render = os.path.join(self.build, "bench", "render_bench")
        self.pty_reader = os.path.join(self.build, "bench", "pty_reader")
        self.door = Door(self.build, os.path.join(self.work, "door"))
        self.results = {"machine": machine(), "when": datetime.datetime.now().isoformat(
            timespec="seconds"), "rounds": self.rounds}
        self.grep_env = dict(os.environ, LC_ALL="C")

    def cleanup(self):
        shutil.rmtree(self.work, ignore_errors=True)

    # -- search ------------------------------------------------------------

    def tool_argvs(self, text, path):
        t = [("grep", ["grep", "-ciF", text, path])]
        if shutil.which("rg"):
            t.append(("rg", ["rg", "-ciF", text, path]))
        return t

    def scan_once(self, path, text, total, fmt=FORMAT):
        result = os.path.join(self.work, "scan-result.txt")
        if os.path.exists(result):
            os.unlink(result)
        t, cpu, rc, rss, out = run_timed_cpu([self.scan, "search", path, text, fmt, result, str(total)])
        if rc != 0:
            raise RuntimeError("scan_bench failed")
        inner = json.loads(out)
        inner["cpu_seconds"] = cpu
        size = os.path.getsize(result)
        os.unlink(result)
        return t, inner, rss, size

    def bench_search(self):
        path = self.lists.path(SEARCH_LINES)
        warm(path)
        res = {"lines": SEARCH_LINES, "bytes": os.path.getsize(path), "format": FORMAT}
        session = None
        self.door.use_list(path, SEARCH_LINES)
        if self.door.available():
            try:
                session = self.door.launch()
                self.door.to_menu(session)
            except RuntimeError as e:
                log("door end-to-end search not available: %s" % e)
                session = None
        for kind, text in TEXTS.items():
            times = {"door": [], "scan_bench": [], "grep": [], "rg": []}
            counts = {}
            # untimed first pass of everything
            for name, argv in self.tool_argvs(text, path):
                _, _, _, o = run_timed(argv, env=self.grep_env)
                counts[name] = int(o.split()[0]) if o.strip() else 0
            _, inner, _, size = self.scan_once(path, text, SEARCH_LINES)
            counts["door"] = inner["matches"]
            res_kind = {"text": text, "matches": counts, "result_file_bytes": size}
            if session:
                self.door.clear_result()
                self.door.search(session, text)
            for _ in range(self.rounds):
                if session:
                    self.door.clear_result()
                    times["door"].append(self.door.search(session, text)[0])
                t, _, _, _ = self.scan_once(path, text, SEARCH_LINES)
                times["scan_bench"].append(t)
                for name, argv in self.tool_argvs(text, path):
                    times[name].append(run_timed(argv, env=self.grep_env)[0])
            if os.path.exists(self.door_search):
                d = subprocess.run([self.door_search, self.door.lists, self.door.home, text, FORMAT,
                                    str(self.rounds)], capture_output=True, text=True)
                if d.returncode == 0:
                    times["door_search_bench"] = json.loads(d.stdout)["seconds"]
            med = {k: median(v) for k, v in times.items() if v}
            res_kind["seconds"] = med
            res_kind["all_seconds"] = times
            head = med.get("door") or med.get("door_search_bench") or med["scan_bench"]
            res_kind["headline"] = "door" if med.get("door") else (
                "door_search_bench" if med.get("door_search_bench") else "scan_bench")
            res_kind["ratio_grep"] = head / med["grep"]
            if med.get("rg"):
                res_kind["ratio_rg"] = head / med["rg"]
            res_kind["ratio_grep_scan_bench"] = med["scan_bench"] / med["grep"]
            res[kind] = res_kind
            log("search %-6s %s" % (kind, json.dumps(med)))
        if session:
            session.close()
        self.door.clear_result()
        self.results["search"] = res

    # -- addresses ---------------------------------------------------------

    def first_net(self, path, zone):
        """The first Host line of a zone in a generated list: (net, first node)."""
        in_zone = False
        net = None
        with open(path, "rb") as f:
            for line in f:
                if line.startswith(b"Zone,"):
                    in_zone = int(line.split(b",")[1]) == zone
                elif in_zone and line.startswith(b"Host,"):
                    net = int(line.split(b",")[1])
                elif net is not None and line.startswith(b","):
                    return net, int(line.split(b",")[1])
        raise RuntimeError("no net in zone %d" % zone)

    def address_once(self, path, query, fmt):
        result = os.path.join(self.work, "address-result.txt")
        if os.path.exists(result):
            os.unlink(result)
        t, cpu, rc, rss, out = run_timed_cpu([self.scan, "address", path, query, fmt, result,
                                              str(SEARCH_LINES)])
        if rc != 0:
            raise RuntimeError("scan_bench address failed")
        inner = json.loads(out)
        inner["cpu_seconds"] = cpu
        os.unlink(result)
        return t, inner

    def bench_addresses(self):
        """The search by address and the address output (format 4), against
        the rare-text search and format 1, all in scan_bench."""
        path = self.lists.path(SEARCH_LINES)
        warm(path)
        net, node = self.first_net(path, 3)
        queries = {"node": "3:%d/%d" % (net, node), "net": "3:%d/*" % net}
        res = {"lines": SEARCH_LINES, "queries": queries, "rare": TEXTS["rare"], "common": TEXTS["common"]}
        times = {k: [] for k in ("rare_1", "rare_4", "common_1", "common_4", "node_1", "node_4", "net_1")}
        peak = {}
        matches = {}
        written = {}  # bytes of the result file, for the texts' runs

        def text_run(kind, fmt):
            def run():
                t, inner, _, size = self.scan_once(path, TEXTS[kind], SEARCH_LINES, fmt)
                written["%s_%s" % (kind, fmt)] = size
                return t, inner
            return run

        runs = {
            "rare_1": text_run("rare", "1"),
            "rare_4": text_run("rare", "4"),
            "common_1": text_run("common", "1"),
            "common_4": text_run("common", "4"),
            "node_1": lambda: self.address_once(path, queries["node"], "1"),
            "node_4": lambda: self.address_once(path, queries["node"], "4"),
            "net_1": lambda: self.address_once(path, queries["net"], "1"),
        }
        for k, fn in runs.items():  # untimed first pass
            _, inner = fn()
            matches[k] = inner["matches"]
            peak[k] = inner["vmhwm_kib"]
        for _ in range(self.rounds):
            for k, fn in runs.items():
                t, inner = fn()
                times[k].append(t)
                peak[k] = max(peak[k], inner["vmhwm_kib"])
        med = {k: median(v) for k, v in times.items()}
        # Format 4 writes more bytes an entry than format 1 (two lines, the
        # internet groups), so the texts compare the bytes each writes a
        # second: format 4's over format 1's, both measured in this run.
        per_byte = {k: (written[k + "_4"] / med[k + "_4"]) / (written[k + "_1"] / med[k + "_1"])
                    for k in ("rare", "common")}
        res.update({"seconds": med, "all_seconds": times, "matches": matches, "vmhwm_kib": peak,
                    "bytes": written, "rate_4_1": per_byte,
                    "ratio_node_rare": med["node_1"] / med["rare_1"],
                    "ratio_net_rare": med["net_1"] / med["rare_1"],
                    "ratio_4_1": {k: med[k + "_4"] / med[k + "_1"] for k in ("rare", "common", "node")}})
        log("addresses %s" % json.dumps(med))
        self.results["addresses"] = res

    # -- formats -----------------------------------------------------------

    def door_search_cpu(self, session, text, fmt):
        """One end-to-end search: wall seconds and the door's CPU seconds."""
        self.door.clear_result()
        c0 = proc_cpu_seconds(session.proc.pid)[0]
        t = self.door.search(session, text, fmt)[0]
        return t, proc_cpu_seconds(session.proc.pid)[0] - c0

    def bench_formats(self):
        path = self.lists.path(SEARCH_LINES)
        warm(path)
        res = {"lines": SEARCH_LINES, "texts": {"common": TEXTS["common"], "near_all": NEAR_ALL}}
        have_rg = shutil.which("rg") is not None
        session = None
        self.door.use_list(path, SEARCH_LINES)
        if self.door.available():
            session = self.door.launch()
            self.door.to_menu(session)
        rg_out = os.path.join(self.work, "rg-out.txt")
        try:
            for kind, text in res["texts"].items():
                _, _, _, o = run_timed(["grep", "-ciF", text, path], env=self.grep_env)
                res_kind = {"text": text, "lines_with_text": int(o.split()[0])}
                rg = {"rg_file": [], "rg_file_cpu": [], "rg_count": []}
                per = {}
                for fmt in "123":
                    per[fmt] = {"door": [], "door_cpu": [], "scan_bench": [], "scan_bench_cpu": []}
                    if session:
                        self.door_search_cpu(session, text, fmt)  # untimed first pass
                    per[fmt]["matches"] = self.scan_once(path, text, SEARCH_LINES, fmt)[1]["matches"]
                for _ in range(self.rounds):
                    for fmt in "123":
                        if session:
                            t, c = self.door_search_cpu(session, text, fmt)
                            per[fmt]["door"].append(t)
                            per[fmt]["door_cpu"].append(c)
                        t, inner, _, _ = self.scan_once(path, text, SEARCH_LINES, fmt)
                        per[fmt]["scan_bench"].append(t)
                        per[fmt]["scan_bench_cpu"].append(inner["cpu_seconds"])
                    if have_rg:
                        # ripgrep writing the matching lines to a file, as the door does.
                        with open(rg_out, "wb") as f:
                            t0 = time.perf_counter()
                            p = subprocess.Popen(["rg", "-iF", text, path], stdout=f,
                                                 stderr=subprocess.DEVNULL)
                            _, _, ru = os.wait4(p.pid, 0)
                            rg["rg_file"].append(time.perf_counter() - t0)
                            rg["rg_file_cpu"].append(ru.ru_utime + ru.ru_stime)
                        os.unlink(rg_out)
                        rg["rg_count"].append(run_timed(["rg", "-ciF", text, path])[0])
                res_kind["rg"] = {k: median(v) for k, v in rg.items() if v}
                res_kind["all_rg"] = rg
                for fmt in "123":
                    v = per[fmt]
                    m = {k: median(x) for k, x in v.items() if isinstance(x, list) and x}
                    m["matches"] = v["matches"]
                    head = "door" if m.get("door") else "scan_bench"
                    m["headline"] = head
                    m["cpu_over_wall"] = m[head + "_cpu"] / m[head]
                    if res_kind["rg"].get("rg_file"):
                        m["ratio_rg_file"] = m[head] / res_kind["rg"]["rg_file"]
                    m["all"] = {k: x for k, x in v.items() if isinstance(x, list)}
                    res_kind[fmt] = m
                res[kind] = res_kind
                log("formats %s %s" % (kind, json.dumps({f: {k: x for k, x in res_kind[f].items()
                                                              if k != "all"} for f in "123"})))
        finally:
            if session:
                session.close()
            self.door.clear_result()
        self.results["formats"] = res

    # -- rate --------------------------------------------------------------

    def bench_rate(self):
        """The rare-text scan of the longest list against dd reading it."""
        path = self.lists.path(RATE_LINES)
        warm(path)
        size = os.path.getsize(path)
        times = {"dd": [], "scan_bench": [], "scan_bench_cpu": [], "count": [], "rg_count": []}
        have_rg = shutil.which("rg") is not None
        for _ in range(self.rounds):
            times["dd"].append(run_timed(["dd", "if=" + path, "of=/dev/null", "bs=1M"])[0])
            t, inner, _, _ = self.scan_once(path, TEXTS["rare"], RATE_LINES)
            times["scan_bench"].append(t)
            times["scan_bench_cpu"].append(inner["cpu_seconds"])
            times["count"].append(run_timed([self.scan, "count", path])[0])
            if have_rg:
                times["rg_count"].append(run_timed(["rg", "-ciF", TEXTS["rare"], path])[0])
        med = {k: median(v) for k, v in times.items() if v}
        res = {"lines": RATE_LINES, "bytes": size, "text": TEXTS["rare"], "seconds": med,
               "all_seconds": times}
        # A rate as a fraction of dd's: the time dd takes over the time taken.
        res["fraction_dd"] = {k: med["dd"] / med[k] for k in ("scan_bench", "count", "rg_count")
                              if med.get(k)}
        self.results["rate"] = res
        log("rate %s" % json.dumps(res["fraction_dd"]))

    # -- count -------------------------------------------------------------

    def update_once(self, cfg_dir):
        """update on a pseudo-terminal: seconds from start to its closing line
        (the 2-second pause after it is a deliberate wait, not work)."""
        s = Pty([self.door.update], cwd=cfg_dir, env=self.door.env)
        try:
            t = s.expect(b"Maintenance Complete", 300) - s.t_start
            s.send(b" ")  # a key ends the closing pause
            while s.read_some(0.5):
                pass
            s.proc.wait(10)
        finally:
            s.close()
        return t

    def startup_once(self, list_path, count):
        """The door's start: seconds from the Enter after the title to the main
        menu, with TWK.DAT missing (count=None: the start-up count runs) or
        present; and, when counting, from the counter banner to the menu."""
        self.door.use_list(list_path, count)
        s = Pty([self.door.twk, "DORINFO1.DEF"], cwd=self.door.start, env=self.door.env,
                stderr=subprocess.DEVNULL)
        try:
            s.expect(ENTER_PROMPT, 30)
            s.drain(0.05)
            t0 = time.perf_counter()
            s.send(b"\r")
            tb = s.expect(b"Please Wait Updating Counter", 300) if count is None else None
            t1 = self.door.to_menu(s, 300)
        finally:
            s.close()
        return t1 - t0, (t1 - tb) if tb else None

    def bench_count(self):
        path = self.lists.path(SEARCH_LINES)
        warm(path)
        res = {"lines": SEARCH_LINES}
        times = {"wc": [], "scan_bench": []}
        have_update = os.access(self.door.update, os.X_OK)
        if have_update:
            times["update"] = []
        if self.door.available():
            times["startup_count"] = []
            times["startup_plain"] = []
            times["banner_to_menu"] = []
        self.door.use_list(path, SEARCH_LINES)
        _, _, _, o = run_timed(["wc", "-l", path])
        res["wc_lines"] = int(o.split()[0])
        # A count takes some 30 ms, and this machine's noise comes in spells
        # that slow every program by a third: three times the rounds.
        for _ in range(3 * self.rounds):
            times["wc"].append(run_timed(["wc", "-l", path])[0])
            t, rc, _, o = run_timed([self.scan, "count", path])
            times["scan_bench"].append(t)
            res["door_lines"] = json.loads(o)["lines"]
            if have_update:
                try:
                    self.door.use_list(path, SEARCH_LINES)
                    times["update"].append(self.update_once(self.door.start))
                except RuntimeError as e:
                    log("update: %s" % e)
                    times.pop("update")
                    have_update = False
            if "startup_count" in times:
                try:
                    t, banner = self.startup_once(path, None)
                    times["startup_count"].append(t)
                    times["banner_to_menu"].append(banner)
                    times["startup_plain"].append(self.startup_once(path, SEARCH_LINES)[0])
                except RuntimeError as e:
                    log("start-up count: %s" % e)
                    for k in ("startup_count", "startup_plain", "banner_to_menu"):
                        times.pop(k, None)
        if times.get("startup_count"):
            # The count's own share of the start: with TWK.DAT missing minus present.
            times["startup_count_share"] = [a - b for a, b in
                                            zip(times["startup_count"], times["startup_plain"])]
        with open(os.path.join(self.door.home, "TWK.DAT"), "rb") as f:
            res["twk_dat"] = f.read().decode("ascii", "replace")
        med = {k: median(v) for k, v in times.items() if v}
        res["seconds"] = med
        res["all_seconds"] = times
        for k in ("update", "startup_count_share", "scan_bench"):
            if med.get(k):
                res["ratio_wc_" + k] = med[k] / med["wc"]
        self.results["count"] = res
        log("count %s" % json.dumps(med))

    # -- render ------------------------------------------------------------

    def bench_render(self):
        if not os.access(self.render, os.X_OK):
            log("render_bench not built")
            return
        argv = [self.render, "--benchmark_format=json"]
        if self.quick:
            argv.append("--benchmark_min_time=0.2")
        p = subprocess.run(argv, capture_output=True, text=True)
        if p.returncode != 0:
            log("render_bench failed: %s" % p.stderr[-500:])
            return
        data = json.loads(p.stdout)
        rates = {}
        for b in data["benchmarks"]:
            if b.get("run_type", "iteration") != "iteration":
                continue
            rates[b["name"]] = b.get("bytes_per_second")
        res = {"bytes_per_second": rates}
        # Pairs: the kit's benchmark and libvterm's with the same argument
        # (the write size), e.g. BM_KitRenderText/4096 and
        # BM_LibvtermInputWrite/4096.
        def arg(name):
            return name.split("/", 1)[1] if "/" in name else None
        twk = {n: r for n, r in rates.items() if "vterm" not in n.lower() and r and arg(n)}
        vt = {arg(n): (n, r) for n, r in rates.items() if "vterm" in n.lower() and r and arg(n)}
        pairs = {}
        for n, r in twk.items():
            if arg(n) in vt:
                m, q = vt[arg(n)]
                pairs[n] = {"vterm": m, "ratio": r / q}
        res["ratios"] = pairs
        self.results["render"] = res
        log("render %s" % json.dumps(res))

    # -- idle --------------------------------------------------------------

    def bench_idle(self):
        if not self.door.available():
            log("twk not built: no idle figure")
            return
        path = self.lists.path(1_000)
        self.door.use_list(path, 1_000)
        s = self.door.launch()
        res = {}
        try:
            self.door.to_menu(s)
            s.drain(0.5)
            c0, src = proc_cpu_seconds(s.proc.pid)
            t0 = time.perf_counter()
            s.drain(10.0)
            c1, _ = proc_cpu_seconds(s.proc.pid)
            wall = time.perf_counter() - t0
            res = {"wall_seconds": wall, "cpu_seconds": c1 - c0, "source": src,
                   "percent_of_core": 100 * (c1 - c0) / wall,
                   "output_bytes_while_idle": len(s.buf) - s.mark}
            # Key latency: a key the menu does not know makes it draw itself
            # again; time from the key to the first byte of the answer, sent
            # at scattered points of the door's tick.
            lat = []
            for i in range(20):
                s.drain(0.1 + (i * 0.0137) % TICK)
                s.skip()
                t = time.perf_counter()
                s.send(b"Z")
                while not s.buf and s.read_some(1.0):
                    pass
                lat.append(time.perf_counter() - t)
                self.door.to_menu(s)
            res["key_latency_seconds"] = {"median": median(lat), "max": max(lat), "all": lat}
            res["tick_seconds"] = TICK
        finally:
            s.close()
        self.results["idle"] = res
        log("idle %s" % json.dumps({k: v for k, v in res.items() if k != "key_latency_seconds"}))

    # -- memory ------------------------------------------------------------

    def bench_memory(self):
        res = {}
        for lines in MEMORY_LINES:
            path = self.lists.path(lines)
            warm(path)
            r = {"list_bytes": os.path.getsize(path)}
            for kind, text in TEXTS.items():
                _, inner, _, _ = self.scan_once(path, text, lines)
                r["scan_bench_vmhwm_%s_kib" % kind] = inner["vmhwm_kib"]
            if self.door.available():
                self.door.use_list(path, lines)
                s = self.door.launch()
                try:
                    self.door.to_menu(s)
                    r["door_vmhwm_menu_kib"] = proc_status_kib(s.proc.pid, "VmHWM")
                    for kind, text in TEXTS.items():
                        self.door.clear_result()
                        _, hwm = self.door.search(
                            s, text, at_end=lambda s: proc_status_kib(s.proc.pid, "VmHWM"))
                        r["door_vmhwm_%s_kib" % kind] = hwm
                finally:
                    s.close()
                    self.door.clear_result()
            res[str(lines)] = r
            log("memory %d: %s" % (lines, json.dumps(r)))
        self.results["memory"] = res

    # -- absurd lines --------------------------------------------------------

    def longline_lists(self):
        """A list with one 64 MB line among ordinary ones (the search text near
        its start, so the line is found and written cut), and a 2 GB sparse
        file of zero bytes: no line end at all."""
        lines = os.path.join(self.lists.dir, "longline-64M.txt")
        if not os.path.exists(lines):
            ordinary = b"".join(b",%d,Board_%d,Town_ON,Op,1-555,9600,CM\r\n" % (i, i) for i in range(1000))
            with open(lines + ".tmp", "wb") as f:
                f.write(ordinary)
                f.write(b",1000,Quiet_Harbor_Long,")
                chunk = b"x" * (1 << 20)
                for _ in range(LONG_LINE_BYTES >> 20):
                    f.write(chunk)
                f.write(b"\r\n" + ordinary)
            os.rename(lines + ".tmp", lines)
        sparse = os.path.join(self.lists.dir, "noend-2G.txt")
        if not os.path.exists(sparse) or os.path.getsize(sparse) != NO_END_BYTES:
            with open(sparse, "wb") as f:
                f.truncate(NO_END_BYTES)
        return {"line_64MB": (lines, 2001), "no_line_end_2GB": (sparse, 1)}

    def bench_longline(self):
        res = {}
        rounds = max(1, min(self.rounds, 3))
        for name, (path, count) in self.longline_lists().items():
            warm(path)
            r = {"bytes": os.path.getsize(path)}
            t_scan, hwm_scan = [], []
            for _ in range(rounds):
                t, inner, _, size = self.scan_once(path, TEXTS["rare"], count)
                t_scan.append(inner["seconds"])
                hwm_scan.append(inner["vmhwm_kib"])
                r["matches"] = inner["matches"]
                r["result_bytes"] = size
            r["scan_bench_seconds"] = median(t_scan)
            r["scan_bench_vmhwm_kib"] = max(hwm_scan)
            if self.door.available():
                self.door.use_list(path, count)
                s = self.door.launch()
                try:
                    self.door.to_menu(s)
                    times = []
                    for _ in range(rounds):
                        self.door.clear_result()
                        t, _ = self.door.search(s, TEXTS["rare"])
                        times.append(t)
                    r["door_seconds"] = median(times)
                    r["door_vmhwm_kib"] = proc_status_kib(s.proc.pid, "VmHWM")
                finally:
                    s.close()
                    self.door.clear_result()
            res[name] = r
            log("longline %s: %s" % (name, json.dumps(r)))
        if self.door.available():
            # View of a result file that holds one 64 MB line (the search
            # writes no such line: it is put in place during the call).
            self.door.use_list(self.lists.path(1_000), 1_000)
            s = self.door.launch()
            try:
                self.door.to_menu(s)
                with open(self.door.result, "wb") as f:
                    f.write(b"before\r\n")
                    chunk = b"y" * (1 << 20)
                    for _ in range(LONG_LINE_BYTES >> 20):
                        f.write(chunk)
                    f.write(b"\r\nafter\r\n")
                before = proc_status_kib(s.proc.pid, "VmHWM")
                t, prompts, got = self.view_once(s)
                res["view_line_64MB"] = {"seconds": t, "prompts": prompts, "bytes": got,
                                         "door_vmhwm_menu_kib": before,
                                         "door_vmhwm_kib": proc_status_kib(s.proc.pid, "VmHWM")}
            finally:
                s.close()
                self.door.clear_result()
            log("longline view: %s" % json.dumps(res["view_line_64MB"]))
        self.results["longline"] = res

    # -- output ------------------------------------------------------------

    def make_result_file(self, target, size=2 * 1024 * 1024):
        """A result file of whole format-1 entries, about size bytes."""
        path = self.lists.path(SEARCH_LINES)
        tmp = os.path.join(self.work, "view-source.txt")
        if os.path.exists(tmp):
            os.unlink(tmp)
        subprocess.run([self.scan, "search", path, "555", "1", tmp, str(SEARCH_LINES)],
                       check=True, stdout=subprocess.DEVNULL)
        with open(tmp, "rb") as f:
            data = f.read(size)
        data = data[:data.rfind(b"\r\n") + 2]
        with open(target, "wb") as f:
            f.write(data)
        os.unlink(tmp)
        return len(data)

    def view_once(self, s, save=None):
        """One View from the main menu, read by pty_reader on the door's
        pseudo-terminal: seconds, More prompts answered, bytes read. With
        save, the bytes the door sent are written to that file."""
        s.skip()
        r = subprocess.run([self.pty_reader, "door", str(s.master), "V", ENTER_PROMPT.decode()] +
                           ([save] if save else []),
                           pass_fds=[s.master], capture_output=True, text=True, check=True)
        got = json.loads(r.stdout)
        s.send(b"\r")
        self.door.to_menu(s)
        return got["seconds"], got["prompts"], got["bytes"]

    def floor_once(self, path):
        """pty_reader pages: the file's bytes written as the door's line
        writes them, each More prompt waited for, nothing else done."""
        r = subprocess.run([self.pty_reader, "pages", path], capture_output=True, text=True, check=True)
        return json.loads(r.stdout)["seconds"]

    def cat_once(self, path):
        r = subprocess.run([self.pty_reader, "run", "cat", path], env=self.grep_env,
                           capture_output=True, text=True, check=True)
        got = json.loads(r.stdout)
        return got["seconds"], got["bytes"]

    def make_logo(self, target, size=2 * 1024 * 1024):
        """A deterministic ANSI art file of about size bytes: rows of 79
        cells of block characters in changing colours, each row reset and
        ended with CR LF."""
        rng = random.Random(358)
        blocks = bytes([0xDB, 0xB0, 0xB1, 0xB2, 0xDC, 0xDF, 0x20])
        out = bytearray()
        while len(out) < size - 200:
            col = 0
            while col < 79:
                out += b"\x1b[%d;%dm" % (rng.choice((0, 1)), 30 + rng.randrange(8))
                k = min(rng.randrange(1, 12), 79 - col)
                out += bytes(rng.choice(blocks) for _ in range(k))
                col += k
            out += b"\x1b[0m\r\n"
        with open(target, "wb") as f:
            f.write(out)
        return len(out)

    def logo_once(self):
        """The door's start up to its title: seconds and CPU seconds, read
        by pty_reader on a fresh pseudo-terminal."""
        r = subprocess.run([self.pty_reader, "until", ENTER_PROMPT.decode(), self.door.twk,
                            "DORINFO1.DEF"], cwd=self.door.start, env=self.door.env,
                           capture_output=True, text=True, check=True)
        got = json.loads(r.stdout)
        return got["seconds"], got["cpu_seconds"], got["bytes"]

    def bench_logo(self):
        """The raw display of a 2 MiB logo at the door's start against cat of
        the same file; the door's start with its one-line logo is taken off."""
        logo = os.path.join(self.door.start, "CXLOGO.ANS")
        with open(logo, "rb") as f:
            small = f.read()
        big = os.path.join(self.work, "logo-copy.ans")
        size = self.make_logo(big)
        load = [os.getloadavg()[0]]
        times = {"door": [], "door_cpu": [], "start": [], "start_cpu": [], "cat": [], "floor": []}
        try:
            for _ in range(3 * self.rounds):
                shutil.copyfile(big, logo)
                t, c, n = self.logo_once()
                times["door"].append(t)
                times["door_cpu"].append(c)
                with open(logo, "wb") as f:
                    f.write(small)
                t, c, _ = self.logo_once()
                times["start"].append(t)
                times["start_cpu"].append(c)
                times["cat"].append(self.cat_once(big)[0])
                times["floor"].append(self.floor_once(big))
        finally:
            with open(logo, "wb") as f:
                f.write(small)
        load.append(os.getloadavg()[0])
        med = {k: median(v) for k, v in times.items()}
        share = med["door"] - med["start"]
        return {"file_bytes": size, "door_bytes": n, "seconds": med, "all_seconds": times,
                "display_seconds": share, "ratio_cat": share / med["cat"],
                "ratio_cat_whole": med["door"] / med["cat"], "ratio_floor": share / med["floor"],
                "floor_ratio_cat": med["floor"] / med["cat"], "load": load}

    def view_with_console(self, src):
        """View as bench_output times it, with the SysOp's console on a
        pseudo-terminal of its own (TERM=xterm, drained by a thread): the
        median seconds and door CPU seconds of the rounds."""
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

        def drain():
            while True:
                try:
                    if not os.read(master, 1 << 16):
                        return
                except OSError:
                    return
        threading.Thread(target=drain, daemon=True).start()
        env = self.door.env
        self.door.env = dict(env, TWK_CONSOLE=os.ttyname(slave), TERM="xterm")
        times, cpu = [], []
        try:
            s = self.door.launch()
        finally:
            self.door.env = env
        try:
            self.door.to_menu(s)
            shutil.copyfile(src, self.door.result)
            self.view_once(s)
            for _ in range(self.rounds):
                c0 = proc_cpu_seconds(s.proc.pid)[0]
                times.append(self.view_once(s)[0])
                cpu.append(proc_cpu_seconds(s.proc.pid)[0] - c0)
        finally:
            s.close()
            self.door.clear_result()
            os.close(slave)
            os.close(master)
        return {"seconds": median(times), "cpu_seconds": median(cpu), "all_seconds": times}

    def bench_output(self):
        if not self.door.available():
            log("twk not built: no output figure")
            return
        self.results["logo"] = self.bench_logo()
        log("logo %s" % json.dumps({k: v for k, v in self.results["logo"].items()
                                    if k != "all_seconds"}))
        src = os.path.join(self.work, "view-copy.txt")
        size = self.make_result_file(src)
        self.door.use_list(self.lists.path(1_000), 1_000)
        s = self.door.launch()
        times = {"door": [], "cat": [], "floor": []}
        res = {"file_bytes": size, "load": [os.getloadavg()[0]]}
        sent = os.path.join(self.work, "view-sent.bin")
        cpu = []
        try:
            self.door.to_menu(s)
            # Put in place during the call: the door removes one left before it.
            shutil.copyfile(src, self.door.result)
            self.view_once(s, sent)  # untimed first pass; its bytes replayed by the floor
            # cat to a pseudo-terminal varies by a factor of two or more from
            # one run to the next: three times the rounds for a steadier median.
            for _ in range(3 * self.rounds):
                c0 = proc_cpu_seconds(s.proc.pid)[0]
                t, prompts, got = self.view_once(s)
                cpu.append(proc_cpu_seconds(s.proc.pid)[0] - c0)
                times["door"].append(t)
                res["door_prompts"] = prompts
                res["door_bytes"] = got
                t, n = self.cat_once(src)
                times["cat"].append(t)
                res["cat_bytes"] = n
                times["floor"].append(self.floor_once(sent))
        finally:
            s.close()
            self.door.clear_result()
        res["load"].append(os.getloadavg()[0])
        med = {k: median(v) for k, v in times.items()}
        res["seconds"] = med
        res["all_seconds"] = times
        res["ratio_cat"] = med["door"] / med["cat"]
        res["ratio_floor"] = med["door"] / med["floor"]
        res["floor_ratio_cat"] = med["floor"] / med["cat"]
        res["door_cpu_seconds"] = median(cpu)
        # Every More prompt waits for its answer: one round trip through the
        # pseudo-terminal each, which cat never makes.
        rtt = json.loads(subprocess.run([self.pty_reader, "rtt", "2000"], capture_output=True,
                                        text=True, check=True).stdout)
        res["rtt_seconds"] = rtt["mean"]
        res["console"] = self.view_with_console(src)
        self.results["output"] = res
        log("output %s" % json.dumps({k: v for k, v in res.items() if k != "all_seconds"}))

    # -- plot --------------------------------------------------------------

    def bench_plot(self):
        sizes = PLOT_SIZES if not self.quick else [s for s in PLOT_SIZES if s <= 3_000_000]
        res = {"sizes": sizes, "text": TEXTS, "seconds": {}}
        session = None
        if self.door.available():
            self.door.use_list(self.lists.path(sizes[0]), sizes[0])
            session = self.door.launch()
            self.door.to_menu(session)
        rounds = max(1, min(self.rounds, 3))
        for kind, text in TEXTS.items():
            series = {"door": [], "scan_bench": [], "grep": [], "rg": []}
            for n in sizes:
                path = self.lists.path(n)
                warm(path)
                times = {k: [] for k in series}
                if session:
                    self.door.use_list(path, n)
                    self.door.clear_result()
                    self.door.search(session, text)
                for _ in range(rounds):
                    if session:
                        self.door.clear_result()
                        times["door"].append(self.door.search(session, text)[0])
                    times["scan_bench"].append(self.scan_once(path, text, n)[0])
                    for name, argv in self.tool_argvs(text, path):
                        times[name].append(run_timed(argv, env=self.grep_env)[0])
                for k in series:
                    series[k].append(median(times[k]))
                log("plot %s %d %s" % (kind, n, json.dumps({k: v[-1] for k, v in series.items()})))
            res["seconds"][kind] = series
        if session:
            session.close()
            self.door.clear_result()
        self.results["plot"] = res
        draw_plot(res, os.path.join(self.out, "performance-search.png"))


def machine():
    cpu = None
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = None
    try:
        with open("/proc/meminfo") as f:
            mem = int(f.readline().split()[1]) // 1024
    except OSError:
        pass
    try:
        load = os.getloadavg()[0]
    except OSError:
        load = None
    return {"cpu": cpu, "cores": os.cpu_count(), "memory_mib": mem, "load_at_start": load,
            "kernel": platform.release(), "system": platform.platform(),
            "grep": tool_version(["grep", "--version"]), "rg": tool_version(["rg", "--version"]),
            "wc": tool_version(["wc", "--version"]),
            "compiler": tool_version(["c++", "--version"])}


def draw_plot(res, png):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        log("matplotlib missing: no plot")
        return
    kinds = list(res["seconds"])
    fig, axes = plt.subplots(1, len(kinds), figsize=(6 * len(kinds), 4.5), squeeze=False)
    labels = {"door": "twk (end to end, pty)", "scan_bench": "twk scan (in process)",
              "grep": "LC_ALL=C grep -ciF", "rg": "rg -ciF"}
    styles = {"door": "o-", "scan_bench": "o--", "grep": "s-", "rg": "^-"}
    millions = [n / 1e6 for n in res["sizes"]]
    for ax, kind in zip(axes[0], kinds):
        for k, ys in res["seconds"][kind].items():
            if all(y is not None for y in ys) and ys:
                ax.plot(millions, ys, styles[k], label=labels[k])
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xticks(millions)
        ax.set_xticklabels(["%g" % x for x in millions])
        ax.minorticks_off()
        ax.set_xlabel("node-list lines (millions)")
        ax.set_ylabel("seconds")
        ax.set_title("%s text %s" % (kind, res["text"][kind]))
        ax.grid(True, which="both", alpha=0.3)
        ax.legend()
    fig.tight_layout()
    fig.savefig(png, dpi=100)
    plt.close(fig)


# ---------------------------------------------------------------------------
# Report


def fmt_s(x):
    return "-" if x is None else ("%.1f ms" % (x * 1000))


def fmt_load(x):
    return "-" if x is None else "%.1f" % x


def goal(ok):
    return "met" if ok else "MISSED"


def report(r):
    L = []
    m = r["machine"]
    L.append("Run of %s on %s (%s cores, %s MiB), Linux %s; %s; %s; %s." %
             (r["when"], m["cpu"], m["cores"], m["memory_mib"], m["kernel"], m["grep"], m["rg"],
              m["compiler"]))
    L.append("Medians of %d interleaved rounds, lists in the page cache; load average %s at the "
             "start, %s at the end (other work on the machine shows in every figure)." % (
                 r["rounds"], fmt_load(m.get("load_at_start")), fmt_load(r.get("load_at_end"))))
    L.append("")
    if "search" in r:
        s = r["search"]
        L.append("### Search (%d lines, %.0f MB, format %s)" % (s["lines"], s["bytes"] / 1e6,
                                                            s["format"]))
        L.append("")
        L.append("| text | entries | twk end to end | door_search_bench | scan_bench | grep -ciF "
                 "| rg -ciF | twk / grep | twk / rg | goal |")
        L.append("|---|---|---|---|---|---|---|---|---|---|")
        for kind in TEXTS:
            if kind not in s:
                continue
            k = s[kind]
            sec = k["seconds"]
            L.append("| %s `%s` | %d | %s | %s | %s | %s | %s | %.2f | %s | %s |" % (
                kind, k["text"], k["matches"]["door"], fmt_s(sec.get("door")),
                fmt_s(sec.get("door_search_bench")), fmt_s(sec.get("scan_bench")),
                fmt_s(sec.get("grep")), fmt_s(sec.get("rg")), k["ratio_grep"],
                "%.2f" % k["ratio_rg"] if "ratio_rg" in k else "-",
                # The rare text against ripgrep's count, the common one against grep's.
                ("<= 1.0 x rg: %s" % goal(k["ratio_rg"] <= 1.0)) if kind == "rare" and "ratio_rg" in k
                else "<= 1.0 x grep: %s" % goal(k["ratio_grep"] <= 1.0)))
        L.append("")
        L.append("Ratios use the first of: twk end to end, door_search_bench, scan_bench. "
                 "Entries found: door %s; grep counts matching lines, comments included." %
                 ", ".join("%s %s" % (kind, s[kind]["matches"]) for kind in TEXTS if kind in s))
        L.append("")
    if "count" in r:
        c = r["count"]
        sec = c["seconds"]
        L.append("### Counting (%d lines)" % c["lines"])
        L.append("")
        L.append("Medians of %d rounds." % len(c["all_seconds"]["wc"]))
        L.append("")
        L.append("| counter | time | / wc -l | goal (<= 1.0 x wc -l) |")
        L.append("|---|---|---|---|")
        L.append("| wc -l | %s | 1.00 | |" % fmt_s(sec["wc"]))
        for k, name in (("update", "update (process start to its closing line)"),
                        ("startup_count_share", "twk start-up count (start without TWK.DAT minus "
                         "start with it)"),
                        ("scan_bench", "CountLines in scan_bench (whole process)")):
            if sec.get(k):
                ratio = c["ratio_wc_" + k]
                verdict = "(the counter alone)" if k == "scan_bench" else goal(ratio <= 1.0)
                L.append("| %s | %s | %.2f | %s |" % (name, fmt_s(sec[k]), ratio, verdict))
        L.append("")
        if sec.get("startup_count"):
            L.append("The door's start, Enter after the title to the main menu: %s with the count, "
                     "%s without. From the counter banner's arrival to the menu: %s (the count "
                     "runs between the two, so a figure near zero means the banner was held "
                     "back until the count was done)." % (
                         fmt_s(sec["startup_count"]), fmt_s(sec["startup_plain"]),
                         fmt_s(sec.get("banner_to_menu"))))
            L.append("")
        L.append("TWK.DAT after the count: `%r`; wc -l: %d." % (c.get("twk_dat"), c["wc_lines"]))
        L.append("")
    if "render" in r:
        rr = r["render"]
        L.append("### Renderer")
        L.append("")
        L.append("| benchmark | bytes/s |")
        L.append("|---|---|")
        for n, v in rr["bytes_per_second"].items():
            L.append("| %s | %s |" % (n, "-" if v is None else "%.1f MB/s" % (v / 1e6)))
        L.append("")
        for n, p in rr["ratios"].items():
            L.append("%s / %s = %.2f (goal >= 3: %s)" % (n, p["vterm"], p["ratio"],
                                                        goal(p["ratio"] >= 3)))
        L.append("")
    if "idle" in r and r["idle"]:
        i = r["idle"]
        kl = i["key_latency_seconds"]
        L.append("### Idle at the main menu")
        L.append("")
        L.append("CPU %.4f s in %.1f s = %.3f %% of a core (%s; goal < 0.5 %%: %s); %d bytes "
                 "sent meanwhile. Key latency (menu key to first byte of the redraw, %d keys): "
                 "median %s, max %s; one tick is %.1f ms (%s)." % (
                     i["cpu_seconds"], i["wall_seconds"], i["percent_of_core"], i["source"],
                     goal(i["percent_of_core"] < 0.5), i["output_bytes_while_idle"], len(kl["all"]),
                     fmt_s(kl["median"]), fmt_s(kl["max"]), 1000 * i["tick_seconds"],
                     goal(kl["max"] <= i["tick_seconds"])))
        L.append("")
    if "memory" in r:
        L.append("### Peak memory of a search")
        L.append("")
        L.append("| list | bytes | twk VmHWM at the menu | after rare search | after common search "
                 "| scan_bench rare | scan_bench common | goal (< 8 MB) |")
        L.append("|---|---|---|---|---|---|---|---|")
        for n, v in r["memory"].items():
            peak = max(x for k, x in v.items() if k.endswith("_kib") and x is not None)
            L.append("| %s lines | %.3g MB | %s KiB | %s KiB | %s KiB | %s KiB | %s KiB | %s |" % (
                n, v["list_bytes"] / 1e6, v.get("door_vmhwm_menu_kib", "-"),
                v.get("door_vmhwm_rare_kib", "-"), v.get("door_vmhwm_common_kib", "-"),
                v["scan_bench_vmhwm_rare_kib"], v["scan_bench_vmhwm_common_kib"],
                goal(peak < 8 * 1024)))
        L.append("")
    if "longline" in r:
        ll = r["longline"]
        L.append("### Absurd lines")
        L.append("")
        L.append("| list | bytes | entries | scan_bench | scan_bench VmHWM | twk end to end | twk VmHWM "
                 "| goal (< 8 MB) |")
        L.append("|---|---|---|---|---|---|---|---|")
        for name, label in (("line_64MB", "one 64 MB line"), ("no_line_end_2GB", "2 GB, no line end")):
            v = ll.get(name)
            if not v:
                continue
            peak = max(x for x in (v.get("scan_bench_vmhwm_kib"), v.get("door_vmhwm_kib")) if x)
            L.append("| %s | %.3g GB | %s | %s | %s KiB | %s | %s KiB | %s |" % (
                label, v["bytes"] / 1e9, v.get("matches", "-"), fmt_s(v.get("scan_bench_seconds")),
                v.get("scan_bench_vmhwm_kib", "-"), fmt_s(v.get("door_seconds")),
                v.get("door_vmhwm_kib", "-"), goal(peak < 8 * 1024)))
        L.append("")
        v = ll.get("view_line_64MB")
        if v:
            L.append("View of a result file holding one 64 MB line: %s, %d More prompts, %d bytes; "
                     "twk VmHWM %s KiB at the menu, %s KiB after (goal < 8 MB: %s)." % (
                         fmt_s(v["seconds"]), v["prompts"], v["bytes"], v["door_vmhwm_menu_kib"],
                         v["door_vmhwm_kib"], goal(v["door_vmhwm_kib"] < 8 * 1024)))
            L.append("")
    if "output" in r:
        o = r["output"]
        L.append("### Output: View against cat")
        L.append("")
        L.append("%d-byte result file: View %s (%d More prompts answered at once, %d bytes), "
                 "cat %s (%d bytes); ratio %.2f (goal <= 1.5: %s)." % (
                     o["file_bytes"], fmt_s(o["seconds"]["door"]), o["door_prompts"],
                     o["door_bytes"], fmt_s(o["seconds"]["cat"]), o["cat_bytes"], o["ratio_cat"],
                     goal(o["ratio_cat"] <= 1.5)))
        L.append("")
        if "floor" in o["seconds"]:
            L.append("The floor, the same bytes written by a program that does nothing else between its "
                     "writes and its waits for each answer (`pty_reader pages`): %s, %.2f times cat; "
                     "View / floor %.2f." % (fmt_s(o["seconds"]["floor"]), o["floor_ratio_cat"],
                                             o["ratio_floor"]))
            L.append("")
        if o.get("rtt_seconds"):
            L.append("Medians of %d rounds, load average %s to %s. The door's own CPU time per View: %s. One round trip of a byte "
                     "through a pseudo-terminal and back takes %.1f us here (mean of 2000), so the %d "
                     "prompts, each answered before the next page is sent, hold the View for at least "
                     "%s that cat never spends." % (
                         len(o["all_seconds"]["door"]), *(fmt_load(x) for x in o.get("load", [None, None])),
                         fmt_s(o["door_cpu_seconds"]),
                         o["rtt_seconds"] * 1e6, o["door_prompts"],
                         fmt_s(o["rtt_seconds"] * o["door_prompts"])))
            L.append("")
        c = o.get("console")
        if c:
            L.append("With the SysOp's console on a pseudo-terminal of its own (TERM=xterm): View %s, "
                     "the door's CPU time %s, %.2f times cat (medians of %d rounds)." % (
                         fmt_s(c["seconds"]), fmt_s(c["cpu_seconds"]), c["seconds"] / o["seconds"]["cat"],
                         len(c["all_seconds"])))
            L.append("")
    if "logo" in r:
        g = r["logo"]
        sec = g["seconds"]
        L.append("### Output: the raw logo display against cat")
        L.append("")
        L.append("%d-byte ANSI logo: the door's start to its title %s (%s of CPU), with a one-line "
                 "logo %s (%s of CPU), so the display takes %s; cat of the file %s. Display / cat "
                 "%.2f (goal <= 1.2: %s); the whole start / cat %.2f. Medians of %d rounds, load average %s to %s." % (
                     g["file_bytes"], fmt_s(sec["door"]), fmt_s(sec["door_cpu"]), fmt_s(sec["start"]),
                     fmt_s(sec["start_cpu"]), fmt_s(g["display_seconds"]), fmt_s(sec["cat"]),
                     g["ratio_cat"], goal(g["ratio_cat"] <= 1.2), g["ratio_cat_whole"],
                     len(g["all_seconds"]["cat"]), *(fmt_load(x) for x in g.get("load", [None, None]))))
        L.append("")
        if "floor" in sec:
            L.append("The same bytes in writes of 4 KiB to a raw pseudo-terminal by a program that does "
                     "nothing else (`pty_reader pages`): %s, %.2f times cat (cat's terminal translates "
                     "line ends); display / that floor %.2f." % (
                         fmt_s(sec["floor"]), g["floor_ratio_cat"], g["ratio_floor"]))
            L.append("")
    if "formats" in r:
        f = r["formats"]
        L.append("### Search in each format: wall and CPU time (%d lines)" % f["lines"])
        L.append("")
        L.append("| text | format | entries | twk end to end | twk CPU | CPU / wall | scan_bench | "
                 "scan_bench CPU | rg -iF > file | twk / rg -iF | goals |")
        L.append("|---|---|---|---|---|---|---|---|---|---|---|")
        for kind in f["texts"]:
            if kind not in f:
                continue
            k = f[kind]
            for fmt in "123":
                m = k[fmt]
                goals = ["CPU <= 1.1 x wall: %s" % goal(m["cpu_over_wall"] <= 1.1)]
                if kind == "near_all" and "ratio_rg_file" in m:
                    goals.append("<= 1.0 x rg -iF: %s" % goal(m["ratio_rg_file"] <= 1.0))
                L.append("| `%s` (%d lines) | %s | %d | %s | %s | %.2f | %s | %s | %s | %s | %s |" % (
                    k["text"], k["lines_with_text"], fmt, m["matches"], fmt_s(m.get("door")),
                    fmt_s(m.get("door_cpu")), m["cpu_over_wall"], fmt_s(m.get("scan_bench")),
                    fmt_s(m.get("scan_bench_cpu")), fmt_s(k["rg"].get("rg_file")),
                    "%.2f" % m["ratio_rg_file"] if "ratio_rg_file" in m else "-", "; ".join(goals)))
        L.append("")
        L.append("CPU / wall and twk / rg -iF use twk end to end (scan_bench where the door is not "
                 "built). rg -iF writes the matching lines, comments included, to a file; rg -ciF: %s." %
                 ", ".join("`%s` %s" % (f[k]["text"], fmt_s(f[k]["rg"].get("rg_count")))
                           for k in f["texts"] if k in f))
        L.append("")
    if "addresses" in r:
        a = r["addresses"]
        sec = a["seconds"]
        L.append("### Addresses (%d lines, scan_bench)" % a["lines"])
        L.append("")
        L.append("| search | entries | format 1 | format 4 | 4 / 1 | MB written 1 / 4 | bytes a second 4 / 1 "
                 "| peak memory | goal |")
        L.append("|---|---|---|---|---|---|---|---|---|")
        rows = (("rare", "text `%s`" % a["rare"]), ("common", "text `%s`" % a["common"]),
                ("node", "address `%s`" % a["queries"]["node"]), ("net", "address `%s`" % a["queries"]["net"]))
        for k, name in rows:
            r1, r4 = sec.get(k + "_1"), sec.get(k + "_4")
            goals = []
            rate = a.get("rate_4_1", {}).get(k)
            if rate is not None:
                goals.append("bytes a second 4 >= 0.9 x 1: %s" % goal(rate >= 0.9))
            elif k in a["ratio_4_1"]:
                goals.append("4 <= 1.1 x 1: %s" % goal(a["ratio_4_1"][k] <= 1.1))
            if k == "node":
                goals.append("<= 1.0 x rare text: %.2f %s" % (a["ratio_node_rare"], goal(a["ratio_node_rare"] <= 1.0)))
            if k == "net":
                goals.append("/ rare text: %.2f" % a["ratio_net_rare"])
            kib = max(v for kk, v in a["vmhwm_kib"].items() if kk.startswith(k))
            goals.append("memory < 8 MB: %s" % goal(kib < 8 * 1024))
            sizes = a.get("bytes", {})
            L.append("| %s | %d | %s | %s | %s | %s | %s | %.1f MB | %s |" % (
                name, a["matches"][k + "_1"], fmt_s(r1), fmt_s(r4),
                "%.2f" % a["ratio_4_1"][k] if k in a["ratio_4_1"] else "-",
                "%.2f / %.2f" % (sizes[k + "_1"] / 1e6, sizes[k + "_4"] / 1e6) if k + "_4" in sizes else "-",
                "%.2f" % rate if rate is not None else "-", kib / 1024.0, "; ".join(goals)))
        L.append("")
    if "rate" in r:
        t = r["rate"]
        sec = t["seconds"]
        mb = t["bytes"] / 1e6
        fr = t["fraction_dd"]
        L.append("### The rare-text scan against dd (%d lines, %.0f MB)" % (t["lines"], mb))
        L.append("")
        L.append("| reader | time | rate | / dd's rate |")
        L.append("|---|---|---|---|")
        L.append("| dd bs=1M of=/dev/null | %s | %.1f GB/s | 1.00 |" % (fmt_s(sec["dd"]), mb / sec["dd"] / 1e3))
        for k, name in (("scan_bench", "scan_bench search `%s` (whole process)" % t["text"]),
                        ("count", "scan_bench count"), ("rg_count", "rg -ciF `%s`" % t["text"])):
            if sec.get(k):
                L.append("| %s | %s | %.1f GB/s | %.2f |" % (name, fmt_s(sec[k]), mb / sec[k] / 1e3, fr[k]))
        L.append("")
        L.append("Goal: the search at least 0.6 of dd's rate: %s. Medians of %d rounds." % (
            goal(fr.get("scan_bench", 0) >= 0.6), len(t["all_seconds"]["dd"])))
        L.append("")
    if "plot" in r:
        p = r["plot"]
        L.append("### Search time against list size")
        L.append("")
        L.append("| lines | text | twk end to end | scan_bench | grep | rg |")
        L.append("|---|---|---|---|---|---|")
        for kind, series in p["seconds"].items():
            for i, n in enumerate(p["sizes"]):
                L.append("| %d | %s | %s | %s | %s | %s |" % (
                    n, kind, fmt_s(series["door"][i]), fmt_s(series["scan_bench"][i]),
                    fmt_s(series["grep"][i]), fmt_s(series["rg"][i])))
        L.append("")
        L.append("![Search time against list size](performance-search.png)")
        L.append("")
    return "\n".join(L)


BEGIN = "<!-- bench-results:begin -->"
END = "<!-- bench-results:end -->"


def write_doc(md, png):
    doc = os.path.join(ROOT, "docs", "performance.md")
    with open(doc) as f:
        text = f.read()
    a, b = text.find(BEGIN), text.find(END)
    if a < 0 or b < a:
        log("docs/performance.md has no bench-results markers; not changed")
        return
    text = text[:a + len(BEGIN)] + "\n" + md + "\n" + text[b:]
    with open(doc, "w") as f:
        f.write(text)
    if os.path.exists(png):
        shutil.copyfile(png, os.path.join(ROOT, "docs", "performance-search.png"))
    log("wrote docs/performance.md and docs/performance-search.png")


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--quick", action="store_true", help="3 rounds, lists up to 3 million lines")
    ap.add_argument("--only", default="search,formats,addresses,rate,count,render,idle,memory,longline,output,plot")
    ap.add_argument("--doc", action="store_true", help="write the figures into docs/")
    args = ap.parse_args(argv)
    if args.quick:
        args.rounds = min(args.rounds, 3)
    b = Bench(args)
    names = [n.strip() for n in args.only.split(",") if n.strip()]
    try:
        for n in names:
            fn = getattr(b, "bench_" + n, None)
            if fn is None:
                ap.error("unknown benchmark %s" % n)
            try:
                fn()
            except Exception as e:  # one broken part must not hide the others
                log("%s failed: %s: %s" % (n, type(e).__name__, e))
                b.results.setdefault("failed", {})[n] = "%s: %s" % (type(e).__name__, e)
    finally:
        b.cleanup()
    try:
        b.results["load_at_end"] = os.getloadavg()[0]
    except OSError:
        pass
    with open(os.path.join(b.out, "results.json"), "w") as f:
        json.dump(b.results, f, indent=1)
    md = report(b.results)
    with open(os.path.join(b.out, "results.md"), "w") as f:
        f.write(md + "\n")
    print(md)
    if args.doc:
        write_doc(md, os.path.join(b.out, "performance-search.png"))
    return 1 if "failed" in b.results else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
