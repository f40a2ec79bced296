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
  incoming twk-update's recount of 1 million lines against wc -l, and a
           one-line diff applied to 1 and 10 million lines against cp of the
           list, with its peak memory
  render   RenderText against libvterm (render_bench, Google Benchmark)
  idle     CPU time of a door at the main menu for 10 s, and its key latency
  tour     a tour of keys through a proxy that delays each way by 25 ms: round
           trips per key and for the title, TWK_TERMINAL=ansi-bbs and auto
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

This file runs them and writes the report; each group of figures is a
module of its own, a mixin of Bench with its bench_NAME methods and its
report_NAME sections: scans.py (search, formats, rate, memory, longline,
plot), addresses.py, nightly.py (count, incoming), display.py (render, output
with the logo), latency.py (idle), tour.py (tour); common.py holds what they share (the lists,
the timing of processes, the pseudo-terminal, the door's set-up and steps).

Every comparison is made in one run on one machine, rounds interleaved
(door, grep, rg, door, ...) and the median taken, with the list in the page
cache (one untimed pass first). The door is timed two ways: end to end (the
real twk on a pseudo-terminal, from the Enter after the search text to the
moment "End Of Search" arrives) and in process (scan_bench: SearchScan with
the door's result appender; door_search_bench: SearchNodelist over the
in-memory platform). The end-to-end time is the headline figure.
"""

import argparse
import json
import os
import shutil
import sys

from addresses import AddressFigures, report_addresses, summary_addresses
from common import ROOT, BenchBase, fmt_load, log
from display import (DisplayFigures, report_logo, report_output, report_render, summary_output,
                     summary_render)
from latency import LatencyFigures, report_idle, summary_idle
from nightly import NightlyFigures, report_count, report_incoming, summary_count, summary_incoming
from scans import (ScanFigures, report_formats, report_longline, report_memory, report_plot,
                   report_rate, report_search, summary_formats, summary_longline, summary_memory,
                   summary_rate, summary_search)
from tour import TourFigures, report_tour, summary_tour


class Bench(ScanFigures, AddressFigures, NightlyFigures, DisplayFigures, LatencyFigures, TourFigures,
            BenchBase):
    """Every benchmark, bench_NAME for each name --only takes."""


# The report's sections, in the order they appear.
REPORTS = [report_search, report_count, report_incoming, report_render, report_idle, report_tour,
           report_memory, report_longline, report_output, report_logo, report_formats, report_addresses,
           report_rate, report_plot]


# The rows of the table of figures, in its order.
SUMMARIES = [summary_search, summary_formats, summary_rate, summary_addresses, summary_count,
             summary_incoming, summary_render, summary_output, summary_idle, summary_tour, summary_memory,
             summary_longline]


def heading(r):
    m = r["machine"]
    return ["Run of %s on %s (%s cores, %s MiB), Linux %s; %s; %s; %s." %
            (r["when"], m["cpu"], m["cores"], m["memory_mib"], m["kernel"], m["grep"], m["rg"],
             m["compiler"]),
            "Medians of %d interleaved rounds, lists in the page cache; load average %s at the "
            "start, %s at the end (other work on the machine shows in every figure)." % (
                r["rounds"], fmt_load(m.get("load_at_start")), fmt_load(r.get("load_at_end"))),
            ""]


def table(r):
    """One table of every figure with its reference, both measured in this
    run: figure, reference, ratio, goal and the load average (one minute)
    when the figure's benchmark started and ended."""
    L = ["| figure | reference | ratio | goal | load |", "|---|---|---|---|---|"]
    for summary in SUMMARIES:
        try:
            rows = summary(r)
        except (KeyError, TypeError, ValueError, ZeroDivisionError) as e:  # a partial result
            rows = [("", "%s: no row (%s: %s)" % (summary.__name__, type(e).__name__, e), "-", "-", "")]
        for load, figure, reference, ratio, goal in rows:
            if isinstance(load, str):
                load = r.get("load", {}).get(load, [None, None])
            L.append("| %s | %s | %s | %s | %s to %s |" % (figure, reference, ratio, goal or "-",
                                                          *(fmt_load(x) for x in load)))
    L.append("")
    for name, why in r.get("failed", {}).items():
        L.append("`%s` failed: %s" % (name, why))
        L.append("")
    return L


def report(r):
    """The whole report (results.md): the table of figures, then every
    benchmark's own section."""
    L = heading(r) + table(r)
    for section in REPORTS:
        section(r, L)
    return "\n".join(L)


def doc_text(r):
    """What --doc writes into docs/performance.md: the table and the plot."""
    L = heading(r) + table(r)
    if "plot" in r:
        L += ["![Search time against list size](performance-search.png)", ""]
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
    ap.add_argument("--only", default="search,formats,addresses,rate,count,incoming,render,idle,tour,memory,"
                    "longline,output,plot")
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
                load = [os.getloadavg()[0]]
                fn()
                load.append(os.getloadavg()[0])
                b.results.setdefault("load", {})[n] = load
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
        write_doc(doc_text(b.results), os.path.join(b.out, "performance-search.png"))
    return 1 if "failed" in b.results else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
