// Formatting of the layer's error messages.
#include "zip/FileSystemError.h"

#include <cstring>

namespace zorvinka::zip {

FileSystemError::FileSystemError(const std::string& Message) : std::runtime_error(Message) {}

FileSystemError FileSystemError::FromErrno(const std::string& Action, const std::string& Path, int ErrorNumber)
{
    // strerror_r has two incompatible signatures; strerrordesc_np is thread-safe and fixed.
    const char* Reason = strerrordesc_np(ErrorNumber);
    std::string Text =
        Action + " \"" + Path + "\": " + (Reason ? Reason : ("error " + std::to_string(ErrorNumber)).c_str());
    return FileSystemError(Text);
}

}  // namespace zorvinka::zip
