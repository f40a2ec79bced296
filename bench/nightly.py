"""The nightly work: update's recount and the door's start-up count against
wc -l on the same list (count); twk-update's recount of 1,000,000 lines off
a terminal against wc -l, and node diffs applied by twk-update --incoming
against cp of the list, with their peak memory (incoming).
"""

import json
import os
import re
import shutil
import tempfile
import subprocess
import time

from common import (ENTER_PROMPT, Pty, SEARCH_LINES, fmt_ratio, fmt_s, goal, goal_cell, log, median,
                    run_timed, warm)


RECOUNT_LINES = 1_000_000
APPLY_LINES = (1_000_000, 10_000_000)


def _timed(argv, cwd=None, env=None):
    """Wall seconds, exit status and peak resident memory (KiB) of one
    process, its output to a file."""
    out = tempfile.TemporaryFile()
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, cwd=cwd, env=env, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    t = time.perf_counter() - t0
    out.seek(0)
    text = out.read()
    out.close()
    return t, os.waitstatus_to_exitcode(status), ru.ru_maxrss, text


def _median(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


def _lines_to_ctrl_z(path):
    n = 0
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 22)
            if not block:
                break
            z = block.find(b"\x1a")
            n += block.count(b"\n", 0, z if z >= 0 else len(block))
            if z >= 0:
                break
    return n


class Folder:
    """A home folder with TWK.CFG and a node-list folder holding the list
    (a hard link, or a copy across file systems) as NODELIST.351 and a
    one-line diff NODEDIFF.358 for it."""

    def __init__(self, work, list_path, name):
        self.home = os.path.join(work, name)
        self.lists = os.path.join(self.home, "lists")
        os.makedirs(self.lists)
        with open(os.path.join(self.home, "TWK.CFG"), "w", newline="") as f:
            f.write("\r\n".join([self.lists, "RESULTS.LST", self.home]) + "\r\n")
        self.old = os.path.join(self.lists, "NODELIST.351")
        try:
            os.link(list_path, self.old)
        except OSError:
            shutil.copyfile(list_path, self.old)
        with open(self.old, "rb") as f:
            first = f.readline().rstrip(b"\r\n")
        lines = _lines_to_ctrl_z(self.old)
        # The new first line names the new day and keeps the claim: the body,
        # copied whole, has the CRC it had.
        new_first = re.sub(rb"Day number \d+", b"Day number 358", first)
        diff = [first, b"D1", b"A1", new_first, b"C%d" % (lines - 1)]
        with open(os.path.join(self.lists, "NODEDIFF.358"), "wb") as f:
            f.write(b"".join(l + b"\r\n" for l in diff))
        self.new = os.path.join(self.lists, "NODELIST.358")
        self.copy = os.path.join(self.lists, "COPY.TMP")

    def reset(self):
        for p in (self.new, self.copy, os.path.join(self.home, "TWK.INC")):
            if os.path.exists(p):
                os.unlink(p)


