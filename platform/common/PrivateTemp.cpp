// The one place that decides whether a folder is private enough to write in;
// the rules that differ between the systems are in PrivateTempRules.cpp.
#include "common/PrivateTemp.h"

#include <cerrno>
#include <cstring>

#include "common/PrivateTempRules.h"

namespace zorvinka::common {
namespace {

CheckedFolder Refused(const std::string& shown, const std::string& why)
{
    return FailedFolder("Refusing to use folder \"" + shown + "\": " + why, 0);
}

}  // namespace

std::string SystemError(const std::string& action, const std::string& path, int errorNumber)
{
    return action + " \"" + path + "\": " + ErrorText(errorNumber);
}

CheckedFolder FailedFolder(std::string error, int errorNumber)
{
    CheckedFolder result;
    result.error = std::move(error);
    result.errorNumber = errorNumber;
    return result;
}

CheckedFolder OpenPrivateFolderAt(int dirFd, const std::string& name, const std::string& shown, IfMissing ifMissing,
                                  unsigned owner)
{
    if (ifMissing == IfMissing::Create) {
        // Making a folder never follows a link in the last component: a
        // planted link makes it fail with EEXIST, and the open below refuses
        // it. Mode 0700 is set whatever the umask.
        if (MakeFolderAt(dirFd, name, 0700) != 0) {
            if (const int err = errno; err != EEXIST)
                return FailedFolder(SystemError("Cannot create folder", shown, err), err);
        }
    }
    OwnedFd fd(OpenAt(dirFd, name, kOpenRead | kOpenFolder | kOpenNoFollow));
    if (!fd.Valid()) {
        const int err = errno;
        // No-follow on a link gives ELOOP (or ENOTDIR for a folder's open).
        FileStatus status;
        if ((err == ELOOP || err == ENOTDIR) && StatAt(dirFd, name, status, false) == 0 &&
            status.kind == EntryKind::Link)
            return Refused(shown, kLinkRefusal);
        return FailedFolder(SystemError("Cannot open folder", shown, err), err);
    }
    FileStatus status;
    if (StatFd(fd.Get(), status) != 0) {
        const int err = errno;
        return FailedFolder(SystemError("Cannot examine folder", shown, err), err);
    }
    // One found open to others is refused, not repaired: someone may already
    // hold a way into it.
    if (const std::string why = PrivacyRefusal(status, owner); !why.empty()) return Refused(shown, why);
    CheckedFolder result;
    result.fd = std::move(fd);
    return result;
}

CheckedFolder OpenPrivatePath(const std::string& folder, IfMissing ifMissing)
{
    CheckedFolder current = OpenPrivateTempRoot();
    const char* separators = FolderSeparators();
    std::string::size_type pos = PrivateTempRoot().size();
    while (current && pos < folder.size()) {
        const auto start = folder.find_first_not_of(separators, pos);
        if (start == std::string::npos) break;
        auto end = folder.find_first_of(separators, start);
        if (end == std::string::npos) end = folder.size();
        pos = end;
        current =
            OpenPrivateFolderAt(current.fd.Get(), folder.substr(start, end - start), folder.substr(0, end), ifMissing);
    }
    return current;
}

}  // namespace zorvinka::common
