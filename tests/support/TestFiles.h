// What file tests need from the system and which differs between Linux and
// Windows (posix/ and windows/TestFiles.cpp): scratch folders, the temporary
// folder's variable, the umask and file modes, links, FIFOs, a file size
// limit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace zorvinka::testfiles {

// Whether the tests run on Windows, for the cases that cannot apply there.
bool OnWindows();

// UTF-8 names and paths as the program keeps them.
std::string Utf8(const std::filesystem::path& path);
std::filesystem::path PathOf(const std::string& utf8);

// A new empty folder in the system's temporary folder, named stem-<random>.
std::filesystem::path MakeScratchFolder(const std::string& stem);

// Points the system's temporary folder at folder (TMPDIR; Windows: TMP and
// TEMP); an empty path takes the setting away.
void SetTemporaryFolder(const std::filesystem::path& folder);

// Sets the file mode mask and returns the one before; Windows has none: 0.
unsigned SetUmask(unsigned mask);

// A link at link to the folder target: a symbolic link, on Windows a
// junction. False with the reason when the system cannot make one.
bool MakeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target, std::string& why);

// A symbolic link at link to the file target. False with the reason when
// the system cannot make one (Windows without the privilege or developer
// mode; wine 8).
bool MakeFileLink(const std::filesystem::path& link, const std::filesystem::path& target, std::string& why);

// A FIFO at path. False with the reason where folders hold none (Windows,
// whose named pipes live in a namespace of their own).
bool MakeFifo(const std::filesystem::path& path, std::string& why);

// The file's permission bits (07777); none where the system has no such
// modes (Windows).
std::optional<unsigned> FileMode(const std::filesystem::path& path);

// Whether the system marks the file hidden (Windows' attribute); on Linux
// only the name hides a file, so false.
bool HiddenBySystem(const std::filesystem::path& path);

// While it lives, writes past bytes fail with EFBIG (RLIMIT_FSIZE, SIGXFSZ
// ignored). Applied() is false where the system has no such limit (Windows).
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::size_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Applied() const { return applied_; }

private:
    bool applied_ = false;
    unsigned long long old_[2] = {0, 0};
    void (*oldSignal_)(int) = nullptr;
};

}  // namespace zorvinka::testfiles
