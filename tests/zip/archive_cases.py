"""Edge cases of the project archive, one ctest test per case:

    archive_cases.py ZORVINKA_ZIP CASE SCRATCH_DIR
    archive_cases.py --list | --list-long

A case is a folder tree (declared as data) plus, where the case needs it, a
small scenario. Every archive that is produced is checked field by field
(zipcheck) and read back by four independent readers (readback).
"""
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import time

from readback import extract_and_compare, test_without_extracting
from zipcheck import check_archive, list_files

SKIP = 77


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


def pack(tool, archive, folder, *extra, **kw):
    return subprocess.run([tool, *extra, archive, folder], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kw)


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


def verify(archive, expected, scratch):
    check_archive(archive, expected)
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
    expected = list_files(os.fsencode(src))
    verify(archive, expected, scratch)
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
    check_archive(os.path.join(scratch, "out0.zip"), list_files(os.fsencode(src)))


def case_project_is_temp_folder(tool, scratch):
    # The archive lies in the folder being packed, and is packed twice: it
    # never holds itself or its predecessor.
    src = os.path.join(scratch, "_LED")
    build(os.fsencode(src), {"Demo.opx": b"p", "data/x.csv": text(500, 5)})
    archive = os.path.join(src, "zorvinkaproject.zip")
    for round_ in range(2):
        expect_ok(pack(tool, archive, src))
        expected = list_files(os.fsencode(src), exclude=[archive])
        assert len(expected) == 2, f"round {round_}: {expected}"
        verify(archive, expected, os.path.join(scratch, "x"))


def case_two_packs(tool, scratch):
    src = os.path.join(scratch, "src")
    archive = os.path.join(scratch, "out.zip")
    build(os.fsencode(src), {"first.txt": text(9000, 6), "keep.txt": b"k"})
    expect_ok(pack(tool, archive, src))
    os.remove(os.path.join(src, "first.txt"))
    build(os.fsencode(src), {"second.txt": b"2"})
    expect_ok(pack(tool, archive, src))
    verify(archive, list_files(os.fsencode(src)), scratch)


def case_missing_folder(tool, scratch):
    archive = os.path.join(scratch, "out.zip")
    with open(archive, "wb") as f:
        f.write(b"previous archive")
    missing = os.path.join(scratch, "no such folder")
    expect_error(pack(tool, archive, missing), missing, "No such file or directory")
    assert not os.path.exists(archive), "the old archive is deleted before the folder is listed"


def case_locked_file(tool, scratch):
    src = os.path.join(scratch, "src")
    build(os.fsencode(src), {f"f{i}.txt": text(300, i) for i in range(8)})
    expected = list_files(os.fsencode(src))
    locked_index = 4
    locked = expected[locked_index][1].decode()
    archive = os.path.join(scratch, "out.zip")
    with open(locked, "ab"):
        r = pack(tool, archive, src)
    expect_error(r, locked, "open for writing")
    # Complete archive of the entries before the locked file.
    verify(archive, expected[:locked_index], scratch)


def case_unwritable_archive_path(tool, scratch):
    src = os.path.join(scratch, "src")
    build(os.fsencode(src), {"a.txt": b"a"})
    in_missing = os.path.join(scratch, "missing", "out.zip")
    expect_error(pack(tool, in_missing, src), in_missing, "No such file or directory")
    assert not os.path.exists(in_missing)
    is_folder = os.path.join(scratch, "folder.zip")
    os.mkdir(is_folder)
    expect_error(pack(tool, is_folder, src), is_folder)


def case_archive_write_fails(tool, scratch):
    # The archive may not grow past 1 MiB (RLIMIT_FSIZE, EFBIG): the entry that
    # crosses it is cut off, and the central directory of the entries before
    # it still goes out.
    limit = 1 << 20
    src = os.path.join(scratch, "src")
    build(os.fsencode(src), {**{f"small{i}.txt": text(200, i) for i in range(5)}, "big.bin": noise(2 * limit, 9)})
    expected = list_files(os.fsencode(src))
    big = next(i for i, (raw, _) in enumerate(expected) if raw == b"big.bin")
    archive = os.path.join(scratch, "out.zip")

    def limit_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    r = pack(tool, archive, src, preexec_fn=limit_size, restore_signals=False)
    expect_error(r, archive, "File too large")
    verify(archive, expected[:big], scratch)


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
    expected = list_files(os.fsencode(src))
    assert len(expected) == count
    check_archive(archive, expected)
    # Extracting 65,540 files four times costs minutes; the readers' own
    # tests and their streamed data prove the same.
    test_without_extracting(archive, expected)


def case_sparse_4gib(tool, scratch):
    # A file of 4 GiB and more: Zip64 extra in both headers. Sparse, so it
    # costs no disk; still a minute of CPU, too slow under sanitizers.
    if os.environ.get("ZT_SANITIZER"):
        print("skipped under a sanitizer (ZT_SANITIZER set)")
        return SKIP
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
    expected = list_files(os.fsencode(src))
    check_archive(archive, expected)
    test_without_extracting(archive, expected)


SCENARIOS = {name: (lambda name: lambda tool, scratch: case_tree(tool, name, scratch))(name) for name in TREES}
SCENARIOS.update({
    "threads_identical": case_threads_identical,
    "project_is_temp_folder": case_project_is_temp_folder,
    "two_packs": case_two_packs,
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
    tool, name, scratch = sys.argv[1:4]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    result = SCENARIOS[name](tool, scratch)
    # Kept on failure for a look; a 4 GiB sparse file is cheap but not free.
    shutil.rmtree(scratch, ignore_errors=True)
    print(f"{name}: {'skipped' if result == SKIP else 'ok'}")
    return result or 0


if __name__ == "__main__":
    sys.exit(main())
