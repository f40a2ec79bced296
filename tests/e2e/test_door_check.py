"""End-to-end tests of the door's options: `twk --help`, `--version` and
`twk --check [DROPFILE]`, run in a start folder as the BBS would start the
door, and `twk-update --version`.
"""

import os
import pty
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from e2e_lines import base_env, door32_sys, door_sys, new_folder

VERSION = b"twk (Tarnwick) 1.20\n"


def snapshot(root):
    """Every file and folder below root with its bytes and mode: what the
    check must leave as it was."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            data = None
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    data = f.read()
            found[os.path.relpath(path, root)] = (st.st_mode, st.st_mtime_ns, data)
    return found


class DoorOptionsTest(unittest.TestCase):
    def run_twk(self, *args, cwd=None, env=None, program="twk"):
        return subprocess.run([harness.program(program)] + list(args), cwd=cwd or tempfile.gettempdir(),
                              env=env or base_env(os.devnull), stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=30)

    def test_help_and_version_are_the_only_option_tails(self):
        for args, out in ((["--help"], b"Usage: twk [DROPFILE]\n"), (["-h"], b"Usage: twk [DROPFILE]\n"),
                          (["--version"], VERSION), (["-V"], VERSION)):
            with self.subTest(args=args):
                r = self.run_twk(*args)
                self.assertEqual(r.returncode, 0)
                self.assertTrue(r.stdout.startswith(out), r.stdout)
                self.assertEqual(r.stderr, b"")
        # Anything else is still the drop-file path, named as given.
        for args, path in ((["--HELP"], b"--HELP"), (["--help", "x"], b"--help x"), (["-v"], b"-v")):
            with self.subTest(args=args):
                r = self.run_twk(*args)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr, b"\r\nERROR: " + path + b" not found or BBS type not recognized.\r\n")

    def test_update_version(self):
        for arg in ("--version", "-V"):
            r = self.run_twk(arg, program="update")
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"twk-update (Tarnwick) 1.20\n", b""))


class DoorCheckTest(unittest.TestCase):
    """twk --check in a start folder of the harness (TWK.CFG with absolute
    paths, home/, nodes/NODELIST.123, a DOOR.SYS on COM1), made whole."""

    def good_folder(self, **kw):
        folder = new_folder(**kw)
        self.addCleanup(folder.cleanup)
        folder.write("home/TWKHELP.TXT", "Help\r\n")
        folder.write("home/TWK.DAT", " 6\r\n")
        return folder

    def check(self, folder, *args, env=None, line="stdio"):
        full_env = base_env(folder.dump_path, line=line)
        full_env.update(env or {})
        for k in [k for k, v in full_env.items() if v is None]:
            del full_env[k]
        before = snapshot(folder.path)
        r = subprocess.run([harness.program("twk"), "--check"] + list(args), cwd=folder.path, env=full_env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(snapshot(folder.path), before, "the check changed a file")
        self.assertEqual(r.stderr, b"")
        return r.returncode, r.stdout.decode("latin-1")

    def fix_lines(self, out):
        return [line for line in out.splitlines() if line.startswith("  FIX ")]

    def test_a_folder_that_has_what_a_call_needs(self):
        folder = self.good_folder()
        rc, out = self.check(folder, folder.drop_path)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.fix_lines(out), [])
        for expected in ("  ok    %s/TWK.CFG: 5 lines, lines ending in CR LF" % os.path.realpath(folder.path),
                         "  ok    node list %s/NODELIST.123: 6 lines" % folder.nodes,
                         "  ok    TWK.DAT agrees: 6 lines",
                         "  ok    the SysOp's reports are kept in %s/TWKSYSOP.LOG (at 256 KiB it is renamed "
                         "TWKSYSOP.OLD and begun anew)" % folder.home,
                         "  ok    drop file %s: DOOR.SYS" % folder.drop_path,
                         '  ok      user name "Mary Mcdonald"',
                         '  ok      connect speed "38400 Baud"',
                         '  ok      COM port "1"',
                         '  ok      emulation "1" (ANSI)',
                         '  ok      minutes left "30"',
                         '  ok    caller line: the caller on standard input and output (TWK_LINE="stdio")',
                         "Nothing to fix: a call has what it needs."):
            self.assertIn(expected, out)

    def test_a_list_whose_crc_does_not_match_is_a_warning(self):
        # The list's first line carries the CRC of the rest: a list edited by
        # hand is noted, never a thing to fix.
        source = os.environ.get("TWK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
        with open(os.path.join(source, "tests", "fixtures", "nodelists", "NODELIST.358"), "rb") as f:
            good = f.read()
        lines = good.split(b"\x1a")[0].count(b"\r\n")
        for data, noted in ((good, False), (good.replace(b"Quiet_Harbor", b"Quiet_Harbour"), True)):
            with self.subTest(noted=noted):
                folder = self.good_folder(nodelist=data, nodelist_name="NODELIST.358")
                folder.write("home/TWK.DAT", " %d\r\n" % lines)
                rc, out = self.check(folder, folder.drop_path)
                self.assertEqual(rc, 0, out)
                self.assertEqual(self.fix_lines(out), [])
                note = ("  note  node list %s/NODELIST.358: its CRC does not match its first line "
                        "(the list was edited or is damaged)" % folder.nodes)
                self.assertEqual(note in out, noted, out)

    def test_each_problem_is_named_with_what_to_fix(self):
        # (name, how the good folder is spoiled, check arguments, environment, words of the FIX line[,
        # words no line may hold]). Words None: a set-up a call works with, so nothing is to fix.
        def no_cfg(f):
            os.unlink(os.path.join(f.path, "TWK.CFG"))

        def short_cfg(f):
            f.write("TWK.CFG", "%s\r\nNODES.LST\r\n%s\r\n" % (f.nodes, f.home))

        def blank_in_path(f):
            f.write("TWK.CFG", "%s \r\nNODES.LST\r\n%s\r\n\r\nHarbour Lights\r\n" % (f.nodes, f.home))

        def empty_list_folder(f):
            os.unlink(os.path.join(f.nodes, "NODELIST.123"))

        def old_dat(f):
            f.write("home/TWK.DAT", " 5\r\n")

        def no_logo(f):
            os.unlink(os.path.join(f.path, "CXLOGO.ANS"))

        def no_help(f):
            os.unlink(os.path.join(f.home, "TWKHELP.TXT"))

        def no_result_folder(f):
            f.write("TWK.CFG", "%s\r\nmissing/NODES.LST\r\n%s\r\n\r\nHarbour Lights\r\n" % (f.nodes, f.home))

        def short_drop(f):
            f.write("DOOR.SYS", door_sys(lines=12))

        def shared_no_socket(f):
            f.write("DOOR32.SYS", door32_sys(2, -1))

        def nothing(f):
            pass

        def minutes_no_number(f):
            f.write("DOOR.SYS", door_sys(minutes="sixty"))

        def only_an_archive(f):
            os.unlink(os.path.join(f.nodes, "NODELIST.123"))
            f.write("nodes/NODELIST.Z01", b"PK\x03\x04")

        def lines_1_and_2_swapped(f):
            f.write("TWK.CFG", "NODES.LST\r\n%s\r\n%s\r\n\r\nHarbour Lights\r\n" % (f.nodes, f.home))

        def result_in_a_file(f):
            f.write("TWK.CFG", "%s\r\nhelp/NODES.LST\r\n%s\r\n\r\nHarbour Lights\r\n" % (f.nodes, f.home))
            f.write("home/help", "a file\r\n")

        def port(text):
            return lambda f: f.write("DOOR.SYS", door_sys(com=text))

        def fifo(name):
            def spoil(f):
                os.unlink(os.path.join(f.path, name))
                os.mkfifo(os.path.join(f.path, name))
            return spoil

        empty_path = tempfile.mkdtemp(prefix="twk-check-path-")
        self.addCleanup(shutil.rmtree, empty_path, True)
        # Outside the door's PATH, the check looks in the system's usual folders of programs.
        elsewhere = shutil.which("sz", path="/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin")
        lrzsz_words = ["lrzsz's sz is not in the folders of PATH (PATH=%s)" % empty_path] + (
            ["but is in " + os.path.dirname(elsewhere), "add " + os.path.dirname(elsewhere)] if elsewhere
            else ["install lrzsz"])
        cases = [
            ("no TWK.CFG", no_cfg, [], {}, ["TWK.CFG: No such file or directory", "start folder"]),
            ("three lines", short_cfg, [], {}, ["has 3 lines; the door needs 5"]),
            ("a blank after a path", blank_in_path, [], {}, ["line 1 (node-list folder)", "ends with a blank"]),
            ("no node list", empty_list_folder, [], {}, ["no node list (NODELIST.nnn) found in"]),
            ("TWK.DAT behind the list", old_dat, [], {}, ["TWK.DAT says 5 lines, the list has 6: run twk-update"]),
            ("no logo", no_logo, [], {}, ["CXLOGO.ANS: No such file or directory", "Data File Not Found."]),
            ("no help file", no_help, [], {}, ["TWKHELP.TXT: No such file or directory"]),
            ("no result folder", no_result_folder, [], {}, ["result file's folder", "missing: No such file"]),
            ("a drop file named in lower case that is not there", nothing, ["/bbs/node1/door.sys"], {},
             ["drop file /bbs/node1/door.sys: No such file or directory"]),
            ("a short drop file", short_drop, [], {}, ["DOOR.SYS ends at line 12", "drop-file type"]),
            ("a DOOR32.SYS of a host that shares no socket", shared_no_socket, ["DOOR32.SYS"], {"TWK_LINE": None},
             ["DOOR32.SYS line 2 holds -1: this host shares no socket; set TWK_LINE (see the guide)"]),
            ("an unknown TWK_LINE", nothing, [], {"TWK_LINE": "pipe:3"}, ['TWK_LINE="pipe:3"', "unknown value"]),
            ("a UNIX socket line without its path", nothing, [], {"TWK_LINE": "telnet:unix:"},
             ['TWK_LINE="telnet:unix:"', "expected unix:PATH with PATH the host's socket"]),
            # A path no socket address can hold: the door refuses it before it tries to connect.
            ("a UNIX socket path too long for a socket", nothing, [], {"TWK_LINE": "unix:/" + "s" * 107},
             ['TWK_LINE="unix:/', "is too long for a socket's path (108 bytes, at most 107)"]),
            ("a serial device that is not there", nothing, [], {"TWK_LINE": "/dev/ttyNOSUCH"},
             ["/dev/ttyNOSUCH: No such file or directory"]),
            ("an unknown TERM for the console", nothing, [],
             {"TWK_CONSOLE": "/dev/null", "TERM": "no-such-terminal"}, ["/dev/null: not a terminal"]),
            ("lrzsz not on the door's PATH", nothing, [], {"PATH": empty_path}, lrzsz_words),
            ("a terminal profile the door refuses", nothing, [], {"TWK_TERMINAL": "utf8"},
             ['TWK_TERMINAL="utf8": unknown value (use ansi-bbs, vt or auto)', "every call"]),
            ("minutes left that are no number", minutes_no_number, [], {},
             ['minutes left "sixty"', "no number", "every call ends at the title"]),
            ("a list folder with only the week's archive", only_an_archive, [], {},
             ["NODELIST.Z01", "twk-update --incoming"], ["unpack the node list there"]),
            ("a network with only its week's archive", only_an_archive, [],
             {"TWK_NETWORKS": "FidoNet=NODELIST"},
             ["network 1 FidoNet:", "NODELIST.Z01", "twk-update --incoming"], ["unpack its list there"]),
            ("TWK.CFG lines 1 and 2 swapped", lines_1_and_2_swapped, [], {},
             ["line 2 of TWK.CFG", "a folder, where the result file is expected"], ["let the user", "earlier call"]),
            ("a TCP port that is no port", nothing, [], {"TWK_LINE": "tcp:127.0.0.1:notaport"},
             ['TWK_LINE="tcp:127.0.0.1:notaport"', "cannot resolve"]),
            ("a diff name twk-update refuses", nothing, [], {"TWK_NODEDIFF_NAME": "../x"},
             ['TWK_NODEDIFF_NAME="../x"', "twk-update --incoming stops at it"]),
            ("COM0 with TWK_LINE set", port("COM0:"), [], {}, None, ["local mode"]),
            ("a port the door cannot read with TWK_LINE set", port("LOCAL"), [], {}, None, ["local mode"]),
            ("COM0 without TWK_LINE", port("COM0:"), [], {"TWK_LINE": None}, ["local mode needs a console"]),
            ("TWK.LOG a folder", lambda f: os.mkdir(os.path.join(f.home, "TWK.LOG")), [], {},
             ["TWK.LOG: not an ordinary file", "remove what is there"], ["let the user"]),
            ("a result file in a folder that is a file", result_in_a_file, [], {},
             ["help: not a folder", "correct the path in TWK.CFG"], ["let the user"]),
            ("TWK.CFG a pipe", fifo("TWK.CFG"), [], {}, ["TWK.CFG: not an ordinary file"]),
            ("TWK.DAT a pipe", fifo("home/TWK.DAT"), [], {}, ["TWK.DAT: not an ordinary file"]),
        ]
        for name, spoil, args, env, words, *absent in cases:
            with self.subTest(name):
                folder = self.good_folder()
                spoil(folder)
                # A check that waits on a pipe never answers: check() gives up at its time limit.
                rc, out = self.check(folder, *(args or [folder.drop_path]), env=env)
                fixes = self.fix_lines(out)
                if words is None:
                    self.assertEqual((rc, fixes), (0, []), out)
                else:
                    self.assertEqual(rc, 1, out)
                    self.assertTrue(any(all(w in line for w in words) for line in fixes), "\n".join(fixes))
                for w in absent[0] if absent else []:
                    self.assertNotIn(w, out)

    def test_the_socket_lines_a_host_listens_on(self):
        # The host listens only while it runs the door: the check names the
        # connection and does not try it.
        folder = self.good_folder()
        for line, what in (("tcp:127.0.0.1:2323", "a connection to 127.0.0.1:2323"),
                           ("unix:/bbs/e/1/temp/wwivexec.sock",
                            "a connection to the UNIX socket /bbs/e/1/temp/wwivexec.sock"),
                           ("telnet:unix:temp/door.sock",
                            "a connection to the UNIX socket temp/door.sock, speaking telnet")):
            with self.subTest(line):
                rc, out = self.check(folder, folder.drop_path, line=line)
                self.assertEqual(rc, 0, out)
                self.assertIn("  ok    caller line: %s (not tried: the host listens only while it runs the door) "
                              "(TWK_LINE=\"%s\")" % (what, line), out)

    def test_the_node_list_settings(self):
        # (environment, line expected, line that must not be there, status). A setting the door cannot use
        # is named with what it does instead; one it uses is shown as it is taken.
        name_fix = ('  FIX   TWK_NODELIST_NAME must be a plain name of up to 32 letters, digits, _ or -, not "../x": '
                    "set it to the list's file name before the dot (FSXNET for FSXNET.358), or unset it for "
                    "NODELIST.nnn")
        cases = (
            ({"TWK_NODELIST_NAME": "../x"}, name_fix, "correct line 1 of TWK.CFG", 1),
            ({"TWK_DEFAULT_ZONE": "2x"}, '  FIX   TWK_DEFAULT_ZONE="2x": no zone number (1 to 65535); the door '
                                        "takes zone 1 for the entries before a list's first Zone line", None, 1),
            ({"TWK_DEFAULT_ZONE": "0"}, '  FIX   TWK_DEFAULT_ZONE="0": no zone number (1 to 65535); the door '
                                       "takes zone 1 for the entries before a list's first Zone line", None, 1),
            ({"TWK_DEFAULT_ZONE": "21"}, '  ok    TWK_DEFAULT_ZONE="21": the entries before a list\'s first Zone '
                                        "line are in zone 21", None, 0),
            ({"TWK_ADDRESSES": "yes"}, '  note  TWK_ADDRESSES="yes": only "on" offers the address output and the '
                                      "search by address, so callers get neither", None, 0),
            ({"TWK_ADDRESSES": "On"}, '  ok    TWK_ADDRESSES="On": callers get the address output and the search '
                                     "by address", None, 0),
            ({"TWK_NODEDIFF_NAME": "TQWDIFF"}, '  ok    TWK_NODEDIFF_NAME="TQWDIFF": twk-update --incoming takes the '
                                              "diffs TQWDIFF.nnn or TQWDIFF.Dnn", None, 0),
            # Lists and diffs of one name: a NAME.nnn is a list, so the diffs are NAME.Dnn alone.
            ({"TWK_NODELIST_NAME": "TQWNET", "TWK_NODEDIFF_NAME": "TQWNET"},
             '  ok    TWK_NODEDIFF_NAME="TQWNET": twk-update --incoming takes the diffs TQWNET.Dnn', None, 1),
            ({"TWK_PROTOCOLS": "z"}, '  ok    TWK_PROTOCOLS="z": the transfer menu offers Z-modem', None, 0),
            ({"TWK_PROTOCOLS": "Z, x"}, '  ok    TWK_PROTOCOLS="Z, x": the transfer menu offers X-modem, Z-modem',
             None, 0),
            ({"TWK_PROTOCOLS": "zmodem"}, '  FIX   TWK_PROTOCOLS="zmodem": names no protocols (the letters X, Y and '
                                         "Z, e.g. z); the transfer menu offers all three", None, 1),
        )
        for env, line, absent, rc_wanted in cases:
            with self.subTest(env=env):
                folder = self.good_folder()
                rc, out = self.check(folder, folder.drop_path, env=env)
                self.assertEqual(rc, rc_wanted, out)
                self.assertIn(line + "\n", out)
                if absent:
                    self.assertNotIn(absent, out)
        # Unset or empty, none of them is mentioned.
        folder = self.good_folder()
        for env in ({}, {"TWK_NODELIST_NAME": "", "TWK_DEFAULT_ZONE": "", "TWK_ADDRESSES": "", "TWK_PROTOCOLS": ""}):
            rc, out = self.check(folder, folder.drop_path, env=env)
            self.assertEqual(rc, 0, out)
            for name in ("TWK_NODELIST_NAME", "TWK_DEFAULT_ZONE", "TWK_ADDRESSES", "TWK_PROTOCOLS"):
                self.assertNotIn(name, out)

    def test_every_setting_of_the_guide_is_checked(self):
        # Each variable of the guide's table of settings, set to a value no setting takes, is named by the check
        # (with what the door does with it), so that a new setting cannot go unchecked.
        source = os.environ.get("TWK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
        with open(os.path.join(source, "docs", "sysop-guide.md"), encoding="utf-8") as f:
            guide = f.read()
        table = guide[guide.index("## 5. Settings (environment)"):]
        table = table[:table.index("\n\n", table.index("| variable |"))]
        names = re.findall(r"^\| `(TWK_[A-Z_]+)` \|", table, re.M)
        self.assertIn("TWK_TERMINAL", names)
        folder = self.good_folder()
        for name in names:
            with self.subTest(name):
                rc, out = self.check(folder, folder.drop_path, env={name: "no such value"})
                self.assertTrue(any(name in line and '"no such value"' in line for line in out.splitlines()), out)

    def test_an_unknown_term_in_local_mode(self):
        folder = self.good_folder()
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        rc, out = self.check(folder, env={"TWK_CONSOLE": os.ttyname(slave), "TERM": "no-such-terminal"}, line=None)
        self.assertEqual(rc, 1, out)
        self.assertTrue(any("TERM=no-such-terminal is not known to this system's terminal database" in line
                            and "local mode needs a console" in line for line in self.fix_lines(out)), out)


if __name__ == "__main__":
    unittest.main()
