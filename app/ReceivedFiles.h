// Where the partner's stream resources are stored, and the storing itself.
// Paths here are file-system bytes.
#pragma once

#include <string>

class TStream;

// The user's Downloads folder as Qt reports it, or "" when there is none.
// Without a Downloads folder of its own Qt reports the home folder; that
// counts as none, so a partner can never replace the shell's start-up files.
std::string DefaultReceivedFilesFolder();

// Writes Content (null: no bytes) from its first byte into Name in Folder,
// replacing a file of that name. A symbolic link there is not followed and
// anything but a regular file is refused. Raises FileSystemError naming the
// file; a file already created keeps what was written and is closed.
void StoreReceivedFile(const std::string &Folder, const std::string &Name, TStream *Content);
