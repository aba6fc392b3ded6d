// Path helpers: string work plus the creation of the private temporary folder.
#include "zip/Path.h"

#include "zip/FileSystemError.h"
#include "common/PrivateTemp.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string StripTrailingSeparators(std::string p)
{
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

bool IsInside(const std::string& dir, const std::string& root)
{
    return dir == root ||
           (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 && dir[root.size()] == '/');
}

bool MakeOneFolder(const std::string& dir)
{
    if (::mkdir(dir.c_str(), 0777) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string TPath::PrivateTempRoot() { return zorvinka::common::PrivateTempRoot(); }

std::string TPath::GetTempPath()
{
    // Only made and checked here; a refusal is reported by the archive
    // writer, which checks again where it writes.
    zorvinka::common::OpenPrivateTempRoot();
    return PrivateTempRoot() + "/";
}

std::string TPath::DoCombine(const std::string& Path1, const std::string& Path2, bool ValidateParams)
{
    if (ValidateParams) {
        for (const std::string* P : {&Path1, &Path2})
            if (P->find('\0') != std::string::npos)
                throw zorvinka::zip::FileSystemError("Invalid character (NUL) in path \"" + std::string(P->c_str()) +
                                                     "...\"");
    }
    if (Path2.empty()) return Path1;
    if (Path1.empty() || Path2.front() == '/') return Path2;
    if (Path1.back() == '/') return Path1 + Path2;
    return Path1 + "/" + Path2;
}

std::string TPath::GetDirectoryName(const std::string& FileName)
{
    const auto Slash = FileName.rfind('/');
    if (Slash == std::string::npos) return {};
    if (Slash == 0) return "/";
    return FileName.substr(0, Slash);
}

std::string TPath::GetFileNameWithoutExtension(const std::string& FileName)
{
    const auto Slash = FileName.rfind('/');
    std::string Name = Slash == std::string::npos ? FileName : FileName.substr(Slash + 1);
    const auto Dot = Name.rfind('.');
    if (Dot != std::string::npos) Name.resize(Dot);
    return Name;
}

bool ForceDirectories(const std::string& Dir)
{
    if (Dir.empty() || Dir.find('\0') != std::string::npos) return false;
    const std::string Target = StripTrailingSeparators(Dir);
    const std::string PrivateRoot = TPath::PrivateTempRoot();
    if (IsInside(Target, PrivateRoot))
        return static_cast<bool>(zorvinka::common::OpenPrivatePath(Target, zorvinka::common::IfMissing::Create));
    struct stat St {};
    if (::stat(Target.c_str(), &St) == 0) return S_ISDIR(St.st_mode);

    // Create parents first, one component at a time.
    std::string::size_type Pos = 0;
    while (true) {
        Pos = Target.find('/', Pos + 1);
        const std::string Part = Target.substr(0, Pos);
        if (!Part.empty() && Part != "/" && !MakeOneFolder(Part)) return false;
        if (Pos == std::string::npos) return true;
    }
}
