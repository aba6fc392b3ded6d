"""Edge cases of the project archive, one ctest test per case:

    archive_cases.py [--windows] [--runner CMD] [--linux-tool PATH] ZORVINKA_ZIP CASE SCRATCH_DIR
    archive_cases.py --list | --list-long

A case is a folder tree (declared as data) plus, where the case needs it, a
small scenario. Every archive that is produced is checked field by field
(zipcheck) and read back by four independent readers (readback).

--windows: ZORVINKA_ZIP is the Windows build, started through --runner (a
comma-separated command: wine and zip-test-runner.exe) and given Windows
paths (wine's drive Z: is the host's root); the trees, the checker and the
readers stay on the host. Cases that cannot apply there exit 77 saying why.
--linux-tool: the Linux zorvinka-zip that same_bytes_as_linux compares with.
"""
import argparse
import os
import random
import resource
import shutil
import signal
import struct
import subprocess
import sys
import time
import zipfile

from readback import extract_and_compare, test_without_extracting
from zipcheck import check_archive, list_files

SKIP = 77


class Tool:
    """How a case starts zorvinka-zip and spells paths for it."""

    def __init__(self, path, windows=False, runner=()):
        self.path, self.windows, self.runner = path, windows, list(runner)

    def folder(self, host_path):
        # Folders with "/", archives with "\": the tool must take both.
        return "Z:" + host_path if self.windows else host_path

    def archive(self, host_path):
        return "Z:" + host_path.replace("/", "\\") if self.windows else host_path

    def shown(self, host_path):
        """How the tool's messages name a path: as its system spells it."""
        return self.archive(host_path)

    def listing(self, folder, exclude=()):
        """The files the tool should pack, in its system's listing order."""
        return list_files(os.fsencode(folder), exclude=exclude, windows=self.windows)

    def command(self, *args, hold_open=None):
        prefix = self.runner + (["--hold-open", self.archive(hold_open)] if hold_open else [])
        return prefix + [self.path, *args]


def skip(reason):
    print(f"skipped: {reason}")
    return SKIP


# Cases that cannot apply to the Windows program, and why.
NOT_ON_WINDOWS = {
    "backslash_name": "a backslash separates folders on Windows, so no Windows file has one in its name (wine "
                      "lists the Linux name as it is, and opening it then looks for a folder \"a\")",
    "non_utf8_name": "Windows names are UTF-16: wine shows a Linux name that is not UTF-8 with U+FFFD in place of "
                     "the stray byte, so the name the Linux tool gives it (the byte read as Latin-1) cannot arise",
    "archive_write_fails": "the write failure comes from RLIMIT_FSIZE, a per-process file size limit that Windows "
                           "does not have (the write failure itself is covered by PackErrorTest)",
}


class File:
    def __init__(self, data=b"", mtime=None, mode=None, size=None):
        self.data, self.mtime, self.mode, self.size = data, mtime, mode, size


class Link:
    def __init__(self, target):
        self.target = target


DIR = object()


def local_ts(*fields):
    return time.mktime(fields + (0, 0, -1))


def text(n, seed):
    rnd = random.Random(seed)
    words = [b"vrstva", b"bod", b"linie", b"<polygon id=", b"x=", b"\n", b"14.42;50.08;", b"Praha"]
    return b"".join(rnd.choice(words) for _ in range(n))


def noise(n, seed):
    return random.Random(seed).randbytes(n)


def build(root, tree):
    os.makedirs(root, exist_ok=True)
    for rel, entry in tree.items():
        path = os.path.join(root, os.fsencode(rel) if isinstance(rel, str) else rel)
        if entry is DIR:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(entry, Link):
            os.symlink(entry.target, path)
            continue
        if isinstance(entry, bytes):
            entry = File(entry)
        with open(path, "wb") as f:
            if entry.size is not None:
                f.truncate(entry.size)
            f.write(entry.data)
        if entry.mode is not None:
            os.chmod(path, entry.mode)
        if entry.mtime is not None:
            os.utime(path, (entry.mtime, entry.mtime))


