// Windows: the folder is the user's temporary folder (GetTempPathW), which
// only the user and the system may enter already; no ownership or mode rules
// below it, only the refusal of links and junctions.
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "common/PrivateTempRules.h"
#include "common/windows/Win32Support.h"

namespace zorvinka::common {

const char* const kLinkRefusal = "it is a symbolic link or junction";

std::string PrivacyRefusal(const FileStatus&, unsigned) { return {}; }

std::string PrivateTempRoot()
{
    std::wstring temp(::GetTempPathW(0, nullptr), L'\0');
    temp.resize(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
    // The long form: the same folder always has the same name in messages
    // and in the paths built from it.
    std::wstring longName(::GetLongPathNameW(temp.c_str(), nullptr, 0), L'\0');
    if (!longName.empty()) {
        longName.resize(::GetLongPathNameW(temp.c_str(), longName.data(), static_cast<DWORD>(longName.size())));
        if (!longName.empty()) temp = longName;
    }
    // As Windows spells it: the paths built from it are shown to the user.
    std::replace(temp.begin(), temp.end(), L'/', L'\\');
    // "C:\" keeps its separator: without it the name means another folder.
    while (temp.size() > 3 && temp.back() == L'\\') temp.pop_back();
    return FromWide(temp);
}

CheckedFolder OpenPrivateTempRoot(unsigned)
{
    const std::string root = PrivateTempRoot();
    CheckedFolder result;
    result.fd = OwnedFd(OpenAt(kCurrentFolder, root, kOpenRead | kOpenFolder));
    if (!result.fd.Valid()) {
        const int err = errno;
        return FailedFolder(SystemError("Cannot open folder", root, err), err);
    }
    return result;
}

}  // namespace zorvinka::common
