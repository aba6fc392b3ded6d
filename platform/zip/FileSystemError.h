// The one exception type of the archive and path layer. Its what() is shown
// to the user as is, so it always names the file or folder and the reason.
#pragma once

#include <stdexcept>
#include <string>

namespace zorvinka::zip {

class FileSystemError : public std::runtime_error {
public:
    explicit FileSystemError(const std::string& Message);

    // "<Action> "<Path>": <strerror(ErrorNumber)>"
    static FileSystemError FromErrno(const std::string& Action, const std::string& Path, int ErrorNumber);
};

}  // namespace zorvinka::zip
