// Installs a received ZIP archive into a folder of its own, all or nothing:
// it unpacks into a hidden sibling and renames that into place only when
// every entry was written and verified. Works on a byte buffer or a file, so
// tests and fuzzers can drive it without the network.
#pragma once

#include "zip/ZipCatalog.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>

namespace zorvinka::peer {

struct InstallResult {
    bool ok = false;
    std::string reason;  // set when !ok
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// The free and the whole size of a file system, in bytes.
struct FreeSpace {
    std::uint64_t available = 0;  // to this user
    std::uint64_t total = 0;
};

// Where Install() learns the free space of the target's file system; statvfs
// (GetDiskFreeSpaceExW on Windows) unless a test gives other figures. Throws
// zip::ArchiveError when it cannot tell.
using FreeSpaceProbe = std::function<FreeSpace(const std::filesystem::path& folder)>;

FreeSpace StatvfsFreeSpace(const std::filesystem::path& folder);

// What must stay free on the target's file system after unpacking, the
// larger of the two. Enough for the rest of the system to go on writing its
// logs and temporary files; the percentage scales it for large disks, where
// more is written meanwhile.
struct SpaceReserve {
    std::uint64_t minBytes = std::uint64_t{256} << 20;
    std::uint64_t percent = 1;
};

class ArchiveInstaller {
public:
    explicit ArchiveInstaller(zip::ZipLimits limits = {}, FreeSpaceProbe freeSpace = StatvfsFreeSpace,
                              SpaceReserve reserve = {})
        : limits_(limits), freeSpace_(std::move(freeSpace)), reserve_(reserve)
    {}

    // Unpacks into `target`, replacing a previous folder of that name. On
    // failure nothing of this attempt is left behind. Refuses before writing
    // when the declared sizes and the reserve do not fit the free space of
    // the target's file system.
    InstallResult Install(std::span<const std::uint8_t> archive, const std::filesystem::path& target) const;
    InstallResult InstallFile(const std::filesystem::path& archive, const std::filesystem::path& target) const;

    // Parses and decodes every entry without writing anything; the same
    // checks as Install() but for the free space.
    InstallResult Verify(std::span<const std::uint8_t> archive) const;

private:
    zip::ZipLimits limits_;
    FreeSpaceProbe freeSpace_;
    SpaceReserve reserve_;
};

}  // namespace zorvinka::peer
