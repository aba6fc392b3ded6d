// Whole trees, from the seam's calls alone, so both systems walk them alike.
#include <cerrno>
#include <vector>

#include "common/Files.h"

namespace zorvinka::common {

int RemoveTree(const std::string& path)
{
    FileStatus status;
    if (StatAt(kCurrentFolder, path, status, false) != 0) return errno == ENOENT ? 0 : -1;
    if (status.kind != EntryKind::Folder) {
        if (RemoveFileAt(kCurrentFolder, path) == 0 || errno == ENOENT) return 0;
        return -1;
    }
    std::vector<FolderEntry> entries;
    if (ListFolder(path, entries) != 0) return -1;
    int firstError = 0;
    for (const FolderEntry& entry : entries) {
        // Everything that can go goes, even after a failure.
        if (RemoveTree(path + "/" + entry.name) != 0 && firstError == 0) firstError = errno;
    }
    if (RemoveFolderAt(kCurrentFolder, path) == 0 || errno == ENOENT) return 0;
    if (firstError != 0) errno = firstError;
    return -1;
}

}  // namespace zorvinka::common
