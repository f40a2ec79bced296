"""The search of a node list by text: against grep and ripgrep (search),
in each format against rg -iF writing a file (formats), the rare-text scan
against dd's rate (rate), peak memory (memory), a 64 MB line and a list
without a line end (longline), and the time against the list's size with
its plot (plot).
"""

import json
import os
import shutil
import subprocess
import time

from common import (FORMAT, SEARCH_LINES, TEXTS, fmt_ratio, fmt_s, goal, goal_cell, log, median,
                    proc_cpu_seconds, proc_status_kib, run_timed, run_timed_cpu, warm)

PLOT_SIZES = [100_000, 300_000, 1_000_000, 1_500_000, 3_000_000, 10_000_000]
MEMORY_LINES = [1_000, 10_000_000]
LONG_LINE_BYTES = 64 << 20
NO_END_BYTES = 2 << 30
# A text in nearly every line (98 %): every node line's speed holds 00, and
# so do some comments (which are never entries). Search texts have at least
# two characters.
NEAR_ALL = "00"
RATE_LINES = 10_000_000


class ScanFigures:
    """The search of a node list: by text against grep and ripgrep, in each format, against dd's rate, its peak memory, absurd lines and its time against the list's size."""

    # -- search ------------------------------------------------------------

    # tool_argvs and scan_once are BenchBase's (common.py).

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


def report_search(r, L):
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


def report_memory(r, L):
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


def report_longline(r, L):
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


def report_formats(r, L):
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


def report_rate(r, L):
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


def report_plot(r, L):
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


# Rows of the table of figures: (the benchmark whose load they show, figure,
# reference, ratio, goal).

def summary_search(r):
    rows = []
    if "search" not in r:
        return rows
    s = r["search"]
    for kind in TEXTS:
        if kind not in s:
            continue
        k = s[kind]
        sec = k["seconds"]
        head = k.get("headline", "door")
        name = "twk end to end" if head == "door" else head
        fig = "Search of %.1f million lines for the %s text `%s` (%d entries), %s: %s" % (
            s["lines"] / 1e6, kind, k["text"], k["matches"]["door"], name, fmt_s(sec.get(head)))
        rows.append(("search", fig, "LC_ALL=C grep -ciF: %s" % fmt_s(sec.get("grep")),
                     fmt_ratio(k["ratio_grep"]),
                     goal_cell("<= 1.0", k["ratio_grep"] <= 1.0) if kind == "common" else ""))
        if "ratio_rg" in k:
            rows.append(("search", fig, "rg -ciF: %s" % fmt_s(sec.get("rg")), fmt_ratio(k["ratio_rg"]),
                         goal_cell("<= 1.0", k["ratio_rg"] <= 1.0) if kind == "rare" else ""))
    return rows


def summary_formats(r):
    rows = []
    if "formats" not in r:
        return rows
    f = r["formats"]
    for kind in f["texts"]:
        if kind not in f:
            continue
        k = f[kind]
        for fmt in "123":
            m = k[fmt]
            head = m["headline"]
            name = "twk end to end" if head == "door" else head
            rows.append(("formats", "Search in format %s for `%s` (%d entries), %s: CPU %s" % (
                fmt, k["text"], m["matches"], name, fmt_s(m.get(head + "_cpu"))),
                "its wall time: %s" % fmt_s(m.get(head)), fmt_ratio(m["cpu_over_wall"]),
                goal_cell("<= 1.1", m["cpu_over_wall"] <= 1.1)))
            if "ratio_rg_file" in m:
                rows.append(("formats", "Search in format %s for `%s`, %s: %s" % (
                    fmt, k["text"], name, fmt_s(m.get(head))),
                    "rg -iF writing the lines to a file: %s" % fmt_s(k["rg"].get("rg_file")),
                    fmt_ratio(m["ratio_rg_file"]),
                    goal_cell("<= 1.0", m["ratio_rg_file"] <= 1.0) if kind == "near_all" else ""))
    return rows


def summary_rate(r):
    rows = []
    if "rate" not in r:
        return rows
    t = r["rate"]
    sec = t["seconds"]
    gb = t["bytes"] / 1e9
    for k, name, want in (("scan_bench", "scan_bench search for `%s`" % t["text"], 0.6),
                          ("count", "scan_bench count", None),
                          ("rg_count", "rg -ciF `%s`" % t["text"], None)):
        if k not in t["fraction_dd"]:
            continue
        fr = t["fraction_dd"][k]
        rows.append(("rate", "Rate of %s over %.1f million lines (%.2f GB): %.1f GB/s" % (
            name, t["lines"] / 1e6, gb, gb / sec[k]),
            "dd bs=1M of=/dev/null: %.1f GB/s" % (gb / sec["dd"]), fmt_ratio(fr),
            goal_cell(">= %.1f" % want, fr >= want) if want else ""))
    return rows


def summary_memory(r):
    rows = []
    if "memory" not in r:
        return rows
    for n, v in r["memory"].items():
        peak = max(x for k, x in v.items() if k.endswith("_kib") and x is not None)
        rows.append(("memory", "Peak memory of a search of %d lines (twk and scan_bench, both texts): "
                     "%.1f MB" % (int(n), peak / 1024), "8 MB", fmt_ratio(peak / (8 * 1024)),
                     goal_cell("< 1.0", peak < 8 * 1024)))
    return rows


def summary_longline(r):
    rows = []
    if "longline" not in r:
        return rows
    ll = r["longline"]
    for name, label in (("line_64MB", "a list with one 64 MB line"),
                        ("no_line_end_2GB", "a 2 GB list without a line end")):
        v = ll.get(name)
        if not v:
            continue
        peak = max(x for x in (v.get("scan_bench_vmhwm_kib"), v.get("door_vmhwm_kib")) if x)
        rows.append(("longline", "Peak memory of a search of %s (twk %s, scan_bench %s): %.1f MB" % (
            label, fmt_s(v.get("door_seconds")), fmt_s(v.get("scan_bench_seconds")), peak / 1024),
            "8 MB", fmt_ratio(peak / (8 * 1024)), goal_cell("< 1.0", peak < 8 * 1024)))
    v = ll.get("view_line_64MB")
    if v:
        rows.append(("longline", "Peak memory of View of a result file with one 64 MB line (%s): "
                     "%.1f MB" % (fmt_s(v["seconds"]), v["door_vmhwm_kib"] / 1024), "8 MB",
                     fmt_ratio(v["door_vmhwm_kib"] / (8 * 1024)),
                     goal_cell("< 1.0", v["door_vmhwm_kib"] < 8 * 1024)))
    return rows
