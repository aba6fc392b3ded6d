"""The archive installer against a table of crafted archives: what a good
archive unpacks to, and that every hostile or broken one is refused with
nothing left behind, inside the inbox or outside it."""

import io
import json
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zipcraft import (Entry, MADE_BY_UNIX, UNIX_DIR, UNIX_LINK, build,  # noqa: E402
                      deflate_raw, patch)

PROBE = None  # set from the command line


def python_zip(files, compression=zipfile.ZIP_DEFLATED, streamed=False):
    """Archive made by Python's zipfile; streamed writes data descriptors."""
    buffer = io.BytesIO()

    class Unseekable(io.RawIOBase):
        def writable(self):
            return True

        def write(self, b):
            return buffer.write(b)

    target = Unseekable() if streamed else buffer
    with zipfile.ZipFile(target, "w", compression) as z:
        for name, data in files:
            if data is None:
                z.writestr(zipfile.ZipInfo(name), b"")
            elif streamed:
                with z.open(name, "w") as f:
                    f.write(data)
            else:
                z.writestr(name, data)
    return buffer.getvalue()


CZECH = [
    ("projekt/", None),
    ("projekt/Příliš žluťoučký kůň.opx", "úpěl ďábelské ódy\n".encode() * 50),
    ("projekt/data/mapa.bin", bytes(range(256)) * 300),
    ("projekt/data/prázdný.txt", b""),
    ("projekt/prázdná složka/", None),
]

BIG = os.urandom(200_000)

MIB = 1 << 20
RATIO = 200              # zip::ZipLimits::maxRatio
RATIO_FLOOR = 16 * MIB   # zip::ZipLimits::ratioFloorBytes
RESERVE = 256 * MIB      # peer::SpaceReserve::minBytes
PAD = os.urandom(300_000)


# Makes the declared total a multiple of RATIO, so that an archive of exactly
# the limiting ratio exists.
RATIO_PAD = 70_000 + (-(RATIO_FLOOR + MIB + 70_000)) % RATIO


def at_ratio(over):
    """Zeros plus incompressible padding, the archive's size set by its comment
    so that the declared total is exactly RATIO times the archive (or one byte
    less archive than that)."""
    entries = [Entry("nuly.bin", bytes(RATIO_FLOOR + MIB)), Entry("výplň.bin", PAD[:RATIO_PAD], method=0)]
    total = RATIO_FLOOR + MIB + RATIO_PAD
    size = total // RATIO - (1 if over else 0)
    archive = build(entries, comment=b"c" * (size - len(build(entries))))
    assert len(archive) == size and total % RATIO == 0
    return archive


def declaring(total):
    """An archive whose entries declare exactly `total` bytes, well inside the ratio."""
    pad = PAD[:min(len(PAD), total)]
    return build([Entry("nuly.bin", bytes(total - len(pad))), Entry("výplň.bin", pad, method=0)])


# name, archive bytes, {relative path: bytes, or None for a folder}
ACCEPTED = [
    ("nested Czech names, deflated", python_zip(CZECH),
     {p.rstrip("/"): d for p, d in CZECH}),
    ("stored method", python_zip([("a.txt", b"stored"), ("b/c.bin", BIG)], zipfile.ZIP_STORED),
     {"a.txt": b"stored", "b": None, "b/c.bin": BIG}),
    ("data descriptors", python_zip([("s/one", b"1" * 1000), ("s/two", BIG)], streamed=True),
     {"s": None, "s/one": b"1" * 1000, "s/two": BIG}),
    ("empty archive", python_zip([]), {}),
    ("empty archive with a comment", build([], comment=b"nothing here"), {}),
    ("Zip64 sizes and end records",
     build([Entry("z/big.bin", BIG, zip64=True), Entry("z/small", b"x", method=0, zip64=True)],
           zip64_end=True),
     {"z": None, "z/big.bin": BIG, "z/small": b"x"}),
    ("code page 437 name", build([Entry(b"caf\x82.txt", b"cp437", flags=0)]), {"café.txt": b"cp437"}),
    ("directory by mode only", build([Entry("d", external=UNIX_DIR, method=0), Entry("d/f", b"f")]),
     {"d": None, "d/f": b"f"}),
    ("empty deflated file", build([Entry("zero", b"")]), {"zero": b""}),
    ("ratio exactly at the limit", at_ratio(over=False),
     {"nuly.bin": bytes(RATIO_FLOOR + MIB), "výplň.bin": PAD[:RATIO_PAD]}),
    ("zeros up to the ratio floor", build([Entry("nuly.bin", bytes(RATIO_FLOOR))]),
     {"nuly.bin": bytes(RATIO_FLOOR)}),
]


