// Central-directory reader and entry decoder for untrusted ZIP archives
// (PKWARE APPNOTE 6.3, Zip64 included). Everything the archive claims is
// checked against the bytes actually present before it is used.
#include "zip/ZipCatalog.h"

#include "zip/ZipFormat.h"
#include "common/ControlCharacters.h"
#include "common/ScopeExit.h"
#include "common/Utf8.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <set>

namespace zorvinka::zip {

namespace {

// Applied to the converted name, so it counts UTF-8 bytes: a code page 437 byte from 0x80 up takes
// two or three of them.
constexpr std::size_t kMaxNameSize = 4095;  // PATH_MAX without its NUL

using C = CentralHeaderLayout;
using L = LocalHeaderLayout;

// Upper half of code page 437, the names' encoding when bit 11 is clear.
constexpr std::array<char32_t, 128> kCp437High = {
    0xc7,   0xfc,   0xe9,   0xe2,   0xe4,   0xe0,   0xe5,   0xe7,   0xea,   0xeb,   0xe8,   0xef,   0xee,
    0xec,   0xc4,   0xc5,   0xc9,   0xe6,   0xc6,   0xf4,   0xf6,   0xf2,   0xfb,   0xf9,   0xff,   0xd6,
    0xdc,   0xa2,   0xa3,   0xa5,   0x20a7, 0x192,  0xe1,   0xed,   0xf3,   0xfa,   0xf1,   0xd1,   0xaa,
    0xba,   0xbf,   0x2310, 0xac,   0xbd,   0xbc,   0xa1,   0xab,   0xbb,   0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510, 0x2514,
    0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c,
    0x2588, 0x2584, 0x258c, 0x2590, 0x2580, 0x3b1,  0xdf,   0x393,  0x3c0,  0x3a3,  0x3c3,  0xb5,   0x3c4,
    0x3a6,  0x398,  0x3a9,  0x3b4,  0x221e, 0x3c6,  0x3b5,  0x2229, 0x2261, 0xb1,   0x2265, 0x2264, 0x2320,
    0x2321, 0xf7,   0x2248, 0xb0,   0x2219, 0xb7,   0x221a, 0x207f, 0xb2,   0x25a0, 0xa0,
};

// Little-endian reads over the archive; the callers check the bounds first.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint64_t Size() const { return data_.size(); }

    bool Fits(std::uint64_t offset, std::uint64_t length) const
    {
        // Subtracting after the first test keeps this right for offsets near the 64-bit maximum,
        // where offset + length would wrap round to a small number.
        return offset <= data_.size() && length <= data_.size() - offset;
    }

    // A field of the record that starts at `record`.
    template <class T>
    T Get(std::uint64_t record, Field<T> field) const
    {
        return zip::Get(data_.data() + record, field);
    }

    // A value of the given width at `at`, inside an extra field.
    template <class T>
    T Value(std::uint64_t at) const
    {
        return Get(at, Field<T>{0});
    }

