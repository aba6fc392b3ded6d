// File-system side of installing an archive. Every path is opened relative to
// a directory descriptor under the staging folder and with O_NOFOLLOW, so even
// a symbolic link that appeared there could not redirect a write.
#include "ArchiveInstaller.h"

#include "PathText.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "DiskAccess.h"
#include "common/Files.h"
#include "common/OwnedFd.h"

namespace zorvinka::peer {

namespace fs = std::filesystem;
namespace files = zorvinka::common;
using files::OwnedFd;
using zip::ArchiveError;
using zip::ZipCatalog;
using zip::ZipEntry;

namespace {

[[noreturn]] void Fail(const std::string& what, int error)
{
    throw ArchiveError(what + ": " + files::ErrorText(error));
}

constexpr unsigned kFolderFlags = files::kOpenRead | files::kOpenFolder | files::kOpenNoFollow;

OwnedFd OpenDirectoryAt(int parent, const std::string& name, bool create, const std::string& entry)
{
    int fd = files::OpenAt(parent, name, kFolderFlags);
    if (fd < 0 && errno == ENOENT && create) {
        if (files::MakeFolderAt(parent, name, 0755) != 0 && errno != EEXIST)
            Fail("cannot create folder for entry '" + entry + "'", errno);
        fd = files::OpenAt(parent, name, kFolderFlags);
    }
    if (fd < 0) Fail("cannot open folder for entry '" + entry + "'", errno);
    return OwnedFd(fd);
}

// Where an entry's leaf goes: the staging folder itself, or the folder below
// it that Descend() opened (and holds).
struct Place {
    OwnedFd held;
    int folder = -1;
    std::string leaf;
};

// Walks down the folders of an entry name, creating them as needed.
Place Descend(int root, const std::string& name)
{
    Place place;
    place.folder = root;
    std::size_t start = 0;
    for (std::size_t cut; (cut = name.find('/', start)) != std::string::npos; start = cut + 1) {
        place.held = OpenDirectoryAt(place.folder, name.substr(start, cut - start), true, name);
        place.folder = place.held.Get();
    }
    place.leaf = name.substr(start);
    return place;
}

void WriteAll(int fd, std::span<const std::uint8_t> data, const std::string& entry)
{
    while (!data.empty()) {
        const long long n = files::WriteFd(fd, data.data(), data.size());
        if (n < 0) Fail("cannot write entry '" + entry + "'", errno);
        data = data.subspan(static_cast<std::size_t>(n));
    }
}

void UnpackInto(const ZipCatalog& catalog, int root, InstallResult& result)
{
    // The bound the free space was checked against; Decode() already stops
    // each entry at its own declared size.
    const std::uint64_t bound = catalog.TotalBytes();
    std::uint64_t written = 0;
    for (const ZipEntry& entry : catalog.Entries()) {
        const Place place = Descend(root, entry.name);
        if (entry.isDirectory) {
            // No bytes to write, but its CRC and sizes must hold as Verify() checks them.
            catalog.Decode(entry, [](std::span<const std::uint8_t>) {});
            OpenDirectoryAt(place.folder, place.leaf, true, entry.name);
            continue;
        }
        OwnedFd file(
            files::OpenAt(place.folder, place.leaf,
                          files::kOpenWrite | files::kOpenCreate | files::kOpenExclusive | files::kOpenNoFollow,
                          entry.executable ? 0755 : 0644));
        if (!file.Valid()) Fail("cannot create entry '" + entry.name + "'", errno);
        catalog.Decode(entry, [&](std::span<const std::uint8_t> piece) {
            if (piece.size() > bound - written)
                throw ArchiveError("archive unpacks to more than its declared " + std::to_string(bound) + " bytes");
            written += piece.size();
            WriteAll(file.Get(), piece, entry.name);
        });
        if (files::CloseFd(file.Release()) != 0) Fail("cannot write entry '" + entry.name + "'", errno);
        ++result.files;
        result.bytes += entry.uncompressedSize;
    }
}

std::string Mib(std::uint64_t bytes)
{
    return std::to_string(bytes) + " bytes (" + std::to_string(bytes >> 20) + " MiB)";
}

void CheckFreeSpace(const FreeSpaceProbe& probe, const SpaceReserve& reserved, const fs::path& folder,
                    std::uint64_t declared)
{
    const FreeSpace space = probe(folder);
    const std::uint64_t reserve = std::max(reserved.minBytes, space.total / 100 * reserved.percent);
    if (space.available < reserve || declared > space.available - reserve)
        throw ArchiveError("not enough free space in '" + Utf8(folder) + "': the archive unpacks to " + Mib(declared) +
                           ", " + Mib(space.available) + " are free and " + Mib(reserve) + " must stay free");
}

// An empty folder ".unpacking-<random>" in parent, made by us (0700 until
// it is complete).
fs::path MakeStagingFolder(const fs::path& parent)
{
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".unpacking-";
        for (int i = 0; i < 6; ++i) name += kDigits[random() % (sizeof kDigits - 1)];
        const fs::path staging = parent / name;
        if (files::MakeFolderAt(files::kCurrentFolder, Utf8(staging), 0700) == 0) return staging;
        if (errno != EEXIST) Fail("cannot create a staging folder", errno);
    }
    Fail("cannot create a staging folder", EEXIST);
}

void RemoveQuietly(const fs::path& path) { files::RemoveTree(Utf8(path)); }

}  // namespace

