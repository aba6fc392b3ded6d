// Received resources: events, storing and installing. A stream goes through
// in pieces (hashed and written as it is read), so a stream of any size
// needs about one piece of memory here.
#include "Inbox.h"

#include "JsonLine.h"
#include "Stream.h"
#include "TRemoteResource.h"
#include "ZorvinkaConventions.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace zorvinka::peer {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPieceSize = 1 << 20;

class Sha256 {
public:
    Sha256() { crypto_hash_sha256_init(&state_); }
    void update(std::span<const std::uint8_t> bytes) { crypto_hash_sha256_update(&state_, bytes.data(), bytes.size()); }
    std::string hex()
    {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&state_, digest);
        char text[2 * crypto_hash_sha256_BYTES + 1];
        sodium_bin2hex(text, sizeof text, digest, sizeof digest);
        return text;
    }

private:
    crypto_hash_sha256_state state_;
};

// The stored copy of a stream while it arrives. A copy that cannot be
// written whole is removed rather than left truncated under the stream's name.
class StoredCopy {
public:
    explicit StoredCopy(fs::path path) : path_(std::move(path))
    {
        // The name has no separator (the storing rule), so it cannot leave the
        // inbox; O_NOFOLLOW keeps a planted link from redirecting the write.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0)
            std::fprintf(stderr, "zorvinka-peer: cannot store %s: %s\n", path_.c_str(), std::strerror(errno));
    }
    ~StoredCopy() { discard(); }
    StoredCopy(const StoredCopy&) = delete;
    StoredCopy& operator=(const StoredCopy&) = delete;

    void append(std::span<const std::uint8_t> piece)
    {
        while (fd_ >= 0 && !piece.empty()) {
            const ssize_t n = ::write(fd_, piece.data(), piece.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fail(n < 0 ? errno : ENOSPC);
                return;
            }
            piece = piece.subspan(static_cast<std::size_t>(n));
        }
    }

    std::optional<fs::path> finish()
    {
        if (fd_ < 0)
            return std::nullopt;
        if (::close(std::exchange(fd_, -1)) != 0) {
            const int error = errno;
            ::unlink(path_.c_str());
            report(error);
            return std::nullopt;
        }
        return path_;
    }

private:
    void report(int error) const
    {
        std::fprintf(stderr, "zorvinka-peer: cannot write %s: %s\n", path_.c_str(), std::strerror(error));
    }
    void fail(int error)
    {
        report(error);
        discard();
    }
    void discard()
    {
        if (fd_ < 0)
            return;
        ::close(std::exchange(fd_, -1));
        ::unlink(path_.c_str());
    }

    fs::path path_;
    int fd_ = -1;
};

} // namespace

std::string sha256Hex(std::span<const std::uint8_t> bytes)
{
    Sha256 hash;
    hash.update(bytes);
    return hash.hex();
}

fs::path Inbox::makeTemporary()
{
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error)
        base = "/tmp";
    std::string pattern = (base / "zorvinka-inbox-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary inbox: " + std::string(std::strerror(errno)));
    return pattern;
}

void Inbox::receivePieces(const std::string& hint, const PieceSource& next)
{
    const std::optional<std::string> name = ReceivedFileName(hint);
    std::optional<StoredCopy> copy;
    if (name)
        copy.emplace(folder_ / *name);
    Sha256 hash;
    std::uint64_t size = 0;
    std::array<std::uint8_t, 4> head{};
    std::size_t headSize = 0;
    for (std::span<const std::uint8_t> piece = next(); !piece.empty(); piece = next()) {
        hash.update(piece);
        if (copy)
            copy->append(piece);
        const std::size_t take = std::min(head.size() - headSize, piece.size());
        std::copy_n(piece.begin(), take, head.begin() + static_cast<std::ptrdiff_t>(headSize));
        headSize += take;
        size += piece.size();
    }
    const std::optional<fs::path> stored = copy ? copy->finish() : std::nullopt;
    JsonLine("resource")
        .add("kind", "stream")
        .add("hint", hint)
        .add("size", size)
        .add("sha256", hash.hex())
        .add("path", stored ? std::optional<std::string>(stored->string()) : std::nullopt)
        .emit();

    if (!stored || !ZipCatalog::looksLikeZip({head.data(), headSize}))
        return;
    // From the stored file, which the installer maps instead of reading.
    const fs::path target = folder_ / (*name + ".unpacked");
    const InstallResult result = installer_.installFile(*stored, target);
    if (result.ok)
        JsonLine("installed").add("path", target.string()).emit();
    else
        JsonLine("install_failed").add("path", target.string()).add("reason", result.reason).emit();
}

void Inbox::receiveStream(const std::string& hint, std::span<const std::uint8_t> content)
{
    receivePieces(hint, [&content] { return std::exchange(content, {}); });
}

void Inbox::receiveStream(const std::string& hint, TStream& content)
{
    try {
        content.SetPosition(0);
        std::vector<std::uint8_t> buffer(kPieceSize);
        receivePieces(hint, [&] {
            return std::span<const std::uint8_t>(buffer.data(), content.Read(buffer.data(), buffer.size()));
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zorvinka-peer: cannot read stream '%s': %s\n", hint.c_str(), e.what());
    }
}

void Inbox::receive(const TRemoteResource& resource)
{
    const std::string& hint = resource.Hint();
    const TResourceValue& value = resource.Value();
    if (resource.ResType() == TRemoteResourceType::Stream) {
        TStream* stream = value.AsStream();
        if (auto* memory = dynamic_cast<TMemoryStream*>(stream))
            receiveStream(hint, memory->Bytes()); // in place, no copy
        else if (stream)
            receiveStream(hint, *stream);
        else
            receiveStream(hint, std::span<const std::uint8_t>());
        return;
    }

    JsonLine line("resource");
    line.add("kind", "text").add("hint", hint);
    switch (value.DataType()) {
    case TResourceDataType::Integer:
        line.add("value", value.AsInteger());
        break;
    case TResourceDataType::Boolean:
        line.add("value", value.AsBoolean());
        break;
    default:
        line.add("text", value.AsString());
        break;
    }
    line.emit();
}

} // namespace zorvinka::peer