def pack(tool, archive, folder, *extra, hold_open=None, **kw):
    args = [*extra, tool.archive(archive), tool.folder(folder)]
    return subprocess.run(tool.command(*args, hold_open=hold_open), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, encoding="utf-8", errors="replace", **kw)


def expect_ok(r):
    if r.returncode != 0:
        raise AssertionError(f"zorvinka-zip failed ({r.returncode}): {r.stderr}")


def expect_error(r, *words):
    if r.returncode == 0:
        raise AssertionError("zorvinka-zip succeeded where it must fail")
    lines = r.stderr.strip().splitlines()
    if len(lines) != 1:
        raise AssertionError(f"want one error line, got: {r.stderr!r}")
    for w in words:
        if w not in lines[0]:
            raise AssertionError(f"error line lacks {w!r}: {lines[0]!r}")


def verify(tool, archive, expected, scratch):
    check_archive(archive, expected, windows=tool.windows)
    extract_and_compare(archive, expected, scratch)


MIXED = {
    "Demo.opx": b"<project name='Demo'/>",
    "a.txt": b"hello\n",
    "zero.bin": b"",
    ".hidden": b"dotfile",
    ".config/settings.ini": b"[x]\ny=1\n",
    "data/2024/layer.xml": text(4000, 1),
    "data/2024/empty": DIR,
    "data/empty": DIR,
    "data/big.csv": text(700_000, 2),        # several 256 KiB chunks
    "data/noise.bin": noise(1_300_000, 3),   # grows when deflated
    "data/deep/er/and/deeper/leaf.txt": b"leaf",
}

TREES = {
    "empty_folder": {},
    "only_empty_subfolders": {"a": DIR, "a/b": DIR, "c": DIR},
    "nested_hidden_mixed": MIXED,
    "czech_names": {
        "žluťoučký kůň.txt": "úpěl ďábelské ódy".encode(),
        "Příliš/Čtvrť Řeporyje.xml": b"<a/>",
        "ŠKODA/ďůň/ěšč.csv": b"1;2\n",
    },
    "backslash_name": {"a\\b.txt": b"a backslash is part of a Linux file name"},
    "non_utf8_name": {b"caf\xe9.txt": b"latin-1 named file", "ok.txt": b"x"},
    "times": {
        "before_1980.txt": File(b"old", mtime=local_ts(1979, 12, 31, 23, 59, 58)),
        "epoch.txt": File(b"0", mtime=0),
        "odd_seconds.txt": File(b"odd", mtime=local_ts(2021, 3, 4, 5, 6, 7)),
        "summer.txt": File(b"dst", mtime=local_ts(2023, 7, 1, 12, 0, 1)),
        "first_dos_second.txt": File(b"1980", mtime=local_ts(1980, 1, 1, 0, 0, 0)),
        "after_2107.txt": File(b"late", mtime=local_ts(2108, 1, 1, 0, 0, 0)),
    },
    "attributes": {
        "read_only.txt": File(b"ro", mode=0o444),
        "owner_write_only.txt": File(b"rw", mode=0o200),
        ".hidden_read_only": File(b"h", mode=0o400),
        "normal.txt": File(b"n", mode=0o644),
        ".dotfolder/not_hidden_itself.txt": b"x",
    },
    # Under wine 8 a Linux symbolic link shows as a reparse point, so on
    # Windows this is the case of a junction or a folder link not walked.
    "symlinks": {
        "sub/target.txt": b"the link's content",
        "link_to_file.txt": Link("sub/target.txt"),
        "link_to_folder": Link("sub"),
        "link_to_parent": Link(".."),
        "dangling": Link("nowhere"),
    },
}


def case_tree(tool, name, scratch):
    src = os.path.join(scratch, "src")
    build(os.fsencode(src), TREES[name])
    archive = os.path.join(scratch, "out.zip")
    expect_ok(pack(tool, archive, src))
    expected = tool.listing(src)
    verify(tool, archive, expected, scratch)
    if name == "empty_folder":
        assert os.path.getsize(archive) == 22, "an empty folder gives only the end record"