    // The view points into the archive itself, so it is valid only as long as those bytes are.
    std::string_view Text(std::uint64_t at, std::uint64_t length) const
    {
        return {reinterpret_cast<const char*>(data_.data() + at), static_cast<std::size_t>(length)};
    }

private:
    std::span<const std::uint8_t> data_;
};

// Handles codes below 0x10000 only, which covers the whole code page table. For example 0xe9 gives
// the bytes c3 a9, and 0x2500 gives e2 94 80.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// Names are quoted in reasons; keep them printable and short.
std::string Quoted(std::string_view name)
{
    return "'" + common::ReplaceControlCharacters(name.substr(0, 120)) + (name.size() > 120 ? "..." : "") + "'";
}

// ReadEndRecord fills this from the classic end record; when a Zip64 locator is present,
// ReadZip64EndRecord overwrites all four fields.
struct EndRecord {
    std::uint64_t entries = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
    std::uint64_t directoryLimit = 0;  // where the directory must end at the latest
};

// The end record is followed only by its comment, so a candidate must
// account for every byte up to the end of the file.
std::uint64_t FindEndRecord(const Reader& in)
{
    using E = EndRecordLayout;
    if (in.Size() < E::kSize) throw ArchiveError("not a ZIP archive: too short");
    // The earliest position at which a record with the longest possible comment could start. Small
    // archives are searched down to offset 0.
    const std::uint64_t lowest =
        in.Size() > E::kSize + kMaxCommentLength ? in.Size() - E::kSize - kMaxCommentLength : 0;
    // Runs backwards from the last place the record fits. With the standard 22-byte record, an
    // empty archive of 122 bytes with a 100-byte comment is tried from offset 100 down and matches
    // at 0, since 0 + 22 + 100 is the file size. A signature that merely occurs inside the comment
    // fails that sum.
    for (std::uint64_t at = in.Size() - E::kSize;; --at) {
        if (in.Get(at, E::kSignature) == kEndRecordSignature &&
            at + E::kSize + in.Get(at, E::kCommentLength) == in.Size())
            return at;
        // Tested after the candidate, so the lowest offset is still tried and the unsigned counter
        // never steps below zero.
        if (at == lowest) throw ArchiveError("not a ZIP archive: no end of central directory record");
    }
}

// The Zip64 end record that the locator before the end record points to.
void ReadZip64EndRecord(const Reader& in, std::uint64_t locator, EndRecord& end)
{
    using K = Zip64LocatorLayout;
    using Z = Zip64EndRecordLayout;
    const std::uint64_t record = in.Get(locator, K::kEndRecordOffset);
    if (in.Get(locator, K::kEndRecordDisk) != 0 || in.Get(locator, K::kDisks) > 1)
        throw ArchiveError("multi-disk archives are not supported");
    // Must come before any read at the record's offset, which is an arbitrary 64-bit number from
    // the archive. The first half also keeps the subtraction in the second from wrapping.
    if (record > locator || locator - record < Z::kSize)
        throw ArchiveError("bad Zip64 end of central directory locator");
    if (in.Get(record, Z::kSignature) != kZip64EndRecordSignature)
        throw ArchiveError("bad Zip64 end of central directory record");
    // The stored size leaves out the bytes before kCountedFrom. With the standard sizes of 56 and
    // 12, the smallest valid value is 44, and the record's end may not pass the locator.
    const std::uint64_t recordSize = in.Get(record, Z::kRecordSize);
    if (recordSize < Z::kSize - Z::kCountedFrom || recordSize > locator - record - Z::kCountedFrom)
        throw ArchiveError("bad Zip64 end of central directory record size");
    if (in.Get(record, Z::kDisk) != 0 || in.Get(record, Z::kDirectoryDisk) != 0 ||
        in.Get(record, Z::kEntriesOnDisk) != in.Get(record, Z::kEntries))
        throw ArchiveError("multi-disk archives are not supported");
    end.entries = in.Get(record, Z::kEntries);
    end.directorySize = in.Get(record, Z::kDirectorySize);
    end.directoryOffset = in.Get(record, Z::kDirectoryOffset);
    // The directory has to end before the Zip64 record, which itself lies before the classic end
    // record.
    end.directoryLimit = record;
}

EndRecord ReadEndRecord(const Reader& in)
{
    using E = EndRecordLayout;
    using K = Zip64LocatorLayout;
    const std::uint64_t at = FindEndRecord(in);
    // These three are judged only when there is no Zip64 locator, because a Zip64 archive may hold
    // placeholders here.
    const std::uint16_t disk = in.Get(at, E::kDisk);
    const std::uint16_t directoryDisk = in.Get(at, E::kDirectoryDisk);
    const std::uint16_t entriesHere = in.Get(at, E::kEntriesOnDisk);
    EndRecord end;
    end.entries = in.Get(at, E::kEntries);
    end.directorySize = in.Get(at, E::kDirectorySize);
    end.directoryOffset = in.Get(at, E::kDirectoryOffset);
    end.directoryLimit = at;

    // The locator has a fixed size and sits directly before the end record, so one look is enough.
    // The first test keeps the offset from wrapping in a file too short to hold one.
    const bool hasLocator = at >= K::kSize && in.Get(at - K::kSize, K::kSignature) == kZip64LocatorSignature;
    if (hasLocator) {
        ReadZip64EndRecord(in, at - K::kSize, end);
    } else {
        if (disk != 0 || directoryDisk != 0 || entriesHere != end.entries)
            throw ArchiveError("multi-disk archives are not supported");
        // A marker says that the real value is in a Zip64 record. Without a locator there is
        // nowhere to read it from, so the marker must not be taken for a real count, size or
        // offset.
        if (end.entries == kZip64Marker16 || end.directorySize == kZip64Marker32 ||
            end.directoryOffset == kZip64Marker32)
            throw ArchiveError("Zip64 values without a Zip64 end record");
    }

    // Once this passes, offset + size cannot overflow and stays at or below directoryLimit;
    // ReadDirectory relies on that when it computes the directory's end.
    if (end.directoryOffset > end.directoryLimit || end.directorySize > end.directoryLimit - end.directoryOffset)
        throw ArchiveError("central directory lies outside the archive");
    // Each header takes at least C::kSize bytes, so with the standard 46 a directory of 460 bytes
    // can hold ten entries at most. This ties the memory that ReadDirectory reserves to the real
    // size of the file.
    if (end.entries > end.directorySize / C::kSize)
        throw ArchiveError("entry count does not fit the central directory");
    return end;
}

// The fixed fields of a central directory header, as stored.
struct DirectoryRecord {
    std::uint16_t madeBy = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
    std::uint16_t commentLength = 0;
    std::uint16_t disk = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t localHeaderOffset = 0;

