"""Whole calls and twk-update runs against their recordings, byte for byte.

The recordings in tests/fixtures/golden were made from a build of the door
before its structure and speed were reworked; every caller's byte, the
SysOp's screen at a few points, the result file, TWK.LOG, TWK.DAT and
twk-update's output must stay as they were (golden_call.py says what is
normalised). A difference fails with the first piece that differs shown as
a diff. tests/tools/golden_record.py makes the recordings again, for an
intended and documented change only.
"""

import unittest

import golden_call


class GoldenCallTest(unittest.TestCase):
    maxDiff = None

    def check(self, scenario):
        with open(golden_call.fixture_path(scenario), "rb") as f:
            expected = golden_call.load_pieces(f.read())
        got = golden_call.record(scenario, expected)
        report = golden_call.differences(expected, got)
        if report:
            self.fail("%s is not what was recorded:\n%s" % (scenario, report))

    def test_pty_call(self):
        self.check("pty-call")

    def test_telnet_call(self):
        self.check("telnet-call")

    def test_plain_and_avatar_calls(self):
        self.check("emulations")

    def test_generated_list_read_in_windows(self):
        self.check("big-list")

    def test_update(self):
        self.check("update")


if __name__ == "__main__":
    unittest.main()
