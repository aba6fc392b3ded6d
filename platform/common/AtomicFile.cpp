#include "common/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <utility>

#include "common/Files.h"
#include "common/PathSyntax.h"

namespace zorvinka::common {
namespace {

constexpr std::size_t kNameMax = 255;
constexpr int kNameAttempts = 100;

std::string Reason(int error) { return ErrorText(error); }

// As the system spells paths: messages name the file so.
std::string ShownPath(const std::string& folder, const std::string& name)
{
    const std::string shown = NativeSpelling(folder);
    if (!shown.empty() && IsSeparator(shown.back())) return shown + name;
    return shown + kNativeSeparator + name;
}

// ".<name>.<8 hex digits>", the name shortened at a character boundary so
// that the whole fits one path component.
std::string HiddenName(const std::string& name)
{
    // The dots and digits take 10 bytes, so a 300-byte name keeps 245. If a two-byte character
    // sits at bytes 244 and 245, the loop steps back to 244 and drops it whole.
    std::size_t keep = std::min(name.size(), kNameMax - 10);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80) --keep;
    std::random_device random;
    char suffix[10];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
    return "." + name.substr(0, keep) + suffix;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(const std::string& folder, const std::string& name, unsigned mode, bool unnamed)
    : path_(ShownPath(folder, name)), name_(name)
{
    if (!IsUsableFileName(name))
        throw AtomicFileError("Cannot create \"" + path_ + "\": not a valid file name", FileErrorKind::InvalidName);
    // The folder is the user's choice, so a link to it is followed; nothing
    // below it is.
    folderFd_ = OwnedFd(OpenAt(kCurrentFolder, folder, kOpenRead | kOpenFolder));
    if (!folderFd_.Valid()) Fail("Cannot create", errno);
    RefuseIfNotRegular("Cannot create");
    if (!(unnamed && OpenUnnamed(mode))) OpenNamed(mode);
}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

bool AtomicFileWriter::OpenUnnamed(unsigned mode)
{
    // Unsupported here (no O_TMPFILE, no /proc, Windows): the named way then
    // reports any real error.
    fd_ = OwnedFd(CreateLinkableUnnamedAt(folderFd_.Get(), mode));
    if (!fd_.Valid()) return false;
    unnamed_ = true;
    return true;
}

void AtomicFileWriter::OpenNamed(unsigned mode)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string hidden = HiddenName(name_);
        fd_ = OwnedFd(OpenAt(folderFd_.Get(), hidden,
                             kOpenWrite | kOpenCreate | kOpenExclusive | kOpenNoFollow | kOpenHidden, mode));
        if (fd_.Valid()) {
            hiddenName_ = std::move(hidden);
            return;
        }
        if (errno != EEXIST) Fail("Cannot create", errno);
    }
    Fail("Cannot create", EEXIST);
}

bool AtomicFileWriter::LinkHidden()
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string hidden = HiddenName(name_);
        if (LinkUnnamedAt(fd_.Get(), folderFd_.Get(), hidden) == 0) {
            hiddenName_ = std::move(hidden);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

void AtomicFileWriter::Write(const void* data, std::size_t size)
{
    if (!fd_.Valid()) throw AtomicFileError("Cannot write \"" + path_ + "\": already given up");
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const long long done = WriteFd(fd_.Get(), bytes, size);
        if (done <= 0) Fail("Cannot write", done < 0 ? errno : ENOSPC);
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
}

void AtomicFileWriter::Commit()
{
    if (!fd_.Valid()) throw AtomicFileError("Cannot write \"" + path_ + "\": already given up");
    // Flushed before it gets the name, so the name never points at bytes a
    // crash could still lose.
    if (!unnamed_ && UnhideFd(fd_.Get()) != 0) Fail("Cannot write", errno);
    if (FlushFd(fd_.Get()) != 0) Fail("Cannot write", errno);
    if (unnamed_ && !LinkHidden()) Fail("Cannot write", errno);
    if (CloseFd(fd_.Release()) != 0) Fail("Cannot write", errno);
    RefuseIfNotRegular("Cannot replace");
    if (RenameAt(folderFd_.Get(), hiddenName_, name_) != 0) Fail("Cannot replace", errno);
    hiddenName_.clear();
    // The new entry in the folder; the file's own bytes are already on the disk.
    FlushFd(folderFd_.Get());
    folderFd_.Reset();
}

void AtomicFileWriter::Discard() noexcept
{
    fd_.Reset();
    if (!hiddenName_.empty() && folderFd_.Valid()) RemoveFileAt(folderFd_.Get(), hiddenName_);
    hiddenName_.clear();
    folderFd_.Reset();
}

void AtomicFileWriter::Fail(const std::string& action, int error)
{
    Discard();
    throw AtomicFileError(action + " \"" + path_ + "\": " + Reason(error), KindOfErrno(error));
}

void AtomicFileWriter::RefuseIfNotRegular(const std::string& action)
{
    FileStatus info;
    if (StatAt(folderFd_.Get(), name_, info, false) == 0) {
        if (info.kind != EntryKind::File) {
            Discard();
            throw AtomicFileError(action + " \"" + path_ + "\": not a regular file", FileErrorKind::NameTaken);
        }
    } else if (errno != ENOENT) {
        Fail(action, errno);
    }
}

}  // namespace zorvinka::common
