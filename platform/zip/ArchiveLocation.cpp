// Opening the archive's folder, with the privacy check inside the private
// temporary folder, and the delete/create steps relative to it.
#include "zip/ArchiveLocation.h"

#include "common/FileSystemError.h"
#include "common/Path.h"
#include "common/PathSyntax.h"
#include "common/Files.h"
#include "common/PrivateTemp.h"

#include <cerrno>
#include <utility>

namespace zorvinka::zip {

using common::FileSystemError;

common::OwnedFd OpenPrivateFolder(const std::string& folder)
{
    // The root is created when missing; everything below it must exist.
    common::CheckedFolder opened = common::OpenPrivatePath(folder, common::IfMissing::Fail);
    if (!opened) throw FileSystemError(opened.error);
    return std::move(opened.fd);
}

ArchiveLocation::ArchiveLocation(const std::string& zipFileName) : zipFileName_(zipFileName)
{
    std::size_t nameStart = common::RootLength(zipFileName);
    for (std::size_t i = nameStart; i < zipFileName.size(); ++i)
        if (common::IsSeparator(zipFileName[i])) nameStart = i + 1;
    folder_ = TPath::GetDirectoryName(zipFileName);
    baseName_ = zipFileName.substr(nameStart);
    if (baseName_.empty() || baseName_ == "." || baseName_ == "..")
        throw FileSystemError("Invalid archive name \"" + zipFileName + "\"");
}

void ArchiveLocation::OpenFolder()
{
    if (folderFd_.Valid() || openError_ != 0) return;
    const std::string root = TPath::PrivateTempRoot();
    if (!folder_.empty() && common::IsSameOrInside(folder_, root)) {
        try {
            folderFd_ = OpenPrivateFolder(folder_);
        } catch (const FileSystemError&) {
            // A missing folder is reported when the archive is created; a
            // folder that fails the check is refused straight away, before
            // anything in it is deleted.
            common::FileStatus st;
            if (common::StatAt(common::kCurrentFolder, folder_, st, false) != 0 && errno == ENOENT) {
                openError_ = ENOENT;
                return;
            }
            throw;
        }
        return;
    }
    folderFd_ = common::OwnedFd(common::OpenAt(common::kCurrentFolder, folder_.empty() ? "." : folder_,
                                               common::kOpenRead | common::kOpenFolder));
    if (!folderFd_.Valid()) openError_ = errno;
}

void ArchiveLocation::DeleteOld()
{
    OpenFolder();
    if (!folderFd_.Valid()) return;
    if (common::RemoveFileAt(folderFd_.Get(), baseName_) != 0 && errno != ENOENT)
        throw FileSystemError::FromErrno("Cannot delete the old archive", zipFileName_, errno);
}

int ArchiveLocation::CreateNew()
{
    OpenFolder();
    if (!folderFd_.Valid()) throw FileSystemError::FromErrno("Cannot create archive", zipFileName_, openError_);
    // Exclusive: the old archive is gone, so anything found here appeared
    // since, and a link planted in its place is not followed.
    const int fd = common::OpenAt(folderFd_.Get(), baseName_,
                                  common::kOpenWrite | common::kOpenCreate | common::kOpenExclusive, 0666);
    if (fd < 0) throw FileSystemError::FromErrno("Cannot create archive", zipFileName_, errno);
    return fd;
}

}  // namespace zorvinka::zip
