"""End-to-end tests of the installed tree: `cmake --install` of the build
under a DESTDIR with the prefix /usr, the files it puts there, and the
installed programs at work (the door's error exit, the recount, and a
Z-modem download in which the installed door runs the installed dsz); the
example wrappers and systemd units, installed and run as the SysOp guide
shows them; and `make install` itself, which builds a stripped release of
the programs alone and asks only for the packages that building and running
need.
"""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

import socket
import time

import harness
from e2e_lines import BINARY, DoorProc, PlainClient, TelnetClient, base_env, door32_sys, socat_daemon, tcp_pair, zmodem_receive
from wwiv_host import DOOR32_SOCKET, WwivHost

BIN_DIR = harness.BIN_DIR
SOURCE_DIR = os.environ.get("TWK_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

PROMPT = b"Press [Enter] To Continue."
MENU_END = b"uit To Tarnwick Demo BBS"
EXAMPLES = ("run-twk.sh", "run32.sh", "run-twk-tcp.sh", "run-wwiv.sh", "telnet-twk.sh", "telnet-twk.socket",
            "telnet-twk@.service", "twk-update.service", "twk-update.timer")
GUIDE_DOOR = "/bbs/doors/tarnwick"
# What building the programs and running them needs, and nothing else.
BUILD_PACKAGES = {"cmake", "g++", "make", "pkg-config", "libncurses-dev", "libarchive-dev", "lrzsz"}


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.destdir = tempfile.mkdtemp(prefix="twk-install-")
        env = dict(os.environ, DESTDIR=cls.destdir)
        cls.install = subprocess.run(["cmake", "--install", BIN_DIR, "--prefix", "/usr"], env=env,
                                     capture_output=True, timeout=60)
        cls.usr = os.path.join(cls.destdir, "usr")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.destdir, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr.decode(errors="replace"))

    def installed(self, *parts):
        return os.path.join(self.usr, *parts)

    def demo_copy(self):
        """A start folder made from the installed demo data as it is (its
        TWK.CFG names relative paths)."""
        path = tempfile.mkdtemp(prefix="twk-installed-demo-")
        self.addCleanup(shutil.rmtree, path, True)
        shutil.copytree(self.installed("share", "tarnwick", "demo"), path, dirs_exist_ok=True)
        return path

    def test_tree(self):
        for program in (("bin", "twk"), ("bin", "twk-update"), ("libexec", "tarnwick", "dsz")):
            path = self.installed(*program)
            with self.subTest(path=path):
                mode = os.stat(path).st_mode
                self.assertTrue(stat.S_ISREG(mode))
                self.assertTrue(mode & stat.S_IXOTH and mode & stat.S_IROTH)
        # The demo data is installed whole and unchanged.
        demo = os.path.join(SOURCE_DIR, "demo")
        for top, _, files in os.walk(demo):
            for name in files:
                rel = os.path.relpath(os.path.join(top, name), demo)
                with self.subTest(demo=rel):
                    with open(os.path.join(top, name), "rb") as a, \
                            open(self.installed("share", "tarnwick", "demo", rel), "rb") as b:
                        self.assertEqual(a.read(), b.read())
        for rel in ("TWK.CFG", os.path.join("nodelist", "NODELIST.358")):
            self.assertTrue(os.path.isfile(self.installed("share", "tarnwick", "demo", rel)), rel)
        for page, title in (("twk.1", b".TH TWK 1 "), ("twk-update.1", b".TH TWK-UPDATE 1 ")):
            with self.subTest(page=page):
                path = self.installed("share", "man", "man1", page)
                with open(path, "rb") as f:
                    self.assertTrue(f.read().startswith(title))
                if shutil.which("groff"):
                    r = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", path], capture_output=True,
                                       timeout=20)
                    self.assertEqual((r.returncode, r.stderr), (0, b""))
        # The examples of the guide, the wrappers executable.
        examples = self.installed("share", "doc", "tarnwick", "examples")
        self.assertEqual(sorted(os.listdir(examples)), sorted(EXAMPLES))
        for name in EXAMPLES:
            with self.subTest(example=name):
                mode = os.stat(os.path.join(examples, name)).st_mode
                self.assertEqual(bool(mode & stat.S_IXOTH), name.endswith(".sh"))
        # The licence, beside the guide.
        with open(os.path.join(SOURCE_DIR, "LICENSE"), "rb") as a, \
                open(self.installed("share", "doc", "tarnwick", "LICENSE"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        # Nothing is installed outside the prefix.
        self.assertEqual(os.listdir(self.destdir), ["usr"])

    def test_installed_door_takes_the_error_exit(self):
        folder = tempfile.mkdtemp(prefix="twk-installed-")
        self.addCleanup(shutil.rmtree, folder, True)
        missing = os.path.join(folder, "DOOR.SYS")
        r = subprocess.run([self.installed("bin", "twk"), missing], cwd=folder, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=15, env=dict(os.environ, TWK_CONSOLE="none"))
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr, b"\r\nERROR: " + missing.encode() + b" not found or BBS type not recognized.\r\n")

    def test_installed_update_counts_the_demo_list(self):
        folder = self.demo_copy()
        r = subprocess.run([self.installed("bin", "twk-update")], cwd=folder, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(folder, "TWK.DAT"), "rb") as f:
            m = re.fullmatch(rb" (\d+)\r\n", f.read())
        self.assertIsNotNone(m)
        self.assertGreater(int(m.group(1)), 1000)  # the demo list has thousands of lines

    def test_installed_door_runs_the_installed_dsz(self):
        # PATH holds the lrzsz senders and nothing named dsz: the door must
        # find its adapter in ../libexec/tarnwick beside its own folder.
        tools = tempfile.mkdtemp(prefix="twk-path-")
        self.addCleanup(shutil.rmtree, tools, True)
        for name in ("sz", "sb", "sx"):
            found = shutil.which(name)
            if found is None:
                self.skipTest("lrzsz is not installed")
            os.symlink(found, os.path.join(tools, name))

        folder = self.demo_copy()
        client, accepted = tcp_pair()
        with open(os.path.join(folder, "DOOR32.SYS"), "wb") as f:
            f.write(door32_sys(2, accepted.fileno()))
        env = base_env(os.path.join(folder, "screen.dump"))
        env["PATH"] = tools
        door = DoorProc([self.installed("bin", "twk"), os.path.join(folder, "DOOR32.SYS")], folder, env,
                        pass_fds=(accepted.fileno(),), hard_timeout=60)
        self.addCleanup(door.close)
        accepted.close()
        caller = TelnetClient(client)
        self.addCleanup(caller.close)

        def expect(pattern, timeout=15):
            try:
                return caller.expect(pattern, timeout)
            except AssertionError as e:
                raise AssertionError("%s; door stderr %r" % (e, door.stderr()))

        expect(PROMPT)
        caller.send_raw(b"\r\x00")
        expect(MENU_END, timeout=30)  # after the first count of the demo list
        caller.send(b"s")
        expect(b"Enter Your Output Choice -=>> ")
        caller.send_raw(b"2\r\x00")
        expect(b"Exit -=>> ")
        caller.send_raw(b"bbs\r\x00")
        expect(b" Entries Found. [Enter] = Quit. ", timeout=30)
        caller.send_raw(b"\r\x00")
        expect(MENU_END)
        caller.send(b"d")
        expect(b"uit To Main Menu")
        caller.send(b"z")
        expect(b"[Please Wait Activating Protocol]")
        dest = tempfile.mkdtemp(prefix="twk-rz-")
        self.addCleanup(shutil.rmtree, dest, True)
        rc, err = zmodem_receive(caller, dest, timeout=10)
        self.assertEqual(rc, 0, "rz: %s; door stderr %r" % (err, door.stderr()))
        with open(os.path.join(folder, "results.txt"), "rb") as f:
            sent = f.read()
        self.assertGreater(len(sent), 1000)
        with open(os.path.join(dest, "results.txt"), "rb") as f:
            self.assertEqual(f.read(), sent)
        expect(MENU_END)
        caller.close()
        self.assertEqual(door.wait_exit(), 0)


    # -- the guide's examples, installed and run ----------------------------

    def example(self, name, door):
        """The installed example with its settings made for this test: the
        guide's door folder becomes `door`, and the programs are the
        installed ones under DESTDIR (the installed copy names them with the
        prefix, /usr/bin)."""
        with open(self.installed("share", "doc", "tarnwick", "examples", name)) as f:
            text = f.read()
        with open(os.path.join(SOURCE_DIR, "examples", name)) as f:
            self.assertEqual(text, f.read().replace("/usr/local/bin/", "/usr/bin/"))
        text = text.replace("/usr/bin/", self.installed("bin") + "/").replace(GUIDE_DOOR, door)
        path = os.path.join(door, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755 if name.endswith(".sh") else 0o644)
        return path

    def board(self, nodes):
        """A door folder laid out as the guide's section 2 shows it, for one
        node (nodes=False) or with node1/ and node2/: every file tells where
        it was read from."""
        folder = harness.StartFolder(logo="HOME LOGO\r\n", drop=False)
        self.addCleanup(folder.cleanup)
        door = folder.path

        def cfg(results):
            return "\r\n".join([folder.nodes, results, door, "", "Tarnwick Demo BBS"]) + "\r\n"

        folder.write("TWK.CFG", cfg("results.txt"))
        folder.write("TWKHELP.TXT", "HELP FROM THE HOME FOLDER\r\n")
        if nodes:
            for n in (1, 2):
                os.mkdir(os.path.join(door, "node%d" % n))
                folder.write("node%d/TWK.CFG" % n, cfg(os.path.join(door, "node%d" % n, "results.txt")))
                folder.write("node%d/CXLOGO.ANS" % n, "NODE %d LOGO\r\n" % n)
        return folder

    def test_stdio_wrapper_in_both_layouts(self):
        for nodes, logo, results in ((False, b"HOME LOGO", "results.txt"),
                                     (True, b"NODE 2 LOGO", os.path.join("node2", "results.txt"))):
            with self.subTest(nodes=nodes):
                folder = self.board(nodes)
                script = self.example("run-twk.sh", folder.path)
                drop = folder.write("DORINFO2.DEF", harness.dorinfo())
                door = harness.Door(folder, args=["2", drop],
                                    program_name=script, env={"TWK_LINE": None, "TWK_CONSOLE": None})
                self.addCleanup(door.close)
                door.expect(logo)
                harness.to_menu(door, MENU_END)
                door.send(b"h")
                door.expect(b"HELP FROM THE HOME FOLDER")
                harness.to_menu(door, MENU_END)
                door.send(b"s")
                door.expect(b"Enter Your Output Choice -=>> ")
                door.send(b"3\r")
                door.expect(b"Exit -=>> ")
                door.send(b"harbour\r")
                door.expect(b" End Of Search. 1 Entries Found. [Enter] = Quit. ")
                # The wrapper's umask 007: the door's files are for its user
                # and group only.
                for name in (results, "TWK.DAT", "TWK.LOG"):
                    self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder.path, name)).st_mode), 0o660, name)
                door.send(b"\r")
                door.expect(MENU_END)
                door.send(b"q")
                self.assertEqual(door.wait_exit(), 0)
        # The nightly line of the guide works for both: twk-update in the
        # home folder.
        r = subprocess.run([self.installed("bin", "twk-update")], cwd=folder.path, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_door32_wrapper(self):
        # A drop folder with the host's lower-case name, an upper-case one,
        # or the drop file itself; a TWK_LINE left in the environment is not
        # taken over the socket of the drop file.
        for layout, drop_name, arg in ((False, "door32.sys", "dir"), (True, "DOOR32.SYS", "dir"),
                                       (True, "door32.sys", "file")):
            with self.subTest(nodes=layout, name=drop_name, given=arg):
                folder = self.board(layout)
                script = self.example("run32.sh", folder.path)
                drops = os.path.join(folder.path, "temp1")
                os.mkdir(drops)
                client, accepted = tcp_pair()
                with open(os.path.join(drops, drop_name), "wb") as f:
                    f.write(door32_sys(2, accepted.fileno()))
                env = base_env(folder.dump_path, line="stdio")
                door = DoorProc([script, "1", drops if arg == "dir" else os.path.join(drops, drop_name)],
                                folder.path, env, pass_fds=(accepted.fileno(),), hard_timeout=45)
                self.addCleanup(door.close)
                accepted.close()
                caller = TelnetClient(client)
                self.addCleanup(caller.close)
                caller.expect(b"NODE 1 LOGO" if layout else b"HOME LOGO")
                caller.expect(PROMPT)
                self.assertTrue(caller.door_does(BINARY))
                caller.send_raw(b"\r\x00")
                caller.expect(MENU_END)
                caller.close()
                self.assertEqual(door.wait_exit(), 0)

    def test_wwiv_wrapper_in_the_recommended_exec_mode(self):
        # WWIV's "DOOR32 (Socket)" mode (the stand-in of wwiv_host.py) with
        # the chain's command line of the guide: the caller's socket as %H,
        # WWIV's DOOR.SYS as %R; a TWK_LINE left in the environment is not
        # taken over the socket.
        folder = self.board(True)
        script = self.example("run-wwiv.sh", folder.path)
        host = WwivHost(os.path.join(folder.path, "bbs"))
        self.addCleanup(host.close)
        caller = TelnetClient(host.log_on())
        self.addCleanup(caller.close)
        caller.send_raw(b"1\r\n")
        host.read_choice()
        host.write_drop_files(minutes=45)
        host.run_chain(script + " %N %R %H", DOOR32_SOCKET, folder.path, base_env(folder.dump_path, line="stdio"),
                       os.path.join(folder.path, "door.stderr"), hard_timeout=45)
        caller.expect(b"NODE 1 LOGO")
        caller.expect(PROMPT)
        self.assertTrue(caller.door_does(BINARY))
        caller.send(b"\r")
        caller.expect(MENU_END)
        caller.send(b"q")
        self.assertEqual(host.wait(), "process_exit")
        self.assertEqual(host.door.returncode, 0, host.stderr())
        # The handle is a number, or the wrapper refuses to start.
        r = subprocess.run([script, "1", host.door_sys, "%H"], capture_output=True, timeout=15,
                           stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"the socket handle (%H) is no number", r.stderr)

    def test_connect_back_wrapper(self):
        folder = self.board(True)
        script = self.example("run-twk-tcp.sh", folder.path)
        drop = folder.write("DORINFO1.DEF", harness.dorinfo())
        # The host's port is a number, or the wrapper refuses to start.
        r = subprocess.run([script, "1", "{srvPort}", drop], capture_output=True, timeout=15,
                           stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"the host's port", r.stderr)
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(15)
        door = DoorProc([script, "1", str(listener.getsockname()[1]), drop], folder.path,
                        base_env(folder.dump_path), hard_timeout=45)
        self.addCleanup(door.close)
        sock, _ = listener.accept()
        sock.settimeout(None)
        caller = PlainClient(sock)
        self.addCleanup(caller.close)
        caller.expect(b"NODE 1 LOGO")
        caller.expect(PROMPT)
        # A plain line: the door sends no telnet commands.
        self.assertNotIn(b"\xff", caller.payload.quiet(0.3))
        caller.send(b"\r")
        caller.expect(MENU_END)
        caller.close()
        self.assertEqual(door.wait_exit(), 0)

    def test_telnet_daemon_wrapper_and_its_guest_drop_file(self):
        folder = self.board(False)
        script = self.example("telnet-twk.sh", folder.path)
        sock = socat_daemon(self, folder.path, script)
        caller = TelnetClient(sock)
        self.addCleanup(caller.close)
        caller.expect(b"HOME LOGO")
        caller.expect(PROMPT)
        self.assertTrue(caller.door_does(BINARY) and caller.we_do(BINARY))
        # The guest's own start folder, with the DOOR.SYS the guide shows.
        guests = [n for n in os.listdir(folder.path) if n.startswith("guest.")]
        self.assertEqual(len(guests), 1)
        guest = os.path.join(folder.path, guests[0])
        with open(os.path.join(guest, "DOOR.SYS"), "rb") as f:
            drop = f.read()
        self.assertEqual(drop, guide_blocks("The DOOR.SYS it writes, whole")[0].replace(
            b"12/24/26", time.strftime("%m/%d/%y").encode()).replace(b"\n", b"\r\n"))
        caller.send_raw(b"\r\n")
        caller.expect(MENU_END)
        caller.send(b"s")
        caller.expect(b"Enter Your Output Choice -=>> ")
        caller.send_raw(b"3\r\x00")
        caller.expect(b"Exit -=>> ")
        caller.send_raw(b"harbour\r\x00")
        caller.expect(b" Entries Found. [Enter] = Quit. ", timeout=20)
        self.assertTrue(os.path.isfile(os.path.join(guest, "results.txt")))
        self.assertFalse(os.path.exists(os.path.join(folder.path, "results.txt")))
        caller.close()
        # The call's end removes the guest's folder; TWK.DAT and TWK.LOG stay.
        deadline = time.monotonic() + 15
        while os.path.exists(guest):
            if time.monotonic() > deadline:
                self.fail("the guest folder is still there: %s" % os.listdir(guest))
            time.sleep(0.05)
        self.assertTrue(folder.exists("TWK.DAT") and folder.exists("TWK.LOG"))

    def socket_units(self, folder):
        self.example("telnet-twk.sh", folder.path)
        return (self.example("telnet-twk.socket", folder.path), self.example("telnet-twk@.service", folder.path))

    def test_socket_activated_telnet_units(self):
        # What systemd does for telnet-twk.socket, as its settings say:
        # with Accept=yes it accepts each connection itself (TCP_NODELAY on
        # it for NoDelay=yes) and starts one instance of the service per
        # connection, the connection as its standard input and output
        # (StandardInput=socket, StandardOutput=socket), in / under the
        # unit's UMask. (User= is left out: the test runs as its own user.)
        folder = self.board(False)
        socket_unit, service = self.socket_units(folder)
        sock_fields, fields = unit_fields(socket_unit), unit_fields(service)
        self.assertEqual((sock_fields["ListenStream"], sock_fields["Accept"], sock_fields["NoDelay"]),
                         ("2323", "yes", "yes"))
        self.assertTrue(os.path.basename(service).endswith("@.service"))  # an instance per connection
        self.assertEqual((fields["StandardInput"], fields["StandardOutput"]), ("socket", "socket"))
        umask = int(fields["UMask"], 8)
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        calls = []

        def accept_and_start():
            conn, _ = listener.accept()
            if sock_fields["NoDelay"] == "yes":
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            instance = subprocess.Popen(fields["ExecStart"].split(), stdin=conn.fileno(), stdout=conn.fileno(),
                                        stderr=subprocess.PIPE, cwd="/", preexec_fn=lambda: os.umask(umask),
                                        env={"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8"})
            conn.close()
            self.addCleanup(lambda: instance.poll() is None and instance.kill())
            calls.append(instance)

        callers = []
        for _ in range(2):
            sock = socket.create_connection(listener.getsockname(), timeout=15)
            accept_and_start()
            sock.settimeout(None)
            caller = TelnetClient(sock)
            self.addCleanup(caller.close)
            caller.expect(b"HOME LOGO")
            caller.expect(PROMPT)
            self.assertTrue(caller.door_does(BINARY) and caller.we_do(BINARY))
            callers.append(caller)
        # Two calls at once, each in a guest folder of its own.
        guests = [n for n in os.listdir(folder.path) if n.startswith("guest.")]
        self.assertEqual(len(guests), 2)
        first = callers[0]
        first.send_raw(b"\r\n")
        first.expect(MENU_END)
        first.send(b"s")
        first.expect(b"Enter Your Output Choice -=>> ")
        first.send_raw(b"3\r\x00")
        first.expect(b"Exit -=>> ")
        first.send_raw(b"harbour\r\x00")
        first.expect(b" End Of Search. 1 Entries Found. [Enter] = Quit. ", timeout=20)
        for caller in callers:
            caller.close()
        for instance in calls:
            _, err = instance.communicate(timeout=30)
            self.assertEqual(instance.returncode, 0, err)
        self.assertEqual([n for n in os.listdir(folder.path) if n.startswith("guest.")], [])
        # The files the calls made are for the user and the group.
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder.path, "TWK.LOG")).st_mode), 0o660)

    def test_socket_units_pass_systemd_analyze_verify(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is not installed: the socket units' lines are not verified")
        folder = self.board(False)
        socket_unit, service = self.socket_units(folder)
        r = subprocess.run(["systemd-analyze", "verify", socket_unit, service], capture_output=True, timeout=60,
                           cwd=folder.path)
        self.assertEqual((r.returncode, r.stderr.decode(errors="replace")), (0, ""))

    def test_systemd_units(self):
        folder = self.board(True)
        service = self.example("twk-update.service", folder.path)
        fields = {}
        with open(service) as f:
            for line in f:
                if "=" in line and not line.startswith("#"):
                    key, value = line.strip().split("=", 1)
                    fields[key] = value
        self.assertEqual(fields["Type"], "oneshot")
        # What systemd runs: ExecStart in WorkingDirectory, under the unit's
        # UMask (systemd's default is 0022).
        umask = int(fields.get("UMask", "0022"), 8)
        r = subprocess.run(fields["ExecStart"].split(), cwd=fields["WorkingDirectory"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=30, preexec_fn=lambda: os.umask(umask))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(folder.read("TWK.DAT"), b" 6\r\n")
        # The shared group's layout: a door user of the group appends to the
        # TWK.LOG the nightly run made, and replaces its TWK.DAT.
        for name in ("TWK.LOG", "TWK.DAT"):
            with self.subTest(created=name):
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder.path, name)).st_mode), 0o660)
        timer = self.example("twk-update.timer", folder.path)
        with open(timer) as f:
            calendar = [line.split("=", 1)[1].strip() for line in f if line.startswith("OnCalendar=")]
        self.assertEqual(calendar, ["*-*-* 04:30"])
        if shutil.which("systemd-analyze"):
            r = subprocess.run(["systemd-analyze", "calendar", calendar[0]], capture_output=True, timeout=20)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(b"04:30:00", r.stdout)

    def test_first_node_in_ten_steps(self):
        # The guide's list followed on a clean folder, every command as it
        # is written there, in one shell and in order; only the paths are
        # this test's: the board's folders, the installed tree under DESTDIR
        # (its programs first on PATH) and the drop file's place.
        tmp = harness.StartFolder(drop=False)
        self.addCleanup(tmp.cleanup)
        door, nodes = os.path.join(tmp.path, "door"), os.path.join(tmp.path, "spool", "nodelist")
        paths = ((GUIDE_DOOR, door), ("/var/spool/ftn/nodelist", nodes), ("/usr/share/", self.installed("share") + "/"),
                 ("/usr/bin/", self.installed("bin") + "/"), ("/tmp/DOOR.SYS", os.path.join(tmp.path, "DOOR.SYS")))

        def local(text):
            for guide_path, here in paths:
                text = text.replace(guide_path, here)
            return text

        section = guide_section("### A first node in ten steps")
        steps = re.findall(r"^\*\*(\d+)\.\*\*", section, re.M)
        self.assertEqual(steps, [str(n) for n in range(1, 11)])
        commands = []
        for block in re.findall(r"(?:^    \S.*\n)+", section, re.M):
            for line in block.splitlines():
                line = line[4:]
                # A crontab line: what cron runs is the command after its
                # five time fields.
                cron = re.match(r"(\S+\s+){5}(.*)$", line) if re.match(r"[0-9*]", line) else None
                commands.append(cron.group(2) if cron else line)
        self.assertIn("twk-update", commands)
        script = "set -e\n" + "".join(local(c) + "\n" for c in commands)
        env = {k: v for k, v in os.environ.items() if not k.startswith("TWK_")}
        env["PATH"] = self.installed("bin") + os.pathsep + env["PATH"]
        r = subprocess.run(["sh", "-c", script], cwd=tmp.path, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
        out = r.stdout.decode(errors="replace")
        self.assertEqual(r.returncode, 0, out + r.stderr.decode(errors="replace"))
        self.assertIn("\nNothing to fix", out)
        self.assertNotIn("FIX", out)
        self.assertEqual(stat.S_IMODE(os.stat(door).st_mode), 0o2770)
        # The node the steps made takes a call through the wrapper they
        # copied, started as step 10's door entry starts it.
        wrapper = os.path.join(door, "run-twk.sh")
        with open(wrapper) as f:
            text = f.read()
        with open(wrapper, "w") as f:
            f.write(local(text))
        caller = harness.Door(tmp, args=["1", os.path.join(tmp.path, "DOOR.SYS")], program_name=wrapper,
                              env={"TWK_LINE": None, "TWK_CONSOLE": None})
        self.addCleanup(caller.close)
        harness.to_menu(caller, b"uit To Harbour Lights BBS", timeout=30)
        caller.send(b"s")
        caller.expect(b"Enter Your Output Choice -=>> ")
        caller.send(b"3\r")
        caller.expect(b"Exit -=>> ")
        caller.send(b"bbs\r")
        caller.expect(b" Entries Found. [Enter] = Quit. ", timeout=30)
        caller.send(b"\r")
        caller.expect(b"uit To Harbour Lights BBS")
        caller.send(b"q")
        self.assertEqual(caller.wait_exit(), 0)
        self.assertFalse(os.path.exists(os.path.join(door, "results.txt")))

    def test_the_guide_shows_each_example_whole(self):
        guide = guide_blocks()
        for name in EXAMPLES:
            with self.subTest(example=name):
                with open(os.path.join(SOURCE_DIR, "examples", name), "rb") as f:
                    self.assertIn(f.read(), guide)


class MakeInstallTest(unittest.TestCase):
    """`make install` as a SysOp runs it, with the package tools replaced by
    stand-ins that report every package missing and record what would be
    installed. The release build is shared by the tests."""

    @classmethod
    def setUpClass(cls):
        cls.build = tempfile.mkdtemp(prefix="twk-make-release-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.build, ignore_errors=True)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="twk-make-install-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        tools = os.path.join(self.tmp, "tools")
        os.mkdir(tools)
        self.apt_log = os.path.join(self.tmp, "apt.log")
        for name, body in (("dpkg-query", "exit 1\n"),
                           ("apt-get", 'echo "$*" >> %s\n' % self.apt_log),
                           ("sudo", 'exec "$@"\n')):
            with open(os.path.join(tools, name), "w") as f:
                f.write("#!/bin/sh\n" + body)
            os.chmod(os.path.join(tools, name), 0o755)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("MAKE") and k != "MFLAGS"}
        self.env["PATH"] = tools + os.pathsep + os.environ["PATH"]

    def installed_packages(self):
        with open(self.apt_log) as f:
            lines = [line.split() for line in f]
        installs = [words for words in lines if "install" in words]
        self.assertEqual(len(installs), 1, lines)
        return set(w for w in installs[0] if not w.startswith("-") and w != "install")

    def make(self, target, prefix, root, expect=0):
        r = subprocess.run(["make", "-C", SOURCE_DIR, target, "RELEASE_BUILD=" + self.build, "PREFIX=" + prefix,
                            "DESTDIR=" + root, "JOBS=2"], env=self.env, capture_output=True, timeout=600)
        self.assertEqual(r.returncode, expect, r.stdout[-2000:] + r.stderr[-2000:])
        return r

    def test_make_install_builds_a_stripped_release_of_the_programs_alone(self):
        build = self.build
        root = os.path.join(self.tmp, "root")
        self.make("install", "/usr", root)
        packages = self.installed_packages()
        self.assertEqual(packages, BUILD_PACKAGES)
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            cache = f.read()
        self.assertIn("CMAKE_BUILD_TYPE:STRING=Release\n", cache)
        self.assertIn("TWK_TESTS:BOOL=OFF\n", cache)
        built = [name for _, _, files in os.walk(build) for name in files]
        self.assertNotIn("unit_tests", built)
        self.assertEqual([n for n in built if n.startswith("fuzz_")], [])
        for program in (("bin", "twk"), ("bin", "twk-update"), ("libexec", "tarnwick", "dsz")):
            path = os.path.join(root, "usr", *program)
            with self.subTest(program=path):
                sections = subprocess.run(["readelf", "-S", "-W", path], capture_output=True, timeout=20).stdout
                self.assertIn(b".text", sections)
                self.assertNotIn(b".debug_info", sections)
                self.assertNotIn(b".symtab", sections)
        # Run in the staging folder: the door keeps its log of reports where it starts.
        r = subprocess.run([os.path.join(root, "usr", "bin", "twk"), "NO.SUCH"], capture_output=True, timeout=15,
                           cwd=root, stdin=subprocess.DEVNULL, env=dict(os.environ, TWK_CONSOLE="none"))
        self.assertIn(b"not found or BBS type not recognized", r.stderr)
        self.assertTrue(os.path.isfile(os.path.join(root, "usr", "share", "doc", "tarnwick", "examples", "run32.sh")))

    def test_make_demo_builds_the_programs_alone_and_starts_the_door(self):
        # No test tool is installed or built on the way: the build set only,
        # the release build without the tests.
        unset = [w for name in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS", "MAKEOVERRIDES") for w in ("-u", name)]
        argv = ["env"] + unset + ["make", "-C", SOURCE_DIR, "demo", "RELEASE_BUILD=" + self.build, "JOBS=2"]
        with harness.TmuxTerminal(argv, env={"PATH": self.env["PATH"]}, cwd=self.tmp) as term:
            term.wait_for("Press [Enter] To Continue.", timeout=600)
            term.send_keys("Enter")
            term.wait_for("[Q]uit To Tarnwick Demo BBS", timeout=30)
            term.send_keys("q")
            self.assertEqual(term.wait_exit(timeout=20), 0)
        self.assertEqual(self.installed_packages(), BUILD_PACKAGES)
        built = [name for _, _, files in os.walk(self.build) for name in files]
        self.assertIn("twk", built)
        for test_program in ("unit_tests", "vterm_screen"):
            self.assertNotIn(test_program, built)

    def test_make_uninstall_removes_what_make_install_put_under_its_prefix(self):
        root = os.path.join(self.tmp, "root")

        def files(prefix):
            top = root + prefix
            return sorted(os.path.relpath(os.path.join(d, n), top) for d, _, names in os.walk(top) for n in names)

        self.make("install", "/usr", root)
        installed = files("/usr")
        self.assertIn("bin/twk", installed)
        self.assertIn("libexec/tarnwick/dsz", installed)
        self.assertIn("share/tarnwick/install-manifest.txt", installed)
        # A second install under another prefix, and one more under the
        # first: each prefix keeps its own record.
        self.make("install", "/opt/tarnwick", root)
        self.assertEqual(files("/opt/tarnwick"), installed)
        self.make("install", "/usr", root)
        # A file of the SysOp's beside the installed ones stays.
        with open(os.path.join(root, "usr", "share", "doc", "notes.txt"), "w") as f:
            f.write("mine\n")
        self.make("uninstall", "/usr", root)
        self.assertEqual(files("/usr"), ["share/doc/notes.txt"])
        # The project's own folders went with their files; the shared ones stay.
        for gone in ("share/tarnwick", "share/doc/tarnwick", "libexec/tarnwick"):
            self.assertFalse(os.path.exists(os.path.join(root, "usr", gone)), gone)
        self.assertTrue(os.path.isdir(os.path.join(root, "usr", "bin")))
        self.assertEqual(files("/opt/tarnwick"), installed)
        r = self.make("uninstall", "/usr", root, expect=2)
        self.assertIn(b"make install put nothing under " + root.encode() + b"/usr", r.stderr)
        self.make("uninstall", "/opt/tarnwick", root)
        self.assertEqual(files("/opt/tarnwick"), [])

    def test_the_package_sets(self):
        # The developers' default set adds the test tools to the build set.
        script = os.path.join(SOURCE_DIR, "scripts", "install-deps.sh")
        r = subprocess.run([script], env=self.env, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.installed_packages(),
                         BUILD_PACKAGES | {"libgtest-dev", "libgmock-dev", "tmux", "socat", "python3", "libvterm-dev",
                                           "dpkg-dev", "lintian"})
        # A user who is not root and has no sudo is told what is missing and
        # what to do, and nothing is run.
        bare = os.path.join(self.tmp, "bare")
        os.mkdir(bare)
        for name in ("bash", "grep"):
            os.symlink(shutil.which(name), os.path.join(bare, name))
        for name in ("dpkg-query", "apt-get"):
            os.symlink(os.path.join(self.tmp, "tools", name), os.path.join(bare, name))
        with open(os.path.join(bare, "id"), "w") as f:
            f.write("#!/bin/sh\necho 1000\n")
        os.chmod(os.path.join(bare, "id"), 0o755)
        os.remove(self.apt_log)
        r = subprocess.run([script, "--build"], env=dict(self.env, PATH=bare), capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"these Debian packages are missing: cmake", r.stderr)
        self.assertIn(b"run this as root (or install sudo)", r.stderr)
        self.assertFalse(os.path.exists(self.apt_log))
        # make deb's: the build set and the package's tools.
        r = subprocess.run([script, "--deb"], env=self.env, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.installed_packages(), BUILD_PACKAGES | {"dpkg-dev", "lintian"})
        r = subprocess.run([script, "--tests"], env=self.env, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"usage:", r.stderr)


def unit_fields(path):
    """The settings of a systemd unit file: key -> value."""
    fields = {}
    with open(path) as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.strip().split("=", 1)
                fields[key] = value
    return fields


def guide_section(heading):
    """The guide's text from a heading to the next heading of its level or
    above."""
    with open(os.path.join(SOURCE_DIR, "docs", "sysop-guide.md")) as f:
        guide = f.read()
    level = heading.split(" ")[0]
    rest = guide.split("\n" + heading + "\n", 1)[1]
    ends = [m.start() for m in re.finditer(r"^#{1,%d} " % len(level), rest, re.M)]
    return rest[:ends[0]] if ends else rest


def guide_blocks(text=None):
    """The indented code blocks of the SysOp guide, each without its indent
    (those after the first place that holds `text`, when given)."""
    with open(os.path.join(SOURCE_DIR, "docs", "sysop-guide.md"), "rb") as f:
        guide = f.read()
    if text is not None:
        guide = guide.split(text.encode(), 1)[1]
    blocks, block = [], []
    for line in guide.split(b"\n") + [b"end"]:
        if line.startswith(b"    ") or (block and line == b""):
            block.append(line[4:])
            continue
        while block and block[-1] == b"":
            block.pop()
        if block:
            blocks.append(b"\n".join(block) + b"\n")
        block = []
    return blocks


if __name__ == "__main__":
    unittest.main()
