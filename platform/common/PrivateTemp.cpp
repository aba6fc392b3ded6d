// The one place that decides whether a folder is private enough to write in.
#include "common/PrivateTemp.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zorvinka::common {
namespace {

std::string SystemError(const std::string& action, const std::string& path, int errorNumber)
{
    // strerror_r has two incompatible signatures; strerrordesc_np is thread-safe and fixed.
    const char* reason = strerrordesc_np(errorNumber);
    return action + " \"" + path + "\": " + (reason ? std::string(reason) : "error " + std::to_string(errorNumber));
}

CheckedFolder Failed(std::string error, int errorNumber)
{
    CheckedFolder result;
    result.error = std::move(error);
    result.errorNumber = errorNumber;
    return result;
}

CheckedFolder Refused(const std::string& shown, const std::string& why)
{
    return Failed("Refusing to use folder \"" + shown + "\": " + why, 0);
}

}  // namespace

std::string PrivateTempRoot()
{
    const char* env = std::getenv("TMPDIR");
    std::string base = (env && env[0] == '/') ? std::string(env) : std::string("/tmp");
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/zorvinka-" + std::to_string(::geteuid());
}

CheckedFolder OpenPrivateFolderAt(int dirFd, const std::string& name, const std::string& shown, IfMissing ifMissing,
                                  uid_t owner)
{
    bool made = false;
    if (ifMissing == IfMissing::Create) {
        // mkdirat never follows a link in the last component: a planted link
        // makes it fail with EEXIST, and the open below refuses it.
        if (::mkdirat(dirFd, name.c_str(), 0700) == 0)
            made = true;
        else if (const int err = errno; err != EEXIST)
            return Failed(SystemError("Cannot create folder", shown, err), err);
    }
    OwnedFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) {
        const int err = errno;
        // O_NOFOLLOW on a link gives ELOOP (or ENOTDIR with O_DIRECTORY).
        struct stat st {};
        if ((err == ELOOP || err == ENOTDIR) && ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            return Refused(shown, "it is a symbolic link");
        return Failed(SystemError("Cannot open folder", shown, err), err);
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        const int err = errno;
        return Failed(SystemError("Cannot examine folder", shown, err), err);
    }
    if (st.st_uid != owner) return Refused(shown, "it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    // Only a folder made just now gets its mode set: the umask must not
    // loosen or tighten it. One found open to others is refused, not
    // repaired: someone may already hold a way into it.
    if (made && (st.st_mode & 07777) != 0700) {
        if (::fchmod(fd.Get(), 0700) != 0) {
            const int err = errno;
            return Failed(SystemError("Cannot protect folder", shown, err), err);
        }
        st.st_mode = (st.st_mode & ~07777) | 0700;
    }
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return Refused(shown, std::string("it is open to other users (mode ") + mode + ")");
    }
    CheckedFolder result;
    result.fd = std::move(fd);
    return result;
}

CheckedFolder OpenPrivateTempRoot(uid_t owner)
{
    const std::string root = PrivateTempRoot();
    const auto slash = root.rfind('/');
    const std::string parent = slash == 0 ? "/" : root.substr(0, slash);
    OwnedFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.Valid()) {
        const int err = errno;
        return Failed(SystemError("Cannot open folder", parent, err), err);
    }
    return OpenPrivateFolderAt(parentFd.Get(), root.substr(slash + 1), root, IfMissing::Create, owner);
}

CheckedFolder OpenPrivatePath(const std::string& folder, IfMissing ifMissing)
{
    CheckedFolder current = OpenPrivateTempRoot();
    std::string::size_type pos = PrivateTempRoot().size();
    while (current && pos < folder.size()) {
        const auto start = folder.find_first_not_of('/', pos);
        if (start == std::string::npos) break;
        auto end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        pos = end;
        current =
            OpenPrivateFolderAt(current.fd.Get(), folder.substr(start, end - start), folder.substr(0, end), ifMissing);
    }
    return current;
}

}  // namespace zorvinka::common
