#include "PrivateTemp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

std::string PrivateTempRoot()
{
    const char* env = std::getenv("TMPDIR");
    std::string base = (env && env[0] == '/') ? std::string(env) : std::string("/tmp");
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/zorvinka-" + std::to_string(::geteuid());
}

bool EnsurePrivateTempRoot()
{
    const std::string dir = PrivateTempRoot();
    if (::mkdir(dir.c_str(), 0700) == 0) {
        // The umask must not loosen or tighten a private folder's mode.
        ::chmod(dir.c_str(), 0700);
        return true;
    }
    if (errno != EEXIST) return false;
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
