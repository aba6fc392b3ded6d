#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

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
