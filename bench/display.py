"""What the door shows: the local renderer against libvterm (render), View of
a result file and the raw display of a logo against cat and against the
floor of any paged display, all on pseudo-terminals (output).
"""

import fcntl
import json
import os
import pty
import random
import shutil
import struct
import subprocess
import termios
import threading

from common import (ENTER_PROMPT, SEARCH_LINES, fmt_load, fmt_ratio, fmt_s, goal, goal_cell, log, median,
                    proc_cpu_seconds)


class DisplayFigures:
    """What the door shows: the renderer, View and the logo."""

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


def report_render(r, L):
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


def report_output(r, L):
    if "output" in r:
        o = r["output"]
        L.append("### Output: View against cat")
        L.append("")
        L.append("%d-byte result file: View %s (%d More prompts answered at once, %d bytes), "
                 "cat %s (%d bytes); ratio %.2f (the goal is against the floor below)." % (
                     o["file_bytes"], fmt_s(o["seconds"]["door"]), o["door_prompts"],
                     o["door_bytes"], fmt_s(o["seconds"]["cat"]), o["cat_bytes"], o["ratio_cat"]))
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


def report_logo(r, L):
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


def summary_render(r):
    """Rows of the table of figures (see scans.summary_search)."""
    if "render" not in r:
        return []
    rr = r["render"]
    rates = rr["bytes_per_second"]
    return [("render", "RenderText of an ANSI stream (%s): %.0f MB/s" % (n, rates[n] / 1e6),
             "libvterm (%s): %.0f MB/s" % (p["vterm"], rates[p["vterm"]] / 1e6), fmt_ratio(p["ratio"]),
             goal_cell(">= 3", p["ratio"] >= 3)) for n, p in rr["ratios"].items()]


def summary_output(r):
    rows = []
    if "output" in r:
        o = r["output"]
        sec = o["seconds"]
        load = o.get("load", "output")
        fig = "View of a %.1f MB result file (%d More prompts): %s" % (
            o["file_bytes"] / 1e6, o["door_prompts"], fmt_s(sec["door"]))
        # Every More prompt costs a round trip that cat never waits for, so
        # View's goal is against the floor of any paged display, not cat.
        rows.append((load, fig, "cat: %s" % fmt_s(sec["cat"]), fmt_ratio(o["ratio_cat"]), ""))
        if "floor" in sec:
            rows.append((load, fig, "the same pages written and answered by pty_reader pages: %s" % fmt_s(
                sec["floor"]), fmt_ratio(o["ratio_floor"]), goal_cell("<= 1.1", o["ratio_floor"] <= 1.1)))
        c = o.get("console")
        if c:
            rows.append(("output", "View with the SysOp's console on a terminal of its own: %s" % fmt_s(
                c["seconds"]), "cat: %s" % fmt_s(sec["cat"]), fmt_ratio(c["seconds"] / sec["cat"]), ""))
    if "logo" in r:
        g = r["logo"]
        sec = g["seconds"]
        load = g.get("load", "output")
        fig = "Raw display of a %.1f MB ANSI logo (the start to the title less a start with a one-line logo): %s" % (
            g["file_bytes"] / 1e6, fmt_s(g["display_seconds"]))
        rows.append((load, fig, "cat: %s" % fmt_s(sec["cat"]), fmt_ratio(g["ratio_cat"]),
                     goal_cell("<= 1.2", g["ratio_cat"] <= 1.2)))
        if "floor" in sec:
            rows.append((load, fig, "the same bytes written by pty_reader pages: %s" % fmt_s(sec["floor"]),
                         fmt_ratio(g["ratio_floor"]), ""))
    return rows
