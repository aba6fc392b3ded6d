"""Structural checker of project archives, independent of the writer.

Walks the raw bytes (local headers, data, central directory, Zip64 records,
end record) and asserts the archive profile field by field against the source
folder: order, names, flags, versions, method, DOS time, CRC, sizes, Zip64
fields, attributes, and that each entry's data equals zlib's own raw Deflate
of the file (default level, wbits -15, memLevel 8, default strategy).
"""
import codecs
import os
import stat
import struct
import time
import zlib

LIMIT = 0xFFFFFFFF
BIG = 64 << 20  # files larger than this are compared in streamed pieces


def _latin1_fallback(err):
    return err.object[err.start:err.start + 1].decode("latin-1"), err.start + 1


codecs.register_error("zt-latin1", _latin1_fallback)


def entry_name(raw: bytes) -> bytes:
    """Name bytes as stored: UTF-8, stray bytes taken as Latin-1."""
    return raw.decode("utf-8", "zt-latin1").encode("utf-8")


def windows_order(raw_name: bytes):
    """Where a Windows program finds a name when it lists a folder: sorted by
    the UTF-16 name in capitals, as NTFS keeps its folders (wine 8 sorts its
    listings of host folders the same way)."""
    name = os.fsdecode(raw_name)
    capitals = "".join(c.upper() if len(c.upper()) == 1 else c for c in name)
    return capitals.encode("utf-16-be"), name.encode("utf-16-be")


def list_files(root: bytes, exclude=(), windows=False):
    """Depth-first in listing order: [(raw relative name, full path)]. With
    windows, each folder in the order a Windows program lists it."""
    out = []
    exclude = {os.path.realpath(os.fsencode(e)) for e in exclude}

    def walk(folder, prefix):
        with os.scandir(folder) as it:
            entries = list(it)
        if windows:
            entries.sort(key=lambda e: windows_order(e.name))
        for e in entries:
            if e.is_dir(follow_symlinks=False):
                walk(e.path, prefix + e.name + b"/")
            elif e.is_symlink():
                try:
                    st = os.stat(e.path)
                except OSError:
                    continue
                if stat.S_ISREG(st.st_mode):
                    out.append((prefix + e.name, e.path))
            elif e.is_file(follow_symlinks=False):
                if os.path.realpath(e.path) not in exclude:
                    out.append((prefix + e.name, e.path))

    walk(root, b"")
    return out


