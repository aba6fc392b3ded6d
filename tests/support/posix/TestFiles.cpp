#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "support/TestFiles.h"

namespace zorvinka::testfiles {

bool OnWindows() { return false; }

void SetTemporaryFolder(const std::filesystem::path& folder)
{
    if (folder.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", folder.c_str(), 1);
}

bool HiddenBySystem(const std::filesystem::path&) { return false; }

unsigned SetUmask(unsigned mask) { return ::umask(static_cast<mode_t>(mask)); }

bool MakeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target, std::string& why)
{
    std::error_code error;
    std::filesystem::create_directory_symlink(target, link, error);
    why = error.message();
    return !error;
}

bool MakeFileLink(const std::filesystem::path& link, const std::filesystem::path& target, std::string& why)
{
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
    why = error.message();
    return !error;
}

bool MakeFifo(const std::filesystem::path& path, std::string& why)
{
    if (::mkfifo(path.c_str(), 0600) == 0) return true;
    why = std::strerror(errno);
    return false;
}

std::optional<unsigned> FileMode(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return info.st_mode & 07777;
}

FileSizeLimit::FileSizeLimit(std::size_t bytes)
{
    rlimit old{};
    if (::getrlimit(RLIMIT_FSIZE, &old) != 0) return;
    old_[0] = old.rlim_cur;
    old_[1] = old.rlim_max;
    rlimit limited = old;
    limited.rlim_cur = bytes;
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    applied_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    if (!applied_) std::signal(SIGXFSZ, oldSignal_);
}

FileSizeLimit::~FileSizeLimit()
{
    if (!applied_) return;
    const rlimit old{static_cast<rlim_t>(old_[0]), static_cast<rlim_t>(old_[1])};
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal_);
}

}  // namespace zorvinka::testfiles
