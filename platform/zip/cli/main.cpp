// zorvinka-zip: packs a folder exactly as the upload does, for benchmarks and
// checks of the archive format.
#include "zip/ZipFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: zorvinka-zip [--threads N] ARCHIVE FOLDER\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    zorvinka::zip::ZipOptions Options;
    int I = 1;
    if (I < argc && std::strcmp(argv[I], "--threads") == 0) {
        if (I + 1 >= argc) return Usage();
        char* End = nullptr;
        const long N = std::strtol(argv[I + 1], &End, 10);
        if (*End != '\0' || N < 1 || N > 1024) return Usage();
        Options.Threads = static_cast<unsigned>(N);
        I += 2;
    }
    if (argc - I != 2) return Usage();
    try {
        TZipFile::ZipDirectoryContents(argv[I], argv[I + 1], TZipCompression::zcDeflate, nullptr, Options);
    } catch (const std::exception& E) {
        std::fprintf(stderr, "zorvinka-zip: %s\n", E.what());
        return 1;
    }
    return 0;
}
