// The user's private temporary folder: $TMPDIR (or /tmp) + /zorvinka-<uid>.
// The archive writer puts its folders there and the framework its spools.
// Nobody uses it by name: it is opened once, checked (no symbolic link, ours,
// closed to group and others) and then used through that descriptor, so a
// folder planted or swapped by someone else is never written into.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "common/OwnedFd.h"

namespace zorvinka::common {

// The folder's path, without a trailing separator; nothing is created.
std::string PrivateTempRoot();

// A folder opened for use, or the reason it was not: a sentence that names
// the folder and says why ("Refusing to use folder "…": it is a symbolic
// link" / "… belongs to another user (uid N)" / "… is open to other users
// (mode 0777)", or "Cannot open folder "…": <system error>").
struct CheckedFolder {
    OwnedFd fd;
    std::string error;    // empty exactly when fd is valid
    int errorNumber = 0;  // the system error behind error; 0 for a refusal

    explicit operator bool() const { return fd.Valid(); }
};

enum class IfMissing {
    Fail,
    Create
};

// Opens name inside the folder dirFd without following a symbolic link and
// accepts it only as a folder that belongs to owner and grants nothing to
// group or others. With IfMissing::Create a missing folder is made with mode
// 0700 whatever the umask. shown is the path the error names.
CheckedFolder OpenPrivateFolderAt(int dirFd, const std::string& name, const std::string& shown, IfMissing ifMissing,
                                  uid_t owner = ::geteuid());

// The private temporary folder, created when missing and checked as above;
// its parent ($TMPDIR or /tmp) is trusted as it is. Every user of the folder
// starts here. owner is there for tests that cannot make a foreign folder.
CheckedFolder OpenPrivateTempRoot(uid_t owner = ::geteuid());

// folder, which is the private temporary folder or lies below it, opened
// from the checked root down, every step checked as above relative to the
// one before, so no link or foreign folder is walked into. The root is made
// when missing; the folders below it only with IfMissing::Create.
CheckedFolder OpenPrivatePath(const std::string& folder, IfMissing ifMissing);

}  // namespace zorvinka::common