    // The whole header: the fixed fields, the name, the extra field and the comment.
    std::uint64_t Size() const { return C::kSize + std::uint64_t{nameLength} + extraLength + commentLength; }
};

// The header at `at`, which must lie within the directory (up to directoryEnd).
DirectoryRecord ReadDirectoryRecord(const Reader& in, std::uint64_t at, std::uint64_t directoryEnd, std::uint64_t index)
{
    // The caller's position never passes directoryEnd, because each earlier header was checked to
    // fit as a whole, so the subtraction cannot wrap. The number in the message counts from 1.
    if (directoryEnd - at < C::kSize || in.Get(at, C::kSignature) != kCentralHeaderSignature)
        throw ArchiveError("bad central directory header #" + std::to_string(index + 1));
    DirectoryRecord record;
    record.madeBy = in.Get(at, C::kVersionMadeBy);
    record.flags = in.Get(at, C::kFlags);
    record.method = in.Get(at, C::kMethod);
    record.crc = in.Get(at, C::kCrc);
    record.compressedSize = in.Get(at, C::kCompressedSize);
    record.uncompressedSize = in.Get(at, C::kUncompressedSize);
    record.nameLength = in.Get(at, C::kNameLength);
    record.extraLength = in.Get(at, C::kExtraLength);
    record.commentLength = in.Get(at, C::kCommentLength);
    record.disk = in.Get(at, C::kDiskStart);
    record.externalAttributes = in.Get(at, C::kExternalAttributes);
    record.localHeaderOffset = in.Get(at, C::kLocalHeaderOffset);
    // The three lengths are known only now. After this check the name and the extra field can be
    // read without further bounds checks.
    if (directoryEnd - at < record.Size())
        throw ArchiveError("central directory header #" + std::to_string(index + 1) + " overruns the directory");
    return record;
}

// Replaces the 0xFFFFFFFF placeholders from the Zip64 extended information
// field; the extra field starts at `extra`.
void ApplyZip64Extra(const Reader& in, std::uint64_t extra, const DirectoryRecord& record, ZipEntry& entry)
{
    using X = ExtraFieldLayout;
    // Taken from the 32-bit values in the record. The Zip64 field holds values only for the
    // members that carry a marker, in a fixed order: uncompressed size, compressed size, offset,
    // disk. If only the offset is marked, the first eight bytes are the offset.
    const bool needUncompressed = record.uncompressedSize == kZip64Marker32;
    const bool needCompressed = record.compressedSize == kZip64Marker32;
    const bool needOffset = record.localHeaderOffset == kZip64Marker32;
    const bool needDisk = record.disk == kZip64Marker16;
    bool found = false;
    std::uint64_t at = extra;
    const std::uint64_t end = extra + record.extraLength;
    // Walks all id and length blocks, even after the Zip64 one was found, so a malformed block
    // anywhere in the extra field is refused. A block of length 0 still moves on by its own
    // header, so the loop ends.
    while (at < end) {
        if (end - at < X::kSize) throw ArchiveError("malformed extra field in entry " + Quoted(entry.name));
        const std::uint16_t id = in.Get(at, X::kId);
        const std::uint16_t length = in.Get(at, X::kLength);
        if (length > end - at - X::kSize) throw ArchiveError("malformed extra field in entry " + Quoted(entry.name));
        // Only the first Zip64 block counts; a later one is stepped over and cannot change the
        // values again.
        if (id == kZip64ExtraId && !found) {
            found = true;
            std::uint64_t field = at + X::kSize;
            const std::uint64_t fieldEnd = field + length;
            // Reads the next 64-bit value and moves on, so the order of the calls below must match
            // the order in the field.
            auto take = [&](std::uint64_t& target) {
                if (fieldEnd - field < kZip64ValueSize)
                    throw ArchiveError("short Zip64 field in entry " + Quoted(entry.name));
                target = in.Value<std::uint64_t>(field);
                field += kZip64ValueSize;
            };
            if (needUncompressed) take(entry.uncompressedSize);
            if (needCompressed) take(entry.compressedSize);
            if (needOffset) take(entry.localHeaderOffset);
            // The disk number is checked but not kept, since any value other than zero is refused.
            if (needDisk) {
                if (fieldEnd - field < kZip64DiskSize || in.Value<std::uint32_t>(field) != 0)
                    throw ArchiveError("multi-disk archives are not supported");
            }
        }
        at += X::kSize + length;
    }
    // A marker with no block to replace it would otherwise pass as a real size or offset of
    // 0xFFFFFFFF.
    if (!found && (needUncompressed || needCompressed || needOffset || needDisk))
        throw ArchiveError("missing Zip64 field in entry " + Quoted(entry.name));
}

// Unix hosts keep the file type in the upper half of the attributes.
void ApplyUnixMode(const DirectoryRecord& record, ZipEntry& entry)
{
    const unsigned host = HostOf(record.madeBy);
    // For other hosts the upper half has no agreed Unix meaning, so the entry keeps what its name
    // said about being a folder and is not marked executable here.
    if (host != kHostUnix && host != kHostDarwin) return;
    const std::uint32_t mode = record.externalAttributes >> kUnixModeShift;
    const std::uint32_t type = mode & kUnixTypeMask;
    if (type == kUnixLink) throw ArchiveError("symbolic link entry: " + Quoted(entry.name));
    // The mode can make a folder of an entry whose name has no trailing slash, but it never turns
    // a folder back into a file. A type of 0 means that none was recorded and is accepted.
    if (type == kUnixFolder)
        entry.isDirectory = true;
    else if (type != 0 && type != kUnixRegular)
        throw ArchiveError("special file entry: " + Quoted(entry.name));
    entry.executable = !entry.isDirectory && (mode & kUnixExecutable) != 0;
}

// The entry the header at `at` describes, checked as far as the header alone tells.
ZipEntry DecodeEntry(const Reader& in, std::uint64_t at, const DirectoryRecord& record, std::string_view rawName)
{
    ZipEntry entry;
    // Comes first because the later messages quote the checked name. It also sets isDirectory from
    // the trailing slash.
    entry.name = CheckedEntryName(rawName, (record.flags & kFlagUtf8) != 0, entry.isDirectory);
    if ((record.flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedHeaders)) || record.method == kMethodAes)
        throw ArchiveError("encrypted entry: " + Quoted(entry.name));
    if (record.method != kMethodStored && record.method != kMethodDeflated)
        throw ArchiveError("unsupported compression method " + std::to_string(record.method) + " in entry " +
                           Quoted(entry.name));
    entry.method = record.method;
    entry.crc32 = record.crc;
    entry.compressedSize = record.compressedSize;
    entry.uncompressedSize = record.uncompressedSize;
    entry.localHeaderOffset = record.localHeaderOffset;
    entry.externalAttributes = record.externalAttributes;
    // The 16-bit marker is let through here because ApplyZip64Extra checks the real disk number
    // behind it.
    if (record.disk != 0 && record.disk != kZip64Marker16) throw ArchiveError("multi-disk archives are not supported");
    // The order matters: the size checks below need the 64-bit sizes, and the folder check needs
    // the type from the Unix mode.
    ApplyZip64Extra(in, at + C::kSize + record.nameLength, record, entry);
    ApplyUnixMode(record, entry);
    // Only the unpacked size has to be zero: a deflated folder entry may still hold the few bytes
    // of an empty stream.
    if (entry.isDirectory && entry.uncompressedSize != 0)
        throw ArchiveError("directory entry with data: " + Quoted(entry.name));
    if (record.method == kMethodStored && entry.compressedSize != entry.uncompressedSize)
        throw ArchiveError("stored entry whose sizes differ: " + Quoted(entry.name));
    return entry;
}

