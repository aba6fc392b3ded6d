// Where the partner's stream resources are stored, and the storing itself.
// Paths here are UTF-8, in the system's own spelling.
#pragma once

#include <string>

class TStream;

namespace zorvinka::app {

// The user's Downloads folder as Qt reports it, or "" when there is none.
// Without a Downloads folder of its own Qt reports the home folder; that
// counts as none, so a partner can never replace the shell's start-up files.
std::string DefaultReceivedFilesFolder();

// Writes `content` (null: no bytes) from its first byte into `name` in `folder`,
// replacing a regular file of that name only once the new one is complete and
// flushed; anything else under the name (a symbolic link, a FIFO, a folder) is
// refused and kept. Raises FileSystemError naming the file, after one
// diagnostic line; then nothing of the new file is left and an earlier file of
// that name is as it was.
void StoreReceivedFile(const std::string& folder, const std::string& name, TStream* content);

}  // namespace zorvinka::app