class NightlyFigures:
    """The nightly work: update's recount and the door's start-up count against wc -l."""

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

    # -- incoming ----------------------------------------------------------

    def bench_incoming(self):
        """twk-update's recount off a terminal against wc -l, and a one-line diff
        applied by the applier alone and by twk-update --incoming against cp."""
        b = self
        update = b.door.update
        env = dict(os.environ, LC_ALL="C")
        for k in ("TWK_NODELIST_NAME", "TWK_NODEDIFF_NAME", "TWK_NETWORKS", "TWK_NEWS"):
            env.pop(k, None)
        res = {}
        work = os.path.join(b.work, "nightly")
        os.makedirs(work, exist_ok=True)

        # The recount against wc -l.
        path = b.lists.path(RECOUNT_LINES)
        warm(path)
        f = Folder(work, path, "recount")
        times = {"wc": [], "update": []}
        for _ in range(3 * b.rounds):
            times["wc"].append(_timed(["wc", "-l", f.old])[0])
            t, rc, _, out = _timed([update], cwd=f.home, env=env)
            if rc != 0:
                raise RuntimeError("twk-update: %r" % out[-300:])
            times["update"].append(t)
        med = {k: _median(v) for k, v in times.items()}
        res["recount"] = {"lines": RECOUNT_LINES, "seconds": med, "all_seconds": times,
                          "ratio_wc": med["update"] / med["wc"]}
        log("incoming recount %s" % json.dumps(res["recount"]["ratio_wc"]))

        # The diff applied, against cp.
        diff_bench = os.path.join(b.build, "bench", "diff_bench")
        res["apply"] = {}
        for lines in APPLY_LINES:
            if b.quick and lines > 3_000_000:
                continue
            path = b.lists.path(lines)
            warm(path)
            f = Folder(work, path, "apply-%d" % lines)
            times = {"cp": [], "cp_fsync": [], "applier": [], "update": []}
            peaks = {"applier": [], "update": []}
            for _ in range(b.rounds):
                # Each step starts with no dirty pages, so that none of them waits
                # for the writing back of another's.
                f.reset()
                os.sync()
                t0 = time.perf_counter()
                subprocess.run(["cp", f.old, f.copy], check=True)
                times["cp"].append(time.perf_counter() - t0)
                fd = os.open(f.copy, os.O_RDONLY)
                os.fsync(fd)
                os.close(fd)
                times["cp_fsync"].append(time.perf_counter() - t0)
                os.unlink(f.copy)
                os.sync()
                _, rc, _, out = _timed([diff_bench, "apply", f.old, os.path.join(f.lists, "NODEDIFF.358"), f.copy])
                a = json.loads(out)
                if rc != 0 or not a["crc_holds"]:
                    raise RuntimeError("diff_bench: %r" % out[-300:])
                times["applier"].append(a["seconds"])
                peaks["applier"].append(a["vmhwm_kib"])
                os.unlink(f.copy)
                os.sync()
                _, _, _, out = _timed([diff_bench, "run", update, "--incoming"], cwd=f.home, env=env)
                u = json.loads(out)
                if u["status"] != 0 or not os.path.exists(f.new):
                    raise RuntimeError("twk-update --incoming: %r" % out[-300:])
                times["update"].append(u["seconds"])
                peaks["update"].append(u["maxrss_kib"])
            med = {k: _median(v) for k, v in times.items()}
            res["apply"][str(lines)] = {"lines": lines, "bytes": os.path.getsize(f.old), "seconds": med,
                                        "all_seconds": times, "ratio_cp": med["applier"] / med["cp"],
                                        "ratio_cp_fsync": med["update"] / med["cp_fsync"],
                                        "peak_kib": {k: max(v) for k, v in peaks.items()}}
            f.reset()
            log("incoming apply %d: %.2f x cp, %s KiB" % (lines, med["applier"] / med["cp"], peaks))
        b.results["incoming"] = res


def report_count(r, L):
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


def summary_count(r):
    """Rows of the table of figures (see scans.summary_search)."""
    rows = []
    if "count" not in r:
        return rows
    c = r["count"]
    sec = c["seconds"]
    wc = "wc -l: %s" % fmt_s(sec["wc"])
    for k, name, has_goal in (("update", "update's recount (its start to its closing line)", True),
                              ("startup_count_share", "twk's start-up count (its start without "
                               "TWK.DAT less its start with it)", True),
                              ("scan_bench", "CountLines alone (scan_bench count)", False)):
        if not sec.get(k):
            continue
        ratio = c["ratio_wc_" + k]
        rows.append(("count", "%s of %.1f million lines: %s" % (name, c["lines"] / 1e6, fmt_s(sec[k])),
                     wc, fmt_ratio(ratio), goal_cell("<= 1.0", ratio <= 1.0) if has_goal else ""))
    return rows


