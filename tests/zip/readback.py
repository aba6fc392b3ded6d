"""Reads an archive back with independent readers and compares what they
extract with the source files: Python's zipfile, unzip, 7z and bsdtar."""
import hashlib
import os
import shutil
import subprocess
import zipfile

from zipcheck import entry_name

# Non-ASCII names must reach the tools as UTF-8, whatever the test locale is.
TOOL_ENV = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")


def _run(args, warning_ok=None, **kw):
    r = subprocess.run(args, env=TOOL_ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)
    if r.returncode == 1 and warning_ok and warning_ok in r.stdout:
        return r.stdout
    if r.returncode != 0:
        raise AssertionError(f"{args[0]} failed ({r.returncode}):\n{r.stdout.decode(errors='replace')[-2000:]}")
    return r.stdout


def _tree(folder: bytes):
    """{relative name: path} of every file under folder; folders must be empty of anything else."""
    out = {}
    for dirpath, _dirs, files in os.walk(folder):
        for name in files:
            full = os.path.join(dirpath, name)
            out[os.path.relpath(full, folder)] = full
    return out


def _digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()


def _compare(extracted: bytes, expected, reader, backslash_is_separator=False):
    got = _tree(extracted)
    want = {entry_name(raw): src for raw, src in expected}
    if backslash_is_separator:
        want = {name.replace(b"\\", b"/"): src for name, src in want.items()}
    if set(got) != set(want):
        raise AssertionError(f"{reader}: extracted names differ: missing {sorted(set(want) - set(got))[:5]}, "
                             f"extra {sorted(set(got) - set(want))[:5]}")
    for name, src in want.items():
        if _digest(got[name]) != _digest(src):
            raise AssertionError(f"{reader}: content of {name!r} differs")


def _unzip_names_comparable(expected):
    # Info-ZIP unzip 6.0 ignores flag bit 11 on entries made by host 0 and
    # converts their names as if they were in an MS-DOS code page.
    # Such names are checked with the other readers, and unzip's data in
    # archive order instead.
    return all(raw.isascii() for raw, _ in expected)


def _unzip(archive, expected, d):
    if not expected:
        r = subprocess.run(["unzip", "-tq", archive], env=TOOL_ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 1 or b"zipfile is empty" not in r.stdout:
            raise AssertionError(f"unzip on an empty archive: {r.returncode} {r.stdout!r}")
        return True
    # unzip warns (exit 1) about backslashes in names; anything else fails.
    backslashes = b"appears to use backslashes as path separators"
    _run(["unzip", "-tq", archive], backslashes)
    if _unzip_names_comparable(expected):
        _run(["unzip", "-q", "-o", archive, "-d", d], backslashes)
        return True
    h = hashlib.sha256()
    for _, src in expected:
        with open(src, "rb") as f:
            h.update(f.read())
    if hashlib.sha256(_run(["unzip", "-p", archive])).hexdigest() != h.hexdigest():
        raise AssertionError("unzip -p: the data of the entries differs")
    return False


def extract_and_compare(archive, expected, scratch):
    """All four readers read the archive; every extracted tree must equal the source."""
    names = [entry_name(raw).decode("utf-8") for raw, _ in expected]
    with zipfile.ZipFile(archive) as z:
        if z.namelist() != names:
            raise AssertionError(f"zipfile: names or order differ: {z.namelist()[:5]} vs {names[:5]}")
        if z.testzip() is not None:
            raise AssertionError("zipfile: CRC error")

    def zipfile_extract(d):
        with zipfile.ZipFile(archive) as z:
            z.extractall(d)
        return True

    readers = {
        "zipfile": zipfile_extract,
        "unzip": lambda d: _unzip(archive, expected, d),
        "7z": lambda d: (_run(["7z", "t", archive]), _run(["7z", "x", "-y", f"-o{d}", archive])) and True,
        "bsdtar": lambda d: _run(["bsdtar", "-xf", archive, "-C", d]) is not None,
    }
    for reader, extract in readers.items():
        d = os.path.join(scratch, "x-" + reader)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        if extract(d):
            # unzip and bsdtar take a backslash in a name from host 0 for a
            # separator; the entry name itself keeps it (checked above).
            _compare(os.fsencode(d), expected, reader, backslash_is_separator=reader in ("unzip", "bsdtar"))
        shutil.rmtree(d)


def test_without_extracting(archive, expected):
    """For archives too large to extract. zipcheck has proved each entry's
    CRC-32 equal to its source file's, so each reader's own CRC check of the
    data it inflates stands for a comparison of the content."""
    _run(["unzip", "-tq", archive])
    _run(["7z", "t", archive])
    names = [entry_name(raw).decode("utf-8") for raw, _ in expected]
    if _run(["bsdtar", "-tf", archive]).decode("utf-8").splitlines() != names:
        raise AssertionError("bsdtar -t: names or order differ")
    with subprocess.Popen(["bsdtar", "-xOf", archive], env=TOOL_ENV, stdout=subprocess.DEVNULL) as proc:
        if proc.wait() != 0:
            raise AssertionError(f"bsdtar -xO failed ({proc.returncode})")
    with zipfile.ZipFile(archive) as z:
        if z.namelist() != names:
            raise AssertionError("zipfile: names or order differ")
        for info in z.infolist():
            with z.open(info) as f:  # raises BadZipFile on a CRC mismatch
                while f.read(1 << 20):
                    pass
