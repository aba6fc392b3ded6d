// The five steps of packing and the ordered writing of compressed entries.
#include "ZipFile.h"

#include "ArchiveLocation.h"
#include "ArchiveWriter.h"
#include "OrderedPacker.h"

void PackEntries(const std::vector<ListedFile>& Files, ArchiveOutput& Output, TZipCompression Compression,
                 const ZipProgressCallback& ZipProgress, const ZipOptions& Options)
{
    ArchiveWriter Writer(Output);
    try {
        OrderedPacker(Files, Compression, ZipProgress, Writer).Run(Options.Threads);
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

void TZipFile::ZipDirectoryContents(const std::string& ZipFileName, const std::string& Path,
                                    TZipCompression Compression, ZipProgressCallback ZipProgress)
{
    ZipDirectoryContents(ZipFileName, Path, Compression, std::move(ZipProgress), ZipOptions {});
}

void TZipFile::ZipDirectoryContents(const std::string& ZipFileName, const std::string& Path,
                                    TZipCompression Compression, ZipProgressCallback ZipProgress,
                                    const ZipOptions& Options)
{
    ArchiveLocation Location(ZipFileName);
    Location.DeleteOld();
    const std::vector<ListedFile> Files = ListFilesRecursively(Path);
    ArchiveFileOutput Output(Location.CreateNew(), ZipFileName);
    PackEntries(Files, Output, Compression, ZipProgress, Options);
}
