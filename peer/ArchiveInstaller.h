// Installs a received ZIP archive into a folder of its own, all or nothing:
// it unpacks into a hidden sibling and renames that into place only when
// every entry was written and verified. Works on a byte buffer or a file, so
// tests and fuzzers can drive it without the network.
#pragma once

#include "ZipCatalog.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace zorvinka::peer {

struct InstallResult {
    bool ok = false;
    std::string reason; // set when !ok
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

class ArchiveInstaller {
public:
    explicit ArchiveInstaller(ZipLimits limits = {}) : limits_(limits) {}

    // Unpacks into `target`, replacing a previous folder of that name. On
    // failure nothing of this attempt is left behind.
    InstallResult install(std::span<const std::uint8_t> archive, const std::filesystem::path& target) const;
    InstallResult installFile(const std::filesystem::path& archive, const std::filesystem::path& target) const;

    // Parses and decodes every entry without writing anything.
    InstallResult verify(std::span<const std::uint8_t> archive) const;

private:
    ZipLimits limits_;
};

} // namespace zorvinka::peer
