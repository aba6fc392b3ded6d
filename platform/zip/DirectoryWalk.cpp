// Depth-first listing through the files seam; the listing's kinds spare a
// look at each entry, only links are followed to see what they lead to.
#include "zip/DirectoryWalk.h"

#include "common/FileSystemError.h"
#include "common/PathSyntax.h"
#include "common/Files.h"

#include <cerrno>

namespace zorvinka::zip {

using common::FileSystemError;

namespace {

struct Entry {
    std::string name;
    bool folder;
};

// As the system spells paths, since the messages show them.
std::string Join(const std::string& folder, const std::string& name)
{
    return common::IsSeparator(folder.back()) ? folder + name : folder + common::kNativeSeparator + name;
}

// Reads one folder completely before descending, so only one folder is open
// at a time however deep the tree is.
std::vector<Entry> ReadFolder(const std::string& folder)
{
    std::vector<common::FolderEntry> listed;
    if (common::ListFolder(folder, listed) != 0) throw FileSystemError::FromErrno("Cannot read folder", folder, errno);
    std::vector<Entry> result;
    result.reserve(listed.size());
    for (common::FolderEntry& e : listed) {
        switch (e.kind) {
        case common::EntryKind::File:
            result.push_back({std::move(e.name), false});
            break;
        case common::EntryKind::Folder:
            result.push_back({std::move(e.name), true});
            break;
        case common::EntryKind::Link: {
            // Packed only when it leads to a file; a link to a folder (a
            // junction on Windows) could loop or lead out of the project.
            common::FileStatus st;
            if (common::StatAt(common::kCurrentFolder, Join(folder, e.name), st, true) == 0 &&
                st.kind == common::EntryKind::File)
                result.push_back({std::move(e.name), false});
            break;
        }
        case common::EntryKind::Other:
            break;
        }
    }
    return result;
}

void Walk(const std::string& folder, const std::string& prefix, std::vector<ListedFile>& out)
{
    for (auto& e : ReadFolder(folder)) {
        std::string full = Join(folder, e.name);
        std::string name = prefix + e.name;
        const std::size_t nameOffset = full.size() - e.name.size();
        if (e.folder)
            Walk(full, name + "/", out);
        else
            out.push_back({std::move(full), std::move(name), nameOffset});
    }
}

}  // namespace

std::vector<ListedFile> ListFilesRecursively(const std::string& folder)
{
    const std::string path = common::NativeSpelling(folder);
    common::FileStatus st;
    if (common::StatAt(common::kCurrentFolder, path, st, true) != 0)
        throw FileSystemError::FromErrno("Cannot open the project folder", path, errno);
    if (st.kind != common::EntryKind::Folder)
        throw FileSystemError::FromErrno("Cannot open the project folder", path, ENOTDIR);
    std::vector<ListedFile> out;
    Walk(path.empty() ? std::string(".") : path, "", out);
    return out;
}

}  // namespace zorvinka::zip
