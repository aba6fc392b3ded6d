// The records our writer makes (their layout is ZipFormat.h) and the rules of
// our profile: Deflate, the UTF-8 flag only, made by 2.0 on MS-DOS, needed
// 2.0 or 4.5 with Zip64, DOS time in local time, no comments, no other extra
// fields. Pure functions, so the Zip64 boundaries can be tested without 4 GiB
// files.
#pragma once

#include "zip/ZipFormat.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace zorvinka::zip {

struct EntryRecord {
    std::string name;  // UTF-8, "/"-separated
    std::uint16_t method = kMethodDeflated;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t headerOffset = 0;
    std::uint32_t externalAttributes = 0;
    // Whether the local header carries the Zip64 extra. Decided before the
    // data is written, from the file size (see LocalHeaderNeedsZip64).
    bool localZip64 = false;
};

// Local header with the Zip64 extra (both sizes) exactly when a size reaches
// the limit; compressedSize must be known up front for that decision. An
// entry that needs Zip64 only for its offset says version 45 in both headers
// but has the extra only in the central header: the local header has no
// offset field.
bool LocalHeaderNeedsZip64(std::uint64_t uncompressedSize, std::uint64_t compressedSize);
// An entry needs Zip64 (version 45) when a size or its header offset reaches the limit.
bool EntryNeedsZip64(const EntryRecord& e);

std::string LocalHeader(const EntryRecord& e);
std::string CentralHeader(const EntryRecord& e);
// Zip64 end record and locator (when needed) plus the end record.
std::string EndRecords(std::uint64_t entryCount, std::uint64_t centralOffset, std::uint64_t centralSize);

// MS-DOS date and time of a time stamp in local time; both 0 outside 1980-2107.
void DosDateTime(std::time_t when, std::uint16_t& date, std::uint16_t& time);

// DOS attribute bits for a file of permission bits `mode`, on a system that
// keeps no attribute bits of its own (Linux):
//   kDosReadOnly  when the owner has no write permission,
//   kDosHidden    when the file's own name starts with ".",
//   kDosArchive   always (Windows sets it on every new or changed file),
// system never. The high 16 bits stay 0: MS-DOS hosts have no Unix mode.
std::uint32_t DosAttributes(unsigned mode, const std::string& entryName);

// An entry's external attributes: the low byte of the bits the system keeps
// for the file (Windows), without the folder bit, since folders get no
// entries; where it keeps none, DosAttributes.
std::uint32_t ExternalAttributes(const std::optional<std::uint32_t>& systemAttributes, unsigned mode,
                                 const std::string& entryName);

// Entry names are stored as UTF-8 (flag bit 11). Linux names are bytes; a
// byte that is not part of valid UTF-8 is taken as Latin-1 so that every
// reader can still decode the name.
std::string ToValidUtf8(const std::string& bytes);

}  // namespace zorvinka::zip
