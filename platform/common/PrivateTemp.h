// The user's private temporary folder: on Linux $TMPDIR (or /tmp) +
// /zorvinka-<uid>, on Windows the user's temporary folder itself, which
// is private to the user already. The archive writer puts its folders there
// and the framework its spools. Nobody uses it by name: it is opened once,
// checked (no symbolic link or junction; on Linux ours and closed to group
// and others) and then used through that descriptor, so a folder planted or
// swapped by someone else is never written into.
#pragma once

#include <string>

#include "common/Files.h"
#include "common/OwnedFd.h"

namespace zorvinka::common {

// The folder's path, without a trailing separator; nothing is created.
std::string PrivateTempRoot();

// A folder opened for use, or the reason it was not: a sentence that names
// the folder and says why ("Refusing to use folder "…": it is a symbolic
// link" (Windows: "… link or junction") / "… belongs to another user (uid N)" / "… is open to other users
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

// Opens name inside the folder dirFd without following a symbolic link (or
// junction) and accepts it only as a folder that, on Linux, belongs to owner
// and grants nothing to group or others. With IfMissing::Create a missing folder is made with mode
// 0700 whatever the umask. shown is the path the error names.
CheckedFolder OpenPrivateFolderAt(int dirFd, const std::string& name, const std::string& shown, IfMissing ifMissing,
                                  unsigned owner = EffectiveUserId());

// The private temporary folder, created when missing and checked as above;
// its parent ($TMPDIR or /tmp) is trusted as it is. On Windows the folder is
// the system's temporary folder, trusted as it is and not created. Every user of the folder
// starts here. owner is there for tests that cannot make a foreign folder.
CheckedFolder OpenPrivateTempRoot(unsigned owner = EffectiveUserId());

// folder, which is the private temporary folder or lies below it, opened
// from the checked root down, every step checked as above relative to the
// one before, so no link or foreign folder is walked into. The root is made
// when missing; the folders below it only with IfMissing::Create.
CheckedFolder OpenPrivatePath(const std::string& folder, IfMissing ifMissing);

}  // namespace zorvinka::common
