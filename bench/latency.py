"""The door waiting for its caller (idle): its CPU time at the main menu and
how soon a key's answer starts, against the door's tick.
"""

import json
import time

from common import fmt_ratio, fmt_s, goal, goal_cell, log, median, proc_cpu_seconds

TICK = 1 / 18.2


class LatencyFigures:
    """The door waiting for its caller: CPU time at the menu and key latency."""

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


def report_idle(r, L):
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


def summary_idle(r):
    """Rows of the table of figures (see scans.summary_search)."""
    if not r.get("idle"):
        return []
    i = r["idle"]
    kl = i["key_latency_seconds"]
    return [("idle", "CPU time of a door at the main menu: %.1f ms in %.1f s" % (
                 1000 * i["cpu_seconds"], i["wall_seconds"]),
             "one core", "%.2f %%" % i["percent_of_core"], goal_cell("< 0.5 %", i["percent_of_core"] < 0.5)),
            ("idle", "Key latency at the main menu (key to the first byte of the redraw), worst of %d: %s" % (
                len(kl["all"]), fmt_s(kl["max"])),
             "one tick of the door: %s" % fmt_s(i["tick_seconds"]), fmt_ratio(kl["max"] / i["tick_seconds"]),
             goal_cell("<= 1.0", kl["max"] <= i["tick_seconds"]))]