def bomb():
    data = b"\0" * (8 << 20)
    return build([Entry("bomb.bin", data, usize=1024)])



def overlapping():
    first = Entry("a", b"A" * 100, method=0)
    second = Entry("b", b"B" * 50, method=0)
    # Widening "a" over the header of "b" keeps every offset valid.
    return build([first, second]).replace(
        b"\x64\x00\x00\x00\x64\x00\x00\x00\x01\x00", b"\xa0\x00\x00\x00\xa0\x00\x00\x00\x01\x00")


def truncated(cut):
    good = python_zip(CZECH)
    return good[:cut(len(good))]


def bad_crc():
    good = build([Entry("f.txt", b"hello")])
    crc = zlib.crc32(b"hello").to_bytes(4, "little")
    return patch(good, crc, (zlib.crc32(b"hello") ^ 1).to_bytes(4, "little"))


def corrupt_deflate():
    raw = bytearray(deflate_raw(b"some text " * 100))
    raw[0] |= 0x06  # the reserved block type
    return build([Entry("f", b"some text " * 100, payload=bytes(raw))])


# name, archive bytes, expected words in the reason
REFUSED = [
    ("zip slip, leading ..", build([Entry("../evil.txt", b"x")]), "leave the folder"),
    ("zip slip, inner ..", build([Entry("a/../../evil.txt", b"x")]), "leave the folder"),
    ("harmless-looking ..", build([Entry("a/../b", b"x")]), "leave the folder"),
    ("dot part", build([Entry("a/./b", b"x")]), "leave the folder"),
    ("empty part", build([Entry("a//b", b"x")]), "leave the folder"),
    ("absolute name", build([Entry("/tmp/evil.txt", b"x")]), "absolute"),
    ("drive letter", build([Entry("C:/evil.txt", b"x")]), "drive"),
    ("drive-relative", build([Entry("C:evil.txt", b"x")]), "drive"),
    ("backslash slip", build([Entry("..\\evil.txt", b"x")]), "backslash"),
    ("NUL in name", build([Entry(b"good.txt\0../../evil", b"x")]), "NUL"),
    ("control character", build([Entry("a\nb", b"x")]), "control"),
    ("invalid UTF-8 name", build([Entry(b"\xff\xfe.txt", b"x", flags=0x800)]), "UTF-8"),
    ("empty name", build([Entry("", b"x")]), "empty name"),
    ("symbolic link", build([Entry("link", b"/etc", method=0, external=UNIX_LINK)]), "symbolic link"),
    ("link then file through it",
     build([Entry("d", b"/tmp", method=0, external=UNIX_LINK), Entry("d/evil", b"x")]), "symbolic link"),
    ("device node", build([Entry("dev", b"", method=0, external=0o020644 << 16)]), "special file"),
    ("encrypted", build([Entry("secret", b"x", flags=1)]), "encrypted"),
    ("AES method", build([Entry("secret", b"x", method=99)]), "encrypted"),
    ("unsupported method", build([Entry("b.bz2", b"x", method=12)]), "method 12"),
    ("duplicate entry", build([Entry("same", b"1"), Entry("same", b"2")]), "duplicate"),
    ("file then folder of that name", build([Entry("a", b"1"), Entry("a/b", b"2")]), "both a file and a folder"),
    ("folder then file of that name", build([Entry("a/b", b"2"), Entry("a", b"1")]), "both a file and a folder"),
    ("bad CRC", bad_crc(), "CRC"),
    ("corrupt deflate data", corrupt_deflate(), "compressed data"),
    ("declared size too small (bomb)", bomb(), "beyond its declared size"),
    ("deflate bomb, 100 MB of zeros", build([Entry("bomb.bin", bytes(100_000_000))]), "over the 200:1 limit"),
    ("bomb split into entries under the floor",
     build([Entry(f"b{i}.bin", bytes(RATIO_FLOOR // 4)) for i in range(8)]), "over the 200:1 limit"),
    ("ratio one byte over the limit", at_ratio(over=True), "over the 200:1 limit"),
    ("zeros one byte past the ratio floor", build([Entry("nuly.bin", bytes(RATIO_FLOOR + 1))]),
     "over the 200:1 limit"),
    ("declared size too large", build([Entry("f", b"abc", usize=4)]), "shorter"),
    ("stored sizes differ", build([Entry("f", b"abc", method=0, usize=2)]), "sizes differ"),
    ("compressed size past the directory", build([Entry("f", b"abc", csize=10_000)]), "outside"),
    ("compressed size with trailing bytes",
     build([Entry("f", b"abc", payload=deflate_raw(b"abc") + b"junk", csize=len(deflate_raw(b"abc")) + 4)]),
     "past its compressed end"),
    ("overlapping entries", overlapping(), "overlap"),
    ("truncated in half", truncated(lambda n: n // 2), "not a ZIP"),
    ("truncated by one byte", truncated(lambda n: n - 1), "not a ZIP"),
    ("only a local header", b"PK\x03\x04" + b"\0" * 26, "not a ZIP"),
    ("nothing", b"", "not a ZIP"),
    ("directory with data", build([Entry("d/", b"x")]), "directory entry with data"),
    ("name longer than any path", build([Entry("d/" * 2048 + "f", b"x")]), "entry name too long"),
    ("directory with a wrong CRC", build([Entry("d", b"", method=0, external=UNIX_DIR, crc=0x5A5A5A5A)]), "CRC"),
    ("Zip64 value without its field",
     patch(build([Entry("f", b"abc", method=0)]), b"\x03\x00\x00\x00\x01\x00", b"\xff\xff\xff\xff\x01\x00"),
     "Zip64"),
]


def on_windows():
    """The Windows probe runs under wine, which sees / as drive Z:."""
    return PROBE.endswith(".exe")


def probe(*args, wrapper=()):
    if on_windows():
        wrapper = ("wine", *wrapper)
        args = ["Z:" + a.replace("/", "\\") if a.startswith("/") else a for a in args]
    out = subprocess.run([*wrapper, PROBE, *args], capture_output=True, check=True, text=True).stdout
    return json.loads(out)


def with_parents(tree):
    """Adds the folders that the paths of tree imply."""
    full = dict(tree)
    for path in tree:
        parts = path.split("/")
        for i in range(1, len(parts)):
            full.setdefault("/".join(parts[:i]), None)
    return full


def snapshot(root):
    """Every path under root, relative, with file contents."""
    found = {}
    for base, dirs, files in os.walk(root):
        for d in dirs:
            path = os.path.join(base, d)
            found[os.path.relpath(path, root)] = "link" if os.path.islink(path) else None
        for f in files:
            path = os.path.join(base, f)
            with open(path, "rb") as fh:
                found[os.path.relpath(path, root)] = fh.read()
    return found


class Fixture(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="peer-archive-")
        self.inbox = os.path.join(self.work, "inbox")
        os.mkdir(self.inbox)
        self.target = os.path.join(self.inbox, "projekt.zip.unpacked")

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.work], check=False)

    def install(self, data, *options):
        archive = os.path.join(self.work, "archive.zip")
        with open(archive, "wb") as f:
            f.write(data)
        return probe(*options, "install", archive, self.target)


class Accepted(Fixture):
    def test_table(self):
        for name, data, expected in ACCEPTED:
            with self.subTest(name):
                result = self.install(data)
                self.assertTrue(result["ok"], result["reason"])
                self.assertEqual(snapshot(self.target), with_parents(expected))
                self.assertEqual(os.listdir(self.inbox), ["projekt.zip.unpacked"])
                self.assertTrue(probe("verify", os.path.join(self.work, "archive.zip"))["ok"])
                subprocess.run(["rm", "-rf", self.target], check=True)

    def test_replaces_an_earlier_install(self):
        self.assertTrue(self.install(python_zip([("old.txt", b"old")]))["ok"])
        self.assertTrue(self.install(python_zip([("new.txt", b"new")]))["ok"])
        self.assertEqual(snapshot(self.target), {"new.txt": b"new"})

    def test_a_link_in_place_of_the_target_is_replaced_not_followed(self):
        if on_windows():
            self.skipTest("wine shows a POSIX link as a reparse point it cannot remove; the files seam's tests "
                          "cover links and junctions where the system makes them")
        outside = os.path.join(self.work, "outside")
        os.mkdir(outside)
        os.symlink(outside, self.target)
        self.assertTrue(self.install(python_zip([("f.txt", b"in")]))["ok"])
        self.assertFalse(os.path.islink(self.target))
        self.assertEqual(snapshot(self.target), {"f.txt": b"in"})
        self.assertEqual(os.listdir(outside), [])


class Refused(Fixture):
    def test_table(self):
        for name, data, reason in REFUSED:
            with self.subTest(name):
                result = self.install(data)
                self.assertFalse(result["ok"])
                self.assertIn(reason, result["reason"])
                # Nothing of the attempt anywhere: no target, no staging
                # folder, nothing written beside the inbox.
                self.assertEqual(os.listdir(self.inbox), [])
                self.assertEqual(sorted(os.listdir(self.work)), ["archive.zip", "inbox"])
                self.assertFalse(probe("verify", os.path.join(self.work, "archive.zip"))["ok"])

    def test_failure_keeps_an_earlier_install(self):
        self.assertTrue(self.install(python_zip([("old.txt", b"old")]))["ok"])
        self.assertFalse(self.install(bad_crc())["ok"])
        self.assertEqual(snapshot(self.target), {"old.txt": b"old"})
        self.assertEqual(os.listdir(self.inbox), ["projekt.zip.unpacked"])

    def test_late_failure_removes_what_was_written(self):
        # The first entries unpack fine; the last one is broken.
        data = build([Entry("a/one", b"1" * 5000), Entry("a/two", b"2"), Entry("z", b"x", crc=0)])
        self.assertIn("CRC", self.install(data)["reason"])
        self.assertEqual(os.listdir(self.inbox), [])


class FreeSpace(Fixture):
    def test_table_of_given_figures(self):
        data = declaring(MIB)
        gib = 1 << 30
        # name, free bytes, file system size, installed
        cases = [
            ("fits with the reserve to the byte", MIB + RESERVE, gib, True),
            ("one byte short of the reserve", MIB + RESERVE - 1, gib, False),
            ("1 % of a large file system fits to the byte", MIB + gib, 100 * gib, True),
            ("one byte short of 1 % of a large file system", MIB + gib - 1, 100 * gib, False),
            ("less free than the reserve alone", RESERVE - 1, gib, False),
        ]
        for name, free, size, installed in cases:
            with self.subTest(name):
                result = self.install(data, "--free", str(free), "--fs-size", str(size))
                self.assertEqual(result["ok"], installed, result["reason"])
                if installed:
                    self.assertEqual(sorted(snapshot(self.target)), ["nuly.bin", "výplň.bin"])
                    subprocess.run(["rm", "-rf", self.target], check=True)
                else:
                    self.assertIn("not enough free space", result["reason"])
                    self.assertIn(f"{free} bytes", result["reason"])
                    self.assertEqual(os.listdir(self.inbox), [])
                # The free space is the installer's business alone.
                self.assertTrue(probe("verify", os.path.join(self.work, "archive.zip"))["ok"])

    def test_real_file_system_of_300_mib(self):
        if on_windows():
            self.skipTest("needs a tmpfs mounted in a mount namespace of its own (Linux)")
        # The inbox is a file system of its own, mounted in a mount namespace
        # only the probe sees; 1 % of it is less than the fixed reserve.
        mount = ('mount -t tmpfs -o size=300m zorvinka-space "$0" || exit 97\n'
                 '"$@"\n'
                 'status=$?\n'
                 'echo "left: $(find "$0" -mindepth 1 | wc -l)" >&2\n'
                 'exit $status\n')
        fits = 300 * MIB - RESERVE
        for name, total, installed, left in [("fits to the byte", fits, True, 3),
                                             ("one byte too many", fits + 1, False, 0)]:
            with self.subTest(name):
                archive = os.path.join(self.work, "archive.zip")
                with open(archive, "wb") as f:
                    f.write(declaring(total))
                run = subprocess.run(["unshare", "-rm", "sh", "-c", mount, self.inbox, PROBE, "install", archive,
                                      self.target], capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                result = json.loads(run.stdout)
                self.assertEqual(result["ok"], installed, result["reason"])
                if not installed:
                    self.assertIn(f"unpacks to {total} bytes", result["reason"])
                self.assertIn(f"left: {left}", run.stderr)


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=2)
