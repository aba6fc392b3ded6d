// What the installer needs from the system beyond the files seam, on Linux
// and on Windows (posix/ and windows/DiskAccess.cpp): the free space of a
// file system and a read-only view of a whole archive file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvinka::peer {

// The bytes free to this user and the whole size of the file system that
// holds folder (UTF-8); -1 with errno when it cannot tell.
int FreeSpaceOf(const std::string& folder, std::uint64_t& available, std::uint64_t& total);

// The first size bytes of the open file fd, mapped read-only while this
// lives; !Valid() with errno when it cannot be mapped.
class MappedFile {
public:
    MappedFile(int fd, std::size_t size);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool Valid() const { return data_ != nullptr; }
    const std::uint8_t* Data() const { return data_; }
    std::size_t Size() const { return size_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace zorvinka::peer
