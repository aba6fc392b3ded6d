// The folder that receives the archive. Deleting the old archive and creating
// the new one go through a descriptor of that folder, so a folder that was
// checked cannot be swapped for another between the check and the use.
//
// Inside the private temporary folder (TPath::PrivateTempRoot) every folder
// from that root down to the archive must be a real folder (no symbolic link;
// on Windows no junction either) owned by the user and closed to group and
// others (Linux); otherwise the archive is refused. That covers "_LED" without the writer knowing its name, and it is
// where a failed check of GetTempPath surfaces as a packing error.
#pragma once

#include "common/OwnedFd.h"

#include <string>

namespace zorvinka::zip {

class ArchiveLocation {
public:
    explicit ArchiveLocation(const std::string& zipFileName);
    ArchiveLocation(const ArchiveLocation&) = delete;
    ArchiveLocation& operator=(const ArchiveLocation&) = delete;

    // Step 1: removes an existing archive; a missing folder or file is fine.
    void DeleteOld();
    // Step 3: creates the archive anew and returns its descriptor (owned by
    // the caller).
    int CreateNew();

private:
    void OpenFolder();

    std::string zipFileName_;
    std::string folder_;
    std::string baseName_;
    common::OwnedFd folderFd_;
    int openError_ = 0;
};

// Throws FileSystemError unless every folder from the private temporary
// folder down to `folder` (both included, `folder` inside it) is a real folder
// owned by the effective user with no group or other access, the checks of
// common::OpenPrivateFolderAt. Returns a descriptor of `folder`.
common::OwnedFd OpenPrivateFolder(const std::string& folder);

}  // namespace zorvinka::zip
