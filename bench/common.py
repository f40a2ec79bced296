"""What every benchmark shares: the generated node lists, the timing of whole
processes, a program on a pseudo-terminal, the door's set-up and its steps
(start, menu, search), the base of the Bench class (paths of the build and
the results, scan_bench and the tools it is compared with), the machine's
description and the report's number formats.
"""

import datetime
import errno
import fcntl
import json
import os
import platform
import pty
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GEN = os.path.join(HERE, "gen_nodelist.py")

SEARCH_LINES = 1_500_000
# A rare text (a few hundred entries in 1.5 million lines) and a common one
# (most entries carry the V.42bis flag).
TEXTS = {"rare": "QUIET_HARBOR", "common": "V42B"}
FORMAT = "1"
EXT = "358"
BBS = "Bench BBS"
MORE = b"More Y/N ? "
MENU_END = ("uit To " + BBS).encode()
ENTER_PROMPT = b"Press [Enter] To Continue."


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
# What every figure shares: the paths of the build, the results, the runs of
# scan_bench and of the tools it is compared with


class BenchBase:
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


# ---------------------------------------------------------------------------
# Report


def fmt_s(x):
    return "-" if x is None else ("%.1f ms" % (x * 1000))


def fmt_load(x):
    return "-" if x is None else "%.1f" % x


def goal(ok):
    return "met" if ok else "MISSED"


def fmt_ratio(x):
    return "-" if x is None else "%.2f" % x


def goal_cell(text, ok):
    """A goal and whether this run met it, for the table of figures."""
    return "%s: %s" % (text, goal(ok))
