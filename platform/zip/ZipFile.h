// The project-archive writer: packs a folder into one ZIP file of the profile
// the mobile application unpacks (see ZipRecords.h for the fields).
#pragma once

#include "zip/ArchiveOutput.h"
#include "zip/DirectoryWalk.h"
#include "common/FileSystemError.h"
#include "zip/ZipCompression.h"

#include <string>
#include <vector>

class TZipFile {
public:
    // In this order: deletes the old archive, lists the folder, creates the
    // archive, adds the files in list order, writes the central directory.
    // The last step also runs when adding a file fails, so the entries added
    // so far form a complete archive; the error (FileSystemError, naming the
    // file or folder and the reason) then passes on.
    static void ZipDirectoryContents(const std::string& ZipFileName, const std::string& Path,
                                     TZipCompression Compression = TZipCompression::zcDeflate,
                                     zorvinka::zip::ZipProgressCallback ZipProgress = nullptr);
    static void ZipDirectoryContents(const std::string& ZipFileName, const std::string& Path,
                                     TZipCompression Compression, zorvinka::zip::ZipProgressCallback ZipProgress,
                                     const zorvinka::zip::ZipOptions& Options);
};

namespace zorvinka::zip {

// Steps 4 and 5 on any output: adds `files` and finishes the archive, also when
// an entry fails. `output` is closed on return.
void PackEntries(const std::vector<ListedFile>& files, ArchiveOutput& output, TZipCompression compression,
                 const ZipProgressCallback& zipProgress, const ZipOptions& options);

}  // namespace zorvinka::zip
