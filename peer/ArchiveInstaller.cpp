// File-system side of installing an archive. Every path is opened relative to
// a directory descriptor under the staging folder and with O_NOFOLLOW, so even
// a symbolic link that appeared there could not redirect a write.
#include "ArchiveInstaller.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace zorvinka::peer {

namespace fs = std::filesystem;

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

[[noreturn]] void Fail(const std::string& what, int error) { throw ArchiveError(what + ": " + std::strerror(error)); }

Fd OpenDirectoryAt(int parent, const std::string& name, bool create, const std::string& entry)
{
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST)
            Fail("cannot create folder for entry '" + entry + "'", errno);
        fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) Fail("cannot open folder for entry '" + entry + "'", errno);
    return Fd(fd);
}

// Walks down the folders of an entry name, creating them as needed, and
// gives the descriptor of the last one and the remaining leaf name.
std::pair<Fd, std::string> Descend(int root, const std::string& name)
{
    Fd current(::dup(root));
    if (current.Get() < 0) Fail("cannot open the staging folder", errno);
    std::size_t start = 0;
    for (std::size_t cut; (cut = name.find('/', start)) != std::string::npos; start = cut + 1)
        current = OpenDirectoryAt(current.Get(), name.substr(start, cut - start), true, name);
    return {std::move(current), name.substr(start)};
}

void WriteAll(int fd, std::span<const std::uint8_t> data, const std::string& entry)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("cannot write entry '" + entry + "'", errno);
        }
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
        auto [parent, leaf] = Descend(root, entry.name);
        if (entry.isDirectory) {
            // No bytes to write, but its CRC and sizes must hold as Verify() checks them.
            catalog.Decode(entry, [](std::span<const std::uint8_t>) {});
            OpenDirectoryAt(parent.Get(), leaf, true, entry.name);
            continue;
        }
        Fd file(::openat(parent.Get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         entry.executable ? 0755 : 0644));
        if (file.Get() < 0) Fail("cannot create entry '" + entry.name + "'", errno);
        catalog.Decode(entry, [&](std::span<const std::uint8_t> piece) {
            if (piece.size() > bound - written)
                throw ArchiveError("archive unpacks to more than its declared " + std::to_string(bound) + " bytes");
            written += piece.size();
            WriteAll(file.Get(), piece, entry.name);
        });
        if (::close(file.Release()) != 0) Fail("cannot write entry '" + entry.name + "'", errno);
        ++result.files;
        result.bytes += entry.uncompressedSize;
    }
}

std::string Mib(std::uint64_t bytes)
{
    return std::to_string(bytes) + " bytes (" + std::to_string(bytes >> 20) + " MiB)";
}

void CheckFreeSpace(const FreeSpaceProbe& probe, const ZipLimits& limits, const fs::path& folder,
                    std::uint64_t declared)
{
    const FreeSpace space = probe(folder);
    const std::uint64_t reserve = std::max(limits.minReserveBytes, space.total / 100 * limits.reservePercent);
    if (space.available < reserve || declared > space.available - reserve)
        throw ArchiveError("not enough free space in '" + folder.string() + "': the archive unpacks to " +
                           Mib(declared) + ", " + Mib(space.available) + " are free and " + Mib(reserve) +
                           " must stay free");
}

void RemoveQuietly(const fs::path& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

}  // namespace

FreeSpace StatvfsFreeSpace(const fs::path& folder)
{
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) Fail("cannot read the free space of '" + folder.string() + "'", errno);
    return {static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize,
            static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize};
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
        CheckFreeSpace(freeSpace_, limits_, parent, catalog.TotalBytes());

        // A hidden sibling on the same file system, so the final rename is atomic.
        std::string pattern = (parent / ".unpacking-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot create a staging folder", errno);
        staging = pattern;
        const int rootFd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (rootFd < 0) Fail("cannot open the staging folder", errno);
        Fd root(rootFd);
        UnpackInto(catalog, root.Get(), result);
        root.Reset();
        ::chmod(staging.c_str(), 0755);

        std::error_code error;
        if (fs::symlink_status(target, error).type() != fs::file_type::not_found) {
            fs::remove_all(target, error);
            if (error) throw ArchiveError("cannot replace '" + target.string() + "': " + error.message());
        }
        if (::rename(staging.c_str(), target.c_str()) != 0) Fail("cannot move the unpacked folder into place", errno);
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
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {false, "cannot open '" + archive.string() + "': " + std::strerror(errno)};
    Fd file(fd);
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {false, "'" + archive.string() + "' is not a regular file"};
    if (info.st_size == 0) return Install({}, target);
    const auto size = static_cast<std::size_t>(info.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.Get(), 0);
    if (mapped == MAP_FAILED) return {false, "cannot map '" + archive.string() + "': " + std::strerror(errno)};
    InstallResult result = Install({static_cast<const std::uint8_t*>(mapped), size}, target);
    ::munmap(mapped, size);
    return result;
}

}  // namespace zorvinka::peer
