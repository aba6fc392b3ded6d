// Little-endian record builders of the archive.
#include "zip/ZipRecords.h"

#include "common/LocalTime.h"
#include "common/Utf8.h"

namespace zorvinka::zip {

namespace {

constexpr std::uint16_t kMadeBy = 20;  // version 2.0, host 0 (MS-DOS)
constexpr std::uint16_t kNeeded = 20;
constexpr std::uint16_t kNeededZip64 = 45;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

void Put16(std::string& s, std::uint64_t v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& s, std::uint64_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, (v >> 16) & 0xFFFF);
}
void Put64(std::string& s, std::uint64_t v)
{
    Put32(s, v & 0xFFFFFFFFu);
    Put32(s, v >> 32);
}
std::uint32_t Clamp32(std::uint64_t v) { return v >= kZip32Limit ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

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
    std::string s;
    s.reserve(30 + e.name.size() + 20);
    Put32(s, 0x04034b50);
    Put16(s, EntryNeedsZip64(e) ? kNeededZip64 : kNeeded);
    Put16(s, kFlagUtf8);
    Put16(s, e.method);
    Put16(s, e.dosTime);
    Put16(s, e.dosDate);
    Put32(s, e.crc);
    // APPNOTE 4.5.3: a local Zip64 extra holds both sizes, and both fixed
    // fields then read 0xFFFFFFFF.
    Put32(s, e.localZip64 ? 0xFFFFFFFFu : Clamp32(e.compressedSize));
    Put32(s, e.localZip64 ? 0xFFFFFFFFu : Clamp32(e.uncompressedSize));
    Put16(s, e.name.size());
    Put16(s, e.localZip64 ? 20 : 0);
    s += e.name;
    if (e.localZip64) {
        Put16(s, kZip64ExtraId);
        Put16(s, 16);
        Put64(s, e.uncompressedSize);
        Put64(s, e.compressedSize);
    }
    return s;
}

std::string CentralHeader(const EntryRecord& e)
{
    // Central Zip64 extra: only the values that overflow, in APPNOTE order.
    std::string extra;
    if (e.uncompressedSize >= kZip32Limit) Put64(extra, e.uncompressedSize);
    if (e.compressedSize >= kZip32Limit) Put64(extra, e.compressedSize);
    if (e.headerOffset >= kZip32Limit) Put64(extra, e.headerOffset);

    std::string s;
    s.reserve(46 + e.name.size() + 4 + extra.size());
    Put32(s, 0x02014b50);
    Put16(s, kMadeBy);
    Put16(s, EntryNeedsZip64(e) ? kNeededZip64 : kNeeded);
    Put16(s, kFlagUtf8);
    Put16(s, e.method);
    Put16(s, e.dosTime);
    Put16(s, e.dosDate);
    Put32(s, e.crc);
    Put32(s, Clamp32(e.compressedSize));
    Put32(s, Clamp32(e.uncompressedSize));
    Put16(s, e.name.size());
    Put16(s, extra.empty() ? 0 : extra.size() + 4);
    Put16(s, 0);  // comment length
    Put16(s, 0);  // disk number start
    Put16(s, 0);  // internal attributes
    Put32(s, e.externalAttributes);
    Put32(s, Clamp32(e.headerOffset));
    s += e.name;
    if (!extra.empty()) {
        Put16(s, kZip64ExtraId);
        Put16(s, extra.size());
        s += extra;
    }
    return s;
}

std::string EndRecords(std::uint64_t entryCount, std::uint64_t centralOffset, std::uint64_t centralSize)
{
    std::string s;
    const bool zip64 = entryCount >= kZip64EntryCount || centralOffset >= kZip32Limit || centralSize >= kZip32Limit;
    if (zip64) {
        const std::uint64_t zip64EndOffset = centralOffset + centralSize;
        Put32(s, 0x06064b50);
        Put64(s, 44);            // size of the rest of this record
        Put16(s, kNeededZip64);  // made by 4.5, host 0
        Put16(s, kNeededZip64);
        Put32(s, 0);  // this disk
        Put32(s, 0);  // disk with the central directory
        Put64(s, entryCount);
        Put64(s, entryCount);
        Put64(s, centralSize);
        Put64(s, centralOffset);
        Put32(s, 0x07064b50);  // locator
        Put32(s, 0);
        Put64(s, zip64EndOffset);
        Put32(s, 1);
    }
    const std::uint16_t count = entryCount >= kZip64EntryCount ? 0xFFFF : static_cast<std::uint16_t>(entryCount);
    Put32(s, 0x06054b50);
    Put16(s, 0);
    Put16(s, 0);
    Put16(s, count);
    Put16(s, count);
    Put32(s, Clamp32(centralSize));
    Put32(s, Clamp32(centralOffset));
    Put16(s, 0);  // comment length
    return s;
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
    std::uint32_t a = 0x20;
    if (!(mode & kOwnerWrite)) a |= 0x01;
    const auto slash = entryName.rfind('/');
    const char first = entryName[slash == std::string::npos ? 0 : slash + 1];
    if (first == '.') a |= 0x02;
    return a;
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
