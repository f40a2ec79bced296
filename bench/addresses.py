"""The search by address and the address output (format 4) against the
rare-text search and format 1, all in scan_bench (addresses): time, and for
the texts the bytes each format writes a second.
"""

import json
import os

from common import (SEARCH_LINES, TEXTS, fmt_ratio, fmt_s, goal, goal_cell, log, median, run_timed_cpu,
                    warm)


class AddressFigures:
    """The search by address and the address output (format 4)."""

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


def report_addresses(r, L):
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


def summary_addresses(r):
    """Rows of the table of figures (see scans.summary_search)."""
    rows = []
    if "addresses" not in r:
        return rows
    a = r["addresses"]
    sec = a["seconds"]
    for k in ("rare", "common"):
        rate = a.get("rate_4_1", {}).get(k)
        if rate is None:
            continue
        rows.append(("addresses", "Address output (format 4) of the %s text `%s`: %.3g MB/s written (%s)" % (
            k, a[k], a["bytes"][k + "_4"] / 1e6 / sec[k + "_4"], fmt_s(sec[k + "_4"])),
            "format 1: %.3g MB/s (%s)" % (a["bytes"][k + "_1"] / 1e6 / sec[k + "_1"], fmt_s(sec[k + "_1"])),
            fmt_ratio(rate), goal_cell(">= 0.9", rate >= 0.9)))
    node, net = a["queries"]["node"], a["queries"]["net"]
    rows.append(("addresses", "Search by address `%s`, format 4: %s" % (node, fmt_s(sec["node_4"])),
                 "format 1: %s" % fmt_s(sec["node_1"]), fmt_ratio(a["ratio_4_1"]["node"]),
                 goal_cell("<= 1.1", a["ratio_4_1"]["node"] <= 1.1)))
    rare = "the rare text `%s`, format 1: %s" % (a["rare"], fmt_s(sec["rare_1"]))
    rows.append(("addresses", "Search by address `%s`, format 1: %s" % (node, fmt_s(sec["node_1"])), rare,
                 fmt_ratio(a["ratio_node_rare"]), goal_cell("<= 1.0", a["ratio_node_rare"] <= 1.0)))
    rows.append(("addresses", "Search by address `%s` (a whole net), format 1: %s" % (net, fmt_s(sec["net_1"])),
                 rare, fmt_ratio(a["ratio_net_rare"]), ""))
    kib = max(a["vmhwm_kib"].values())
    rows.append(("addresses", "Peak memory of the searches by address and of formats 1 and 4: %.1f MB" % (
        kib / 1024), "8 MB", fmt_ratio(kib / (8 * 1024)), goal_cell("< 1.0", kib < 8 * 1024)))
    return rows
