// Test driver for the archive installer: installs (or only verifies) one
// archive file and prints the outcome as one JSON object.
#include "ArchiveInstaller.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string quote(const std::string& s)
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

} // namespace

int main(int argc, char** argv)
{
    using zorvinka::peer::ArchiveInstaller;
    using zorvinka::peer::InstallResult;
    const bool verify = argc == 3 && std::strcmp(argv[1], "verify") == 0;
    const bool install = argc == 4 && std::strcmp(argv[1], "install") == 0;
    if (!verify && !install) {
        std::fprintf(stderr, "usage: install_probe install ARCHIVE TARGET | install_probe verify ARCHIVE\n");
        return 2;
    }
    const ArchiveInstaller installer;
    InstallResult result;
    if (verify) {
        std::ifstream in(argv[2], std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        result = installer.verify(bytes);
    } else {
        result = installer.installFile(argv[2], argv[3]);
    }
    std::printf("{\"ok\":%s,\"reason\":%s,\"files\":%llu,\"bytes\":%llu}\n", result.ok ? "true" : "false",
                quote(result.reason).c_str(), static_cast<unsigned long long>(result.files),
                static_cast<unsigned long long>(result.bytes));
    return 0;
}
