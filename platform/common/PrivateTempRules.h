// Inside the private temporary folder's code: what differs between the
// systems (posix/ and windows/PrivateTempRules.cpp) and the sentences both
// sides build their refusals from (PrivateTemp.cpp).
#pragma once

#include <string>

#include "common/Files.h"
#include "common/PrivateTemp.h"

namespace zorvinka::common {

// Why a folder cannot be used: "it is a symbolic link" (Windows: "… or junction").
extern const char* const kLinkRefusal;

// Why a folder with this status, which is no link, may not be used as a
// private folder of owner; empty when it may. Only Linux has such rules.
std::string PrivacyRefusal(const FileStatus& status, unsigned owner);

// "<action> "<path>": <system error>".
std::string SystemError(const std::string& action, const std::string& path, int errorNumber);
CheckedFolder FailedFolder(std::string error, int errorNumber);

}  // namespace zorvinka::common
