// zorvinka-zip: packs a folder exactly as the upload does, for benchmarks and
// checks of the archive format.
#include "cli/Console.h"
#include "common/ProgramArguments.h"
#include "zip/ZipFile.h"

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

int Usage()
{
    zorvinka::zip::PrintErrorLine("usage: zorvinka-zip [--threads N] ARCHIVE FOLDER");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args = zorvinka::common::ProgramArguments(argc, argv);
    zorvinka::zip::ZipOptions options;
    std::size_t i = 0;
    // Recognised only as the first argument; further on it counts as an ordinary name.
    if (i < args.size() && args[i] == "--threads") {
        if (i + 1 >= args.size()) return Usage();
        char* end = nullptr;
        const long n = std::strtol(args[i + 1].c_str(), &end, 10);
        // strtol stops at the first character it cannot use, so "8x" fails the end test; an empty
        // string gives 0 and an overflow LONG_MAX or LONG_MIN, which the range refuses.
        if (*end != '\0' || n < 1 || n > 1024) return Usage();
        options.threads = static_cast<unsigned>(n);
        i += 2;
    }
    // i is 2 after the option, else 0, so exactly ARCHIVE and FOLDER must be left.
    if (args.size() - i != 2) return Usage();
    try {
        TZipFile::ZipDirectoryContents(args[i], args[i + 1], TZipCompression::zcDeflate, nullptr, options);
    } catch (const std::exception& e) {
        zorvinka::zip::PrintErrorLine(std::string("zorvinka-zip: ") + e.what());
        return 1;
    }
    return 0;
}
