"""The nightly count: update's recount and the door's start-up count against
wc -l on the same list (count).
"""

import json
import os
import subprocess
import time

from common import (ENTER_PROMPT, Pty, SEARCH_LINES, fmt_ratio, fmt_s, goal, goal_cell, log, median,
                    run_timed, warm)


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