// The local header must agree with the directory about what it holds; it
// tells where the entry's data starts.
void CheckLocalHeader(const Reader& in, const DirectoryRecord& record, std::string_view rawName,
                      std::uint64_t directoryOffset, ZipEntry& entry)
{
    const std::uint64_t local = entry.localHeaderOffset;
    // Fits runs first, so local + L::kSize cannot wrap in the second test and the signature read
    // stays inside the archive. The header must also end before the central directory starts.
    if (!in.Fits(local, L::kSize) || local + L::kSize > directoryOffset ||
        in.Get(local, L::kSignature) != kLocalHeaderSignature)
        throw ArchiveError("bad local header for entry " + Quoted(entry.name));
    const std::uint16_t localFlags = in.Get(local, L::kFlags);
    const std::uint16_t localMethod = in.Get(local, L::kMethod);
    const std::uint16_t localNameLength = in.Get(local, L::kNameLength);
    const std::uint16_t localExtraLength = in.Get(local, L::kExtraLength);
    // Names are compared as raw bytes, before any conversion. The local lengths are read from the
    // archive as well, but a wrong name length is refused before it is used to read the text.
    if (localMethod != record.method || (localFlags & (kFlagEncrypted | kFlagStrongEncryption)) ||
        localNameLength != record.nameLength || in.Text(local + L::kSize, localNameLength) != rawName)
        throw ArchiveError("local header disagrees with the directory for entry " + Quoted(entry.name));
    // The local extra field may differ in length from the one in the directory, so the data offset
    // can only be worked out here. A header at 1000 with the standard 30 bytes, a 5-byte name and
    // no extra field puts the data at 1035.
    entry.dataOffset = local + L::kSize + localNameLength + localExtraLength;
    if (entry.dataOffset > directoryOffset || entry.compressedSize > directoryOffset - entry.dataOffset)
        throw ArchiveError("data of entry " + Quoted(entry.name) + " lies outside the archive");
    // Without a data descriptor the local header repeats the CRC.
    if (!(localFlags & kFlagDataDescriptor) && in.Get(local, L::kCrc) != entry.crc32)
        throw ArchiveError("local header disagrees with the directory for entry " + Quoted(entry.name));
}

