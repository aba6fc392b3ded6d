#include "common/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <utility>

namespace zorvinka::common {
namespace {

constexpr std::size_t kNameMax = 255;
constexpr int kNameAttempts = 100;

std::string Reason(int error)
{
    // strerror_r has two incompatible signatures; strerrordesc_np is thread-safe.
    const char* text = strerrordesc_np(error);
    return text ? text : "error " + std::to_string(error);
}

// ".<name>.<8 hex digits>", the name shortened at a character boundary so
// that the whole fits one path component.
std::string HiddenName(const std::string& name)
{
    std::size_t keep = std::min(name.size(), kNameMax - 10);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80) --keep;
    std::random_device random;
    char suffix[10];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
    return "." + name.substr(0, keep) + suffix;
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

AtomicFileWriter::AtomicFileWriter(const std::string& folder, const std::string& name, unsigned mode, bool unnamed)
    : path_(!folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name), name_(name)
{
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        throw AtomicFileError("Cannot create \"" + path_ + "\": not a file name");
    // The folder is the user's choice, so a link to it is followed; nothing
    // below it is.
    folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) Fail("Cannot create", errno);
    RefuseIfNotRegular("Cannot create");
    if (!(unnamed && OpenUnnamed(mode))) OpenNamed(mode);
}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

bool AtomicFileWriter::OpenUnnamed(unsigned mode)
{
    fd_ = ::openat(folderFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
    // Unsupported by this file system: the named way then reports any real error.
    if (fd_ < 0) return false;
    // It can be given a name only through /proc; without /proc, the named way.
    struct stat info {};
    if (::stat(ProcPath(fd_).c_str(), &info) != 0) {
        ::close(std::exchange(fd_, -1));
        return false;
    }
    unnamed_ = true;
    return true;
}

void AtomicFileWriter::OpenNamed(unsigned mode)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string hidden = HiddenName(name_);
        fd_ = ::openat(folderFd_, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode));
        if (fd_ >= 0) {
            hiddenName_ = std::move(hidden);
            return;
        }
        if (errno != EEXIST) Fail("Cannot create", errno);
    }
    Fail("Cannot create", EEXIST);
}

bool AtomicFileWriter::LinkHidden(int from, const char* source, int flags)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string hidden = HiddenName(name_);
        if (::linkat(from, source, folderFd_, hidden.c_str(), flags) == 0) {
            hiddenName_ = std::move(hidden);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

void AtomicFileWriter::Write(const void* data, std::size_t size)
{
    if (fd_ < 0) throw AtomicFileError("Cannot write \"" + path_ + "\": already given up");
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = ::write(fd_, bytes, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) Fail("Cannot write", done < 0 ? errno : ENOSPC);
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
}

void AtomicFileWriter::Commit()
{
    if (fd_ < 0) throw AtomicFileError("Cannot write \"" + path_ + "\": already given up");
    // Flushed before it gets the name, so the name never points at bytes a
    // crash could still lose.
    if (::fsync(fd_) != 0) Fail("Cannot write", errno);
    if (unnamed_ && !LinkHidden(AT_FDCWD, ProcPath(fd_).c_str(), AT_SYMLINK_FOLLOW)) Fail("Cannot write", errno);
    if (::close(std::exchange(fd_, -1)) != 0) Fail("Cannot write", errno);
    RefuseIfNotRegular("Cannot replace");
    if (::renameat(folderFd_, hiddenName_.c_str(), folderFd_, name_.c_str()) != 0) Fail("Cannot replace", errno);
    hiddenName_.clear();
    // The new entry in the folder; the file's own bytes are already on the disk.
    ::fsync(folderFd_);
    ::close(std::exchange(folderFd_, -1));
}

void AtomicFileWriter::Discard() noexcept
{
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!hiddenName_.empty() && folderFd_ >= 0) ::unlinkat(folderFd_, hiddenName_.c_str(), 0);
    hiddenName_.clear();
    if (folderFd_ >= 0) ::close(std::exchange(folderFd_, -1));
}

void AtomicFileWriter::Fail(const std::string& action, int error)
{
    Discard();
    throw AtomicFileError(action + " \"" + path_ + "\": " + Reason(error));
}

void AtomicFileWriter::RefuseIfNotRegular(const std::string& action)
{
    struct stat info {};
    if (::fstatat(folderFd_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(info.st_mode)) {
            Discard();
            throw AtomicFileError(action + " \"" + path_ + "\": not a regular file");
        }
    } else if (errno != ENOENT) {
        Fail(action, errno);
    }
}

}  // namespace zorvinka::common
