// The five steps of packing and the ordered writing of compressed entries.
#include "zip/ZipFile.h"

#include "zip/ArchiveLocation.h"
#include "zip/ArchiveWriter.h"
#include "zip/OrderedPacker.h"
#include "common/Files.h"
#include "common/PathSyntax.h"

namespace zorvinka::zip {

namespace {

// Only for the figures: a file that cannot be looked at counts as empty here
// and fails, with its reason, when it is packed.
std::uint64_t TotalSize(const std::vector<ListedFile>& files)
{
    std::uint64_t total = 0;
    for (const ListedFile& file : files) {
        common::FileStatus st;
        if (common::StatAt(common::kCurrentFolder, file.fullPath, st, true) == 0 && st.kind == common::EntryKind::File)
            total += st.size;
    }
    return total;
}

}  // namespace

void PackEntries(const std::vector<ListedFile>& files, ArchiveOutput& output, TZipCompression compression,
                 const ZipProgressCallback& zipProgress, const ZipOptions& options)
{
    ArchiveWriter writer(output);
    try {
        ZipPackFigures totals;
        if (options.packProgress) {
            totals.filesTotal = files.size();
            totals.bytesTotal = TotalSize(files);
            options.packProgress(totals);
        }
        OrderedPacker(files, compression, zipProgress, writer, options.packProgress, totals).Run(options.threads);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        try {
            writer.Finish();
        } catch (...) {
            // The entry's own failure is the one to report.
        }
        std::rethrow_exception(failure);
    }
    writer.Finish();
}

}  // namespace zorvinka::zip

void TZipFile::ZipDirectoryContents(const std::string& ZipFileName, const std::string& Path,
                                    TZipCompression Compression, zorvinka::zip::ZipProgressCallback ZipProgress)
{
    ZipDirectoryContents(ZipFileName, Path, Compression, std::move(ZipProgress), zorvinka::zip::ZipOptions{});
}

void TZipFile::ZipDirectoryContents(const std::string& ZipFileName, const std::string& Path,
                                    TZipCompression Compression, zorvinka::zip::ZipProgressCallback ZipProgress,
                                    const zorvinka::zip::ZipOptions& Options)
{
    using namespace zorvinka::zip;
    // The messages name the archive as the system spells it.
    const std::string Archive = zorvinka::common::NativeSpelling(ZipFileName);
    ArchiveLocation Location(Archive);
    Location.DeleteOld();
    const std::vector<ListedFile> Files = ListFilesRecursively(Path);
    ArchiveFileOutput Output(Location.CreateNew(), Archive);
    PackEntries(Files, Output, Compression, ZipProgress, Options);
}
