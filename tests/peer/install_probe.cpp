// Test driver for the archive installer: installs (or only verifies) one
// archive file and prints the outcome as one JSON object.
#include "ArchiveInstaller.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv)
{
    using zorvinka::peer::ArchiveInstaller;
    using zorvinka::peer::FreeSpace;
    using zorvinka::peer::InstallResult;
    std::vector<std::string> args(argv + 1, argv + argc);
    // --free BYTES --fs-size BYTES: these figures instead of the target's file system's.
    std::optional<FreeSpace> space;
    while (args.size() >= 2 && (args[0] == "--free" || args[0] == "--fs-size")) {
        if (!space) space.emplace();
        (args[0] == "--free" ? space->available : space->total) = std::stoull(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    const bool verify = args.size() == 2 && args[0] == "verify";
    const bool install = args.size() == 3 && args[0] == "install";
    if (!verify && !install) {
        std::fprintf(stderr,
                     "usage: install_probe [--free BYTES --fs-size BYTES] install ARCHIVE TARGET | "
                     "install_probe verify ARCHIVE\n");
        return 2;
    }
    const ArchiveInstaller installer =
        space ? ArchiveInstaller({}, [figures = *space](const std::filesystem::path&) { return figures; })
              : ArchiveInstaller();
    InstallResult result;
    if (verify) {
        std::ifstream in(args[1], std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        result = installer.Verify(bytes);
    } else {
        result = installer.InstallFile(args[1], args[2]);
    }
    std::printf("{\"ok\":%s,\"reason\":%s,\"files\":%llu,\"bytes\":%llu}\n", result.ok ? "true" : "false",
                Quote(result.reason).c_str(), static_cast<unsigned long long>(result.files),
                static_cast<unsigned long long>(result.bytes));
    return 0;
}
