"""Builds ZIP archives byte by byte, including ones no honest writer makes:
lying sizes and CRCs, hostile names, symbolic links, Zip64 records."""

import struct
import zlib
from dataclasses import dataclass, field
from typing import Optional, Union

LOCAL_SIG = 0x04034B50
CENTRAL_SIG = 0x02014B50
END_SIG = 0x06054B50
ZIP64_END_SIG = 0x06064B50
ZIP64_LOCATOR_SIG = 0x07064B50

UNIX_FILE = 0o100644 << 16
UNIX_DIR = 0o040755 << 16
UNIX_LINK = 0o120777 << 16
MADE_BY_UNIX = (3 << 8) | 20


def deflate_raw(data: bytes) -> bytes:
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


@dataclass
class Entry:
    name: Union[str, bytes]
    data: bytes = b""
    method: int = 8
    flags: Optional[int] = None
    made_by: int = MADE_BY_UNIX
    external: int = UNIX_FILE
    crc: Optional[int] = None            # override of the true CRC, both headers
    csize: Optional[int] = None          # override of the compressed size, both headers
    usize: Optional[int] = None          # override of the uncompressed size, both headers
    zip64: bool = False                  # sizes and offset only in the Zip64 extra field
    payload: Optional[bytes] = None      # override of the stored bytes
    extra: bytes = field(default=b"")


def _name_bytes(e: Entry) -> bytes:
    return e.name if isinstance(e.name, bytes) else e.name.encode("utf-8")


def build(entries, zip64_end: bool = False, comment: bytes = b"") -> bytes:
    out = bytearray()
    central = bytearray()
    for e in entries:
        name = _name_bytes(e)
        if e.payload is not None:
            raw = e.payload
        else:
            raw = deflate_raw(e.data) if e.method == 8 else e.data
        crc = zlib.crc32(e.data) if e.crc is None else e.crc
        csize = len(raw) if e.csize is None else e.csize
        usize = len(e.data) if e.usize is None else e.usize
        flags = e.flags
        if flags is None:
            flags = 0x800 if any(b >= 0x80 for b in name) else 0
        offset = len(out)

        if e.zip64:
            local_extra = struct.pack("<HHQQ", 1, 16, usize, csize) + e.extra
            central_extra = struct.pack("<HHQQQ", 1, 24, usize, csize, offset) + e.extra
            c32 = u32 = off32 = 0xFFFFFFFF
            version = 45
        else:
            local_extra = central_extra = e.extra
            c32, u32, off32 = csize, usize, offset
            version = 20
        out += struct.pack("<IHHHHHIIIHH", LOCAL_SIG, version, flags, e.method, 0, 0x21,
                           crc, c32, u32, len(name), len(local_extra))
        out += name + local_extra + raw
        central += struct.pack("<IHHHHHHIIIHHHHHII", CENTRAL_SIG, e.made_by, version, flags,
                               e.method, 0, 0x21, crc, c32, u32, len(name), len(central_extra),
                               0, 0, 0, e.external, off32)
        central += name + central_extra

    directory_offset = len(out)
    out += central
    count = len(entries)
    if zip64_end:
        record = len(out)
        out += struct.pack("<IQHHIIQQQQ", ZIP64_END_SIG, 44, 45, 45, 0, 0, count, count,
                           len(central), directory_offset)
        out += struct.pack("<IIQI", ZIP64_LOCATOR_SIG, 0, record, 1)
        out += struct.pack("<IHHHHIIH", END_SIG, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                           len(comment))
    else:
        out += struct.pack("<IHHHHIIH", END_SIG, 0, 0, count, count, len(central),
                           directory_offset, len(comment))
    return bytes(out + comment)


def patch(data: bytes, old: bytes, new: bytes) -> bytes:
    """Replaces every occurrence of old with new (same length)."""
    assert len(old) == len(new) and old in data
    return data.replace(old, new)
