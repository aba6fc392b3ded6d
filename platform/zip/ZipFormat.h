// The ZIP format (PKWARE APPNOTE 6.3) as far as this tree uses it: record
// signatures and layouts, flag bits, methods, versions, extra-field ids and
// the attribute bits. The archive writer, the reader and the fuzzers' archive
// builder all take it from here, so they cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvinka::zip {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;

// General purpose bit flags.
inline constexpr std::uint16_t kFlagEncrypted = 1u << 0;
inline constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;  // CRC and sizes follow the data
inline constexpr std::uint16_t kFlagStrongEncryption = 1u << 6;
inline constexpr std::uint16_t kFlagUtf8 = 1u << 11;  // name (and comment) in UTF-8, else code page 437
inline constexpr std::uint16_t kFlagMaskedHeaders = 1u << 13;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;
inline constexpr std::uint16_t kMethodAes = 99;  // WinZip AES: the real method sits in its extra field

// "Version made by" is the host system in the high byte and the version of
// the format in the low byte; "version needed" is a version alone.
inline constexpr std::uint16_t kVersionDefault = 20;  // 2.0: folders, Deflate
inline constexpr std::uint16_t kVersionZip64 = 45;    // 4.5
inline constexpr unsigned kHostMsDos = 0;
inline constexpr unsigned kHostUnix = 3;
inline constexpr unsigned kHostDarwin = 19;
constexpr std::uint16_t MadeBy(unsigned host, std::uint16_t version)
{
    return static_cast<std::uint16_t>(host << 8 | version);
}
constexpr unsigned HostOf(std::uint16_t madeBy) { return static_cast<unsigned>(madeBy >> 8); }

// External attributes: MS-DOS attribute bits in the low byte; Unix hosts put
// the file's st_mode (type and permissions) in the high 16 bits.
inline constexpr std::uint32_t kDosReadOnly = 0x01;
inline constexpr std::uint32_t kDosHidden = 0x02;
inline constexpr std::uint32_t kDosSystem = 0x04;
inline constexpr std::uint32_t kDosFolder = 0x10;
inline constexpr std::uint32_t kDosArchive = 0x20;
inline constexpr std::uint32_t kDosAttributeBits = 0xFF;
inline constexpr unsigned kUnixModeShift = 16;
inline constexpr std::uint32_t kUnixTypeMask = 0170000;
inline constexpr std::uint32_t kUnixRegular = 0100000;
inline constexpr std::uint32_t kUnixFolder = 0040000;
inline constexpr std::uint32_t kUnixLink = 0120000;
inline constexpr std::uint32_t kUnixExecutable = 0111;

// A 32-bit size or offset field reads kZip64Marker32 (a 16-bit count or disk
// field kZip64Marker16) when the value sits in the Zip64 extra field or end
// record; a value this large or larger needs Zip64.
inline constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;
inline constexpr std::uint16_t kZip64Marker16 = 0xFFFF;
inline constexpr std::uint64_t kZip32Limit = kZip64Marker32;
inline constexpr std::uint64_t kZip64EntryCount = kZip64Marker16;

inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
// The Zip64 extra field holds, in this order, the sizes and the offset whose
// fixed fields read the marker, each of kZip64ValueSize bytes, then the disk
// number (kZip64DiskSize) when its field reads kZip64Marker16.
inline constexpr std::size_t kZip64ValueSize = 8;
inline constexpr std::size_t kZip64DiskSize = 4;

// The end record's comment, the last thing in an archive, is at most this long.
inline constexpr std::size_t kMaxCommentLength = 0xFFFF;

// A field of a record: where it starts in the record; T is its width.
template <class T>
struct Field {
    std::size_t offset;
    constexpr std::size_t End() const { return offset + sizeof(T); }
};

// Where fields that follow each other from offset `at` end, or 0 when one
// leaves a gap or overlaps the one before: each layout below checks itself
// with it.
constexpr std::size_t PackedEnd(std::size_t at) { return at; }
template <class T, class... Rest>
constexpr std::size_t PackedEnd(std::size_t at, Field<T> field, Rest... rest)
{
    return field.offset == at ? PackedEnd(field.End(), rest...) : 0;
}

// The fixed part of each record; what varies (names, extra fields, comments)
// follows it.
struct LocalHeaderLayout {
    static constexpr Field<std::uint32_t> kSignature{0};
    static constexpr Field<std::uint16_t> kVersionNeeded{4};
    static constexpr Field<std::uint16_t> kFlags{6};
    static constexpr Field<std::uint16_t> kMethod{8};
    static constexpr Field<std::uint16_t> kTime{10};
    static constexpr Field<std::uint16_t> kDate{12};
    static constexpr Field<std::uint32_t> kCrc{14};
    static constexpr Field<std::uint32_t> kCompressedSize{18};
    static constexpr Field<std::uint32_t> kUncompressedSize{22};
    static constexpr Field<std::uint16_t> kNameLength{26};
    static constexpr Field<std::uint16_t> kExtraLength{28};
    static constexpr std::size_t kSize = 30;
    static_assert(PackedEnd(0, kSignature, kVersionNeeded, kFlags, kMethod, kTime, kDate, kCrc, kCompressedSize,
                            kUncompressedSize, kNameLength, kExtraLength) == kSize);
};

