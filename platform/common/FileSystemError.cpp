// Formatting of the messages of file system errors.
#include "common/FileSystemError.h"

#include "common/Files.h"

namespace zorvinka::common {

FileSystemError::FileSystemError(const std::string& message) : std::runtime_error(message) {}

FileSystemError FileSystemError::FromErrno(const std::string& action, const std::string& path, int errorNumber)
{
    return FileSystemError(action + " \"" + path + "\": " + common::ErrorText(errorNumber));
}

}  // namespace zorvinka::common
