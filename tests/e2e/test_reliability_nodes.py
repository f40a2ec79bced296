"""Many nodes at once: eight doors, each started in its own folder with its
own TWK.CFG and result file, search and log in one shared home directory
while the maintenance program rewrites TWK.DAT there in a loop. Every
TWK.LOG line must be whole, no reader may ever see a half-written TWK.DAT,
and every search must find exactly what the node list holds.
"""

import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from harness import CRLF, Door, StartFolder, dorinfo, program, result_entry
from test_reliability import (DAT, MENU, check_log_and_dat, matches, node_line, node_list,
                              record_figure, search)

NODES = 8
SEARCHES = [("1", "SYSTEM_1"), ("2", "_QC"), ("3", "-0042")]
UPDATE_SECONDS = 6.0  # the update loop stops after this, or when the doors are done


class EightNodes(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="twk-nodes-")
        self.home = os.path.join(self.base, "home")
        self.lists = os.path.join(self.base, "lists")
        os.mkdir(self.home)
        os.mkdir(self.lists)
        self.lines = [node_line(i, "Place_ON" if i % 4 else "Town_QC") for i in range(20000)]
        with open(os.path.join(self.lists, "NODELIST.200"), "w", encoding="latin-1", newline="") as f:
            f.write(node_list(self.lines))
        self.total = len(self.lines) + 1  # the comment line counts
        self.updater = os.path.join(self.base, "maint")
        os.mkdir(self.updater)
        with open(os.path.join(self.updater, "TWK.CFG"), "w", newline="") as f:
            f.write(CRLF.join([self.lists, "UNUSED.LST", self.home]) + CRLF)

    def tearDown(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def run_update(self):
        return subprocess.run([program("update")], cwd=self.updater, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)

    def one_node(self, n, failures, found):
        name_first, name_last = "NODE", "CALLER%d" % n
        with StartFolder(drop=dorinfo(first=name_first, last=name_last), nodelist=None,
                         cfg_lines=[self.lists, "NODE%d.LST" % n, self.home, "", "Harbour Lights"]) as folder:
            try:
                with Door(folder, hard_timeout=60) as door:
                    harness.to_menu(door, MENU)
                    want = b""
                    for choice, needle in SEARCHES:
                        search(door, choice, needle)
                        m = door.expect(re.compile(rb"End Of Search\.[ -](\d+) Entries Found\."), timeout=30)
                        hits = matches(self.lines, needle)
                        if int(m.group(1)) != len(hits):
                            failures.append("node %d: %s found %s entries, the list holds %d"
                                            % (n, needle, m.group(1).decode(), len(hits)))
                        found.append(("Node Caller%d" % n, len(hits)))
                        want += b"".join(result_entry(l, choice) for l in hits)
                        door.send(b"\r")
                        door.expect(MENU)
                    with open(os.path.join(self.home, "NODE%d.LST" % n), "rb") as f:
                        if f.read() != want:
                            failures.append("node %d: the result file differs from the searches" % n)
                    door.send(b"q")
                    rc = door.wait_exit(timeout=20)
                    if rc != 0:
                        failures.append("node %d: exit code %s" % (n, rc))
            except AssertionError as e:
                failures.append("node %d: %s" % (n, e))

    def test_eight_doors_and_the_update_loop(self):
        self.assertEqual(self.run_update().returncode, 0)
        done = threading.Event()
        bad_reads, reads, updates, update_errors = [], [0], [0], []

        def watch_dat():
            path = os.path.join(self.home, "TWK.DAT")
            want = (" %d\r\n" % self.total).encode()
            while not done.is_set():
                with open(path, "rb") as f:  # always there: replaced by rename, never removed
                    data = f.read()
                reads[0] += 1
                if data != want:
                    bad_reads.append(data)

        def update_loop():
            deadline = time.monotonic() + UPDATE_SECONDS
            while not done.is_set() and time.monotonic() < deadline:
                r = self.run_update()
                updates[0] += 1
                if r.returncode != 0:
                    update_errors.append(r.stderr.decode("latin-1"))
                time.sleep(0.01)

        failures, found = [], []
        helpers = [threading.Thread(target=watch_dat), threading.Thread(target=update_loop)]
        doors = [threading.Thread(target=self.one_node, args=(n, failures, found)) for n in range(1, NODES + 1)]
        start = time.monotonic()
        for t in helpers + doors:
            t.start()
        for t in doors:
            t.join(120)
        done.set()
        for t in helpers:
            t.join(30)
        took = time.monotonic() - start

        self.assertEqual(failures, [])
        self.assertEqual(update_errors, [])
        self.assertEqual(bad_reads[:3], [], "TWK.DAT read half-written")
        counts = check_log_and_dat(self, self.home)
        self.assertEqual(counts["search"], NODES * len(SEARCHES))
        self.assertEqual(counts["counter"], updates[0] + 1, "one counter line per update run")
        with open(os.path.join(self.home, "TWK.LOG"), "rb") as f:
            logged = sorted((m.group(1).decode(), int(m.group(2))) for m in
                            re.finditer(rb"(Node Caller\d+) Searched (\d+) Entries\.", f.read()))
        self.assertEqual(logged, sorted(found), "each search logged once with its count")
        with open(os.path.join(self.home, "TWK.DAT"), "rb") as f:
            self.assertRegex(f.read(), DAT)
        print("  %d doors, %d searches, %d update runs, %d TWK.DAT reads, %d log lines, %.1f s"
              % (NODES, NODES * len(SEARCHES), updates[0], reads[0], counts["search"] + counts["counter"], took))
        record_figure("nodes", NODES)
        record_figure("node searches", NODES * len(SEARCHES))
        record_figure("update runs", updates[0])
        record_figure("TWK.DAT reads", reads[0])
        record_figure("TWK.LOG lines", counts["search"] + counts["counter"])


if __name__ == "__main__":
    unittest.main()
