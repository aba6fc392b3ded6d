// What the Windows sides of the seams share: UTF-8 <-> UTF-16 at the system
// call, and system error codes as errno values, so messages read as on Linux.
// Included only by files under windows/.
#pragma once

#include <string>

#include "common/windows/FileErrors.h"

namespace zorvinka::common {

// False with errno EILSEQ when text is not valid UTF-8.
bool ToWide(const std::string& text, std::wstring& wide);
// Unpaired surrogates become U+FFFD.
std::string FromWide(const std::wstring& wide);

}  // namespace zorvinka::common