struct Directory {
    std::vector<ZipEntry> entries;
    std::uint64_t totalBytes = 0;  // the sum of the declared sizes
};

// Every entry of the central directory, each checked against its local
// header, none named twice, their sizes together within the limit.
Directory ReadDirectory(const Reader& in, const EndRecord& end, const ZipLimits& limits)
{
    Directory directory;
    // The count was already held against the directory's size and the entry limit, so this cannot
    // ask for an arbitrary amount of memory.
    directory.entries.reserve(static_cast<std::size_t>(end.entries));
    std::set<std::string> names;
    std::uint64_t at = end.directoryOffset;
    const std::uint64_t directoryEnd = end.directoryOffset + end.directorySize;
    for (std::uint64_t index = 0; index < end.entries; ++index) {
        const DirectoryRecord record = ReadDirectoryRecord(in, at, directoryEnd, index);
        const std::string_view rawName = in.Text(at + C::kSize, record.nameLength);
        ZipEntry entry = DecodeEntry(in, at, record, rawName);
        // Compares the checked names, which have lost their trailing slash, so a file "a" and a
        // folder "a/" count as duplicates.
        if (!names.insert(entry.name).second) throw ArchiveError("duplicate entry: " + Quoted(entry.name));
        // The running total never exceeds the limit, so the subtraction cannot wrap, whereas
        // adding first could overflow. With a limit of 100 and 70 used, an entry of 31 is refused
        // and one of 30 passes.
        if (entry.uncompressedSize > limits.maxTotalBytes - directory.totalBytes)
            throw ArchiveError("archive unpacks to more than " + std::to_string(limits.maxTotalBytes) + " bytes");
        directory.totalBytes += entry.uncompressedSize;
        CheckLocalHeader(in, record, rawName, end.directoryOffset, entry);
        directory.entries.push_back(std::move(entry));
        // Advances by the whole header, including the comment, which is not read.
        at += record.Size();
    }
    return directory;
}