def case_threads_identical(tool, scratch):
    src = os.path.join(scratch, "src")
    build(os.fsencode(src), MIXED)
    for i in range(60):
        build(os.fsencode(src), {f"many/f{i}.txt": text(i * 50, i)})
    outputs = []
    for threads in ([], ["--threads", "1"], ["--threads", "2"], ["--threads", "5"]):
        archive = os.path.join(scratch, f"out{len(outputs)}.zip")
        expect_ok(pack(tool, archive, src, *threads))
        with open(archive, "rb") as f:
            outputs.append(f.read())
    assert all(o == outputs[0] for o in outputs), "archives differ between thread counts"
    check_archive(os.path.join(scratch, "out0.zip"), tool.listing(src), windows=tool.windows)


def case_project_is_temp_folder(tool, scratch):
    # The archive lies in the folder being packed, and is packed twice: it
    # never holds itself or its predecessor.
    src = os.path.join(scratch, "_LED")
    build(os.fsencode(src), {"Demo.opx": b"p", "data/x.csv": text(500, 5)})
    archive = os.path.join(src, "zorvinkaproject.zip")
    for round_ in range(2):
        expect_ok(pack(tool, archive, src))
        expected = tool.listing(src, exclude=[archive])
        assert len(expected) == 2, f"round {round_}: {expected}"
        verify(tool, archive, expected, os.path.join(scratch, "x"))


def user_temp_folder(tool):
    """The user's temporary folder of the Windows tool, as it spells it and
    as a host path: wine takes TMP and TEMP from its registry, not from us."""
    wine = tool.runner[0]
    shown = subprocess.run([wine, "cmd", "/c", "echo %TEMP%"], capture_output=True, text=True, check=True)
    shown = shown.stdout.strip()
    host = subprocess.run([wine, "winepath.exe", "-u", shown], capture_output=True, text=True, check=True)
    return shown, host.stdout.strip()


def case_archive_folder_is_a_link(tool, scratch):
    # A folder below the user's temporary folder is a link planted by someone
    # else: the archive is refused and nothing lands where the link points.
    # Wine shows a Linux link as a reparse point, so on Windows this is the
    # junction refusal.
    env = dict(os.environ)
    if tool.windows:
        shown_root, root = user_temp_folder(tool)
    else:
        temp = os.path.join(scratch, "tmp")
        os.makedirs(temp)
        env["TMPDIR"] = temp
        root = os.path.join(temp, f"zorvinka-{os.geteuid()}")
        os.mkdir(root, 0o700)
    elsewhere = os.path.join(scratch, "elsewhere")
    os.mkdir(elsewhere)
    # A name of this run's own: the Windows temporary folder is the prefix's.
    link = os.path.join(root, f"_LED-{os.getpid()}")
    os.symlink(elsewhere, link)
    try:
        src = os.path.join(scratch, "src")
        build(os.fsencode(src), {"a.txt": b"a"})
        name = os.path.basename(link) + "/zorvinkaproject.zip"
        if tool.windows:
            # As the window will name it: from the temporary folder's own
            # spelling, not through Z:.
            archive = (shown_root + "\\" + name).replace("/", "\\")
            r = subprocess.run(tool.command(archive, tool.folder(src)), capture_output=True, text=True,
                               encoding="utf-8", errors="replace")
        else:
            r = pack(tool, os.path.join(root, name), src, env=env)
        expect_error(r, "Refusing to use folder", "symbolic link")
        assert os.listdir(elsewhere) == [], os.listdir(elsewhere)
    finally:
        os.remove(link)


def case_two_packs(tool, scratch):
    src = os.path.join(scratch, "src")
    archive = os.path.join(scratch, "out.zip")
    build(os.fsencode(src), {"first.txt": text(9000, 6), "keep.txt": b"k"})
    expect_ok(pack(tool, archive, src))
    os.remove(os.path.join(src, "first.txt"))
    build(os.fsencode(src), {"second.txt": b"2"})
    expect_ok(pack(tool, archive, src))
    verify(tool, archive, tool.listing(src), scratch)


