"""End-to-end tests of `twk-update --incoming`: node lists and node diffs as
the board's mail program leaves them in the node-list folder, plain and
archived, taken in before the count."""

import fcntl
import io
import os
import re
import resource
import shutil
import signal
import subprocess
import tarfile
import tempfile
import unittest
import zipfile

BIN_DIR = os.environ.get("TWK_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE_DIR = os.environ.get("TWK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
UPDATE = os.path.join(BIN_DIR, "update")
FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures", "nodelists")

PLAIN = (b" ...Please Wait Updating Counter... \n"
         b" Lines Complete = %d\n"
         b" ...TWK Maintenance Complete... \n")


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def listless(stdout):
    """twk-update's plain output without the line naming the list counted."""
    return re.sub(rb"(?m)^ Counting .*\n", b"", stdout)


def lines_of(data):
    return data.split(b"\x1a")[0].count(b"\r\n")


def zipped(members):
    """A ZIP archive of (name, bytes) members."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(name, data)
    return buf.getvalue()


OLD, NEW, DIFF = fixture("NODELIST.351"), fixture("NODELIST.358"), fixture("NODEDIFF.358")


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def with_crc(first, body):
    """A list of the first line (without its CRC) and the body, the first
    line claiming the body's CRC."""
    return first + b" : %d\r\n" % crc16(body) + body + b"\x1a"


class Zeros(io.RawIOBase):
    """n zero bytes, read in pieces."""

    def __init__(self, n):
        self.n = n

    def readable(self):
        return True

    def readinto(self, b):
        k = min(len(b), self.n)
        b[:k] = bytes(k)
        self.n -= k
        return k


def sanitized():
    """Whether the binary is built with AddressSanitizer, which cannot run
    under a limit of address space."""
    with open(UPDATE, "rb") as f:
        return b"__asan_init" in f.read()


class IncomingTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="twk-incoming-")
        self.addCleanup(shutil.rmtree, self.top)
        self.dir = os.path.join(self.top, "home")
        self.nl = os.path.join(self.dir, "nodelist")
        os.makedirs(self.nl)
        with open(os.path.join(self.dir, "TWK.CFG"), "wb") as f:
            f.write(("%s\r\nresults.txt\r\n%s\r\n" % (self.nl, self.dir)).encode())

    def put(self, name, data):
        with open(os.path.join(self.nl, name), "wb") as f:
            f.write(data)

    def old_list_and(self, name, data):
        """A node-list folder that holds only the old list and `name`."""
        shutil.rmtree(self.nl)
        os.makedirs(self.nl)
        self.put("NODELIST.351", OLD)
        self.put(name, data)
        if os.path.exists(os.path.join(self.dir, "TWK.INC")):
            os.remove(os.path.join(self.dir, "TWK.INC"))  # what earlier runs decided of their archives

    def folder(self):
        """Every file of the node-list folder with its bytes."""
        out = {}
        for name in os.listdir(self.nl):
            with open(os.path.join(self.nl, name), "rb") as f:
                out[name] = f.read()
        return out

    def run_update(self, *args, env=None, prefix=()):
        e = dict(os.environ)
        for k in ("TWK_NODELIST_NAME", "TWK_NODEDIFF_NAME"):
            e.pop(k, None)
        e.update(env or {})
        return subprocess.run([*prefix, UPDATE, *args], cwd=self.dir, stdin=subprocess.DEVNULL, env=e,
                              capture_output=True, timeout=60)

    def unprivileged(self, list_folder_mode):
        """The command prefix that runs twk-update as a user whom file modes
        bind (root is not bound by them), with the folders opened up for
        that user and the node-list folder given list_folder_mode."""
        for path in (self.top, self.dir):
            os.chmod(path, 0o777)
        os.chmod(self.nl, list_folder_mode)
        self.addCleanup(os.chmod, self.nl, 0o755)
        if os.geteuid() != 0:
            return ()
        if shutil.which("setpriv") is None:
            self.skipTest("running as root without setpriv")
        return ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")

    def dat(self):
        with open(os.path.join(self.dir, "TWK.DAT"), "rb") as f:
            return f.read()

    def assert_refused(self, r, before, *texts, count):
        """Nothing in the folder changed, the fault names the file and the
        reason, the list as it stands was counted and the status is 1."""
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(self.folder(), before)
        for t in texts:
            self.assertIn(t, r.stderr)
        self.assertEqual(listless(r.stdout), PLAIN % count)
        self.assertEqual(self.dat(), b" %d\r\n" % count)
        self.assertEqual(sorted(os.listdir(self.top)), ["home"])  # nothing outside the folder
        # Under the sanitizers a leak ends the run with status 1 too: the
        # report itself is what shows it.
        self.assertNotIn(b"Sanitizer", r.stderr)

    def test_an_archive_newer_than_the_list_gives_its_list(self):
        for name, member in (("NODELIST.Z58", "NODELIST.358"), ("nodelist.z58", "nodelist.358")):
            with self.subTest(name=name):
                self.old_list_and(name, zipped([("README.TXT", b"hello"), (member, NEW)]))
                r = self.run_update("--incoming")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, b"")
                self.assertEqual(self.folder()["NODELIST.358"], NEW)
                self.assertEqual(sorted(self.folder()), sorted(["NODELIST.351", "NODELIST.358", name]))
                # Told as it is decided, before the count.
                self.assertEqual(listless(r.stdout), b"Took NODELIST.358 from %s.\n" % name.encode() + PLAIN % lines_of(NEW))
                self.assertEqual(self.dat(), b" %d\r\n" % lines_of(NEW))
                # Taken in once: the next run finds the list as new as the archive.
                r = self.run_update("--incoming")
                self.assertEqual((r.returncode, listless(r.stdout), r.stderr), (0, PLAIN % lines_of(NEW), b""))

    def test_an_archive_no_newer_than_the_list_is_left_alone(self):
        self.put("NODELIST.358", NEW)
        self.put("NODELIST.Z51", zipped([("NODELIST.351", OLD)]))
        before = self.folder()
        r = self.run_update("--incoming")
        self.assertEqual((r.returncode, listless(r.stdout), r.stderr), (0, PLAIN % lines_of(NEW), b""))
        self.assertEqual(self.folder(), before)

    def test_archives_without_the_list_or_damaged_change_nothing(self):
        link = zipfile.ZipInfo("NODELIST.358")
        link.external_attr = 0o120777 << 16  # a symbolic link, pointing out of the folder
        links = io.BytesIO()
        with zipfile.ZipFile(links, "w") as z:
            z.writestr(link, "../../escaped")
        cases = (
            ("a member with ../ in its name", zipped([("../NODELIST.358", NEW)]), "holds no NODELIST.nnn"),
            ("a member in a folder", zipped([("sub/NODELIST.358", NEW)]), "holds no NODELIST.nnn"),
            ("a link", links.getvalue(), "holds no NODELIST.nnn"),
            ("another name", zipped([("NODELIST.TXT", NEW)]), "holds no NODELIST.nnn"),
            ("a damaged archive", zipped([("NODELIST.358", NEW)])[:300], "is damaged"),
            ("no archive at all", b"this is no archive\r\n" * 20, "is damaged"),
        )
        for what, data, why in cases:
            with self.subTest(what):
                self.old_list_and("NODELIST.Z58", data)
                before = self.folder()
                r = self.run_update("--incoming")
                self.assert_refused(r, before, b"twk-update: NODELIST.Z58 " + why.encode(), count=lines_of(OLD))

    def test_a_list_in_an_archive_that_is_not_taken_is_named_with_why(self):
        # The SysOp who lists the archive sees NODELIST.358 in it: the refusal
        # says which member looked like the list and why it was not taken.
        def tar(member, kind, link=""):
            buf = io.BytesIO()
            with tarfile.open(fileobj=buf, mode="w") as t:
                info = tarfile.TarInfo(member)
                info.type, info.linkname = kind, link
                data = NEW if kind == tarfile.REGTYPE else b""
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
            return buf.getvalue()

        cases = (
            (zipped([("../NODELIST.358", NEW)]), b"../NODELIST.358 has a folder in its name"),
            (tar("/tmp/NODELIST.358", tarfile.REGTYPE), b"/tmp/NODELIST.358 has a folder in its name"),
            (tar("NODELIST.358", tarfile.SYMTYPE, "/etc/passwd"), b"NODELIST.358 is a link"),
            (tar("NODELIST.358", tarfile.LNKTYPE, "x"), b"NODELIST.358 is a link"),
            (tar("NODELIST.358", tarfile.CHRTYPE), b"NODELIST.358 is no plain file"),
        )
        for data, why in cases:
            with self.subTest(why=why):
                self.old_list_and("NODELIST.Z58", data)
                before = self.folder()
                r = self.run_update("--incoming")
                self.assert_refused(r, before, b"twk-update: NODELIST.Z58 holds no NODELIST.nnn that can be taken ("
                                    + why + b", which is never taken); nothing was taken from it",
                                    count=lines_of(OLD))

    def test_an_archive_with_two_lists_or_two_diffs_is_refused(self):
        # Which of two members is "the" list cannot be told: taking the first
        # left the newer one in the archive (or took the older one) in silence.
        cases = (
            ("NODELIST.Z58", [("NODELIST.344", OLD), ("NODELIST.358", NEW)], b"NODELIST.344 and NODELIST.358"),
            ("NODELIST.Z58", [("NODELIST.358", NEW), ("nodelist.365", OLD)], b"NODELIST.358 and nodelist.365"),
            ("NODEDIFF.Z58", [("NODEDIFF.358", DIFF), ("NODEDIFF.365", DIFF)], b"NODEDIFF.358 and NODEDIFF.365"),
        )
        for name, members, both in cases:
            with self.subTest(name=name, members=[m for m, _ in members]):
                self.old_list_and(name, zipped(members))
                before = self.folder()
                r = self.run_update("--incoming")
                stem = name.split(".")[0].encode()
                self.assert_refused(r, before, b"twk-update: %s holds more than one %s.nnn (%s); nothing was taken "
                                    b"from it" % (name.encode(), stem, both), count=lines_of(OLD))

    def test_a_diff_gives_this_weeks_list_byte_for_byte(self):
        for name, data in (("NODEDIFF.358", DIFF), ("NODEDIFF.Z58", zipped([("NODEDIFF.358", DIFF)]))):
            with self.subTest(name=name):
                self.old_list_and(name, data)
                r = self.run_update("--incoming")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.folder()["NODELIST.358"], NEW)
                self.assertEqual(self.folder()["NODELIST.351"], OLD)  # the old list stays
                self.assertEqual(sorted(self.folder()), sorted(["NODELIST.351", "NODELIST.358", name]))
                self.assertEqual(listless(r.stdout), b"Applied %s to NODELIST.351, giving NODELIST.358.\n" % name.encode()
                                 + PLAIN % lines_of(NEW))
                self.assertEqual(self.dat(), b" %d\r\n" % lines_of(NEW))

    def test_a_file_or_folder_that_cannot_be_used_is_refused_and_the_list_still_counted(self):
        # What the mail program left may belong to its own user: a diff that
        # cannot be read, a folder that cannot be written. Each is a refusal
        # that names the file; the list as it stands is counted all the same.
        cases = (
            ("an unreadable diff", {"NODEDIFF.358": DIFF}, "NODEDIFF.358", 0o777,
             b"twk-update: NODEDIFF.358 (for NODELIST.351) was not applied: cannot open %s/NODEDIFF.358: "
             b"Permission denied; nothing was changed"),
            ("a diff, the folder read-only", {"NODEDIFF.358": DIFF}, None, 0o555,
             b"twk-update: NODEDIFF.358 (for NODELIST.351) was not applied: cannot create a temporary file in "
             b"%s: Permission denied; nothing was changed"),
            ("an archive, the folder read-only", {"NODELIST.Z58": zipped([("NODELIST.358", NEW)])}, None, 0o555,
             b"twk-update: NODELIST.Z58 was not taken in: cannot create a temporary file in %s: "
             b"Permission denied; nothing was taken from it"),
        )
        for what, files, unreadable, mode, why in cases:
            with self.subTest(what):
                os.chmod(self.nl, 0o755)
                shutil.rmtree(self.nl)
                os.makedirs(self.nl)
                self.put("NODELIST.351", OLD)
                for name, data in files.items():
                    self.put(name, data)
                if unreadable:
                    os.chmod(os.path.join(self.nl, unreadable), 0)
                before = self.folder()
                r = self.run_update("--incoming", prefix=self.unprivileged(mode))
                self.assert_refused(r, before, why % self.nl.encode(), count=lines_of(OLD))

    def test_an_archived_list_then_the_diffs_after_it_oldest_first(self):
        # This week's list comes archived, next week's as a diff made from it.
        nxt = NEW.replace(b"Big_Hub", b"Bog_Hub").replace(b"Day number 358", b"Day number 365")
        body = nxt.split(b"\r\n", 1)[1].split(b"\x1a")[0]
        crc = 0
        for byte in body:
            crc ^= byte << 8
            for _ in range(8):
                crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
        first_new = nxt.split(b"\r\n", 1)[0].rsplit(b" : ", 1)[0] + b" : %d" % crc
        nxt = first_new + b"\r\n" + body + b"\x1a"
        lines = NEW.split(b"\x1a")[0].split(b"\r\n")[:-1]
        at = next(i for i, l in enumerate(lines) if b"Big_Hub" in l)
        diff2 = b"\r\n".join([lines[0], b"D1", b"A1", first_new, b"C%d" % (at - 1), b"D1", b"A1",
                              lines[at].replace(b"Big_Hub", b"Bog_Hub"), b"C%d" % (len(lines) - at - 1)]) + b"\r\n"
        self.put("NODELIST.351", OLD)
        self.put("NODELIST.Z58", zipped([("NODELIST.358", NEW)]))
        self.put("NODEDIFF.365", diff2)
        self.put("NODEDIFF.358", DIFF)  # already in the archived list: not applied again
        r = self.run_update("--incoming")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.folder()["NODELIST.365"], nxt)
        self.assertEqual(listless(r.stdout), b"Took NODELIST.358 from NODELIST.Z58.\n"
                         b"Applied NODEDIFF.365 to NODELIST.358, giving NODELIST.365.\n" + PLAIN % lines_of(nxt))

    def test_diffs_that_fail_change_nothing(self):
        bad_crc = DIFF.replace(b"Third_Harbor", b"Third_Harbour")
        other_week = DIFF.replace(b"Day number 351", b"Day number 344", 1)
        past_end = DIFF.replace(b"C8\r\n", b"C9\r\n")
        no_command = DIFF.replace(b"C8\r\n", b"Copy 8\r\n")
        no_crc = DIFF.replace(b"Day number 358 : 25527", b"Day number 358")
        cases = (
            ("a CRC that does not hold", bad_crc, b"line 4: gives a list whose CRC does not match its first line"),
            ("another week's list", other_week, b"line 1: its first line is not the first line of the old list"),
            ("a command past the end", past_end, b"line 15: C9 runs past the end of the old list"),
            ("a line that is no command", no_command, b'line 15: "Copy 8" is no command'),
            ("a new first line without a CRC", no_crc,
             b'line 4: gives a list whose CRC cannot be checked: its first line ends in no ": nnnnn"'),
        )
        for what, diff, why in cases:
            for name, data in (("NODEDIFF.358", diff), ("NODEDIFF.Z58", zipped([("NODEDIFF.358", diff)]))):
                with self.subTest(what, name=name):
                    self.old_list_and(name, data)
                    before = self.folder()
                    r = self.run_update("--incoming")
                    self.assert_refused(r, before, b"twk-update: " + name.encode() + b" (for NODELIST.351) " + why,
                                        count=lines_of(OLD))

    def test_another_networks_names(self):
        self.put("FSXNET.351", OLD)
        self.put("FSXDIFF.358", DIFF)
        self.put("NODELIST.365", NEW)  # another network's list in the same folder
        r = self.run_update("--incoming", env={"TWK_NODELIST_NAME": "fsxnet", "TWK_NODEDIFF_NAME": "FSXDIFF"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.folder()["FSXNET.358"], NEW)
        self.assertEqual(listless(r.stdout), b"Applied FSXDIFF.358 to FSXNET.351, giving FSXNET.358.\n" + PLAIN % lines_of(NEW))
        self.put("FSXNET.Z65", zipped([("fsxnet.365", NEW)]))
        r = self.run_update("--incoming", env={"TWK_NODELIST_NAME": "FSXNET"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"Took FSXNET.365 from FSXNET.Z65.\n", r.stdout)

    def test_an_edited_list_is_noted_only_with_incoming(self):
        edited = NEW.replace(b"Quiet_Harbor", b"Quiet_Harbour")
        self.put("NODELIST.358", edited)
        r = self.run_update("--incoming")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(listless(r.stdout),
                         b"NODELIST.358: its CRC does not match its first line (the list was edited or is damaged).\n"
                         + PLAIN % lines_of(edited))
        r = self.run_update()
        self.assertEqual((r.returncode, listless(r.stdout), r.stderr), (0, PLAIN % lines_of(edited), b""))

    # -- Files that would take the board's memory, time or list ----------------

    def test_a_diff_larger_than_memory_allows_is_refused_by_name_and_the_list_counted(self):
        # Read whole, 16 MB of empty lines took some 700 MB: under a limit of
        # address space the run ended in std::bad_alloc with no count. Taken
        # as a stream the diff is refused at its first line that is no
        # command, and the list as it stands is counted.
        if sanitized():
            self.skipTest("AddressSanitizer reserves more address space than the limit")
        first = OLD.split(b"\r\n", 1)[0]
        big = first + b"\r\nC1\r\n" + b"\r\n" * (8 << 20)
        limit = 160 << 20

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        for name, data in (("NODEDIFF.358", big), ("NODEDIFF.Z58", zipped([("NODEDIFF.358", big)]))):
            with self.subTest(name=name):
                self.old_list_and(name, data)
                before = self.folder()
                e = dict(os.environ)
                for k in ("TWK_NODELIST_NAME", "TWK_NODEDIFF_NAME"):
                    e.pop(k, None)
                r = subprocess.run([UPDATE, "--incoming"], cwd=self.dir, stdin=subprocess.DEVNULL, env=e,
                                   capture_output=True, timeout=120, preexec_fn=limited)
                self.assert_refused(r, before, b"twk-update: %s (for NODELIST.351) line 3: \"\" is no command"
                                    % name.encode(), count=lines_of(OLD))

    def test_an_archive_that_holds_more_than_the_bound_is_refused_and_not_read_again(self):
        # A compressed tar decompresses what comes before the list to reach
        # it: 1 GiB and a little of zeros in a few MB, on every run.
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w:gz", compresslevel=1) as t:
            pad = tarfile.TarInfo("PADDING.BIN")
            pad.size = (1 << 30) + (1 << 20)
            t.addfile(pad, Zeros(pad.size))
            info = tarfile.TarInfo("NODELIST.358")
            info.size = len(NEW)
            t.addfile(info, io.BytesIO(NEW))
        self.old_list_and("NODELIST.T58", buf.getvalue())
        before = self.folder()
        why = b"twk-update: NODELIST.T58 holds more than 1 GiB (the bound per archive); nothing was taken from it\n"
        r = self.run_update("--incoming")
        self.assert_refused(r, before, why, count=lines_of(OLD))
        # The next run tells the same from what it kept, without reading it.
        r = self.run_update("--incoming")
        self.assert_refused(r, before, why, count=lines_of(OLD))

    def test_an_archive_decided_once_is_not_read_again_until_it_changes(self):
        # A damaged archive is refused; the same bytes made whole again under
        # the same size and time are not read again (the refusal is told as
        # it was); once its time changes it is read, and taken.
        good = zipped([("NODELIST.358", NEW)])
        damaged = bytearray(good)
        damaged[60] ^= 0xFF  # in the member's compressed bytes
        self.old_list_and("NODELIST.Z58", bytes(damaged))
        path = os.path.join(self.nl, "NODELIST.Z58")
        os.utime(path, ns=(1_700_000_000_000_000_000, 1_700_000_000_000_000_000))
        before = self.folder()
        r = self.run_update("--incoming")
        self.assert_refused(r, before, b"twk-update: NODELIST.Z58 is damaged", count=lines_of(OLD))
        first = r.stderr
        with open(path, "r+b") as f:
            f.write(good)
        os.utime(path, ns=(1_700_000_000_000_000_000, 1_700_000_000_000_000_000))
        r = self.run_update("--incoming")
        self.assertEqual((r.returncode, r.stderr), (1, first))
        self.assertNotIn("NODELIST.358", self.folder())
        os.utime(path, ns=(1_700_000_001_000_000_000, 1_700_000_001_000_000_000))
        r = self.run_update("--incoming")
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(self.folder()["NODELIST.358"], NEW)

    def test_only_the_archive_kinds_a_mailer_delivers_are_read(self):
        # An mtree text names files of this system; read as an archive it gave
        # an empty NODELIST.365 and exit status 0.
        mtree = b"#mtree\nNODELIST.365 type=file mode=0644\n"
        cpio = io.BytesIO()
        # A cpio archive (new ASCII format) holding NODELIST.358.
        name = b"NODELIST.358\0"
        head = b"070701" + b"".join(b"%08X" % v for v in (1, 0o100644, 0, 0, 1, 0, len(NEW), 0, 0, 0, 0,
                                                          len(name), 0))
        entry = head + name
        entry += b"\0" * (-len(entry) % 4) + NEW + b"\0" * (-len(NEW) % 4)
        trailer = b"070701" + b"".join(b"%08X" % v for v in (0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 11, 0)) + b"TRAILER!!!\0"
        cpio.write(entry + trailer + b"\0" * (-len(trailer) % 4))
        for name, data in (("NODELIST.Z65", mtree), ("NODELIST.C58", cpio.getvalue())):
            with self.subTest(name=name):
                self.old_list_and(name, data)
                before = self.folder()
                r = self.run_update("--incoming")
                self.assert_refused(r, before, b"twk-update: %s is damaged or no archive that can be read "
                                    b"(Unrecognized archive format); nothing was taken from it" % name.encode(),
                                    count=lines_of(OLD))
        # A tar with each of the filters a mailer uses is read.
        for mode in ("w:gz", "w:bz2", "w:xz"):
            with self.subTest(mode=mode):
                buf = io.BytesIO()
                with tarfile.open(fileobj=buf, mode=mode) as t:
                    info = tarfile.TarInfo("NODELIST.358")
                    info.size = len(NEW)
                    t.addfile(info, io.BytesIO(NEW))
                self.old_list_and("NODELIST.T58", buf.getvalue())
                r = self.run_update("--incoming")
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(self.folder()["NODELIST.358"], NEW)

    def test_an_archived_list_is_checked_as_a_diffs_result_is(self):
        # A list cut short before it was archived replaced the good one with
        # only a note, and the run ended with status 0.
        half = NEW[:len(NEW) // 2]
        first = NEW.split(b"\r\n", 1)[0].rsplit(b" : ", 1)[0]
        comments = with_crc(first, b";S only comments\r\n;S and no node\r\n")
        cases = (
            ("cut short", half, b"holds NODELIST.358, whose CRC does not match its first line (cut short or damaged)"),
            ("no node entry", comments, b"holds NODELIST.358, which holds no node entry"),
        )
        for what, data, why in cases:
            with self.subTest(what):
                self.old_list_and("NODELIST.Z58", zipped([("NODELIST.358", data)]))
                before = self.folder()
                r = self.run_update("--incoming")
                self.assert_refused(r, before, b"twk-update: NODELIST.Z58 " + why + b"; nothing was taken from it\n",
                                    count=lines_of(OLD))
        # A list that states no CRC cannot be checked: it is taken, with a note.
        unclaimed = first + b"\r\n" + NEW.split(b"\r\n", 1)[1]
        self.old_list_and("NODELIST.Z58", zipped([("NODELIST.358", unclaimed)]))
        r = self.run_update("--incoming")
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(self.folder()["NODELIST.358"], unclaimed)
        self.assertEqual(listless(r.stdout), b"Took NODELIST.358 from NODELIST.Z58; its first line states no CRC, "
                         b"so it was taken unchecked.\n" + PLAIN % lines_of(unclaimed))

    # -- Faults of the run itself -------------------------------------------------

    def test_temporary_files_of_stopped_runs_are_removed_unless_a_live_run_holds_the_folder(self):
        stale = ".twk-incoming-AbCd1234"
        self.old_list_and(stale, NEW[:1000])  # what a run killed while writing left
        r = self.run_update("--incoming")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(self.folder()), ["NODELIST.351"])
        self.assertEqual(listless(r.stdout), b"Removed %s, left in the node-list folder by a run that was stopped.\n"
                         % stale.encode() + PLAIN % lines_of(OLD))
        # While another run works in the folder (it holds the folder's lock
        # shared), its file is its own, and this run still works.
        self.old_list_and(stale, NEW[:1000])
        self.put("NODEDIFF.358", DIFF)
        fd = os.open(self.nl, os.O_RDONLY)
        try:
            fcntl.flock(fd, fcntl.LOCK_SH)
            r = self.run_update("--incoming")
        finally:
            os.close(fd)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(self.folder()), sorted([stale, "NODELIST.351", "NODELIST.358", "NODEDIFF.358"]))

    def test_a_run_stopped_by_a_signal_while_writing_leaves_no_temporary_file(self):
        # A list of a million lines gives the run time to be caught writing.
        first = OLD.split(b"\r\n", 1)[0]
        body = b",1,A_Node,Somewhere,A_Sysop,-Unpublished-,300,CM\r\n" * 1000000
        big = first + b"\r\n" + body
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                self.old_list_and("NODELIST.351", big)
                self.put("NODEDIFF.358", first + b"\r\nC1000001\r\n")
                caught = False
                for _ in range(5):
                    p = subprocess.Popen([UPDATE, "--incoming"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    while p.poll() is None:
                        if any(n.startswith(".twk-incoming-") for n in os.listdir(self.nl)):
                            p.send_signal(sig)
                            caught = True
                            break
                    p.wait(timeout=60)
                    if caught:
                        break
                if not caught:
                    self.skipTest("the run ended before it was seen writing")
                self.assertEqual(p.returncode, -sig)
                self.assertEqual(sorted(self.folder()), ["NODEDIFF.358", "NODELIST.351"])

    def test_what_was_decided_is_told_even_when_the_count_fails(self):
        # A diff and no list: the count finds no list, and the reason the
        # diff was not applied was lost with it.
        shutil.rmtree(self.nl)
        os.makedirs(self.nl)
        self.put("NODEDIFF.358", DIFF)
        r = self.run_update("--incoming")
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"twk-update: NODEDIFF.358: there is no NODELIST.nnn to apply it to\n", r.stderr)
        self.assertIn(b"no node list (NODELIST.nnn) found", r.stderr)

    def test_libarchive_is_loaded_only_to_read_an_archive(self):
        # The recount and an intake without archives load neither libarchive
        # nor what it pulls in.
        self.old_list_and("NODEDIFF.358", DIFF)
        loaded = {}
        for what, args in (("recount", ()), ("diff", ("--incoming",)), ("archive", ("--incoming",))):
            if what == "archive":
                self.put("NODELIST.Z65", zipped([("NODELIST.365", NEW)]))
            r = self.run_update(*args, env={"LD_DEBUG": "libs"})
            self.assertIn(r.returncode, (0, 1), r.stderr)
            loaded[what] = b"libarchive.so" in r.stderr
        self.assertEqual(loaded, {"recount": False, "diff": False, "archive": True})

    def test_diffs_named_by_the_last_two_digits_of_their_day(self):
        # NAME.dNN: the day is the first after the day the diff's first line
        # names whose last two digits are NN (351, d58: 358).
        for env, names in (({"TWK_NODELIST_NAME": "TQWNET", "TWK_NODEDIFF_NAME": "TQWNET"}, ("TQWNET.351", "tqwnet.d58")),
                           ({}, ("NODELIST.351", "NODEDIFF.D58"))):
            with self.subTest(names=names):
                shutil.rmtree(self.nl)
                os.makedirs(self.nl)
                self.put(names[0], OLD)
                self.put(names[1], DIFF)
                r = self.run_update("--incoming", env=env)
                self.assertEqual(r.returncode, 0, r.stderr)
                stem = names[0].split(".")[0]
                self.assertEqual(self.folder()[stem + ".358"], NEW)
                self.assertEqual(listless(r.stdout), b"Applied %s to %s, giving %s.358.\n"
                                 % (names[1].encode(), names[0].encode(), stem.encode()) + PLAIN % lines_of(NEW))
                # Taken once: the next run finds the list as new as the diff.
                r = self.run_update("--incoming", env=env)
                self.assertEqual((r.returncode, listless(r.stdout), r.stderr), (0, PLAIN % lines_of(NEW), b""))
        # Across the turn of the year: a diff of list 361 named d03 gives 003.
        nxt = OLD.replace(b"Day number 351", b"Day number 361")
        first = nxt.split(b"\r\n", 1)[0]
        body = nxt.split(b"\r\n", 1)[1].split(b"\x1a")[0]
        shutil.rmtree(self.nl)
        os.makedirs(self.nl)
        self.put("NODELIST.361", nxt)
        new_first = first.replace(b"361", b"003").rsplit(b" : ", 1)[0]
        self.put("NODEDIFF.D03", first + b"\r\nD1\r\nA1\r\n" + new_first + b" : %d\r\nC%d\r\n"
                 % (crc16(body), body.count(b"\r\n")))
        r = self.run_update("--incoming")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("NODELIST.003", self.folder())


if __name__ == "__main__":
    unittest.main()