// Judged before a byte is written, from what the archive declares.
void CheckRatio(std::uint64_t totalBytes, std::uint64_t size, const ZipLimits& limits)
{
    // A maxRatio of 0 turns the check off, and totals up to ratioFloorBytes pass at any ratio. If
    // size * maxRatio would overflow, no 64-bit total could exceed it, so that case passes. For
    // example, 150000 bytes from 1000 is 150:1 and fails a limit of 100 once it is above the
    // floor. The size is not zero, since an end record was found.
    if (totalBytes > limits.ratioFloorBytes && limits.maxRatio != 0 &&
        size <= std::numeric_limits<std::uint64_t>::max() / limits.maxRatio && totalBytes > size * limits.maxRatio)
        throw ArchiveError("archive would unpack to " + std::to_string(totalBytes) + " bytes from " +
                           std::to_string(size) + " (" + std::to_string(totalBytes / size) + ":1), over the " +
                           std::to_string(limits.maxRatio) + ":1 limit");
}

// A name used for a file and, by another entry, as a folder.
void CheckFilesAndFolders(const std::vector<ZipEntry>& entries)
{
    // The views point into the names of the entries, so the vector must not change while the set
    // is in use.
    std::set<std::string_view> folders;
    for (const auto& e : entries) {
        if (e.isDirectory) folders.insert(e.name);
        // Adds each parent of the name: "a/b/c" gives "a" and "a/b". Parents count even when the
        // archive has no entry of their own for them.
        for (std::size_t cut = e.name.find('/'); cut != std::string::npos; cut = e.name.find('/', cut + 1))
            folders.insert(std::string_view(e.name).substr(0, cut));
    }
    // Needs a second pass because a file "docs" may be listed before "docs/a.txt", the entry that
    // makes it a folder.
    for (const auto& e : entries) {
        if (!e.isDirectory && folders.contains(e.name))
            throw ArchiveError("entry " + Quoted(e.name) + " is both a file and a folder");
    }
}

// Entries that share bytes are how small archives claim huge contents.
void CheckOverlaps(const std::vector<ZipEntry>& entries)
{
    // Sorts pointers, so the entries themselves stay in the order of the directory.
    std::vector<const ZipEntry*> byOffset;
    byOffset.reserve(entries.size());
    for (const auto& e : entries) byOffset.push_back(&e);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const ZipEntry* a, const ZipEntry* b) { return a->localHeaderOffset < b->localHeaderOffset; });
    // In offset order, comparing neighbours is enough: if each entry ends before the next begins,
    // no two can overlap. Two entries with the same local header are caught even when empty,
    // because dataOffset lies past that header.
    for (std::size_t i = 1; i < byOffset.size(); ++i) {
        const ZipEntry& before = *byOffset[i - 1];
        if (before.dataOffset + before.compressedSize > byOffset[i]->localHeaderOffset)
            throw ArchiveError("entries " + Quoted(before.name) + " and " + Quoted(byOffset[i]->name) + " overlap");
    }
}

