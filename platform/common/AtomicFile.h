// A file that appears under its name only when it is complete. The bytes go
// to an unnamed file in the target folder (O_TMPFILE; a hidden ".<name>.<random>"
// where that is unsupported, always on Windows), which is flushed and then
// renamed over the name. Until then an earlier file of that name stays as it was, and a
// failure or a kill leaves nothing of the new one under the name.
#pragma once

#include "common/FileSystemError.h"
#include "common/OwnedFd.h"

#include <cstddef>
#include <string>

namespace zorvinka::common {

// what(): "<Action> "<path>": <reason>", naming the file and the reason;
// Kind() tells which kind of reason.
class AtomicFileError : public FileSystemError {
public:
    using FileSystemError::FileSystemError;
};

class AtomicFileWriter {
public:
    // Starts a file `name` (one path component) in `folder`. Refuses a name
    // the system cannot give a file (common::IsUsableFileName), and one
    // taken by anything but a regular file (a symbolic link or other reparse
    // point, a FIFO, a folder): that is never replaced. The new file gets `mode` less
    // the umask, as open(2) would give it. unnamed = false skips O_TMPFILE
    // (for tests of the named fallback).
    AtomicFileWriter(const std::string& folder, const std::string& name, unsigned mode = 0666, bool unnamed = true);
    ~AtomicFileWriter();  // discards what was not committed
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Throws AtomicFileError; the writer is then discarded.
    void Write(const void* data, std::size_t size);

    // Flushes the file to the disk and puts it under its name, replacing a
    // regular file there. Throws AtomicFileError; the writer is then discarded.
    void Commit();

    // Removes what was written; the name keeps its earlier file. Idempotent.
    void Discard() noexcept;

    // folder + "/" + name (on Windows "\\"), for messages.
    const std::string& Path() const { return path_; }

private:
    [[noreturn]] void Fail(const std::string& action, int error);
    void RefuseIfNotRegular(const std::string& action);
    bool OpenUnnamed(unsigned mode);
    void OpenNamed(unsigned mode);
    bool LinkHidden();

    std::string path_;
    std::string name_;
    std::string hiddenName_;  // set while a hidden named file exists
    OwnedFd folderFd_;
    OwnedFd fd_;
    bool unnamed_ = false;  // O_TMPFILE, linked only at commit
};

}  // namespace zorvinka::common
