"""Node lists with absurd lines, through the real door: a line far longer
than any real one is searched and written only up to the door's bound, the
SysOp is told of it once, View shows a long result line piece by piece, and
a list that holds no line end at all still lets the call end at once when
the caller hangs up or the host sends a signal.
"""

import os
import re
import signal
import unittest

import harness
from harness import Door, StartFolder
from test_reliability import to_menu, search

CRLF = b"\r\n"
BOUND = 8192
LIST = "NODELIST.123"
MENU_END = b"uit To Harbour Lights"
# Far more than the scan reads in the seconds a test waits: a sparse file,
# so it costs no disk. Smaller when the file system takes no such size.
SPARSE_SIZES = (1 << 40, 1 << 36, 1 << 33)


def long_list(*lines):
    return b"".join(l + b"\r\n" for l in lines)


class LongLines(unittest.TestCase):
    def folder(self, nodelist, lines=10):
        f = harness.for_test(self, StartFolder(nodelist=nodelist))
        f.write("home/TWK.DAT", " %d\r\n" % lines)
        return f

    def door(self, folder):
        d = harness.for_test(self, Door(folder, hard_timeout=120))
        to_menu(d)
        return d

    def test_a_long_line_is_matched_and_written_up_to_the_bound_and_told_once(self):
        inside = b",1,Long_Inside," + b"x" * (1 << 21)  # the text within the bound
        past = b",2," + b"y" * (3 * BOUND) + b"LONG_INSIDE"  # the text only past it
        plain = b",3,Long_Inside_Too,Town,Op,1-555,9600,CM"
        folder = self.folder(long_list(b";A list with long lines", inside, past, plain))
        door = self.door(folder)
        for _ in range(2):
            search(door, "3", "long_inside")
            door.expect(b" End Of Search. 2 Entries Found. [Enter] = Quit. ", timeout=60)
            door.send(b"\r")
            door.expect(MENU_END)
        result = folder.read("home/NODES.LST")
        self.assertEqual(result, 2 * (inside[:BOUND] + CRLF + plain + CRLF))
        told = "%s line 2: longer than %d bytes, cut" % (LIST, BOUND)
        self.assertEqual(folder.reports().count(told), 1, folder.reports())
        # Every line still counts once: the log has the two searches.
        self.assertEqual(folder.read("home/TWK.LOG").count(b" Searched 2 Entries."), 2)

    def test_view_shows_a_long_result_line_in_pieces(self):
        # A result file with one line of 600 kB (the search writes none such:
        # it is put there while the door waits at the menu): View reads it
        # piece by piece, each piece paged as a line, so the More prompt
        # comes within it, and every byte of it reaches the caller in order.
        folder = self.folder(long_list(b",1,Short,Town,Op,1-555,9600,CM"))
        body = bytes(b"abcdefghij"[i % 10] for i in range(600000))
        door = self.door(folder)
        folder.write("home/NODES.LST", b"first\r\n" + body + b"\r\nlast\r\n")
        door.send(b"v")
        door.expect(b"first")
        prompts = 0
        while True:
            m = door.expect(re.compile(rb"More Y/N \? |last\r\n"), timeout=60)
            if m.group(0) == b"last\r\n":
                break
            prompts += 1
            door.send(b"\r")
        door.expect(b"Press [Enter] To Continue.")
        self.assertGreater(prompts, 0, "the long line was shown as one")
        out = door.output()
        start = out.index(b"first") + len(b"first")
        text = out[start:out.index(b"last\r\n", start)].replace(b"More Y/N ? ", b"")
        self.assertEqual(bytes(c for c in text if 97 <= c <= 106), body)
        door.send(b"\r")
        door.expect(MENU_END)

    def sparse_list(self, folder):
        path = os.path.join(folder.nodes, LIST)
        for size in SPARSE_SIZES:
            try:
                with open(path, "wb") as f:
                    f.truncate(size)
                return
            except OSError:
                continue
        self.skipTest("the file system takes no large sparse file")

    def test_an_endless_line_lets_every_end_of_the_call_through(self):
        for end in ("line dropped", "SIGHUP", "SIGTERM"):
            with self.subTest(end=end):
                folder = self.folder(None)
                self.sparse_list(folder)
                door = self.door(folder)
                search(door, "1", "nowhere")
                door.expect(b" Searching Nodelist Please Wait. ")
                door.expect(re.compile(rb"(?:\xb0[^\xb0]*){50}"), timeout=30)  # the empty bar
                if end == "line dropped":
                    door.hangup()
                else:
                    door.signal(signal.SIGHUP if end == "SIGHUP" else signal.SIGTERM)
                # The list would keep the scan busy for minutes.
                self.assertEqual(door.wait_exit(30), 0)
                self.assertNotIn(b"End Of Search", door.output())


if __name__ == "__main__":
    unittest.main()
