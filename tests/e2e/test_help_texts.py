"""End-to-end tests of what the programs say of themselves: `twk --help`
names every TWK_ setting the door reads (and none it does not), and
`twk-update --help` states the rule by which the newest list is picked.
"""

import os
import re
import subprocess
import tempfile
import unittest

import harness

SOURCE_DIR = os.environ.get("TWK_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def settings_in_sources(*folders):
    """The TWK_ names the programs' sources in these folders hold as texts."""
    names = set()
    for folder in folders:
        for top, _, files in os.walk(os.path.join(SOURCE_DIR, folder)):
            for name in files:
                if name.endswith((".cpp", ".h")):
                    with open(os.path.join(top, name), encoding="latin-1") as f:
                        names |= set(re.findall(r'"(TWK_[A-Z_]+)', f.read()))
    return names


def run(program, *args):
    r = subprocess.run([harness.program(program)] + list(args), cwd=tempfile.gettempdir(), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=30, env=dict(os.environ, TWK_CONSOLE="none"))
    assert r.returncode == 0 and r.stderr == b"", r
    return r.stdout.decode()


class HelpTextTest(unittest.TestCase):
    def test_door_help_lists_every_setting_the_door_reads(self):
        text = run("twk", "--help")
        environment = text.split("\nEnvironment", 1)[1]
        listed = re.findall(r"^  (TWK_[A-Z_]+|TERM)\b", environment, re.M)
        read = settings_in_sources("startup", "app", "doorkit")
        self.assertIn("TWK_TERMINAL", read)
        self.assertEqual(sorted(set(listed) - {"TERM"}), sorted(read))
        self.assertEqual(len(listed), len(set(listed)), "a setting is listed twice")
        self.assertIn("TERM", listed)
        # Every line fits an 80-column terminal.
        for line in text.splitlines():
            self.assertLessEqual(len(line), 79, line)

    def test_update_help_states_the_new_year_rule(self):
        text = run("update", "--help")
        self.assertNotIn("greatest extension", text)
        flat = " ".join(text.split())
        self.assertIn("NODELIST.002 is taken over NODELIST.365", flat)


if __name__ == "__main__":
    unittest.main()