// The largest piece that a sink receives in one call, from stored and deflated entries alike.
constexpr std::size_t kPiece = 256 * 1024;

// A stored entry's bytes go to the sink as they are; gives their CRC.
uLong CopyStored(std::span<const std::uint8_t> input, const ZipCatalog::Sink& sink)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    // An empty entry skips the loop, so the sink is not called and the starting CRC is returned.
    for (std::size_t done = 0; done < input.size();) {
        const auto piece = input.subspan(done, std::min(kPiece, input.size() - done));
        crc = crc32(crc, piece.data(), static_cast<uInt>(piece.size()));
        sink(piece);
        done += piece.size();
    }
    return crc;
}

// Inflates a deflated entry into the sink, never past its declared size;
// gives the CRC of what came out.
uLong Inflate(const ZipEntry& entry, std::span<const std::uint8_t> input, const ZipCatalog::Sink& sink)
{
    z_stream z{};
    // A negative window size selects raw deflate data without the zlib header and checksum, which
    // is how ZIP stores it. That is why the CRC is computed separately here.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw ArchiveError("cannot start inflating");
    // Declared after the successful init, so the zlib state is freed on each way out, including
    // when the sink throws.
    const common::ScopeExit end([&z] { inflateEnd(&z); });

    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<std::uint8_t> out(kPiece);
    std::uint64_t fed = 0;
    std::uint64_t produced = 0;
    for (;;) {
        if (z.avail_in == 0 && fed < input.size()) {
            // avail_in is narrower than a 64-bit size, so a large input is fed in pieces of at
            // most 1 GiB.
            const std::size_t chunk = std::min<std::uint64_t>(input.size() - fed, 1u << 30);
            z.next_in = const_cast<Bytef*>(input.data() + fed);
            z.avail_in = static_cast<uInt>(chunk);
            fed += chunk;
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = out.size() - z.avail_out;
        // Checked before the sink sees the piece, so it never receives more than the declared
        // size. Since produced stays within that size, the subtraction cannot wrap.
        if (got > entry.uncompressedSize - produced)
            throw ArchiveError("entry " + Quoted(entry.name) + " inflates beyond its declared size");
        if (got > 0) {
            produced += got;
            crc = crc32(crc, out.data(), static_cast<uInt>(got));
            sink(std::span<const std::uint8_t>(out.data(), got));
        }
        // Has to precede the error tests: the call that ends the stream may produce nothing and
        // use up the last input, which is not truncation.
        if (rc == Z_STREAM_END) break;
        // No progress is possible here: either zlib says so itself, or all input has been fed and
        // used and nothing came out.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && got == 0 && z.avail_in == 0 && fed == input.size()))
            throw ArchiveError("compressed data of entry " + Quoted(entry.name) + " is truncated");
        if (rc != Z_OK) throw ArchiveError("compressed data of entry " + Quoted(entry.name) + " is corrupt");
    }
    if (produced != entry.uncompressedSize)
        throw ArchiveError("entry " + Quoted(entry.name) + " is shorter than its declared size");
    // Counts the bytes that zlib really used. If the stream ends after 90 of 100 bytes, avail_in
    // is 10 and 100 - 10 differs from the input size, so the entry is refused.
    if (fed - z.avail_in != input.size())
        throw ArchiveError("entry " + Quoted(entry.name) + " has data past its compressed end");
    return crc;
}

}  // namespace

