// Step 2 of packing: the list of files under the project folder, depth-first
// in the order the file system lists each folder (never sorted here; NTFS,
// and wine, list a folder sorted by name, so the order differs from Linux's).
//
// Hidden files are included. A symbolic link to a folder is not walked (it
// could loop or lead out of the project); on Windows neither is any other
// reparse point that is a folder, a junction included. A symbolic link to a file is listed
// like the file it points to, under the link's name, and packs that file's
// content. Dangling links, FIFOs, sockets and devices are left out: they have
// no content to pack, and opening a FIFO would block.
#pragma once

#include <string>
#include <vector>

namespace zorvinka::zip {

struct ListedFile {
    std::string fullPath;   // as shown in messages, in the system's own spelling
    std::string entryName;  // relative, "/"-separated, raw bytes of the names
    // Where the file's own name starts in fullPath; 0 when not split. Lets
    // the packer open files relative to their folder.
    std::size_t nameOffset = 0;
};

// Raises FileSystemError naming the folder when `path` (or a subfolder) cannot
// be read.
std::vector<ListedFile> ListFilesRecursively(const std::string& path);

}  // namespace zorvinka::zip
