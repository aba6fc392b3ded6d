// The peer's archive installer on arbitrary bytes, unpacking for real into a
// fresh folder per input. Nothing may appear outside the target folder, a
// failed install leaves the previous state as it was, a successful one holds
// exactly what it reports, and Verify() agrees with Install().
//
// Inputs starting with "PK" are taken as archives. Anything else describes
// entries that are packed into a well-formed archive first, so that the
// fuzzer reaches the name and attribute checks without having to find CRCs:
//   repeated: flags (1) | name length (1) | name | data length (1) | data
//   flags: bits 0-1 regular / executable / folder / symbolic link,
//          bit 2 deflated, bit 3 UTF-8 flag, bit 4 DOS host, bit 5 wrong CRC,
//          bit 6 data descriptor, bit 7 Zip64 extra
#include "ArchiveInstaller.h"
#include "ZipBuilder.h"
#include "zip/ZipFormat.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <system_error>

namespace fs = std::filesystem;
using zorvinka::peer::ArchiveInstaller;
using zorvinka::peer::InstallResult;

namespace {

[[noreturn]] void FailCheck(const std::string& what)
{
    std::fprintf(stderr, "fuzz_archive_install: %s\n", what.c_str());
    std::abort();
}

// Layout: root/keep/file must survive everything; the target's parent sits
// three levels down so that names climbing up a few levels land in root.
struct Sandbox {
    fs::path root, keep, keepFile, top, caseDir, target;

    Sandbox()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zt-fuzz-archive-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) FailCheck("cannot create the sandbox");
        root = pattern;
        keep = root / "keep";
        keepFile = keep / "file";
        top = root / "x";
        caseDir = top / "y" / "case";
        target = caseDir / "project";
        fs::create_directory(keep);
        std::ofstream(keepFile) << "keep";
    }
    ~Sandbox()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

Sandbox& SharedSandbox()
{
    static Sandbox box;
    return box;
}

std::vector<std::uint8_t> PackDescribedEntries(const std::uint8_t* data, std::size_t size)
{
    std::vector<zorvinka::fuzz::ZipItem> items;
    std::size_t at = 0;
    auto take = [&](std::size_t n) {
        n = std::min(n, size - at);
        const std::uint8_t* from = data + at;
        at += n;
        return std::vector<std::uint8_t>(from, from + n);
    };
    while (at + 2 <= size && items.size() < 64) {
        const std::uint8_t flags = data[at++];
        const auto name = take(data[at++]);
        const std::size_t dataLength = at < size ? data[at++] : 0;
        zorvinka::fuzz::ZipItem item;
        item.name.assign(name.begin(), name.end());
        item.data = take(dataLength);
        namespace zip = zorvinka::zip;
        static constexpr std::uint32_t kModes[] = {zip::kUnixRegular | 0644, zip::kUnixRegular | 0755,
                                                   zip::kUnixFolder | 0755, zip::kUnixLink | 0777};
        item.unixMode = kModes[flags & 3];
        item.deflate = flags & 0x04;
        item.utf8 = flags & 0x08;
        item.unixHost = !(flags & 0x10);
        item.badCrc = flags & 0x20;
        item.dataDescriptor = flags & 0x40;
        item.zip64 = flags & 0x80;
        items.push_back(std::move(item));
    }
    return zorvinka::fuzz::BuildZip(items);
}

enum class Before {
    Nothing,
    FolderWithLink,
    LinkToKeep
};

void Prepare(const Sandbox& box, Before before)
{
    std::error_code ignored;
    fs::remove_all(box.top, ignored);
    fs::create_directories(box.caseDir);
    if (before == Before::FolderWithLink) {
        fs::create_directory(box.target);
        std::ofstream(box.target / "old") << "old";
        fs::create_directory_symlink(box.keep, box.target / "link");
    } else if (before == Before::LinkToKeep) {
        fs::create_directory_symlink(box.keep, box.target);
    }
}

// Calls visit(path relative to the folder, lstat of it) for everything under
// the folder, without following links. Works through descriptors, so paths
// longer than the system's limit are walked too.
void Walk(int folder, const std::string& relative,
          const std::function<void(const std::string&, const struct stat&)>& visit)
{
    DIR* dir = ::fdopendir(::dup(folder));
    if (dir == nullptr) FailCheck("cannot read the folder " + relative);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) FailCheck("cannot stat " + name);
        const std::string path = relative.empty() ? name : relative + "/" + name;
        visit(path, info);
        if (S_ISDIR(info.st_mode)) {
            const int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) FailCheck("cannot open the folder " + path);
            Walk(child, path, visit);
            ::close(child);
        }
    }
    ::closedir(dir);
}

// Walks the whole sandbox: only the target may have gained anything.
void CheckSandbox(const Sandbox& box, Before before, const InstallResult& result)
{
    const std::string target = "x/y/case/project";
    std::set<std::string> allowed{"keep", "keep/file", "x", "x/y", "x/y/case"};
    if (!result.ok && before == Before::FolderWithLink) allowed.insert({target, target + "/old", target + "/link"});
    if (!result.ok && before == Before::LinkToKeep) allowed.insert(target);

    std::uint64_t files = 0, bytes = 0;
    bool keepFileSeen = false, targetIsFolder = false;
    const int root = ::open(box.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Walk(root, "", [&](const std::string& path, const struct stat& info) {
        keepFileSeen |= path == "keep/file" && S_ISREG(info.st_mode);
        if (allowed.contains(path)) return;
        const bool underTarget = result.ok && (path == target || path.starts_with(target + "/"));
        if (!underTarget) FailCheck("unexpected path after install: " + path + " (" + result.reason + ")");
        targetIsFolder |= path == target && S_ISDIR(info.st_mode);
        if (S_ISREG(info.st_mode)) {
            ++files;
            bytes += static_cast<std::uint64_t>(info.st_size);
        } else if (!S_ISDIR(info.st_mode)) {
            FailCheck("installed something that is neither file nor folder: " + path);
        }
    });
    ::close(root);
    if (!keepFileSeen) FailCheck("the file outside the target was removed");
    if (result.ok && !targetIsFolder) FailCheck("no target folder after success");
    if (result.ok && (files != result.files || bytes != result.bytes))
        FailCheck("installed " + std::to_string(files) + " files / " + std::to_string(bytes) + " bytes, reported " +
                  std::to_string(result.files) + " / " + std::to_string(result.bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Sandbox& box = SharedSandbox();
    std::vector<std::uint8_t> archive;
    if (size >= 2 && data[0] == 'P' && data[1] == 'K')
        archive.assign(data, data + size);
    else
        archive = PackDescribedEntries(data, size);

    // Small limits keep a deflate bomb from filling the disk; the checks are the same.
    const ArchiveInstaller installer(zorvinka::zip::ZipLimits{4096, 8u << 20});
    const auto before = static_cast<Before>(size % 3);
    Prepare(box, before);
    const InstallResult installed = installer.Install(archive, box.target);
    CheckSandbox(box, before, installed);

    const InstallResult verified = installer.Verify(archive);
    if (verified.ok != installed.ok)
        FailCheck("verify says " + std::string(verified.ok ? "ok" : verified.reason) + ", install says " +
                  (installed.ok ? "ok" : installed.reason));
    if (verified.ok && (verified.files != installed.files || verified.bytes != installed.bytes))
        FailCheck("verify and install count differently");
    return 0;
}