std::string CheckedEntryName(std::string_view raw, bool utf8Flag, bool& isDirectory)
{
    // The calls to front and back further down need at least one character.
    if (raw.empty()) throw ArchiveError("entry with an empty name");
    if (raw.find('\0') != std::string_view::npos) throw ArchiveError("entry name holds a NUL byte: " + Quoted(raw));

    std::string name;
    if (utf8Flag) {
        if (!common::IsValidUtf8(raw)) throw ArchiveError("entry name is not valid UTF-8: " + Quoted(raw));
        name = raw;
    } else {
        for (char ch : raw) {
            // Plain char may be signed; without the cast a byte from 0x80 up could become a
            // negative table index.
            const auto b = static_cast<unsigned char>(ch);
            AppendUtf8(name, b < 0x80 ? char32_t{b} : kCp437High[b - 0x80]);
        }
    }

    // From here on the checks look at the converted name, the same text that is returned and
    // compared with other entries.
    if (name.find('\\') != std::string::npos) throw ArchiveError("entry name holds a backslash: " + Quoted(name));
    if (name.front() == '/') throw ArchiveError("absolute entry name: " + Quoted(name));
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        throw ArchiveError("entry name with a drive letter: " + Quoted(name));
    if (std::any_of(name.begin(), name.end(), common::IsControlCharacter))
        throw ArchiveError("entry name holds a control character: " + Quoted(name));

    // The slash is removed before the parts are checked, as it would otherwise leave an empty last
    // part. Of two trailing slashes one remains, so "a//" is still refused.
    isDirectory = name.back() == '/';
    if (isDirectory) name.pop_back();
    // Longer than any path the system can open: nothing could read such a tree.
    if (name.size() > kMaxNameSize) throw ArchiveError("entry name too long: " + Quoted(name));
    std::size_t start = 0;
    while (true) {
        const std::size_t cut = name.find('/', start);
        const std::string_view part =
            std::string_view(name).substr(start, cut == std::string::npos ? cut : cut - start);
        // Only whole parts are compared, so "a..b" is a valid name while "a/../b" and "a//b" are
        // not.
        if (part.empty() || part == "." || part == "..")
            throw ArchiveError("entry name could leave the folder: " + Quoted(raw));
        if (part.size() > 255) throw ArchiveError("entry name part too long: " + Quoted(name));
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    return name;
}

// Keeps a view and no copy, so the archive's bytes must outlive the catalog. If a check throws, no
// catalog exists, so each entry that a caller gets from one has passed them all.
ZipCatalog::ZipCatalog(std::span<const std::uint8_t> archive, const ZipLimits& limits) : data_(archive)
{
    const Reader in(archive);
    const EndRecord end = ReadEndRecord(in);
    // Comes before ReadDirectory, which reserves memory for this many entries.
    if (end.entries > limits.maxEntries) throw ArchiveError("too many entries: " + std::to_string(end.entries));
    Directory directory = ReadDirectory(in, end, limits);
    entries_ = std::move(directory.entries);
    totalBytes_ = directory.totalBytes;
    CheckRatio(totalBytes_, in.Size(), limits);
    CheckFilesAndFolders(entries_);
    // Relies on the dataOffset values that CheckLocalHeader filled in.
    CheckOverlaps(entries_);
}

// The entry must come from this catalog: its offset and size were checked when the directory was
// read and are not checked again here.
void ZipCatalog::Decode(const ZipEntry& entry, const Sink& sink) const
{
    const auto input =
        data_.subspan(static_cast<std::size_t>(entry.dataOffset), static_cast<std::size_t>(entry.compressedSize));
    const uLong crc = entry.method == kMethodStored ? CopyStored(input, sink) : Inflate(entry, input, sink);
    // The CRC is known only after the last byte, so by then the sink has already received the
    // data. A caller must not treat the output as complete until this returns without throwing.
    if (static_cast<std::uint32_t>(crc) != entry.crc32)
        throw ArchiveError("CRC mismatch in entry " + Quoted(entry.name));
}

bool ZipCatalog::LooksLikeZip(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < L::kSignature.End()) return false;
    const std::uint32_t signature = Get(bytes.data(), L::kSignature);
    // An archive without entries has no local header and starts with its end record. This looks at
    // the first bytes only; the constructor does the real checks.
    return signature == kLocalHeaderSignature || signature == kEndRecordSignature;
}

}  // namespace zorvinka::zip
