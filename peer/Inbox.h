// Where the peer puts what it receives: reports every resource as an event,
// stores streams under the window's storing rule and installs ZIP archives
// into "<stored name>.unpacked".
#pragma once

#include "ArchiveInstaller.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

class TRemoteResource;
class TStream;

namespace zorvinka::peer {

class Inbox {
public:
    explicit Inbox(std::filesystem::path folder) : folder_(std::move(folder)) {}

    const std::filesystem::path& Folder() const { return folder_; }

    // Emits the resource's events; never throws.
    void Receive(const TRemoteResource& resource);

    // The stream part of Receive(), callable without the framework. A TStream
    // is read from its first byte in pieces, so its size does not matter.
    void ReceiveStream(const std::string& hint, std::span<const std::uint8_t> content);
    void ReceiveStream(const std::string& hint, TStream& content);

    // A new folder under the system's temporary directory.
    static std::filesystem::path MakeTemporary();

private:
    // Gives the content piece by piece, an empty piece at the end; throws
    // when the content cannot be read.
    using PieceSource = std::function<std::span<const std::uint8_t>()>;

    void ReceivePieces(const std::string& hint, const PieceSource& next);

    std::filesystem::path folder_;
    ArchiveInstaller installer_;
};

std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace zorvinka::peer
