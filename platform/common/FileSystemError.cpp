// Formatting of the messages of file system errors, and their kinds.
#include "common/FileSystemError.h"

#include "common/Files.h"

#include <cerrno>

namespace zorvinka::common {

FileErrorKind KindOfErrno(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT:
    case ENOTDIR:
        return FileErrorKind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return FileErrorKind::AccessDenied;
    case ENOSPC:
// mingw's C runtime has no EDQUOT.
#ifdef EDQUOT
    case EDQUOT:
#endif
        return FileErrorKind::NoSpace;
    case EINVAL:
    case ENAMETOOLONG:
    case EILSEQ:
        return FileErrorKind::InvalidName;
    case EISDIR:
    case ELOOP:
        return FileErrorKind::NameTaken;
    default:
        return FileErrorKind::Other;
    }
}

FileSystemError::FileSystemError(const std::string& message, FileErrorKind kind)
    : std::runtime_error(message), kind_(kind)
{}

FileSystemError FileSystemError::FromErrno(const std::string& action, const std::string& path, int errorNumber)
{
    return FileSystemError(action + " \"" + path + "\": " + common::ErrorText(errorNumber), KindOfErrno(errorNumber));
}

}  // namespace zorvinka::common
