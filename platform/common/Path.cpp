// Path helpers: string work plus the creation of the private temporary folder.
#include "common/Path.h"

#include "common/FileSystemError.h"
#include "common/PathSyntax.h"
#include "common/Files.h"
#include "common/PrivateTemp.h"

#include <algorithm>
#include <cerrno>

namespace {

using namespace zorvinka;

std::string StripTrailingSeparators(std::string p)
{
    const std::size_t keep = std::max<std::size_t>(common::RootLength(p), 1);
    while (p.size() > keep && common::IsSeparator(p.back())) p.pop_back();
    return p;
}

// Index of the last separator, npos when there is none.
std::size_t LastSeparator(const std::string& p)
{
    for (std::size_t i = p.size(); i-- > 0;)
        if (common::IsSeparator(p[i])) return i;
    return std::string::npos;
}

bool IsFolder(const std::string& path)
{
    common::FileStatus st;
    return common::StatAt(common::kCurrentFolder, path, st, true) == 0 && st.kind == common::EntryKind::Folder;
}

bool MakeOneFolder(const std::string& dir)
{
    if (common::MakeFolderAt(common::kCurrentFolder, dir, 0777) == 0) return true;
    return errno == EEXIST && IsFolder(dir);
}

}  // namespace

std::string TPath::PrivateTempRoot() { return common::PrivateTempRoot(); }

std::string TPath::GetTempPath()
{
    // Only made and checked here; a refusal is reported by the archive
    // writer, which checks again where it writes.
    common::OpenPrivateTempRoot();
    return PrivateTempRoot() + common::kNativeSeparator;
}

std::string TPath::DoCombine(const std::string& Path1, const std::string& Path2, bool ValidateParams)
{
    if (ValidateParams) {
        for (const std::string* P : {&Path1, &Path2})
            if (P->find('\0') != std::string::npos)
                throw common::FileSystemError("Invalid character (NUL) in path \"" + std::string(P->c_str()) + "...\"",
                                              common::FileErrorKind::InvalidName);
    }
    // As the system spells paths: the result is shown to the user, in
    // messages and the log, as it is.
    if (Path2.empty()) return common::NativeSpelling(Path1);
    if (Path1.empty() || common::IsAbsolutePath(Path2)) return common::NativeSpelling(Path2);
    if (common::IsSeparator(Path1.back())) return common::NativeSpelling(Path1 + Path2);
    return common::NativeSpelling(Path1 + common::kNativeSeparator + Path2);
}

std::string TPath::GetDirectoryName(const std::string& FileName)
{
    const std::size_t Root = common::RootLength(FileName);
    const std::size_t Slash = LastSeparator(FileName);
    // The root keeps its separator: "/a" -> "/", "C:/a" -> "C:/".
    if (Slash == std::string::npos || Slash < Root) return FileName.substr(0, Root);
    return FileName.substr(0, Slash);
}

std::string TPath::GetFileNameWithoutExtension(const std::string& FileName)
{
    const std::size_t Slash = LastSeparator(FileName);
    const std::size_t Start = std::max(Slash == std::string::npos ? 0 : Slash + 1, common::RootLength(FileName));
    std::string Name = FileName.substr(std::min(Start, FileName.size()));
    const auto Dot = Name.rfind('.');
    if (Dot != std::string::npos) Name.resize(Dot);
    return Name;
}

bool ForceDirectories(const std::string& Dir)
{
    if (Dir.empty() || Dir.find('\0') != std::string::npos) return false;
    const std::string Target = StripTrailingSeparators(Dir);
    const std::string PrivateRoot = TPath::PrivateTempRoot();
    if (common::IsSameOrInside(Target, PrivateRoot))
        return static_cast<bool>(common::OpenPrivatePath(Target, common::IfMissing::Create));
    if (IsFolder(Target)) return true;
    common::FileStatus St;
    if (common::StatAt(common::kCurrentFolder, Target, St, true) == 0) return false;

    // Create parents first, one component at a time; the root is there.
    const std::size_t Root = common::RootLength(Target);
    for (std::size_t End = Root; End <= Target.size(); ++End) {
        if (End < Target.size() && !common::IsSeparator(Target[End])) continue;
        if (End > Root && !common::IsSeparator(Target[End - 1]) && !MakeOneFolder(Target.substr(0, End))) return false;
    }
    return true;
}
