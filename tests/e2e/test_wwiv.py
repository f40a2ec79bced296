"""End-to-end tests of the door under WWIV 5 on Linux, with the stand-in of
wwiv_host.py doing what WWIV's source does: its DOOR32.SYS (comm type 0,
the caller's socket on line 2, seconds on line 9), its exec modes "DOOR32
(Socket)", "Listen Socket Port" and "Listen UNIX Socket" (its relay passes
on the LF of the CR LF that chose the chain), and its SIGKILL of a socket
door whose caller hangs up. The guide's wrapper for the recommended mode,
run-wwiv.sh, is run installed by test_install.
"""

import glob
import os
import shlex
import signal
import subprocess
import time
import unittest

import harness
from e2e_lines import BINARY, TelnetClient, base_env
from wwiv_host import DOOR32_SOCKET, LISTEN_PORT, LISTEN_UNIX, WwivHost

PROMPT = b"Press [Enter] To Continue."
MENU_END = harness.MENU_END


class WwivTest(unittest.TestCase):
    def call(self, mode, line, drop="%R", minutes=59, env=None):
        """A caller logs on to the stand-in, chooses the chain with a CR LF
        and the door starts in `mode` with TWK_LINE=`line` (None: unset) on
        the drop file `drop` (a % code). Returns (folder, host, caller)."""
        folder = harness.for_test(self, harness.StartFolder(drop=False))
        host = WwivHost(os.path.join(folder.path, "bbs"))
        self.addCleanup(host.close)
        caller = TelnetClient(host.log_on())
        self.addCleanup(caller.close)
        caller.send_raw(b"1\r\n")
        self.assertEqual(host.read_choice(), b"1")
        host.write_drop_files(minutes=minutes)
        door_env = base_env(folder.dump_path)
        door_env["TWK_TERMINAL"] = "ansi-bbs"
        door_env.update(env or {})
        command = "cd %s && " % shlex.quote(folder.path)
        command += ("TWK_LINE=%s " % line if line is not None else "unset TWK_LINE; ")
        command += "exec %s %s" % (shlex.quote(harness.program("twk")), drop)
        host.run_chain(command, mode, folder.path, door_env, os.path.join(folder.path, "door.stderr"))
        return folder, host, caller

    def screen(self, host, folder, timeout=10):
        """The SysOp's screen now (the door dumps it on SIGUSR1)."""
        if os.path.exists(folder.dump_path):
            os.unlink(folder.dump_path)
        host.door.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + timeout
        while not os.path.exists(folder.dump_path):
            self.assertLess(time.monotonic(), deadline, "no screen dump")
            time.sleep(0.05)
        return harness.parse_dump(folder.dump_path)

    def quit(self, host, caller):
        caller.send(b"q")
        self.assertEqual(host.wait(), "process_exit", host.stderr())
        self.assertEqual(host.door.returncode, 0, host.stderr())

    def test_wwivs_door32_sys_names_a_telnet_socket_and_seconds(self):
        # run32.sh as the guide has it for DOOR32.SYS hosts: no TWK_LINE, the
        # line from the drop file.
        folder, host, caller = self.call(DOOR32_SOCKET, None, drop="%E")
        caller.expect(PROMPT)
        self.assertTrue(caller.door_does(BINARY), "the door speaks telnet on line 2's socket")
        caller.send(b"\r")
        caller.expect(MENU_END)
        # 3540 seconds on line 9: 59 minutes left on the SysOp's status row.
        status = self.screen(host, folder).row(25)
        self.assertRegex(status, r" 59 MIN +$")
        self.quit(host, caller)
        # twk --check reads the file as the call did.
        env = base_env(os.devnull)
        r = subprocess.run([harness.program("twk"), "--check", host.door32_sys], cwd=folder.path, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertIn(b'minutes left "59"', r.stdout)
        self.assertIn(b"DOOR32.SYS line 4 names WWIV, which writes the time left in seconds: line 9 taken as 59 "
                      b"minutes; and comm type 0 with a socket on line 2: descriptor %d taken as the caller's "
                      b"telnet socket (TWK_LINE=telnet:fd:%d)" % (host.host.fileno(), host.host.fileno()), r.stdout)

    def test_the_listen_modes_connect_and_the_title_waits_for_the_caller(self):
        # WWIV's relay passes on what is left of the caller's CR LF, a LF:
        # the title waits for the caller's own Enter on a plain line and on
        # a telnet line alike.
        for mode, line in ((LISTEN_UNIX, "unix:%Z"), (LISTEN_UNIX, "telnet:unix:%Z"),
                           (LISTEN_PORT, "tcp:127.0.0.1:%Z"), (LISTEN_PORT, "telnet:tcp:127.0.0.1:%Z")):
            with self.subTest(mode=mode, line=line):
                folder, host, caller = self.call(mode, line)
                caller.expect(PROMPT)
                self.assertNotIn(b"Main Menu", caller.payload.quiet(1.5))
                caller.send(b"\r")
                caller.expect(MENU_END)
                self.quit(host, caller)

    def test_a_sigkill_at_hang_up_leaves_files_the_next_call_removes(self):
        folder, host, caller = self.call(LISTEN_PORT, "tcp:127.0.0.1:%Z")
        # A batch file of a call still running (this test's own process).
        live = os.path.join(folder.home, "ZXFER-%d.BAT" % os.getpid())
        with open(live, "w") as f:
            f.write("dsz port 1 D sz NODES.LST\r\n")
        caller.expect(PROMPT)
        caller.send(b"\r")
        caller.expect(MENU_END)
        caller.send(b"s")
        caller.expect(b"Enter Your Output Choice -=>> ")
        caller.send(b"3\r")
        caller.expect(b"Exit -=>> ")
        caller.send(b"harbour\r")
        caller.expect(b" End Of Search. 1 Entries Found. [Enter] = Quit. ", timeout=20)
        caller.send(b"\r")
        caller.expect(MENU_END)
        caller.send(b"d")
        caller.expect(b"uit To Main Menu")
        caller.send(b"z")
        caller.expect(b"**\x18B0", timeout=20)  # sz asks the caller's receiver to start
        pid = host.door.pid
        left = os.path.join(folder.home, "ZXFER-%d.BAT" % pid)
        self.assertTrue(os.path.exists(left), os.listdir(folder.home))
        caller.close()
        self.assertEqual(host.wait(), "socket_error")
        self.assertEqual(host.door.returncode, -9)
        # Killed: nothing could be cleaned up.
        self.assertTrue(os.path.exists(left))
        self.assertTrue(os.path.exists(os.path.join(folder.home, "NODES.LST")))

        # The next call on this node removes what the killed one left, and
        # leaves the batch file of the call that still runs.
        host2 = WwivHost(host.root)
        self.addCleanup(host2.close)
        caller2 = TelnetClient(host2.log_on())
        self.addCleanup(caller2.close)
        caller2.send_raw(b"1\r\n")
        host2.read_choice()
        host2.write_drop_files()
        env = base_env(folder.dump_path)
        env["TWK_TERMINAL"] = "ansi-bbs"
        command = "cd %s && TWK_LINE=telnet:fd:%%H exec %s %%R" % (shlex.quote(folder.path),
                                                                   shlex.quote(harness.program("twk")))
        host2.run_chain(command, DOOR32_SOCKET, folder.path, env, os.path.join(folder.path, "door2.stderr"))
        caller2.expect(PROMPT)
        caller2.send(b"\r")
        caller2.expect(MENU_END)
        self.assertFalse(os.path.exists(left))
        self.assertFalse(os.path.exists(os.path.join(folder.home, "NODES.LST")))
        self.assertTrue(os.path.exists(live))
        self.assertEqual(glob.glob(os.path.join(folder.home, "*.BAT")), [live])
        self.quit(host2, caller2)


if __name__ == "__main__":
    unittest.main()
