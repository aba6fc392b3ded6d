#include "support/TestFiles.h"

#include <random>
#include <stdexcept>

namespace zorvinka::testfiles {

std::string Utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::filesystem::path PathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::filesystem::path MakeScratchFolder(const std::string& stem)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(random() % 1000000000u));
        if (std::filesystem::create_directory(folder)) return folder;
    }
    throw std::runtime_error("no scratch folder could be made for " + stem);
}

}  // namespace zorvinka::testfiles
