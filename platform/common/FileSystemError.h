// The exception of the file work the window shows: packing the archive, the
// path helpers, storing a received file. Its what() is shown to the user as
// is, so it always names the file or folder and the reason.
#pragma once

#include <stdexcept>
#include <string>

namespace zorvinka::common {

class FileSystemError : public std::runtime_error {
public:
    explicit FileSystemError(const std::string& message);

    // "<action> "<path>": <strerror(errorNumber)>"
    static FileSystemError FromErrno(const std::string& action, const std::string& path, int errorNumber);
};

}  // namespace zorvinka::common
