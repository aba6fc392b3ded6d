// Little-endian record builders of the archive.
#include "zip/ZipRecords.h"

#include "common/LocalTime.h"
#include "common/Utf8.h"

namespace zorvinka::zip {

namespace {

constexpr std::uint16_t kMadeBy = MadeBy(kHostMsDos, kVersionDefault);

std::uint32_t Clamp32(std::uint64_t v) { return v >= kZip32Limit ? kZip64Marker32 : static_cast<std::uint32_t>(v); }

// The extra field's header; its data follows.
std::string ExtraFieldHeader(std::uint16_t id, std::size_t length)
{
    using X = ExtraFieldLayout;
    std::string s(X::kSize, '\0');
    Put(s, X::kId, id);
    Put(s, X::kLength, length);
    return s;
}

}  // namespace

bool LocalHeaderNeedsZip64(std::uint64_t uncompressedSize, std::uint64_t compressedSize)
{
    return uncompressedSize >= kZip32Limit || compressedSize >= kZip32Limit;
}

bool EntryNeedsZip64(const EntryRecord& e)
{
    return LocalHeaderNeedsZip64(e.uncompressedSize, e.compressedSize) || e.headerOffset >= kZip32Limit;
}

std::string LocalHeader(const EntryRecord& e)
{
    using L = LocalHeaderLayout;
    constexpr std::size_t kZip64ExtraSize = ExtraFieldLayout::kSize + 2 * kZip64ValueSize;
    std::string s(L::kSize, '\0');
    s.reserve(L::kSize + e.name.size() + kZip64ExtraSize);
    Put(s, L::kSignature, kLocalHeaderSignature);
    Put(s, L::kVersionNeeded, EntryNeedsZip64(e) ? kVersionZip64 : kVersionDefault);
    Put(s, L::kFlags, kFlagUtf8);
    Put(s, L::kMethod, e.method);
    Put(s, L::kTime, e.dosTime);
    Put(s, L::kDate, e.dosDate);
    Put(s, L::kCrc, e.crc);
    // APPNOTE 4.5.3: a local Zip64 extra holds both sizes, and both fixed
    // fields then read 0xFFFFFFFF.
    Put(s, L::kCompressedSize, e.localZip64 ? kZip64Marker32 : Clamp32(e.compressedSize));
    Put(s, L::kUncompressedSize, e.localZip64 ? kZip64Marker32 : Clamp32(e.uncompressedSize));
    Put(s, L::kNameLength, e.name.size());
    Put(s, L::kExtraLength, e.localZip64 ? kZip64ExtraSize : 0);
    s += e.name;
    if (e.localZip64) {
        s += ExtraFieldHeader(kZip64ExtraId, 2 * kZip64ValueSize);
        AppendLittleEndian(s, e.uncompressedSize, kZip64ValueSize);
        AppendLittleEndian(s, e.compressedSize, kZip64ValueSize);
    }
    return s;
}

std::string CentralHeader(const EntryRecord& e)
{
    // Central Zip64 extra: only the values that overflow, in APPNOTE order.
    std::string extra;
    for (const std::uint64_t value : {e.uncompressedSize, e.compressedSize, e.headerOffset})
        if (value >= kZip32Limit) AppendLittleEndian(extra, value, kZip64ValueSize);
    if (!extra.empty()) extra = ExtraFieldHeader(kZip64ExtraId, extra.size()) + extra;

    using C = CentralHeaderLayout;
    std::string s(C::kSize, '\0');
    s.reserve(C::kSize + e.name.size() + extra.size());
    Put(s, C::kSignature, kCentralHeaderSignature);
    Put(s, C::kVersionMadeBy, kMadeBy);
    Put(s, C::kVersionNeeded, EntryNeedsZip64(e) ? kVersionZip64 : kVersionDefault);
    Put(s, C::kFlags, kFlagUtf8);
    Put(s, C::kMethod, e.method);
    Put(s, C::kTime, e.dosTime);
    Put(s, C::kDate, e.dosDate);
    Put(s, C::kCrc, e.crc);
    Put(s, C::kCompressedSize, Clamp32(e.compressedSize));
    Put(s, C::kUncompressedSize, Clamp32(e.uncompressedSize));
    Put(s, C::kNameLength, e.name.size());
    Put(s, C::kExtraLength, extra.size());
    // No comment, disk 0, no internal attributes: the fields stay 0.
    Put(s, C::kExternalAttributes, e.externalAttributes);
    Put(s, C::kLocalHeaderOffset, Clamp32(e.headerOffset));
    return s + e.name + extra;
}

std::string EndRecords(std::uint64_t entryCount, std::uint64_t centralOffset, std::uint64_t centralSize)
{
    const bool zip64 = entryCount >= kZip64EntryCount || centralOffset >= kZip32Limit || centralSize >= kZip32Limit;
    std::string s;
    if (zip64) {
        using Z = Zip64EndRecordLayout;
        std::string record(Z::kSize, '\0');
        Put(record, Z::kSignature, kZip64EndRecordSignature);
        Put(record, Z::kRecordSize, Z::kSize - Z::kCountedFrom);
        Put(record, Z::kVersionMadeBy, MadeBy(kHostMsDos, kVersionZip64));
        Put(record, Z::kVersionNeeded, kVersionZip64);
        Put(record, Z::kEntriesOnDisk, entryCount);
        Put(record, Z::kEntries, entryCount);
        Put(record, Z::kDirectorySize, centralSize);
        Put(record, Z::kDirectoryOffset, centralOffset);

        using K = Zip64LocatorLayout;
        std::string locator(K::kSize, '\0');
        Put(locator, K::kSignature, kZip64LocatorSignature);
        Put(locator, K::kEndRecordOffset, centralOffset + centralSize);
        Put(locator, K::kDisks, 1);
        s = record + locator;
    }
    using E = EndRecordLayout;
    const std::uint16_t count =
        entryCount >= kZip64EntryCount ? kZip64Marker16 : static_cast<std::uint16_t>(entryCount);
    std::string end(E::kSize, '\0');
    Put(end, E::kSignature, kEndRecordSignature);
    Put(end, E::kEntriesOnDisk, count);
    Put(end, E::kEntries, count);
    Put(end, E::kDirectorySize, Clamp32(centralSize));
    Put(end, E::kDirectoryOffset, Clamp32(centralOffset));
    return s + end;
}

void DosDateTime(std::time_t when, std::uint16_t& date, std::uint16_t& time)
{
    date = 0;
    time = 0;
    std::tm local{};
    if (!common::ToLocalTime(when, local)) return;
    const int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107) return;
    date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // tm_sec can be 60 on a leap second; DOS has no room for it.
    const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
    time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2));
}

std::uint32_t DosAttributes(unsigned mode, const std::string& entryName)
{
    constexpr unsigned kOwnerWrite = 0200;
    std::uint32_t a = kDosArchive;
    if (!(mode & kOwnerWrite)) a |= kDosReadOnly;
    const auto slash = entryName.rfind('/');
    const char first = entryName[slash == std::string::npos ? 0 : slash + 1];
    if (first == '.') a |= kDosHidden;
    return a;
}

std::uint32_t ExternalAttributes(const std::optional<std::uint32_t>& systemAttributes, unsigned mode,
                                 const std::string& entryName)
{
    if (!systemAttributes) return DosAttributes(mode, entryName);
    return *systemAttributes & kDosAttributeBits & ~kDosFolder;
}

std::string ToValidUtf8(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::size_t len = common::Utf8SequenceLength(bytes, i)) {
            out.append(bytes, i, len);
            i += len;
            continue;
        }
        const auto c = static_cast<unsigned char>(bytes[i++]);
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

}  // namespace zorvinka::zip