def report_incoming(r, L):
    if "incoming" not in r:
        return
    n = r["incoming"]
    L += ["### The nightly run (twk-update)", ""]
    rc = n["recount"]
    L.append("| figure | time | reference | ratio | goal |")
    L.append("|---|---|---|---|---|")
    L.append("| recount of %d lines (twk-update off a terminal) | %s | wc -l %s | %.2f | %s (<= 1.0) |" % (
        rc["lines"], fmt_s(rc["seconds"]["update"]), fmt_s(rc["seconds"]["wc"]), rc["ratio_wc"],
        goal(rc["ratio_wc"] <= 1.0)))
    for key in sorted(n["apply"], key=int):
        a = n["apply"][key]
        sec = a["seconds"]
        L.append("| one-line diff applied to %d lines (%d MB), the applier alone (diff_bench) | %s | cp %s | %.2f | "
                 "%s (<= 2.0) |" % (a["lines"], a["bytes"] // 1000000, fmt_s(sec["applier"]), fmt_s(sec["cp"]),
                                    a["ratio_cp"], goal(a["ratio_cp"] <= 2.0)))
        L.append("| the same, the whole `twk-update --incoming` (its fsync and the recount included) | %s | "
                 "cp and fsync %s | %.2f | |" % (fmt_s(sec["update"]), fmt_s(sec["cp_fsync"]), a["ratio_cp_fsync"]))
    L.append("")
    for key in sorted(n["apply"], key=int):
        a = n["apply"][key]
        pk = a["peak_kib"]
        L.append("Peak resident memory applying the diff to %d lines: the applier %.1f MB, the whole "
                 "`twk-update --incoming` %.1f MB%s." % (
                     a["lines"], pk["applier"] / 1024.0, pk["update"] / 1024.0,
                     " (goal: under 16 MB, %s)" % goal(pk["update"] < 16 * 1024) if a["lines"] == 1_000_000 else ""))
    L.append("")
    L.append("Medians of %d rounds (recount: %d), rounds interleaved, the lists in the page cache, each "
             "step started after a sync; the run of --incoming includes its fsync of the new list and the "
             "recount of it." % (
                 len(next(iter(n["apply"].values()))["all_seconds"]["cp"]) if n["apply"] else 0,
                 len(rc["all_seconds"]["wc"])))
    L.append("")


def summary_incoming(r):
    """Rows of the table of figures (see scans.summary_search)."""
    rows = []
    if "incoming" not in r:
        return rows
    n = r["incoming"]
    rc = n["recount"]
    rows.append(("incoming", "twk-update's recount of %.1f million lines off a terminal: %s" % (
        rc["lines"] / 1e6, fmt_s(rc["seconds"]["update"])), "wc -l: %s" % fmt_s(rc["seconds"]["wc"]),
        fmt_ratio(rc["ratio_wc"]), goal_cell("<= 1.0", rc["ratio_wc"] <= 1.0)))
    for key in sorted(n["apply"], key=int):
        a = n["apply"][key]
        sec = a["seconds"]
        rows.append(("incoming", "a one-line diff applied to %.0f million lines, the applier alone: %s" % (
            a["lines"] / 1e6, fmt_s(sec["applier"])), "cp of the list: %s" % fmt_s(sec["cp"]),
            fmt_ratio(a["ratio_cp"]), goal_cell("<= 2.0", a["ratio_cp"] <= 2.0)))
        rows.append(("incoming", "the same, the whole twk-update --incoming (fsync, recount): %s" % fmt_s(
            sec["update"]), "cp and fsync: %s" % fmt_s(sec["cp_fsync"]), fmt_ratio(a["ratio_cp_fsync"]), ""))
        pk = a["peak_kib"]["update"]
        rows.append(("incoming", "peak memory of twk-update --incoming, %.0f million lines: %.1f MB" % (
            a["lines"] / 1e6, pk / 1024.0), "-", "-",
            goal_cell("< 16 MB", pk < 16 * 1024) if a["lines"] == 1_000_000 else ""))
    return rows