struct CentralHeaderLayout {
    static constexpr Field<std::uint32_t> kSignature{0};
    static constexpr Field<std::uint16_t> kVersionMadeBy{4};
    static constexpr Field<std::uint16_t> kVersionNeeded{6};
    static constexpr Field<std::uint16_t> kFlags{8};
    static constexpr Field<std::uint16_t> kMethod{10};
    static constexpr Field<std::uint16_t> kTime{12};
    static constexpr Field<std::uint16_t> kDate{14};
    static constexpr Field<std::uint32_t> kCrc{16};
    static constexpr Field<std::uint32_t> kCompressedSize{20};
    static constexpr Field<std::uint32_t> kUncompressedSize{24};
    static constexpr Field<std::uint16_t> kNameLength{28};
    static constexpr Field<std::uint16_t> kExtraLength{30};
    static constexpr Field<std::uint16_t> kCommentLength{32};
    static constexpr Field<std::uint16_t> kDiskStart{34};
    static constexpr Field<std::uint16_t> kInternalAttributes{36};
    static constexpr Field<std::uint32_t> kExternalAttributes{38};
    static constexpr Field<std::uint32_t> kLocalHeaderOffset{42};
    static constexpr std::size_t kSize = 46;
    static_assert(PackedEnd(0, kSignature, kVersionMadeBy, kVersionNeeded, kFlags, kMethod, kTime, kDate, kCrc,
                            kCompressedSize, kUncompressedSize, kNameLength, kExtraLength, kCommentLength, kDiskStart,
                            kInternalAttributes, kExternalAttributes, kLocalHeaderOffset) == kSize);
};

// Data descriptor with its (optional) signature and 32-bit sizes.
struct DataDescriptorLayout {
    static constexpr Field<std::uint32_t> kSignature{0};
    static constexpr Field<std::uint32_t> kCrc{4};
    static constexpr Field<std::uint32_t> kCompressedSize{8};
    static constexpr Field<std::uint32_t> kUncompressedSize{12};
    static constexpr std::size_t kSize = 16;
    static_assert(PackedEnd(0, kSignature, kCrc, kCompressedSize, kUncompressedSize) == kSize);
};

// The header of every extra field; its data (length bytes) follows.
struct ExtraFieldLayout {
    static constexpr Field<std::uint16_t> kId{0};
    static constexpr Field<std::uint16_t> kLength{2};
    static constexpr std::size_t kSize = 4;
    static_assert(PackedEnd(0, kId, kLength) == kSize);
};

struct EndRecordLayout {
    static constexpr Field<std::uint32_t> kSignature{0};
    static constexpr Field<std::uint16_t> kDisk{4};
    static constexpr Field<std::uint16_t> kDirectoryDisk{6};
    static constexpr Field<std::uint16_t> kEntriesOnDisk{8};
    static constexpr Field<std::uint16_t> kEntries{10};
    static constexpr Field<std::uint32_t> kDirectorySize{12};
    static constexpr Field<std::uint32_t> kDirectoryOffset{16};
    static constexpr Field<std::uint16_t> kCommentLength{20};
    static constexpr std::size_t kSize = 22;
    static_assert(PackedEnd(0, kSignature, kDisk, kDirectoryDisk, kEntriesOnDisk, kEntries, kDirectorySize,
                            kDirectoryOffset, kCommentLength) == kSize);
};

struct Zip64EndRecordLayout {
    static constexpr Field<std::uint32_t> kSignature{0};
    static constexpr Field<std::uint64_t> kRecordSize{4};  // of what follows this field
    static constexpr Field<std::uint16_t> kVersionMadeBy{12};
    static constexpr Field<std::uint16_t> kVersionNeeded{14};
    static constexpr Field<std::uint32_t> kDisk{16};
    static constexpr Field<std::uint32_t> kDirectoryDisk{20};
    static constexpr Field<std::uint64_t> kEntriesOnDisk{24};
    static constexpr Field<std::uint64_t> kEntries{32};
    static constexpr Field<std::uint64_t> kDirectorySize{40};
    static constexpr Field<std::uint64_t> kDirectoryOffset{48};
    static constexpr std::size_t kSize = 56;
    // kRecordSize counts from here.
    static constexpr std::size_t kCountedFrom = kRecordSize.End();
    static_assert(PackedEnd(0, kSignature, kRecordSize, kVersionMadeBy, kVersionNeeded, kDisk, kDirectoryDisk,
                            kEntriesOnDisk, kEntries, kDirectorySize, kDirectoryOffset) == kSize);
};

struct Zip64LocatorLayout {
    static constexpr Field<std::uint32_t> kSignature{0};
    static constexpr Field<std::uint32_t> kEndRecordDisk{4};
    static constexpr Field<std::uint64_t> kEndRecordOffset{8};
    static constexpr Field<std::uint32_t> kDisks{16};
    static constexpr std::size_t kSize = 20;
    static_assert(PackedEnd(0, kSignature, kEndRecordDisk, kEndRecordOffset, kDisks) == kSize);
};

// Every number of the format is little-endian. Put() fills a field of a
// record whose fixed part starts at index 0 of `record` (a std::string or a
// byte vector); the value is cut to the field's width, as the writer's
// callers clamp it first.
template <class T, class Bytes>
void Put(Bytes& record, Field<T> field, std::uint64_t value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        record[field.offset + i] = static_cast<typename Bytes::value_type>((value >> (8 * i)) & 0xFF);
}

// Appends `size` bytes of value at the end of `out`.
template <class Bytes>
void AppendLittleEndian(Bytes& out, std::uint64_t value, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(static_cast<typename Bytes::value_type>((value >> (8 * i)) & 0xFF));
}

// The field of the record that starts at `record`; the caller has checked
// that the record's fixed part is there.
template <class T>
T Get(const std::uint8_t* record, Field<T> field)
{
    std::uint64_t value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) value = (value << 8) | record[field.offset + i];
    return static_cast<T>(value);
}

}  // namespace zorvinka::zip
