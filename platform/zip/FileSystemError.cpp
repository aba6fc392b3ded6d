// Formatting of the layer's error messages.
#include "zip/FileSystemError.h"

#include <cstring>

namespace zorvinka::zip {

// Joins action, quoted path and the text for an errno value into one message; FromErrno returns
// the exception, the caller throws it.
FileSystemError::FileSystemError(const std::string& message) : std::runtime_error(message) {}

FileSystemError FileSystemError::FromErrno(const std::string& action, const std::string& path, int errorNumber)
{
    // strerror_r has two incompatible signatures; strerrordesc_np is thread-safe and fixed.
    const char* reason = strerrordesc_np(errorNumber);
    std::string text =
        action + " \"" + path + "\": " + (reason ? reason : ("error " + std::to_string(errorNumber)).c_str());
    return FileSystemError(text);
}

}  // namespace zorvinka::zip
