// The exception of the file work the window shows: packing the archive, the
// path helpers, storing a received file. Its what() is shown to the user as
// is, so it always names the file or folder and the reason; its kind lets a
// caller put that reason into words of its own.
#pragma once

#include <stdexcept>
#include <string>

namespace zorvinka::common {

// What went wrong, in the few kinds a user can act on.
enum class FileErrorKind {
    Other,
    NotFound,      // a folder on the way is missing or is no folder (ENOENT, ENOTDIR)
    AccessDenied,  // EACCES, EPERM, EROFS
    NoSpace,       // ENOSPC, EDQUOT
    InvalidName,   // no name this system can give a file (EINVAL, ENAMETOOLONG, EILSEQ)
    NameTaken      // the name belongs to a folder, a link or another thing that is no regular file
};

// The kind of an errno value; Other for any that fits none.
FileErrorKind KindOfErrno(int errorNumber);

class FileSystemError : public std::runtime_error {
public:
    explicit FileSystemError(const std::string& message, FileErrorKind kind = FileErrorKind::Other);

    // "<action> "<path>": <strerror(errorNumber)>", of the errno's kind.
    static FileSystemError FromErrno(const std::string& action, const std::string& path, int errorNumber);

    FileErrorKind Kind() const { return kind_; }

private:
    FileErrorKind kind_;
};

}  // namespace zorvinka::common
