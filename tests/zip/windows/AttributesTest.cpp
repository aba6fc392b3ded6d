// The archive on Windows carries the attribute bits Windows keeps for each
// file, whatever its name; Linux derives them from the name and the mode
// (DosAttributes in ZipRecordsTest.cpp).
#include "common/ScopeExit.h"
#include "zip/ZipCatalog.h"
#include "zip/ZipFile.h"
#include "zip/ZipFormat.h"
#include "TempFolder.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <map>
#include <vector>

namespace fs = std::filesystem;
using namespace zorvinka::zip;
using namespace zorvinka::ziptest;

namespace {

std::map<std::string, std::uint32_t> ArchivedAttributes(const fs::path& archive)
{
    std::ifstream in(archive, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    std::map<std::string, std::uint32_t> attributes;
    const ZipCatalog catalog(bytes);
    for (const ZipEntry& entry : catalog.Entries()) attributes[entry.name] = entry.externalAttributes;
    return attributes;
}

TEST_F(TempFolderTest, EntriesCarryTheFilesOwnAttributeBits)
{
    const fs::path project = dir_ / "projekt";
    fs::create_directories(project / "data");
    const std::map<std::string, DWORD> set = {
        {"systemovy.dat", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
        {"jen-ke-cteni.txt", FILE_ATTRIBUTE_READONLY},
        {"bezny.txt", 0},
        {"data/skryty.xml", FILE_ATTRIBUTE_HIDDEN},
    };
    // Read-only and system files go again with the folder, also after a failure.
    const zorvinka::common::ScopeExit normalise([&project, &set] {
        for (const auto& entry : set)
            ::SetFileAttributesW((project / fs::path(entry.first).make_preferred()).wstring().c_str(),
                                 FILE_ATTRIBUTE_NORMAL);
    });
    std::map<std::string, std::uint32_t> expected;
    for (const auto& [name, bits] : set) {
        const fs::path file = project / fs::path(name).make_preferred();
        std::ofstream(file) << name;
        if (bits != 0) {
            ASSERT_TRUE(::SetFileAttributesW(file.wstring().c_str(), bits | FILE_ATTRIBUTE_ARCHIVE));
        }
        const DWORD kept = ::GetFileAttributesW(file.wstring().c_str());
        ASSERT_NE(kept, INVALID_FILE_ATTRIBUTES);
        if ((kept & bits) != bits) GTEST_SKIP() << "the file system here keeps no attribute bits for " << name;
        expected[name] = kept & kDosAttributeBits & ~kDosFolder;
    }
    const fs::path archive = dir_ / "a.zip";
    TZipFile::ZipDirectoryContents(archive.string(), project.string());

    const std::map<std::string, std::uint32_t> archived = ArchivedAttributes(archive);
    EXPECT_EQ(archived, expected);
    EXPECT_EQ(archived.at("systemovy.dat") & (kDosHidden | kDosSystem), kDosHidden | kDosSystem)
        << "hidden and system without a leading dot";
    EXPECT_EQ(archived.at("jen-ke-cteni.txt") & kDosReadOnly, kDosReadOnly);
    EXPECT_EQ(archived.at("bezny.txt") & (kDosHidden | kDosSystem | kDosReadOnly), 0u);
    for (const auto& [name, bits] : archived) EXPECT_EQ(bits & ~kDosAttributeBits, 0u) << name;
}

}  // namespace
