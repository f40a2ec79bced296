#!/usr/bin/env python3
"""Records the golden calls (tests/fixtures/golden/*.rec) from a build.

Rerun it only when a change to what callers receive, what the SysOp sees or
what the door and twk-update write is intended and documented, never to make
e2e.test_golden pass; say in the commit which text changed and why.

    tests/tools/golden_record.py BUILD_DIR [SCENARIO ...]

BUILD_DIR holds twk, update and dsz (a build of the commit whose output is
the reference). The scenarios are those of tests/e2e/golden_call.py.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    os.environ["TWK_BIN_DIR"] = os.path.abspath(argv[1])
    sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
    import golden_call
    names = argv[2:] or sorted(golden_call.SCENARIOS)
    for name in names:
        pieces = golden_call.record(name)
        with open(golden_call.fixture_path(name), "wb") as f:
            f.write(golden_call.dump_pieces(pieces))
        print("%s: %d pieces, %d bytes" % (name, len(pieces), sum(len(p.data) for p in pieces)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