def dos_datetime(mtime: float):
    t = time.localtime(int(mtime // 1))
    if t.tm_year < 1980 or t.tm_year > 2107:
        return 0, 0
    date = ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday
    tim = (t.tm_hour << 11) | (t.tm_min << 5) | (min(t.tm_sec, 59) // 2)
    return date, tim


def dos_attributes(st, raw_name: bytes):
    """The Linux writer's rule: archive, read-only without the owner's write
    permission, hidden for a name with a leading dot."""
    attrs = 0x20
    if not st.st_mode & stat.S_IWUSR:
        attrs |= 0x01
    if raw_name.rsplit(b"/", 1)[-1].startswith(b"."):
        attrs |= 0x02
    return attrs


def windows_attributes(st, path):
    """What the Windows writer finds under wine, which gives a host file the
    archive bit, read-only when nobody may write it, and the bits a Windows
    program set (kept in the file's user.DOSATTRIB, "0x<hex>"); a leading dot
    hides nothing."""
    attrs = 0x20
    if not st.st_mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH):
        attrs |= 0x01
    try:
        kept = os.getxattr(path, "user.DOSATTRIB")
    except OSError:
        kept = b""
    if kept.startswith(b"0x"):
        attrs |= int(kept[2:].rstrip(b"\0"), 16) & 0xEF
    return attrs


def _compressor():
    return zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION, zlib.DEFLATED, -15, 8, zlib.Z_DEFAULT_STRATEGY)


def expected_data(path: str, size: int):
    """Yields (crc, compressed bytes) for small files, or streams pieces."""
    with open(path, "rb") as f:
        if size <= BIG:
            data = f.read()
            c = _compressor()
            return zlib.crc32(data), len(data), [c.compress(data) + c.flush()]
    return None


class ArchiveError(AssertionError):
    pass


def _fail(msg):
    raise ArchiveError(msg)


def _eq(what, got, want):
    if got != want:
        _fail(f"{what}: got {got!r}, want {want!r}")


def _compare_streamed(f, offset, csize, path):
    """Compressed bytes at offset against zlib's output of path, piecewise."""
    c = _compressor()
    crc = 0
    usize = 0
    pos = offset
    with open(path, "rb") as src:
        while True:
            piece = src.read(16 << 20)
            out = c.compress(piece) if piece else c.flush()
            crc = zlib.crc32(piece, crc)
            usize += len(piece)
            f.seek(pos)
            if f.read(len(out)) != out:
                _fail(f"{path}: compressed data differs from zlib near archive offset {pos}")
            pos += len(out)
            if not piece:
                break
    _eq(f"{path}: compressed size", pos - offset, csize)
    return crc, usize


def check_archive(zip_path, expected, windows=False):
    """expected: [(raw relative name, source path)] in archive order; windows:
    the archive comes from the Windows writer (under wine)."""
    size = os.path.getsize(zip_path)
    records = []
    with open(zip_path, "rb") as f:
        pos = 0
        for raw_name, src in expected:
            name = entry_name(raw_name)
            st = os.stat(src)
            f.seek(pos)
            hdr = f.read(30)
            (sig, needed, flags, method, tim, date, crc, csize32, usize32, nlen, xlen) = struct.unpack("<IHHHHHIIIHH", hdr)
            _eq(f"local header signature of {name!r} at {pos}", sig, 0x04034B50)
            got_name = f.read(nlen)
            _eq("entry name (order or encoding)", got_name, name)
            extra = f.read(xlen)
            _eq(f"{name!r}: flags", flags, 0x0800)
            _eq(f"{name!r}: method", method, 8)
            want_date, want_time = dos_datetime(st.st_mtime)
            _eq(f"{name!r}: DOS date", date, want_date)
            _eq(f"{name!r}: DOS time", tim, want_time)
            usize = st.st_size
            local64 = usize32 == LIMIT and csize32 == LIMIT and xlen == 20
            if local64:
                xid, xsize, u64, c64 = struct.unpack("<HHQQ", extra)
                _eq(f"{name!r}: local Zip64 extra id/size", (xid, xsize), (1, 16))
                usize_got, csize = u64, c64
            else:
                _eq(f"{name!r}: local extra field", extra, b"")
                usize_got, csize = usize32, csize32
            _eq(f"{name!r}: uncompressed size", usize_got, usize)
            data_at = pos + 30 + nlen + xlen
            exp = expected_data(src, usize)
            if exp is not None:
                want_crc, _, (want_data,) = exp
                f.seek(data_at)
                got = f.read(csize)
                if got != want_data:
                    _fail(f"{name!r}: compressed data differs from zlib's output "
                          f"({len(got)} vs {len(want_data)} bytes)")
            else:
                want_crc, _ = _compare_streamed(f, data_at, csize, src)
            _eq(f"{name!r}: CRC-32", crc, want_crc)
            needs_local64 = usize >= LIMIT or csize >= LIMIT
            _eq(f"{name!r}: local Zip64 extra present", local64, needs_local64)
            needs64 = needs_local64 or pos >= LIMIT
            _eq(f"{name!r}: version needed", needed, 45 if needs64 else 20)
            records.append(dict(name=name, raw=raw_name, offset=pos, crc=crc, csize=csize, usize=usize,
                                date=date, time=tim, needed=needed, attrs=windows_attributes(st, src) if windows else dos_attributes(st, raw_name)))
            pos = data_at + csize

        # Central directory directly after the last entry: no descriptors, no gaps.
        cd_offset = pos
        f.seek(pos)
        for r in records:
            fixed = f.read(46)
            (sig, made, needed, flags, method, tim, date, crc, c32, u32, nlen, xlen, clen, disk, iattr, eattr,
             off32) = struct.unpack("<IHHHHHHIIIHHHHHII", fixed)
            name = r["name"]
            _eq(f"central signature of {name!r}", sig, 0x02014B50)
            _eq(f"{name!r}: version made by", made, 20)
            _eq(f"{name!r}: central version needed", needed, r["needed"])
            _eq(f"{name!r}: central flags/method", (flags, method), (0x0800, 8))
            _eq(f"{name!r}: central date/time", (date, tim), (r["date"], r["time"]))
            _eq(f"{name!r}: central CRC", crc, r["crc"])
            _eq(f"{name!r}: comment/disk/internal", (clen, disk, iattr), (0, 0, 0))
            _eq(f"{name!r}: external attributes", eattr, r["attrs"])
            _eq(f"{name!r}: central name", f.read(nlen), name)
            extra = f.read(xlen)
            want_extra = b""
            for value, fixed_field in ((r["usize"], u32), (r["csize"], c32), (r["offset"], off32)):
                if value >= LIMIT:
                    _eq(f"{name!r}: central field marker", fixed_field, LIMIT)
                    want_extra += struct.pack("<Q", value)
                else:
                    _eq(f"{name!r}: central size/offset field", fixed_field, value)
            if want_extra:
                want_extra = struct.pack("<HH", 1, len(want_extra)) + want_extra
            _eq(f"{name!r}: central extra field", extra, want_extra)
        cd_end = f.tell()
        cd_size = cd_end - cd_offset
        count = len(records)

        zip64 = count >= 0xFFFF or cd_offset >= LIMIT
        if zip64:
            rec = f.read(56)
            (sig, rsize, made, needed, disk, cdisk, n_disk, n_total, sz, off) = struct.unpack("<IQHHIIQQQQ", rec)
            _eq("Zip64 end record signature", sig, 0x06064B50)
            _eq("Zip64 end record size/versions/disks", (rsize, made, needed, disk, cdisk), (44, 45, 45, 0, 0))
            _eq("Zip64 end record counts", (n_disk, n_total), (count, count))
            _eq("Zip64 end record directory size/offset", (sz, off), (cd_size, cd_offset))
            (sig, disk, z64off, disks) = struct.unpack("<IIQI", f.read(20))
            _eq("Zip64 locator", (sig, disk, z64off, disks), (0x07064B50, 0, cd_end, 1))
        eocd_at = f.tell()
        (sig, disk, cdisk, n_disk, n_total, sz, off, clen) = struct.unpack("<IHHHHIIH", f.read(22))
        _eq("end record signature", sig, 0x06054B50)
        want_n = 0xFFFF if count >= 0xFFFF else count
        _eq("end record disks/counts/comment", (disk, cdisk, n_disk, n_total, clen), (0, 0, want_n, want_n, 0))
        _eq("end record directory size", sz, min(cd_size, LIMIT))
        _eq("end record directory offset", off, min(cd_offset, LIMIT))
        _eq("archive ends after the end record", size, eocd_at + 22)
    return records


if __name__ == "__main__":
    import sys
    root = os.fsencode(sys.argv[2])
    check_archive(sys.argv[1], list_files(root, exclude=[sys.argv[1]]))
    print("ok")
