// The five steps of packing and the ordered writing of compressed entries.
#include "zip/ZipFile.h"

#include "zip/ArchiveLocation.h"
#include "zip/ArchiveWriter.h"
#include "zip/OrderedPacker.h"

#include <sys/stat.h>

namespace zorvinka::zip {

namespace {

// Only for the figures: a file that cannot be looked at counts as empty here
// and fails, with its reason, when it is packed.
std::uint64_t TotalSize(const std::vector<ListedFile>& Files)
{
    std::uint64_t Total = 0;
    for (const ListedFile& File : Files) {
        struct stat St {};
        if (::stat(File.FullPath.c_str(), &St) == 0 && S_ISREG(St.st_mode))
            Total += static_cast<std::uint64_t>(St.st_size);
    }
    return Total;
}

}  // namespace

void PackEntries(const std::vector<ListedFile>& Files, ArchiveOutput& Output, TZipCompression Compression,
                 const ZipProgressCallback& ZipProgress, const ZipOptions& Options)
{
    ArchiveWriter Writer(Output);
    try {
        ZipPackFigures Totals;
        if (Options.PackProgress) {
            Totals.FilesTotal = Files.size();
            Totals.BytesTotal = TotalSize(Files);
            Options.PackProgress(Totals);
        }
        OrderedPacker(Files, Compression, ZipProgress, Writer, Options.PackProgress, Totals).Run(Options.Threads);
    } catch (...) {
        const std::exception_ptr Failure = std::current_exception();
        try {
            Writer.Finish();
        } catch (...) {
            // The entry's own failure is the one to report.
        }
        std::rethrow_exception(Failure);
    }
    Writer.Finish();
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
    ArchiveLocation Location(ZipFileName);
    Location.DeleteOld();
    const std::vector<ListedFile> Files = ListFilesRecursively(Path);
    ArchiveFileOutput Output(Location.CreateNew(), ZipFileName);
    PackEntries(Files, Output, Compression, ZipProgress, Options);
}
