// Little-endian record builders of the archive.
#include "zip/ZipRecords.h"

#include <sys/stat.h>

namespace zorvinka::zip {

namespace {

constexpr std::uint16_t kMadeBy = 20;  // version 2.0, host 0 (MS-DOS)
constexpr std::uint16_t kNeeded = 20;
constexpr std::uint16_t kNeededZip64 = 45;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

void Put16(std::string& S, std::uint64_t V)
{
    S.push_back(static_cast<char>(V & 0xFF));
    S.push_back(static_cast<char>((V >> 8) & 0xFF));
}
void Put32(std::string& S, std::uint64_t V)
{
    Put16(S, V & 0xFFFF);
    Put16(S, (V >> 16) & 0xFFFF);
}
void Put64(std::string& S, std::uint64_t V)
{
    Put32(S, V & 0xFFFFFFFFu);
    Put32(S, V >> 32);
}
std::uint32_t Clamp32(std::uint64_t V) { return V >= kZip32Limit ? 0xFFFFFFFFu : static_cast<std::uint32_t>(V); }

}  // namespace

bool LocalHeaderNeedsZip64(std::uint64_t UncompressedSize, std::uint64_t CompressedSize)
{
    return UncompressedSize >= kZip32Limit || CompressedSize >= kZip32Limit;
}

bool EntryNeedsZip64(const EntryRecord& E)
{
    return LocalHeaderNeedsZip64(E.UncompressedSize, E.CompressedSize) || E.HeaderOffset >= kZip32Limit;
}

std::string LocalHeader(const EntryRecord& E)
{
    std::string S;
    S.reserve(30 + E.Name.size() + 20);
    Put32(S, 0x04034b50);
    Put16(S, EntryNeedsZip64(E) ? kNeededZip64 : kNeeded);
    Put16(S, kFlagUtf8);
    Put16(S, E.Method);
    Put16(S, E.DosTime);
    Put16(S, E.DosDate);
    Put32(S, E.Crc);
    // APPNOTE 4.5.3: a local Zip64 extra holds both sizes, and both fixed
    // fields then read 0xFFFFFFFF.
    Put32(S, E.LocalZip64 ? 0xFFFFFFFFu : Clamp32(E.CompressedSize));
    Put32(S, E.LocalZip64 ? 0xFFFFFFFFu : Clamp32(E.UncompressedSize));
    Put16(S, E.Name.size());
    Put16(S, E.LocalZip64 ? 20 : 0);
    S += E.Name;
    if (E.LocalZip64) {
        Put16(S, kZip64ExtraId);
        Put16(S, 16);
        Put64(S, E.UncompressedSize);
        Put64(S, E.CompressedSize);
    }
    return S;
}

std::string CentralHeader(const EntryRecord& E)
{
    // Central Zip64 extra: only the values that overflow, in APPNOTE order.
    std::string Extra;
    if (E.UncompressedSize >= kZip32Limit) Put64(Extra, E.UncompressedSize);
    if (E.CompressedSize >= kZip32Limit) Put64(Extra, E.CompressedSize);
    if (E.HeaderOffset >= kZip32Limit) Put64(Extra, E.HeaderOffset);

    std::string S;
    S.reserve(46 + E.Name.size() + 4 + Extra.size());
    Put32(S, 0x02014b50);
    Put16(S, kMadeBy);
    Put16(S, EntryNeedsZip64(E) ? kNeededZip64 : kNeeded);
    Put16(S, kFlagUtf8);
    Put16(S, E.Method);
    Put16(S, E.DosTime);
    Put16(S, E.DosDate);
    Put32(S, E.Crc);
    Put32(S, Clamp32(E.CompressedSize));
    Put32(S, Clamp32(E.UncompressedSize));
    Put16(S, E.Name.size());
    Put16(S, Extra.empty() ? 0 : Extra.size() + 4);
    Put16(S, 0);  // comment length
    Put16(S, 0);  // disk number start
    Put16(S, 0);  // internal attributes
    Put32(S, E.ExternalAttributes);
    Put32(S, Clamp32(E.HeaderOffset));
    S += E.Name;
    if (!Extra.empty()) {
        Put16(S, kZip64ExtraId);
        Put16(S, Extra.size());
        S += Extra;
    }
    return S;
}

std::string EndRecords(std::uint64_t EntryCount, std::uint64_t CentralOffset, std::uint64_t CentralSize)
{
    std::string S;
    const bool Zip64 = EntryCount >= kZip64EntryCount || CentralOffset >= kZip32Limit || CentralSize >= kZip32Limit;
    if (Zip64) {
        const std::uint64_t Zip64EndOffset = CentralOffset + CentralSize;
        Put32(S, 0x06064b50);
        Put64(S, 44);            // size of the rest of this record
        Put16(S, kNeededZip64);  // made by 4.5, host 0
        Put16(S, kNeededZip64);
        Put32(S, 0);  // this disk
        Put32(S, 0);  // disk with the central directory
        Put64(S, EntryCount);
        Put64(S, EntryCount);
        Put64(S, CentralSize);
        Put64(S, CentralOffset);
        Put32(S, 0x07064b50);  // locator
        Put32(S, 0);
        Put64(S, Zip64EndOffset);
        Put32(S, 1);
    }
    const std::uint16_t Count = EntryCount >= kZip64EntryCount ? 0xFFFF : static_cast<std::uint16_t>(EntryCount);
    Put32(S, 0x06054b50);
    Put16(S, 0);
    Put16(S, 0);
    Put16(S, Count);
    Put16(S, Count);
    Put32(S, Clamp32(CentralSize));
    Put32(S, Clamp32(CentralOffset));
    Put16(S, 0);  // comment length
    return S;
}

void DosDateTime(std::time_t When, std::uint16_t& Date, std::uint16_t& Time)
{
    Date = 0;
    Time = 0;
    std::tm Local{};
    if (!::localtime_r(&When, &Local)) return;
    const int Year = Local.tm_year + 1900;
    if (Year < 1980 || Year > 2107) return;
    Date = static_cast<std::uint16_t>(((Year - 1980) << 9) | ((Local.tm_mon + 1) << 5) | Local.tm_mday);
    // tm_sec can be 60 on a leap second; DOS has no room for it.
    const int Seconds = Local.tm_sec > 59 ? 59 : Local.tm_sec;
    Time = static_cast<std::uint16_t>((Local.tm_hour << 11) | (Local.tm_min << 5) | (Seconds / 2));
}

std::uint32_t DosAttributes(mode_t Mode, const std::string& EntryName)
{
    std::uint32_t A = 0x20;
    if (!(Mode & S_IWUSR)) A |= 0x01;
    const auto Slash = EntryName.rfind('/');
    const char First = EntryName[Slash == std::string::npos ? 0 : Slash + 1];
    if (First == '.') A |= 0x02;
    return A;
}

std::string ToValidUtf8(const std::string& Bytes)
{
    std::string Out;
    Out.reserve(Bytes.size());
    const auto* P = reinterpret_cast<const unsigned char*>(Bytes.data());
    const std::size_t N = Bytes.size();
    std::size_t I = 0;
    while (I < N) {
        const unsigned char C = P[I];
        std::size_t Len = 0;
        std::uint32_t Min = 0;
        if (C < 0x80)
            Len = 1;
        else if (C >= 0xC2 && C <= 0xDF)
            Len = 2, Min = 0x80;
        else if (C >= 0xE0 && C <= 0xEF)
            Len = 3, Min = 0x800;
        else if (C >= 0xF0 && C <= 0xF4)
            Len = 4, Min = 0x10000;
        bool Valid = Len != 0 && I + Len <= N;
        std::uint32_t Cp = Len == 1 ? C : (C & (0x7F >> Len));
        for (std::size_t K = 1; Valid && K < Len; ++K) {
            if ((P[I + K] & 0xC0) != 0x80)
                Valid = false;
            else
                Cp = (Cp << 6) | (P[I + K] & 0x3F);
        }
        if (Valid && (Cp < Min || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF))) Valid = false;
        if (Valid) {
            Out.append(Bytes, I, Len);
            I += Len;
        } else {
            Out.push_back(static_cast<char>(0xC0 | (C >> 6)));
            Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
            ++I;
        }
    }
    return Out;
}

}  // namespace zorvinka::zip
