// The user's private temporary folder: $TMPDIR (or /tmp) + /zorvinka-<uid>.
// The archive writer puts its folders there and the framework its spools.
#pragma once

#include <string>

namespace platform {

// The folder's path, without a trailing separator; nothing is created.
std::string PrivateTempRoot();

// Creates the folder (mode 0700) when it is missing; false when it cannot
// be created or the name is taken by something that is not a folder.
bool EnsurePrivateTempRoot();

}  // namespace platform