def case_czech_paths(tool, scratch):
    # The folder and the archive named outside ASCII, on the command line and
    # in the error line (Windows passes arguments in the ANSI code page).
    src = os.path.join(scratch, "Příliš žluťoučký", "kůň")
    build(os.fsencode(src), {"ódy.txt": b"u", "Čtvrť/a.txt": b"a"})
    archive = os.path.join(scratch, "Příliš žluťoučký", "archiv ďábelský.zip")
    expect_ok(pack(tool, archive, src))
    verify(tool, archive, tool.listing(src, exclude=[archive]), os.path.join(scratch, "x"))
    missing = os.path.join(scratch, "úpěl")
    expect_error(pack(tool, archive, missing), tool.shown(missing), "No such file or directory")


def case_missing_folder(tool, scratch):
    archive = os.path.join(scratch, "out.zip")
    with open(archive, "wb") as f:
        f.write(b"previous archive")
    missing = os.path.join(scratch, "no such folder")
    expect_error(pack(tool, archive, missing), tool.shown(missing), "No such file or directory")
    assert not os.path.exists(archive), "the old archive is deleted before the folder is listed"


def case_locked_file(tool, scratch):
    src = os.path.join(scratch, "src")
    build(os.fsencode(src), {f"f{i}.txt": text(300, i) for i in range(8)})
    expected = tool.listing(src)
    locked_index = 4
    locked = expected[locked_index][1].decode()
    archive = os.path.join(scratch, "out.zip")
    if tool.windows:
        # Wine's sharing checks see only Windows programs: the runner holds it.
        r = pack(tool, archive, src, hold_open=locked)
        locked = tool.shown(locked)
    else:
        with open(locked, "ab"):
            r = pack(tool, archive, src)
    expect_error(r, locked, "open for writing")
    # Complete archive of the entries before the locked file.
    verify(tool, archive, expected[:locked_index], scratch)


def case_unwritable_archive_path(tool, scratch):
    src = os.path.join(scratch, "src")
    build(os.fsencode(src), {"a.txt": b"a"})
    in_missing = os.path.join(scratch, "missing", "out.zip")
    expect_error(pack(tool, in_missing, src), tool.shown(in_missing), "No such file or directory")
    assert not os.path.exists(in_missing)
    is_folder = os.path.join(scratch, "folder.zip")
    os.mkdir(is_folder)
    expect_error(pack(tool, is_folder, src), tool.shown(is_folder))


def case_archive_write_fails(tool, scratch):
    # The archive may not grow past 1 MiB (RLIMIT_FSIZE, EFBIG): the entry that
    # crosses it is cut off, and the central directory of the entries before
    # it still goes out.
    limit = 1 << 20
    src = os.path.join(scratch, "src")
    build(os.fsencode(src), {**{f"small{i}.txt": text(200, i) for i in range(5)}, "big.bin": noise(2 * limit, 9)})
    expected = tool.listing(src)
    big = next(i for i, (raw, _) in enumerate(expected) if raw == b"big.bin")
    archive = os.path.join(scratch, "out.zip")

    def limit_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    r = pack(tool, archive, src, preexec_fn=limit_size, restore_signals=False)
    expect_error(r, archive, "File too large")
    verify(tool, archive, expected[:big], scratch)


def case_many_entries(tool, scratch):
    # 65,535 entries or more need the Zip64 end records.
    src = os.path.join(scratch, "src")
    count = 65_540
    for d in range(4):
        os.makedirs(os.path.join(src, f"d{d}"))
    for i in range(count):
        with open(os.path.join(src, f"d{i % 4}", f"{i}.txt"), "wb") as f:
            f.write(b"" if i % 7 == 0 else b"%d" % i)
    archive = os.path.join(scratch, "out.zip")
    expect_ok(pack(tool, archive, src))
    expected = tool.listing(src)
    assert len(expected) == count
    check_archive(archive, expected, windows=tool.windows)
    # Extracting 65,540 files four times costs minutes; the readers' own
    # tests and their streamed data prove the same.
    test_without_extracting(archive, expected)


