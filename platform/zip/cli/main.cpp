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
    zorvinka::zip::ZipOptions options;
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "--threads") == 0) {
        if (i + 1 >= argc) return Usage();
        char* end = nullptr;
        const long n = std::strtol(argv[i + 1], &end, 10);
        if (*end != '\0' || n < 1 || n > 1024) return Usage();
        options.threads = static_cast<unsigned>(n);
        i += 2;
    }
    if (argc - i != 2) return Usage();
    try {
        TZipFile::ZipDirectoryContents(argv[i], argv[i + 1], TZipCompression::zcDeflate, nullptr, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zorvinka-zip: %s\n", e.what());
        return 1;
    }
    return 0;
}