FreeSpace StatvfsFreeSpace(const fs::path& folder)
{
    FreeSpace space;
    if (FreeSpaceOf(Utf8(folder), space.available, space.total) != 0)
        Fail("cannot read the free space of '" + Utf8(folder) + "'", errno);
    return space;
}

InstallResult ArchiveInstaller::Verify(std::span<const std::uint8_t> archive) const
{
    InstallResult result;
    try {
        const ZipCatalog catalog(archive, limits_);
        for (const ZipEntry& entry : catalog.Entries()) {
            catalog.Decode(entry, [](std::span<const std::uint8_t>) {});
            result.files += entry.isDirectory ? 0 : 1;
            result.bytes += entry.uncompressedSize;
        }
        result.ok = true;
    } catch (const ArchiveError& e) {
        result.reason = e.what();
    }
    return result;
}

InstallResult ArchiveInstaller::Install(std::span<const std::uint8_t> archive, const fs::path& target) const
{
    InstallResult result;
    fs::path staging;
    try {
        const ZipCatalog catalog(archive, limits_);
        const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
        CheckFreeSpace(freeSpace_, reserve_, parent, catalog.TotalBytes());

        // A hidden sibling on the same file system, so the final rename is atomic.
        staging = MakeStagingFolder(parent);
        OwnedFd root(files::OpenAt(files::kCurrentFolder, Utf8(staging), kFolderFlags));
        if (!root.Valid()) Fail("cannot open the staging folder", errno);
        UnpackInto(catalog, root.Get(), result);
        // Closed before the rename: Windows moves no folder that is held open.
        root.Reset();
        std::error_code ignored;
        fs::permissions(staging, fs::perms(0755), fs::perm_options::replace, ignored);

        // Whatever is at the target goes; a link or junction there is removed
        // itself, never followed.
        if (files::RemoveTree(Utf8(target)) != 0) Fail("cannot replace '" + Utf8(target) + "'", errno);
        if (files::RenameAt(files::kCurrentFolder, Utf8(staging), Utf8(target)) != 0)
            Fail("cannot move the unpacked folder into place", errno);
        result.ok = true;
    } catch (const ArchiveError& e) {
        result = InstallResult{};
        result.reason = e.what();
        if (!staging.empty()) RemoveQuietly(staging);
    }
    return result;
}

InstallResult ArchiveInstaller::InstallFile(const fs::path& archive, const fs::path& target) const
{
    OwnedFd file(files::OpenAt(files::kCurrentFolder, Utf8(archive), files::kOpenRead));
    if (!file.Valid()) return {false, "cannot open '" + Utf8(archive) + "': " + files::ErrorText(errno)};
    files::FileStatus info;
    if (files::StatFd(file.Get(), info) != 0 || info.kind != files::EntryKind::File)
        return {false, "'" + Utf8(archive) + "' is not a regular file"};
    if (info.size == 0) return Install({}, target);
    const MappedFile mapped(file.Get(), static_cast<std::size_t>(info.size));
    if (!mapped.Valid()) return {false, "cannot map '" + Utf8(archive) + "': " + files::ErrorText(errno)};
    return Install({mapped.Data(), mapped.Size()}, target);
}

}  // namespace zorvinka::peer
