// A small ZIP writer for fuzz inputs and seeds: stored or deflated entries
// with Unix or DOS attributes, and the lies an archive reader must see
// through (wrong CRC, CRC only in a data descriptor, sizes only in Zip64).
#pragma once

#include "zip/ZipFormat.h"

#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zorvinka::fuzz {

// Turns a list of items into one archive held in memory. BuildZip settles the CRC, sizes, flags
// and offset of an item once, and both header writers draw on those facts; the item's switches
// then decide where the local and the central header differ. Local entries and central headers
// grow in separate buffers, because the directory has to follow the last entry. Names are written
// byte for byte, so empty, repeated or climbing ones reach the reader unchanged.
struct ZipItem {
    std::string name;
    std::vector<std::uint8_t> data;
    bool deflate = false;
    bool utf8 = false;
    bool unixHost = true;
    std::uint32_t unixMode = zip::kUnixRegular | 0644;  // upper half of the external attributes
    bool badCrc = false;
    bool dataDescriptor = false;
    bool zip64 = false;
};

namespace detail {

using Bytes = std::vector<std::uint8_t>;

inline Bytes DeflateRaw(const Bytes& data)
{
    z_stream z{};
    // Negative window bits give a raw deflate stream without the zlib header and checksum, which
    // is the form ZIP stores; the CRC travels in the ZIP headers instead.
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Deflating can make short or random data longer, so the buffer takes the worst case. That
    // lets a single Z_FINISH call complete the stream, and the resize below trims the rest.
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline void Append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// A Zip64 extended information field holding these values.
inline void AppendZip64Extra(Bytes& out, std::initializer_list<std::uint64_t> values)
{
    using X = zip::ExtraFieldLayout;
    Bytes header(X::kSize);
    zip::Put(header, X::kId, zip::kZip64ExtraId);
    zip::Put(header, X::kLength, values.size() * zip::kZip64ValueSize);
    Append(out, header);
    for (const std::uint64_t value : values) zip::AppendLittleEndian(out, value, zip::kZip64ValueSize);
}

// What the local and the central header of an item share.
struct ItemFacts {
    // The offset is where the item's local header starts, and only the central header records it.
    // For a stored item csize equals usize.
    std::uint16_t flags, method, needed;
    std::uint32_t crc, csize, usize, offset;
};

inline void AppendLocalEntry(Bytes& out, const ZipItem& item, const ItemFacts& f, const Bytes& stored)
{
    using L = zip::LocalHeaderLayout;
    Bytes header(L::kSize);  // DOS time and date stay 0
    zip::Put(header, L::kSignature, zip::kLocalHeaderSignature);
    zip::Put(header, L::kVersionNeeded, f.needed);
    zip::Put(header, L::kFlags, f.flags);
    zip::Put(header, L::kMethod, f.method);
    // With a data descriptor the CRC and both sizes are zero here and follow the data instead. The
    // central header still carries the real values.
    zip::Put(header, L::kCrc, item.dataDescriptor ? 0 : f.crc);
    // The descriptor takes precedence: an item with both switches gets zeros here, not the Zip64
    // marker.
    zip::Put(header, L::kCompressedSize, item.dataDescriptor ? 0 : item.zip64 ? zip::kZip64Marker32 : f.csize);
    zip::Put(header, L::kUncompressedSize, item.dataDescriptor ? 0 : item.zip64 ? zip::kZip64Marker32 : f.usize);
    zip::Put(header, L::kNameLength, item.name.size());
    // Must match the bytes AppendZip64Extra writes below, since a reader adds this length to find
    // the data. Two 8-byte values behind a 4-byte field header make 20.
    zip::Put(header, L::kExtraLength, item.zip64 ? zip::ExtraFieldLayout::kSize + 2 * zip::kZip64ValueSize : 0);
    Append(out, header);
    out.insert(out.end(), item.name.begin(), item.name.end());
    // Zip64 fixes the order: uncompressed size first, then compressed, the reverse of the plain
    // header fields.
    if (item.zip64) AppendZip64Extra(out, {f.usize, f.csize});
    Append(out, stored);
    if (item.dataDescriptor) {
        using D = zip::DataDescriptorLayout;
        Bytes descriptor(D::kSize);
        zip::Put(descriptor, D::kSignature, zip::kDataDescriptorSignature);
        zip::Put(descriptor, D::kCrc, f.crc);
        zip::Put(descriptor, D::kCompressedSize, f.csize);
        zip::Put(descriptor, D::kUncompressedSize, f.usize);
        Append(out, descriptor);
    }
}

inline void AppendCentralHeader(Bytes& central, const ZipItem& item, const ItemFacts& f)
{
    using C = zip::CentralHeaderLayout;
    Bytes header(C::kSize);  // no comment, disk 0, no internal attributes
    zip::Put(header, C::kSignature, zip::kCentralHeaderSignature);
    // The host tells a reader how to interpret the external attributes, so it has to change
    // together with them below.
    zip::Put(header, C::kVersionMadeBy,
             zip::MadeBy(item.unixHost ? zip::kHostUnix : zip::kHostMsDos, zip::kVersionZip64));
    zip::Put(header, C::kVersionNeeded, f.needed);
    zip::Put(header, C::kFlags, f.flags);
    zip::Put(header, C::kMethod, f.method);
    zip::Put(header, C::kCrc, f.crc);
    zip::Put(header, C::kCompressedSize, item.zip64 ? zip::kZip64Marker32 : f.csize);
    zip::Put(header, C::kUncompressedSize, item.zip64 ? zip::kZip64Marker32 : f.usize);
    zip::Put(header, C::kNameLength, item.name.size());
    // One value more than in the local header, as the offset moves into the extra field too: 4 + 3
    // * 8 = 28 bytes.
    zip::Put(header, C::kExtraLength, item.zip64 ? zip::ExtraFieldLayout::kSize + 3 * zip::kZip64ValueSize : 0);
    zip::Put(header, C::kExternalAttributes, item.unixHost ? item.unixMode << zip::kUnixModeShift : zip::kDosArchive);
    zip::Put(header, C::kLocalHeaderOffset, item.zip64 ? zip::kZip64Marker32 : f.offset);
    Append(central, header);
    central.insert(central.end(), item.name.begin(), item.name.end());
    if (item.zip64) AppendZip64Extra(central, {f.usize, f.csize, f.offset});
}

}  // namespace detail

inline std::vector<std::uint8_t> BuildZip(const std::vector<ZipItem>& items)
{
    using namespace detail;
    Bytes out, central;
    for (const ZipItem& item : items) {
        const Bytes stored = item.deflate ? DeflateRaw(item.data) : item.data;
        ItemFacts f{};
        f.crc = static_cast<std::uint32_t>(
            crc32(crc32(0L, Z_NULL, 0), item.data.data(), static_cast<uInt>(item.data.size())));
        // XOR with a nonzero constant always changes the CRC. Doing it before the headers are
        // written makes every place that carries the CRC agree on the wrong value.
        if (item.badCrc) f.crc ^= 0x5a5a5a5a;
        f.flags = static_cast<std::uint16_t>((item.utf8 ? zip::kFlagUtf8 : 0) |
                                             (item.dataDescriptor ? zip::kFlagDataDescriptor : 0));
        f.method = item.deflate ? zip::kMethodDeflated : zip::kMethodStored;
        f.needed = item.zip64 ? zip::kVersionZip64 : zip::kVersionDefault;
        // Read before the entry is appended, so it points at the entry's own header. After a first
        // stored item named "a" with 3 bytes and no extras, the second gets 30 + 1 + 3 = 34.
        f.offset = static_cast<std::uint32_t>(out.size());
        f.csize = static_cast<std::uint32_t>(stored.size());
        f.usize = static_cast<std::uint32_t>(item.data.size());
        AppendLocalEntry(out, item, f, stored);
        AppendCentralHeader(central, item, f);
    }
    using E = zip::EndRecordLayout;
    Bytes end(E::kSize);  // disk 0, no comment
    zip::Put(end, E::kSignature, zip::kEndRecordSignature);
    zip::Put(end, E::kEntriesOnDisk, items.size());
    zip::Put(end, E::kEntries, items.size());
    zip::Put(end, E::kDirectorySize, central.size());
    // Has to be read while the buffer holds only local entries; once the directory is appended,
    // the size no longer marks its start.
    zip::Put(end, E::kDirectoryOffset, out.size());
    Append(out, central);
    Append(out, end);
    return out;
}

}  // namespace zorvinka::fuzz