def case_sparse_4gib(tool, scratch):
    # A file of 4 GiB and more: Zip64 extra in both headers. Sparse, so it
    # costs no disk; still a minute of CPU, too slow under sanitizers.
    if os.environ.get("ZT_SANITIZER"):
        return skip("too slow under a sanitizer (ZT_SANITIZER set)")
    src = os.path.join(scratch, "src")
    os.makedirs(src)
    big = os.path.join(src, "huge.bin")
    size = (4 << 30) + 4099
    with open(big, "wb") as f:
        f.truncate(size)
        for at in (0, 1 << 31, (4 << 30) - 3, size - 10):
            f.seek(at)
            f.write(b"marker!!!!")
    build(os.fsencode(src), {"after.txt": b"after the big one", "before.txt": b"b"})
    archive = os.path.join(scratch, "out.zip")
    expect_ok(pack(tool, archive, src))
    expected = tool.listing(src)
    check_archive(archive, expected, windows=tool.windows)
    test_without_extracting(archive, expected)


SAME_BYTES_TREE = {
    "Demo.opx": b"<project name='Demo'/>",
    "Příliš žluťoučký kůň.txt": File("úpěl ďábelské ódy".encode(), mtime=local_ts(2022, 1, 15, 8, 30, 11)),
    "Čtvrť/Řeporyje/ěšč.csv": File(b"1;2;3\n" * 100, mtime=local_ts(2023, 7, 1, 12, 0, 1)),
    "Čtvrť/prázdný.bin": File(b"", mtime=local_ts(2021, 3, 20, 13, 0, 0)),
    "data/2024/layer.xml": File(text(90_000, 11), mtime=local_ts(2024, 10, 27, 1, 59, 58)),
    "data/empty": DIR,
    ".hidden": File(b"dotfile", mtime=local_ts(2021, 11, 5, 13, 0, 0)),
    "summer.txt": File(b"dst", mtime=local_ts(2020, 8, 31, 23, 59, 59)),
}


def entry_records(path):
    """The order of the entries and, by name, each entry's local header with
    its data, its central record without the attributes and the offset, and
    its external attributes; then the end record and the whole archive with
    every entry's attributes zeroed."""
    with open(path, "rb") as f:
        data = f.read()
    masked = bytearray(data)
    end = data.rindex(b"PK\x05\x06")
    count, _, pos = struct.unpack_from("<HII", data, end + 10)
    order, records, attributes = [], {}, {}
    for _ in range(count):
        csize, nlen, xlen, clen = struct.unpack_from("<I4xHHH", data, pos + 20)
        attrs, offset = struct.unpack_from("<II", data, pos + 38)
        name = data[pos + 46:pos + 46 + nlen]
        lnlen, lxlen = struct.unpack_from("<HH", data, offset + 26)
        records[name] = (data[offset:offset + 30 + lnlen + lxlen + csize],
                         data[pos:pos + 38] + data[pos + 46:pos + 46 + nlen + xlen + clen])
        attributes[name] = attrs
        masked[pos + 38:pos + 42] = bytes(4)
        order.append(name)
        pos += 46 + nlen + xlen + clen
    return order, records, attributes, data[end:], bytes(masked)


