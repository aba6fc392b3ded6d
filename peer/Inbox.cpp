// Received resources: events, storing and installing.
#include "Inbox.h"

#include "JsonLine.h"
#include "TRemoteResource.h"
#include "ZorvinkaConventions.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zorvinka::peer {

namespace fs = std::filesystem;

std::string sha256Hex(std::span<const std::uint8_t> bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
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

std::optional<fs::path> Inbox::store(const std::string& name, std::span<const std::uint8_t> content)
{
    // The name has no separator (the storing rule), so it cannot leave the
    // inbox; O_NOFOLLOW keeps a planted link from redirecting the write.
    const fs::path path = folder_ / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "zorvinka-peer: cannot store %s: %s\n", path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    bool ok = true;
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    const int writeError = errno;
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        std::fprintf(stderr, "zorvinka-peer: cannot write %s: %s\n", path.c_str(), std::strerror(writeError));
        return std::nullopt;
    }
    return path;
}

void Inbox::receiveStream(const std::string& hint, std::span<const std::uint8_t> content)
{
    const std::optional<std::string> name = ReceivedFileName(hint);
    std::optional<fs::path> stored;
    if (name)
        stored = store(*name, content);
    JsonLine("resource")
        .add("kind", "stream")
        .add("hint", hint)
        .add("size", static_cast<std::uint64_t>(content.size()))
        .add("sha256", sha256Hex(content))
        .add("path", stored ? std::optional<std::string>(stored->string()) : std::nullopt)
        .emit();

    if (!stored || !ZipCatalog::looksLikeZip(content))
        return;
    const fs::path target = folder_ / (*name + ".unpacked");
    const InstallResult result = installer_.install(content, target);
    if (result.ok)
        JsonLine("installed").add("path", target.string()).emit();
    else
        JsonLine("install_failed").add("path", target.string()).add("reason", result.reason).emit();
}

void Inbox::receive(const TRemoteResource& resource)
{
    const std::string& hint = resource.Hint();
    const TResourceValue& value = resource.Value();
    if (resource.ResType() == TRemoteResourceType::Stream) {
        TStream* stream = value.AsStream();
        if (auto* memory = dynamic_cast<TMemoryStream*>(stream)) {
            receiveStream(hint, memory->Bytes());
        } else {
            // Any other stream is read out whole, from its first byte.
            std::vector<std::uint8_t> bytes;
            try {
                if (stream) {
                    bytes.resize(static_cast<std::size_t>(stream->Size()));
                    stream->SetPosition(0);
                    stream->ReadBuffer(bytes.data(), bytes.size());
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "zorvinka-peer: cannot read stream '%s': %s\n", hint.c_str(), e.what());
                return;
            }
            receiveStream(hint, bytes);
        }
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
