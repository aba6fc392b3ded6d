// Linux: the folder is $TMPDIR (or /tmp) + /zorvinka-<uid>, made by us, ours
// and closed to group and others.
#include <cstdio>
#include <cstdlib>

#include "common/PrivateTempRules.h"

namespace zorvinka::common {

const char* const kLinkRefusal = "it is a symbolic link";

// The owner is compared first, so a foreign folder is reported as foreign whatever its mode.
std::string PrivacyRefusal(const FileStatus& status, unsigned owner)
{
    if (status.owner != owner) return "it belongs to another user (uid " + std::to_string(status.owner) + ")";
    // Any bit for group or others refuses the folder: 0750 & 077 is 050, while 0700 & 077 is 0.
    if ((status.mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", status.mode & 07777);
        return std::string("it is open to other users (mode ") + mode + ")";
    }
    return {};
}

std::string PrivateTempRoot()
{
    const char* env = std::getenv("TMPDIR");
    // An unset, empty or relative TMPDIR is passed over for /tmp. A TMPDIR of "/" is stripped to
    // an empty base below, which gives "/zorvinka-<uid>".
    std::string base = (env && env[0] == '/') ? std::string(env) : std::string("/tmp");
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/zorvinka-" + std::to_string(EffectiveUserId());
}

CheckedFolder OpenPrivateTempRoot(unsigned owner)
{
    const std::string root = PrivateTempRoot();
    const auto slash = root.rfind('/');
    // The slash is at 0 when TMPDIR is "/"; substr would then give an empty parent.
    const std::string parent = slash == 0 ? "/" : root.substr(0, slash);
    // Opened without kOpenNoFollow, so the parent itself may be a link.
    OwnedFd parentFd(OpenAt(kCurrentFolder, parent, kOpenRead | kOpenFolder));
    if (!parentFd.Valid()) {
        const int err = errno;
        return FailedFolder(SystemError("Cannot open folder", parent, err), err);
    }
    return OpenPrivateFolderAt(parentFd.Get(), root.substr(slash + 1), root, IfMissing::Create, owner);
}

}  // namespace zorvinka::common
