// Received resources: events, storing and installing. A stream goes through
// in pieces (hashed and written as it is read), so a stream of any size
// needs about one piece of memory here.
#include "Inbox.h"

#include "PathText.h"

#include "common/AtomicFile.h"
#include "common/ControlCharacters.h"
#include "common/Files.h"
#include "JsonLine.h"
#include "tether/Stream.h"
#include "tether/TRemoteResource.h"
#include "ZorvinkaConventions.h"

#include <sodium.h>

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
    void Update(std::span<const std::uint8_t> bytes) { crypto_hash_sha256_update(&state_, bytes.data(), bytes.size()); }
    std::string Hex()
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

// One line on stderr, whatever control characters a name brought along.
void Diagnose(const std::string& message)
{
    std::fprintf(stderr, "zorvinka-peer: %s\n", common::ReplaceControlCharacters(message).c_str());
}

// The stored copy of a stream while it arrives. It takes the stream's name
// only once complete and flushed: a copy that cannot be written whole, or a
// peer killed meanwhile, leaves nothing under the name, and an earlier file of
// that name stays until the new one replaces it.
class StoredCopy {
public:
    StoredCopy(const fs::path& folder, const std::string& name)
    {
        // The name has no separator (the storing rule), so it cannot leave the
        // inbox; a link or other non-file under it is refused, not followed.
        try {
            file_.emplace(Utf8(folder), name, 0644);
        } catch (const common::AtomicFileError& e) {
            Report(e);
        }
    }

    void Append(std::span<const std::uint8_t> piece)
    {
        if (!file_) return;
        try {
            file_->Write(piece.data(), piece.size());
        } catch (const common::AtomicFileError& e) {
            Report(e);
        }
    }

    std::optional<fs::path> Finish()
    {
        if (!file_) return std::nullopt;
        try {
            file_->Commit();
            return PathFromUtf8(file_->Path());
        } catch (const common::AtomicFileError& e) {
            Report(e);
            return std::nullopt;
        }
    }

private:
    void Report(const common::AtomicFileError& e)
    {
        Diagnose(std::string("cannot store a stream: ") + e.what());
        file_.reset();
    }

    std::optional<common::AtomicFileWriter> file_;
};

}  // namespace

std::string Sha256Hex(std::span<const std::uint8_t> bytes)
{
    Sha256 hash;
    hash.Update(bytes);
    return hash.Hex();
}

fs::path Inbox::MakeTemporary()
{
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) base = "/tmp";
    // As mkdtemp names and makes it: six random letters or digits, mode 0700.
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "zorvinka-inbox-";
        for (int i = 0; i < 6; ++i) name += kDigits[randombytes_uniform(sizeof kDigits - 1)];
        const std::u8string folder = (base / name).u8string();
        if (common::MakeFolderAt(common::kCurrentFolder, std::string(folder.begin(), folder.end()), 0700) == 0)
            return base / name;
        if (errno != EEXIST) break;
    }
    throw std::runtime_error("cannot create a temporary inbox: " + common::ErrorText(errno));
}

void Inbox::ReceivePieces(const std::string& hint, const PieceSource& next)
{
    const std::optional<std::string> name = ReceivedFileName(hint);
    std::optional<StoredCopy> copy;
    if (name) copy.emplace(folder_, *name);
    Sha256 hash;
    std::uint64_t size = 0;
    std::array<std::uint8_t, 4> head{};
    std::size_t headSize = 0;
    for (std::span<const std::uint8_t> piece = next(); !piece.empty(); piece = next()) {
        hash.Update(piece);
        if (copy) copy->Append(piece);
        const std::size_t take = std::min(head.size() - headSize, piece.size());
        std::copy_n(piece.begin(), take, head.begin() + static_cast<std::ptrdiff_t>(headSize));
        headSize += take;
        size += piece.size();
    }
    const std::optional<fs::path> stored = copy ? copy->Finish() : std::nullopt;
    JsonLine("resource")
        .Add("kind", "stream")
        .Add("hint", hint)
        .Add("size", size)
        .Add("sha256", hash.Hex())
        .Add("path", stored ? std::optional<std::string>(Utf8(*stored)) : std::nullopt)
        .Emit();

    if (!stored || !zip::ZipCatalog::LooksLikeZip({head.data(), headSize})) return;
    // From the stored file, which the installer maps instead of reading.
    const fs::path target = folder_ / PathFromUtf8(*name + ".unpacked");
    const InstallResult result = installer_.InstallFile(*stored, target);
    if (result.ok) {
        JsonLine("installed").Add("path", Utf8(target)).Emit();
    } else {
        Diagnose("cannot install " + Utf8(target) + ": " + result.reason);
        JsonLine("install_failed").Add("path", Utf8(target)).Add("reason", result.reason).Emit();
    }
}

void Inbox::ReceiveStream(const std::string& hint, std::span<const std::uint8_t> content)
{
    ReceivePieces(hint, [&content] { return std::exchange(content, {}); });
}

void Inbox::ReceiveStream(const std::string& hint, TStream& content)
{
    try {
        content.SetPosition(0);
        std::vector<std::uint8_t> buffer(kPieceSize);
        ReceivePieces(hint, [&] {
            return std::span<const std::uint8_t>(buffer.data(), content.Read(buffer.data(), buffer.size()));
        });
    } catch (const std::exception& e) {
        Diagnose("cannot read stream '" + hint + "': " + e.what());
    }
}

void Inbox::Receive(const TRemoteResource& resource)
{
    const std::string& hint = resource.Hint();
    const TResourceValue& value = resource.Value();
    if (resource.ResType() == TRemoteResourceType::Stream) {
        TStream* stream = value.AsStream();
        if (auto* memory = dynamic_cast<TMemoryStream*>(stream))
            ReceiveStream(hint, memory->Bytes());  // in place, no copy
        else if (stream)
            ReceiveStream(hint, *stream);
        else
            ReceiveStream(hint, std::span<const std::uint8_t>());
        return;
    }

    JsonLine line("resource");
    line.Add("kind", "text").Add("hint", hint);
    switch (value.DataType()) {
    case TResourceDataType::Integer:
        line.Add("value", value.AsInteger());
        break;
    case TResourceDataType::Boolean:
        line.Add("value", value.AsBoolean());
        break;
    default:
        line.Add("text", value.AsString());
        break;
    }
    line.Emit();
}

}  // namespace zorvinka::peer
