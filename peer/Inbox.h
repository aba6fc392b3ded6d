// Where the peer puts what it receives: reports every resource as an event,
// stores streams under the window's storing rule and installs ZIP archives
// into "<stored name>.unpacked".
#pragma once

#include "ArchiveInstaller.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

class TRemoteResource;

namespace zorvinka::peer {

class Inbox {
public:
    explicit Inbox(std::filesystem::path folder) : folder_(std::move(folder)) {}

    const std::filesystem::path& folder() const { return folder_; }

    // Emits the resource's events; never throws.
    void receive(const TRemoteResource& resource);

    // The stream part of receive(), callable without the framework.
    void receiveStream(const std::string& hint, std::span<const std::uint8_t> content);

    // A new folder under the system's temporary directory.
    static std::filesystem::path makeTemporary();

private:
    std::optional<std::filesystem::path> store(const std::string& name, std::span<const std::uint8_t> content);

    std::filesystem::path folder_;
    ArchiveInstaller installer_;
};

std::string sha256Hex(std::span<const std::uint8_t> bytes);

} // namespace zorvinka::peer