def case_same_bytes_as_linux(tool, scratch, linux_tool):
    # Both tools pack one tree: every entry must be the same bytes (names,
    # DOS times in local time on both, data), and so the whole archive,
    # unless the two systems list a folder in different orders: Linux as the
    # file system stores it, Windows sorted by name. The attributes are each
    # system's own (Windows reports its bits, Linux derives them from the
    # name and mode); check_archive holds each to its rule.
    if not linux_tool or not os.path.exists(linux_tool):
        return skip(f"the Linux zorvinka-zip is missing ({linux_tool}): build it with `make` or "
                    "`cmake --build --preset default --target zorvinka-zip`, or point ZT_LINUX_BUILD at a Linux build")
    src = os.path.join(scratch, "src")
    build(os.fsencode(src), SAME_BYTES_TREE)
    assert os.path.getsize(os.path.join(src, "data/2024/layer.xml")) > 500_000, "half a megabyte that compresses"
    linux = Tool(linux_tool)
    from_linux = os.path.join(scratch, "linux.zip")
    from_windows = os.path.join(scratch, "windows.zip")
    expect_ok(pack(linux, from_linux, src))
    expect_ok(pack(tool, from_windows, src))
    check_archive(from_linux, linux.listing(src))
    check_archive(from_windows, tool.listing(src), windows=True)
    with open(from_linux, "rb") as f:
        a = f.read()
    with open(from_windows, "rb") as f:
        b = f.read()
    if a == b:
        return None
    order_a, records_a, attributes_a, end_a, masked_a = entry_records(from_linux)
    order_b, records_b, attributes_b, end_b, masked_b = entry_records(from_windows)
    if sorted(order_a) != sorted(order_b):
        raise AssertionError(f"entry names differ: Linux {order_a}, Windows {order_b}")
    with zipfile.ZipFile(from_linux) as za, zipfile.ZipFile(from_windows) as zb:
        for name in order_a:
            if records_a[name] != records_b[name]:
                ia, ib = za.getinfo(name.decode()), zb.getinfo(name.decode())
                fields = [f"{k}: Linux {getattr(ia, k)}, Windows {getattr(ib, k)}"
                          for k in ("date_time", "external_attr", "CRC", "compress_size", "file_size", "flag_bits")
                          if getattr(ia, k) != getattr(ib, k)]
                raise AssertionError(f"entry {name!r} differs: {'; '.join(fields) or 'bytes'}")
    if end_a != end_b:
        raise AssertionError("the end records differ")
    differing = {n.decode(): (hex(attributes_a[n]), hex(attributes_b[n]))
                 for n in order_a if attributes_a[n] != attributes_b[n]}
    if differing:
        print(f"attributes (Linux, Windows) of their own: {differing}")
    if order_a == order_b:
        if masked_a != masked_b:
            raise AssertionError("archives differ outside the entries")
        return None
    print("every entry is the same bytes; the order differs with the listing order:\n"
          f"  Linux   {[n.decode() for n in order_a]}\n  Windows {[n.decode() for n in order_b]}")
    return None


SCENARIOS = {name: (lambda name: lambda tool, scratch: case_tree(tool, name, scratch))(name) for name in TREES}
SCENARIOS.update({
    "threads_identical": case_threads_identical,
    "project_is_temp_folder": case_project_is_temp_folder,
    "archive_folder_is_a_link": case_archive_folder_is_a_link,
    "two_packs": case_two_packs,
    "czech_paths": case_czech_paths,
    "missing_folder": case_missing_folder,
    "locked_file": case_locked_file,
    "unwritable_archive_path": case_unwritable_archive_path,
    "archive_write_fails": case_archive_write_fails,
    "many_entries": case_many_entries,
    "sparse_4gib": case_sparse_4gib,
})


# Minutes rather than seconds; ctest labels them "long".
LONG = ["many_entries", "sparse_4gib"]


def main():
    # The names as a CMake list: tests/zip/CMakeLists.txt makes a test of each.
    if len(sys.argv) == 2 and sys.argv[1] == "--list":
        print(";".join(SCENARIOS))
        return 0
    if len(sys.argv) == 2 and sys.argv[1] == "--list-long":
        print(";".join(LONG))
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--runner", default="")
    parser.add_argument("--linux-tool")
    parser.add_argument("tool")
    parser.add_argument("case")
    parser.add_argument("scratch")
    args = parser.parse_args()
    tool = Tool(args.tool, args.windows, [part for part in args.runner.split(",") if part])
    name, scratch = args.case, args.scratch
    if args.windows and name in NOT_ON_WINDOWS:
        return skip(NOT_ON_WINDOWS[name])
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    if name == "same_bytes_as_linux":
        result = case_same_bytes_as_linux(tool, scratch, args.linux_tool)
    else:
        result = SCENARIOS[name](tool, scratch)
    # Kept on failure for a look; a 4 GiB sparse file is cheap but not free.
    shutil.rmtree(scratch, ignore_errors=True)
    print(f"{name}: {'skipped' if result == SKIP else 'ok'}")
    return result or 0


if __name__ == "__main__":
    sys.exit(main())
