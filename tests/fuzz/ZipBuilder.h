// A small ZIP writer for fuzz inputs and seeds: stored or deflated entries
// with Unix or DOS attributes, and the lies an archive reader must see
// through (wrong CRC, CRC only in a data descriptor, sizes only in Zip64).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvinka::fuzz {

// Describes one entry for BuildZip. The data is given uncompressed, and the flags choose how the
// headers around it are written. They are independent, so one archive can mix honest and
// misleading entries.
struct ZipItem {
    std::string name;
    std::vector<std::uint8_t> data;
    bool deflate = false;
    bool utf8 = false;
    bool unixHost = true;
    std::uint32_t unixMode = 0100644;  // upper half of the external attributes
    bool badCrc = false;
    bool dataDescriptor = false;
    bool zip64 = false;
};

namespace detail {

// ZIP numbers are little-endian, so the signature 0x04034b50 comes out as 50 4b 03 04. Higher bits
// are dropped silently.
inline void Put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

inline void Put64(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
}

inline std::vector<std::uint8_t> DeflateRaw(const std::vector<std::uint8_t>& data)
{
    z_stream z{};
    // Negative window bits ask for a raw deflate stream, without the zlib header and checksum that
    // a ZIP entry does not have.
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Asked for after deflateInit2, since the bound depends on the settings. It leaves enough room
    // for one Z_FINISH call to complete the stream.
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace detail

// Walks the items once, writing each local entry to out while collecting its directory record in
// central, which is appended at the end. No items yields only the 22-byte end record.
inline std::vector<std::uint8_t> BuildZip(const std::vector<ZipItem>& items)
{
    using namespace detail;
    std::vector<std::uint8_t> out, central;
    for (const ZipItem& item : items) {
        const std::vector<std::uint8_t> stored = item.deflate ? DeflateRaw(item.data) : item.data;
        // Taken over the uncompressed data, as a reader checks it after inflating.
        std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(crc32(0L, Z_NULL, 0), item.data.data(), static_cast<uInt>(item.data.size())));
        // XOR with a non-zero constant always changes the value, and every CRC field of the entry
        // then repeats the same wrong one.
        if (item.badCrc) crc ^= 0x5a5a5a5a;
        const std::uint16_t flags = (item.utf8 ? 0x800 : 0) | (item.dataDescriptor ? 0x8 : 0);
        const std::uint16_t method = item.deflate ? 8 : 0;
        // Read before the local header is written, so it points at the header's signature.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto csize = static_cast<std::uint32_t>(stored.size());
        const auto usize = static_cast<std::uint32_t>(item.data.size());

        Put32(out, 0x04034b50);
        Put16(out, item.zip64 ? 45 : 20);
        Put16(out, flags);
        Put16(out, method);
        Put32(out, 0);  // DOS time and date
        // With a data descriptor the CRC and sizes are zero here and follow the data instead. The
        // central record still carries the CRC.
        Put32(out, item.dataDescriptor ? 0 : crc);
        Put32(out, item.dataDescriptor ? 0 : item.zip64 ? 0xffffffff : csize);
        Put32(out, item.dataDescriptor ? 0 : item.zip64 ? 0xffffffff : usize);
        Put16(out, static_cast<std::uint32_t>(item.name.size()));
        // 20 is a 4-byte field header plus two 8-byte sizes, uncompressed first. The central
        // record adds the 8-byte offset, which makes 28.
        Put16(out, item.zip64 ? 20 : 0);
        out.insert(out.end(), item.name.begin(), item.name.end());
        if (item.zip64) {
            Put16(out, 1);
            Put16(out, 16);
            Put64(out, usize);
            Put64(out, csize);
        }
        out.insert(out.end(), stored.begin(), stored.end());
        if (item.dataDescriptor) {
            Put32(out, 0x08074b50);
            Put32(out, crc);
            Put32(out, csize);
            Put32(out, usize);
        }

        Put32(central, 0x02014b50);
        // The high byte names the host system, 3 for Unix and 0 for DOS, and tells a reader how to
        // take the attributes below.
        Put16(central, item.unixHost ? (3 << 8) | 45 : 45);
        Put16(central, item.zip64 ? 45 : 20);
        Put16(central, flags);
        Put16(central, method);
        Put32(central, 0);
        Put32(central, crc);
        Put32(central, item.zip64 ? 0xffffffff : csize);
        Put32(central, item.zip64 ? 0xffffffff : usize);
        Put16(central, static_cast<std::uint32_t>(item.name.size()));
        Put16(central, item.zip64 ? 28 : 0);
        Put16(central, 0);  // comment
        Put16(central, 0);  // disk
        Put16(central, 0);  // internal attributes
        // The mode 0100644 is 0x81a4, stored as 0x81a40000. A DOS entry carries only the archive
        // bit.
        Put32(central, item.unixHost ? item.unixMode << 16 : 0x20);
        Put32(central, item.zip64 ? 0xffffffff : offset);
        central.insert(central.end(), item.name.begin(), item.name.end());
        if (item.zip64) {
            Put16(central, 1);
            Put16(central, 24);
            Put64(central, usize);
            Put64(central, csize);
            Put64(central, offset);
        }
    }
    // Must be read before the directory is appended, or it would point past it.
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(items.size()));
    Put16(out, static_cast<std::uint32_t>(items.size()));
    Put32(out, static_cast<std::uint32_t>(central.size()));
    Put32(out, directoryOffset);
    Put16(out, 0);
    return out;
}

}  // namespace zorvinka::fuzz
