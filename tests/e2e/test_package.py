"""End-to-end test of the Debian package: `make deb` in a clean copy of the
sources, the package's control fields and files, lintian's verdict, and the
package installed with dpkg into a folder of its own (dpkg --root, so the
test machine's system is left alone), run, and removed again.

Skipped, saying why, where the package's tools (dpkg-deb, dpkg-shlibdeps,
lintian, cpack) are missing.
"""

import gzip
import io
import os
import re
import shutil
import stat
import subprocess
import tarfile
import tempfile
import unittest

SOURCE_DIR = os.environ.get("TWK_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PACKAGE_TOOLS = ("dpkg-deb", "dpkg-shlibdeps", "lintian", "cpack", "dpkg")

EXAMPLES = ("run-twk.sh", "run32.sh", "run-twk-tcp.sh", "run-wwiv.sh", "telnet-twk.sh", "telnet-twk.socket",
            "telnet-twk@.service", "twk-update.service", "twk-update.timer")
PROGRAMS = ("usr/bin/twk", "usr/bin/twk-update", "usr/libexec/tarnwick/dsz")
UNITS = ("lib/systemd/system/twk-update.service", "lib/systemd/system/twk-update.timer")


def source_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(tarnwick VERSION ([0-9.]+)", f.read()).group(1)


def clean_copy(dest):
    """The sources as a fresh clone has them: the files git tracks or would
    add, without the build folders and whatever else it ignores."""
    r = subprocess.run(["git", "-C", SOURCE_DIR, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                       capture_output=True, timeout=30)
    if r.returncode != 0:
        raise unittest.SkipTest("the sources are no git work tree: %s" % r.stderr.decode(errors="replace"))
    for rel in r.stdout.decode().split("\0"):
        src = os.path.join(SOURCE_DIR, rel)
        if not rel or not os.path.lexists(src):
            continue
        os.makedirs(os.path.dirname(os.path.join(dest, rel)), exist_ok=True)
        shutil.copy2(src, os.path.join(dest, rel), follow_symlinks=False)


class DebPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [t for t in PACKAGE_TOOLS if shutil.which(t) is None]
        if missing:
            raise unittest.SkipTest("no Debian package tools here (%s missing): the package is not tested"
                                    % ", ".join(missing))
        cls.tmp = tempfile.mkdtemp(prefix="twk-deb-")
        cls.src = os.path.join(cls.tmp, "tarnwick")
        os.mkdir(cls.src)
        clean_copy(cls.src)
        env = {k: v for k, v in os.environ.items() if not k.startswith("MAKE") and k not in ("MFLAGS", "DESTDIR")}
        cls.make = subprocess.run(["make", "-C", cls.src, "deb", "JOBS=%d" % max(2, os.cpu_count() or 2)],
                                  env=env, capture_output=True, timeout=600)
        cls.arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                                  timeout=10).stdout.strip()
        cls.debs = sorted(n for n in os.listdir(cls.src) if n.endswith(".deb"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.make.returncode, 0,
                         (self.make.stdout[-3000:] + self.make.stderr[-3000:]).decode(errors="replace"))
        self.assertEqual(self.debs, ["tarnwick_%s_%s.deb" % (source_version(), self.arch)])
        self.deb = os.path.join(self.src, self.debs[0])

    def field(self, name):
        r = subprocess.run(["dpkg-deb", "--field", self.deb, name], capture_output=True, text=True, timeout=20)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.rstrip("\n")

    def members(self):
        """The package's data: path (without ./) -> (tar member, bytes)."""
        r = subprocess.run(["dpkg-deb", "--fsys-tarfile", self.deb], capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = {}
        with tarfile.open(fileobj=io.BytesIO(r.stdout)) as tar:
            for m in tar.getmembers():
                data = tar.extractfile(m).read() if m.isfile() else None
                out[os.path.normpath(m.name)] = (m, data)
        return out

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "tarnwick")
        self.assertEqual(self.field("Version"), source_version())
        self.assertEqual(self.field("Architecture"), self.arch)
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$")
        self.assertEqual(self.field("Section"), "comm")
        self.assertEqual(self.field("Priority"), "optional")
        synopsis, *long = self.field("Description").split("\n")
        self.assertEqual(synopsis, "node-list search door for bulletin-board systems")
        self.assertGreaterEqual(len(long), 3)
        self.assertTrue(all(line.startswith(" ") for line in long), long)

    def test_depends_names_lrzsz_and_every_library_the_programs_link(self):
        depends = {d.strip().split(" ")[0] for d in self.field("Depends").split(",")}
        self.assertIn("lrzsz", depends)
        # Each shared library a program needs comes from a package named in
        # Depends, as dpkg-shlibdeps finds them.
        build = os.path.join(self.src, "build-deb")
        for program in ("twk", "update", "dsz"):
            dynamic = subprocess.run(["readelf", "-d", os.path.join(build, program)], capture_output=True,
                                     text=True, timeout=20).stdout
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
            self.assertTrue(needed, program)
            for soname in needed:
                with self.subTest(program=program, library=soname):
                    owner = subprocess.run(["dpkg-query", "-S", "*/" + soname], capture_output=True, text=True,
                                           timeout=20)
                    self.assertEqual(owner.returncode, 0, owner.stderr)
                    packages = {line.split(":")[0] for line in owner.stdout.splitlines()}
                    self.assertTrue(packages & depends, (packages, depends))

    def test_files(self):
        files = self.members()
        regular = {p for p, (m, _) in files.items() if m.isfile()}
        expected = set(PROGRAMS) | set(UNITS) | {
            "usr/share/man/man1/twk.1.gz", "usr/share/man/man1/twk-update.1.gz",
            "usr/share/doc/tarnwick/README.md", "usr/share/doc/tarnwick/sysop-guide.md",
            "usr/share/doc/tarnwick/copyright", "usr/share/doc/tarnwick/changelog.gz"}
        expected |= {"usr/share/doc/tarnwick/examples/" + n for n in EXAMPLES}
        demo = os.path.join(SOURCE_DIR, "demo")
        for top, _, names in os.walk(demo):
            expected |= {os.path.join("usr/share/tarnwick/demo", os.path.relpath(os.path.join(top, n), demo))
                         for n in names}
        self.assertEqual(regular, expected)
        self.assertEqual({p for p, (m, _) in files.items() if not (m.isfile() or m.isdir())}, set())
        for path, (m, _) in files.items():
            with self.subTest(owner=path):
                self.assertEqual((m.uname, m.gname), ("root", "root"))
        for path in PROGRAMS:
            with self.subTest(program=path):
                self.assertEqual(stat.S_IMODE(files[path][0].mode), 0o755)
                with tempfile.NamedTemporaryFile() as f:
                    f.write(files[path][1])
                    f.flush()
                    sections = subprocess.run(["readelf", "-S", "-W", f.name], capture_output=True,
                                              timeout=20).stdout
                    headers = subprocess.run(["readelf", "-l", "-d", "-W", "--dyn-syms", f.name],
                                             capture_output=True, timeout=20).stdout
                self.assertIn(b".text", sections)
                self.assertNotIn(b".symtab", sections)
                self.assertNotIn(b".debug_info", sections)
                # Built with Debian's hardening flags: read-only relocations
                # bound at start, a stack protector.
                self.assertIn(b"GNU_RELRO", headers)
                self.assertRegex(headers, rb"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags: NOW")
                self.assertIn(b"__stack_chk_fail", headers)

        def source(*parts):
            with open(os.path.join(SOURCE_DIR, *parts), "rb") as f:
                return f.read()

        for page in ("twk.1", "twk-update.1"):
            self.assertEqual(gzip.decompress(files["usr/share/man/man1/%s.gz" % page][1]), source("docs", "man", page))
        self.assertEqual(files["usr/share/doc/tarnwick/copyright"][1], source("LICENSE"))
        self.assertIn(b"MIT License", source("LICENSE"))
        self.assertEqual(files["usr/share/doc/tarnwick/README.md"][1], source("README.md"))
        self.assertEqual(files["usr/share/doc/tarnwick/sysop-guide.md"][1], source("docs", "sysop-guide.md"))
        changelog = gzip.decompress(files["usr/share/doc/tarnwick/changelog.gz"][1]).decode()
        self.assertTrue(changelog.startswith("tarnwick (%s) " % source_version()), changelog)
        # The examples and the units name the programs in /usr/bin.
        for name in EXAMPLES:
            with self.subTest(example=name):
                self.assertEqual(files["usr/share/doc/tarnwick/examples/" + name][1],
                                 source("examples", name).replace(b"/usr/local/bin/", b"/usr/bin/"))
        for unit in UNITS:
            with self.subTest(unit=unit):
                self.assertEqual(files[unit][1], files["usr/share/doc/tarnwick/examples/" + os.path.basename(unit)][1])
                self.assertEqual(stat.S_IMODE(files[unit][0].mode), 0o644)
        self.assertIn(b"\nExecStart=/usr/bin/twk-update\n", files[UNITS[0]][1])
        # Installed, not enabled: no link in /etc and no maintainer script
        # that would make one.
        self.assertFalse([p for p in files if p.startswith("etc")])
        control = subprocess.run(["dpkg-deb", "--ctrl-tarfile", self.deb], capture_output=True, timeout=20).stdout
        with tarfile.open(fileobj=io.BytesIO(control)) as tar:
            scripts = [m.name for m in tar.getmembers() if os.path.basename(m.name) in
                       ("preinst", "postinst", "prerm", "postrm")]
        self.assertEqual(scripts, [])

    def test_lintian_finds_no_error(self):
        r = subprocess.run(["lintian", "--fail-on", "error", self.deb], capture_output=True, text=True, timeout=240)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual([line for line in r.stdout.splitlines() if line.startswith("E:")], [])

    def test_install_run_and_remove(self):
        prefix = []
        if os.geteuid() != 0:
            if shutil.which("fakeroot") is None:
                self.skipTest("dpkg -i needs root or fakeroot; neither is here")
            prefix = ["fakeroot"]
        root = os.path.join(self.tmp, "root")
        admin = os.path.join(root, "var", "lib", "dpkg")
        for sub in ("info", "updates"):
            os.makedirs(os.path.join(admin, sub))
        open(os.path.join(admin, "status"), "w").close()
        # The system's own packages are not in this folder's database, so
        # the Depends are taken as met; the programs run on the system's
        # libraries.
        dpkg = prefix + ["dpkg", "--root=" + root, "--force-depends", "--force-not-root"]
        r = subprocess.run(dpkg + ["-i", self.deb], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        listed = subprocess.run(dpkg + ["-L", "tarnwick"], capture_output=True, text=True, timeout=20).stdout.split()
        self.assertIn("/usr/bin/twk", listed)
        r = subprocess.run([os.path.join(root, "usr", "bin", "twk"), "--version"], capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=15)
        self.assertEqual((r.returncode, r.stdout), (0, ("twk (Tarnwick) %s\n" % source_version()).encode()))
        r = subprocess.run([os.path.join(root, "usr", "bin", "twk-update"), "--version"], capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=15)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.isfile(os.path.join(root, "lib", "systemd", "system", "twk-update.timer")))
        r = subprocess.run(dpkg + ["-r", "tarnwick"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        left = []
        for top, dirs, names in os.walk(root):
            if os.path.relpath(top, root).startswith(os.path.join("var", "lib", "dpkg")):
                continue
            left += [os.path.relpath(os.path.join(top, n), root) for n in names]
            left += [os.path.relpath(os.path.join(top, d), root) for d in dirs
                     if not os.path.join(top, d).startswith(os.path.join(root, "var"))]
        self.assertEqual(left, [])

    def test_readme_and_guide_install_the_package_first(self):
        for doc in ("README.md", os.path.join("docs", "sysop-guide.md")):
            with self.subTest(doc=doc):
                with open(os.path.join(SOURCE_DIR, doc)) as f:
                    text = f.read()
                blocks = re.findall(r"(?:\n    [^\n]*)+", text.split("## Installing", 1)[-1].split("## 1. Install", 1)[-1])
                first = [line.strip() for line in blocks[0].splitlines() if line.strip()]
                commands = [re.sub(r"\s+#.*", "", line) for line in first]
                self.assertIn("make deb", commands)
                self.assertIn("apt install ./tarnwick_*.deb", [c.replace("sudo ", "") for c in commands])
                self.assertLess(commands.index("make deb"),
                                [c.replace("sudo ", "") for c in commands].index("apt install ./tarnwick_*.deb"))


if __name__ == "__main__":
    unittest.main()
